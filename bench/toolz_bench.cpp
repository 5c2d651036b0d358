// The tools page's recompute on a 200 km route: the ride-time estimate at
// 200 W and 90 kg between the slider's thumbs (every thumb move of a drag),
// alone and as the page does it (estimate, texts, markers, profile paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "pages/tools/toolz_page.h"
#include "pages/tools/toolz_ride_time.h"
#include "pages/widgets/range_slider.h"

namespace {

namespace fs = std::filesystem;

constexpr int cPoints = 20001;  // 200 km, a point every 10 m

struct TTools {
  fs::path Root;
  std::unique_ptr<qtn::TfrmToolz> Page;

  TTools() {
    Root = fs::temp_directory_path() / ("zelvo-bench-toolz-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root);
    std::string gpx = "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"bench\"><trk><trkseg>";
    for (int i = 0; i < cPoints; ++i) {
      const double d = i * 10.0;
      char point[256];
      std::snprintf(point, sizeof point,
                    "<trkpt lat=\"%.9f\" lon=\"%.9f\"><ele>%.2f</ele><time>2021-06-0%dT%02d:%02d:%02dZ</time></trkpt>",
                    43.0 + d / 111195.0 * 0.8, 0.1 + d / 111195.0 * 0.6 / std::cos(43.5 * M_PI / 180.0), 400 + 300 * std::sin(d / 7000.0), 1 + i / 86400,
                    i / 3600 % 24, i / 60 % 60, i % 60);
      gpx += point;
    }
    gpx += "</trkseg></trk></gpx>";
    std::ofstream(Root / "long.gpx") << gpx;
    qtn::TqtnToolzContext& c = qtn::qtnToolzContext();
    c.MainData = [] { return nullptr; };
    c.TileCacheFolder = [] { return fs::path(); };
    c.TileServer = [] { return qtn::TqtnTileServer{}; };
    Page = std::make_unique<qtn::TfrmToolz>();
    Page->resize(1200, 800);
    Page->LoadGpx(Root / "long.gpx");
  }
  ~TTools() {
    Page.reset();
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

TTools& Tools() {
  static TTools tools;
  return tools;
}

// The estimate over the whole route (the thumbs at both ends).
void BM_ToolzRideTime200km(benchmark::State& aState) {
  TTools& t = Tools();
  const auto length = static_cast<std::int32_t>(t.Page->Route()->Length());
  std::int32_t seconds = 0;
  for (auto _ : aState) {
    seconds = qtn::qtnToolzRideTime(t.Page->Route(), 0, length).Seconds;
    benchmark::DoNotOptimize(seconds);
  }
  aState.counters["ride_s"] = seconds;
  aState.counters["km"] = length / 1000.0;
}
BENCHMARK(BM_ToolzRideTime200km)->Unit(benchmark::kMillisecond);

// One thumb move of a drag as the page answers it: OnChangeFast
// (recompute, texts, markers) and the profile's repaint.
void BM_ToolzThumbMove200km(benchmark::State& aState) {
  TTools& t = Tools();
  yrn::TvpRangeSlider& range = *t.Page->mkRange;
  QWidget& profile = *t.Page->pbProfile;
  QImage image(profile.size(), QImage::Format_ARGB32_Premultiplied);
  int i = 0;
  for (auto _ : aState) {
    range.SetMinPositionDirect((i++ % 2) ? 0 : 10);
    range.OnChangeFast(range);
    profile.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  aState.counters["ride_s"] = t.Page->RideSeconds();
}
BENCHMARK(BM_ToolzThumbMove200km)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
