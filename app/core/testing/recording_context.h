// An application context on fakes for tests that make the main window (and
// with it the process-wide application) or a page over it: no ANT stick, a
// simulated HID backend without devices, no serial ports, and the recording
// renderer, packet servers, race client and update session of
// recording_services.h, all logging into one call log.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/core/application.h"
#include "app/core/testing/recording_services.h"
#include "devices/computrainer/computrainer.h"
#include "devices/usb/testing/sim_hid_backend.h"

namespace qtn::test {

class TqtnNoSerialPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

// The program file aProgramFile (its folder gets "tmp" as the temporary
// root); the UI thread's synchronisation is Qt's (made by the application).
inline TqtnAppContext qtnRecordingAppContext(TqtnCallLog& aLog, TqtnSharedSession& aSessions,
                                             const std::filesystem::path& aProgramFile) {
  std::filesystem::create_directories(aProgramFile.parent_path() / "tmp");
  TqtnAppContext lContext;
  lContext.AntProvider = std::make_shared<TqtnNoAntStick>();
  lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
  lContext.HidBackend = std::make_shared<yrn::TyrnSimHidBackend>();
  lContext.NewNotifier = [&aLog] { return std::make_unique<TqtnFakeNotifier>(aLog); };
  lContext.StartHidMonitor = false;
  lContext.Computrainer.Ports = std::make_shared<TqtnNoSerialPorts>();
  lContext.Sessions = &aSessions;
  lContext.ProgramFile = aProgramFile;
  lContext.TempRoot = aProgramFile.parent_path() / "tmp";
  lContext.NewRenderer = [&aLog] { return std::make_unique<TqtnRecordingRenderer>(aLog); };
  lContext.NewPacketServers = [&aLog] { return std::make_unique<TqtnRecordingPacketServers>(aLog); };
  lContext.NewRaceClient = [&aLog](std::uint8_t) { return std::make_unique<TqtnRecordingRaceClient>(aLog); };
  lContext.NewUpdateSession = [&aLog](TqtnFolders&) { return std::make_unique<TqtnRecordingUpdateSession>(aLog); };
  return lContext;
}

// Serves the Qt loop until aDone holds; false when aWatchdogMs passed first.
inline bool qtnServeUntil(const std::function<bool()>& aDone, int aWatchdogMs = 10000) {
  const QDeadlineTimer lWatchdog(aWatchdogMs);
  while (!aDone()) {
    if (lWatchdog.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Posts aEvent on the application's bus and serves the Qt loop until it has
// reached every owner subscriber (a probe subscribes first: the dispatch
// pass that hands the event to the probe hands it to every owner); false
// when aWatchdogMs passed first. For a test that checks what an event did,
// or that it did nothing, however long the bus's relay takes.
template <class TEvent>
bool qtnPostAndDeliver(TqtnApplication& aApp, std::shared_ptr<TEvent> aEvent, int aWatchdogMs = 60000) {
  bool lSeen = false;
  const int lProbe = 0;
  aApp.EventServer().template Subscribe<TEvent>(&lProbe, [&lSeen](const TEvent&) { lSeen = true; });
  aApp.EventServer().Post(std::move(aEvent));
  const bool lDelivered = qtnServeUntil([&lSeen] { return lSeen; }, aWatchdogMs);
  aApp.EventServer().Unsubscribe(&lProbe);
  return lDelivered;
}

}  // namespace qtn::test
