// The tile disk cache's bound in bytes: many tiles against a small bound, the
// least recently used going first, the use order kept when the cache is made
// again on the same folder (a restart), a bound lowered between starts, a
// clock set back, and the setting the map takes it from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pages/map/map_widget.h"
#include "pages/map/tile_disk_cache.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t cBlock = TqtnTileDiskCache::cBlockBytes;

class TileDiskCache : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = fs::temp_directory_path() /
            ("zelvo_tile_disk_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fRoot);
    fs::create_directories(fRoot);
  }
  void TearDown() override {
    fs::remove_all(fRoot);
    fs::remove_all(Outside());
  }

  // A folder of the rider's beside the cache (their videos, say).
  fs::path Outside() const { return fRoot.string() + "_outside"; }

  fs::path Tile(int aNumber) const { return fRoot / "server" / ("2_" + std::to_string(aNumber) + "_0.tile"); }
  // A tile of one block exactly.
  static std::string Bytes(int aNumber) { return std::string(cBlock, static_cast<char>('a' + aNumber % 26)); }

  // The tiles there now, by number, and the bytes of every file below the
  // folder.
  std::set<int> Present(int aCount) const {
    std::set<int> lPresent;
    for (int i = 0; i < aCount; ++i)
      if (fs::exists(Tile(i))) lPresent.insert(i);
    return lPresent;
  }
  std::int64_t FileBytes() const {
    std::int64_t lBytes = 0;
    for (const auto& lEntry : fs::recursive_directory_iterator(fRoot))
      if (lEntry.is_regular_file()) lBytes += static_cast<std::int64_t>(lEntry.file_size());
    return lBytes;
  }

  fs::path fRoot;
};

// 1,000 tiles of one block against a bound of 64 blocks, with tile 0 read
// again after every tenth store: the cache never holds more than its bound,
// tile 0 stays, and every tile still there was used after every tile that
// went.
TEST_F(TileDiskCache, ManyTilesStayWithinTheBoundTheLeastRecentlyUsedGoingFirst) {
  constexpr int cTiles = 1000;
  constexpr std::int64_t cBound = 64 * cBlock;
  TqtnTileDiskCache lCache(fRoot, cBound);
  std::int64_t lMost = 0;
  for (int i = 0; i < cTiles; ++i) {
    lCache.Store(Tile(i), Bytes(i));
    if (i % 10 == 9) {
      ASSERT_TRUE(lCache.Read(Tile(0), 12000, 1u << 20).has_value()) << "after tile " << i;
    }
    lMost = std::max(lMost, lCache.Bytes());
    if (i % 100 == 0) {
      ASSERT_LE(FileBytes(), cBound) << "after tile " << i;
    }
  }
  EXPECT_LE(lMost, cBound);
  EXPECT_LE(FileBytes(), cBound);
  EXPECT_EQ(FileBytes(), lCache.Bytes());
  const std::set<int> lPresent = Present(cTiles);
  EXPECT_TRUE(lPresent.count(0) == 1);
  // A trim goes down to seven eighths of the bound: at least that many are
  // kept (tile 0 among them), the newest ones.
  EXPECT_GE(static_cast<std::int64_t>(lPresent.size()) * cBlock, cBound - cBound / 8 - cBlock);
  const int lOldestKept = *std::next(lPresent.begin());
  for (int i = lOldestKept; i < cTiles; ++i) EXPECT_EQ(lPresent.count(i), 1u) << i;
}

// The use order is kept in the folder: a cache made again on it (the next
// start) deletes first what was used least recently before, not what was
// stored first.
TEST_F(TileDiskCache, TheUseOrderIsKeptAcrossARestart) {
  constexpr std::int64_t cBound = 8 * cBlock;  // trims down to 7 blocks
  {
    TqtnTileDiskCache lFirst(fRoot, cBound);
    for (int i = 0; i < 8; ++i) lFirst.Store(Tile(i), Bytes(i));
    ASSERT_EQ(Present(8).size(), 8u);
    // Used again, newest first: 6, then 1, then 0.
    ASSERT_TRUE(lFirst.Read(Tile(6), 12000, 1u << 20));
    ASSERT_TRUE(lFirst.Read(Tile(1), 12000, 1u << 20));
    ASSERT_TRUE(lFirst.Read(Tile(0), 12000, 1u << 20));
  }
  // Least recently used first: 2, 3, 4, 5, 7, 6, 1, 0.
  TqtnTileDiskCache lSecond(fRoot, cBound);
  EXPECT_EQ(lSecond.Bytes(), 8 * cBlock);
  lSecond.Store(Tile(8), Bytes(8));  // 9 blocks: down to 7
  EXPECT_EQ(Present(9), (std::set<int>{0, 1, 4, 5, 6, 7, 8}));
  lSecond.Store(Tile(9), Bytes(9));  // 8 blocks: within the bound
  EXPECT_EQ(Present(10), (std::set<int>{0, 1, 4, 5, 6, 7, 8, 9}));
  lSecond.Store(Tile(10), Bytes(10));  // 9 blocks: down to 7
  EXPECT_EQ(Present(11), (std::set<int>{0, 1, 6, 7, 8, 9, 10}));
  EXPECT_EQ(FileBytes(), 7 * cBlock);
}

// A bound lowered between starts holds from the first read; replacing a
// tile counts only its new size.
TEST_F(TileDiskCache, ALoweredBoundHoldsFromTheFirstRead) {
  {
    TqtnTileDiskCache lFirst(fRoot, 100 * cBlock);
    for (int i = 0; i < 40; ++i) lFirst.Store(Tile(i), Bytes(i));
    lFirst.Store(Tile(0), std::string(3 * cBlock - 1, 'x'));  // replaced: 3 blocks
    EXPECT_EQ(lFirst.Bytes(), 42 * cBlock);
    EXPECT_EQ(FileBytes(), 42 * cBlock - 1);
  }
  TqtnTileDiskCache lSecond(fRoot, 16 * cBlock);
  EXPECT_TRUE(lSecond.Read(Tile(39), 12000, 1u << 20).has_value());
  EXPECT_LE(FileBytes(), 14 * cBlock);
  EXPECT_EQ(Present(40).count(39), 1u);
  EXPECT_EQ(Present(40).count(1), 0u);
}

// A tile whose access time lies far ahead (a clock that was wrong, then set
// back) does not outlive the tiles used after it.
TEST_F(TileDiskCache, AClockSetBackDoesNotMakeNewUsesLookOld) {
  constexpr std::int64_t cBound = 4 * cBlock;  // trims down to 3 blocks
  {
    TqtnTileDiskCache lFirst(fRoot, cBound);
    for (int i = 0; i < 4; ++i) lFirst.Store(Tile(i), Bytes(i));
  }
  // Tile 0 was used in 2100 by the clock of then.
  timespec lTimes[2] = {{4102444800, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Tile(0).c_str(), lTimes, 0), 0);
  TqtnTileDiskCache lSecond(fRoot, cBound);
  // Tiles 1, 2 and 3 used now: after tile 0.
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(lSecond.Read(Tile(i), 12000, 1u << 20));
  lSecond.Store(Tile(4), Bytes(4));  // 5 blocks: down to 3
  EXPECT_EQ(Present(5), (std::set<int>{2, 3, 4}));
}

// Every name below aFolder (links not followed) with its size and mode.
std::map<fs::path, std::pair<std::uintmax_t, fs::perms>> Listing(const fs::path& aFolder) {
  std::map<fs::path, std::pair<std::uintmax_t, fs::perms>> lNames;
  for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) {
    const fs::file_status lStatus = lEntry.symlink_status();
    lNames[lEntry.path()] = {fs::is_regular_file(lStatus) ? lEntry.file_size() : 0, lStatus.permissions()};
  }
  return lNames;
}

// A link below the cache folder, as a server folder or as a tile, is never
// read, written or deleted through: the rider's files it leads to stay as
// they were (no tile read from them, none written among them, none deleted
// by a trim or a removal), and the link stays where it is.
TEST_F(TileDiskCache, NothingIsReadWrittenOrDeletedThroughALinkBelowTheFolder) {
  struct TCase {
    const char* fWhat;
    std::function<void()> fPlant;
  };
  const TCase lCases[] = {
      {"a server folder that is a link to the rider's folder",
       [&] { fs::create_directory_symlink(Outside(), fRoot / "server"); }},
      {"tiles that are links to the rider's files",
       [&] {
         fs::create_directories(fRoot / "server");
         for (int i = 0; i < 3; ++i) fs::create_symlink(Outside() / ("2_" + std::to_string(i) + "_0.tile"), Tile(i));
       }},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    fs::remove_all(fRoot);
    fs::remove_all(Outside());
    fs::create_directories(fRoot);
    fs::create_directories(Outside());
    // The rider's files, named as tiles are (a video among them).
    for (int i = 0; i < 3; ++i) std::ofstream(Outside() / ("2_" + std::to_string(i) + "_0.tile")) << Bytes(i);
    std::ofstream(Outside() / "ride.mp4") << std::string(3 * cBlock, 'v');
    lCase.fPlant();
    const auto lOutside = Listing(Outside());
    const auto lInside = Listing(fRoot);

    TqtnTileDiskCache lCache(fRoot, 2 * cBlock);
    EXPECT_EQ(lCache.Bytes(), 0) << "nothing counted through a link";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(lCache.Read(Tile(i), 12000, 1u << 20).has_value()) << i;
    EXPECT_FALSE(lCache.Read(Tile(1), 0, 1u << 20).has_value()) << "too old: deleted if it were a tile";
    EXPECT_FALSE(lCache.Read(Tile(2), 12000, 1).has_value()) << "too large: deleted if it were a tile";
    lCache.Remove(Tile(0));
    for (int i = 3; i < 8; ++i) lCache.Store(Tile(i), Bytes(i));  // past the bound: trims
    EXPECT_EQ(Listing(Outside()), lOutside);
    // The links are where they were.
    for (const auto& [lName, lInfo] : lInside) EXPECT_TRUE(fs::is_symlink(lName) || fs::is_directory(lName)) << lName;
    for (const auto& [lName, lInfo] : lInside) EXPECT_TRUE(fs::exists(fs::symlink_status(lName))) << lName;
  }
}

// Whatever the umask (000 here), the server folders the cache makes are
// its owner's alone (0700), and so are the tiles (0600).
TEST_F(TileDiskCache, WhatItMakesIsItsOwnersAloneWhateverTheUmask) {
  const mode_t lSaved = ::umask(0);
  {
    TqtnTileDiskCache lCache(fRoot / "new", 100 * cBlock);
    lCache.Store(fRoot / "new" / "server" / "2_0_0.tile", Bytes(0));
  }
  ::umask(lSaved);
  EXPECT_EQ(fs::status(fRoot / "new").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(fRoot / "new" / "server").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(fRoot / "new" / "server" / "2_0_0.tile").permissions(), fs::perms(0600));
}

// The map takes its bound from "map_tile_disk_bytes" of service.ini: 512 MiB
// shipped, and when the setting is missing or out of range.
TEST_F(TileDiskCache, TheMapsBoundIsASetting) {
  constexpr std::int64_t cDefault = std::int64_t{512} << 20;
  EXPECT_EQ(TqtnMapWidget().DiskCacheBytes(), cDefault) << "the shipped setting";
  const std::pair<const char*, std::int64_t> lCases[] = {
      {"map_tile_disk_bytes = 2097152\n", 2097152},
      {"map_tile_disk_bytes = 1000\n", cDefault},
      {"map_tile_disk_bytes = lots\n", cDefault},
      {"other = 1\n", cDefault},
  };
  for (const auto& [lText, lBytes] : lCases) {
    std::ofstream(fRoot / "service.ini") << lText;
    yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
    EXPECT_EQ(TqtnMapWidget().DiskCacheBytes(), lBytes) << lText;
    EXPECT_EQ(qtnTileDiskBytesFromSettings(), lBytes) << lText;
  }
  yrn::yrnSetServiceSettingsFile({});
}

}  // namespace
}  // namespace qtn
