// The map widget's repaint with the riders map's load: 1,000 route markers
// and lines (300 points each, one every 100 m of a 30 km route) and 500
// rider stars, all within a 1280 x 800 view at zoom 9; lines shown (arg 1)
// or hidden (arg 0). A map full of tiles. The marker hit test of a mouse
// move. The disk cache's byte bound under 5,000 tiles of 1 MiB. And the
// check and decode of one tile, plain or made to cost far beyond its pixels
// (text that inflates, thousands of scans, some hidden from a marker
// reader, image data that runs on past the picture, chunks the decoder
// warns about one by one, tens of thousands of empty deflate blocks or
// comments), and the check alone.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "pages/map/map_widget.h"
#include "pages/map/testing/test_tiles.h"
#include "pages/map/tile_disk_cache.h"
#include "pages/map/tile_image.h"
#include "pages/map/tile_loader.h"

namespace {

using namespace qtn;

struct TLoadedMap {
  TLoadedMap() {
    Map.resize(1280, 800);
    Map.SetMinZoom(5);
    Map.SetMaxZoom(13);
    Map.SetZoom(9);
    Map.SetCenter({43.0, 0.5});
    std::mt19937 lRandom(7);
    std::uniform_real_distribution<double> lX(40, 1240), lY(40, 760), lAngle(0, 6.283);
    TqtnMapShapeGroup& lRoutes = Map.ShapeGroup("routes");
    lRoutes.SetZIndex(1);
    Map.BeginUpdate();
    for (int r = 0; r < 1000; ++r) {
      const QPointF lStart(lX(lRandom), lY(lRandom));
      TqtnMapLine lLine;
      lLine.fOpacity = 128;
      double lHeading = lAngle(lRandom);
      QPointF lAt = lStart;
      for (int p = 0; p < 300; ++p) {
        lLine.fPoints.push_back(Map.WidgetToLatLon(lAt));
        lHeading += 0.05;
        lAt += QPointF(std::cos(lHeading), std::sin(lHeading)) * 0.4;  // about 100 m at zoom 9
      }
      Map.DefaultShapes().AddLine(lLine);
      TqtnMapMarker lMarker;
      lMarker.fPosition = Map.WidgetToLatLon(lStart);
      lMarker.fWidth = lMarker.fHeight = 32;
      lMarker.fOpacity = 50;
      lMarker.fHint = QString("Route %1").arg(r);
      lRoutes.AddMarker(lMarker);
    }
    for (int s = 0; s < 500; ++s) {
      TqtnMapMarker lStar;
      lStar.fShape = TqtnMarkerShape::Star;
      lStar.fPosition = Map.WidgetToLatLon({lX(lRandom), lY(lRandom)});
      lStar.fWidth = lStar.fHeight = 26;
      lStar.fOpacity = 200;
      lStar.fZIndex = 2;
      lStar.fColor = QColor(255, 200, 0);
      lStar.fBorderColor = QColor(0, 255, 255);
      Map.DefaultShapes().AddMarker(lStar);
    }
    Map.EndUpdate();
  }
  TqtnMapWidget Map;
  QImage Target{1280, 800, QImage::Format_ARGB32_Premultiplied};
};

void BM_MapRepaint(benchmark::State& aState) {
  TLoadedMap b;
  b.Map.DefaultShapes().SetLinesVisible(aState.range(0) != 0);
  for (auto _ : aState) {
    b.Map.render(&b.Target);
    benchmark::DoNotOptimize(b.Target.bits());
  }
}
BENCHMARK(BM_MapRepaint)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

// The same map without shapes: what drawing the background costs.
void BM_EmptyMapRepaint(benchmark::State& aState) {
  TqtnMapWidget lMap;
  lMap.resize(1280, 800);
  QImage lTarget(1280, 800, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : aState) {
    lMap.render(&lTarget);
    benchmark::DoNotOptimize(lTarget.bits());
  }
}
BENCHMARK(BM_EmptyMapRepaint)->Unit(benchmark::kMillisecond);

// A 1920 x 1080 map full of tiles (from the disk cache; the address is
// never reached).
void BM_TiledRepaint(benchmark::State& aState) {
  const std::filesystem::path lFolder = std::filesystem::temp_directory_path() / "zelvo_bench_map_tiles";
  std::filesystem::remove_all(lFolder);
  const TqtnTileServer lServer{"http://127.0.0.1:9/{z}/{x}/{y}.png", "", ""};
  std::filesystem::create_directories(lFolder / lServer.CacheFolderName());
  for (int x = 0; x < 64; ++x) {
    for (int y = 0; y < 64; ++y) {
      QImage lTile(256, 256, QImage::Format_RGB32);
      lTile.fill(QColor(x * 4, y * 4, 128));
      lTile.save(QString::fromStdString((lFolder / lServer.CacheFolderName() / qtnTileFileName({6, x, y})).string()),
                 "PNG");
    }
  }
  TqtnMapWidget lMap;
  lMap.resize(1920, 1080);
  lMap.SetDiskCacheFolder(lFolder);
  lMap.SetZoom(6);
  lMap.SetCenter({43.0, 0.5});
  lMap.SetTileServer(lServer);
  QImage lTarget(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  const auto lWanted = static_cast<std::int32_t>(lMap.VisibleTiles().size());
  for (int i = 0; i < 1000 && lMap.TilesInMemory() < lWanted; ++i) {
    lMap.render(&lTarget);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  for (auto _ : aState) {
    lMap.render(&lTarget);
    benchmark::DoNotOptimize(lTarget.bits());
  }
  aState.counters["tiles"] = lMap.TilesInMemory();
  std::filesystem::remove_all(lFolder);
}
BENCHMARK(BM_TiledRepaint)->Unit(benchmark::kMillisecond);

// 5,000 tiles of 1 MiB stored in the disk cache against its default bound
// of 512 MiB, as a server that sends large tiles would have them kept: the
// time a store takes (the write, its sync and the trims), the most the
// cache counted after any store, and the bytes of the files found in the
// folder every 100 stores and at the end (neither above 512 MiB).
void BM_TileDiskCacheBound(benchmark::State& aState) {
  namespace fs = std::filesystem;
  const fs::path lFolder = fs::temp_directory_path() / ("zelvo_bench_tile_disk_cache_" + std::to_string(::getpid()));
  const auto lOnDisk = [&] {
    std::int64_t lBytes = 0;
    for (const auto& lEntry : fs::recursive_directory_iterator(lFolder))
      if (lEntry.is_regular_file()) lBytes += static_cast<std::int64_t>(lEntry.file_size());
    return lBytes;
  };
  const std::string lTile(std::size_t{1} << 20, '\x5A');
  const auto lTiles = static_cast<int>(aState.range(0));
  std::int64_t lMostCounted = 0;
  std::int64_t lMostOnDisk = 0;
  for (auto _ : aState) {
    fs::remove_all(lFolder);
    TqtnTileDiskCache lCache(lFolder, TqtnTileDiskCache::cDefaultBytes);
    for (int i = 0; i < lTiles; ++i) {
      lCache.Store(lFolder / "server" / qtnTileFileName({13, 4000 + i % 100, 2800 + i / 100}), lTile);
      lMostCounted = std::max(lMostCounted, lCache.Bytes());
      if (i % 100 == 99) {
        aState.PauseTiming();
        lMostOnDisk = std::max(lMostOnDisk, lOnDisk());
        aState.ResumeTiming();
      }
    }
  }
  aState.counters["tiles"] = lTiles;
  aState.counters["most_counted_MiB"] = static_cast<double>(lMostCounted) / (1 << 20);
  aState.counters["most_on_disk_MiB"] = static_cast<double>(lMostOnDisk) / (1 << 20);
  aState.counters["on_disk_at_end_MiB"] = static_cast<double>(lOnDisk()) / (1 << 20);
  aState.counters["bound_MiB"] = static_cast<double>(TqtnTileDiskCache::cDefaultBytes) / (1 << 20);
  aState.counters["store"] = benchmark::Counter(lTiles, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
  fs::remove_all(lFolder);
}
BENCHMARK(BM_TileDiskCacheBound)->Arg(5000)->ArgName("tiles")->Iterations(1)->Unit(benchmark::kSecond);

// One tile of each kind a server may send, made here: plain ones and ones
// made to cost far beyond their pixels, each within the 1 MiB bound of a
// tile.
std::string BenchTile(int aKind, std::string& aName) {
  const QImage lPicture = test::qtnFilledImage(256, 256);
  const auto lProgressiveUpTo1MiB = [] {
    const std::string lJpeg = test::qtnEncodedImage(test::qtnFilledImage(512, 512), "JPG", true);
    const std::size_t lLastScan = lJpeg.size() - 2 - lJpeg.rfind("\xFF\xDA");
    const int lScans = test::qtnJpegScansAsWritten(lJpeg) +
                       static_cast<int>((TqtnTileLoader::cMaxTileBytes - 8 - lJpeg.size()) / lLastScan);
    return test::qtnJpegWithScans(lJpeg, lScans);
  };
  test::TqtnPngMaking lRgb256;
  lRgb256.fWidth = lRgb256.fHeight = 256;
  test::TqtnPngMaking lGrey256 = lRgb256;
  lGrey256.fColourType = 0;
  test::TqtnPngMaking lRgba512;
  lRgba512.fWidth = lRgba512.fHeight = 512;
  lRgba512.fColourType = 6;
  test::TqtnPngMaking lRgba512Of16 = lRgba512;
  lRgba512Of16.fBitDepth = 16;
  const auto lJpegOfComments = [](int aComments) {
    return test::qtnJpegWithSegments(test::qtnEncodedImage(test::qtnFilledImage(256, 256), "JPG"), 0xFE, aComments);
  };
  switch (aKind) {
    case 0: aName = "plain PNG 256 x 256 (Qt's)"; return test::qtnEncodedImage(lPicture, "PNG");
    case 1: {
      aName = "PNG, 129 zTXt chunks of 7.9 MB inflated";
      std::string lText;
      for (int i = 0; i < 129; ++i) lText += test::qtnZtxtChunk(7'900'000);
      return test::qtnPngWithChunks(test::qtnEncodedImage(lPicture, "PNG"), lText, "");
    }
    case 2: aName = "plain JPEG 512 x 512 (Qt's)"; return test::qtnEncodedImage(test::qtnFilledImage(512, 512), "JPG");
    case 3: aName = "progressive JPEG, its last scan repeated up to 1 MiB"; return lProgressiveUpTo1MiB();
    case 4:
      aName = "the same after a comment of length 0";
      return test::qtnJpegWithSegmentFirst(lProgressiveUpTo1MiB(), 0xFE, 0);
    case 5:
      aName = "JPEG hiding scans behind markers 0x02 where restart markers are due";
      return test::qtnJpegFullOfHiddenScans(TqtnTileLoader::cMaxTileBytes);
    case 6: aName = "plain PNG 256 x 256 (RGB, written here)"; return test::qtnPngMade(lRgb256);
    case 7:
      aName = "PNG 256 x 256, its image data running on with 1000 MiB of zeros";
      return test::qtnPngWithZeros(256, std::uint64_t{1000} << 20, true);
    case 8:
      aName = "PNG 512 x 512, zeros after the picture up to 1 MiB";
      return test::qtnPngWithZeros(512, std::uint64_t{980} << 20, true);
    case 9:
      aName = "PNG whose header says 1 x 1, the image data of 256 x 256 and 1000 MiB of zeros";
      return test::qtnPngWithZeros(256, std::uint64_t{1000} << 20, true, false, 1);
    case 10:
      aName = "PNG 512 x 512 interlaced, its stream of zeros unended";
      return test::qtnPngWithZeros(512, std::uint64_t{980} << 20, false, true);
    case 11: aName = "PNG of 65,371 tRNS chunks"; return test::qtnPngWithTransparencies(65'371);
    case 12: aName = "plain PNG 256 x 256 grey (written here)"; return test::qtnPngMade(lGrey256);
    case 13:
      aName = "PNG 256 x 256 grey, 80,000 empty deflate blocks before the picture";
      return test::qtnPngWithEmptyBlocks(lGrey256, 80'000);
    case 14: aName = "plain PNG 512 x 512 RGBA (written here)"; return test::qtnPngMade(lRgba512);
    case 15:
      aName = "PNG 512 x 512 RGBA, 85,000 empty deflate blocks before the picture";
      return test::qtnPngWithEmptyBlocks(lRgba512, 85'000);
    case 16: aName = "plain PNG 512 x 512 RGBA of 16 bits (written here)"; return test::qtnPngMade(lRgba512Of16);
    case 17:
      aName = "PNG 512 x 512 RGBA of 16 bits, 85,000 empty deflate blocks before the picture";
      return test::qtnPngWithEmptyBlocks(lRgba512Of16, 85'000);
    case 18: aName = "plain JPEG 256 x 256 (Qt's)"; return lJpegOfComments(0);
    case 19: aName = "JPEG 256 x 256, 4,000 empty comments"; return lJpegOfComments(4'000);
    case 20: aName = "JPEG 256 x 256, 16,000 empty comments"; return lJpegOfComments(16'000);
    default: aName = "JPEG 256 x 256, 32,000 empty comments"; return lJpegOfComments(32'000);
  }
}
constexpr int cBenchTiles = 22;

// One tile (BenchTile) checked and decoded as the loader does (qtnCheckTile,
// then qtnDecodeCheckedTile when accepted): the time it takes and the
// most memory resident while it is checked and decoded, above what was
// resident before; the lines the decoders wrote to the log.
void BM_TileCheckAndDecode(benchmark::State& aState) {
  const auto lPeakResident = [] {
    std::ifstream lStatus("/proc/self/status");
    std::string lLine;
    while (std::getline(lStatus, lLine)) {
      if (lLine.rfind("VmHWM:", 0) == 0) return std::stoll(lLine.substr(6)) * 1024;
    }
    return 0LL;
  };
  const auto lResetPeak = [] { std::ofstream("/proc/self/clear_refs") << "5"; };
  std::string lName;
  const std::string lTile = BenchTile(static_cast<int>(aState.range(0)), lName);
  if (lTile.size() > TqtnTileLoader::cMaxTileBytes) aState.SkipWithError("the tile is over 1 MiB");
  static std::int64_t sLogLines = 0;
  sLogLines = 0;
  const QtMessageHandler lPrevious =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++sLogLines; });
  lResetPeak();
  const long long lBefore = lPeakResident();
  bool lDecoded = false;
  TqtnTileVerdict lVerdict = TqtnTileVerdict::Empty;
  for (auto _ : aState) {
    const TqtnTileHeader lHeader =
        qtnCheckTile(lTile, TqtnTileLoader::cMaxTilePixels, TqtnTileLoader::cMaxTileBytes);
    const QImage lImage = qtnDecodeCheckedTile(lTile, lHeader);
    lVerdict = lHeader.fVerdict;
    lDecoded = !lImage.isNull();
    benchmark::DoNotOptimize(lImage.constBits());
  }
  qInstallMessageHandler(lPrevious);
  aState.SetLabel(lName);
  aState.counters["tile_KiB"] = static_cast<double>(lTile.size()) / 1024;
  // A JPEG's FF DA sequences: its scans, those hidden from a marker reader too.
  if (lTile.rfind("\xFF\xD8", 0) == 0) aState.counters["FF_DA"] = test::qtnJpegScansAsWritten(lTile);
  aState.counters["accepted"] = lVerdict == TqtnTileVerdict::Accepted ? 1 : 0;
  aState.counters["decoded"] = lDecoded ? 1 : 0;
  aState.counters["peak_added_MiB"] = static_cast<double>(lPeakResident() - lBefore) / (1 << 20);
  aState.counters["log_lines"] = benchmark::Counter(static_cast<double>(sLogLines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TileCheckAndDecode)->DenseRange(0, cBenchTiles - 1)->ArgName("tile")->Unit(benchmark::kMillisecond);

// The check alone of the same tiles, and what it did: the deflate blocks
// of a PNG's image data it went through, the comment and application
// segments of a JPEG it counted.
void BM_TileCheck(benchmark::State& aState) {
  std::string lName;
  const std::string lTile = BenchTile(static_cast<int>(aState.range(0)), lName);
  const QtMessageHandler lPrevious = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  TqtnTileHeader lHeader;
  for (auto _ : aState) {
    lHeader = qtnCheckTile(lTile, TqtnTileLoader::cMaxTilePixels, TqtnTileLoader::cMaxTileBytes);
    benchmark::DoNotOptimize(lHeader.fVerdict);
  }
  qInstallMessageHandler(lPrevious);
  aState.SetLabel(lName);
  aState.counters["tile_KiB"] = static_cast<double>(lTile.size()) / 1024;
  aState.counters["accepted"] = lHeader.fVerdict == TqtnTileVerdict::Accepted ? 1 : 0;
  aState.counters["verdict"] = static_cast<double>(lHeader.fVerdict);
  aState.counters["blocks"] = static_cast<double>(lHeader.fWork.fBlocks);
  aState.counters["segments"] = lHeader.fWork.fSegments;
}
BENCHMARK(BM_TileCheck)->DenseRange(0, cBenchTiles - 1)->ArgName("tile")->Unit(benchmark::kMillisecond);

void BM_MarkerHitTest(benchmark::State& aState) {
  TLoadedMap b;
  int i = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(b.Map.MarkerAt(QPoint(40 + (i * 37) % 1200, 40 + (i * 53) % 720)));
    ++i;
  }
}
BENCHMARK(BM_MarkerHitTest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
