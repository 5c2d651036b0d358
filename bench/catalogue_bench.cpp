// Ride filter over a catalogue-sized ride list; peer-state snapshots.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ridedata/catalogue/ride_filter.h"
#include "ridedata/race/peer_state.h"

namespace {

// Each fake ride's fields vary with its index, so the filter sees a mix. Every sixth index (0, 6,
// 12, …) is a three-part multi-part ride, and every third has videos that are not local. The
// difficulty class cycles 0 to 3, and the country cycles through seven codes.
class TBenchRide : public qtn::IqtnRlvFilterRide {
 public:
  explicit TBenchRide(int aIndex)
      : fName(std::to_string(1000 + aIndex) + "_Route number " + std::to_string(aIndex * 7919 % 1201)),
        fFriendly("Friendly name of route " + std::to_string(aIndex)),
        fDescription("A description of some length, as the catalogue gives it, for route " + std::to_string(aIndex)),
        fSingle(aIndex % 6 != 0),
        fLocal(aIndex % 3 != 0) {
    fAnalysis.DifficultyClass = static_cast<std::uint8_t>(aIndex % 4);
    fAnalysis.DifficultyPoints = aIndex * 37 % 1000;
    static const char* kCodes[] = {"IT", "FR", "AT", "CH", "ES", "DE", "US"};
    // The country is looked up once here; HasCountry only compares against this pointer, and
    // FirstPartCountry returns it.
    fCountryRow = yrn::TyrnCountryRec::ByAbr2(kCodes[aIndex % 7]);
  }
  const std::string& Name() const override { return fName; }
  const std::string& FriendlyName() const override { return fFriendly; }
  const std::string& Description() const override { return fDescription; }
  bool IsSingleVideo() const override { return fSingle; }
  // IsCatalogueRide and IsGrandTour both follow !fSingle, so in this fake they always agree.
  bool IsCatalogueRide() const override { return !fSingle; }
  bool IsGrandTour() const override { return !fSingle; }
  std::int32_t PartCount() const override { return fSingle ? 1 : 3; }
  bool HasCountry(const yrn::TyrnCountryRec* aCountry) const override { return aCountry == fCountryRow; }
  bool AllVideosLocal() const override { return fLocal; }
  const qtn::TqtnRlvRouteAnalysisRec& Analysis() const override { return fAnalysis; }
  // Peer updates are ignored, and the count is always zero.
  void UpdateNetPeers(std::int64_t) override {}
  std::int32_t NetPeerCount() const override { return 0; }
  const yrn::TyrnCountryRec* FirstPartCountry() const override { return fCountryRow; }

 private:
  std::string fName, fFriendly, fDescription;
  bool fSingle, fLocal;
  const yrn::TyrnCountryRec* fCountryRow = nullptr;
  qtn::TqtnRlvRouteAnalysisRec fAnalysis;
};

void BM_ApplyRideFilter(benchmark::State& aState) {
  std::vector<TBenchRide> rides;
  // The rides are all built before any pointers are taken, because growing the vector would move
  // the rides and leave earlier pointers dangling.
  for (int i = 0; i < static_cast<int>(aState.range(0)); ++i) rides.emplace_back(i);
  std::vector<qtn::IqtnRlvFilterRide*> list;
  for (auto& r : rides) list.push_back(&r);
  qtn::TqtnRlvRideFilterRec filter;
  // The second argument turns the search text on: 0 times the difficulty sort alone, and 1 adds
  // matching against route.
  if (aState.range(1) != 0) filter.SetSearchText("route");
  filter.SetSortDifficultyAsc(true);
  for (auto _ : aState) {
    auto result = qtn::qtnApplyRideFilter(filter, list, 0);
    benchmark::DoNotOptimize(result.Rides.data());
  }
}
BENCHMARK(BM_ApplyRideFilter)->Args({1200, 0})->Args({1200, 1})->Unit(benchmark::kMillisecond);

void BM_PeersOfSkus(benchmark::State& aState) {
  yrn::TyrnManualClock clock;
  qtn::TqtnClientPeerState state(clock);
  {
    auto guard = state.Guard();
    for (std::int32_t id = 1; id <= 1000; ++id) {
      state.UpdatePeer(id, 1 + id % 50, 1000)->ApplyLongData(qtn::TqtnNetRiderDataLong::Pack(10, id, 200));
    }
  }
  const qtn::TqtnSkuIdxArray skus = {1, 2, 3};
  for (auto _ : aState) {
    // Taking the snapshot, sorting it and splitting it are all inside the timed loop, so each
    // iteration pays for a fresh snapshot.
    auto snap = state.PeersOfSkus(2000, skus);
    auto sorted = qtn::qtnNetPeersSortByDistance(snap, 500.0f);
    benchmark::DoNotOptimize(qtn::qtnNetPeersSplitIndex(sorted));
  }
}
BENCHMARK(BM_PeersOfSkus);

// Only constructing and destroying a default peer state is timed; taking its address for
// DoNotOptimize keeps the object from being optimised away.
void BM_PeerStateConstruct(benchmark::State& aState) {
  for (auto _ : aState) {
    qtn::TqtnClientPeerState state;
    benchmark::DoNotOptimize(&state);
  }
}
BENCHMARK(BM_PeerStateConstruct)->Unit(benchmark::kMillisecond);

}  // namespace
