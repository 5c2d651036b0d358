// The program's start-up as a rider sees it: the real program (the
// end-to-end child, `ride_e2e_child ... startup`: the start-up function on
// the simulated devices) started as a child process on a generated program
// folder, timed from the moment it was started to the main window's first
// paint and to the Video page's ride list showing every ride of the
// catalogue with its distance. Two folders: one without any route (today's
// start on an empty folder) and one with 1,000 catalogue routes of 30 km
// and their route files (no videos).
//
// Counters (seconds, the mean of the iterations after one that is not
// measured): first_paint_s, ride_list_s, and rows (the list's rows).
//
// Needs an X display: skips, saying so, when DISPLAY is unset. Run it like
// the window tests: `DISPLAY=:N build/bench/bench_startup`.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ridedata/rides/tests/rides_test_support.h"
#include "tests/end_to_end/program_folder.h"
#include "tests/end_to_end/ride_trace.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t cRoutes = 1000;
constexpr double cRouteLength = 30000;  // m
constexpr auto cWatchdog = std::chrono::seconds(120);

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A program folder with its own HOME and runtime folder, made once per run.
struct TFolder {
  qtn::test::TScratch fRoot;
  std::unique_ptr<qtn::test::TE2eProgramFolder> fProgram;
  explicit TFolder(std::int32_t aRoutes) {
    fs::create_directories(fRoot / "program");
    fs::create_directories(fRoot / "home");
    fs::create_directories(fRoot / "runtime");
    ::chmod((fRoot / "runtime").c_str(), 0700);
    qtn::test::TE2eProgramParams lParams;
    lParams.RouteCount = aRoutes;
    lParams.RouteLength = cRouteLength;
    lParams.WithVideo = false;
    fProgram = std::make_unique<qtn::test::TE2eProgramFolder>(fRoot / "program", lParams);
  }
};

const TFolder& FolderWith(std::int32_t aRoutes) {
  static std::map<std::int32_t, std::unique_ptr<TFolder>> lFolders;
  auto& lFolder = lFolders[aRoutes];
  if (!lFolder) lFolder = std::make_unique<TFolder>(aRoutes);
  return *lFolder;
}

struct TStart {
  double FirstPaint = -1;  // s after the child was started
  double RideList = -1;
  double Rows = 0;
  std::string Error;
};

// Starts the child on the folder and reads its trace once it ended.
TStart RunOnce(const TFolder& aFolder) {
  const fs::path lTrace = aFolder.fRoot / "startup.trace";
  fs::remove(lTrace);
  std::vector<std::string> lEnv;
  for (char** e = environ; *e; ++e) {
    const std::string lVar = *e;
    // HOME's cache folder too (no XDG_CACHE_HOME of the caller's).
    const bool lOurs = lVar.rfind("HOME=", 0) == 0 || lVar.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                       lVar.rfind("QT_QPA_PLATFORM=", 0) == 0 || lVar.rfind("XDG_CACHE_HOME=", 0) == 0;
    if (lOurs) continue;
    lEnv.push_back(lVar);
  }
  lEnv.push_back("HOME=" + (aFolder.fRoot / "home").string());
  lEnv.push_back("XDG_RUNTIME_DIR=" + (aFolder.fRoot / "runtime").string());
  lEnv.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<std::string> lArgs = {ZELVO_E2E_CHILD, aFolder.fProgram->Root().string(), "startup", lTrace.string(), "0"};
  std::vector<char*> lArgv;
  for (auto& a : lArgs) lArgv.push_back(a.data());
  lArgv.push_back(nullptr);
  std::vector<char*> lEnvp;
  for (auto& e : lEnv) lEnvp.push_back(e.data());
  lEnvp.push_back(nullptr);

  TStart lStart;
  const double lT0 = SteadySeconds();
  pid_t lPid = 0;
  if (::posix_spawn(&lPid, ZELVO_E2E_CHILD, nullptr, nullptr, lArgv.data(), lEnvp.data()) != 0) {
    lStart.Error = "the child could not be started";
    return lStart;
  }
  const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
  int lStatus = 0;
  while (::waitpid(lPid, &lStatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > lEnd) {
      ::kill(lPid, SIGKILL);
      ::waitpid(lPid, &lStatus, 0);
      lStart.Error = "watchdog: the child did not end";
      return lStart;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const qtn::test::TE2eRecord& r : qtn::test::ReadE2eTrace(lTrace)) {
    if (r.Kind == "painted") lStart.FirstPaint = r.A - lT0;
    if (r.Kind == "list") {
      lStart.RideList = r.A - lT0;
      lStart.Rows = r.B;
    }
    if (r.Kind == "error") lStart.Error = r.Text;
  }
  if (lStart.Error.empty() && (lStart.FirstPaint < 0 || lStart.RideList < 0))
    lStart.Error = "the child ended without its start-up records";
  return lStart;
}

void BM_StartUp(benchmark::State& aState) {
  const auto lRoutes = static_cast<std::int32_t>(aState.range(0));
  const TFolder& lFolder = FolderWith(lRoutes);
  // One start not measured: the program's first start writes its files.
  const TStart lFirst = RunOnce(lFolder);
  if (!lFirst.Error.empty()) {
    aState.SkipWithError(lFirst.Error.c_str());
    return;
  }
  double lPaint = 0;
  double lList = 0;
  double lRows = 0;
  std::int64_t lRuns = 0;
  for (auto _ : aState) {
    const TStart lStart = RunOnce(lFolder);
    if (!lStart.Error.empty()) {
      aState.SkipWithError(lStart.Error.c_str());
      return;
    }
    aState.SetIterationTime(lStart.RideList);
    lPaint += lStart.FirstPaint;
    lList += lStart.RideList;
    lRows = lStart.Rows;
    ++lRuns;
  }
  if (lRuns == 0) return;
  aState.counters["first_paint_s"] = lPaint / static_cast<double>(lRuns);
  aState.counters["ride_list_s"] = lList / static_cast<double>(lRuns);
  aState.counters["rows"] = lRows;
}
BENCHMARK(BM_StartUp)->ArgName("routes")->Arg(0)->Arg(cRoutes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* lDisplay = std::getenv("DISPLAY");
  if (lDisplay == nullptr || *lDisplay == 0) {
    std::printf("bench_startup: skipped: no DISPLAY (needs an X display, e.g. Xvfb with GLX)\n");
    return 0;
  }
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
