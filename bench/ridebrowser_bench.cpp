// The ride browser over a generated catalogue of 1,000 route videos of
// 30 km (as the catalogue benchmark makes them): 1,000 single-video rides,
// a video file for every tenth.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTreeView>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_list_filter.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"

namespace {

namespace fs = std::filesystem;

// Each route profile gets cLength / 10 + 1 = 3,001 records, one every 10 m from 0 to 30,000 m.
constexpr int cRoutes = 1000;
constexpr double cLength = 30000.0;

// Owns the generated catalogue folder, the directory loaded from it and the list and filter
// widgets that reach the directory through Context; Dir is filled before Context points at it, and
// both are ready before either widget is built.
struct TBrowser {
  fs::path Root;
  qtn::TqtnRlvDir Dir;
  qtn::TqtnRideBrowserContext Context;
  std::unique_ptr<qtn::TfrmRideList> List;
  std::unique_ptr<qtn::TfrmRideListFilter> Filter;

  TBrowser() {
    // The process id in the name keeps concurrent runs apart, and remove_all first clears anything
    // left under the same name.
    Root = fs::temp_directory_path() / ("zelvo-bench-ridebrowser-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root / "def");
    fs::create_directories(Root / "video");
    std::string catalogue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RIDES><VER>1</VER><VIDEO_LIST>\n";
    for (int k = 0; k < cRoutes; ++k) {
      char sku[8];
      // Four-digit, one-based prefix: k = 0 is named 0001_Route-0 and k = 999 gives
      // 1000_Route-999, which still fits the 8-byte buffer with its terminator.
      std::snprintf(sku, sizeof sku, "%04d", k + 1);
      const std::string name = std::string(sku) + "_Route-" + std::to_string(k);
      qtn::TqtnRlvData data;
      for (int i = 0; i <= static_cast<int>(cLength / 10); ++i) {
        qtn::TqtnRlvRecord r;
        const double d = i * 10.0;
        r.VideoTime = static_cast<float>(i);
        r.Distance = static_cast<float>(d);
        // Elevation swings 200 ± 60 m with a wavelength that grows with k, so no two routes share
        // a profile; Grade is its slope in percent, e.g. 60 / 800 * 100 = 7.5 at d = 0 for k = 0.
        r.Elevation = static_cast<float>(200 + 60 * std::sin(d / (800.0 + k)));
        r.Grade = static_cast<float>(60 * std::cos(d / (800.0 + k)) / (800.0 + k) * 100);
        // Latitude climbs 0.3 degrees over the 30 km, and each route sits 0.01 degrees east of the
        // one before.
        r.Latitude = static_cast<float>(45 + d * 1e-5);
        r.Longitude = static_cast<float>(7 + k * 0.01);
        data.AddRecord(r);
      }
      data.SaveToFile(Root / "def" / (name + ".qtnd"));
      // Odd k gets FR and even k gets IT, giving two groups of 500 rides.
      catalogue += "<VIDEO VIDEO_NAME=\"" + name + "\"><FRIENDLY_NAME>Route " + std::to_string(k) +
                   "</FRIENDLY_NAME><COUNTRY>" + (k % 2 ? "FR" : "IT") +
                   "</COUNTRY><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_STD/></SEG_LIST></VIDEO>\n";
      // The temporary ofstream creates an empty file and closes it at once; k = 0, 10, ..., 990
      // gives 100 routes with a local video.
      if (k % 10 == 0) std::ofstream(Root / "video" / (name + ".1080.mp4"));
    }
    catalogue += "</VIDEO_LIST></RIDES>\n";
    std::ofstream(Root / "def" / "rides.xml") << catalogue;
    Dir.SetStreamingBase("https://example.test/");
    Dir.SetDataFolder(Root / "def");
    Dir.SetVideoFolder(Root / "video");
    // Context holds a raw pointer, so Dir must outlive List and Filter; TBrowser is only held as a
    // function-local static, so its address never changes.
    Context.Dir = &Dir;
    List = std::make_unique<qtn::TfrmRideList>(Context);
    Filter = std::make_unique<qtn::TfrmRideListFilter>(Context);
    // A do-nothing handler until BM_FilterKeystroke installs its own.
    Filter->OnFilterChanged = [](QWidget*) {};
  }
  ~TBrowser() {
    // Widgets go first, while the directory they point into still exists; the error_code overload
    // keeps remove_all from throwing out of the destructor.
    List.reset();
    Filter.reset();
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

TBrowser& Browser() {
  // Built on first use, so generating the catalogue is never inside a timed loop; every benchmark
  // shares it, including widget size, visibility and the filter handler.
  static TBrowser browser;
  return browser;
}

void BM_RideListRefresh(benchmark::State& aState) {
  TBrowser& b = Browser();
  for (auto _ : aState) {
    b.List->Refresh(false);
    benchmark::DoNotOptimize(b.List->Model().TotalCount());
  }
  // Taken after the loop, from the last refresh.
  aState.counters["rows"] = b.List->Model().TotalCount();
}
BENCHMARK(BM_RideListRefresh)->Unit(benchmark::kMillisecond);

// One paint of every row in a viewport 1080 pixels high (7 rows of 154).
void BM_RideListRepaint1080(benchmark::State& aState) {
  TBrowser& b = Browser();
  b.List->resize(452, 1080 + 80);
  b.List->show();
  b.List->Refresh(false);
  QWidget* viewport = b.List->View()->viewport();
  // Changes the window height by the viewport's shortfall so the viewport ends at exactly 1080: a
  // viewport of 1100 in a 1160 window makes the window 1140.
  b.List->resize(452, b.List->height() + 1080 - viewport->height());
  // Allocated once, after the final resize, so it matches the viewport and no allocation is timed.
  QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : aState) {
    viewport->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  aState.counters["height"] = viewport->height();
  // Hidden again so later benchmarks start with the list off screen.
  b.List->hide();
}
BENCHMARK(BM_RideListRepaint1080)->Unit(benchmark::kMillisecond);

// One keystroke in the panel's search box: read the panel, filter and sort
// the 1,000 rides, tell the owner. With the list: the ride screen's
// answer, a refill of the list, added.
void BM_FilterKeystroke(benchmark::State& aState) {
  TBrowser& b = Browser();
  // Arg 0 times the filter panel alone; arg 1 adds a list refresh on every change.
  const bool withList = aState.range(0) != 0;
  // Captures the static browser by reference and the flag by value; the handler stays installed
  // after the benchmark ends.
  b.Filter->OnFilterChanged = [&b, withList](QWidget*) {
    if (withList) b.List->Refresh(false);
  };
  b.Filter->show();
  int i = 0;
  for (auto _ : aState) {
    // Alternating two strings makes each iteration's text differ from the one before, so every
    // setText is a real edit.
    b.Filter->edSearchString->setText((i++ % 2) ? QStringLiteral("Route 1") : QStringLiteral("Route"));
    benchmark::DoNotOptimize(b.Dir.FilteredRides().size());
  }
  b.Filter->hide();
  // Rides left by the last search text applied.
  aState.counters["rides"] = static_cast<double>(b.Dir.FilteredRides().size());
}
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->ArgName("with_list")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
