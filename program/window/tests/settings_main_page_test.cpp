// The settings page as the main window's settings page: on a page switch the
// main window's call reaches TfrmUser.DeactivateMapPage, which closes the
// riders map the page shows.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include "app/core/application.h"
#include "app/core/testing/recording_context.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/settings/settings_app_host.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/user_page.h"
#include "program/window/main_window.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// The riders map's stand-in: counts DeactivateMap.
class TStandInMap : public TfrmProto, public IqtnRidersMapPage {
 public:
  // Static, so it outlives each test; the fixture's constructor sets it back to 0 before every
  // test.
  static int sDeactivated;
  void DeactivateMap() override { ++sDeactivated; }
};
int TStandInMap::sDeactivated = 0;

class SettingsMainPage : public ::testing::Test {
 protected:
  SettingsMainPage() {
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    qtnSetRiderId(0);
    TStandInMap::sDeactivated = 0;
  }
  // The window goes first, while the riders map registration and the settings services it may use
  // are still in place; only then are both cleared and the application object freed.
  ~SettingsMainPage() override {
    fWindow.reset();
    qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass{});
    qtnSetSettingsServices(nullptr);
    qtnFreeApplication();
  }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fCalls;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  // Declared after fSink so it is built from it, and destroyed before it.
  TqtnScopedMessageSink fSinkScope{fSink};
  std::unique_ptr<TfrmZelvo> fWindow;
};

TEST_F(SettingsMainPage, APageSwitchClosesTheRidersMapThroughDeactivateMapPage) {
  qtnRegisterSettingsMainPage();
  qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass::Of<TStandInMap>());
  // Without this hook on the settings page's entry, the main window's switch would have no call
  // that reaches the riders map.
  ASSERT_TRUE(qtnMainPage(qtnPageSettings).DeactivateMapPage);
  fWindow = std::make_unique<TfrmZelvo>(test::qtnRecordingAppContext(fCalls, fSessions, fProgram));
  fWindow->resize(1400, 800);
  fWindow->show();
  ASSERT_TRUE(test::qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
  // The heartbeat is stopped, so the window changes only on the test's own calls.
  fWindow->HeartbeatTimer().stop();

  fWindow->OpenPage(qtnPageSettings);
  ASSERT_TRUE(test::qtnServeUntil([this] { return fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }));
  auto* lSettings = dynamic_cast<TfrmUser*>(fWindow->ChildPage());
  ASSERT_NE(lSettings, nullptr);
  // Without the riders map a switch deactivates nothing.
  fWindow->OpenPage(qtnPageAbout);
  EXPECT_EQ(fWindow->PageIndicator(), qtnPageAbout);
  EXPECT_EQ(TStandInMap::sDeactivated, 0);

  fWindow->OpenPage(qtnPageSettings);
  ASSERT_TRUE(test::qtnServeUntil([this] { return fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }));
  lSettings = dynamic_cast<TfrmUser*>(fWindow->ChildPage());
  ASSERT_NE(lSettings, nullptr);
  lSettings->OpenRidersMap();
  ASSERT_TRUE(test::qtnServeUntil([&] { return dynamic_cast<TStandInMap*>(lSettings->ChildPage()) != nullptr; }));
  fWindow->OpenPage(qtnPageAbout);
  // One switch away from the settings page gives exactly one DeactivateMap call.
  EXPECT_EQ(TStandInMap::sDeactivated, 1);
  EXPECT_EQ(fWindow->PageIndicator(), qtnPageAbout);
}

}  // namespace
}  // namespace qtn
