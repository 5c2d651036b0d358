// The program started for real on the X display the CI starts (2560x1440):
// its window at 640,0 (1920x1080), the menu bar, the first-run notice and a
// red ANT lamp (no stick) on a grab of the screen; a second start ends with
// status 0 and the first logs the notice; an "after_update" start waits
// until the first has closed; SIGTERM closes the first with status 0.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "render/testing/screenshot.h"

namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& aCondition, int aMilliseconds) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  while (std::chrono::steady_clock::now() < lEnd) {
    if (aCondition()) return true;
    QCoreApplication::processEvents();
    QThread::msleep(100);
  }
  return aCondition();
}

QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

bool IsBlack(QRgb aPixel) { return qRed(aPixel) < 8 && qGreen(aPixel) < 8 && qBlue(aPixel) < 8; }

// The share of non-black pixels in a rectangle.
double Covered(const QImage& aImage, const QRect& aRect) {
  int lCount = 0, lAll = 0;
  for (int y = aRect.top(); y <= aRect.bottom(); y += 2)
    for (int x = aRect.left(); x <= aRect.right(); x += 2) {
      ++lAll;
      if (!IsBlack(aImage.pixel(x, y))) ++lCount;
    }
  return lAll ? double(lCount) / lAll : 0;
}

bool HasPureRed(const QImage& aImage, const QRect& aRect) {
  for (int y = aRect.top(); y <= aRect.bottom(); ++y)
    for (int x = aRect.left(); x <= aRect.right(); ++x)
      if (aImage.pixel(x, y) == qRgb(255, 0, 0)) return true;
  return false;
}

class TStartupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: window tests need an X display";
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "not on xcb";
    fProgram = ZELVO_PROGRAM;
    if (!fs::exists(fProgram)) GTEST_SKIP() << "the program is not built here";
    const QRect lScreen = QGuiApplication::primaryScreen()->geometry();
    if (lScreen.width() != 2560 || lScreen.height() != 1440) GTEST_SKIP() << "the screen is not 2560x1440";
    ASSERT_TRUE(fDir.isValid());
    fs::create_directories(Home());
    fs::create_directories(Runtime());
    ::chmod(Runtime().c_str(), 0700);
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

  fs::path Home() const { return fs::path(fDir.path().toStdString()) / "home"; }
  fs::path Runtime() const { return fs::path(fDir.path().toStdString()) / "run"; }

  QProcess* Start(const QStringList& aArguments = {}) {
    auto* lProcess = new QProcess();
    QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
    lEnv.insert("HOME", QString::fromStdString(Home().string()));
    lEnv.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime().string()));
    lEnv.insert("QT_QPA_PLATFORM", "xcb");
    lProcess->setProcessEnvironment(lEnv);
    lProcess->setProcessChannelMode(QProcess::SeparateChannels);
    lProcess->start(QString::fromStdString(fProgram), aArguments);
    fProcesses.push_back(lProcess);
    EXPECT_TRUE(lProcess->waitForStarted(5000));
    return lProcess;
  }

  static int Terminate(QProcess* aProcess) {
    ::kill(static_cast<pid_t>(aProcess->processId()), SIGTERM);
    EXPECT_TRUE(aProcess->waitForFinished(20000));
    EXPECT_EQ(aProcess->exitStatus(), QProcess::NormalExit);
    return aProcess->exitCode();
  }

  std::string fProgram;
  QTemporaryDir fDir;
  std::vector<QProcess*> fProcesses;
  std::string fFirstLog;
};

TEST_F(TStartupFixture, TheWindowOpensAtTheRightEdgeAndASecondStartEnds) {
  QProcess* lFirst = Start();
  // The window is up once its area is painted and the status bar holds the
  // red ANT lamp.
  QImage lImage;
  const bool lShown = WaitFor(
      [&] {
        lImage = GrabScreen();
        return Covered(lImage, QRect(700, 100, 1800, 900)) > 0.9 &&
               HasPureRed(lImage, QRect(640, 1080 - 24, 700, 24));
      },
      20000);
  const fs::path lShot = qtn::qtnKeepScreenshot(lImage, "startup.png");
  ASSERT_TRUE(lShown) << "window not seen; screen kept in " << lShot.string() << "\n"
                      << lFirst->readAllStandardError().toStdString();
  // Black left of x=640, the window from 640 to 2559 and from 0 to 1079.
  EXPECT_EQ(Covered(lImage, QRect(0, 0, 630, 1440)), 0);
  EXPECT_EQ(Covered(lImage, QRect(640, 1090, 1920, 340)), 0);
  EXPECT_GT(Covered(lImage, QRect(640, 0, 1920, 41)), 0.95);  // the menu bar
  // The first-run notice: text in the main panel (dark pixels on the page).
  int lDark = 0;
  for (int y = 60; y < 1040; y += 2)
    for (int x = 700; x < 2500; x += 2) lDark += qGray(lImage.pixel(x, y)) < 100 ? 1 : 0;
  EXPECT_GT(lDark, 50) << "no text on the start page";

  QProcess* lSecond = Start();
  ASSERT_TRUE(lSecond->waitForFinished(20000));
  EXPECT_EQ(lSecond->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(lSecond->exitCode(), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        lFirst->waitForReadyRead(50);
        fFirstLog += lFirst->readAllStandardError().toStdString();
        return fFirstLog.find("Another start asked for this window.") != std::string::npos;
      },
      5000))
      << fFirstLog;

  // An "after_update" start waits while the first runs...
  QProcess* lUpdated = Start({"after_update"});
  EXPECT_FALSE(lUpdated->waitForFinished(2000));
  EXPECT_EQ(lUpdated->state(), QProcess::Running);
  // ...and, once the first has closed (SIGTERM, status 0), runs alone.
  EXPECT_EQ(Terminate(lFirst), 0);
  EXPECT_FALSE(lUpdated->waitForFinished(3000));
  EXPECT_EQ(lUpdated->state(), QProcess::Running);
  QProcess* lThird = Start();
  ASSERT_TRUE(lThird->waitForFinished(20000));
  EXPECT_EQ(lThird->exitCode(), 0);
  EXPECT_EQ(Terminate(lUpdated), 0);
}

}  // namespace
