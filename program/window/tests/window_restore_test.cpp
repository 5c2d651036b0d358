// A second start brings the minimised first window back as it was, under a
// real window manager (openbox on an X display of the test's own): the
// program's full screen on a 1920 x 1080 screen, a window the rider
// maximised, and a normal window with the size and place the rider gave it
// on a 2560 x 1440 screen. The program is started for real (a copy in a
// program folder of the test's own), minimised through the window manager,
// then started again on the same data folder; that start ends and the first
// window is shown again. Screenshots of the screen before minimising and
// after the second start: window_restore_<case>_before.png and _after.png.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "program/window/tests/wm_display.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& aCondition, int aMilliseconds) {
  QElapsedTimer lTimer;
  lTimer.start();
  while (lTimer.elapsed() < aMilliseconds) {
    if (aCondition()) return true;
    QThread::msleep(50);
  }
  return aCondition();
}

std::string Describe(const TWmWindowState& aState) {
  const QRect& g = aState.Geometry;
  return std::to_string(g.width()) + "x" + std::to_string(g.height()) + " at " + std::to_string(g.x()) + "," +
         std::to_string(g.y()) + (aState.Iconic ? " minimised" : "") + (aState.Maximized ? " maximised" : "") +
         (aState.FullScreen ? " full screen" : "");
}

// How the rider left the window before minimising it.
enum class TBefore { AsStarted, Maximised, Placed };

struct TRestoreCase {
  const char* Name;
  int ScreenWidth;
  int ScreenHeight;
  TBefore Before;
  QRect Expected;  // the window's area before minimising (empty: any, as the window manager gives)
  bool Maximized;
};

void PrintTo(const TRestoreCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class WindowRestore : public ::testing::TestWithParam<TRestoreCase> {
 protected:
  void SetUp() override {
    fProgram = ZELVO_PROGRAM;
    ZELVO_NEED(fs::exists(fProgram) ? std::string() : "no program at " + fProgram);
    ASSERT_TRUE(fDir.isValid());
    const fs::path lRoot = fDir.path().toStdString();
    for (const char* lFolder : {"home", "run", "wm", "program"}) fs::create_directories(lRoot / lFolder);
    ::chmod((lRoot / "run").c_str(), 0700);
    for (const char* lFile : {"zelvo", "keys.ini", "service.ini"})
      fs::copy_file(fs::path(fProgram).parent_path() / lFile, lRoot / "program" / lFile);
  }
  void TearDown() override {
    for (QProcess* lProcess : fProcesses) {
      if (lProcess->state() != QProcess::NotRunning) {
        lProcess->kill();
        lProcess->waitForFinished(5000);
      }
      delete lProcess;
    }
  }

  fs::path Root() const { return fDir.path().toStdString(); }

  QProcess* Start(const TWmDisplay& aDisplay) {
    auto* lProcess = new QProcess();
    QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
    lEnv.insert("HOME", QString::fromStdString((Root() / "home").string()));
    lEnv.remove("XDG_CACHE_HOME");  // the cache folder below that HOME
    lEnv.insert("XDG_RUNTIME_DIR", QString::fromStdString((Root() / "run").string()));
    lEnv.insert("DISPLAY", aDisplay.Name());
    lEnv.insert("QT_QPA_PLATFORM", "xcb");
    lEnv.remove("QT_SCALE_FACTOR");
    lProcess->setProcessEnvironment(lEnv);
    lProcess->setProcessChannelMode(QProcess::MergedChannels);
    lProcess->start(QString::fromStdString((Root() / "program" / "zelvo").string()), {});
    fProcesses.push_back(lProcess);
    EXPECT_TRUE(lProcess->waitForStarted(10000));
    return lProcess;
  }

  std::string fProgram;
  QTemporaryDir fDir;
  std::vector<QProcess*> fProcesses;
};

TEST_P(WindowRestore, ASecondStartBringsTheMinimisedWindowBackAsItWas) {
  const TRestoreCase& c = GetParam();
  TWmDisplay lDisplay(c.ScreenWidth, c.ScreenHeight, Root() / "wm");
  ASSERT_TRUE(lDisplay.Ready()) << lDisplay.Error();
  QProcess* lFirst = Start(lDisplay);
  xcb_window_t lWindow = 0;
  ASSERT_TRUE(WaitFor([&] { return (lWindow = lDisplay.WindowOf(lFirst->processId())) != 0; }, 60000))
      << "the program's window never showed\n"
      << lFirst->readAll().toStdString();

  // The window as the rider leaves it, held for two seconds (the start-up
  // placement has settled).
  switch (c.Before) {
    case TBefore::AsStarted: break;
    case TBefore::Maximised:
      ASSERT_TRUE(WaitFor([&] { return lDisplay.State(lWindow).Geometry.width() == 1920; }, 60000));
      QThread::msleep(3000);
      lDisplay.Maximise(lWindow);
      break;
    case TBefore::Placed:
      ASSERT_TRUE(WaitFor([&] { return lDisplay.State(lWindow).Geometry.width() == 1920; }, 60000));
      QThread::msleep(3000);
      lDisplay.Place(lWindow, c.Expected);
      break;
  }
  TWmWindowState lBefore;
  QRect lSeen;
  QElapsedTimer lSteady;
  lSteady.start();
  const bool lSettled = WaitFor(
      [&] {
        lBefore = lDisplay.State(lWindow);
        if (lBefore.Geometry != lSeen) {
          lSeen = lBefore.Geometry;
          lSteady.restart();
        }
        return (c.Expected.isEmpty() || lBefore.Geometry == c.Expected) && lBefore.Maximized == c.Maximized &&
               !lBefore.Geometry.isEmpty() && lSteady.elapsed() > 2000;
      },
      60000);
  qtnKeepScreenshot(lDisplay.Screenshot(), std::string("window_restore_") + c.Name + "_before.png");
  ASSERT_TRUE(lSettled) << "the window is " << Describe(lBefore);

  lDisplay.Minimise(lWindow);
  ASSERT_TRUE(WaitFor([&] { return lDisplay.State(lWindow).Iconic; }, 10000)) << "not minimised";
  QThread::msleep(500);

  QProcess* lSecond = Start(lDisplay);
  ASSERT_TRUE(lSecond->waitForFinished(30000));
  EXPECT_EQ(lSecond->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(lSecond->exitCode(), 0);
  EXPECT_EQ(lDisplay.WindowOf(lSecond->processId()), 0u) << "the second start showed a window";

  TWmWindowState lAfter;
  const bool lBack = WaitFor(
      [&] {
        lAfter = lDisplay.State(lWindow);
        return !lAfter.Iconic && lAfter.Geometry == lBefore.Geometry && lAfter.Maximized == c.Maximized;
      },
      20000);
  // A second more: the window stays as it came back.
  QThread::msleep(1000);
  lAfter = lDisplay.State(lWindow);
  const QImage lShot = lDisplay.Screenshot();
  qtnKeepScreenshot(lShot, std::string("window_restore_") + c.Name + "_after.png");
  EXPECT_TRUE(lBack) << "the window came back as " << Describe(lAfter) << ", not as " << Describe(lBefore);
  EXPECT_FALSE(lAfter.Iconic);
  EXPECT_EQ(lAfter.Geometry, lBefore.Geometry) << Describe(lAfter);
  EXPECT_EQ(lAfter.Maximized, c.Maximized) << Describe(lAfter);
  // The window is on the screen again: its menu bar is painted (not the
  // black of the empty screen) across its width.
  int lPainted = 0;
  const QRect& lArea = lBefore.Geometry;
  for (int x = lArea.left() + 5; x < lArea.right() - 5; x += 10) lPainted += qGray(lShot.pixel(x, lArea.top() + 20)) > 16;
  EXPECT_GT(lPainted, (lArea.width() - 10) / 10 * 9 / 10) << "the window's menu bar is not on the screen";

  ::kill(static_cast<pid_t>(lFirst->processId()), SIGTERM);
  EXPECT_TRUE(lFirst->waitForFinished(30000));
  EXPECT_EQ(lFirst->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRestore,
    ::testing::Values(
        // The program's own full screen: maximised without a border.
        TRestoreCase{"full_screen", 1920, 1080, TBefore::AsStarted, QRect(0, 0, 1920, 1080), true},
        TRestoreCase{"maximised", 2560, 1440, TBefore::Maximised, QRect(), true},
        TRestoreCase{"normal", 2560, 1440, TBefore::Placed, QRect(300, 200, 1400, 900), false}),
    [](const ::testing::TestParamInfo<TRestoreCase>& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace qtn::test
