// The main window on a small screen at scale 2: small_screen_probe.cpp run
// under the test command (scripts/xvfb.sh) on an X display of its own of
// 1280 x 720 pixels, at a device pixel ratio of 2. The probe's screenshot
// is main_window_small_screen.png.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

TEST(SmallScreen, TheWindowFitsA1280x720ScreenAtScale2) {
  // timeout(1) ends a probe that hangs.
  const std::string lCommand = std::string("ZELVO_XVFB_SCREENS=1280x720x24 QT_QPA_PLATFORM=xcb timeout 240 '") +
                               ZELVO_XVFB_SCRIPT + "' '" + ZELVO_SMALL_SCREEN_PROBE +
                               "' --zelvo-scale-factor=2 2>&1";
  FILE* lPipe = popen(lCommand.c_str(), "r");
  ASSERT_NE(lPipe, nullptr);
  std::string lOutput;
  std::array<char, 4096> lBuffer{};
  size_t lRead = 0;
  while ((lRead = std::fread(lBuffer.data(), 1, lBuffer.size(), lPipe)) > 0) lOutput.append(lBuffer.data(), lRead);
  const int lStatus = pclose(lPipe);
  ASSERT_TRUE(WIFEXITED(lStatus)) << lOutput;
  EXPECT_EQ(WEXITSTATUS(lStatus), 0) << lOutput;
  EXPECT_NE(lOutput.find("[  PASSED  ] 1 test"), std::string::npos) << lOutput;
}

}  // namespace
