// The ride screen on two screens of different device pixel ratios (the
// offscreen platform with two screens side by side, 1 and 2): moving the
// window onto the second screen gives the render context the new ratio at
// once (QWindow::screenChanged), without a heartbeat; the device then makes
// the window's surface and overlay for twice the pixels. This program makes
// its own application, on those screens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <string>

#include "pages/ride_screen/tests/ride_screen_fixture.h"

namespace qtn::test {
namespace {

class RideScreenScreens : public RideScreenFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::screens().size() != 2) GTEST_SKIP() << "the two offscreen screens are not there";
    MakeApp();
  }
  // The fake device's calls that start with aPrefix.
  int Count(const std::string& aPrefix) const {
    int lCount = 0;
    for (const std::string& lCall : fDevice->Calls()) lCount += lCall.rfind(aPrefix, 0) == 0 ? 1 : 0;
    return lCount;
  }
};

TEST_F(RideScreenScreens, TheContextFollowsTheWindowToAScreenOfAnotherPixelRatio) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1200, 800);
  fHost->move(20, 20);
  Pump(100);
  ASSERT_NE(lPage.ContextHandle(), 0u);
  EXPECT_EQ(lPage.ContextPixelRatio(), 1.0);
  const QSize lSize = lPage.ContextSize();
  ASSERT_FALSE(lSize.isEmpty());
  const std::string lHandle = std::to_string(lPage.ContextHandle());

  // Onto the second screen; no heartbeat runs.
  fHost->move(QGuiApplication::screens().at(1)->geometry().topLeft() + QPoint(20, 20));
  Pump(200);
  EXPECT_EQ(fHost->screen(), QGuiApplication::screens().at(1));
  EXPECT_EQ(lPage.ContextPixelRatio(), 2.0);
  EXPECT_EQ(lPage.ContextSize(), lSize);
  const std::string lPixels = std::to_string(2 * lSize.width()) + "x" + std::to_string(2 * lSize.height());
  EXPECT_EQ(Count("ResizeContext " + lHandle + " " + lPixels), 1) << "no surface of twice the pixels";
  EXPECT_GE(Count("CreateOverlay " + lHandle + " " + std::to_string(lSize.width()) + "x" +
                  std::to_string(lSize.height()) + " @2"),
            1)
      << "no overlay at ratio 2";

  // And back.
  fHost->move(20, 20);
  Pump(200);
  EXPECT_EQ(lPage.ContextPixelRatio(), 1.0);
  ClosePage();
}

}  // namespace
}  // namespace qtn::test

// Two offscreen screens side by side, at ratios 1 and 2, before the
// application is made.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  QTemporaryDir lDir;
  const std::string lConfig = lDir.filePath("screens.json").toStdString();
  std::ofstream(lConfig)
      << R"({ "screens": [)"
      << R"( { "name": "one", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },)"
      << R"( { "name": "two", "x": 1600, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2 } ] })";
  const std::string lPlatform = "offscreen:configfile=" + lConfig;
  setenv("QT_QPA_PLATFORM", lPlatform.c_str(), 1);
  QApplication lApp(argc, argv);
  return RUN_ALL_TESTS();
}
