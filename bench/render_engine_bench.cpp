// One frame of the render loop on the fake device: the ride frame tick
// (trainer state, video position, 10 pacers, the rider-near check over
// 1,000 race peers on the ride's route, the request) plus drawing one
// context without a presenter. The loop runs pass by pass; its waits only
// move a manual clock.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/engine/tests/engine_test_support.h"
#include "ridedata/race/race_packets.h"
#include "ridedata/race/rider_id.h"

namespace {

using namespace qtn;

// A ghost rider moving at 8 m/s.
class TBenchPacer final : public TqtnPacer {
 public:
  explicit TBenchPacer(TqtnRlvRide* aRide) : TqtnPacer(aRide) {}
  void Update(double /*aTime*/, double aStep) override {
    fActive = true;
    fPosition += static_cast<float>(8.0 * aStep);
  }
  std::int32_t Kind() const override { return 1; }
  TqtnPacer& CreateOn(TqtnRlvRide& aRide) const override {
    return aRide.AddPacer(std::make_unique<TBenchPacer>(&aRide));
  }
};

void BM_FrameTick(benchmark::State& aState) {
  test::TEngineRig lRig(false);
  qtnSetRiderId(5);
  const std::int16_t lSku = lRig.Entry("0102_Up")->SkuIndex();
  {
    auto lGuard = lRig.fPeers.Guard();
    for (std::int32_t lId = 100; lId < 1100; ++lId)
      for (int i = 0; i < 2; ++i)
        lRig.fPeers.UpdatePeer(lId, lSku, lRig.fPeers.NowMs())
            ->ApplyLongData(TqtnNetRiderDataLong::Pack(7.5, 300 + (lId % 3000), 220));
  }
  lRig.fPeers.SetStaleTimeout(1'000'000'000);
  lRig.Engine().AddContext(1, 1920, 1080);
  lRig.Engine().Start(0);
  lRig.Engine().RunBegin();
  auto lRide = lRig.MakeRide("0102_Up", 100);
  for (int i = 0; i < 10; ++i) {
    auto& lPacer = lRide->AddPacer(std::make_unique<TBenchPacer>(lRide.get()));
    lPacer.SetName("Pacer " + std::to_string(i));
  }
  lRig.SetRideDriven(lRide.get(), false);
  float lDistance = 0;
  for (auto _ : aState) {
    lDistance += 0.08f;
    if (lDistance > 3000) lDistance = 0;
    lRig.SetTrainer(lDistance, true);
    lRig.Engine().RunStep();
  }
  aState.counters["peers"] = lRig.Engine().Ride()->NetPeerCount();
  lRig.Engine().Stop();
  qtnSetRiderId(0);
}
BENCHMARK(BM_FrameTick)->Unit(benchmark::kMicrosecond);

}  // namespace
