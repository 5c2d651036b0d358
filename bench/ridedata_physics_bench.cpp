// Cost of one power-model step (run every 10 ms per trainer) and of one
// trainer-curve evaluation.
#include <benchmark/benchmark.h>

#include "ridedata/physics/power_model.h"
#include "ridedata/physics/trainer_resistance.h"

namespace {

void BM_VirtualSpeedStepSteady(benchmark::State& aState) {
  qtn::TqtnVirtualSpeedRec rec;
  rec.Init(4.48f);
  for (auto _ : aState) {
    rec.Step(0.01f, 200.0f, 5.0f, 0.0f, 75.0f, 0.004f, 0.4f);
    benchmark::DoNotOptimize(rec.Speed);
  }
}
BENCHMARK(BM_VirtualSpeedStepSteady);

void BM_VirtualSpeedStepFromRest(benchmark::State& aState) {
  // The longest search: from rest toward a high balance speed (101 steps).
  for (auto _ : aState) {
    qtn::TqtnVirtualSpeedRec rec;
    rec.Init(0.0f);
    rec.Step(0.01f, 400.0f, -10.0f, 0.0f, 75.0f, 0.004f, 0.4f);
    benchmark::DoNotOptimize(rec.Speed);
  }
}
BENCHMARK(BM_VirtualSpeedStepFromRest);

void BM_TrainerCurvePower(benchmark::State& aState) {
  const auto curve = qtn::qtnTrainerResistanceByIndex(0);
  float v = 0.0f;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(curve.PowerAtSpeed(v));
    v = v > 20.0f ? 0.0f : v + 0.37f;
  }
}
BENCHMARK(BM_TrainerCurvePower);

}  // namespace
