// The workout display at 1920 x 1080 with a 4-hour log (14,400 points, one
// a second) and a 200-step workout of the same length: one live repaint
// (what each trainer event costs) and the resources pass (layout, box
// pictures and the chart picture, made again after a size or scale
// change). Runs offscreen.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>

#include "pages/workout_ride/testing/workout_test_host.h"
#include "pages/workout_ride/workout_display.h"
#include "pages/workouts/workout_flat.h"
#include "ridedata/ridelog/ride_log.h"

namespace {

using qtn::TqtnWorkoutDisplay;
using qtn::TqtnWorkoutFlat;

struct TScene {
  TScene() {
    for (int i = 0; i < 200; ++i) {
      const float a = 100 + static_cast<float>((i * 37) % 200);
      const float b = 100 + static_cast<float>((i * 53) % 200);
      fFlat.Add(2, a, b, 1.2f);  // 200 x 1.2 min = 4 hours
    }
    qtn::TqtnRideLog& log = fHost.fSessions.GetRideLog(fHost.fSession);
    for (int t = 1; t <= 14400; ++t) {
      qtn::TqtnRideLogPoint& p = log.AddPoint();
      p.Elapsed = t;
      p.Distance = static_cast<float>(t) * 8;
      p.Power = 200 + 50 * std::sin(static_cast<float>(t) * 0.01f);
      p.HeartRate = 140 + 10 * std::sin(static_cast<float>(t) * 0.003f);
      p.Cadence = 90;
      p.Speed = 8;
      log.CommitPointCumulative();
    }
    qtn::TqtnTrainerStateRec state;
    state.PowerAverages = {210, 0, 0, 0};
    state.HeartRate = 150;
    state.Cadence = 90;
    fHost.fSessions.SetTrainerState(fHost.fSession, state);
    fDisplay.resize(1920, 1080);
    fDisplay.SetSession(fHost.fSession);
    fDisplay.SetWorkout(&fFlat);
    fDisplay.RecreateResources();
  }
  qtn::test::TqtnWorkoutTestHost fHost;
  TqtnWorkoutFlat fFlat;
  TqtnWorkoutDisplay fDisplay{fHost.fSessions};
};

TScene& Scene() {
  static TScene scene;
  return scene;
}

void BM_WorkoutDisplayLiveRepaint(benchmark::State& aState) {
  TScene& scene = Scene();
  for (auto _ : aState) scene.fDisplay.PaintLive();
  aState.counters["trace_points"] = scene.fDisplay.LiveTraceSegments();
}
BENCHMARK(BM_WorkoutDisplayLiveRepaint)->Unit(benchmark::kMillisecond);

void BM_WorkoutDisplayCreateResources(benchmark::State& aState) {
  TScene& scene = Scene();
  for (auto _ : aState) scene.fDisplay.RecreateResources();
}
BENCHMARK(BM_WorkoutDisplayCreateResources)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
