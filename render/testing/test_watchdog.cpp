/*
 * Implements a GoogleTest listener with one background thread. OnTestStart stores the test name
 * and deadline under fLock and wakes the thread, and OnTestEnd clears the name. Watch sleeps on
 * fChanged until one of these changes or the deadline passes. When a deadline passes, it prints
 * the test's name, dumps every thread's stack through a spawned gdb and ends the process with
 * status 1. The destructor sets fStop and joins the thread.
 */
#include "render/testing/test_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace qtn::test {

namespace {

// Writes the stacks of every thread of this process to standard error
// (gdb -p, bounded in time); false when gdb could not run.
bool PrintThreadStacks() {
  // gdb runs as this process's child: Yama's ptrace scope lets it attach
  // only when asked to.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::string lPid = std::to_string(getpid());
  // -nx skips gdb's init files, -batch makes it exit after the command, and "thread apply all bt"
  // prints a backtrace of every thread.
  const char* lArgs[] = {"gdb", "-nx", "-batch", "-p", lPid.c_str(), "-ex", "thread apply all bt", nullptr};
  posix_spawn_file_actions_t lActions;
  posix_spawn_file_actions_init(&lActions);
  // gdb's standard output goes to this process's standard error, and its input comes from
  // /dev/null so it cannot wait on a prompt.
  posix_spawn_file_actions_adddup2(&lActions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&lActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t lChild = -1;
  const int lError = posix_spawnp(&lChild, "gdb", &lActions, nullptr, const_cast<char**>(lArgs), environ);
  posix_spawn_file_actions_destroy(&lActions);
  if (lError != 0) return false;
  // Two minutes at most (symbols of a large test program under load).
  for (int lTenths = 0; lTenths < 1200; ++lTenths) {
    int lStatus = 0;
    const pid_t lDone = waitpid(lChild, &lStatus, WNOHANG);
    // Counts as printed only when gdb exits normally with status 0.
    if (lDone == lChild) return WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0;
    if (lDone < 0) return false;
    usleep(100'000);
  }
  // After 1200 polls of 100 ms, or 120 s, gdb is killed and then reaped.
  kill(lChild, SIGKILL);
  waitpid(lChild, nullptr, 0);
  return false;
}

}  // namespace

// The thread starts in the body, after every member is initialised, because Watch reads them at
// once.
TqtnTestWatchdog::TqtnTestWatchdog(int aSeconds) : fBound(aSeconds) { fThread = std::thread([this] { Watch(); }); }

TqtnTestWatchdog::~TqtnTestWatchdog() {
  {
    std::lock_guard lGuard(fLock);
    fStop = true;
  }
  fChanged.notify_all();
  fThread.join();
}

void TqtnTestWatchdog::OnTestStart(const ::testing::TestInfo& aTest) {
  {
    std::lock_guard lGuard(fLock);
    fTest = std::string(aTest.test_suite_name()) + "." + aTest.name();
    fDeadline = std::chrono::steady_clock::now() + fBound;
  }
  fChanged.notify_all();
}

void TqtnTestWatchdog::OnTestEnd(const ::testing::TestInfo&) {
  {
    std::lock_guard lGuard(fLock);
    fTest.clear();
  }
  fChanged.notify_all();
}

void TqtnTestWatchdog::Watch() {
  std::unique_lock lLock(fLock);
  for (;;) {
    if (fStop) return;
    if (fTest.empty()) {
      fChanged.wait(lLock);
      continue;
    }
    if (std::chrono::steady_clock::now() < fDeadline) {
      // Wakes at the deadline or on a notify. The loop rechecks because OnTestStart may have moved
      // the deadline, OnTestEnd may have cleared the test, or the wake-up may be spurious.
      fChanged.wait_until(lLock, fDeadline);
      continue;
    }
    // Copies the name before unlocking, since the listener callbacks can change fTest once the
    // lock is free.
    const std::string lTest = fTest;
    lLock.unlock();
    // Flushing stdout first puts GoogleTest's pending output before the report in a combined
    // stream, as the watchdog test reads it.
    std::fflush(stdout);
    std::fprintf(stderr, "\n%s has run for over %lld s: it hangs. The stacks of its threads:\n", lTest.c_str(),
                 static_cast<long long>(fBound.count()));
    std::fflush(stderr);
    if (!PrintThreadStacks()) std::fprintf(stderr, "(gdb could not show them)\n");
    std::fprintf(stderr, "[  FAILED  ] %s (hung)\n", lTest.c_str());
    std::fflush(stderr);
    // _Exit skips destructors and atexit handlers, so neither the hung test thread nor this
    // thread's join is ever waited on.
    std::_Exit(1);
  }
}

}  // namespace qtn::test
