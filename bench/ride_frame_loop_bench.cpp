// The ride screen's frame loop as the program runs it: the render engine
// with its render thread, the GL device on a 1920 x 1080 window of the X
// display (Qt's GLX context, Mesa), the FFmpeg route-video player with its
// thread and the universal riding presenter, over a generated 1080p 30 fps
// textured route video (one second of video per 10 m of route). A scripted
// trainer distance rides 20 s at the video's speed (10 m/s), then 20 s at
// twice it.
//
// For each stage: CPU time per shown frame of the whole process, of the
// render thread, of the player thread and of the other threads (the
// decoder's workers, Mesa's llvmpipe workers, Qt's X thread), frames shown
// (frames the device presented), render passes, new video frames shown
// and frames decoded and delivered (read to a picture) per second, the
// largest gap between the frame shown and the frame the distance asks for
// (in frames, over every pass of the stage, and when in the stage), the
// engine's video lag at the
// end, the process's cores busy and
// the core count; beside them the X server's CPU per shown frame and its
// cores busy (the server whose lock file /tmp/.X<n>-lock names it, when it
// can be read). Per-thread CPU is read from /proc/self/task/<tid>/schedstat
// (nanoseconds on the CPU).
//
// Needs an X display: skips, saying so, when DISPLAY is unset. Run it
// like the window tests: `DISPLAY=:N build/bench/bench_ride_frame_loop`
// on an Xvfb of at least 1920 x 1080 with GLX. For the figures with the
// other cores busy, run it beside `stress-ng --cpu 4`; on two cores,
// under `taskset -c 0,1`.
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_manager.h"
#include "render/gl/graphics_gl.h"
#include "render/gl/qt_gl_platform.h"
#include "render/overlays/presenters.h"
#include "render/video/rlv_play.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/video_frame_extractor.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "ridedata/session/shared_session.h"
#include "support/crypto/program_keys.h"
#include "support/events/event_server.h"

namespace {

namespace fs = std::filesystem;
using namespace qtn;

constexpr int cFps = 30;
constexpr double cStageSeconds = 20;
constexpr double cVideoSpeed = 10;  // m/s: one second of video per 10 m
// Route and video: 60 s of riding plus a margin.
constexpr double cRouteLength = 650;
constexpr int cVideoFrames = 65 * cFps;

std::int32_t ThreadId() { return static_cast<std::int32_t>(::syscall(SYS_gettid)); }

// Nanoseconds a thread of this process spent on the CPU (0 once it ended).
std::int64_t ThreadCpu(std::int32_t aTid) {
  std::ifstream lFile("/proc/self/task/" + std::to_string(aTid) + "/schedstat");
  std::int64_t lNs = 0;
  lFile >> lNs;
  return lNs;
}

// CPU time (ns) of the X server of DISPLAY, found through its lock file
// /tmp/.X<n>-lock; -1 when it cannot be read.
std::int64_t XServerCpu() {
  const char* lDisplay = std::getenv("DISPLAY");
  if (lDisplay == nullptr) return -1;
  const char* lColon = std::strchr(lDisplay, ':');
  if (lColon == nullptr) return -1;
  const int lNumber = std::atoi(lColon + 1);
  std::ifstream lLock("/tmp/.X" + std::to_string(lNumber) + "-lock");
  long lPid = 0;
  if (!(lLock >> lPid) || lPid <= 0) return -1;
  std::ifstream lStat("/proc/" + std::to_string(lPid) + "/stat");
  std::string lLine;
  if (!std::getline(lStat, lLine)) return -1;
  // Fields after the command (in parentheses): utime and stime are the
  // 12th and 13th of them.
  const std::size_t lEnd = lLine.rfind(')');
  if (lEnd == std::string::npos) return -1;
  std::istringstream lFields(lLine.substr(lEnd + 2));
  std::string lField;
  long long lUser = 0;
  long long lSystem = 0;
  for (int i = 1; i <= 13 && lFields >> lField; ++i) {
    if (i == 12) lUser = std::atoll(lField.c_str());
    if (i == 13) lSystem = std::atoll(lField.c_str());
  }
  const long lTicks = ::sysconf(_SC_CLK_TCK);
  return lTicks > 0 ? (lUser + lSystem) * 1'000'000'000LL / lTicks : -1;
}

std::int64_t ProcessCpu() {
  timespec lTs{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &lTs);
  return static_cast<std::int64_t>(lTs.tv_sec) * 1'000'000'000 + lTs.tv_nsec;
}

// CPU of every live thread of the process by id.
std::map<std::int32_t, std::int64_t> AllThreads() {
  std::map<std::int32_t, std::int64_t> lResult;
  for (const auto& lEntry : fs::directory_iterator("/proc/self/task")) {
    const std::int32_t lTid = std::stoi(lEntry.path().filename().string());
    lResult[lTid] = ThreadCpu(lTid);
  }
  return lResult;
}

std::string ThreadName(std::int32_t aTid) {
  std::ifstream lFile("/proc/self/task/" + std::to_string(aTid) + "/comm");
  std::string lName;
  std::getline(lFile, lName);
  return lName;
}

// The group a thread's CPU is counted in: the UI thread, the render and
// player threads, Mesa's rasteriser workers, Qt's X event thread, and the
// rest (the decoder's frame workers, which carry their parent's name).
std::string ThreadGroup(std::int32_t aTid, std::int32_t aRender, std::int32_t aPlayer) {
  if (aTid == ::getpid()) return "ui";
  if (aTid == aRender) return "render";
  if (aTid == aPlayer) return "player";
  const std::string lName = ThreadName(aTid);
  if (lName.rfind("llvmpipe", 0) == 0) return "llvmpipe";
  if (lName.rfind("QXcb", 0) == 0) return "x_events";
  return "decoder_and_other";
}

// The decoder, noting the player thread and counting delivered frames
// (reads that gave a picture) and decoded ones (its samples-read counter).
class TCountingExtractor final : public yrn::IyrnVideoFrameExtractor {
 public:
  std::atomic<std::int32_t> fThread{0};
  std::atomic<std::int64_t> fDelivered{0};
  yrn::TyrnVideoFrameExtractor fInner{nullptr, 0};

  bool Startup() override { return fInner.Startup(); }
  void Shutdown() override { fInner.Shutdown(); }
  bool Started() const override { return fInner.Started(); }
  bool Open(const std::string& aName, bool aHardware) override { return fInner.Open(aName, aHardware); }
  void Close() override { fInner.Close(); }
  bool Seek(std::int64_t aPosition) override { return fInner.Seek(aPosition); }
  bool ReadSample(std::int64_t aTarget, bool aNext) override {
    fThread = ThreadId();
    const bool lRead = fInner.ReadSample(aTarget, aNext);
    if (lRead) ++fDelivered;
    return lRead;
  }
  std::int32_t LastResult() const override { return fInner.LastResult(); }
  std::string LastFailedStep() const override { return fInner.LastFailedStep(); }
  void ClearError() override { fInner.ClearError(); }
  const yrn::TyrnVideoFrameInfo& FrameInfo() const override { return fInner.FrameInfo(); }
  // Frames decoded so far (any thread).
  std::int64_t Decoded() const {
    const yrn::TyrnVideoFrameInfo& lInfo = fInner.FrameInfo();
    std::lock_guard lGuard(*lInfo.FrameLock);
    return lInfo.SamplesRead;
  }
};

// The riding presenter, noting the render thread, counting passes and new
// video frames and keeping the largest gap (frames) between the frame shown
// and the one the distance asks for.
struct TFrameCounts {
  std::atomic<std::int32_t> fThread{0};
  std::atomic<std::int64_t> fPasses{0};
  std::atomic<std::int64_t> fNewVideo{0};
  std::atomic<double> fMaxGap{0};
  std::atomic<double> fMaxGapAt{0};  // seconds into the stage
  std::atomic<bool> fMeasuring{false};
  std::chrono::steady_clock::time_point fStart;
};

class TCountingPresenter final : public TqtnPresenter01_RlvUniversal {
 public:
  TCountingPresenter(const TqtnOverlayLayoutRec& aData, TFrameCounts& aCounts)
      : TqtnPresenter01_RlvUniversal(aData), fCounts(aCounts) {}
  void PaintFrame() override {
    fCounts.fThread = ThreadId();
    TqtnPresenter01_RlvUniversal::PaintFrame();
    ++fCounts.fPasses;
    // The frame the device holds is the one the window shows after this
    // pass (a new one is always presented).
    const TqtnG3dManager& lEngine = Context()->Manager();
    const std::int64_t lSample = static_cast<const TqtnGraphicsGl&>(lEngine.Device()).UploadedPosition();
    if (lSample != fLastSample) {
      fLastSample = lSample;
      ++fCounts.fNewVideo;
    }
    const std::int64_t lWanted = lEngine.Ride() ? lEngine.Ride()->RouteRecord().VideoPosition() : lSample;
    const double lGap = static_cast<double>(lWanted - lSample) * 1e-7 * cFps;
    if (fCounts.fMeasuring && lGap > fCounts.fMaxGap) {
      fCounts.fMaxGap = lGap;
      fCounts.fMaxGapAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - fCounts.fStart).count();
    }
  }

 private:
  TFrameCounts& fCounts;
  std::int64_t fLastSample = -1;
};

class TBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

// The route "0301_Bench" and its video, made once per run.
struct TBenchRoute {
  test::TScratch fRoot;
  TBenchRoute() {
    av_log_set_level(AV_LOG_ERROR);
    test::WriteRoute(fRoot / "def" / "0301_Bench.qtnd", cRouteLength, [](double d) { return 100 + 0.02 * d; });
    fs::create_directories(fRoot / "videos");
    yrn::TyrnTestVideoParams lParams;
    lParams.Width = 1920;
    lParams.Height = 1080;
    lParams.FrameCount = cVideoFrames;
    lParams.RateNum = cFps;
    lParams.RateDen = 1;
    lParams.Gop = 60;
    lParams.Textured = true;
    lParams.Threads = 0;
    yrn::yrnWriteTestVideo((fRoot / "videos" / "0301_Bench.1080.mp4").string(), lParams);
  }
};

const TBenchRoute& Route() {
  static TBenchRoute lRoute;
  return lRoute;
}

// Runs the Qt event loop for a while.
void Pump(std::chrono::steady_clock::duration aTime, const std::function<void(double aSeconds)>& aEach = {}) {
  const auto lStart = std::chrono::steady_clock::now();
  for (;;) {
    const double lSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
    if (lSeconds >= std::chrono::duration<double>(aTime).count()) return;
    if (aEach) aEach(lSeconds);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
  }
}

// One stage: 20 s at aSpeed times the video's speed, after a short ride-in
// at that speed that is not measured.
void BM_RideFrameLoop(benchmark::State& aState) {
  const double lFactor = static_cast<double>(aState.range(0));
  const TBenchRoute& lRoute = Route();

  TBus lBus;
  yrn::yrnSetEventServer(&lBus);
  TqtnSharedSession lSessions;
  const std::int32_t lSession = lSessions.NewSession();
  TqtnDataUser lUser = TqtnDataUser::MakeDefaults("Rider", 45000);
  lUser.Weight = 70;
  lUser.Ftp = 250;
  lSessions.SetUser(lSession, lUser);
  auto SetDistance = [&](double aDistance) {
    TqtnTrainerStateRec lState;
    lState.Distance = static_cast<float>(aDistance);
    lState.Riding = 1;
    lState.DisplayPower = 250;
    lSessions.SetTrainerState(lSession, lState);
  };
  SetDistance(0);

  TqtnRlvDir lDir;
  lDir.SetStreamingBase("https://example.test/");
  lDir.SetDataFolder(lRoute.fRoot / "def");
  lDir.SetVideoFolder(lRoute.fRoot / "videos");
  lDir.Reload();
  std::int32_t lIndex = 0;
  if (!lDir.FindEntryByName("0301_Bench", lIndex)) {
    aState.SkipWithError("the route is not in the catalogue");
    return;
  }

  std::unique_ptr<QWindow> lWindow(qtnCreateVideoWindow(false));
  lWindow->setGeometry(0, 0, 1920, 1080);
  lWindow->show();
  Pump(std::chrono::milliseconds(300));

  auto lExtractor = std::make_shared<TCountingExtractor>();
  TqtnGraphicsGl::TOptions lGl;
  lGl.fPlatform = std::make_shared<TqtnQtGlPlatform>(false);
  auto lDevice = std::make_shared<TqtnGraphicsGl>(std::move(lGl));
  TqtnG3dManager::TOptions lOptions;
  lOptions.fDevice = lDevice;
  lOptions.fPlayer = std::make_shared<TqtnRlvPlay>(lExtractor);
  lOptions.fServer = &lBus;
  lOptions.fSessions = &lSessions;
  auto lEngine = std::make_unique<TqtnG3dManager>(std::move(lOptions));
  const std::uint64_t lHandle = lEngine->AddContext(qtnVideoWindowHandle(lWindow.get()), 1920, 1080);
  lEngine->Start(0);

  auto lRide = std::make_unique<TqtnRlvRide>(&lDir);
  lRide->SetSingleVideo(true);
  lRide->AddPart(lDir.GetEntry(lIndex));
  lRide->ResetLapStart();
  lRide->SetPosition(0);
  TFrameCounts lCounts;
  lEngine->SetRide(lRide.get(), lSession, false);
  TqtnOverlayLayoutRec lLayout;
  lLayout.Init();
  lEngine->SetPresenter(lHandle, lLayout, [&lCounts](const TqtnOverlayLayoutRec& aData) {
    return std::make_shared<TCountingPresenter>(aData, lCounts);
  });

  // Ride in for 2 s at the stage's speed (the video opens, caches warm).
  const double lSpeed = cVideoSpeed * lFactor;
  Pump(std::chrono::seconds(2), [&](double t) { SetDistance(lSpeed * t); });
  const double lStart = lSpeed * 2;

  const std::map<std::int32_t, std::int64_t> lThreadsBefore = AllThreads();
  const std::int32_t lRenderTid = lCounts.fThread.load();
  const std::int32_t lPlayerTid = lExtractor->fThread.load();
  const std::int64_t lProcessBefore = ProcessCpu();
  const std::int64_t lServerBefore = XServerCpu();
  const std::int64_t lShownBefore = lDevice->PresentCount();
  const std::int64_t lPassesBefore = lCounts.fPasses.load();
  const std::int64_t lNewBefore = lCounts.fNewVideo.load();
  const std::int64_t lDeliveredBefore = lExtractor->fDelivered.load();
  const std::int64_t lDecodedBefore = lExtractor->Decoded();
  const auto lWallBefore = std::chrono::steady_clock::now();
  std::map<std::string, std::int64_t> lGroups;
  lCounts.fStart = std::chrono::steady_clock::now();
  lCounts.fMeasuring = true;

  for (auto _ : aState) {
    Pump(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(cStageSeconds)),
         [&](double t) { SetDistance(lStart + lSpeed * t); });
    // Read the threads before they end (a thread born in the stage counts
    // from 0).
    for (const auto& [lTid, lCpu] : AllThreads()) {
      const auto lBefore = lThreadsBefore.find(lTid);
      lGroups[ThreadGroup(lTid, lRenderTid, lPlayerTid)] += lCpu - (lBefore == lThreadsBefore.end() ? 0 : lBefore->second);
    }
  }
  lCounts.fMeasuring = false;
  const std::int64_t lServerAfter = XServerCpu();
  const std::int64_t lRender = lGroups["render"];
  const std::int64_t lPlayer = lGroups["player"];
  const double lWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - lWallBefore).count();
  const std::int64_t lProcess = ProcessCpu() - lProcessBefore;
  const double lShown = static_cast<double>(lDevice->PresentCount() - lShownBefore);
  const double lPasses = static_cast<double>(lCounts.fPasses.load() - lPassesBefore);
  const double lNewVideo = static_cast<double>(lCounts.fNewVideo.load() - lNewBefore);
  const double lDelivered = static_cast<double>(lExtractor->fDelivered.load() - lDeliveredBefore);
  const double lDecoded = static_cast<double>(lExtractor->Decoded() - lDecodedBefore);
  const double lPerFrame = lShown > 0 ? 1e-6 / lShown : 0;  // ns -> ms per frame

  aState.counters["cpu_ms_per_frame_process"] = static_cast<double>(lProcess) * lPerFrame;
  aState.counters["cpu_ms_per_frame_render"] = static_cast<double>(lRender) * lPerFrame;
  aState.counters["cpu_ms_per_frame_player"] = static_cast<double>(lPlayer) * lPerFrame;
  for (const auto& [lGroup, lCpu] : lGroups)
    if (lGroup != "render" && lGroup != "player")
      aState.counters["cpu_ms_per_frame_" + lGroup] = static_cast<double>(lCpu) * lPerFrame;
  if (lServerBefore >= 0 && lServerAfter >= 0) {
    const auto lServer = static_cast<double>(lServerAfter - lServerBefore);
    aState.counters["cpu_ms_per_frame_x_server"] = lServer * lPerFrame;
    aState.counters["x_server_cores_busy"] = lServer * 1e-9 / lWall;
  }
  aState.counters["shown_per_s"] = lShown / lWall;
  aState.counters["passes_per_s"] = lPasses / lWall;
  aState.counters["video_gap_max"] = lCounts.fMaxGap.load();
  aState.counters["video_gap_max_at_s"] = lCounts.fMaxGapAt.load();
  aState.counters["new_video_per_s"] = lNewVideo / lWall;
  aState.counters["decoded_per_s"] = lDecoded / lWall;
  aState.counters["delivered_per_s"] = lDelivered / lWall;
  aState.counters["process_cores_busy"] = static_cast<double>(lProcess) * 1e-9 / lWall;
  aState.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  aState.counters["video_lag"] = static_cast<double>(lEngine->VideoLag());
  if (lRenderTid == 0 || lPlayerTid == 0) aState.SkipWithError("the render or player thread never ran");

  lEngine->Stop();
  lEngine.reset();
  lWindow.reset();
  yrn::yrnSetEventServer(nullptr);
}
BENCHMARK(BM_RideFrameLoop)->ArgName("speed")->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const char* lDisplay = std::getenv("DISPLAY");
  if (lDisplay == nullptr || *lDisplay == 0) {
    std::printf("bench_ride_frame_loop: skipped: no DISPLAY (needs an X display, e.g. Xvfb with GLX)\n");
    return 0;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  yrn::yrnSetProgramKeyFile(ZELVO_KEYS_FILE);
  QGuiApplication lApp(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
