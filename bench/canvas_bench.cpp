// The canvas on QPainter at full HD: clearing the target, 1,000 filled
// rectangles, 100 centred texts. Runs offscreen (its own main makes the
// QGuiApplication the canvas needs).
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "render/qtcanvas/canvas_qt.h"

namespace {

using yrn::TyrnCanvasHandle;
using yrn::TyrnCanvasQt;
using yrn::TyrnColorF;

// The canvas is built once outside the loop, so only BeginDraw and EndDraw are timed. Passing
// EndDraw's result to DoNotOptimize keeps the call from being dropped.
void BM_CanvasClear(benchmark::State& aState) {
  TyrnCanvasQt canvas(1920, 1080);
  for (auto _ : aState) {
    canvas.BeginDraw();
    benchmark::DoNotOptimize(canvas.EndDraw());
  }
}
BENCHMARK(BM_CanvasClear)->Unit(benchmark::kMicrosecond);

void BM_CanvasFillRect1000(benchmark::State& aState) {
  TyrnCanvasQt canvas(1920, 1080);
  // The brush is created once, untimed, and every rectangle reuses it by handle.
  const TyrnCanvasHandle brush = canvas.CreateSolidBrush(TyrnColorF::Create(0.2f, 0.6f, 1, 0.8f));
  for (auto _ : aState) {
    canvas.BeginDraw();
    for (int i = 0; i < 1000; ++i) {
      // The moduli keep each 80x60 rectangle inside the target (1840 + 80 = 1920, 1020 + 60 =
      // 1080), while the factors 37 and 53 scatter the rectangles: i = 1 sits at (37, 53), i = 2
      // at (74, 106).
      const float x = static_cast<float>((i * 37) % 1840);
      const float y = static_cast<float>((i * 53) % 1020);
      canvas.FillRect({x, y, x + 80, y + 60}, brush);
    }
    benchmark::DoNotOptimize(canvas.EndDraw());
  }
  aState.SetItemsProcessed(aState.iterations() * 1000);
}
BENCHMARK(BM_CanvasFillRect1000)->Unit(benchmark::kMicrosecond);

void BM_CanvasDrawTextCentered100(benchmark::State& aState) {
  TyrnCanvasQt canvas(1920, 1080);
  const TyrnCanvasHandle brush = canvas.CreateSolidBrush(TyrnColorF::Create(1, 1, 1, 1));
  const TyrnCanvasHandle font = canvas.CreateFont(24);
  for (auto _ : aState) {
    canvas.BeginDraw();
    for (int i = 0; i < 100; ++i) {
      // The texts form ten columns 170 px apart from x = 100 and ten rows 100 px apart from y =
      // 60; i = 23 is centred at (610, 260), and the last one at (1630, 960).
      canvas.DrawTextCentered(static_cast<float>(100 + (i % 10) * 170),
                              static_cast<float>(60 + (i / 10) * 100), font, brush, "287 W");
    }
    benchmark::DoNotOptimize(canvas.EndDraw());
  }
  aState.SetItemsProcessed(aState.iterations() * 100);
}
BENCHMARK(BM_CanvasDrawTextCentered100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps any QT_QPA_PLATFORM already set in the environment; otherwise offscreen lets
  // QGuiApplication start without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the run with status 1 instead of being ignored.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
