// Running the end-to-end child (ride_child.cpp) from a test: the child
// program on a program folder, with its own HOME and XDG_RUNTIME_DIR, on
// the X display, and what the tests read back (its trace, the files it
// left).
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/end_to_end/ride_trace.h"

namespace qtn::test {

// The records of one kind.
std::vector<TE2eRecord> Of(const std::vector<TE2eRecord>& aTrace, const std::string& aKind);

// Regular files below aFolder whose name ends in aEnd.
std::vector<std::filesystem::path> FilesEndingIn(const std::filesystem::path& aFolder, const std::string& aEnd);

// The test's folder aDir; with ZELVO_E2E_KEEP=1 it is kept (its path is
// printed) for a look.
std::filesystem::path E2eRoot(QTemporaryDir& aDir);

// Why the end-to-end tests cannot run here (no X display, no child
// program); empty when they can. The tests end with it through ZELVO_NEED
// (render/testing/test_needs.h): skipped, or failed under CI=true.
std::string E2eSkipReason();

class TE2eChild {
 public:
  // aHome and aRuntime: the child's HOME and XDG_RUNTIME_DIR (made, the
  // runtime folder private); aScreens: where it keeps its screenshots.
  TE2eChild(std::filesystem::path aHome, std::filesystem::path aRuntime, std::filesystem::path aScreens);
  ~TE2eChild();  // a child still running is killed
  TE2eChild(const TE2eChild&) = delete;
  TE2eChild& operator=(const TE2eChild&) = delete;

  // Starts the child on aProgramFolder with a scenario, writing aTrace;
  // aIndexTop is the video's frame index band (-1: none). False when it
  // does not start.
  bool Start(const std::filesystem::path& aProgramFolder, const std::string& aScenario,
             const std::filesystem::path& aTrace, int aIndexTop);

  // Serves the event loop (and aEach) until aDone or the watchdog; what
  // the child writes to its standard error meanwhile is passed on and kept.
  bool Until(const std::function<bool()>& aDone, int aWatchdogMs, const std::function<void()>& aEach = {});
  bool Finished(int aWatchdogMs, const std::function<void()>& aEach = {});

  QProcess& Process() { return *fProcess; }
  // What the current child wrote to its standard error so far.
  const std::string& Stderr();
  // A child that closed by itself closed cleanly: the render thread stopped
  // before the windows went, so no graphics device failed on the way out.
  void ExpectCleanClose(const char* aRun);

 private:
  void TakeStderr();

  std::filesystem::path fHome, fRuntime, fScreens;
  std::unique_ptr<QProcess> fProcess;
  std::string fStderr;
};

}  // namespace qtn::test
