// The map widget against a tile server on loopback (TqtnHttpTestServer)
// that serves PNG tiles made here, one colour per tile: which tiles are asked
// for and how often, the disk cache, answers that are not tiles, damaged
// cache files, the retry after a pause, servers that never share tiles,
// tiles that would cost far more than their pixels, and a loader told to stop
// in the middle of a batch. The loader's worker thread runs for real.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "network/testing/hanging_name_lookup.h"
#include "network/testing/http_test_server.h"
#include "pages/map/map_widget.h"
#include "pages/map/testing/test_tiles.h"
#include "pages/map/tile_loader.h"
#include "support/crypto/sha1.h"
#include "support/io/safe_file.h"
#include "support/platform/clock.h"
#include "support/platform/service_settings.h"

// Colours print as "#rrggbb" in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& aColor, std::ostream* aOut) { *aOut << aColor.name().toStdString(); }
QT_END_NAMESPACE

namespace qtn {
namespace {

namespace fs = std::filesystem;
using test::TqtnHttpTestServer;

constexpr int cWait = 10000;  // watchdog, milliseconds
const QColor cBackground(40, 40, 40);
const std::string cAppId = "KEYID0123456789ABCDE";
const std::string cAppCode = "key-code_0123456789abc";

// The colour of tile (x, y) of a server numbered aServer.
QColor TileColor(int aServer, int aX, int aY) { return QColor(20 + aX * 50, 20 + aY * 50, 60 + aServer * 80); }

std::string Png(const QColor& aColor) {
  QImage lImage(qtnTileSize, qtnTileSize, QImage::Format_RGB32);
  lImage.fill(aColor);
  QByteArray lBytes;
  QBuffer lBuffer(&lBytes);
  lBuffer.open(QIODevice::WriteOnly);
  lImage.save(&lBuffer, "PNG");
  return lBytes.toStdString();
}

void WriteFile(const fs::path& aPath, const std::string& aBytes) {
  fs::create_directories(aPath.parent_path());
  std::ofstream(aPath, std::ios::binary) << aBytes;
}

// Test images: one colour, encoded by Qt in aFormat.
QImage Filled(int aWidth, int aHeight) {
  QImage lImage(aWidth, aHeight, QImage::Format_RGB32);
  lImage.fill(QColor(90, 120, 150));
  return lImage;
}

std::string Encoded(const QImage& aImage, const char* aFormat) {
  QByteArray lBytes;
  QBuffer lBuffer(&lBytes);
  lBuffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(aImage.save(&lBuffer, aFormat)) << aFormat;
  return lBytes.toStdString();
}

// One bit a pixel: a large picture in a small PNG file.
std::string MonoPng(int aWidth, int aHeight) {
  QImage lImage(aWidth, aHeight, QImage::Format_Mono);
  lImage.fill(1);
  return Encoded(lImage, "PNG");
}

// Pictures of the tiles made here: 256 x 256 grey, 512 x 512 RGBA.
test::TqtnPngMaking Grey256() {
  test::TqtnPngMaking lMaking;
  lMaking.fWidth = lMaking.fHeight = 256;
  lMaking.fColourType = 0;
  return lMaking;
}
test::TqtnPngMaking Rgba512() {
  test::TqtnPngMaking lMaking;
  lMaking.fWidth = lMaking.fHeight = 512;
  lMaking.fColourType = 6;
  return lMaking;
}

void PutLe(std::string& aOut, std::uint32_t aValue, int aBytes) {
  for (int i = 0; i < aBytes; ++i) aOut += static_cast<char>((aValue >> (8 * i)) & 0xFF);
}

// An icon file of one image whose directory entry says aWidth x aHeight,
// holding aPng as the image.
std::string IcoAround(const std::string& aPng, int aWidth, int aHeight) {
  std::string lIco;
  PutLe(lIco, 0, 2);  // reserved
  PutLe(lIco, 1, 2);  // type: icon
  PutLe(lIco, 1, 2);  // one image
  PutLe(lIco, static_cast<std::uint32_t>(aWidth & 0xFF), 1);
  PutLe(lIco, static_cast<std::uint32_t>(aHeight & 0xFF), 1);
  PutLe(lIco, 0, 1);   // colours
  PutLe(lIco, 0, 1);   // reserved
  PutLe(lIco, 1, 2);   // planes
  PutLe(lIco, 32, 2);  // bits a pixel
  PutLe(lIco, static_cast<std::uint32_t>(aPng.size()), 4);
  PutLe(lIco, 22, 4);  // offset of the image: after this directory
  return lIco + aPng;
}

// A GIF of one white pixel (Qt writes no GIF).
std::string Gif1x1() {
  static const unsigned char cBytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,
                                         0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0x2C, 0,    0,    0,    0,
                                         1,    0,    1,    0,    0,    2,    2,    0x44, 1,    0,    0x3B};
  return std::string(reinterpret_cast<const char*>(cBytes), sizeof cBytes);
}

// A lossless WebP of one pixel.
std::string WebP1x1() {
  static const unsigned char cBytes[] = {'R',  'I',  'F',  'F',  0x1A, 0,    0,    0,    'W',  'E',  'B',
                                         'P',  'V',  'P',  '8',  'L',  0x0D, 0,    0,    0,    0x2F, 0,
                                         0,    0,    0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xFE, 0x07, 0};
  return std::string(reinterpret_cast<const char*>(cBytes), sizeof cBytes);
}

// A server with every tile of zoom 2 in the folder "/<id>/<code>/".
struct TTileServer {
  explicit TTileServer(const fs::path& aFolder, int aNumber) {
    for (int x = 0; x < 4; ++x) {
      for (int y = 0; y < 4; ++y) {
        WriteFile(aFolder / "2" / std::to_string(x) / (std::to_string(y) + ".png"), Png(TileColor(aNumber, x, y)));
      }
    }
    fServer.ServeFolder("/" + cAppId + "/" + cAppCode + "/", aFolder);
  }
  TqtnTileServer Address() const {
    return {"http://" + fServer.Host() + "/{app_id}/{app_code}/{z}/{x}/{y}.png", cAppId, cAppCode};
  }
  static std::string Target(int aX, int aY) {
    return "/" + cAppId + "/" + cAppCode + "/2/" + std::to_string(aX) + "/" + std::to_string(aY) + ".png";
  }
  TqtnHttpTestServer fServer;
};

class MapTiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = fs::temp_directory_path() /
            ("zelvo_map_tiles_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fRoot);
    fs::create_directories(fRoot);
  }
  void TearDown() override { fs::remove_all(fRoot); }

  // A 600 x 400 map at zoom 2 centred on 0 N 0 E: its top left is world
  // pixel (212, 312), so tiles x 0..3 of rows 1 and 2 show (8 tiles).
  std::unique_ptr<TqtnMapWidget> NewMap(const TqtnTileServer& aServer) {
    auto lMap = std::make_unique<TqtnMapWidget>();
    lMap->SetClock(fClock);
    lMap->SetBackgroundColor(cBackground);
    lMap->SetDiskCacheFolder(fRoot / "cache");
    lMap->resize(600, 400);
    lMap->SetZoom(2);
    lMap->SetCenter({0.0, 0.0});
    lMap->SetTileServer(aServer);
    return lMap;
  }

  // Paints (which asks for the visible tiles) until aDone holds.
  static bool WaitFor(TqtnMapWidget& aMap, const std::function<bool()>& aDone) {
    return QTest::qWaitFor(
        [&] {
          aMap.grab();
          return aDone();
        },
        cWait);
  }

  // The colour at the middle of tile (x, y)'s visible part.
  static QColor ColorOfTile(const QImage& aImage, int aX, int aY) {
    const int lLeft = std::max(aX * 256 - 212, 0);
    const int lRight = std::min(aX * 256 + 256 - 212, 600);
    const int lTop = std::max(aY * 256 - 312, 0);
    const int lBottom = std::min(aY * 256 + 256 - 312, 400);
    return aImage.pixelColor((lLeft + lRight) / 2, (lTop + lBottom) / 2);
  }

  // A loader of aServer with the disk cache below the test's folder.
  TqtnTileLoader::TOptions LoaderOptions(const TTileServer& aServer) const {
    TqtnTileLoader::TOptions lOptions;
    lOptions.fServer = aServer.Address();
    lOptions.fDiskFolder = fRoot / "cache";
    return lOptions;
  }

  // Puts aTiles[i] on aServer as tile (i, 1) of zoom 2 and in the disk cache
  // as tile (i, 2), which the server then has as well when aBoth, and only
  // these (the server's own tiles of zoom 2 go); returns their keys.
  std::vector<TqtnTileKey> PlaceTiles(const TTileServer& aServer, const std::vector<std::string>& aTiles, bool aBoth) {
    fs::remove_all(fRoot / "server" / "2");
    std::vector<TqtnTileKey> lKeys;
    for (std::size_t i = 0; i < aTiles.size(); ++i) {
      EXPECT_LT(aTiles[i].size(), TqtnTileLoader::cMaxTileBytes) << i;
      const int x = static_cast<int>(i);
      WriteFile(fRoot / "server" / "2" / std::to_string(x) / "1.png", aTiles[i]);
      if (aBoth) WriteFile(fRoot / "server" / "2" / std::to_string(x) / "2.png", aTiles[i]);
      WriteFile(fRoot / "cache" / aServer.Address().CacheFolderName() / qtnTileFileName({2, x, 2}), aTiles[i]);
      lKeys.push_back({2, x, 1});
      lKeys.push_back({2, x, 2});
    }
    return lKeys;
  }

  // Asks aLoader for aKeys and waits for all their results.
  static bool LoadAll(TqtnTileLoader& aLoader, const std::vector<TqtnTileKey>& aKeys,
                      std::map<TqtnTileKey, TqtnTileResult>& aResults) {
    aLoader.Want(aKeys);
    return QTest::qWaitFor(
        [&] {
          for (TqtnTileResult& lResult : aLoader.TakeResults()) aResults[lResult.fKey] = std::move(lResult);
          return aResults.size() == aKeys.size();
        },
        cWait);
  }

  static std::set<std::pair<int, int>> AllVisible() {
    std::set<std::pair<int, int>> lTiles;
    for (int x = 0; x < 4; ++x) {
      for (int y = 1; y <= 2; ++y) lTiles.insert({x, y});
    }
    return lTiles;
  }

  fs::path fRoot;
  yrn::TyrnManualClock fClock;
};

TEST_F(MapTiles, EachVisibleTileIsRequestedOnceAndShowsItsColour) {
  TTileServer lServer(fRoot / "server", 0);
  auto lMap = NewMap(lServer.Address());
  ASSERT_EQ(lMap->VisibleTiles().size(), 8u);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  // More paints and moves within the same tiles ask for nothing more.
  for (int i = 0; i < 5; ++i) {
    lMap->grab();
    QTest::qWait(20);
  }
  lMap->SetCenter(lMap->WidgetToLatLon(QPointF(310, 200)));
  lMap->grab();
  QTest::qWait(100);

  std::multiset<std::string> lTargets;
  for (const std::string& lTarget : lServer.fServer.RequestedTargets()) lTargets.insert(lTarget);
  std::multiset<std::string> lExpected;
  for (const auto& [x, y] : AllVisible()) lExpected.insert(TTileServer::Target(x, y));
  EXPECT_EQ(lTargets, lExpected);

  const QImage lShot = lMap->grab().toImage();
  lMap->SetCenter({0.0, 0.0});
  const QImage lBack = lMap->grab().toImage();
  for (const auto& [x, y] : AllVisible()) {
    EXPECT_EQ(ColorOfTile(lBack, x, y), TileColor(0, x, y)) << x << "," << y;
  }
  EXPECT_EQ(lMap->TilesFailed(), 0);
}

TEST_F(MapTiles, ASecondMapWithTheServerStoppedShowsTheTilesFromTheDiskCache) {
  auto lServer = std::make_unique<TTileServer>(fRoot / "server", 0);
  const TqtnTileServer lAddress = lServer->Address();
  {
    auto lMap = NewMap(lAddress);
    ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  }
  // One folder per server, named by the template without keys; file names
  // from the numbers only. The keys appear in no path.
  const fs::path lFolder = fRoot / "cache" / yrn::yrnSha1Hex(lAddress.fTemplate);
  ASSERT_TRUE(fs::is_directory(lFolder));
  std::set<std::string> lFiles;
  for (const auto& lEntry : fs::recursive_directory_iterator(fRoot / "cache")) {
    const std::string lPath = lEntry.path().string();
    EXPECT_EQ(lPath.find(cAppId), std::string::npos) << lPath;
    EXPECT_EQ(lPath.find(cAppCode), std::string::npos) << lPath;
    if (lEntry.is_regular_file()) lFiles.insert(lEntry.path().filename().string());
  }
  std::set<std::string> lExpected;
  for (const auto& [x, y] : AllVisible()) lExpected.insert(qtnTileFileName({2, x, y}));
  EXPECT_EQ(lFiles, lExpected);

  lServer.reset();
  auto lMap = NewMap(lAddress);
  int lFromDisk = 0;
  QObject::connect(lMap.get(), &TqtnMapWidget::TileLoaded, [&] { ++lFromDisk; });
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  EXPECT_EQ(lFromDisk, 8);
  const QImage lShot = lMap->grab().toImage();
  for (const auto& [x, y] : AllVisible()) {
    EXPECT_EQ(ColorOfTile(lShot, x, y), TileColor(0, x, y)) << x << "," << y;
  }
}

TEST_F(MapTiles, AnswersThatAreNotTilesAndDamagedCacheFilesLeaveTheBackground) {
  TTileServer lServer(fRoot / "server", 0);
  const TqtnTileServer lAddress = lServer.Address();
  using F = TqtnHttpTestServer::TFault;
  lServer.fServer.SetFault(TTileServer::Target(0, 1), F::Status404);
  lServer.fServer.SetFault(TTileServer::Target(1, 1), F::Status500);
  WriteFile(fRoot / "server/2/2/1.png", std::string(5u << 20, '\x89'));  // 5 MiB
  WriteFile(fRoot / "server/2/3/1.png", "<html>not a tile</html>");
  // Tile (0, 2): a truncated file in the cache, and the server says 404.
  // Tile (1, 2): a truncated file in the cache, and the server has the tile.
  const fs::path lFolder = fRoot / "cache" / lAddress.CacheFolderName();
  const std::string lGood = Png(TileColor(0, 0, 2));
  WriteFile(lFolder / qtnTileFileName({2, 0, 2}), lGood.substr(0, lGood.size() / 2));
  WriteFile(lFolder / qtnTileFileName({2, 1, 2}), lGood.substr(0, lGood.size() / 2));
  lServer.fServer.SetFault(TTileServer::Target(0, 2), F::Status404);
  // Tile (3, 2): the connection closes in the middle of the body.
  lServer.fServer.SetFault(TTileServer::Target(3, 2), F::CloseMidBody);

  auto lMap = NewMap(lAddress);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() + lMap->TilesFailed() == 8; }));
  EXPECT_EQ(lMap->TilesFailed(), 6);
  const QImage lShot = lMap->grab().toImage();
  for (const auto& [x, y] : std::set<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {3, 2}}) {
    EXPECT_FALSE(lMap->HasTile({2, x, y}));
    EXPECT_EQ(ColorOfTile(lShot, x, y), cBackground) << x << "," << y;
    EXPECT_FALSE(fs::exists(lFolder / qtnTileFileName({2, x, y}))) << x << "," << y;
  }
  // The damaged file was deleted and the tile fetched again, and stored.
  EXPECT_EQ(ColorOfTile(lShot, 1, 2), TileColor(0, 1, 2));
  EXPECT_EQ(yrn::yrnReadWholeFile(lFolder / qtnTileFileName({2, 1, 2})).size(), Png(TileColor(0, 1, 2)).size());
  EXPECT_EQ(ColorOfTile(lShot, 2, 2), TileColor(0, 2, 2));
}

TEST_F(MapTiles, ACacheFileOlderThanTheDaysKeptIsFetchedAgain) {
  TTileServer lServer(fRoot / "server", 0);
  const TqtnTileServer lAddress = lServer.Address();
  // Tile (1, 1) in the cache, 3 days old, in another colour than the
  // server's; tile (2, 1) likewise, 1 day old.
  const fs::path lFolder = fRoot / "cache" / lAddress.CacheFolderName();
  const fs::path lOld = lFolder / qtnTileFileName({2, 1, 1});
  const fs::path lYoung = lFolder / qtnTileFileName({2, 2, 1});
  WriteFile(lOld, Png(QColor(1, 2, 3)));
  WriteFile(lYoung, Png(QColor(1, 2, 3)));
  fs::last_write_time(lOld, fs::file_time_type::clock::now() - std::chrono::hours(72));
  fs::last_write_time(lYoung, fs::file_time_type::clock::now() - std::chrono::hours(24));
  auto lMap = NewMap(lAddress);
  lMap->SetDiskCacheDays(2);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  const QImage lShot = lMap->grab().toImage();
  EXPECT_EQ(ColorOfTile(lShot, 1, 1), TileColor(0, 1, 1));
  EXPECT_EQ(ColorOfTile(lShot, 2, 1), QColor(1, 2, 3));
  EXPECT_EQ(lServer.fServer.RequestedTargets().size(), 7u);
}

TEST_F(MapTiles, AnInactiveMapAsksForNothing) {
  TTileServer lServer(fRoot / "server", 0);
  auto lMap = NewMap(lServer.Address());
  lMap->SetActive(false);
  lMap->grab();
  QTest::qWait(200);
  lMap->grab();
  EXPECT_EQ(lServer.fServer.Connections(), 0);
  lMap->SetActive(true);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
}

TEST_F(MapTiles, AFailedTileIsAskedAgainOnlyAfterThePause) {
  TTileServer lServer(fRoot / "server", 0);
  using F = TqtnHttpTestServer::TFault;
  const std::string lTarget = TTileServer::Target(2, 2);
  lServer.fServer.SetFault(lTarget, F::Status500);
  auto lMap = NewMap(lServer.Address());
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 7 && lMap->TilesFailed() == 1; }));
  lServer.fServer.SetFault(lTarget, F::None);
  const auto lCount = [&] {
    int n = 0;
    for (const std::string& t : lServer.fServer.RequestedTargets()) n += t == lTarget ? 1 : 0;
    return n;
  };

  fClock.AdvanceSeconds(TqtnMapWidget::cTileRetrySeconds - 1.0);
  lMap->RequestVisibleTiles();
  lMap->grab();
  QTest::qWait(200);
  EXPECT_EQ(lCount(), 1);
  EXPECT_FALSE(lMap->HasTile({2, 2, 2}));

  fClock.AdvanceSeconds(1.0);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->HasTile({2, 2, 2}); }));
  EXPECT_EQ(lCount(), 2);
  EXPECT_EQ(lMap->TilesFailed(), 0);
  EXPECT_EQ(ColorOfTile(lMap->grab().toImage(), 2, 2), TileColor(0, 2, 2));
}

// The low-speed limit of service.ini ends a transfer that stalls; the tile
// is then a failed one.
TEST_F(MapTiles, AStalledTransferEndsAtTheLowSpeedTimeOut) {
  std::ofstream(fRoot / "service.ini") << "connect_timeout_seconds = 1\nlow_speed_timeout_seconds = 1\n";
  yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
  TTileServer lServer(fRoot / "server", 0);
  lServer.fServer.SetFault(TTileServer::Target(1, 1), TqtnHttpTestServer::TFault::Stall);
  auto lMap = NewMap(lServer.Address());
  const bool lDone = WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 7 && lMap->TilesFailed() == 1; });
  lServer.fServer.ReleaseStalls();
  yrn::yrnSetServiceSettingsFile({});
  ASSERT_TRUE(lDone);
  EXPECT_FALSE(lMap->HasTile({2, 1, 1}));
  EXPECT_EQ(ColorOfTile(lMap->grab().toImage(), 1, 1), cBackground);
}

// A server that trickles every tile: each transfer ends at the limits of
// service.ini and frees its slot, so all eight visible tiles are asked for
// (four slots) and fail; no transfer holds its slot for ever.
TEST_F(MapTiles, TricklingTransfersEndAndFreeTheirSlots) {
  struct TCase {
    const char* fWhat;
    const char* fSettings;
    std::size_t fBytesPerSecond;
  };
  const TCase lCases[] = {
      {"slower than low_speed_limit_bytes",
       "low_speed_limit_bytes = 1024\nlow_speed_timeout_seconds = 1\nsmall_file_timeout_seconds = 3600\n", 200},
      {"fast enough, never done",
       "low_speed_limit_bytes = 1\nlow_speed_timeout_seconds = 3600\nsmall_file_timeout_seconds = 1\n", 4000},
  };
  for (const TCase& lCase : lCases) {
    std::ofstream(fRoot / "service.ini") << lCase.fSettings;
    yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
    TTileServer lServer(fRoot / "server", 0);
    for (const auto& [x, y] : AllVisible()) {
      lServer.fServer.SetTrickle(TTileServer::Target(x, y), lCase.fBytesPerSecond, 512u << 10);
    }
    auto lMap = NewMap(lServer.Address());
    const bool lDone = QTest::qWaitFor(
        [&] {
          lMap->grab();
          return lMap->TilesFailed() == 8;
        },
        60000);
    lServer.fServer.ReleaseStalls();
    yrn::yrnSetServiceSettingsFile({});
    EXPECT_TRUE(lDone) << lCase.fWhat << ": " << lMap->TilesFailed() << " failed, "
                       << lServer.fServer.RequestedTargets().size() << " asked for";
    std::multiset<std::string> lTargets;
    for (const std::string& lTarget : lServer.fServer.RequestedTargets()) lTargets.insert(lTarget);
    std::multiset<std::string> lExpected;
    for (const auto& [x, y] : AllVisible()) lExpected.insert(TTileServer::Target(x, y));
    EXPECT_EQ(lTargets, lExpected) << lCase.fWhat;
    EXPECT_EQ(lMap->TilesInMemory(), 0) << lCase.fWhat;
  }
}

// A tile wider or taller than 512 pixels is refused from its header, before
// it is decoded, from the server as from the disk cache (whose file is then
// deleted); one of 512 x 512 shows.
TEST_F(MapTiles, TilesLargerThan512PixelsAreRefusedUndecoded) {
  const auto lPng = [](int aWidth, int aHeight) {
    // One bit a pixel: the large ones stay small files.
    QImage lImage(aWidth, aHeight, QImage::Format_Mono);
    lImage.fill(1);
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    lImage.save(&lBuffer, "PNG");
    return lBytes.toStdString();
  };
  struct TCase {
    int fWidth;
    int fHeight;
    bool fRefused;
  };
  const TCase lCases[] = {{512, 512, false}, {513, 256, true}, {256, 513, true}, {5700, 5700, true}};
  TTileServer lServer(fRoot / "server", 0);
  std::vector<std::string> lTiles;
  for (const TCase& lCase : lCases) lTiles.push_back(lPng(lCase.fWidth, lCase.fHeight));
  // Tile (i, 1) on the server, tile (i, 2) on the server and in the disk
  // cache.
  const std::vector<TqtnTileKey> lKeys = PlaceTiles(lServer, lTiles, true);
  TqtnTileLoader lLoader(LoaderOptions(lServer), {});
  std::map<TqtnTileKey, TqtnTileResult> lResults;
  ASSERT_TRUE(LoadAll(lLoader, lKeys, lResults));
  for (const TqtnTileKey& lKey : lKeys) {
    const TCase& lCase = lCases[static_cast<std::size_t>(lKey.fX)];
    const TqtnTileResult& lResult = lResults[lKey];
    const std::string lWhat = std::to_string(lCase.fWidth) + " x " + std::to_string(lCase.fHeight) +
                              (lKey.fY == 2 ? " in the disk cache" : " on the server");
    EXPECT_EQ(lResult.fImage.isNull(), lCase.fRefused) << lWhat;
    EXPECT_EQ(lResult.fVerdict, lCase.fRefused ? TqtnTileVerdict::TooLarge : TqtnTileVerdict::Decoded) << lWhat;
    EXPECT_EQ(lResult.fFromDisk, !lCase.fRefused && lKey.fY == 2) << lWhat;
    if (!lCase.fRefused) {
      EXPECT_EQ(lResult.fImage.size(), QSize(512, 512)) << lWhat;
    }
    EXPECT_EQ(fs::exists(lLoader.DiskFile(lKey)), !lCase.fRefused) << lWhat;
  }
}

// Tiles in the formats tile servers serve pass; every other format is
// refused before anything is decoded, whatever the file's name, from the
// server as from the disk cache (whose file is then deleted). The size that
// counts is that of the image the format's decoder would make: an icon whose
// directory says 16 x 16 but that holds a 4000 x 4000 PNG is refused.
TEST_F(MapTiles, OnlyPngAndJpegTilesOfAtMost512PixelsAreDecoded) {
  const bool lWebp = QImageReader::supportedImageFormats().contains("webp");
  using V = TqtnTileVerdict;
  struct TCase {
    const char* fWhat;
    std::string fBytes;
    bool fAccepted;
    TqtnTileVerdict fRefusal;  // when not accepted
  };
  const TCase lCases[] = {
      {"PNG 256 x 256", Encoded(Filled(256, 256), "PNG"), true, V::Decoded},
      {"JPEG 256 x 256", Encoded(Filled(256, 256), "JPG"), true, V::Decoded},
      {"JPEG 512 x 300", Encoded(Filled(512, 300), "JPG"), true, V::Decoded},
      {"GIF 1 x 1", Gif1x1(), false, V::NotATile},
      {"BMP 256 x 256", Encoded(Filled(256, 256), "BMP"), false, V::NotATile},
      {"ICO 16 x 16", Encoded(Filled(16, 16), "ICO"), false, V::NotATile},
      {"ICO saying 16 x 16 holding a 4000 x 4000 PNG", IcoAround(MonoPng(4000, 4000), 16, 16), false, V::NotATile},
      {"SVG",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\"><rect width=\"256\" "
       "height=\"256\" fill=\"red\"/></svg>",
       false, V::NotATile},
      {"PNG whose header says 4000 x 4000", MonoPng(4000, 4000), false, V::TooLarge},
      {"JPEG whose header says 4000 x 600", Encoded(Filled(4000, 600), "JPG"), false, V::TooLarge},
      {"PNG cut after its signature", Encoded(Filled(256, 256), "PNG").substr(0, 12), false, V::NoSize},
      {"PNG with an unknown critical chunk",
       test::qtnPngWithChunks(Encoded(Filled(256, 256), "PNG"), test::qtnPngChunk("ZZZZ", "a"), ""), false,
       V::NotATile},
      {"progressive JPEG 512 x 512 of 5000 scans",
       test::qtnJpegWithScans(test::qtnEncodedImage(Filled(512, 512), "JPG", true), 5000), false, V::TooManyScans},
      {"progressive JPEG of 5000 scans after a comment of length 0",
       test::qtnJpegWithSegmentFirst(test::qtnJpegWithScans(test::qtnEncodedImage(Filled(512, 512), "JPG", true), 5000),
                                     0xFE, 0),
       false, V::TooManyScans},
      {"JPEG hiding scans behind markers where restart markers are due", test::qtnJpegFullOfHiddenScans(1u << 19),
       false, V::TooManyScans},
      {"PNG 256 x 256 whose image data runs on with 1000 MiB of zeros",
       test::qtnPngWithZeros(256, std::uint64_t{1000} << 20, true), false, V::TooMuchData},
      {"PNG of 65,000 tRNS chunks", test::qtnPngWithTransparencies(65'000), false, V::NotATile},
      {"PNG 256 x 256 grey after 80,000 empty deflate blocks", test::qtnPngWithEmptyBlocks(Grey256(), 80'000), false,
       V::TooMuchData},
      {"PNG 512 x 512 RGBA after 85,000 empty deflate blocks", test::qtnPngWithEmptyBlocks(Rgba512(), 85'000), false,
       V::TooManyBlocks},
      {"JPEG 256 x 256 of 16,000 comments",
       test::qtnJpegWithSegments(Encoded(Filled(256, 256), "JPG"), 0xFE, 16'000), false, V::TooManySegments},
      {"WebP 1 x 1 (only where this Qt reads WebP)", WebP1x1(), lWebp, V::NotATile},
  };
  TTileServer lServer(fRoot / "server", 0);
  std::vector<std::string> lTiles;
  for (const TCase& lCase : lCases) lTiles.push_back(lCase.fBytes);
  // Tile (i, 1) on the server, tile (i, 2) in the disk cache only.
  const std::vector<TqtnTileKey> lKeys = PlaceTiles(lServer, lTiles, false);
  TqtnTileLoader lLoader(LoaderOptions(lServer), {});
  std::map<TqtnTileKey, TqtnTileResult> lResults;
  ASSERT_TRUE(LoadAll(lLoader, lKeys, lResults));
  for (const TqtnTileKey& lKey : lKeys) {
    const TCase& lCase = lCases[static_cast<std::size_t>(lKey.fX)];
    const TqtnTileResult& lResult = lResults[lKey];
    const std::string lWhat = std::string(lCase.fWhat) + (lKey.fY == 2 ? " in the disk cache" : " on the server");
    EXPECT_EQ(lResult.fImage.isNull(), !lCase.fAccepted) << lWhat;
    EXPECT_EQ(lResult.fFromDisk, lCase.fAccepted && lKey.fY == 2) << lWhat;
    EXPECT_EQ(fs::exists(lLoader.DiskFile(lKey)), lCase.fAccepted) << lWhat;
    if (lKey.fY == 1) {
      EXPECT_EQ(lResult.fVerdict, lCase.fAccepted ? TqtnTileVerdict::Decoded : lCase.fRefusal) << lWhat;
    }
  }
  // Only the accepted tiles reached a decoder (once from the server, once
  // from the disk): the refused ones were never decoded.
  std::int64_t lAccepted = 0;
  for (const TCase& lCase : lCases) lAccepted += lCase.fAccepted ? 1 : 0;
  EXPECT_EQ(lLoader.Decodes(), 2 * lAccepted);
}

// The disk cache keeps to "map_tile_disk_bytes" of service.ini: eight
// tiles of about 200 KB each against 1 MiB leave at most 1 MiB of files,
// the tiles last fetched among them, and every tile still shows.
TEST_F(MapTiles, TheDiskCacheKeepsToMapTileDiskBytes) {
  std::ofstream(fRoot / "service.ini") << "map_tile_disk_bytes = 1048576\n";
  yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
  TTileServer lServer(fRoot / "server", 0);
  std::mt19937 lRandom(5);
  std::int64_t lServed = 0;
  for (const auto& [x, y] : AllVisible()) {
    QImage lNoise(256, 256, QImage::Format_RGB32);
    for (int r = 0; r < 256; ++r) {
      auto* lLine = reinterpret_cast<std::uint32_t*>(lNoise.scanLine(r));
      for (int c = 0; c < 256; ++c) lLine[c] = 0xFF000000u | (lRandom() & 0xFFFFFFu);
    }
    const std::string lBytes = Encoded(lNoise, "PNG");
    lServed += static_cast<std::int64_t>(lBytes.size());
    WriteFile(fRoot / "server" / "2" / std::to_string(x) / (std::to_string(y) + ".png"), lBytes);
  }
  ASSERT_GT(lServed, 3 * 512 * 1024) << "the tiles must be well over the bound";
  auto lMap = NewMap(lServer.Address());
  yrn::yrnSetServiceSettingsFile({});
  EXPECT_EQ(lMap->DiskCacheBytes(), 1048576);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  std::int64_t lOnDisk = 0;
  int lFiles = 0;
  for (const auto& lEntry : fs::recursive_directory_iterator(fRoot / "cache")) {
    if (!lEntry.is_regular_file()) continue;
    lOnDisk += static_cast<std::int64_t>(lEntry.file_size());
    ++lFiles;
  }
  EXPECT_LE(lOnDisk, 1048576);
  EXPECT_GE(lFiles, 3);
  EXPECT_EQ(lMap->TilesFailed(), 0);
}

TEST_F(MapTiles, TwoServerAddressesNeverShareTiles) {
  TTileServer lFirst(fRoot / "server1", 1);
  TTileServer lSecond(fRoot / "server2", 2);
  auto lMap = NewMap(lFirst.Address());
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  EXPECT_EQ(ColorOfTile(lMap->grab().toImage(), 1, 1), TileColor(1, 1, 1));

  // The same map, same disk folder, switched to the second server.
  lMap->SetTileServer(lSecond.Address());
  EXPECT_EQ(lMap->TilesInMemory(), 0);
  EXPECT_EQ(ColorOfTile(lMap->grab().toImage(), 1, 1), cBackground);
  ASSERT_TRUE(WaitFor(*lMap, [&] { return lMap->TilesInMemory() == 8; }));
  const QImage lShot = lMap->grab().toImage();
  for (const auto& [x, y] : AllVisible()) {
    EXPECT_EQ(ColorOfTile(lShot, x, y), TileColor(2, x, y)) << x << "," << y;
  }
  EXPECT_EQ(lSecond.fServer.RequestedTargets().size(), 8u);
  EXPECT_EQ(lFirst.fServer.RequestedTargets().size(), 8u);
  EXPECT_NE(lFirst.Address().CacheFolderName(), lSecond.Address().CacheFolderName());
  EXPECT_EQ(std::distance(fs::directory_iterator(fRoot / "cache"), fs::directory_iterator()), 2);
}

TEST_F(MapTiles, WithTheShippedSettingsNothingIsRequested) {
  TTileServer lServer(fRoot / "server", 0);
  const TqtnTileServer lShipped = qtnTileServerFromSettings();
  EXPECT_EQ(lShipped.fTemplate, "");
  EXPECT_FALSE(lShipped.Usable());
  auto lMap = NewMap(lShipped);
  const QImage lShot = lMap->grab().toImage();
  QTest::qWait(200);
  lMap->grab();
  EXPECT_EQ(lShot.pixelColor(300, 200), cBackground);
  EXPECT_EQ(lMap->TilesPending(), 0);
  EXPECT_EQ(lMap->TilesFailed(), 0);
  EXPECT_EQ(lServer.fServer.Connections(), 0);
  EXPECT_FALSE(fs::exists(fRoot / "cache"));
}

TEST_F(MapTiles, DestroyingTheMapWhileTransfersRunEndsThem) {
  TTileServer lServer(fRoot / "server", 0);
  using F = TqtnHttpTestServer::TFault;
  for (const auto& [x, y] : AllVisible()) lServer.fServer.SetFault(TTileServer::Target(x, y), F::Stall);
  {
    auto lMap = NewMap(lServer.Address());
    ASSERT_TRUE(WaitFor(*lMap, [&] { return lServer.fServer.StallsStarted() >= TqtnTileLoader::cParallelTransfers; }));
    EXPECT_EQ(lMap->TilesPending(), 8);
  }
  lServer.fServer.ReleaseStalls();
}

// The most memory this process has held resident since the last
// ResetPeakResident, in bytes (the kernel's high-water mark).
std::int64_t PeakResidentBytes() {
  std::ifstream lStatus("/proc/self/status");
  std::string lLine;
  while (std::getline(lStatus, lLine)) {
    if (lLine.rfind("VmHWM:", 0) == 0) return std::stoll(lLine.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

void ResetPeakResident() {
  std::ofstream lClear("/proc/self/clear_refs");
  lClear << "5";
  lClear.flush();
  ASSERT_TRUE(lClear.good()) << "cannot reset the peak resident memory";
}

// PNG tiles whose text chunks inflate to 7.9 MB each (four before the image
// data, four after it), from the server and from the disk cache, beside
// plain tiles: all decode to their picture with no text, and the text tiles
// cost about what the plain ones cost (their text is never inflated; were
// it, their check and decode would hold hundreds of megabytes).
TEST_F(MapTiles, TheTextOfPngTilesIsNeverInflated) {
  const std::string lPlain = test::qtnEncodedImage(Filled(256, 256), "PNG");
  std::string lBefore;
  std::string lAfter;
  for (int i = 0; i < 4; ++i) {
    lBefore += test::qtnZtxtChunk(7'900'000);
    lAfter += test::qtnCompressedItxtChunk(7'900'000);
  }
  const std::string lText = test::qtnPngWithChunks(lPlain, lBefore, lAfter + test::qtnTextChunk("Title", "tile"));
  TTileServer lServer(fRoot / "server", 0);
  // Tiles x 0 and 1 plain, x 2 and 3 with text; y 1 from the server, y 2
  // from the disk cache.
  const std::vector<TqtnTileKey> lKeys = PlaceTiles(lServer, {lPlain, lPlain, lText, lText}, false);
  const std::vector<TqtnTileKey> lPlainKeys(lKeys.begin(), lKeys.begin() + 4);
  const std::vector<TqtnTileKey> lTextKeys(lKeys.begin() + 4, lKeys.end());
  TqtnTileLoader lLoader(LoaderOptions(lServer), {});
  std::map<TqtnTileKey, TqtnTileResult> lResults;

  std::map<TqtnTileKey, TqtnTileResult> lTextResults;
  ResetPeakResident();
  const std::int64_t lStart = PeakResidentBytes();
  ASSERT_TRUE(LoadAll(lLoader, lPlainKeys, lResults));
  const std::int64_t lPlainCost = PeakResidentBytes() - lStart;
  ResetPeakResident();
  const std::int64_t lMiddle = PeakResidentBytes();
  ASSERT_TRUE(LoadAll(lLoader, lTextKeys, lTextResults));
  const std::int64_t lTextCost = PeakResidentBytes() - lMiddle;
  lResults.merge(lTextResults);

  for (const TqtnTileKey& lKey : lKeys) {
    const TqtnTileResult& lResult = lResults[lKey];
    EXPECT_EQ(lResult.fVerdict, TqtnTileVerdict::Decoded) << lKey.fX << "," << lKey.fY;
    EXPECT_EQ(lResult.fFromDisk, lKey.fY == 2) << lKey.fX << "," << lKey.fY;
    EXPECT_EQ(lResult.fImage.size(), QSize(256, 256)) << lKey.fX << "," << lKey.fY;
    EXPECT_TRUE(lResult.fImage.textKeys().isEmpty()) << lKey.fX << "," << lKey.fY;
  }
  std::cout << "peak resident memory added: plain tiles " << lPlainCost / 1024 << " KiB, text tiles "
            << lTextCost / 1024 << " KiB\n";
  EXPECT_LT(lTextCost, std::max<std::int64_t>(2 * lPlainCost, 0) + (16 << 20));
}

// A loader destroyed while finished transfers wait to be decoded ends after
// the decode under way: the tiles after it are neither decoded nor stored.
// Tiles (1..3, 1) are asked for and held back by the server; then tile
// (0, 2) is read from the disk cache, and while it decodes the server sends
// the three, which the next pass finds finished together. The loader is
// destroyed while the first of those decodes.
TEST_F(MapTiles, ALoaderToldToStopInTheMiddleOfABatchDecodesNoMore) {
  const std::string lTile = test::qtnEncodedImage(Filled(256, 256), "PNG");
  TTileServer lServer(fRoot / "server", 0);
  PlaceTiles(lServer, {lTile, lTile, lTile, lTile}, false);
  const std::vector<TqtnTileKey> lHeld = {{2, 1, 1}, {2, 2, 1}, {2, 3, 1}};
  for (const TqtnTileKey& lKey : lHeld) {
    lServer.fServer.SetFault(TTileServer::Target(lKey.fX, 1), TqtnHttpTestServer::TFault::Hold);
  }

  std::mutex lLock;
  std::condition_variable lChanged;
  int lDecodes = 0;
  bool lGo = false;
  const auto lWaitFor = [&](std::unique_lock<std::mutex>& aGuard, const std::function<bool()>& aDone) {
    return lChanged.wait_for(aGuard, std::chrono::milliseconds(cWait), aDone);
  };
  TqtnTileLoader::TOptions lOptions = LoaderOptions(lServer);
  lOptions.fBeforeDecode = [&](const std::atomic<bool>& aStopping) {
    std::unique_lock lGuard(lLock);
    const int lThis = ++lDecodes;
    lChanged.notify_all();
    if (lThis == 1) lWaitFor(lGuard, [&] { return lGo; });
    if (lThis == 2) {
      lGuard.unlock();
      const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWait);
      while (!aStopping.load() && std::chrono::steady_clock::now() < lDeadline) std::this_thread::yield();
    }
  };
  auto lLoader = std::make_unique<TqtnTileLoader>(lOptions, nullptr);
  lLoader->Want(lHeld);
  ASSERT_TRUE(QTest::qWaitFor([&] { return lServer.fServer.StallsStarted() == 3; }, cWait));
  lLoader->Want({{2, 0, 2}});
  {
    std::unique_lock lGuard(lLock);
    ASSERT_TRUE(lWaitFor(lGuard, [&] { return lDecodes == 1; }));
  }
  lServer.fServer.ReleaseStalls();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lServer.fServer.RepliesSent() == 3; }, cWait));
  {
    std::unique_lock lGuard(lLock);
    lGo = true;
    lChanged.notify_all();
    ASSERT_TRUE(lWaitFor(lGuard, [&] { return lDecodes == 2; }));
  }
  lLoader.reset();
  EXPECT_EQ(lDecodes, 2);
  for (const TqtnTileKey& lKey : lHeld) {
    EXPECT_FALSE(fs::exists(fRoot / "cache" / lServer.Address().CacheFolderName() / qtnTileFileName(lKey)))
        << lKey.fX << "," << lKey.fY;
  }
}

// A loader destroyed while the name lookups of its transfers hang (as
// offline, where a lookup takes ten seconds and more to fail) returns while
// they still hang: it leaves libcurl's resolver threads to end by
// themselves, once the lookups end. A destructor that waits for them is let
// go by the watchdog.
TEST_F(MapTiles, ALoaderDestroyedWhileANameLookupHangsReturnsAtOnce) {
  test::TqtnHangingNameLookup lLookup("tiles.lookup-hangs.test");
  TqtnTileLoader::TOptions lOptions;
  lOptions.fServer = {"http://tiles.lookup-hangs.test/{z}/{x}/{y}.png", cAppId, cAppCode};
  lOptions.fDiskFolder = fRoot / "cache";
  auto lLoader = std::make_unique<TqtnTileLoader>(lOptions, nullptr);
  lLoader->Want({{2, 0, 0}, {2, 1, 0}});
  ASSERT_TRUE(lLookup.WaitForLookups(1, std::chrono::milliseconds(cWait)));
  const auto lStart = std::chrono::steady_clock::now();
  // Far above a destructor's usual milliseconds, far below a lookup's
  // ten seconds.
  const bool lReturned = lLookup.ReturnsWhileHanging([&] { lLoader.reset(); }, std::chrono::seconds(3));
  const auto lTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lStart);
  EXPECT_TRUE(lReturned) << "the destructor waited for the name lookup";
  EXPECT_GE(lLookup.Waiting(), 1) << "the lookup ended before the destructor returned";
  std::cout << "destroyed in " << lTook.count() << " ms while the lookup hung\n";
}

}  // namespace
}  // namespace qtn
