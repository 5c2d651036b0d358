// GoogleTest's main for tests of widgets and Qt canvases: one QApplication
// for the whole program, made before the first test runs. Listing the tests
// (ctest's discovery, which runs without QT_QPA_PLATFORM) makes none, so it
// needs no display.
#include <QApplication>


#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
