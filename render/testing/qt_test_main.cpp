// GoogleTest's main for tests of widgets and Qt canvases: one QApplication
// for the whole program, made before the first test runs.
//
// Listing the tests (ctest's discovery runs the program without the test
// environment) needs no application. Without an X display the platform
// falls back to "offscreen", so that window tests can start and skip.
#include <QApplication>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const bool wantsX = platform == nullptr || std::string_view(platform).starts_with("xcb");
  if (wantsX && (display == nullptr || *display == '\0')) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
