/*
 * Times a ride log on two paths. The first commits one point at a time to a log backed by a file,
 * with the sync call either replaced by a no-op or left as it is. The second exports a
 * 14,400-point log to TCX, either into a memory stream or as files in a folder. Both benchmarks
 * share the one-part definition from Definition and fill points with FillPoint, whose values move
 * with the point index. Each benchmark makes its folder with BenchFolder and removes it when done.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ridedata/ridelog/ride_export_tcx.h"
#include "support/io/stream.h"

namespace {

// The per-process name keeps parallel runs apart; create_directories does nothing if the folder
// already exists.
std::filesystem::path BenchFolder() {
  auto path = std::filesystem::temp_directory_path() / ("ridelog-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(path);
  return path;
}

qtn::TqtnRideLogDef Definition() {
  qtn::TqtnRideLogDef def;
  def.SetParts({qtn::TqtnRideLogDefPart::Create("0169", 120000.0f, 0.0f, 120000.0f)});
  return def;
}

void FillPoint(qtn::TqtnRideLogPoint& aPoint, int aIndex) {
  // Advances by 1/86400 per index, so point 86400 lands exactly 1.0 past the base.
  aPoint.TimeStamp = 45500.0 + aIndex / 86400.0;
  aPoint.Elapsed = 1.0;
  aPoint.Distance = 8.3f;
  aPoint.Speed = 8.3f;
  aPoint.HeartRate = 140.0f;
  aPoint.Cadence = 88.5f;
  // Position and altitude creep with the index so no two points are alike; point 100 sits at
  // latitude 45.101.
  aPoint.Latitude = 45.1f + aIndex * 1e-5f;
  aPoint.Longitude = 6.07f + aIndex * 1e-5f;
  aPoint.Altitude = 700.0f + aIndex * 0.01f;
  aPoint.Power = 230.0f;
  aPoint.Energy = 0.23f;
}

// One committed point of a live ride; aSync 1 with the real data sync.
void BM_CommitPoint(benchmark::State& aState) {
  const auto folder = BenchFolder();
  qtn::TqtnRideLog log;
  // Set before CreateFile; the lambda ignores its argument and returns 0.
  if (aState.range(0) == 0) log.SetSyncFunction([](int) { return 0; });
  log.CreateFile(folder / "bench.ride_state", 0.0f, Definition());
  int i = 0;
  for (auto _ : aState) {
    // i keeps counting across iterations, so timestamps keep rising however many points are
    // committed.
    FillPoint(log.AddPoint(), i++);
    log.CommitPoint();
  }
  log.DeleteFile();
  std::filesystem::remove_all(folder);
  // Reports committed points per second.
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_CommitPoint)->Arg(0)->Arg(1)->ArgName("sync");

// Export of a four-hour ride (14400 points) as one TCX document in memory,
// and to a file through the safe replace.
void BM_ExportFourHourRide(benchmark::State& aState) {
  qtn::TqtnRideLog log;
  log.SetDefinition(Definition());
  // Built in memory once, outside the timed loop: 4 * 3600 = 14,400 points, with SetDefinition in
  // place of CreateFile.
  for (int i = 0; i < 4 * 3600; ++i) {
    FillPoint(log.AddPoint(), i);
    log.CommitPoint();
  }
  log.AssignActivities(false, false);
  const auto folder = BenchFolder();
  std::size_t bytes = 0;
  for (auto _ : aState) {
    if (aState.range(0) == 0) {
      yrn::TyrnMemoryStream stream;
      qtn::TqtnRideExportTcx(stream, log).ExportActivity(0, false);
      bytes = stream.Data().size();
    } else {
      const auto files =
          qtn::TqtnRideLogExport::ExportActivities<qtn::TqtnRideExportTcx>(log, folder, "_R01", "tcx", false);
      benchmark::DoNotOptimize(files);
    }
  }
  std::filesystem::remove_all(folder);
  aState.counters["points"] = static_cast<double>(log.PointCount());
  // bytes stays 0 in file mode, so only the memory run reports it.
  if (bytes != 0) aState.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportFourHourRide)->Arg(0)->Arg(1)->ArgName("file")->Unit(benchmark::kMillisecond);

}  // namespace
