// Every page of the program, as main registers them, opened in the main
// window in turn (and the settings page's riders map and trainer editor):
// every label, message box and tooltip of the window shows its text as
// text. A widget added later that could read a name as markup is found
// here.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/testing/recording_context.h"
#include "app/framework/testing/plain_text_check.h"
#include "pages/calibration/calibration_app_host.h"
#include "pages/ride_screen/ride_screen_app.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridersmap/riders_map_app_host.h"
#include "pages/settings/settings_app_host.h"
#include "pages/settings/user_page.h"
#include "pages/tools/toolz_page.h"
#include "pages/workout_ride/workout_app_host.h"
#include "program/window/main_window.h"

namespace qtn::test {
namespace {

class EveryPage : public RideScreenFixture {
 protected:
  ~EveryPage() override {
    fWindow.reset();
    qtnFreeApplication();
  }
  std::unique_ptr<TfrmZelvo> fWindow;
};

TEST_F(EveryPage, EveryPageShowsItsTextsAsText) {
  qtnRegisterWorkoutPage();
  qtnRegisterSettingsMainPage();
  qtnRegisterRidersMapMainPage();
  qtnRegisterToolsPage();
  qtnRegisterCalibrationPages();
  qtnRegisterRideScreenPage();
  WriteCatalogue(fProgram.parent_path() / "data" / "videodef");
  fWindow = std::make_unique<TfrmZelvo>(Context(true));
  fWindow->resize(1400, 900);
  fWindow->show();
  ASSERT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
  fWindow->HeartbeatTimer().stop();
  EXPECT_EQ(qtnMarkupShown(*fWindow), std::vector<std::string>{}) << "the start page";

  for (const std::uint8_t lIndicator : {qtnPageAbout, qtnPageFirstRun, qtnPageDorv, qtnPageRideScreen,
                                        qtnPageWorkout, qtnPageTools, qtnPageSettings}) {
    SCOPED_TRACE(static_cast<int>(lIndicator));
    TfrmProto* lPage = fWindow->OpenPage(lIndicator);
    ASSERT_NE(lPage, nullptr);
    ASSERT_TRUE(qtnServeUntil([&] { return fWindow->ChildPage() == lPage && lPage->IsReady(); }));
    EXPECT_EQ(qtnMarkupShown(*fWindow), std::vector<std::string>{});
  }
  auto* lSettings = dynamic_cast<TfrmUser*>(fWindow->ChildPage());
  ASSERT_NE(lSettings, nullptr);
  for (const auto& lOpen : std::vector<std::function<void()>>{[&] { lSettings->OpenRidersMap(); },
                                                               [&] { lSettings->OpenResistanceEditor(); }}) {
    lOpen();
    ASSERT_TRUE(qtnServeUntil([&] { return lSettings->ChildPage() != nullptr && lSettings->ChildPage()->IsReady(); }));
    EXPECT_EQ(qtnMarkupShown(*fWindow), std::vector<std::string>{}) << lSettings->ChildPage()->objectName().toStdString();
    lSettings->ChildPage()->close();
    qtnServeUntil([&] { return lSettings->ChildPage() == nullptr; }, 2000);
  }
}

}  // namespace
}  // namespace qtn::test
