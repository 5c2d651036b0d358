/*
 * Times two segment tasks on generated data. The first builds one XML document of video segment
 * lists before timing and measures only reading each video's list into a fresh list. The second
 * first writes 1,000 performances through one store in a temporary folder, then times a second
 * store loading that user's files and asking for the best performances of each of the 200
 * segments. The temporary folder is removed once the timed loop ends.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "ridedata/segments/segment_def.h"
#include "ridedata/segments/segment_performance_data.h"
#include "support/io/folders.h"

namespace {

namespace fs = std::filesystem;

// SEG_LIST of 2,000 videos of 50 km: standard time trials, an equal
// division and ten listed segments each.
void BM_ReadSegLists(benchmark::State& aState) {
  std::string xml = "<VIDEO_LIST>";
  for (int v = 0; v < 2000; ++v) {
    xml += "<VIDEO><SEG_LIST><SEG_STD/>";
    xml += "<SEG_DIV NAME=\"Climb\" POWER_LEVEL=\"3\" COUNT=\"5\" START=\"1000\" STOP=\"20000\"/><SEG_GRP>";
    for (int s = 0; s < 10; ++s) {
      // Segment s runs from 1000 + 4000 s to 3000 + 4000 s, so the last one, s = 9, covers 37,000
      // to 39,000, inside the 50,000 given as the video length.
      xml += "<SEG NAME=\"S" + std::to_string(s) + "\" POWER_LEVEL=\"2\" START=\"" +
             std::to_string(1000 + s * 4000) + "\" STOP=\"" + std::to_string(3000 + s * 4000) + "\"/>";
    }
    xml += "</SEG_GRP></SEG_LIST></VIDEO>";
  }
  xml += "</VIDEO_LIST>";
  pugi::xml_document document;
  document.load_string(xml.c_str());
  for (auto _ : aState) {
    qtn::TqtnRlvSegmentDefList list;
    // The counter restarts each iteration, so every pass reads the same ids.
    int sku = 1;
    for (const pugi::xml_node video : document.child("VIDEO_LIST").children("VIDEO")) {
      std::string skuText = std::to_string(sku++);
      // Zeros pad the id to four characters: 7 becomes "0007" and 2000 stays "2000".
      skuText.insert(0, 4 - skuText.size(), '0');
      qtn::TqtnRlvSegmentDef::ReadSegList(list, skuText, video, 50000);
    }
    benchmark::DoNotOptimize(list.Count());
    // Set on each pass; the value from the last pass is reported.
    aState.counters["segments"] = list.Count();
  }
}
BENCHMARK(BM_ReadSegLists)->Unit(benchmark::kMillisecond);

// A rider's folder of 1,000 one-hour results (200 segments x 5) on one
// video: load them, then the best five of every segment with their points.
void BM_LoadUserFilesAndBest(benchmark::State& aState) {
  // The process id in the name keeps two runs at once from sharing a folder.
  const fs::path root = fs::temp_directory_path() / ("segments-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "program");
  qtn::TqtnFolders folders;
  folders.Initialize(true, root / "program" / "zelvo", root / "tmp");
  {
    qtn::TqtnSegmentPerformanceData writer(&folders);
    for (int segment = 0; segment < 200; ++segment) {
      for (int i = 0; i < 5; ++i) {
        qtn::TqtnSegmentPerformance result;
        // Segment n covers 101 + 100n to 10099 + 100n, so segment 199 covers 20,001 to 29,999; the
        // same ranges are asked for below.
        result.Init("0123", "0000012345", 101 + segment * 100, 10099 + segment * 100);
        result.DateTime = 45550.0 + i;
        // Each of a segment's five results differs by one day and one point, 3,600 to 3,604, with
        // point p at p * 8 (point 3,600 is 28,800).
        result.Points.SetCount(3600 + i);
        for (int p = 0; p < result.Points.Count; ++p) result.Points.Points[static_cast<std::size_t>(p)] = p * 8.0f;
        result.UpdateDuration();
        writer.AddPerformance(result);
      }
    }
  }
  const fs::path folder = folders.GetUserSegPerfDirectory("0000012345");
  qtn::TqtnSegmentPerformanceData store(&folders);
  for (auto _ : aState) {
    store.LoadUserFiles(folder, {"0123"});
    std::size_t points = 0;
    for (int segment = 0; segment < 200; ++segment) {
      for (const auto& best : store.GetBestPerformances("0123", 101 + segment * 100, 10099 + segment * 100, "0000012345")) {
        // Summing the point counts uses every returned result, so the lookups cannot be dropped.
        points += static_cast<std::size_t>(best.Points.Count);
      }
    }
    benchmark::DoNotOptimize(points);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_LoadUserFilesAndBest)->Unit(benchmark::kMillisecond);

}  // namespace
