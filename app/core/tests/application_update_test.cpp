// The application object with the real update session against the loopback
// HTTP server: a check fetches rides.zip and video.zip with their
// signatures, the install procedure (a fake shell) unpacks them, the
// catalogue reloads, version.ini is recorded and the race client is not
// restarted.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "app/core/application.h"
#include "app/core/testing/recording_services.h"
#include "app/core/unsaved_rides.h"
#include "app/core/update_services.h"
#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/box_answers.h"
#include "app/update/tests/update_test_helpers.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "network/testing/http_test_server.h"
#include "network/update/service_contract.h"
#include "network/update/testing/update_signing.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/session/shared_session.h"
#include "support/crypto/testing/signing_key.h"
#include "support/io/folders.h"
#include "support/io/testing/zip_builder.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

class FakeShell final : public IqtnUpdateShell {
 public:
  void ClosePage() override { fCalls.push_back("close page"); }
  void OpenSettingsPage() override { fCalls.push_back("settings"); }
  void Quit() override { fCalls.push_back("quit"); }
  std::vector<std::string> fCalls;
};

constexpr const char* kCatalogue =
    "<RIDES><VER>5</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Flat-10k\"><STATUS>active</STATUS></VIDEO>"
    "</VIDEO_LIST></RIDES>";
constexpr const char* kRemoteVersions =
    "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=0.0.0.1\nridesdb=5\nvideo=3\nvideo1=1\nvideo2=1\nvideo3=1\nnetconfig=1\n";

struct ApplicationUpdate : ::testing::Test {
  ApplicationUpdate() {
    fRoot = fs::path(fDir.path().toStdString());
    fProgram = fRoot / "prog" / "zelvo";
    const fs::path lData = fProgram.parent_path() / "data";
    test::WriteText(fProgram, "program");
    test::WriteText(fProgram.parent_path() / "zelvo_bridge", "bridge");
    fs::create_directories(fRoot / "tmp");
    // Installed before: all but a newer catalogue and video.
    test::WriteText(lData / "updates" / "version.ini",
                    "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=0.0.0.1\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\n"
                    "netconfig=1\n");
    test::WriteText(lData / "updates" / "netconfig.xml", "<servers/>");
    for (const char* lName : {"video.txt", "video1.txt", "video2.txt", "video3.txt"}) {
      test::WriteText(lData / "videodef" / lName, "old");
    }
    test::WriteText(lData / "videodef" / "rides.xml", "<RIDES><VER>4</VER><VIDEO_LIST></VIDEO_LIST></RIDES>");
    // Served.
    test::WriteText(fRoot / "srv" / "version.ini", kRemoteVersions);
    yrn::test::yrnWriteTestZip(fRoot / "srv" / "rides.zip", {{"rides.xml", kCatalogue}});
    yrn::test::yrnWriteTestZip(fRoot / "srv" / "video.zip", {{"video.txt", "video 3"}});
    test::qtnSignServedFolder(fKey, fRoot / "srv");
    fHttp.ServeFolder(std::string(qtnServiceDownloadPath), fRoot / "srv");
    test::WriteText(fRoot / "service.ini", "service_host =\nservice_scheme = http\n");
    yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
  }
  ~ApplicationUpdate() override {
    qtnFreeApplication();
    yrn::yrnSetServiceSettingsFile({});
  }

  TqtnAppContext Context() {
    TqtnAppContext lContext;
    lContext.AntProvider = std::make_shared<test::TqtnNoAntStick>();
    lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
    lContext.HidBackend = std::make_shared<yrn::TyrnSimHidBackend>();
    lContext.NewNotifier = [this] { return std::make_unique<test::TqtnFakeNotifier>(fCalls); };
    lContext.StartHidMonitor = false;
    lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
    lContext.Sessions = &fSessions;
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    lContext.ProgramFile = fProgram;
    lContext.TempRoot = fRoot / "tmp";
    lContext.KillAgentProcesses = [] {};
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fCalls); };
    lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fCalls); };
    lContext.NewRaceClient = [this](std::uint8_t) { return std::make_unique<test::TqtnRecordingRaceClient>(fCalls); };
    lContext.NewUpdateSession = [this](TqtnFolders& aFolders) {
      TqtnUpdateOperations::TContext lOps;
      lOps.ProgramFile = fProgram;
      lOps.PublicKey = [this] { return fKey.PublicKeyDer(); };
      lOps.DownloadBase = [this] { return fHttp.Host() + std::string(qtnServiceDownloadPath); };
      lOps.ApiUrl = [this] { return fHttp.Host() + std::string(qtnServiceApiPath); };
      lOps.RestartRace = [this] { ++fRaceRestarts; };
      lOps.EndProcessAtOnce = [this] {
        if (fEndProcess) {
          fEndProcess();
        } else {
          ADD_FAILURE() << "no program update here";
        }
      };
      lOps.AfterStep = [this](std::string_view aStep) {
        if (fAfterStep) fAfterStep(aStep);
      };
      TqtnNetworkUpdateSession::TOptions lOptions;
      lOptions.fStartWorker = false;
      lOptions.fProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
      auto lSession = std::make_unique<TqtnAppUpdateSession>(aFolders, std::move(lOps), lOptions);
      fSession = lSession.get();
      return lSession;
    };
    return lContext;
  }

  // The install procedure to its end: started, its thread waited for (a
  // watchdog, not a timing), finished on this thread.
  static TqtnUpdateInstallResult Install(TqtnUpdateOperations& aOps, FakeShell& aShell) {
    EXPECT_TRUE(aOps.RunInstallProcedure(aShell));
    EXPECT_TRUE(aOps.WaitInstallEnded(std::chrono::seconds(60)));
    const std::optional<TqtnUpdateOperations::TInstallOutcome> lOutcome = aOps.FinishInstall();
    EXPECT_TRUE(lOutcome.has_value());
    if (!lOutcome) return {};
    EXPECT_EQ(lOutcome->Error, "");
    return lOutcome->Result;
  }

  // The application made and its data loaded, with aVideos as the rider's
  // video folder, scanned as the ride screen's first show scans it.
  TqtnApplication* StartWithVideoFolder(const fs::path& aVideos) {
    qtnCreateApplication(Context());
    TqtnApplication* lApp = qtnApplication();
    if (lApp == nullptr) return nullptr;
    lApp->LoadStartupData();
    TqtnDataConfig lConfig = lApp->MainData().ReadConfig();
    lConfig.VideoFolder = aVideos.string();
    lApp->MainData().WriteConfig(lConfig);
    lApp->ScanVideoFolder();
    return lApp;
  }

  // The rides package fetched and installed, with the catalogue's reload.
  void InstallRides(TqtnApplication& aApp) {
    TqtnUpdateOperations* lOps = aApp.UpdateSession().Operations();
    ASSERT_NE(lOps, nullptr);
    ASSERT_TRUE(lOps->RequestNetworkUpdate(cUpdateRides));
    fSession->Session().RunQueuedRequests();
    ASSERT_TRUE(lOps->UpdatesReady());
    FakeShell lShell;
    Install(*lOps, lShell);
  }

  QTemporaryDir fDir;
  fs::path fRoot;
  fs::path fProgram;
  yrn::test::TyrnTestSigningKey fKey;
  test::TqtnHttpTestServer fHttp;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fCalls;
  TqtnAppUpdateSession* fSession = nullptr;
  int fRaceRestarts = 0;
  // Stands in for the end of this process after a program update.
  std::function<void()> fEndProcess;
  // Called on the installation's thread after each of its steps.
  std::function<void(std::string_view)> fAfterStep;
};

TEST_F(ApplicationUpdate, FetchedRidesAndVideoAreInstalled) {
  qtnCreateApplication(Context());
  TqtnApplication* lApp = qtnApplication();
  ASSERT_NE(lApp, nullptr);
  lApp->LoadStartupData();
  TqtnUpdateOperations* lOps = lApp->UpdateSession().Operations();
  ASSERT_NE(lOps, nullptr);
  // The reload points the catalogue at the video folder again.
  fs::create_directories(fRoot / "elsewhere");
  lApp->RideDir().SetVideoFolder(fRoot / "elsewhere");
  const fs::path lVideoFolder = fProgram.parent_path();
  lApp->UpdateCheckHold = true;
  EXPECT_FALSE(lOps->UpdateCheckAllowed());
  lApp->UpdateCheckHold = false;
  EXPECT_TRUE(lOps->UpdateCheckAllowed());
  ASSERT_TRUE(lOps->RequestNetworkUpdate(cUpdateRides | cUpdateVideos));
  EXPECT_TRUE(lApp->IsUpdateBusy());
  fSession->Session().RunQueuedRequests();
  ASSERT_TRUE(lOps->UpdatesReady());

  FakeShell lShell;
  const TqtnUpdateInstallResult lResult = Install(*lOps, lShell);
  EXPECT_EQ(lShell.fCalls, std::vector<std::string>{"settings"});
  const fs::path lData = fProgram.parent_path() / "data";
  EXPECT_EQ(test::ReadText(lData / "videodef" / "rides.xml"), kCatalogue);
  EXPECT_EQ(test::ReadText(lData / "videodef" / "video.txt"), "video 3");
  EXPECT_EQ(lApp->RideDir().VideoFolder(), lVideoFolder);  // the catalogue reloaded
  EXPECT_TRUE(lResult.VersionsRecorded);
  EXPECT_EQ(test::ReadText(lData / "updates" / "version.ini"), kRemoteVersions);
  EXPECT_EQ(fRaceRestarts, 0);
}

// The reload after an installed rides package reads the rider's rides file
// again: a damaged one is told then, once, naming the copy kept of it.
TEST_F(ApplicationUpdate, TheReloadAfterAnInstallTellsADamagedRidesFileOnce) {
  auto lSink = std::make_shared<test::TqtnRecordingMessageSink>();
  const TqtnScopedMessageSink lScope(lSink);
  const fs::path lVideos = fRoot / "my videos";
  test::WriteText(lVideos / qtnRlvUserRidesName, "<RIDES_DATABASE><RIDES_LIST>");
  TqtnApplication* lApp = StartWithVideoFolder(lVideos);
  ASSERT_NE(lApp, nullptr);
  EXPECT_NE(lApp->RideDir().TakeUserRidesMessage(), "");  // the ride screen's list tells this one
  InstallRides(*lApp);
  ASSERT_EQ(lSink->fMessages.size(), 1u);
  EXPECT_EQ(lSink->fMessages[0].fKind, test::TqtnRecordingMessageSink::TMessage::TKind::Error);
  const std::string& lText = lSink->fMessages[0].fText;
  EXPECT_NE(lText.find("Your own rides could not be read"), std::string::npos) << lText;
  EXPECT_NE(lText.find("\"" + (lVideos / "rides.xml.damaged").string() + "\""), std::string::npos) << lText;
  EXPECT_EQ(lApp->RideDir().TakeUserRidesMessage(), "");
}

// A flat route file of aLength metres, a point every 10 m.
void FlatRoute(const fs::path& aFile, double aLength, double aElevation) {
  TqtnRlvData lData;
  for (int i = 0; i * 10.0 <= aLength; ++i) {
    TqtnRlvRecord lRecord;
    lRecord.VideoTime = static_cast<float>(i);
    lRecord.Distance = static_cast<float>(i * 10.0);
    lRecord.Elevation = static_cast<float>(aElevation);
    lRecord.Latitude = static_cast<float>(45.0 + i * 1e-4);
    lRecord.Longitude = 7.0f;
    lData.AddRecord(lRecord);
  }
  lData.ComputeHeadings();
  fs::create_directories(aFile.parent_path());
  lData.SaveToFile(aFile);
}

// A rides package installed while the program runs: its new route and the
// catalogue's ride over it are listed at once, as after a restart, with the
// rider's video folder as the ride screen set it. Where the maker's working
// catalogue (rides_local.xml) lies beside it, that one is still read in
// preference, but the package's route is kept and listed too.
struct TRidesPackageCase {
  const char* Name;
  bool WorkingCatalogue;
  std::vector<std::string> Listed;
};

class ApplicationRidesPackage : public ApplicationUpdate, public ::testing::WithParamInterface<TRidesPackageCase> {};

TEST_P(ApplicationRidesPackage, ShowsItsRidesWithoutARestart) {
  const TRidesPackageCase& c = GetParam();
  const fs::path lDef = fProgram.parent_path() / "data" / "videodef";
  const fs::path lVideos = fRoot / "my videos";
  fs::create_directories(lVideos);
  FlatRoute(lDef / "0123_Flat-10k.qtnd", 10000, 100);
  const std::string lOld =
      "<RIDES><VER>4</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Flat-10k\"><STATUS>active</STATUS></VIDEO>"
      "</VIDEO_LIST></RIDES>";
  test::WriteText(lDef / "rides.xml", lOld);
  if (c.WorkingCatalogue) test::WriteText(lDef / "rides_local.xml", lOld);
  // The package: a second route, the catalogue listing both and a ride over both.
  FlatRoute(fRoot / "0124_Climb.qtnd", 5000, 200);
  const std::string lCatalogue =
      "<RIDES><VER>5</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Flat-10k\"><STATUS>active</STATUS></VIDEO>"
      "<VIDEO VIDEO_NAME=\"0124_Climb\"><STATUS>active</STATUS></VIDEO></VIDEO_LIST><RIDES_LIST>"
      "<RIDE RIDE_NAME=\"GT01_Tour\"><PARTS_LIST><PART PART_NAME=\"0123_Flat-10k\" PART_START=\"0\" "
      "PART_STOP=\"5000\"/><PART PART_NAME=\"0124_Climb\" PART_START=\"0\"/></PARTS_LIST></RIDE></RIDES_LIST></RIDES>";
  yrn::test::yrnWriteTestZip(fRoot / "srv" / "rides.zip",
                             {{"rides.xml", lCatalogue}, {"0124_Climb.qtnd", test::ReadText(fRoot / "0124_Climb.qtnd")}});
  test::qtnSignServedFile(fKey, fRoot / "srv", "rides.zip");

  TqtnApplication* lApp = StartWithVideoFolder(lVideos);
  ASSERT_NE(lApp, nullptr);
  const auto lNames = [](const TqtnRlvDir& aDir) {
    std::vector<std::string> lResult;
    for (const TqtnRlvRide* lRide : aDir.FilteredRides()) lResult.push_back(lRide->Name());
    std::sort(lResult.begin(), lResult.end());
    return lResult;
  };
  EXPECT_EQ(lNames(lApp->RideDir()), std::vector<std::string>{"0123_Flat-10k"});

  InstallRides(*lApp);
  EXPECT_EQ(lNames(lApp->RideDir()), c.Listed);  // at once
  lApp->ScanVideoFolder();                       // the ride screen opened again
  EXPECT_EQ(lNames(lApp->RideDir()), c.Listed);
  EXPECT_EQ(lApp->RideDir().VideoFolder(), lVideos);
  EXPECT_TRUE(fs::exists(lDef / "0124_Climb.qtnd"));

  // What a restart lists.
  TqtnRlvDir lFresh;
  lFresh.SetDataFolder(lDef);
  lFresh.SetVideoFolder(lVideos);
  EXPECT_EQ(lNames(lFresh), c.Listed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationRidesPackage,
    ::testing::Values(TRidesPackageCase{"delivered_catalogue", false, {"0123_Flat-10k", "0124_Climb", "GT01_Tour"}},
                      TRidesPackageCase{"working_catalogue_beside_it", true, {"0123_Flat-10k", "0124_Climb"}}),
    [](const ::testing::TestParamInfo<TRidesPackageCase>& aInfo) { return std::string(aInfo.param.Name); });

// A program update with a ride renamed and not saved: the new program
// starts and this process ends at once, with nothing of the close run, so
// the rider is asked first, as at close (from the install procedure and
// from a registration that installs the pending result alike). Cancel
// installs nothing and the result stays pending; otherwise the rides (on
// Save) and the data file, with a setting changed before, are saved before
// the new program starts.
struct TRestartCase {
  const char* Name;
  bool Register;       // the registration installs it, not the install procedure
  const char* Answer;  // the button clicked; empty: the box closed without a choice
  bool Installs;
  bool RidesSaved;
};

const TRestartCase cRestartCases[] = {
    {"Save", false, "btnSave", true, true},
    {"Discard", false, "btnDiscard", true, false},
    {"Cancel", false, "btnCancel", false, false},
    {"BoxClosed", false, "", false, false},
    {"SaveAtRegistration", true, "btnSave", true, true},
    {"CancelAtRegistration", true, "btnCancel", false, false},
};

void PrintTo(const TRestartCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class ApplicationProgramUpdate : public ApplicationUpdate, public ::testing::WithParamInterface<TRestartCase> {
 protected:
  ApplicationProgramUpdate() {
    fLog = fRoot / "stand_in.log";
    fs::permissions(fProgram, fs::perms(0755));  // the new program gets the running one's mode
    ::setenv("ZELVO_STAND_IN_LOG", fLog.c_str(), 1);
    // A new program is offered.
    yrn::test::yrnWriteTestZip(fRoot / "srv" / "software.zip", {{fProgram.filename().string(), test::StandInBytes("9.0.0.0")}});
    test::WriteText(fRoot / "srv" / "version.ini",
                    "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=9.0.0.0\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\n"
                    "netconfig=1\n");
    test::qtnSignServedFolder(fKey, fRoot / "srv");
    // The rider's own ride over a route of the catalogue.
    const fs::path lDef = fProgram.parent_path() / "data" / "videodef";
    FlatRoute(lDef / "0123_Flat-10k.qtnd", 10000, 100);
    test::WriteText(lDef / "rides.xml",
                    "<RIDES><VER>4</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Flat-10k\"><STATUS>active</STATUS></VIDEO>"
                    "</VIDEO_LIST></RIDES>");
    fVideos = fRoot / "my videos";
    test::WriteText(fVideos / qtnRlvUserRidesName, R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES_DATABASE>
  <VER>1</VER>
  <RIDES_LIST>
    <RIDE RIDE_NAME="Morning loop" RIDE_GPS_OFF="false">
      <PARTS_LIST>
        <PART PART_NAME="0123_Flat-10k" PART_START="0" PART_STOP="1000" />
      </PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES_DATABASE>
)");
  }
  ~ApplicationProgramUpdate() override { ::unsetenv("ZELVO_STAND_IN_LOG"); }

  fs::path RidesFile() const { return fVideos / qtnRlvUserRidesName; }

  // Starts the installation of the pending program update as the case says.
  bool StartInstall(TqtnUpdateOperations& aOps, FakeShell& aShell, bool aRegister) {
    if (aRegister) {
      const TqtnRegistrationStart lStart = aOps.RegisterNickname({"rider@example.org", "secret", "Rider"});
      EXPECT_NE(lStart, TqtnRegistrationStart::NotQueued);
      return lStart == TqtnRegistrationStart::Queued;
    }
    return aOps.RunInstallProcedure(aShell);
  }

  fs::path fLog;
  fs::path fVideos;
};

TEST_P(ApplicationProgramUpdate, AsksAboutUnsavedRideEditsAndSavesBeforeTheNewProgramStarts) {
  const TRestartCase& lCase = GetParam();
  TqtnApplication* lApp = StartWithVideoFolder(fVideos);
  ASSERT_NE(lApp, nullptr);
  TqtnRlvDir& lDir = lApp->RideDir();
  TqtnRlvRide* lRide = nullptr;
  for (std::int32_t i = 0; i < lDir.RideCount(); ++i)
    if (lDir.GetRide(i).Name() == "Morning loop") lRide = &lDir.GetRide(i);
  ASSERT_NE(lRide, nullptr);
  lRide->SetName("Evening loop");
  ASSERT_TRUE(lDir.UserRidesModified());
  const std::string lRidesBefore = test::ReadText(RidesFile());
  lApp->MainData().Save();
  // A setting changed and not saved yet.
  TqtnDataConfig lConfig = lApp->MainData().ReadConfig();
  ASSERT_TRUE(lConfig.FullVideoAcceleration);
  lConfig.FullVideoAcceleration = false;
  lApp->MainData().WriteConfig(lConfig);

  TqtnUpdateOperations& lOps = *lApp->UpdateSession().Operations();
  ASSERT_TRUE(lOps.RequestNetworkUpdate(cUpdateSoftware));
  fSession->Session().RunQueuedRequests();
  ASSERT_TRUE(lOps.SoftwareUpdateReady());
  int lEnds = 0;
  fEndProcess = [&] { ++lEnds; };
  // What the files hold when the new program is about to start.
  std::string lRidesAtStart;
  std::string lDataAtStart;
  fAfterStep = [&](std::string_view aStep) {
    if (aStep != "renamed") return;
    lRidesAtStart = test::ReadText(RidesFile());
    lDataAtStart = test::ReadText(lApp->MainData().DataFileName());
  };

  test::TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QString::fromLatin1(lCase.Answer));
  FakeShell lShell;
  EXPECT_EQ(StartInstall(lOps, lShell, lCase.Register), lCase.Installs);
  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lBoxes.Asked().front().fName, "boxUnsavedRides");
  EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesRestartingText);
  EXPECT_EQ(lBoxes.Asked().front().fButtons, (QStringList{"btnCancel", "btnDiscard", "btnSave"}));

  if (!lCase.Installs) {
    // Nothing installed, nothing left: the result waits, the edit too.
    EXPECT_FALSE(lOps.Installing());
    EXPECT_TRUE(lOps.SoftwareUpdateReady());
    EXPECT_TRUE(lShell.fCalls.empty());
    EXPECT_EQ(test::ReadText(fProgram), "program");
    EXPECT_FALSE(fs::exists(fLog));
    EXPECT_EQ(test::ReadText(RidesFile()), lRidesBefore);
    EXPECT_TRUE(lDir.UserRidesModified());
    EXPECT_EQ(lRide->Name(), "Evening loop");
    // Installed later, once the rider says so.
    lBoxes.Clear();
    lBoxes.Answer(QStringLiteral("btnSave"));
    EXPECT_TRUE(StartInstall(lOps, lShell, lCase.Register));
    EXPECT_EQ(lBoxes.Asked().size(), 1u);
  }
  EXPECT_EQ(lShell.fCalls, lCase.Register ? std::vector<std::string>{} : std::vector<std::string>{"close page"});
  ASSERT_TRUE(lOps.WaitInstallEnded(std::chrono::seconds(60)));
  const std::optional<TqtnUpdateOperations::TInstallOutcome> lOutcome = lOps.FinishInstall();
  ASSERT_TRUE(lOutcome.has_value());
  EXPECT_EQ(lOutcome->Error, "");
  EXPECT_TRUE(lOutcome->Result.Restarted);
  EXPECT_EQ(lEnds, 1);
  const auto lLog = test::WaitForLog(fLog, 1);
  ASSERT_EQ(lLog.size(), 1u);
  EXPECT_EQ(lLog[0].front(), "9.0.0.0");
  EXPECT_EQ(lLog[0].back(), "after_update");

  // Saved before the new program started, and nothing after.
  const bool lRidesSaved = lCase.RidesSaved || !lCase.Installs;  // a second try answered Save
  EXPECT_EQ(lRidesAtStart.find("RIDE_NAME=\"Evening loop\"") != std::string::npos, lRidesSaved) << lRidesAtStart;
  if (!lRidesSaved) {
    EXPECT_EQ(lRidesAtStart, lRidesBefore);
  }
  EXPECT_EQ(test::ReadText(RidesFile()), lRidesAtStart);
  EXPECT_EQ(test::ReadText(lApp->MainData().DataFileName()), lDataAtStart);
  TqtnMainData lReread(lApp->Folders());
  lReread.Open(nullptr);
  EXPECT_FALSE(lReread.Config().FullVideoAcceleration);
  // The new program reads the rides as they were chosen.
  TqtnRlvDir lNext;
  lNext.SetDataFolder(fProgram.parent_path() / "data" / "videodef");
  lNext.SetVideoFolder(fVideos);
  std::vector<std::string> lNames;
  for (std::int32_t i = 0; i < lNext.RideCount(); ++i) lNames.push_back(lNext.GetRide(i).Name());
  EXPECT_EQ(std::count(lNames.begin(), lNames.end(), lRidesSaved ? "Evening loop" : "Morning loop"), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, ApplicationProgramUpdate, ::testing::ValuesIn(cRestartCases),
                         [](const ::testing::TestParamInfo<TRestartCase>& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace qtn
