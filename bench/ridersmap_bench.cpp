// The riders map over a generated catalogue of 1,000 route videos of 30 km
// (in a grid of places, so they spread over the map) with 500 riders on
// them, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTreeWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "pages/map/map_widget.h"
#include "pages/ridersmap/riders_map_page.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/route_file_key.h"
#include "support/platform/clock.h"

namespace {

namespace fs = std::filesystem;

// 500 riders over 1,000 routes; each route profile has 3,001 records 10 m apart.
constexpr int cRoutes = 1000;
constexpr int cRiders = 500;
constexpr double cLength = 30000.0;

// Holds the catalogue folder, the loaded directory, the peer state with its manual clock, the
// route set that map refreshes fill, and the map and table widgets; Clock is declared before
// Peers, which is built from it, so it exists first.
struct TMap {
  fs::path Root;
  qtn::TqtnRlvDir Dir;
  yrn::TyrnManualClock Clock;
  qtn::TqtnClientPeerState Peers{Clock};
  qtn::TqtnRidersMapRouteSet Routes;
  std::unique_ptr<qtn::TqtnMapWidget> Map;
  std::unique_ptr<QTreeWidget> Table;

  TMap() {
    qtn::TqtnRouteFileKey key;
    // Each key byte is its index plus 3, installed before the first route file is saved.
    for (std::size_t i = 0; i < key.Key.size(); ++i) key.Key[i] = static_cast<std::uint8_t>(i + 3);
    qtn::qtnSetRouteFileKey(key);
    Root = fs::temp_directory_path() / ("zelvo-bench-ridersmap-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root / "def");
    fs::create_directories(Root / "video");
    std::string catalogue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RIDES><VER>1</VER><VIDEO_LIST>\n";
    for (int k = 0; k < cRoutes; ++k) {
      char sku[8];
      std::snprintf(sku, sizeof sku, "%04d", k + 1);
      const std::string name = std::string(sku) + "_Route-" + std::to_string(k);
      qtn::TqtnRlvData data;
      // Routes sit on a grid 40 columns wide with 0.12 degrees between cells: k = 999 is row 24,
      // column 39, starting at latitude 44.88, longitude 2.68.
      const double lat0 = 42.0 + (k / 40) * 0.12;
      const double lon0 = -2.0 + (k % 40) * 0.12;
      for (int i = 0; i <= static_cast<int>(cLength / 10); ++i) {
        qtn::TqtnRlvRecord r;
        const double d = i * 10.0;
        r.VideoTime = static_cast<float>(i);
        r.Distance = static_cast<float>(d);
        r.Elevation = static_cast<float>(200 + 60 * std::sin(d / 800.0));
        // Each route wanders ±0.05 degrees in latitude and runs 0.09 degrees east over its 30 km,
        // less than the 0.12-degree step, so neighbours in a row do not overlap.
        r.Latitude = static_cast<float>(lat0 + 0.05 * std::sin(d / 9000.0));
        r.Longitude = static_cast<float>(lon0 + d * 3e-6);
        data.AddRecord(r);
      }
      data.SaveToFile(Root / "def" / (name + ".qtnd"));
      // No segment list here, and no video files are created.
      catalogue += "<VIDEO VIDEO_NAME=\"" + name + "\"><FRIENDLY_NAME>Route " + std::to_string(k) +
                   "</FRIENDLY_NAME><COUNTRY>FR</COUNTRY><STATUS>ACTIVE</STATUS></VIDEO>\n";
    }
    catalogue += "</VIDEO_LIST></RIDES>\n";
    std::ofstream(Root / "def" / "rides.xml") << catalogue;
    Dir.SetStreamingBase("https://example.test/");
    Dir.SetDataFolder(Root / "def");
    Dir.SetVideoFolder(Root / "video");
    // 500 riders through the peer state's own receive calls, on every
    // other route, half of them with long-form data.
    {
      // The guard is held for all 500 updates and released when the block ends.
      auto guard = Peers.Guard();
      for (int i = 0; i < cRiders; ++i) {
        // Rider i takes entry i * 2 modulo the entry count: with 1,000 entries, rider 499 lands on
        // entry 998; with fewer entries the index wraps.
        const std::int16_t sku = Dir.GetEntry(i * 2 % Dir.EntryCount())->SkuIndex();
        // Peer ids run from 100 to 599.
        qtn::TqtnPeerProxy* peer = Peers.UpdatePeer(100 + i, sku, 0);
        // Even riders get long data with distance 500 + 50i, e.g. 25,400 for rider 498; odd riders
        // keep only the speed and distance of a packed long record, with distance 800 + 40i, e.g.
        // 20,760 for rider 499.
        if (i % 2 == 0) peer->ApplyLongData(qtn::TqtnNetRiderDataLong::Pack(9.0, 500.0 + i * 50, 150 + i % 100));
        else {
          const qtn::TqtnNetRiderDataLong packed = qtn::TqtnNetRiderDataLong::Pack(9.0, 800.0 + i * 40, 0);
          peer->ApplyShortData(qtn::TqtnNetRiderDataShort{packed.fSpeed, packed.fDistance});
        }
      }
    }
    // 1280 by 800 at zoom 8 within limits 5 to 13, centred inside the grid of routes.
    Map = std::make_unique<qtn::TqtnMapWidget>();
    Map->resize(1280, 800);
    Map->SetBackgroundColor(qtn::qtnRidersMapBackground);
    Map->SetMinZoom(5);
    Map->SetMaxZoom(13);
    Map->SetCenter({43.2, 0.4});
    Map->SetZoom(8);
    // Passed to every refresh; its top-level rows are counted afterwards.
    Table = std::make_unique<QTreeWidget>();
    Table->setColumnCount(3);
    Table->resize(360, 800);
  }
  ~TMap() {
    // Widgets are freed before the folder is removed; the error_code overload keeps remove_all
    // from throwing.
    Map.reset();
    Table.reset();
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

TMap& Bench() {
  // Built on first use and shared by all four benchmarks, so the route set, zoom and table left by
  // one carry into the next.
  static TMap map;
  return map;
}

// The first refresh (run once, cold): every route file loaded, centres and lines worked out,
// markers and lines added.
void BM_RidersMapFirstRefresh(benchmark::State& aState) {
  TMap& m = Bench();
  for (auto _ : aState) {
    // Passes true, where every later refresh passes false; the call fills m.Routes, which the
    // other benchmarks reuse.
    qtn::qtnNetPeersToMap(&m.Peers, m.Map.get(), m.Table.get(), true, &m.Dir, m.Routes);
    benchmark::DoNotOptimize(m.Routes.Routes.size());
  }
  aState.counters["routes"] = static_cast<double>(m.Routes.Routes.size());
}
BENCHMARK(BM_RidersMapFirstRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);

// One refresh of every later second and one repaint of the map, at zoom 8
// (lines hidden) and 9 (lines shown).
void BM_RidersMapRefreshAndRepaint(benchmark::State& aState) {
  TMap& m = Bench();
  // Builds the route set the same way if the first-refresh benchmark was filtered out or has not
  // run yet.
  if (m.Routes.Routes.empty()) qtn::qtnNetPeersToMap(&m.Peers, m.Map.get(), m.Table.get(), true, &m.Dir, m.Routes);
  // Arg 8 or 9; the zoom stays set for whatever runs next.
  m.Map->SetZoom(static_cast<int>(aState.range(0)));
  // Created once, after the zoom is set and sized to the map.
  QImage image(m.Map->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : aState) {
    qtn::qtnNetPeersToMap(&m.Peers, m.Map.get(), m.Table.get(), false, &m.Dir, m.Routes);
    m.Map->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  // Markers on the map's default shapes and rows in the table after the last refresh.
  aState.counters["stars"] = m.Map->DefaultShapes().MarkerCount();
  aState.counters["rows"] = m.Table->topLevelItemCount();
}
BENCHMARK(BM_RidersMapRefreshAndRepaint)->Arg(8)->Arg(9)->ArgName("zoom")->Unit(benchmark::kMillisecond);

// The refresh alone (what holds the UI thread besides painting), and the
// time the peer state's lock is held in it.
void BM_RidersMapRefreshOnly(benchmark::State& aState) {
  TMap& m = Bench();
  if (m.Routes.Routes.empty()) qtn::qtnNetPeersToMap(&m.Peers, m.Map.get(), m.Table.get(), true, &m.Dir, m.Routes);
  // Fixed at 9, whatever zoom the previous benchmark left.
  m.Map->SetZoom(9);
  for (auto _ : aState) qtn::qtnNetPeersToMap(&m.Peers, m.Map.get(), m.Table.get(), false, &m.Dir, m.Routes);
}
BENCHMARK(BM_RidersMapRefreshOnly)->Unit(benchmark::kMillisecond);

void BM_RidersMapTakeRiders(benchmark::State& aState) {
  TMap& m = Bench();
  if (m.Routes.Routes.empty()) qtn::qtnNetPeersToMap(&m.Peers, m.Map.get(), m.Table.get(), true, &m.Dir, m.Routes);
  for (auto _ : aState) {
    // Times only collecting riders against the prepared routes and index, without touching the map
    // or table.
    auto riders = qtn::qtnRidersMapTakeRiders(m.Peers, m.Routes.Routes, m.Routes.Index, false, true);
    benchmark::DoNotOptimize(riders.Stars.size());
  }
}
BENCHMARK(BM_RidersMapTakeRiders)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Falls back to the offscreen platform when none is set, before QApplication is built, so the
  // widgets need no display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
