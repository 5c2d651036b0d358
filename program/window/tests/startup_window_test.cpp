// The program started for real on the X display the CI starts (2560x1440):
// its window at 640,0 (1920x1080), the menu bar, the start page and a red
// ANT lamp (no stick) on a grab of the screen; a second start ends with
// status 0 and the first logs the notice; an "after_update" start waits
// until the first has closed; SIGTERM closes the first with status 0. One
// program per data folder: a second start with another runtime folder ends
// and raises the first window; two program folders run side by side, each
// with its own wake-up socket; a folder another user made in the temporary
// folder does not stop a start.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPalette>
#include <QProcess>
#include <QWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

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
    ZELVO_NEED(qtn::test::qtnNoXDisplayReason());
    fProgram = ZELVO_PROGRAM;
    // Built with these tests (not in the sanitizer builds).
    ZELVO_NEED(fs::exists(fProgram) ? std::string() : "no program at " + fProgram);
    const QRect lScreen = QGuiApplication::primaryScreen()->geometry();
    ZELVO_NEED(lScreen.width() == 2560 && lScreen.height() == 1440
                   ? std::string()
                   : "the screen is " + std::to_string(lScreen.width()) + "x" + std::to_string(lScreen.height()) +
                         ", not 2560x1440 (scripts/xvfb.sh makes one)");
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

  QProcess* Start(const QStringList& aArguments = {}) { return StartIn(fProgram, Runtime(), aArguments); }

  // The program aProgram with its own runtime folder.
  QProcess* StartIn(const fs::path& aProgram, const fs::path& aRuntime, const QStringList& aArguments = {}) {
    fs::create_directories(aRuntime);
    ::chmod(aRuntime.c_str(), 0700);
    auto* lProcess = new QProcess();
    QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
    lEnv.insert("HOME", QString::fromStdString(Home().string()));
    lEnv.remove("XDG_CACHE_HOME");  // the cache folder below that HOME
    lEnv.insert("XDG_RUNTIME_DIR", QString::fromStdString(aRuntime.string()));
    lEnv.insert("QT_QPA_PLATFORM", "xcb");
    lProcess->setProcessEnvironment(lEnv);
    lProcess->setProcessChannelMode(QProcess::SeparateChannels);
    lProcess->start(QString::fromStdString(aProgram.string()), aArguments);
    fProcesses.push_back(lProcess);
    EXPECT_TRUE(lProcess->waitForStarted(5000));
    return lProcess;
  }

  // A program folder of its own: a copy of the program with its keys.ini
  // and service.ini.
  fs::path CopyProgram(const std::string& aName) const {
    const fs::path lFolder = fs::path(fDir.path().toStdString()) / aName;
    fs::create_directories(lFolder);
    const fs::path lBuilt = fs::path(fProgram).parent_path();
    for (const char* lFile : {"zelvo", "keys.ini", "service.ini"}) fs::copy_file(lBuilt / lFile, lFolder / lFile);
    return lFolder / "zelvo";
  }

  // True once the first instance logs, within 5 s, that another start
  // knocked (its log collects in fFirstLog).
  bool Knocked(QProcess* aFirst) {
    return WaitFor(
        [&] {
          aFirst->waitForReadyRead(50);
          fFirstLog += aFirst->readAllStandardError().toStdString();
          return fFirstLog.find("Another start asked for this window.") != std::string::npos;
        },
        5000);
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
  // The start page: text in the main panel (dark pixels on the page).
  int lDark = 0;
  for (int y = 60; y < 1040; y += 2)
    for (int x = 700; x < 2500; x += 2) lDark += qGray(lImage.pixel(x, y)) < 100 ? 1 : 0;
  EXPECT_GT(lDark, 50) << "no text on the start page";

  QProcess* lSecond = Start();
  ASSERT_TRUE(lSecond->waitForFinished(20000));
  EXPECT_EQ(lSecond->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(lSecond->exitCode(), 0);
  EXPECT_TRUE(Knocked(lFirst)) << fFirstLog;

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

// The sockets in a folder.
int SocketsIn(const fs::path& aFolder) {
  int lCount = 0;
  for (const auto& lEntry : fs::directory_iterator(aFolder)) lCount += lEntry.is_socket() ? 1 : 0;
  return lCount;
}

// The share of pixels of a grab that are the cover's magenta.
double Magenta(const QImage& aImage) {
  int lCount = 0, lAll = 0;
  for (int y = 0; y < aImage.height(); y += 8)
    for (int x = 0; x < aImage.width(); x += 8) {
      ++lAll;
      lCount += aImage.pixel(x, y) == qRgb(255, 0, 255);
    }
  return lAll ? double(lCount) / lAll : 0;
}

TEST_F(TStartupFixture, OneProgramPerDataFolderWhateverTheRuntimeFolderAndTwoFoldersSideBySide) {
  const fs::path lFirst = CopyProgram("first");
  const fs::path lSecond = CopyProgram("second");
  const fs::path lRuns = fs::path(fDir.path().toStdString());
  QProcess* lA = StartIn(lFirst, lRuns / "run-a");
  ASSERT_TRUE(WaitFor([&] { return Covered(GrabScreen(), QRect(0, 0, 2560, 1440)) > 0.3; }, 20000))
      << "the first window never showed";
  // Something else covers the whole screen.
  QWidget lCover;
  lCover.setWindowFlag(Qt::FramelessWindowHint);
  QPalette lPalette = lCover.palette();
  lPalette.setColor(QPalette::Window, QColor(255, 0, 255));
  lCover.setPalette(lPalette);
  lCover.setAutoFillBackground(true);
  lCover.setGeometry(0, 0, 2560, 1440);
  lCover.show();
  lCover.raise();
  ASSERT_TRUE(WaitFor([&] { return Magenta(GrabScreen()) > 0.95; }, 10000));

  // The same data folder from another runtime folder: it ends at once and
  // the first window comes up over the cover.
  QProcess* lB = StartIn(lFirst, lRuns / "run-b");
  ASSERT_TRUE(lB->waitForFinished(20000));
  EXPECT_EQ(lB->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(lB->exitCode(), 0);
  EXPECT_TRUE(Knocked(lA)) << fFirstLog;
  QImage lRaised;
  EXPECT_TRUE(WaitFor(
      [&] {
        lRaised = GrabScreen();
        return Magenta(lRaised) < 0.8;
      },
      5000))
      << "the first window stayed under the cover";
  qtn::qtnKeepScreenshot(lRaised, "startup_raised.png");

  // Another program folder (its own data folder), even with the first's
  // runtime folder, runs beside it...
  // ...with a wake-up socket of its own beside the first's (it listens
  // once it knows it is the only program of its folder, however long the
  // machine takes to start it): a later start of the first folder still
  // wakes the first program, not the second.
  QProcess* lC = StartIn(lSecond, lRuns / "run-a");
  WaitFor([&] { return SocketsIn(lRuns / "run-a") == 2 || lC->state() == QProcess::NotRunning; }, 60000);
  EXPECT_EQ(lC->state(), QProcess::Running) << lC->readAllStandardError().toStdString();
  EXPECT_EQ(SocketsIn(lRuns / "run-a"), 2);
  fFirstLog.clear();
  QProcess* lD = StartIn(lFirst, lRuns / "run-d");
  ASSERT_TRUE(lD->waitForFinished(20000));
  EXPECT_EQ(lD->exitCode(), 0);
  EXPECT_TRUE(Knocked(lA)) << "the first program was not woken: " << fFirstLog;
  EXPECT_EQ(lC->readAllStandardError().toStdString().find("Another start asked for this window."), std::string::npos)
      << "the second program was woken for the first folder";
  EXPECT_EQ(Terminate(lC), 0);
  EXPECT_EQ(Terminate(lA), 0);
}

// Without XDG_RUNTIME_DIR the per-user folder would be $TMPDIR/zelvo-<uid>.
// Another user made that name first: the program still starts (in a
// private folder of a new name, recorded in the data folder's lock file),
// and a second start finds it and ends.
TEST_F(TStartupFixture, AnotherUsersFolderInTheTemporaryFolderDoesNotStopTheStart) {
  if (::geteuid() != 0) {
    const char* lCi = std::getenv("CI");
    if (lCi != nullptr && std::string(lCi) == "true") FAIL() << "planting as another user needs root";
    GTEST_SKIP() << "planting as another user needs root";
  }
  const fs::path lRoot = fs::path(fDir.path().toStdString());
  ::chmod(lRoot.c_str(), 0711);
  const fs::path lTemp = lRoot / "tmp";
  fs::create_directories(lTemp);
  ::chmod(lTemp.c_str(), 01777);
  const fs::path lTaken = lTemp / ("zelvo-" + std::to_string(::geteuid()));
  const pid_t lChild = ::fork();
  if (lChild == 0) {
    constexpr uid_t cNobody = 65534;
    const bool lMade = ::setgid(cNobody) == 0 && ::setuid(cNobody) == 0 && ::mkdir(lTaken.c_str(), 0777) == 0;
    ::_exit(lMade ? 0 : 1);
  }
  int lStatus = -1;
  ASSERT_EQ(::waitpid(lChild, &lStatus, 0), lChild);
  ASSERT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0) << "nobody could not make " << lTaken;
  struct stat lStat {};
  ASSERT_EQ(::lstat(lTaken.c_str(), &lStat), 0);
  ASSERT_NE(lStat.st_uid, ::geteuid());

  const fs::path lProgram = CopyProgram("taken");
  const auto lStart = [&] {
    auto* lProcess = new QProcess();
    QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
    lEnv.insert("HOME", QString::fromStdString(Home().string()));
    lEnv.remove("XDG_CACHE_HOME");  // the cache folder below that HOME
    lEnv.remove("XDG_RUNTIME_DIR");
    lEnv.insert("TMPDIR", QString::fromStdString(lTemp.string()));
    lEnv.insert("QT_QPA_PLATFORM", "xcb");
    lProcess->setProcessEnvironment(lEnv);
    lProcess->start(QString::fromStdString(lProgram.string()), {});
    fProcesses.push_back(lProcess);
    EXPECT_TRUE(lProcess->waitForStarted(5000));
    return lProcess;
  };
  // The lock file's lines: the socket the first start listens on, and the
  // folder it holds it in.
  const fs::path lLock = lProgram.parent_path() / "data" / "zelvo.lock";
  const auto lLines = [&] {
    std::ifstream lIn(lLock);
    std::string lSocket, lFolder;
    std::getline(lIn, lSocket);
    std::getline(lIn, lFolder);
    return std::make_pair(lSocket, lFolder);
  };
  QProcess* lFirst = lStart();
  ASSERT_TRUE(WaitFor([&] { return !lLines().first.empty() || lFirst->state() != QProcess::Running; }, 20000))
      << lFirst->readAllStandardError().toStdString();
  ASSERT_EQ(lFirst->state(), QProcess::Running) << lFirst->readAllStandardError().toStdString();
  QImage lShown;
  EXPECT_TRUE(WaitFor(
      [&] {
        lShown = GrabScreen();
        return Covered(lShown, QRect(700, 100, 1800, 900)) > 0.9;
      },
      20000))
      << "the window never showed";
  qtn::qtnKeepScreenshot(lShown, "startup_private_temp.png");
  const auto [lSocket, lFolder] = lLines();
  EXPECT_EQ(fs::path(lFolder).parent_path(), lTemp);
  EXPECT_NE(fs::path(lFolder), lTaken);
  EXPECT_EQ(fs::path(lSocket).parent_path(), fs::path(lFolder));
  ASSERT_EQ(::lstat(lFolder.c_str(), &lStat), 0);
  EXPECT_EQ(lStat.st_uid, ::geteuid());
  EXPECT_EQ(lStat.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(lTaken)) << "nothing goes into the other user's folder";

  QProcess* lSecond = lStart();
  ASSERT_TRUE(lSecond->waitForFinished(20000));
  EXPECT_EQ(lSecond->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(lSecond->exitCode(), 0);
  EXPECT_TRUE(Knocked(lFirst)) << fFirstLog;
  EXPECT_EQ(Terminate(lFirst), 0);
  EXPECT_EQ(lLines().second, lFolder) << "kept for the next start";
}

}  // namespace
