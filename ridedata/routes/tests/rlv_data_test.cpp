/*
 * Tests the route data container and its route file format: point helpers, distance search, range
 * errors, storage growth, byte-exact writing, reading versions 0, 1 and others, damaged files,
 * elevation and distance fixes, and loading and saving whole files. Files are built as hex plain
 * text, enciphered with the test key and read back through a memory stream, so each test sets
 * every header field itself.
 */
#include "ridedata/routes/rlv_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "ridedata/routes/tests/route_test_support.h"
#include "support/io/stream.h"

namespace qtn {
namespace {

using test::FromHex;
using test::Point;

// Plain text of a version-1 route file with four points, field by field:
// filler 01..08, version 1, count 4, flags 1, then VideoTime, Latitude,
// Longitude, Elevation, Heading, Grade, Distance of each point as
// little-endian floats, zero-filled to 144 bytes.
const char* const kPlainV1 =
    "0102030405060708"  // filler
    "0100000000000000"  // version 1
    "04000000"          // count 4
    "0100000000000000"  // flags 1
    "00000000 00003c42 00000041 0000c843 00000000 0000803f 00000000"  // 0, 47, 8, 400, 0, 1, 0
    "0000c03f 1a003c42 69000041 0080c843 00000000 00000040 00002041"  // 1.5, 47.0001, 8.0001, 401, 0, 2, 10
    "00004040 34003c42 d2000041 0000c943 00000000 00000000 0000a041"  // 3, 47.0002, 8.0002, 402, 0, 0, 20
    "00009040 4f003c42 3b010041 0040c943 00000000 00000000 0000f041"  // 4.5, 47.0003, 8.0003, 402.5, 0, 0, 30
    "00000000";                                                       // fill to 144

std::vector<std::uint8_t> Encipher(const std::vector<std::uint8_t>& aPlain) {
  return qtnRouteFileEncrypt(aPlain, test::TestKey());
}

// ASSERT_TRUE inside this helper only leaves the helper; raised errors still reach the caller,
// which ErrorOf relies on.
void LoadPlain(TqtnRlvData& aData, const std::vector<std::uint8_t>& aPlain,
               const TqtnVideoFixList& aDistanceFixes = {},
               const TqtnVideoFixList& aElevationFixes = {}) {
  yrn::TyrnMemoryStream stream(Encipher(aPlain));
  ASSERT_TRUE(aData.LoadFromStream(stream, aDistanceFixes, aElevationFixes, test::TestKey()));
}

std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(TqtnRlvRecordTest, VideoPositionInterpolateAndInit) {
  TqtnRlvRecord p = Point(1.5f, 0, 0, 0);
  EXPECT_EQ(p.VideoPosition(), 15'000'000);

  TqtnRlvRecord a = Point(0, 100, 2, 0), b = Point(2, 110, 4, 10);
  a.VideoSpeed = 1;
  b.VideoSpeed = 3;
  TqtnRlvRecord r;
  r.Index = 7;
  // Halfway between the two points; Index keeps its 7 because Interpolate leaves it alone.
  r.Interpolate(a, b, 0.5f);
  EXPECT_FLOAT_EQ(r.VideoTime, 1);
  EXPECT_FLOAT_EQ(r.Elevation, 105);
  EXPECT_FLOAT_EQ(r.Grade, 3);
  EXPECT_FLOAT_EQ(r.Distance, 5);
  EXPECT_FLOAT_EQ(r.VideoSpeed, 2);
  EXPECT_EQ(r.Index, 7);

  r.SmoothedElevation = 9;
  r.Init();
  EXPECT_EQ(r.Index, -1);
  EXPECT_EQ(r.Distance, 0);
  EXPECT_EQ(r.Elevation, 0);
  EXPECT_EQ(r.SmoothedElevation, 9);
}

struct TDistanceCase {
  std::vector<float> Distances;
  std::int32_t Start;
  float D;
  std::int32_t Expected;
};

TEST(TqtnRlvDataTest, IndexOfDistanceTable) {
  // Each case gives the point distances, the start index, the distance D and the index the search
  // must return, with -1 for a D before the first point.
  const TDistanceCase cases[] = {
      {{0, 10, 20}, 0, -1, -1}, {{0, 10, 20}, 0, 5, 0},  {{0, 10, 20}, 0, 10, 2},
      {{0, 10, 20}, 0, 15, 2},  {{0, 10, 20}, 0, 25, 2}, {{0, 10, 20, 30}, 0, 10, 1},
      {{0, 10, 20}, 2, 5, 0},  // a start behind D restarts at 0
      {{0, 10, 20, 30}, 1, 15, 1}, {{0}, 0, 100, 0},
  };
  for (const TDistanceCase& c : cases) {
    TqtnRlvData data;
    for (float d : c.Distances) data.AddRecord(Point(0, 0, 0, d));
    EXPECT_EQ(data.IndexOfDistanceFrom(c.Start, c.D), c.Expected)
        << "points " << c.Distances.size() << " start " << c.Start << " D " << c.D;
  }
}

TEST(TqtnRlvDataTest, RangeErrors) {
  TqtnRlvData data;
  // The search on empty data raises, as do indices outside 0..Count−1 and a start index beyond the
  // last point.
  EXPECT_EQ(ErrorOf([&] { data.IndexOfDistance(0); }), "TqtnRlv.RangeCheck: invalid index");
  data.AddRecord(Point(0, 0, 0, 0));
  EXPECT_EQ(ErrorOf([&] { data.GetRecord(1); }), "TqtnRlv.RangeCheck: invalid index");
  EXPECT_EQ(ErrorOf([&] { data.GetRecord(-1); }), "TqtnRlv.RangeCheck: invalid index");
  EXPECT_EQ(ErrorOf([&] { data.IndexOfDistanceFrom(1, 0); }), "TqtnRlv.RangeCheck: invalid index");
}

TEST(TqtnRlvDataTest, GrowsFrom3600ByAThird) {
  TqtnRlvData data;
  EXPECT_FALSE(data.Loaded());
  EXPECT_EQ(data.Capacity(), 0);
  data.AddRecord(Point(0, 0, 0, 0));
  // The first point allocates 3600 slots; the 3601st grows them by a third, 3600 + 1200 = 4800.
  EXPECT_EQ(data.Capacity(), 3600);
  for (int i = 1; i <= 3600; ++i) data.AddRecord(Point(0, 0, 0, static_cast<float>(i)));
  EXPECT_EQ(data.Capacity(), 4800);
  EXPECT_EQ(data.Count(), 3601);
  data.SetFlags(1);
  // Clear empties the storage and frees the slots, yet leaves Loaded true and keeps the flags.
  data.Clear();
  EXPECT_EQ(data.Count(), 0);
  EXPECT_EQ(data.Capacity(), 0);
  EXPECT_TRUE(data.Loaded());
  EXPECT_EQ(data.Flags(), 1);  // Clear keeps the flags
}

TEST(TqtnRlvDataTest, ReadsHandBuiltVersion1File) {
  TqtnRlvData data;
  LoadPlain(data, FromHex(kPlainV1));
  ASSERT_EQ(data.Count(), 4);
  EXPECT_TRUE(data.Loaded());
  EXPECT_EQ(data.Flags(), 1);
  const TqtnRlvRecord& p1 = data.GetRecord(1);
  EXPECT_EQ(p1.VideoTime, 1.5f);
  EXPECT_EQ(p1.Latitude, 47.0001f);
  EXPECT_EQ(p1.Longitude, 8.0001f);
  EXPECT_EQ(p1.Elevation, 401.0f);
  EXPECT_EQ(p1.Grade, 2.0f);
  EXPECT_EQ(p1.Distance, 10.0f);
  EXPECT_EQ(p1.Index, 0);
  EXPECT_EQ(data.GetRecord(3).Elevation, 402.5f);
  // Smoothed over a window of 300 primed with the first elevation.
  EXPECT_FLOAT_EQ(data.GetRecord(1).SmoothedElevation, 400.0f + 1.0f / 300.0f);
}

TEST(TqtnRlvDataTest, WritesTheLayoutByteForByte) {
  TqtnRlvData data;
  data.SetFlags(1);
  // Each brace list fills the seven stored fields in file order.
  data.AddRecord({0.0f, 47.0f, 8.0f, 400.0f, 0.0f, 1.0f, 0.0f});
  data.AddRecord({1.5f, 47.0001f, 8.0001f, 401.0f, 0.0f, 2.0f, 10.0f});
  data.AddRecord({3.0f, 47.0002f, 8.0002f, 402.0f, 0.0f, 0.0f, 20.0f});
  data.AddRecord({4.5f, 47.0003f, 8.0003f, 402.5f, 0.0f, 0.0f, 30.0f});
  std::vector<std::uint8_t> plain = data.PlainFileText();
  // kPlainV1 is 28 header bytes plus 4 × 28 point bytes = 140, zero-filled to nine 16-byte blocks,
  // 144.
  std::vector<std::uint8_t> expected = FromHex(kPlainV1);
  ASSERT_EQ(plain.size(), expected.size());
  // The filler is the writer's own: only the rest is fixed.
  EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 8, plain.end()),
            std::vector<std::uint8_t>(expected.begin() + 8, expected.end()));

  yrn::TyrnMemoryStream out;
  data.SaveToStream(out, test::TestKey());
  ASSERT_EQ(out.Data().size(), 144u);
  const std::vector<std::uint8_t> deciphered = qtnRouteFileDecrypt(out.Data(), test::TestKey());
  EXPECT_EQ(std::vector<std::uint8_t>(deciphered.begin() + 8, deciphered.end()),
            std::vector<std::uint8_t>(expected.begin() + 8, expected.end()));
}

TEST(TqtnRlvDataTest, SaveAndLoadKeepTheStoredFieldsButFlattenJumps) {
  TqtnRlvData data;
  data.SetFlags(qtnRlvFlagFromGpx);
  // A step of 24 m is taken out and every later point shifts down by it, then the -16.5 m step is
  // taken out too; steps of 1 m and 0.5 m stay.
  const float elevations[] = {100, 101, 125, 126, 126.5f, 110};  // jumps of 24 and -16.5
  for (int i = 0; i < 6; ++i) {
    TqtnRlvRecord p = Point(static_cast<float>(i) * 2, elevations[i], 0.5f * i,
                            static_cast<float>(i) * 10);
    p.Latitude = 46.5f + 0.001f * i;
    p.Longitude = 7.25f - 0.001f * i;
    p.Heading = 90.0f - i;
    data.AddRecord(p);
  }
  yrn::TyrnMemoryStream stream;
  data.SaveToStream(stream);  // the process key: the test key
  TqtnRlvData back;
  // The loaded flags come from the file and overwrite this 0.
  back.SetFlags(0);
  ASSERT_TRUE(back.LoadFromStream(stream, {}, {}));
  ASSERT_EQ(back.Count(), 6);
  EXPECT_EQ(back.Flags(), qtnRlvFlagFromGpx);
  const float repaired[] = {100, 101, 101, 102, 102.5f, 102.5f};
  for (int i = 0; i < 6; ++i) {
    const TqtnRlvRecord& a = data.GetRecord(i);
    const TqtnRlvRecord& b = back.GetRecord(i);
    EXPECT_EQ(b.VideoTime, a.VideoTime);
    EXPECT_EQ(b.Latitude, a.Latitude);
    EXPECT_EQ(b.Longitude, a.Longitude);
    EXPECT_EQ(b.Heading, a.Heading);
    EXPECT_EQ(b.Grade, a.Grade);
    EXPECT_EQ(b.Distance, a.Distance);
    EXPECT_EQ(b.Elevation, repaired[i]) << i;
  }
  // The smoothed elevation keeps the stored elevations.
  EXPECT_FLOAT_EQ(back.GetRecord(2).SmoothedElevation, (298 * 100.0f + 101 + 125) / 300);
}

TEST(TqtnRlvDataTest, Version0FileIsRebuiltFromGrades) {
  // Version 0: no flags field; points right after the count.
  const std::vector<std::uint8_t> plain = FromHex(
      "0000000000000000"  // filler
      "0000000000000000"  // version 0
      "03000000"          // count 3
      // VideoTime Latitude Longitude Elevation Heading Grade Distance
      "00000000 00000000 00000000 0000c842 00000000 0000a040 00000000"  // 0, 0, 0, 100, 0, 5, 0
      "0000803f 00000000 0000803f 00000000 00000000 000020c1 0000c842"  // 1, 0, 1, 0, 0, -10, 100
      "00000040 0000803f 0000803f 00000000 00000000 00000000 00004843"  // 2, 1, 1, 0, 0, 0, 200
      "0000000000000000000000000000");
  TqtnRlvData data;
  // Version 0 has no flags field, so loading resets this 4 to 0.
  data.SetFlags(4);
  LoadPlain(data, plain);
  ASSERT_EQ(data.Count(), 3);
  EXPECT_EQ(data.Flags(), 0);
  EXPECT_FLOAT_EQ(data.GetRecord(0).Elevation, 100);
  // Each elevation after the first is rebuilt from the previous point's grade over the distance to
  // the next point, and the stored elevations are discarded.
  EXPECT_FLOAT_EQ(data.GetRecord(1).Elevation, 105);  // + 100 m * 5 %
  EXPECT_FLOAT_EQ(data.GetRecord(2).Elevation, 95);   // - 100 m * 10 %
  // Headings are recomputed from positions: point 0 to point 1 moves along longitude (east, 0°),
  // and point 1 to point 2 along latitude (north, 90°).
  EXPECT_NEAR(data.GetRecord(0).Heading, 0, 1e-4);    // due east
  EXPECT_NEAR(data.GetRecord(1).Heading, 90, 1e-4);   // due north
  EXPECT_NEAR(data.GetRecord(2).Heading, 90, 1e-4);   // copies the one before
  // The smoothing uses the stored elevation 0 of point 1, not the rebuilt 105.
  EXPECT_FLOAT_EQ(data.GetRecord(1).SmoothedElevation, (299 * 100.0f + 0) / 300);
}

TEST(TqtnRlvDataTest, OtherVersionsReadPointsAfterTheCountAndKeepFlags) {
  const std::vector<std::uint8_t> plain = FromHex(
      "0000000000000000 0700000000000000 01000000"
      "00000000 00000000 00000000 00002041 00000000 00000000 00000000"
      "00000000 00000000 00000000 00000000");
  TqtnRlvData data;
  data.SetFlags(6);
  LoadPlain(data, plain);
  ASSERT_EQ(data.Count(), 1);
  // An unknown version leaves the flags untouched.
  EXPECT_EQ(data.Flags(), 6);
  EXPECT_EQ(data.GetRecord(0).Elevation, 10.0f);
}

TEST(TqtnRlvDataTest, DamagedFilesRaiseClearErrors) {
  struct TCase {
    const char* Name;
    std::string PlainHex;
    const char* Error;
  };
  const TCase cases[] = {
      {"count beyond the data", "0000000000000000 0100000000000000 ffffff7f 0000000000000000 " +
                                    std::string(56, '0'),
       "TqtnRlvData.LoadFromStream: point count 2147483647 exceeds the route file"},
      {"negative count", "0000000000000000 0100000000000000 ffffffff 0000000000000000 " +
                             std::string(56, '0'),
       "TqtnRlvData.LoadFromStream: point count -1 exceeds the route file"},
      {"two points counted, one there",
       "0000000000000000 0100000000000000 02000000 0000000000000000" + std::string(56, '0') +
           std::string(8, '0'),
       "TqtnRlvData.LoadFromStream: point count 2 exceeds the route file"},
      {"no points", "0000000000000000 0100000000000000 00000000 0000000000000000 00000000",
       "TqtnRlvData.LoadFromStream: the route has no points"},
      {"header cut short", "0000000000000000 01000000000000", "Stream read error"},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> plain = FromHex(c.PlainHex);
    // Rounding up to whole blocks lets deciphering succeed, so only the header and count checks
    // can fail.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    TqtnRlvData data;
    EXPECT_EQ(ErrorOf([&] { LoadPlain(data, plain); }), c.Error) << c.Name;
  }
  // Whole blocks only.
  TqtnRlvData data;
  yrn::TyrnMemoryStream odd(std::vector<std::uint8_t>(40, 0));
  // 40 bytes is not a whole number of 16-byte blocks, so deciphering fails before any parsing.
  EXPECT_EQ(ErrorOf([&] { data.LoadFromStream(odd, {}, {}); }), "Invalid buffer size for decryption");
}

TEST(TqtnRlvDataTest, ElevationFixesReplaceTheJumpRepair) {
  TqtnRlvData source;
  for (int i = 0; i < 200; ++i)
    source.AddRecord(Point(0, i == 150 ? 50.0f : 0.0f, 0, static_cast<float>(i) * 10));
  yrn::TyrnMemoryStream stream;
  source.SaveToStream(stream);
  TqtnRlvData data;
  // The pair 100, 5 lowers point 100 and every later point by 5 m; because fixes were given, the
  // 50-m step at point 150 is not repaired.
  ASSERT_TRUE(data.LoadFromStream(stream, {}, {100, 5, 7}));  // trailing odd element ignored
  EXPECT_EQ(data.GetRecord(0).Elevation, 0);
  EXPECT_EQ(data.GetRecord(99).Elevation, 0);
  EXPECT_EQ(data.GetRecord(100).Elevation, -5);
  EXPECT_EQ(data.GetRecord(150).Elevation, 45);  // the 50-m jump stays
  EXPECT_EQ(data.GetRecord(199).Elevation, -5);
}

TEST(TqtnRlvDataTest, DistanceFixesShiftTheRestOfTheRoute) {
  TqtnRlvData source;
  test::FillRoute(source, 2000, 10);
  yrn::TyrnMemoryStream stream;
  source.SaveToStream(stream);
  TqtnRlvData data;
  // The last point not beyond 1000 m is point 100 at 1000 m; it and every later point move down 20
  // m, so point 200 ends at 1980.
  ASSERT_TRUE(data.LoadFromStream(stream, {1000, 20}, {}));
  EXPECT_EQ(data.GetRecord(99).Distance, 990);
  EXPECT_EQ(data.GetRecord(100).Distance, 980);
  EXPECT_EQ(data.GetRecord(200).Distance, 1980);

  // Fixes apply one after the other, each on the result of those before:
  // after the first, the last point not beyond 1000 m is point 102.
  stream.SetPosition(0);
  // The second fix finds point 102 (now at 1000 m) and lowers it and later points by another 10 m.
  ASSERT_TRUE(data.LoadFromStream(stream, {1000, 20, 1000, 10}, {}));
  EXPECT_EQ(data.GetRecord(100).Distance, 980);
  EXPECT_EQ(data.GetRecord(101).Distance, 990);
  EXPECT_EQ(data.GetRecord(102).Distance, 990);

  // A fix before the first point is the range error.
  stream.SetPosition(0);
  // At -5 m no point is at or before the distance, so the -1 index raises.
  EXPECT_EQ(ErrorOf([&] { data.LoadFromStream(stream, {-5, 1}, {}); }),
            "TqtnRlv.RangeCheck: invalid index");
}

TEST(TqtnRlvDataTest, LoadFromFileSkipsMissingFilesAndFilesWithACompanion) {
  test::TScratchFolder folder;
  TqtnRlvData source;
  test::FillRoute(source, 100, 10);
  source.SaveToFile(folder / "0210_x.qtnd");

  TqtnRlvData data;
  EXPECT_FALSE(data.LoadFromFile(folder / "missing.qtnd", {}, {}));
  EXPECT_FALSE(data.Loaded());
  // While no companion exists yet, the fixed load reads all 11 points (0..100 m every 10 m).
  EXPECT_TRUE(data.LoadFromFileFixed(folder / "0210_x.qtnd", {}, {}));
  EXPECT_EQ(data.Count(), 11);

  // A companion has the route's file name with the dot dropped and "_01" appended; its mere
  // presence makes LoadFromFile refuse, leaving the data unloaded.
  test::WriteFile(folder / "0210_xqtnd_01", "");
  TqtnRlvData other;
  EXPECT_FALSE(other.LoadFromFile(folder / "0210_x.qtnd", {}, {}));
  EXPECT_FALSE(other.Loaded());
  EXPECT_EQ(other.Count(), 0);
}

TEST(TqtnRlvDataTest, SaveToFileReplacesTheFileWhole) {
  test::TScratchFolder folder;
  const auto file = folder / "0300_r.qtnd";
  test::WriteFile(file, std::string(5000, 'x'));
  TqtnRlvData data;
  test::FillRoute(data, 50, 10);
  data.SaveToFile(file);
  // 28 header bytes plus 6 × 28 point bytes = 196, rounded up to 13 blocks of 16 = 208, far under
  // the old 5000 bytes.
  EXPECT_EQ(std::filesystem::file_size(file), 16u * ((28 + 6 * 28 + 15) / 16));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.Path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
  TqtnRlvData back;
  ASSERT_TRUE(back.LoadFromFile(file, {}, {}));
  EXPECT_EQ(back.Count(), 6);
}

}  // namespace
}  // namespace qtn
