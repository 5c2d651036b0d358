// GoogleTest's main for tests of widgets and Qt canvases: one QApplication
// for the whole program, made before the first test runs.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
