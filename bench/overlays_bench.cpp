// One frame of the riding presenter at full HD: ten riders and five pacers
// on a three-part ride with segments, the dial, profile 4 and both strips.
// On the QPainter canvas (the program's overlay drawing) and on the
// recording canvas (the cost of the controls alone). The budget of a frame
// at 60 Hz is 16 ms. Runs offscreen (its own main makes the
// QGuiApplication the canvas needs).
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "render/engine/g3d_context.h"
#include "render/engine/testing/fake_g3d_device.h"
#include "render/engine/testing/fake_rlv_player.h"
#include "render/engine/tests/engine_test_support.h"
#include "render/overlays/presenters.h"
#include "render/overlays/tests/overlay_test_support.h"
#include "render/qtcanvas/canvas_qt.h"
#include "ridedata/race/rider_id.h"

namespace {

using namespace qtn;
using namespace qtn::test;

// Draws the overlay on QPainter; composing is left out of the frame.
class TQtDevice final : public IqtnG3dDevice {
 public:
  // Every hook does nothing except three: RenderContext renders the frame, CreateOverlay returns a
  // QPainter canvas of the context's size, and EnsureVideoTextures returns false.
  bool ConnectDevice() override { return true; }
  void RenderContext(TqtnG3dContext& aContext) override { aContext.RenderFrame(); }
  bool EnsureVideoTextures(bool, const yrn::TyrnVideoFrameInfo&) override { return false; }
  void FreeVideoTextures() override {}
  void UploadVideoFrame(const yrn::TyrnVideoFrameInfo&, const TqtnColourFix&) override {}
  void VideoOpened(const yrn::TyrnVideoFrameInfo&) override {}
  void VideoClosed() override {}
  void CreateContext(TqtnG3dContext&) override {}
  void ResizeContext(TqtnG3dContext&, std::int32_t, std::int32_t) override {}
  std::shared_ptr<yrn::IyrnCanvas> CreateOverlay(TqtnG3dContext& aContext) override {
    return std::make_shared<yrn::TyrnCanvasQt>(aContext.Width(), aContext.Height());
  }
  void ReleaseOverlay(TqtnG3dContext&) override {}
  void CreateScene(TqtnG3dContext&) override {}
  void ReleaseScene(TqtnG3dContext&) override {}
  void ComposeLayers(TqtnG3dContext&) override {}
  void KeepBehindLayer(TqtnG3dContext&) override {}
  void DrawVideo(TqtnG3dContext&, const yrn::TyrnRect&, bool) override {}
};

// Builds an engine with one 1920 x 1080 context that runs the universal RLV presenter on a
// three-part ride, with peers and pacers around the rider.
class TRig {
 public:
  explicit TRig(std::shared_ptr<IqtnG3dDevice> aDevice) {
    // The global event server points at fBus from here on, and the destructor clears it.
    yrn::yrnSetEventServer(&fBus);
    TqtnG3dManager::TOptions options;
    options.fDevice = std::move(aDevice);
    options.fPlayer = std::make_shared<TqtnFakeRlvPlayer>();
    options.fServer = &fBus;
    options.fClock = &fClock;
    options.fSessions = &fSessions;
    options.fStartThread = false;
    options.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
    fSession = fSessions.NewSession();
    // The user's net id 4711 matches the rider id set a few lines below; the trainer state and the
    // ten peers (placed 1400 to 1670 m) are set before the engine exists.
    TqtnDataUser user = TqtnDataUser::MakeDefaults("Rider", 45000);
    user.Ftp = 250;
    user.NetId = 4711;
    fSessions.SetUser(fSession, user);
    TqtnTrainerStateRec state;
    state.DisplayPower = 250;
    fSessions.SetTrainerState(fSession, state);
    fCatalogue.Dir().SetPeerState(&fPeers);
    std::vector<TPeer> peers;
    for (int i = 0; i < 10; ++i) peers.push_back({100 + i, 203, 1400.0 + 30 * i, "Rider " + std::to_string(i)});
    AddPeers(fPeers, peers, 0);
    qtnSetRiderId(4711);
    fEngine = std::make_unique<TqtnG3dManager>(std::move(options));
    fHandle = fEngine->AddContext(21, 1920, 1080);
    fEngine->Start(0);
    fEngine->RunBegin();
    fRide = fCatalogue.ThreeParts();
    fRide->SetPosition(1500);
    // SetRide and SetPresenter go through Call, because this thread must keep stepping the engine
    // while they run.
    Call([this] { fEngine->SetRide(fRide.get(), fSession, false); });
    TqtnOverlayLayoutRec layout;
    layout.Init();
    Call([this, layout] { fEngine->SetPresenter(fHandle, layout, qtnPresenterRlvUniversal()); });
    fEngine->RunStep();
    // Five pacers on the engine's own ride (this thread runs the loop).
    auto* ride = const_cast<TqtnRlvRide*>(fEngine->ContextOf(fHandle)->Presenter()->Ride());
    // Five pacers are placed at 1450 to 1530 m, around the rider at 1500 m, and one more RunStep
    // follows before any timing starts.
    for (int i = 0; i < 5; ++i) ride->AddPacer(std::make_unique<TPlacedPacer>(ride, 0, 1450.0f + 20 * i));
    fEngine->RunStep();
  }
  // Teardown reverses the set-up: the engine is stopped and freed before the peer state, the
  // global event server and the rider id it used are cleared.
  ~TRig() {
    fEngine->Stop();
    fEngine.reset();
    fCatalogue.Dir().SetPeerState(nullptr);
    yrn::yrnSetEventServer(nullptr);
    qtnSetRiderId(0);
  }
  // Runs aCall on a new thread and steps the engine whenever events are pending until the call
  // finishes, since no other thread runs the engine loop; get() rethrows any exception the call
  // threw.
  void Call(std::function<void()> aCall) {
    auto call = std::async(std::launch::async, std::move(aCall));
    while (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (fEngine->PendingEventCount() > 0) fEngine->RunStep();
      std::this_thread::yield();
    }
    call.get();
  }
  TqtnG3dContext& Context() { return *fEngine->ContextOf(fHandle); }

  // Declaration order matters: fClock comes before fSessions and fPeers, which take it in their
  // initializers.
  yrn::TyrnManualClock fClock;
  TTestBus fBus;
  TqtnSharedSession fSessions{fClock};
  TqtnClientPeerState fPeers{fClock};
  std::int32_t fSession = 0;
  std::unique_ptr<TqtnG3dManager> fEngine;
  std::uint64_t fHandle = 0;
  TRideCatalogue fCatalogue;
  std::unique_ptr<TqtnRlvRide> fRide;
};

void BM_RidingFrameQPainter(benchmark::State& aState) {
  TRig rig(std::make_shared<TQtDevice>());
  // Only RenderFrame is timed; everything TRig sets up happens before the loop.
  for (auto _ : aState) rig.Context().RenderFrame();
}
BENCHMARK(BM_RidingFrameQPainter)->Unit(benchmark::kMillisecond);

void BM_RidingFrameRecording(benchmark::State& aState) {
  auto device = std::make_shared<TqtnFakeG3dDevice>();
  TRig rig(device);
  // The recording overlay is cleared before each frame, so after the loop it holds the calls of
  // one frame, which are reported as the calls counter.
  auto overlay = device->Overlay(rig.fHandle);
  for (auto _ : aState) {
    overlay->ClearCalls();
    rig.Context().RenderFrame();
  }
  aState.counters["calls"] = static_cast<double>(overlay->Calls().size());
}
BENCHMARK(BM_RidingFrameRecording)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  // An unrecognized flag makes the program exit with code 1 before any benchmark runs.
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
