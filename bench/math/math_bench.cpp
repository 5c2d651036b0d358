// Douglas-Peucker on a million-point track and the rolling average over a
// million samples.
#include <benchmark/benchmark.h>

#include <cmath>

#include "support/math/douglas_peucker.h"
#include "support/math/numeric.h"

namespace {

// The points lie on a spiral whose radius grows with t = i/1000, and z cycles through seven steps
// of 0.001, so the track bends everywhere.
yrn::TyrnFloatPeucker3DPointAr Spiral(int aCount) {
  yrn::TyrnFloatPeucker3DPointAr track(static_cast<std::size_t>(aCount));
  for (int i = 0; i < aCount; ++i) {
    const double t = i * 0.001;
    track[static_cast<std::size_t>(i)] = {t * std::cos(t), t * std::sin(t), (i % 7) * 1e-3};
  }
  return track;
}

void BM_DouglasPeucker1M(benchmark::State& aState) {
  const auto track = Spiral(1'000'000);
  // Arg 1 gives a tolerance of 1e-4 and arg 100 gives 1e-2; the kept counter shows how many points
  // each setting leaves.
  const double tolerance = static_cast<double>(aState.range(0)) * 1e-4;
  yrn::TyrnFloatPeucker3DPointAr out;
  std::int32_t kept = 0;
  for (auto _ : aState) {
    // The index passed is that of the last point (999,999), so the whole track is simplified.
    kept = yrn::yrnDouglasPeucker3D(tolerance, track, static_cast<std::int32_t>(track.size()) - 1, out);
    benchmark::DoNotOptimize(out.data());
  }
  aState.counters["kept"] = kept;
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(track.size()));
}
BENCHMARK(BM_DouglasPeucker1M)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_RollingAverage1M(benchmark::State& aState) {
  const auto window = static_cast<std::int32_t>(aState.range(0));
  for (auto _ : aState) {
    // The average is created inside the loop, so each iteration starts with an empty window; the
    // samples cycle from 0 to 499.5 in steps of 0.5.
    yrn::TyrnRollingAverage avg = yrn::TyrnRollingAverage::Create(window, 1);
    float mean = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      mean = avg.Push(static_cast<double>(i % 1000) * 0.5, false);
    }
    benchmark::DoNotOptimize(mean);
  }
  aState.SetItemsProcessed(aState.iterations() * 1'000'000);
}
BENCHMARK(BM_RollingAverage1M)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
