// Route import and route loading.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/rlv_data_eq.h"
#include "ridedata/routes/route_analysis.h"
#include "ridedata/routes/route_file_key.h"

namespace {

namespace fs = std::filesystem;

class TScratch {
 public:
  TScratch() {
    std::string pattern = (fs::temp_directory_path() / "routes-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) fPath = pattern;
    qtn::TqtnRouteFileKey key;
    // Byte i of the key is set to 3 * i, cut to eight bits by the cast, so byte 100 holds 300 -
    // 256 = 44; the key is set before any track or route file is made, since both makers call
    // Scratch() first.
    for (std::size_t i = 0; i < key.Key.size(); ++i) key.Key[i] = static_cast<std::uint8_t>(3 * i);
    qtn::qtnSetRouteFileKey(key);
  }
  ~TScratch() {
    std::error_code ec;
    fs::remove_all(fPath, ec);
  }
  fs::path fPath;
};

// The static is built on the first call and destroyed at program exit, which removes the folder
// and every file the benchmarks wrote into it.
TScratch& Scratch() {
  static TScratch scratch;
  return scratch;
}

// A winding, rolling track: aPoints points about 5 m apart, one a second.
fs::path GpxTrack(int aPoints) {
  // The file name carries the point count, so a track is generated once per process and shared by
  // every benchmark asking for the same count.
  const fs::path file = Scratch().fPath / ("track" + std::to_string(aPoints) + ".gpx");
  if (fs::exists(file)) return file;
  std::ofstream out(file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
         "<trk><name>bench</name><trkseg>\n";
  double lat = 46.5, lon = 7.25;
  char line[256];
  for (int i = 0; i < aPoints; ++i) {
    // The heading swings by up to 1.5 radians on a slow sine, so the track winds instead of
    // running straight.
    const double heading = std::sin(i / 500.0) * 1.5;
    lat += 5.0 / 111195.0 * std::sin(heading);
    lon += 5.0 / (111195.0 * std::cos(lat * M_PI / 180)) * std::cos(heading);
    // A slow 80-m swing plus a 5-m ripple around 500 keeps the elevation between 415 and 585.
    const double ele = 500 + 80 * std::sin(i / 900.0) + 5 * std::sin(i / 37.0);
    // Point i is i seconds after midnight of the first day: i = 3725 gives 01:02:05, and the day
    // moves on every 86,400 points.
    const int s = i % 60, m = (i / 60) % 60, h = i / 3600;
    std::snprintf(line, sizeof line,
                  "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele>"
                  "<time>2021-06-%02dT%02d:%02d:%02dZ</time></trkpt>\n",
                  lat, lon, ele, 1 + h / 24, h % 24, m, s);
    out << line;
  }
  out << "</trkseg></trk></gpx>\n";
  return file;
}

void BM_GpxImport(benchmark::State& aState) {
  const fs::path file = GpxTrack(static_cast<int>(aState.range(0)));
  qtn::TqtnRlvData data;
  for (auto _ : aState) {
    data.LoadFromGpx(file);
    benchmark::DoNotOptimize(data.Count());
  }
  // Items are track points, so the reported rate is points imported per second.
  aState.SetItemsProcessed(aState.iterations() * aState.range(0));
  aState.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_GpxImport)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Baseline: the XML parse alone, to show what the import adds to it.
void BM_GpxParseOnly(benchmark::State& aState) {
  const fs::path file = GpxTrack(static_cast<int>(aState.range(0)));
  for (auto _ : aState) {
    pugi::xml_document doc;
    // Each iteration builds a fresh document, so its set-up and release are timed along with the
    // parse.
    benchmark::DoNotOptimize(doc.load_file(file.c_str()));
  }
}
BENCHMARK(BM_GpxParseOnly)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A 200-km route file with a point every 5 m, as the catalogue finds it.
fs::path RouteFile200km() {
  const fs::path file = Scratch().fPath / "0200_Long.qtnd";
  if (fs::exists(file)) return file;
  qtn::TqtnRlvData data;
  // That is 40,001 points, from 0 m to 200,000 m.
  const int points = 200'000 / 5 + 1;
  for (int i = 0; i < points; ++i) {
    qtn::TqtnRlvRecord p;
    p.Distance = static_cast<float>(i) * 5.0f;
    // Video time runs at a steady 8 m/s: 1,000 m is at 125 s.
    p.VideoTime = p.Distance / 8.0f;
    p.Elevation = 500 + 300 * std::sin(i / 4000.0f);
    // Grade is the slope of the elevation sine, per point divided by 5 m and times 100 for
    // percent: at i = 0 that is 300 / 4000 / 5 * 100 = 1.5.
    p.Grade = 300 * std::cos(i / 4000.0f) / 4000.0f / 5.0f * 100.0f;
    p.Latitude = 46.0f + 0.00003f * static_cast<float>(i % 1000);
    // Points sweep a grid in rows of 1,000: i = 2500 lies at 46.015, 7.00008.
    p.Longitude = 7.0f + 0.00004f * static_cast<float>(i / 1000);
    data.AddRecord(p);
  }
  data.SaveToFile(file);
  return file;
}

void BM_LoadResampleAnalyse200km(benchmark::State& aState) {
  const fs::path file = RouteFile200km();
  for (auto _ : aState) {
    qtn::TqtnRlvData data;
    data.LoadFromFile(file, {}, {});
    qtn::TqtnRlvDataEq eq;
    eq.Build(data);
    qtn::TqtnRlvRouteAnalysisRec analysis;
    // The lambda holds eq by reference, which stays valid because eq lives until the iteration
    // ends.
    qtn::qtnAnalyzeRoute(analysis, 0, eq.Length(), [&eq](float d) { return eq.GetRecordAt(d); });
    benchmark::DoNotOptimize(analysis.DifficultyPoints);
  }
}
BENCHMARK(BM_LoadResampleAnalyse200km)->Unit(benchmark::kMillisecond);

void BM_Load200km(benchmark::State& aState) {
  const fs::path file = RouteFile200km();
  for (auto _ : aState) {
    qtn::TqtnRlvData data;
    data.LoadFromFile(file, {}, {});
    benchmark::DoNotOptimize(data.Count());
  }
}
BENCHMARK(BM_Load200km)->Unit(benchmark::kMillisecond);

void BM_Resample200km(benchmark::State& aState) {
  qtn::TqtnRlvData data;
  // Loading happens once before the loop, so only Build is timed here.
  data.LoadFromFile(RouteFile200km(), {}, {});
  for (auto _ : aState) {
    qtn::TqtnRlvDataEq eq;
    eq.Build(data);
    benchmark::DoNotOptimize(eq.Count());
  }
}
BENCHMARK(BM_Resample200km)->Unit(benchmark::kMillisecond);

void BM_RecordAt(benchmark::State& aState) {
  qtn::TqtnRlvData data;
  data.LoadFromFile(RouteFile200km(), {}, {});
  qtn::TqtnRlvDataEq eq;
  eq.Build(data);
  float d = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(eq.GetRecordAt(d));
    d += 137.3f;
    // Stepping by 137.3 m and wrapping keeps d inside the route: on a 200,000-m length, 199,908.8
    // becomes about 200,046.1 and wraps to about 46.1.
    if (d > eq.Length()) d -= eq.Length();
  }
}
BENCHMARK(BM_RecordAt);

}  // namespace
