// 1080p frames through the GL device on llvmpipe: the video conversion
// (there the processor's, yuv_to_bgra.h, and one BGRA upload), the video
// drawn into the window and a full-size overlay (a QPainter image) uploaded
// and blended, per frame; the processor's conversion alone. Beside them a
// plain swscale I420 to BGRA conversion of the same frames. Both report
// frames a second (wall clock) and the process's CPU time per frame
// (llvmpipe draws on threads of its own); the ratio is printed at the end.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_manager.h"
#include "render/engine/g3d_presenter.h"
#include "render/engine/testing/fake_rlv_player.h"
#include "render/gl/graphics_gl.h"
#include "render/gl/testing/egl_gl_platform.h"
#include "render/gl/yuv_to_bgra.h"
#include "render/video/testing/test_video_writer.h"
#include "ridedata/session/shared_session.h"
#include "support/events/event_server.h"

namespace {

// Every buffer size below follows from these two values: an I420 picture takes cW*cH*3/2 bytes
// (1920*1080 of luma plus two 960*540 chroma planes, 3,110,400 bytes), and a BGRA picture takes
// cW*cH*4 bytes.
constexpr int cW = 1920;
constexpr int cH = 1080;
constexpr int cFrames = 8;  // distinct pictures cycled through

// This is the CPU time of every thread in the process, so work done on llvmpipe's own threads is
// counted too; Record divides it by the number of frames.
double ProcessCpuSeconds() {
  timespec lNow{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &lNow);
  return static_cast<double>(lNow.tv_sec) + static_cast<double>(lNow.tv_nsec) * 1e-9;
}

// Monotonic wall time, so clock changes do not affect it; the fps counters come from its
// difference across a timed loop.
double WallSeconds() {
  timespec lNow{};
  clock_gettime(CLOCK_MONOTONIC, &lNow);
  return static_cast<double>(lNow.tv_sec) + static_cast<double>(lNow.tv_nsec) * 1e-9;
}

// I420 pictures of the textured test video.
const std::vector<std::vector<std::uint8_t>>& Frames() {
  // The function-local static builds the frames once, on the first call, and all three benchmarks
  // share them, so painting the test frames never falls inside a timed loop.
  static const auto lFrames = [] {
    std::vector<std::vector<std::uint8_t>> lAll;
    yrn::TyrnTestVideoParams lParams;
    lParams.Width = cW;
    lParams.Height = cH;
    lParams.Textured = true;
    for (int i = 0; i < cFrames; ++i) {
      // Each picture is one contiguous I420 buffer: a Y plane of cW*cH bytes, then U and V planes
      // of (cW/2)*(cH/2) bytes each. lU and lV point into it at those offsets, with a chroma
      // stride of cW/2.
      std::vector<std::uint8_t> lData(static_cast<std::size_t>(cW * cH * 3 / 2));
      std::uint8_t* lU = lData.data() + cW * cH;
      std::uint8_t* lV = lU + (cW / 2) * (cH / 2);
      yrn::yrnPaintTestFrame(i, lParams, lData.data(), cW, lU, lV, cW / 2);
      lAll.push_back(std::move(lData));
    }
    return lAll;
  }();
  return lFrames;
}

// An event bus whose EventPosted does nothing; the engine gets it as fServer, and the destructor
// calls Destroy before the base class is torn down.
class TBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

// The overlay: a few readouts on a transparent full-size layer.
class TBenchPresenter final : public qtn::TqtnG3dPresenter {
 public:
  TBenchPresenter() : TqtnG3dPresenter(qtn::TqtnOverlayLayoutRec{}) {}
  // The brush and font handles stay 0 until CreateResources runs; ReleaseResources hands them
  // back.
  void CreateResources() override {
    fBrush = CreateSolidBrush(yrn::TyrnColorF::Create(1, 1, 0, 0.8f));
    fFont = CreateFont(40);
  }
  void ReleaseResources() override {
    ReleaseResource(fBrush);
    ReleaseResource(fFont);
  }
  void PaintBehind() override {}
  // Each frame draws the video over the full 1920 x 1080 rect, then a band at 0.8 alpha and a line
  // of text, so the overlay has content to upload and blend.
  void PaintFrame() override {
    Context()->Device().DrawVideo(*Context(), yrn::TyrnRect{0, 0, cW, cH}, true);
    FillRect(yrn::TyrnRectF::Create(40, 900, 1880, 1040), fBrush);
    DrawText(60, 940, fFont, fBrush, "250 W  32.5 km/h  12.3 km  4.5 %");
  }

 private:
  yrn::TyrnCanvasHandle fBrush = 0;
  yrn::TyrnCanvasHandle fFont = 0;
};

// These results outlive each benchmark so that main can print the ratio; Fps stays 0 for a
// benchmark that did not run or was skipped.
struct TResult {
  double Fps = 0;
  double CpuPerFrame = 0;
};
TResult gGl;
TResult gSws;

// Fps is frames over wall seconds, and CpuPerFrame is CPU seconds over frames. For example, 300
// frames in 3.0 s of wall time and 6.0 s of CPU give 100 fps and 20 ms per frame.
void Record(benchmark::State& aState, TResult& aResult, double aWall, double aCpu, std::int64_t aFrames) {
  aResult.Fps = static_cast<double>(aFrames) / aWall;
  aResult.CpuPerFrame = aCpu / static_cast<double>(aFrames);
  aState.counters["fps"] = aResult.Fps;
  aState.counters["cpu_ms_per_frame"] = aResult.CpuPerFrame * 1e3;
}

void BM_GlVideoPass1080p(benchmark::State& aState) {
  yrn::TyrnManualClock lClock;
  TBus lBus;
  qtn::TqtnSharedSession lSessions{lClock};
  lSessions.NewSession();
  auto lPlatform = std::make_shared<qtn::TqtnEglGlPlatform>();
  auto lDevice = std::make_shared<qtn::TqtnGraphicsGl>(qtn::TqtnGraphicsGl::TOptions{lPlatform, nullptr, {}, {}, {}});
  qtn::TqtnG3dManager::TOptions lOptions;
  lOptions.fDevice = lDevice;
  lOptions.fPlayer = std::make_shared<qtn::TqtnFakeRlvPlayer>();
  lOptions.fServer = &lBus;
  lOptions.fClock = &lClock;
  lOptions.fSessions = &lSessions;
  // No engine thread is started: this thread drives the engine through RunBegin and RunStep, and
  // fSleep advances the manual clock instead of waiting.
  lOptions.fStartThread = false;
  lOptions.fSleep = [&](unsigned aMs) { lClock.AdvanceMilliseconds(aMs); };
  qtn::TqtnG3dManager lEngine(std::move(lOptions));
  // The handle returned here is used later to reach the context; Start, RunBegin and one RunStep
  // bring the device up before its Failed state is checked.
  const std::uint64_t lHandle = lEngine.AddContext(1, cW, cH);
  lEngine.Start(0);
  lEngine.RunBegin();
  lEngine.RunStep();
  // If the GL device failed to come up, the benchmark is skipped with the device's own message;
  // gGl then stays at 0, so main prints no ratio.
  if (lDevice->Failed()) {
    aState.SkipWithError(lDevice->LastError().c_str());
    return;
  }
  lEngine.ContextOf(lHandle)->SetPresenter(std::make_shared<TBenchPresenter>());

  yrn::TyrnVideoFrameInfo lInfo;
  lInfo.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
  lInfo.Width = cW;
  lInfo.Height = cH;
  lInfo.FrameFormat = 2;
  lInfo.Open = true;
  // The device learns of the 1920 x 1080 video before any frame reaches it.
  lDevice->VideoOpened(lInfo);
  const auto& lFrames = Frames();
  std::int64_t lSample = 0;
  // Each call takes the next of the cFrames pictures (sample 1 uses picture 1, sample 8 uses
  // picture 0) and raises SamplesRead2. It then converts and uploads the picture and renders the
  // window in one RunStep.
  auto lOneFrame = [&] {
    ++lSample;
    lInfo.SamplesRead2 = lSample;
    lInfo.FrameData = lFrames[static_cast<std::size_t>(lSample % cFrames)].data();
    lDevice->EnsureVideoTextures(true, lInfo);
    lDevice->UploadVideoFrame(lInfo, qtn::TqtnColourFix{});
    lEngine.RunStep();  // the window: video, overlay upload and blend, finish
  };
  // One untimed frame runs first, so the first texture set-up and draw fall outside the measured
  // time.
  lOneFrame();
  // These timers span the whole loop, so wall time and process CPU time cover all iterations
  // together, including the threads llvmpipe runs.
  const double lWall0 = WallSeconds();
  const double lCpu0 = ProcessCpuSeconds();
  for (auto _ : aState) lOneFrame();
  Record(aState, gGl, WallSeconds() - lWall0, ProcessCpuSeconds() - lCpu0, aState.iterations());
  lEngine.Stop();
}
// UseRealTime sizes the run by wall time, MeasureProcessCPUTime counts every thread, and the 3 s
// minimum keeps enough frames for steady figures.
BENCHMARK(BM_GlVideoPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);

// The processor's conversion the device makes on llvmpipe, alone.
void BM_YuvToBgra1080p(benchmark::State& aState) {
  yrn::TyrnVideoFrameInfo lInfo;
  lInfo.Width = cW;
  lInfo.Height = cH;
  lInfo.FrameFormat = 2;
  // The output buffer holds one 1920 x 1080 BGRA picture with a row stride of cW*4 and is reused
  // on every iteration.
  std::vector<std::uint8_t> lOut(static_cast<std::size_t>(cW * cH * 4));
  const auto& lFrames = Frames();
  std::int64_t lSample = 0;
  for (auto _ : aState) {
    // The pre-increment cycles through the same order as the GL pass: pictures 1 to 7, then 0.
    lInfo.FrameData = lFrames[static_cast<std::size_t>(++lSample % cFrames)].data();
    qtn::qtnYuvToBgra(lInfo, lOut.data(), cW * 4);
    benchmark::DoNotOptimize(lOut.data());
  }
}
BENCHMARK(BM_YuvToBgra1080p)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SwscaleI420ToBgra1080p(benchmark::State& aState) {
  // Input and output have the same size, so only the pixel format changes.
  SwsContext* lSws = sws_getContext(cW, cH, AV_PIX_FMT_YUV420P, cW, cH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
  // The device's matrix for 1080 rows: BT.709, limited range.
  int* lInvTable = nullptr;
  int* lTable = nullptr;
  int lSrcRange = 0, lDstRange = 0, lBrightness = 0, lContrast = 0, lSaturation = 0;
  // The current details are read first so that brightness, contrast and saturation keep their
  // values; only the tables and ranges are replaced, with source range 0 (limited) and destination
  // range 1 (full).
  sws_getColorspaceDetails(lSws, &lInvTable, &lSrcRange, &lTable, &lDstRange, &lBrightness, &lContrast, &lSaturation);
  sws_setColorspaceDetails(lSws, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           lBrightness, lContrast, lSaturation);
  std::vector<std::uint8_t> lOut(static_cast<std::size_t>(cW * cH * 4));
  const auto& lFrames = Frames();
  std::int64_t lSample = 0;
  const double lWall0 = WallSeconds();
  const double lCpu0 = ProcessCpuSeconds();
  for (auto _ : aState) {
    // The plane pointers use the same offsets as Frames: Y at 0, U at cW*cH and V a quarter plane
    // further on, with strides cW, cW/2 and cW/2.
    const std::uint8_t* lY = lFrames[static_cast<std::size_t>(++lSample % cFrames)].data();
    const std::uint8_t* lSrc[3] = {lY, lY + cW * cH, lY + cW * cH + (cW / 2) * (cH / 2)};
    const int lSrcStride[3] = {cW, cW / 2, cW / 2};
    std::uint8_t* lDst[1] = {lOut.data()};
    const int lDstStride[1] = {cW * 4};
    // A single call converts all cH rows, starting at row 0.
    sws_scale(lSws, lSrc, lSrcStride, 0, cH, lDst, lDstStride);
    benchmark::DoNotOptimize(lOut.data());
  }
  Record(aState, gSws, WallSeconds() - lWall0, ProcessCpuSeconds() - lCpu0, aState.iterations());
  sws_freeContext(lSws);
}
BENCHMARK(BM_SwscaleI420ToBgra1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  // The overlay canvas needs a QGuiApplication; no display is used.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application object must exist before any benchmark runs, because the GL pass's overlay is
  // drawn through Qt.
  QGuiApplication lApp(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary is printed only when both timed benchmarks ran and recorded results; a filter that
  // leaves one out, or a skip, leaves its Fps at 0.
  if (gGl.Fps > 0 && gSws.Fps > 0) {
    std::printf("GL pass: %.1f frames/s, %.2f ms CPU/frame; swscale: %.1f frames/s, %.2f ms CPU/frame\n", gGl.Fps,
                gGl.CpuPerFrame * 1e3, gSws.Fps, gSws.CpuPerFrame * 1e3);
    // In the first figure, a value above 1 means the GL pass delivers more frames a second; the
    // second figure compares CPU time per frame.
    std::printf("ratio GL/swscale: %.2f x the frame rate, %.2f x the CPU time per frame\n", gGl.Fps / gSws.Fps,
                gGl.CpuPerFrame / gSws.CpuPerFrame);
  }
  return 0;
}
