// The settings page as the main window's settings page: on a page switch the
// main window's call reaches TfrmUser.DeactivateMapPage, which closes the
// riders map the page shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/core/application.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/recording_message_sink.h"
#include "app/window/main_window.h"
#include "devices/computrainer/computrainer.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "network/peers/rider_id.h"
#include "pages/settings/settings_app_host.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/user_page.h"
#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// Polls aDone and runs Qt events in slices of at most 5 ms between polls. It returns false only
// when the watchdog (10000 ms by default) has expired and aDone is still false. The caller's
// ASSERT_TRUE therefore turns a hang into a failed test. aDone is checked before the deadline, so
// a condition that is already true returns true at once.
bool PumpUntil(const std::function<bool()>& aDone, int aWatchdogMs = 10000) {
  const QDeadlineTimer lWatchdog(aWatchdogMs);
  while (!aDone()) {
    if (lWatchdog.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Reports an empty port list, so the Computrainer setup in Context finds no serial ports.
class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

// The riders map's stand-in: counts DeactivateMap.
class TStandInMap : public TfrmProto, public IqtnRidersMapPage {
 public:
  // Static, because the registered page class creates the map, not the test; the count is the only
  // way the test can see the call. The fixture constructor zeroes it for each test.
  static int sDeactivated;
  void DeactivateMap() override { ++sDeactivated; }
};
int TStandInMap::sDeactivated = 0;

class SettingsMainPage : public ::testing::Test {
 protected:
  // The program file sits inside the temporary folder, and its sibling "tmp" folder becomes
  // TempRoot in Context. The rider id and the deactivation count are reset so every test starts
  // from the same global state.
  SettingsMainPage() {
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    fs::create_directories(fProgram.parent_path() / "tmp");
    qtnSetRiderId(0);
    TStandInMap::sDeactivated = 0;
  }
  // The window is destroyed first, while the page registrations, settings services and application
  // it may use still exist. The riders map registration is then replaced by an empty
  // TqtnPageClass, so no later test opens TStandInMap.
  ~SettingsMainPage() override {
    fWindow.reset();
    qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass{});
    qtnSetSettingsServices(nullptr);
    qtnFreeApplication();
  }

  // Every recording factory logs into the shared fCalls. The HID monitor stays off and the backend
  // is simulated. Sessions points at the fixture's own member, so fSessions must outlive the
  // window, which the destructor ensures by resetting fWindow first.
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
    lContext.TempRoot = fProgram.parent_path() / "tmp";
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fCalls); };
    lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fCalls); };
    lContext.NewRaceClient = [this](std::uint8_t) { return std::make_unique<test::TqtnRecordingRaceClient>(fCalls); };
    lContext.NewUpdateSession = [this](TqtnFolders&) {
      return std::make_unique<test::TqtnRecordingUpdateSession>(fCalls);
    };
    return lContext;
  }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fCalls;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  // Declared after fSink, so the scope installs an already-built sink and stays in place for the
  // whole fixture's life.
  TqtnScopedMessageSink fSinkScope{fSink};
  // Declared last, so even without the destructor's reset it would be destroyed before every other
  // member.
  std::unique_ptr<TfrmZelvo> fWindow;
};

TEST_F(SettingsMainPage, APageSwitchClosesTheRidersMapThroughDeactivateMapPage) {
  // Both registrations must come before the window is built. The assert confirms that the settings
  // main page entry carries a DeactivateMapPage hook; without one, a page switch would have
  // nothing to call.
  qtnRegisterSettingsMainPage();
  qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass::Of<TStandInMap>());
  ASSERT_TRUE(qtnMainPage(qtnPageSettings).DeactivateMapPage);
  fWindow = std::make_unique<TfrmZelvo>(Context());
  fWindow->resize(1400, 800);
  fWindow->show();
  // Waits for the window to be ready with a first child page. The heartbeat timer is then stopped
  // so periodic ticks cannot run between the steps below.
  ASSERT_TRUE(PumpUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
  fWindow->HeartbeatTimer().stop();

  fWindow->OpenPage(qtnPageSettings);
  ASSERT_TRUE(PumpUntil([this] { return fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }));
  // The cast proves the settings child page is a TfrmUser and not some other page.
  auto* lSettings = dynamic_cast<TfrmUser*>(fWindow->ChildPage());
  ASSERT_NE(lSettings, nullptr);
  // Without the riders map a switch deactivates nothing.
  fWindow->OpenPage(qtnPageAbout);
  EXPECT_EQ(fWindow->PageIndicator(), qtnPageAbout);
  EXPECT_EQ(TStandInMap::sDeactivated, 0);

  fWindow->OpenPage(qtnPageSettings);
  ASSERT_TRUE(PumpUntil([this] { return fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }));
  // Looked up again, because the earlier pointer belonged to the settings page that existed before
  // the switch to About.
  lSettings = dynamic_cast<TfrmUser*>(fWindow->ChildPage());
  ASSERT_NE(lSettings, nullptr);
  lSettings->OpenRidersMap();
  // OpenRidersMap may finish later, so the test polls until the settings page's child is the
  // registered TStandInMap.
  ASSERT_TRUE(PumpUntil([&] { return dynamic_cast<TStandInMap*>(lSettings->ChildPage()) != nullptr; }));
  fWindow->OpenPage(qtnPageAbout);
  // Exactly one DeactivateMap call shows that the switch reached the map through
  // TfrmUser.DeactivateMapPage.
  EXPECT_EQ(TStandInMap::sDeactivated, 1);
  EXPECT_EQ(fWindow->PageIndicator(), qtnPageAbout);
}

}  // namespace
}  // namespace qtn
