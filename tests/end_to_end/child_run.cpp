/*
 * Runs the end-to-end child program as a separate process and reads back what it leaves. TE2eChild
 * holds one QProcess at a time: Start kills any child still running, then starts a new one with
 * its own HOME, XDG_RUNTIME_DIR and the xcb platform. Until and Finished then serve the event loop
 * while copying the child's standard error into fStderr, which Stderr and ExpectCleanClose read.
 * Of and FilesEndingIn filter trace records and left files, and E2eRoot and E2eSkipReason set up
 * the test folder or say why to skip.
 */
#include "tests/end_to_end/child_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "render/testing/test_needs.h"

namespace qtn::test {

namespace fs = std::filesystem;

// Keeps the trace's order. The result is empty when no record has aKind.
std::vector<TE2eRecord> Of(const std::vector<TE2eRecord>& aTrace, const std::string& aKind) {
  std::vector<TE2eRecord> lResult;
  for (const TE2eRecord& r : aTrace)
    if (r.Kind == aKind) lResult.push_back(r);
  return lResult;
}

std::vector<fs::path> FilesEndingIn(const fs::path& aFolder, const std::string& aEnd) {
  std::vector<fs::path> lResult;
  std::error_code lError;
  // An error, such as a missing or unreadable folder, ends the walk with what was found so far
  // instead of throwing.
  for (auto it = fs::recursive_directory_iterator(aFolder, lError); !lError && it != fs::recursive_directory_iterator();
       it.increment(lError)) {
    const std::string lName = it->path().filename().string();
    // The size check keeps the offset from going below zero. For "a_R01.ride" and ".ride", 10 >=
    // 5, so the name is compared from offset 5.
    if (it->is_regular_file() && lName.size() >= aEnd.size() &&
        lName.compare(lName.size() - aEnd.size(), aEnd.size(), aEnd) == 0)
      lResult.push_back(it->path());
  }
  return lResult;
}

fs::path E2eRoot(QTemporaryDir& aDir) {
  // Only the variable's presence is tested, so any value keeps the folder.
  if (std::getenv("ZELVO_E2E_KEEP") != nullptr) {
    aDir.setAutoRemove(false);
    std::printf("end-to-end folder: %s\n", aDir.path().toStdString().c_str());
  }
  return fs::path(aDir.path().toStdString());
}

std::string E2eSkipReason() {
  if (std::string lNoDisplay = qtnNoXDisplayReason(); !lNoDisplay.empty()) return lNoDisplay;
  if (!fs::exists(ZELVO_E2E_CHILD)) return "the child program is not built here";
  return {};
}

TE2eChild::TE2eChild(fs::path aHome, fs::path aRuntime, fs::path aScreens)
    : fHome(std::move(aHome)), fRuntime(std::move(aRuntime)), fScreens(std::move(aScreens)) {
  fs::create_directories(fHome);
  fs::create_directories(fRuntime);
  fs::create_directories(fScreens);
  ::chmod(fRuntime.c_str(), 0700);
}

TE2eChild::~TE2eChild() {
  if (fProcess && fProcess->state() != QProcess::NotRunning) {
    fProcess->kill();
    // Waits a bounded 5 s after the kill so the process has ended before the QProcess goes.
    fProcess->waitForFinished(5000);
  }
}

bool TE2eChild::Start(const fs::path& aProgramFolder, const std::string& aScenario, const fs::path& aTrace,
                      int aIndexTop) {
  if (fProcess && fProcess->state() != QProcess::NotRunning) {
    fProcess->kill();
    fProcess->waitForFinished(5000);
  }
  fProcess = std::make_unique<QProcess>();
  QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
  lEnv.insert("HOME", QString::fromStdString(fHome.string()));
  lEnv.remove("XDG_CACHE_HOME");  // the cache folder below that HOME
  lEnv.insert("XDG_RUNTIME_DIR", QString::fromStdString(fRuntime.string()));
  lEnv.insert("QT_QPA_PLATFORM", "xcb");
  fProcess->setProcessEnvironment(lEnv);
  // Its standard error is kept (and passed on) for the checks of the close.
  fProcess->setProcessChannelMode(QProcess::SeparateChannels);
  fProcess->setStandardOutputFile(QProcess::nullDevice());
  // Cleared for each start, so Stderr holds the current child's text alone.
  fStderr.clear();
  fProcess->start(ZELVO_E2E_CHILD, {QString::fromStdString(aProgramFolder.string()), QString::fromStdString(aScenario),
                                    QString::fromStdString(aTrace.string()), QString::number(aIndexTop),
                                    QString::fromStdString(fScreens.string())});
  // Only the start is awaited here. The child's end is awaited by Finished.
  return fProcess->waitForStarted(10000);
}

bool TE2eChild::Until(const std::function<bool()>& aDone, int aWatchdogMs, const std::function<void()>& aEach) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWatchdogMs);
  // aDone is tested before the deadline, so a condition already true returns true even with a zero
  // watchdog. Each pass takes about 70 ms: up to 20 ms of events, then a 50 ms sleep.
  while (!aDone()) {
    TakeStderr();
    if (std::chrono::steady_clock::now() > lEnd) return false;
    if (aEach) aEach();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(50);
  }
  // A last drain keeps what the child wrote just before aDone turned true.
  TakeStderr();
  return true;
}

void TE2eChild::TakeStderr() {
  if (!fProcess) return;
  const QByteArray lText = fProcess->readAllStandardError();
  if (lText.isEmpty()) return;
  std::fwrite(lText.constData(), 1, static_cast<std::size_t>(lText.size()), stderr);
  fStderr += lText.toStdString();
}

const std::string& TE2eChild::Stderr() {
  TakeStderr();
  return fStderr;
}

void TE2eChild::ExpectCleanClose(const char* aRun) {
  EXPECT_EQ(Stderr().find("graphics device failed"), std::string::npos) << aRun << ":\n" << fStderr;
}

bool TE2eChild::Finished(int aWatchdogMs, const std::function<void()>& aEach) {
  // Needs a Start first, because the test reads fProcess.
  return Until([this] { return fProcess->state() == QProcess::NotRunning; }, aWatchdogMs, aEach);
}

}  // namespace qtn::test
