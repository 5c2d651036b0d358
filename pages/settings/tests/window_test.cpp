// On a real X display (the Xvfb that .ci/run starts): the settings page's
// grade-reduction and ANT+ tabs and the speed-versus-power editor, checked
// in screenshots taken from the X server and kept in the screenshot
// folder. Skips without a display.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include "devices/ant/ant_events.h"
#include "pages/settings/settings_controls.h"
#include "pages/settings/spd_vs_pow_page.h"
#include "pages/settings/testing/settings_fixture.h"
#include "pages/widgets/range_slider.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn::test {
namespace {

// Grabs the window's rectangle from the whole screen at its global origin, so the image shows what
// the X server displays rather than what the widget would render offscreen. Converting to RGB32
// lets pixel() be compared directly with qRgb values.
QImage ScreenShot(const QWidget& aWindow) {
  QScreen* lScreen = aWindow.screen();
  const QPoint lOrigin = aWindow.mapToGlobal(QPoint(0, 0));
  return lScreen->grabWindow(0, lOrigin.x(), lOrigin.y(), aWindow.width(), aWindow.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

class SettingsOnX : public TqtnSettingsFixture {};

TEST_F(SettingsOnX, GradeReductionTab) {
  // Skips the test with the given reason when no X display is reachable.
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  TfrmUser& lPage = OpenSettings();
  // A frameless window at a fixed place and size keeps the shot's size and every pixel offset
  // below the same from run to run.
  fRootPage->setWindowFlag(Qt::FramelessWindowHint);
  fRootPage->setGeometry(20, 20, 1200, 700);
  fRootPage->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fRootPage.get()));
  // Range 5..10: with the 334 x 191 graph, PaintGradeReduction puts the corner at
  // (trunc(5/20*334), 191 - trunc(5/20*191)) = (83, 144) and the right edge at y = 191 - 95 = 96.
  lPage.SelectTab(TfrmUser::tabGrade);
  lPage.rsClamp->SetMaxPosition(10);
  lPage.rsClamp->SetMinPosition(5);
  // Slider value 25 stands for a 2.5% constant perceived grade, so the lamp turns lime and the
  // label shows the value.
  lPage.tbPerceivedGrade->setValue(25);
  // Gives the queued paint events time to reach the X server before the grab.
  QTest::qWait(200);
  const QImage lShot = ScreenShot(*fRootPage);
  qtnKeepScreenshot(lShot, "settings_grade_reduction.png");
  // The graph's top-left in window coordinates, which are also the shot's coordinates because the
  // grab starts at the window's origin.
  const QPoint lGraph = lPage.pb->mapTo(fRootPage.get(), QPoint(0, 0));
  // The blue area's corner (83,144) of the 334 x 191 graph, and navy above it.
  EXPECT_EQ(lShot.pixel(lGraph + QPoint(83, 147)), qRgb(0, 0, 255));
  EXPECT_EQ(lShot.pixel(lGraph + QPoint(83, 140)), qRgb(0, 0, 128));
  // The graph's last pixel lies inside the polygon's bottom-right corner at (W, H).
  EXPECT_EQ(lShot.pixel(lGraph + QPoint(333, 190)), qRgb(0, 0, 255));
}

TEST_F(SettingsOnX, AntTab) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  TfrmUser& lPage = OpenSettings();
  fRootPage->setWindowFlag(Qt::FramelessWindowHint);
  fRootPage->setGeometry(20, 20, 1200, 700);
  fRootPage->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fRootPage.get()));
  lPage.SelectTab(TfrmUser::tabAnt);
  // A stick that is present and searching, with two found devices and a heart-rate monitor paired
  // to its slot.
  yrn::TyrnAntSensorsState lState;
  lState.fStickPresent = 1;
  lState.fStatusText = "ANT stick ready";
  lState.fSearching = 1;
  lState.fSearchElapsed = 12500;
  lState.fConfig = yrn::TyrnAntConfigRec::Default();
  lState.fFoundDevices.Add(yrn::TyrnAntSearchRec::Create(101, 1, yrn::yrnAntKindHeartRate));
  lState.fFoundDevices.Add(yrn::TyrnAntSearchRec::Create(404, 5, yrn::yrnAntKindFecTrainer));
  lState.fSlots[yrn::yrnAntSlotHeartRate] = {yrn::TyrnAntSearchRec::Create(101, 1, yrn::yrnAntKindHeartRate), 1};
  lState.fHeartRate = 131;
  fServer->Post(std::make_shared<yrn::TyrnEventAntSensors>(lState));
  // The event is delivered through the server, so the loop runs until the page reports it is
  // searching.
  ASSERT_TRUE(PumpUntil([&] { return lPage.Searching(); }));
  // Runs one heartbeat by hand instead of waiting for the page's timer.
  lPage.Heartbeat(nullptr);
  QTest::qWait(200);
  const QImage lShot = ScreenShot(*fRootPage);
  qtnKeepScreenshot(lShot, "settings_ant.png");
  // The search-progress panel must show while a search runs.
  EXPECT_FALSE(lPage.pnlAntSearchProgress->isHidden());
  // The lime stick lamp shows on the screen.
  const QPoint lLamp = lPage.shpAnt->mapTo(fRootPage.get(), lPage.shpAnt->rect().center());
  EXPECT_EQ(lShot.pixel(lLamp), qRgb(0, 255, 0));
}

TEST_F(SettingsOnX, SpeedVersusPowerEditor) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  // A copy of the stored user in metric units; the editor gets its address, so it must outlive the
  // page.
  TqtnDataUser lUser = fData->ReadUser();
  lUser.Metric = true;
  auto* lPage = new TfrmSpdVsPow();
  lPage->setWindowFlag(Qt::FramelessWindowHint);
  lPage->setGeometry(20, 20, 852, 461);
  // The record's address is passed as an integer inside a QVariant.
  lPage->InitPage({QVariant::fromValue(reinterpret_cast<quintptr>(&lUser))});
  lPage->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(lPage));
  // Waits until the editor reports that its data is loaded.
  ASSERT_TRUE(PumpUntil([&] { return lPage->IsReady(); }));
  lPage->SelectTrainer(0);
  QTest::qWait(200);
  const QImage lShot = ScreenShot(*lPage);
  qtnKeepScreenshot(lShot, "spd_vs_pow.png");
  // The graph's dark background and the yellow curve are on the screen.
  const QPoint lGraph = lPage->pb->mapTo(lPage, QPoint(0, 0));
  EXPECT_EQ(lShot.pixel(lGraph + QPoint(3, 3)), qRgb(37, 37, 37));
  // Counts the pure-yellow pixels inside the graph; more than 50 means a curve was drawn, not just
  // a stray pixel.
  int lYellow = 0;
  for (int y = 0; y < lPage->pb->height(); ++y)
    for (int x = 0; x < lPage->pb->width(); ++x)
      if (lShot.pixel(lGraph + QPoint(x, y)) == qRgb(255, 255, 0)) ++lYellow;
  EXPECT_GT(lYellow, 50);
  // Frees the page before lUser, whose address it holds, goes out of scope.
  qtnFreePage(lPage);
}

}  // namespace
}  // namespace qtn::test
