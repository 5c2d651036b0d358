// The ride screen on a real application object: a temporary program folder
// with a data file (rider id, FTP, weight), a catalogue of generated routes
// (one with a segment), local video files, the render engine on the fake
// graphics device and the scripted player, a race client that connects
// nowhere, and trainer events made on a manual clock for a session of the
// test's own (the "FE-C trainer") beside the virtual trainer's.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/application.h"
#include "app/core/race_services.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/ride_screen/ride_screen_page.h"
#include "render/engine/testing/fake_g3d_device.h"
#include "render/engine/testing/fake_rlv_player.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/platform/clock.h"

namespace qtn {
struct TqtnRideTreeNode;
}  // namespace qtn

namespace qtn::test {

class RideScreenFixture : public ::testing::Test {
 protected:
  RideScreenFixture();
  ~RideScreenFixture() override;

  // Makes the application (LoadStartupData included) and configures the
  // rider and the video folder; aWithEngine false: no graphics device.
  void MakeApp(bool aWithEngine = true);
  // The context MakeApp builds on (also for a main window that makes the
  // process-wide application itself).
  TqtnAppContext Context(bool aWithEngine);
  // The catalogue and its routes into aDefFolder, the videos into the
  // video folder.
  void WriteCatalogue(const std::filesystem::path& aDefFolder);
  // The application in use: the fixture's, else the process-wide one.
  TqtnApplication& App() const { return fApp ? *fApp : *qtnApplication(); }
  // Makes the page as the main window would (InitPage with aSession) in a
  // host of aWidth x aHeight, shows it and runs its first set-up.
  TfrmVideo_01& OpenPage(std::int32_t aSession, int aWidth = 1600, int aHeight = 1000);
  void ClosePage();
  // Processes Qt events for a while (the page's queued first show).
  void Pump(int aMs = 20);

  // The catalogue ride of that name.
  TqtnRlvRide* CatalogueRide(const std::string& aName) const;
  // The rider's rides file in aFolder: one ride of the rider's own, aName
  // (plain text), on the flat route from 0 to aStop metres.
  static void WriteMyRides(const std::filesystem::path& aFolder, const std::string& aName = "Morning loop",
                           int aStop = 1000);
  // Renames a ride of the rider's in its row of the page's list as the
  // rider does: Edit, the new name, Ok. RenameRide takes the first row
  // named aFrom.
  static void RenameRide(TfrmVideo_01& aPage, const std::string& aFrom, const std::string& aTo);
  static void RenameRow(TfrmVideo_01& aPage, const TqtnRideTreeNode& aRow, const std::string& aTo);
  // The list's rows of rides named aName, in list order.
  static std::vector<const TqtnRideTreeNode*> RowsNamed(const TfrmVideo_01& aPage, const std::string& aName);
  // A ride-state file of aPoints points for a catalogue ride, as a crashed
  // ride leaves it (the live file, closed without a finish); the ride began
  // at aStart (an OLE date, UTC), which names its saved copy.
  static void WriteSavedState(const std::filesystem::path& aFile, const TqtnRlvRide& aRide, int aPoints,
                              double aStart = 46000.5);

  // One trainer cycle of aSession on the manual clock: 0.1 s later, the
  // distance moved by aSpeed; the pacer's events go straight to the page.
  void Cycle(std::int32_t aSession, bool aRiding, float aSpeed = 10.0f, float aPower = 200.0f);
  // Cycles until aCount one-second summaries reached the page.
  void Summaries(std::int32_t aSession, int aCount, bool aRiding, float aSpeed = 10.0f);

  std::filesystem::path UserFolder(const std::string& aKind) const;
  std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& aFolder,
                                             const std::string& aExtension) const;
  std::filesystem::path RideStateFile(const std::string& aRideName) const;

  // Set before MakeApp: changes to the context (another renderer), the
  // length of the flat route (m) and a writer of its video.
  std::function<void(TqtnAppContext&)> fAdjustContext;
  double fFlatLength = 5000;
  std::function<void(const std::filesystem::path&)> fWriteFlatVideo;
  QTemporaryDir fDir;
  TqtnCallLog fCalls;
  std::filesystem::path fProgram;
  std::filesystem::path fVideoFolder;
  TqtnSharedSession fSessions;
  std::int32_t fTrainerSession = -1;  // the test's own trainer
  std::unique_ptr<TqtnApplication> fApp;
  std::shared_ptr<TqtnFakeG3dDevice> fDevice;
  std::shared_ptr<TqtnFakeRlvPlayer> fPlayer;
  TqtnRaceClientService* fRace = nullptr;
  std::unique_ptr<QWidget> fHost;
  TfrmVideo_01* fPage = nullptr;
  yrn::TyrnManualClock fClock;
  std::map<std::int32_t, std::unique_ptr<TqtnTrainerEventPacer>> fPacers;
  std::map<std::int32_t, TqtnTrainerStateRec> fStates;
  int fSummaryCount = 0;
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
};

}  // namespace qtn::test
