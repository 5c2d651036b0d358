// The ride screen's frame loop as the program runs it: the render engine
// with its render thread, the GL device on a 1920 x 1080 window of the X
// display (Qt's GLX context, Mesa), the FFmpeg route-video player with its
// thread and the universal riding presenter, over a generated 1080p 30 fps
// textured route video (one second of video per 10 m of route). A scripted
// trainer distance rides each stage for 20 s, after a ride-in that is not
// measured: until the picture moves (the video opens, the renderer compiles
// its programs), then 2 s more.
//
// Stages (hevc:0 the H.264 video, hevc:1 an HEVC one; speed: times the
// video's own speed of 10 m/s; cores:0 on every CPU the process may use,
// cores:2 on the first two of them, cores:1 on the first): H.264 at 1x and
// 2x, HEVC at 2x, each on all CPUs and on two, and H.264 at 1x on one CPU
// (a machine slower than the ride). A stage on fewer CPUs sets its own CPU
// affinity: it runs in a child process of this program started on those
// CPUs (so that Mesa and FFmpeg size their thread pools for them), and
// reports the child's figures as its own.
//
// For each stage: CPU time per shown frame of the whole process, of the
// render thread, of the player thread and of the other threads (the
// decoder's workers, Mesa's llvmpipe workers, Qt's X thread), frames shown
// (frames the device presented), render passes, new video frames shown
// and frames decoded, delivered (read to a picture) and skipped undecoded
// (frames no other frame leans on) per second, the
// largest gap between the frame shown and the frame the distance asks for
// (in frames, over every pass of the stage, and when in the stage), the
// longest time the picture stood still (no new video frame shown, in
// seconds, and when), the seeks, the engine's video lag at the end (in
// tenths of a second as the engine keeps it, and in seconds), the
// process's cores busy, the CPUs it may use and the load average at the
// end of the stage; beside them the X server's CPU per shown frame and its
// cores busy (the server whose lock file /tmp/.X<n>-lock names it, when it
// can be read). Per-thread CPU is read from /proc/self/task/<tid>/schedstat
// (nanoseconds on the CPU).
//
// The videos are written once into the build folder
// (bench/ride_frame_loop_videos) and kept for later runs; delete the
// folder to write them again.
//
// Needs an X display: skips, saying so, when DISPLAY is unset. Run it
// like the window tests: `DISPLAY=:N build/bench/bench_ride_frame_loop`
// on an Xvfb of at least 1920 x 1080 with GLX. For the figures with the
// other cores busy, run it beside `stress-ng --cpu 4`.
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qtn;

constexpr int cFps = 30;
constexpr double cStageSeconds = 20;
constexpr double cRideInSeconds = 2;
constexpr int cRideInLimit = 30;  // s: the picture moves by then, or never
constexpr double cVideoSpeed = 10;  // m/s: one second of video per 10 m

// Set in a child process that runs one stage on fewer CPUs: the file its
// figures go to.
constexpr const char* cChildCounters = "ZELVO_BENCH_CHILD_COUNTERS";

// A route and its video: the stage's speed times (ride-in and stage) plus
// a margin.
struct TBenchVideo {
  const char* Route;
  yrn::TyrnTestVideoCodec Codec;
  std::int32_t Seconds;
};
const TBenchVideo cVideos[2] = {{"0301_Bench", yrn::TyrnTestVideoCodec::H264, 65},
                                {"0302_BenchHevc", yrn::TyrnTestVideoCodec::Hevc, 50}};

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

// The CPUs this process may run on.
std::vector<int> AllowedCpus() {
  cpu_set_t lSet;
  CPU_ZERO(&lSet);
  std::vector<int> lCpus;
  if (::sched_getaffinity(0, sizeof(lSet), &lSet) != 0) return lCpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &lSet)) lCpus.push_back(i);
  return lCpus;
}

// The 1-minute load average of the machine.
double LoadAverage() {
  std::ifstream lFile("/proc/loadavg");
  double lLoad = -1;
  lFile >> lLoad;
  return lLoad;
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
// (reads that gave a picture), seeks and decoded ones (its samples-read
// counter).
class TCountingExtractor final : public yrn::IyrnVideoFrameExtractor {
 public:
  std::atomic<std::int32_t> fThread{0};
  std::atomic<std::int64_t> fDelivered{0};
  std::atomic<std::int64_t> fSeeks{0};
  yrn::TyrnVideoFrameExtractor fInner{nullptr, 0};

  bool Startup() override { return fInner.Startup(); }
  void Shutdown() override { fInner.Shutdown(); }
  bool Started() const override { return fInner.Started(); }
  bool Open(const std::string& aName, bool aHardware) override { return fInner.Open(aName, aHardware); }
  void Close() override { fInner.Close(); }
  bool Seek(std::int64_t aPosition) override {
    ++fSeeks;
    return fInner.Seek(aPosition);
  }
  bool ReadSample(std::int64_t aTarget, bool aNext) override {
    fThread = ThreadId();
    const bool lRead = fInner.ReadSample(aTarget, aNext);
    if (lRead) ++fDelivered;
    return lRead;
  }
  bool ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) override {
    fThread = ThreadId();
    const bool lRead = fInner.ReadSkipping(aTarget, aSkipBefore);
    if (lRead) ++fDelivered;
    return lRead;
  }
  std::int64_t KeyFrameBefore(std::int64_t aPosition) const override { return fInner.KeyFrameBefore(aPosition); }
  bool SeekKeyFrame(std::int64_t aPosition) override {
    ++fSeeks;
    return fInner.SeekKeyFrame(aPosition);
  }
  std::int32_t LastResult() const override { return fInner.LastResult(); }
  std::string LastFailedStep() const override { return fInner.LastFailedStep(); }
  void ClearError() override { fInner.ClearError(); }
  const yrn::TyrnVideoFrameInfo& FrameInfo() const override { return fInner.FrameInfo(); }
  // Frames skipped undecoded so far (the player thread's count; read
  // after it stopped or while it runs, as a rough figure).
  std::int64_t Skipped() const { return fInner.FramesSkipped(); }
  // Frames decoded so far (any thread).
  std::int64_t Decoded() const {
    const yrn::TyrnVideoFrameInfo& lInfo = fInner.FrameInfo();
    std::lock_guard lGuard(*lInfo.FrameLock);
    return lInfo.SamplesRead;
  }
};

// The riding presenter, noting the render thread, counting passes and new
// video frames and keeping the largest gap (frames) between the frame shown
// and the one the distance asks for, and the longest time no new frame was
// shown.
struct TFrameCounts {
  std::atomic<std::int32_t> fThread{0};
  std::atomic<std::int64_t> fPasses{0};
  std::atomic<std::int64_t> fNewVideo{0};
  std::atomic<double> fMaxGap{0};
  std::atomic<double> fMaxGapAt{0};  // seconds into the stage
  std::atomic<double> fMaxStill{0};  // seconds
  std::atomic<double> fMaxStillAt{0};
  std::atomic<double> fLastNewAt{0};  // seconds into the stage
  std::atomic<bool> fMeasuring{false};
  std::chrono::steady_clock::time_point fStart;

  double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count(); }
  // The picture stood still from the last new frame until aNow.
  void Still(double aNow) {
    const double lStill = aNow - fLastNewAt.load();
    if (lStill > fMaxStill) {
      fMaxStill = lStill;
      fMaxStillAt = aNow;
    }
  }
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
    const bool lNew = lSample != fLastSample;
    if (lNew) {
      fLastSample = lSample;
      ++fCounts.fNewVideo;
    }
    if (!fCounts.fMeasuring) return;
    const double lNow = fCounts.Now();
    if (lNew) {
      fCounts.Still(lNow);
      fCounts.fLastNewAt = lNow;
    }
    const std::int64_t lWanted = lEngine.Ride() ? lEngine.Ride()->RouteRecord().VideoPosition() : lSample;
    const double lGap = static_cast<double>(lWanted - lSample) * 1e-7 * cFps;
    if (lGap > fCounts.fMaxGap) {
      fCounts.fMaxGap = lGap;
      fCounts.fMaxGapAt = lNow;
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

yrn::TyrnTestVideoParams VideoParams(const TBenchVideo& aVideo) {
  yrn::TyrnTestVideoParams lParams;
  lParams.Width = 1920;
  lParams.Height = 1080;
  lParams.FrameCount = aVideo.Seconds * cFps;
  lParams.RateNum = cFps;
  lParams.RateDen = 1;
  lParams.Gop = 60;
  lParams.Codec = aVideo.Codec;
  lParams.Textured = true;
  lParams.Threads = 0;
  return lParams;
}

// What a kept video was written with.
std::string VideoStamp(const yrn::TyrnTestVideoParams& aParams) {
  std::ostringstream lText;
  lText << "writer 1, codec " << static_cast<int>(aParams.Codec) << ", " << aParams.Width << "x" << aParams.Height
        << ", " << aParams.FrameCount << " frames at " << aParams.RateNum << "/" << aParams.RateDen << ", gop "
        << aParams.Gop << ", textured " << aParams.Textured << "\n";
  return lText.str();
}

// The videos, kept in the build folder (written when missing or made
// otherwise), and the routes of this run beside them.
struct TBenchRoutes {
  test::TScratch fRoot;
  fs::path fVideos = ZELVO_BENCH_VIDEO_FOLDER;
  TBenchRoutes() {
    av_log_set_level(AV_LOG_ERROR);
    fs::create_directories(fVideos);
    for (const TBenchVideo& lVideo : cVideos) {
      test::WriteRoute(fRoot / "def" / (std::string(lVideo.Route) + ".qtnd"), lVideo.Seconds * cVideoSpeed,
                       [](double d) { return 100 + 0.02 * d; });
      const yrn::TyrnTestVideoParams lParams = VideoParams(lVideo);
      const fs::path lFile = fVideos / (std::string(lVideo.Route) + ".1080.mp4");
      const fs::path lStampFile = fVideos / (std::string(lVideo.Route) + ".stamp");
      if (fs::exists(lFile) && test::ReadText(lStampFile) == VideoStamp(lParams)) continue;
      std::printf("bench_ride_frame_loop: writing %s ...\n", lFile.c_str());
      std::fflush(stdout);
      fs::remove(lStampFile);
      const auto lStart = std::chrono::steady_clock::now();
      yrn::yrnWriteTestVideo(lFile.string(), lParams);
      test::WriteText(lStampFile, VideoStamp(lParams));
      std::printf("bench_ride_frame_loop: written in %.0f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count());
      std::fflush(stdout);
    }
  }
};

const TBenchRoutes& Routes() {
  static TBenchRoutes lRoutes;
  return lRoutes;
}

// Runs the Qt event loop for a while (or until aDone says so); returns the
// seconds it ran.
double Pump(std::chrono::steady_clock::duration aTime, const std::function<void(double aSeconds)>& aEach = {},
            const std::function<bool()>& aDone = {}) {
  const auto lStart = std::chrono::steady_clock::now();
  for (;;) {
    const double lSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
    if (lSeconds >= std::chrono::duration<double>(aTime).count() || (aDone && aDone())) return lSeconds;
    if (aEach) aEach(lSeconds);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
  }
}

// One stage in this process: 20 s of aVideo at aFactor times the video's
// speed, after a short ride-in at that speed that is not measured.
void RideStage(benchmark::State& aState, const TBenchVideo& aVideo, double aFactor) {
  const TBenchRoutes& lRoutes = Routes();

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
  lDir.SetDataFolder(lRoutes.fRoot / "def");
  lDir.SetVideoFolder(lRoutes.fVideos);
  lDir.Reload();
  std::int32_t lIndex = 0;
  if (!lDir.FindEntryByName(aVideo.Route, lIndex)) {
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

  // Ride in at the stage's speed until the picture moves (the video opens,
  // the renderer compiles its programs), then 2 s more (caches warm).
  const double lSpeed = cVideoSpeed * aFactor;
  const double lRiddenIn = Pump(
      std::chrono::seconds(cRideInLimit), [&](double t) { SetDistance(lSpeed * t); },
      [&] { return lCounts.fNewVideo.load() >= 2; });
  const auto lSettle = std::chrono::duration<double>(cRideInSeconds);
  Pump(std::chrono::duration_cast<std::chrono::steady_clock::duration>(lSettle),
       [&](double t) { SetDistance(lSpeed * (lRiddenIn + t)); });
  const double lStart = lSpeed * (lRiddenIn + cRideInSeconds);

  const std::map<std::int32_t, std::int64_t> lThreadsBefore = AllThreads();
  const std::int32_t lRenderTid = lCounts.fThread.load();
  const std::int32_t lPlayerTid = lExtractor->fThread.load();
  const std::int64_t lProcessBefore = ProcessCpu();
  const std::int64_t lServerBefore = XServerCpu();
  const std::int64_t lShownBefore = lDevice->PresentCount();
  const std::int64_t lPassesBefore = lCounts.fPasses.load();
  const std::int64_t lNewBefore = lCounts.fNewVideo.load();
  const std::int64_t lDeliveredBefore = lExtractor->fDelivered.load();
  const std::int64_t lSeeksBefore = lExtractor->fSeeks.load();
  const std::int64_t lDecodedBefore = lExtractor->Decoded();
  const std::int64_t lSkippedBefore = lExtractor->Skipped();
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
  lCounts.Still(lCounts.Now());  // a picture still at the end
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
  const double lSkipped = static_cast<double>(lExtractor->Skipped() - lSkippedBefore);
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
  aState.counters["still_max_s"] = lCounts.fMaxStill.load();
  aState.counters["still_max_at_s"] = lCounts.fMaxStillAt.load();
  aState.counters["new_video_per_s"] = lNewVideo / lWall;
  aState.counters["decoded_per_s"] = lDecoded / lWall;
  aState.counters["skipped_per_s"] = lSkipped / lWall;
  aState.counters["delivered_per_s"] = lDelivered / lWall;
  aState.counters["seeks"] = static_cast<double>(lExtractor->fSeeks.load() - lSeeksBefore);
  aState.counters["process_cores_busy"] = static_cast<double>(lProcess) * 1e-9 / lWall;
  aState.counters["cores"] = static_cast<double>(AllowedCpus().size());
  aState.counters["load_avg_1m"] = LoadAverage();
  aState.counters["video_lag"] = static_cast<double>(lEngine->VideoLag());
  aState.counters["video_lag_s"] = static_cast<double>(lEngine->VideoLag()) * 0.1;
  if (lRenderTid == 0 || lPlayerTid == 0) aState.SkipWithError("the render or player thread never ran");

  lEngine->Stop();
  lEngine.reset();
  lWindow.reset();
  yrn::yrnSetEventServer(nullptr);
}

// The stage's figures, one "name value" line each.
void WriteCounters(const benchmark::State& aState, const char* aPath) {
  std::ofstream lFile(aPath, std::ios::trunc);
  for (const auto& [lName, lCounter] : aState.counters) lFile << lName << ' ' << lCounter.value << '\n';
}

bool ReadCounters(benchmark::State& aState, const std::string& aPath) {
  std::ifstream lFile(aPath);
  std::string lName;
  double lValue = 0;
  bool lAny = false;
  while (lFile >> lName >> lValue) {
    aState.counters[lName] = lValue;
    lAny = true;
  }
  return lAny;
}

// Runs the stage aFilter names in a child process of this program on the
// first aCount CPUs this process may use; its figures become this stage's.
void FewerCoresStage(benchmark::State& aState, const std::string& aFilter, std::size_t aCount) {
  const std::vector<int> lCpus = AllowedCpus();
  if (lCpus.size() < aCount) {
    aState.SkipWithError("fewer CPUs than the stage asks for");
    return;
  }
  Routes();  // the videos exist before the child starts
  cpu_set_t lSet;
  CPU_ZERO(&lSet);
  std::string lNames;
  for (std::size_t i = 0; i < aCount; ++i) {
    CPU_SET(lCpus[i], &lSet);
    lNames += (i > 0 ? " and " : "") + std::to_string(lCpus[i]);
  }
  std::printf("bench_ride_frame_loop: %s on CPU%s %s\n", aFilter.c_str(), aCount > 1 ? "s" : "", lNames.c_str());
  std::fflush(stdout);

  const std::string lCounters = (Routes().fRoot / "fewer_cores.txt").string();
  // Everything the child needs is made before fork (no allocation after it).
  std::vector<std::string> lArgs = {"bench_ride_frame_loop", "--benchmark_filter=^" + aFilter + "$"};
  std::vector<std::string> lEnv;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, cChildCounters, std::strlen(cChildCounters)) != 0) lEnv.emplace_back(*e);
  lEnv.push_back(std::string(cChildCounters) + "=" + lCounters);
  std::vector<char*> lArgv;
  for (auto& a : lArgs) lArgv.push_back(a.data());
  lArgv.push_back(nullptr);
  std::vector<char*> lEnvp;
  for (auto& e : lEnv) lEnvp.push_back(e.data());
  lEnvp.push_back(nullptr);
  const int lQuiet = ::open("/dev/null", O_WRONLY);

  for (auto _ : aState) {
    fs::remove(lCounters);
    const pid_t lChild = ::fork();
    if (lChild == 0) {
      // Only system calls until exec: its own table of the stage is not
      // printed, its errors are.
      if (lQuiet >= 0) ::dup2(lQuiet, STDOUT_FILENO);
      if (::sched_setaffinity(0, sizeof(lSet), &lSet) != 0) ::_exit(126);
      ::execve("/proc/self/exe", lArgv.data(), lEnvp.data());
      ::_exit(127);
    }
    int lStatus = 0;
    if (lChild < 0 || ::waitpid(lChild, &lStatus, 0) != lChild || !WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0) {
      aState.SkipWithError("the child process failed");
      break;
    }
    if (!ReadCounters(aState, lCounters)) aState.SkipWithError("the child process gave no figures");
  }
  if (lQuiet >= 0) ::close(lQuiet);
}

void BM_RideFrameLoop(benchmark::State& aState) {
  const auto lVideo = static_cast<std::size_t>(aState.range(0));
  const auto lFactor = static_cast<double>(aState.range(1));
  const auto lCores = static_cast<std::size_t>(aState.range(2));
  const char* lCounters = std::getenv(cChildCounters);
  if (lCores > 0 && lCounters == nullptr) {
    FewerCoresStage(aState,
                    "BM_RideFrameLoop/hevc:" + std::to_string(aState.range(0)) + "/speed:" +
                        std::to_string(aState.range(1)) + "/cores:" + std::to_string(lCores) +
                        "/iterations:1/real_time",
                    lCores);
    return;
  }
  RideStage(aState, cVideos[lVideo], lFactor);
  if (lCounters != nullptr) WriteCounters(aState, lCounters);
}
BENCHMARK(BM_RideFrameLoop)
    ->ArgNames({"hevc", "speed", "cores"})
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({1, 2, 0})
    ->Args({0, 1, 2})
    ->Args({0, 2, 2})
    ->Args({1, 2, 2})
    ->Args({0, 1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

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
