// The main window on a small screen at a large scale factor: 1280 x 720
// device pixels at a device pixel ratio of 2 leave 640 x 360 units, less
// than the window's minimum of 710 x 610. Run by small_screen_test.cpp on
// an X display of that size (the test command, scripts/xvfb.sh, with
// ZELVO_XVFB_SCREENS=1280x720x24 and --zelvo-scale-factor=2); on any other
// screen it fails at once. The window's minimum is at most the screen's
// available area, and maximised as a window manager does it the window
// fits the screen with its exit button on it. Screenshot:
// main_window_small_screen.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "app/core/testing/recording_context.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/recording_message_sink.h"
#include "program/window/main_window.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

std::string Text(const QRect& aRect) {
  return std::to_string(aRect.width()) + "x" + std::to_string(aRect.height()) + " at " + std::to_string(aRect.x()) +
         "," + std::to_string(aRect.y());
}

TEST(SmallScreenProbe, TheWindowFitsTheScreenWithItsExitButton) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  QScreen* lScreen = QGuiApplication::primaryScreen();
  ASSERT_NE(lScreen, nullptr);
  ASSERT_EQ(lScreen->geometry().size(), QSize(640, 360)) << "not a 1280 x 720 screen at scale 2";
  ASSERT_EQ(lScreen->devicePixelRatio(), 2.0);
  const QRect lAvailable = lScreen->availableGeometry();

  QTemporaryDir lDir;
  const fs::path lProgram = fs::path(lDir.path().toStdString()) / "zelvo";
  fs::create_directories(lProgram.parent_path() / "data");
  qtnSetRiderId(0);
  TqtnSharedSession lSessions;
  test::TqtnCallLog lLog;
  auto lSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink lSinkScope(lSink);
  TqtnAppContext lContext = test::qtnRecordingAppContext(lLog, lSessions, lProgram);
  lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
  {
    TfrmZelvo lWindow(std::move(lContext));
    EXPECT_LE(lWindow.minimumWidth(), lAvailable.width());
    EXPECT_LE(lWindow.minimumHeight(), lAvailable.height());
    lWindow.show();
    ASSERT_TRUE(test::qtnServeUntil([&] { return lWindow.Ready() && !lWindow.KeepingStartPlacement(); }, 20000));
    EXPECT_LE(lWindow.minimumWidth(), lAvailable.width());
    EXPECT_LE(lWindow.minimumHeight(), lAvailable.height());
    // The start asked for full screen (a maximised window without a
    // border); this display has no window manager to do it, so the test
    // does what one does.
    lWindow.setGeometry(lAvailable);
    test::qtnServeUntil([&] { return lWindow.frameGeometry() == lAvailable; }, 5000);
    test::qtnServeUntil([] { return false; }, 300);
    qtnKeepScreenshot(lScreen->grabWindow(0).toImage(), "main_window_small_screen.png");
    EXPECT_EQ(lWindow.frameGeometry(), lAvailable) << Text(lWindow.frameGeometry());
    EXPECT_TRUE(lScreen->geometry().contains(lWindow.frameGeometry())) << Text(lWindow.frameGeometry());
    auto* lExit = lWindow.findChild<QToolButton*>("spbExit");
    ASSERT_NE(lExit, nullptr);
    EXPECT_TRUE(lExit->isVisible());
    const QRect lExitOnScreen(lExit->mapToGlobal(QPoint(0, 0)), lExit->size());
    EXPECT_TRUE(lAvailable.contains(lExitOnScreen)) << Text(lExitOnScreen);
    EXPECT_TRUE(QRect(lWindow.mapToGlobal(QPoint(0, 0)), lWindow.size()).contains(lExitOnScreen))
        << Text(lExitOnScreen);
    // The version at the status bar's right end is on it too.
    const QRect lVersion(lWindow.VersionLabel()->mapToGlobal(QPoint(0, 0)), lWindow.VersionLabel()->size());
    EXPECT_TRUE(lAvailable.contains(lVersion)) << Text(lVersion);
  }
  qtnFreeApplication();
}

}  // namespace
}  // namespace qtn
