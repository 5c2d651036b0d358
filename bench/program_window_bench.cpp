// One heartbeat of the main window with every service running on
// simulators (ANT worker, virtual trainer, CompuTrainer search, a simulated
// Dorv trainer's controller): mean and worst against its 100 ms. And
// finishing a 4-hour ride on the UI thread: the saved copy, the TCX files
// and the segment results.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/core/ride_operations.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "program/window/main_window.h"
#include "program/window/status_frames.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "support/crypto/program_keys.h"
#include "support/io/folders.h"

namespace {

namespace fs = std::filesystem;
using namespace qtn;

// Ports() always returns an empty list, so the CompuTrainer search that the window starts finds no
// serial port to try.
class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

// Builds a context of simulators and recording fakes, lets the window come up, and then times
// direct Heartbeat() calls with the heartbeat timer stopped, so only the benchmark's own calls are
// counted.
void BM_Heartbeat(benchmark::State& aState) {
  QTemporaryDir lDir;
  // The program file sits in the temporary folder, with the data and tmp folders beside it;
  // TempRoot points at that tmp folder.
  const fs::path lProgram = fs::path(lDir.path().toStdString()) / "zelvo";
  fs::create_directories(lProgram.parent_path() / "data");
  fs::create_directories(lProgram.parent_path() / "tmp");
  TqtnSharedSession lSessions;
  auto lHid = std::make_shared<yrn::TyrnSimHidBackend>();
  auto lTrainer = std::make_shared<TqtnSimDorvTrainer>(nullptr, 1);
  // The simulated trainer is registered on the simulated HID backend under a device path and
  // serial. That backend is the one the context hands to the window below.
  lTrainer->Attach(*lHid, lTrainer, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(1, 100001, 1));
  test::TqtnCallLog lLog;
  TqtnAppContext lContext;
  lContext.AntProvider = std::make_shared<test::TqtnNoAntStick>();
  lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
  lContext.HidBackend = lHid;
  lContext.NewNotifier = [&lLog] { return std::make_unique<test::TqtnFakeNotifier>(lLog); };
  lContext.StartHidMonitor = false;
  lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
  lContext.Sessions = &lSessions;
  lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
  lContext.ProgramFile = lProgram;
  lContext.TempRoot = lProgram.parent_path() / "tmp";
  lContext.NewPacketServers = [&lLog] { return std::make_unique<test::TqtnRecordingPacketServers>(lLog); };
  lContext.NewRaceClient = [&lLog](std::uint8_t) { return std::make_unique<test::TqtnRecordingRaceClient>(lLog); };
  lContext.NewUpdateSession = [&lLog](TqtnFolders&) {
    return std::make_unique<test::TqtnRecordingUpdateSession>(lLog);
  };
  {
    TfrmZelvo lWindow(std::move(lContext));
    lWindow.resize(1200, 800);
    lWindow.show();
    // This waits at most 10 s for the window and its child page to report ready. If the deadline
    // passes, the loop ends and the timing runs anyway.
    const QDeadlineTimer lWatchdog(10000);
    while (!(lWindow.Ready() && lWindow.ChildPage() && lWindow.ChildPage()->IsReady()) && !lWatchdog.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // With the timer stopped, no timer-driven heartbeat runs while the events are processed.
    lWindow.HeartbeatTimer().stop();
    double lWorst = 0, lSum = 0;
    std::int64_t lCount = 0;
    for (auto _ : aState) {
      const auto lStart = std::chrono::steady_clock::now();
      lWindow.Heartbeat();
      const double lMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lStart).count();
      lWorst = std::max(lWorst, lMs);
      lSum += lMs;
      ++lCount;
      // The timer is stopped again after every call, so that the processEvents() below serves only
      // the posted events and no extra heartbeat.
      lWindow.HeartbeatTimer().stop();
      // The events the heartbeat posted, as the loop serves them.
      QCoreApplication::processEvents();
    }
    // The count is guarded so that a run with no iterations reports a mean of 0 instead of
    // dividing by zero.
    aState.counters["mean_ms"] = lCount ? lSum / lCount : 0;
    aState.counters["worst_ms"] = lWorst;
    aState.counters["budget_ms"] = 100;
    // This is 1 when the trainer status frame is visible at the end of the run, otherwise 0.
    aState.counters["dorv_active"] = lWindow.TrainerStatusFrame()->isVisible() ? 1 : 0;
  }
  // This runs only after the window's scope has closed, so the window is destroyed first.
  qtnFreeApplication();
}
BENCHMARK(BM_Heartbeat)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The catalogue holds one video, 0125_Long, whose name matches the route file written below, with
// three segments.
const char* cCatalogue = R"(<RIDES><VER>1</VER><VIDEO_LIST>
  <VIDEO VIDEO_NAME="0125_Long"><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_GRP>
    <SEG NAME="A" POWER_LEVEL="3" START="5000" STOP="15000"/>
    <SEG NAME="B" POWER_LEVEL="2" START="40000" STOP="70000"/>
    <SEG NAME="C" POWER_LEVEL="4" START="90000" STOP="110000"/>
  </SEG_GRP></SEG_LIST></VIDEO>
</VIDEO_LIST></RIDES>)";

void BM_FinishFourHourRide(benchmark::State& aState) {
  // The key file is set only when ZELVO_SOURCE_DIR is present in the environment.
  if (const char* lSource = std::getenv("ZELVO_SOURCE_DIR"))
    yrn::yrnSetProgramKeyFile(fs::path(lSource) / "config" / "keys.ini");
  test::TScratch lRoot;
  // The route's height follows 100 + 30·sin(d/3000), which keeps it between 70 and 130.
  test::WriteRoute(lRoot / "def" / "0125_Long.qtnd", 150000, [](double d) { return 100 + 30 * std::sin(d / 3000); }, 20);
  test::WriteText(lRoot / "def" / qtnRlvCatalogueName, cCatalogue);
  TqtnRlvDir lDir;
  lDir.SetDataFolder(lRoot / "def");
  lDir.SetVideoFolder(lRoot / "video");
  TqtnDataUser lUser;
  lUser.Defaults("Bench", 45000);
  lUser.NetId = 4711;
  lUser.Weight = 75;
  lUser.Bike1Mass = 8;
  lUser.Bike1CdA = 0.3f;
  test::WriteText(lRoot / "app" / "data" / "keep", "");
  TqtnFolders lFolders;
  lFolders.Initialize(true, lRoot / "app" / "zelvo", lRoot / "tmp");
  TqtnSegmentPerformanceData lStore(&lFolders);
  bool lRiding = false;
  TqtnRideOperations lOps(lFolders, lStore, [&] { return lUser; }, lRiding, nullptr);
  // The ride is a clone of catalogue entry 0, and the same clone is finished in every iteration.
  std::unique_ptr<TqtnRlvRide> lRide = lDir.GetRide(0).Clone();
  lOps.RideLoadPerformance(lRide.get(), false);
  TqtnRideLog lSimulated;
  lRide->SimulateRideLog(190, lSimulated, lUser, 45000.5);
  // The point count is capped at 4 × 3600 = 14,400. A shorter simulated log is used whole.
  const int lPoints = std::min(lSimulated.PointCount(), 4 * 3600);
  for (auto _ : aState) {
    // Building the log is not timed: each iteration starts a fresh in-memory log and copies every
    // simulated point into it, committing each one cumulatively. Only RideFinish is measured.
    aState.PauseTiming();
    TqtnRideLog lLog;
    lOps.RideStartInMemory(lLog, lRide.get(), true);
    for (int i = 0; i < lPoints; ++i) {
      lLog.AddPoint() = lSimulated.GetPoint(i);
      lLog.CommitPointCumulative();
    }
    aState.ResumeTiming();
    lOps.RideFinish(lLog, lUser, lRide.get(), true);
  }
  aState.counters["points"] = lPoints;
}
BENCHMARK(BM_FinishFourHourRide)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before the QApplication is constructed. It falls back to offscreen
  // only when QT_QPA_PLATFORM is unset or empty.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication lApp(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
