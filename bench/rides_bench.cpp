// The route catalogue at a realistic size: 1,000 route videos of 30 km
// each (3,001 points), every one listed in the catalogue file with its
// standard time trials, and a video file for every tenth.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"

namespace {

namespace fs = std::filesystem;

// Each route has 3,001 records, 10 m apart over 30 km.
constexpr int cRoutes = 1000;
constexpr double cLength = 30000.0;

// Writes the catalogue folder once and keeps only its path; each benchmark loads its own directory
// from it.
struct TGeneratedCatalogue {
  fs::path Root;
  TGeneratedCatalogue() {
    Root = fs::temp_directory_path() / ("zelvo-bench-rides-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root / "def");
    fs::create_directories(Root / "video");
    std::string catalogue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RIDES><VER>1</VER><VIDEO_LIST>\n";
    for (int k = 0; k < cRoutes; ++k) {
      char sku[8];
      // k = 0 becomes 0001_Route-0 and k = 999 becomes 1000_Route-999.
      std::snprintf(sku, sizeof sku, "%04d", k + 1);
      const std::string name = std::string(sku) + "_Route-" + std::to_string(k);
      qtn::TqtnRlvData data;
      for (int i = 0; i <= static_cast<int>(cLength / 10); ++i) {
        qtn::TqtnRlvRecord r;
        const double d = i * 10.0;
        r.VideoTime = static_cast<float>(i);
        r.Distance = static_cast<float>(d);
        // Elevation runs 200 ± 60 m with a wavelength that grows with k; Grade is its slope in
        // percent, 7.5 at d = 0 for k = 0.
        r.Elevation = static_cast<float>(200 + 60 * std::sin(d / (800.0 + k)));
        r.Grade = static_cast<float>(60 * std::cos(d / (800.0 + k)) / (800.0 + k) * 100);
        r.Latitude = static_cast<float>(45 + d * 1e-5);
        // Every route runs 0.3 degrees north, each 0.01 degrees east of the one before.
        r.Longitude = static_cast<float>(7 + k * 0.01);
        data.AddRecord(r);
      }
      data.SaveToFile(Root / "def" / (name + ".qtnd"));
      catalogue += "<VIDEO VIDEO_NAME=\"" + name + "\"><FRIENDLY_NAME>Route " + std::to_string(k) +
                   "</FRIENDLY_NAME><COUNTRY>FR</COUNTRY><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_STD/></SEG_LIST></VIDEO>\n";
      // An empty file for k = 0, 10, ..., 990: 100 routes with a local video.
      if (k % 10 == 0) std::ofstream(Root / "video" / (name + ".1080.mp4"));
    }
    catalogue += "</VIDEO_LIST></RIDES>\n";
    // Written after all route files, as one document.
    std::ofstream(Root / "def" / "rides.xml") << catalogue;
  }
  // The error_code overload keeps remove_all from throwing in the destructor.
  ~TGeneratedCatalogue() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

TGeneratedCatalogue& Catalogue() {
  // Generated on first use, outside every timed loop, and removed at exit.
  static TGeneratedCatalogue catalogue;
  return catalogue;
}

// Scan of the route files, catalogue file with every route loaded and
// resampled, segments, rides built and filtered: what start-up does.
void BM_CatalogueScanAndLoad(benchmark::State& aState) {
  // A fresh directory each iteration, so every pass loads the whole catalogue from disk;
  // Iterations(3) keeps the run short.
  const fs::path root = Catalogue().Root;
  for (auto _ : aState) {
    qtn::TqtnRlvDir dir;
    dir.SetStreamingBase("https://example.test/");
    dir.SetDataFolder(root / "def");
    dir.SetVideoFolder(root / "video");
    benchmark::DoNotOptimize(dir.RideCount());
    // Fails the run if any of the 1,000 routes is not loaded.
    if (dir.EntryCount() != cRoutes) aState.SkipWithError("routes missing");
  }
  aState.counters["routes"] = cRoutes;
}
BENCHMARK(BM_CatalogueScanAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatalogueApplyFilter(benchmark::State& aState) {
  const fs::path root = Catalogue().Root;
  // Loaded once outside the loop, so only the filter is timed.
  qtn::TqtnRlvDir dir;
  dir.SetStreamingBase("https://example.test/");
  dir.SetDataFolder(root / "def");
  dir.SetVideoFolder(root / "video");
  qtn::TqtnRlvRideFilterRec filter;
  filter.SetSortDifficultyAsc(true);
  filter.SetSearchText("route 1");
  for (auto _ : aState) {
    // The same filter each iteration: the search text with an ascending difficulty sort.
    dir.ApplyFilter(filter);
    benchmark::DoNotOptimize(dir.FilteredRides().size());
  }
  // RideCount is the total number of rides, not the filtered count.
  aState.counters["rides"] = dir.RideCount();
}
BENCHMARK(BM_CatalogueApplyFilter)->Unit(benchmark::kMillisecond);

void BM_RideClone(benchmark::State& aState) {
  const fs::path root = Catalogue().Root;
  qtn::TqtnRlvDir dir;
  dir.SetStreamingBase("https://example.test/");
  dir.SetDataFolder(root / "def");
  dir.SetVideoFolder(root / "video");
  // The first ride is cloned each iteration, and the copy is discarded.
  const qtn::TqtnRlvRide& ride = dir.GetRide(0);
  for (auto _ : aState) benchmark::DoNotOptimize(ride.Clone());
}
BENCHMARK(BM_RideClone)->Unit(benchmark::kMicrosecond);

}  // namespace
