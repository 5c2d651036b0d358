// GoogleTest's main for tests of widgets and Qt canvases: one QApplication
// for the whole program, made before the first test runs.
//
// Listing the tests (ctest's discovery runs the program without the test
// environment) needs no application. "--zelvo-scale-factor=F" runs the
// tests at a device pixel ratio of F. Without an X display the platform
// falls back to "offscreen", so that window tests can start and say what
// they lack (render/testing/test_needs.h). A test that runs longer than
// "--zelvo-stacks-after=S" seconds (280 by default, below the 300 s of the
// README's test command) prints the stacks of its threads and fails
// (render/testing/test_watchdog.h).
#include <QApplication>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "render/testing/test_watchdog.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // "--zelvo-scale-factor=F": the tests run at a device pixel ratio of F
  // (QT_SCALE_FACTOR, read when the application is made).
  constexpr std::string_view kScale = "--zelvo-scale-factor=";
  constexpr std::string_view kStacks = "--zelvo-stacks-after=";
  int stacksAfter = 280;
  for (int i = 1; i < argc; ++i) {
    const std::string_view lArg = argv[i];
    if (lArg.starts_with(kScale)) setenv("QT_SCALE_FACTOR", std::string(lArg.substr(kScale.size())).c_str(), 1);
    if (lArg.starts_with(kStacks)) stacksAfter = std::atoi(std::string(lArg.substr(kStacks.size())).c_str());
  }
  if (stacksAfter > 0)
    ::testing::UnitTest::GetInstance()->listeners().Append(new qtn::test::TqtnTestWatchdog(stacksAfter));
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const bool wantsX = platform == nullptr || std::string_view(platform).starts_with("xcb");
  if (wantsX && (display == nullptr || *display == '\0')) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
