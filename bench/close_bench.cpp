// Closing the program: the time from the close request (SIGTERM, which
// closes the main window as its exit button does) to the end of the
// process, over five closes; the median is the figure to compare.
//
// Each close starts the program afresh on the X display named by DISPLAY
// with its own HOME and XDG_RUNTIME_DIR, waits until its window is viewable
// and its first show has run (1 s more), then asks it to close. The program
// is the one built beside this benchmark, or ZELVO_CLOSE_PROGRAM (say, the
// build of an older commit, for a before-and-after figure).
//
//   DISPLAY=:99 build/bench/bench_close
//   DISPLAY=:99 ZELVO_CLOSE_PROGRAM=/path/to/old/build/program/zelvo build/bench/bench_close
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

std::string Program() {
  const char* lOverride = std::getenv("ZELVO_CLOSE_PROGRAM");
  return lOverride != nullptr && *lOverride != 0 ? lOverride : ZELVO_PROGRAM;
}

// Whether the display shows a viewable window titled "Zelvo" (xwininfo of
// x11-utils, installed with Xvfb).
bool WindowViewable() {
  FILE* lPipe = ::popen("xwininfo -name Zelvo 2>/dev/null", "r");
  if (lPipe == nullptr) return false;
  std::string lText;
  char lBuffer[512];
  while (std::fgets(lBuffer, sizeof lBuffer, lPipe) != nullptr) lText += lBuffer;
  ::pclose(lPipe);
  return lText.find("IsViewable") != std::string::npos;
}

// Starts the program with its own folders; its pid, or -1.
pid_t StartProgram(const fs::path& aFolder) {
  fs::create_directories(aFolder / "home");
  fs::create_directories(aFolder / "run");
  ::chmod((aFolder / "run").c_str(), 0700);
  const std::string lProgram = Program();
  const pid_t lPid = ::fork();
  if (lPid != 0) return lPid;
  ::setenv("HOME", (aFolder / "home").c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");  // the cache folder below that HOME
  ::setenv("XDG_RUNTIME_DIR", (aFolder / "run").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::execl(lProgram.c_str(), lProgram.c_str(), static_cast<char*>(nullptr));
  std::_Exit(127);
}

void BM_Close(benchmark::State& aState) {
  if (std::getenv("DISPLAY") == nullptr) {
    aState.SkipWithError("no DISPLAY: the program needs an X display");
    return;
  }
  if (!fs::exists(Program())) {
    aState.SkipWithError(("no program at " + Program()).c_str());
    return;
  }
  char lPattern[] = "/tmp/zelvo-close-bench-XXXXXX";
  if (::mkdtemp(lPattern) == nullptr) {
    aState.SkipWithError("no temporary folder");
    return;
  }
  const fs::path lFolder = lPattern;
  for (auto _ : aState) {
    const pid_t lPid = StartProgram(lFolder);
    if (lPid < 0) {
      aState.SkipWithError("the program did not start");
      break;
    }
    const auto lDeadline = TClock::now() + std::chrono::seconds(60);
    while (!WindowViewable() && TClock::now() < lDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto lStart = TClock::now();
    ::kill(lPid, SIGTERM);
    int lStatus = 0;
    ::waitpid(lPid, &lStatus, 0);
    const auto lEnd = TClock::now();
    aState.SetIterationTime(std::chrono::duration<double>(lEnd - lStart).count());
    if (!WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0) {
      aState.SkipWithError("the program did not end with status 0");
      break;
    }
    std::error_code lError;
    fs::remove_all(lFolder / "home", lError);
    fs::remove_all(lFolder / "run", lError);
  }
  std::error_code lError;
  fs::remove_all(lFolder, lError);
}
// One close per repetition; the aggregates give the median of the five.
BENCHMARK(BM_Close)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
