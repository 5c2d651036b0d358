/*
 * Tests for TqtnSegmentPerformance and its TqtnPerformancePoints: the binary .spf layout against a
 * hand-built file, the checks that refuse damaged input while the record keeps its content, the
 * file name scheme, and small helpers for zero padding, SKUs from video names, point search and
 * login keys. The header has fixed offsets (SKU 0, stop 4, start 8, a 33-byte key 12, date 45,
 * duration 53, power 61, weight 65, factor 69, point count 73), and the 4-byte float points start
 * at 77. Several tests patch bytes at these offsets and check how reading and writing react.
 */
#include "ridedata/segments/segment_performance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "ridedata/segments/tests/segments_test_support.h"
#include "support/io/io_error.h"
#include "support/io/stream.h"
#include "support/text/date_time.h"
#include "support/text/unicode_text.h"

namespace qtn {
namespace {

using test::ReadBytes;
using test::TTempFolder;
using test::WriteBytes;

// Three points, laid out from the header table by hand:
// SKU "0123", stop 10099, start 101, key "0000012345", 2024-09-15 10:30:00,
// duration 3 s, 200 W, 75 kg, factor 1.0, points 0, 5.5, 11.25.
const std::vector<std::uint8_t> cGolden = {
    0x30, 0x31, 0x32, 0x33,                          // 0  SKU "0123"
    0x73, 0x27, 0x00, 0x00,                          // 4  stop 10099
    0x65, 0x00, 0x00, 0x00,                          // 8  start 101
    0x0A, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x32,  // 12 key length 10, "0000012"
    0x33, 0x34, 0x35, 0x00, 0x00, 0x00, 0x00, 0x00,  //    "345", zero fill
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00,                                            //    (33 bytes in all)
    0x00, 0x00, 0x00, 0x00, 0xCE, 0x3D, 0xE6, 0x40,  // 45 date-time 45550.4375
    0xDF, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x02, 0x3F,  // 53 duration 3 / 86400
    0x00, 0x00, 0x48, 0x43,                          // 61 power 200.0
    0x00, 0x00, 0x96, 0x42,                          // 65 weight 75.0
    0x00, 0x00, 0x80, 0x3F,                          // 69 factor 1.0
    0x03, 0x00, 0x00, 0x00,                          // 73 count 3
    0x00, 0x00, 0x00, 0x00,                          // 77 point 0.0
    0x00, 0x00, 0xB0, 0x40,                          // 81 point 5.5
    0x00, 0x00, 0x34, 0x41,                          // 85 point 11.25
};

// The record cGolden encodes; Factor keeps its default, which the byte-for-byte test needs written
// as 1.0.
TqtnSegmentPerformance GoldenRecord() {
  TqtnSegmentPerformance performance;
  performance.Init("0123", "0000012345", 101, 10099);
  performance.DateTime = yrn::yrnEncodeDateTime(2024, 9, 15, 10, 30, 0);
  performance.Points.SetCount(3);
  performance.Points.Points = {0.0f, 5.5f, 11.25f};
  // Three points give a duration of 3 / 86400 days.
  performance.UpdateDuration();
  performance.AveragePower = 200.0f;
  performance.Weight = 75.0f;
  return performance;
}

TEST(SegmentPerformanceFile, GoldenFileReadsFieldByField) {
  // 77 header bytes plus three 4-byte points.
  ASSERT_EQ(cGolden.size(), 89u);
  yrn::TyrnMemoryStream stream(cGolden);
  TqtnSegmentPerformance performance;
  performance.ReadFromStream(stream);
  EXPECT_EQ(performance.Sku.ToString(), "0123");
  EXPECT_EQ(performance.Stop, 10099);
  EXPECT_EQ(performance.Start, 101);
  EXPECT_EQ(performance.UserKey.AsString(), "0000012345");
  // The date is a count of days; 10:30 is 0.4375 of a day.
  EXPECT_EQ(performance.DateTime, 45550.4375);
  EXPECT_EQ(performance.Duration, 3.0 / 86400.0);
  EXPECT_EQ(performance.AveragePower, 200.0f);
  EXPECT_EQ(performance.Weight, 75.0f);
  EXPECT_EQ(performance.Factor, 1.0f);
  ASSERT_EQ(performance.Points.Count, 3);
  EXPECT_EQ(performance.Points.GetPoint(2), 11.25f);
  // Each delta is the step from the point before; the first point takes the delta of the second,
  // so 5.5, and the last is 11.25 - 5.5 = 5.75.
  EXPECT_EQ(performance.Points.GetDelta(0), 5.5f);
  EXPECT_EQ(performance.Points.GetDelta(2), 5.75f);
}

TEST(SegmentPerformanceFile, GoldenFileRoundTripsByteForByte) {
  // From fields to bytes.
  yrn::TyrnMemoryStream written;
  // Writing the fields must give exactly the hand-built bytes, field by field.
  GoldenRecord().WriteToStream(written);
  EXPECT_EQ(written.Data(), cGolden);

  // From the file back to the file.
  TTempFolder folder;
  const auto source = folder.Path() / "golden.spf";
  const auto copy = folder.Path() / "copy.spf";
  WriteBytes(source, cGolden);
  TqtnSegmentPerformance performance;
  // Loading a file and saving it again must reproduce the same bytes.
  ASSERT_TRUE(performance.LoadFromFile(source));
  ASSERT_TRUE(performance.SaveToFile(copy));
  EXPECT_EQ(ReadBytes(copy), cGolden);
}

// Fewer than three points write no bytes, and SaveToFile returns false without creating a file.
TEST(SegmentPerformanceFile, TwoPointsWriteNothing) {
  TqtnSegmentPerformance performance = GoldenRecord();
  performance.Points.SetCount(2);
  yrn::TyrnMemoryStream stream;
  performance.WriteToStream(stream);
  EXPECT_EQ(stream.GetSize(), 0);

  TTempFolder folder;
  const auto file = folder.Path() / "two.spf";
  EXPECT_FALSE(performance.SaveToFile(file));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A missing file returns false and leaves every field as it was.
TEST(SegmentPerformanceFile, MissingFileLeavesRecordAsItWas) {
  TTempFolder folder;
  TqtnSegmentPerformance performance = GoldenRecord();
  EXPECT_FALSE(performance.LoadFromFile(folder.Path() / "none.spf"));
  EXPECT_EQ(performance.Points.Count, 3);
  EXPECT_EQ(performance.UserKey.AsString(), "0000012345");
}

// Damaged files: every count and length is checked before anything is
// sized, and the record keeps its old content.
struct TMalformed {
  const char* Name;
  // Applied after the patch, so a case can both change and cut the bytes.
  std::size_t Size;         // bytes kept from the golden file (after changes)
  std::size_t PatchAt;      // where Patch goes (0: no patch)
  std::vector<std::uint8_t> Patch;
};

// Lets gtest print a case by its name.
void PrintTo(const TMalformed& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SegmentPerformanceMalformed : public ::testing::TestWithParam<TMalformed> {};

TEST_P(SegmentPerformanceMalformed, RaisesAndKeepsTheRecord) {
  const TMalformed& c = GetParam();
  std::vector<std::uint8_t> bytes = cGolden;
  // Patches cGolden's copy before resizing, so offsets keep the meaning of the header table.
  if (c.PatchAt != 0) std::memcpy(bytes.data() + c.PatchAt, c.Patch.data(), c.Patch.size());
  bytes.resize(c.Size);
  yrn::TyrnMemoryStream stream(bytes);
  TqtnSegmentPerformance performance = GoldenRecord();
  // A changed point shows whether a failed read wrote into the record.
  performance.Points.Points[1] = 7.0f;
  // Every case must throw EyrnIo, and the record must still hold three points, with the changed
  // one intact.
  EXPECT_THROW(performance.ReadFromStream(stream), yrn::EyrnIo) << c.Name;
  EXPECT_EQ(performance.Points.Count, 3);
  EXPECT_EQ(performance.Points.Points[1], 7.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentPerformanceMalformed,
    ::testing::Values(TMalformed{"empty", 0, 0, {}},
                      TMalformed{"shorter than the header", 50, 0, {}},
                      TMalformed{"header without count", 73, 0, {}},
                      TMalformed{"count -1", 89, 73, {0xFF, 0xFF, 0xFF, 0xFF}},
                      TMalformed{"count 2^30", 89, 73, {0x00, 0x00, 0x00, 0x40}},
                      TMalformed{"count 0x7FFFFFFF", 89, 73, {0xFF, 0xFF, 0xFF, 0x7F}},
                      TMalformed{"count 4 with three points", 89, 73, {0x04, 0x00, 0x00, 0x00}},
                      TMalformed{"points cut short", 87, 0, {}},
                      TMalformed{"key length 33", 89, 12, {33}},
                      TMalformed{"key length 255", 89, 12, {0xFF}}),
    [](const ::testing::TestParamInfo<TMalformed>& aInfo) { return std::to_string(aInfo.index); });

// LoadFromFile lets the read error escape rather than returning false.
TEST(SegmentPerformanceFile, DamagedFileOnDiskRaises) {
  TTempFolder folder;
  std::vector<std::uint8_t> bytes = cGolden;
  bytes[73] = 0xFF;
  bytes[74] = 0xFF;
  bytes[75] = 0xFF;
  bytes[76] = 0xFF;
  const auto file = folder.Path() / "bad.spf";
  WriteBytes(file, bytes);
  TqtnSegmentPerformance performance;
  EXPECT_THROW(performance.LoadFromFile(file), yrn::EyrnIo);
}

// Date stamp, SKU, start, stop and seconds, each zero padded to five digits, then the user key,
// all joined by underscores.
TEST(SegmentPerformanceName, FileNameExample) {
  TqtnSegmentPerformance performance;
  performance.Init("0123", "0000012345", 101, 10099);
  performance.DateTime = yrn::yrnEncodeDateTime(2024, 9, 15, 10, 30, 0);
  performance.Points.SetCount(1234);
  performance.UpdateDuration();
  EXPECT_EQ(performance.FileName(), "2024_09_15_10_30_00_0123_00101_10099_01234_0000012345");
}

// The seconds field comes from the point count, not from truncating the stored duration; 100000
// widens the field instead of being cut.
TEST(SegmentPerformanceName, SecondsComeFromThePointCount) {
  // Truncating duration x 86400 gives one second less for 11, 22, 29, ...
  TqtnSegmentPerformance performance;
  performance.Init("0123", "NO_KASTREL", 101, 10099);
  performance.DateTime = yrn::yrnEncodeDateTime(2024, 9, 15, 10, 30, 0);
  struct TCase {
    std::int32_t Count;
    const char* Seconds;
  };
  for (const TCase& c : {TCase{11, "00011"}, TCase{22, "00022"}, TCase{29, "00029"},
                         TCase{10, "00010"}, TCase{3, "00003"}, TCase{100000, "100000"}}) {
    performance.Points.SetCount(c.Count);
    performance.UpdateDuration();
    EXPECT_EQ(performance.FileName(),
              std::string("2024_09_15_10_30_00_0123_00101_10099_") + c.Seconds + "_NO_KASTREL");
  }
  // A header without its points (as a bucket holds it) names the same file.
  for (std::int32_t n = 1; n <= 200000; ++n) {
    TqtnSegmentPerformance header;
    header.Duration = static_cast<double>(n) / 86400.0;
    ASSERT_EQ(header.Seconds(), n);
  }
}

// Pads to the width but never cuts a longer number; a width of 0 adds no padding.
TEST(SegmentPerformanceName, IntToZeroPadded) {
  EXPECT_EQ(qtnIntToZeroPadded(101, 5), "00101");
  EXPECT_EQ(qtnIntToZeroPadded(0, 5), "00000");
  EXPECT_EQ(qtnIntToZeroPadded(123456, 5), "123456");
  EXPECT_EQ(qtnIntToZeroPadded(7, 0), "7");
}

// The SKU is the part of the file name, without its folder, before the first underscore; it must
// be four characters that pass the SKU check.
TEST(SegmentPerformanceName, SkuFromFileName) {
  EXPECT_EQ(qtnSkuFromFileName("/data/videos/0123_Some_Route.1080.mp4"), "0123");
  EXPECT_EQ(qtnSkuFromFileName("0123_Some_Route.1080.mp4"), "0123");
  EXPECT_EQ(qtnSkuFromFileName("D005_Demo.mp4"), "D005");
  try {
    qtnSkuFromFileName("/data/0123.mp4");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnSkuRec.Implicit: invalid Sku length");
  }
  try {
    qtnSkuFromFileName("ABCD_Route.mp4");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnSkuRec.Implicit: invalid Sku: ABCD");
  }
}

// Writing the points and reading them back rebuilds the deltas: the step from the point before,
// the first copying the second's, with one point giving 0.
TEST(PerformancePoints, DeltasAreRebuiltOnRead) {
  struct TCase {
    std::vector<float> Points;
    std::vector<float> Deltas;
  };
  const TCase cases[] = {
      {{0, 5, 11, 18}, {5, 5, 6, 7}},
      {{0}, {0}},
      {{0, 4}, {4, 4}},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    TqtnPerformancePoints points;
    points.SetCount(static_cast<std::int32_t>(c.Points.size()));
    points.Points = c.Points;
    yrn::TyrnMemoryStream stream;
    points.WriteToStream(stream);
    // Rewinds so the read starts at the count just written.
    stream.SetPosition(0);
    TqtnPerformancePoints read;
    read.ReadFromStream(stream);
    EXPECT_EQ(read.Count, static_cast<std::int32_t>(c.Points.size()));
    EXPECT_EQ(read.Deltas, c.Deltas);
  }
}

TEST(PerformancePoints, SetCountRejectsNegative) {
  TqtnPerformancePoints points;
  EXPECT_THROW(points.SetCount(-1), std::out_of_range);
}

// IndexOf returns i with point i <= x <= point i + 1, clamped to 0 .. Count - 2; fewer than two
// points give -1.
TEST(PerformancePoints, IndexOf) {
  TqtnPerformancePoints points;
  points.SetCount(3);
  points.Points = {0, 10, 20};
  EXPECT_EQ(points.IndexOf(5), 0);
  EXPECT_EQ(points.IndexOf(10), 1);
  EXPECT_EQ(points.IndexOf(25), 1);
  EXPECT_EQ(points.IndexOf(-3), 0);
  EXPECT_EQ(points.IndexOf(20), 1);

  // Longer arrays: i and i + 1 bracket x, the last index never comes back.
  TqtnPerformancePoints many;
  many.SetCount(100);
  for (int i = 0; i < 100; ++i) many.Points[static_cast<std::size_t>(i)] = static_cast<float>(i * 3);
  for (float x = -1.0f; x < 310.0f; x += 0.5f) {
    const std::int32_t i = many.IndexOf(x);
    ASSERT_GE(i, 0);
    ASSERT_LE(i, 98);
    if (x >= 0 && x <= 297) {
      EXPECT_LE(many.GetPoint(i), x);
      EXPECT_GE(many.GetPoint(i + 1), x);
    }
  }

  TqtnPerformancePoints one;
  one.SetCount(1);
  EXPECT_EQ(one.IndexOf(0), -1);
  TqtnPerformancePoints none;
  EXPECT_EQ(none.IndexOf(0), -1);
}

// The limit is 32 bytes of UTF-8, not 32 characters: 11 two-byte characters are fine and 17 throw.
TEST(LoginField, LengthLimit) {
  EXPECT_EQ(TqtnLoginField::FromString(std::string(32, 'a')).Length(), 32);
  try {
    TqtnLoginField::FromString(std::string(33, 'a'));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Login name is too long");
  }
  // 11 two-byte characters are 22 bytes, 17 are 34.
  EXPECT_NO_THROW(TqtnLoginField::FromString("ééééééééééé"));
  EXPECT_THROW(TqtnLoginField::FromString("ééééééééééééééééé"), std::runtime_error);
}

// The 33 key bytes of a header: length byte, then the bytes, zero filled.
std::vector<std::uint8_t> KeyBytes(const std::string& aBytes) {
  std::vector<std::uint8_t> key(33, 0);
  key[0] = static_cast<std::uint8_t>(aBytes.size());
  std::memcpy(key.data() + 1, aBytes.data(), aBytes.size());
  return key;
}

// Each UTF-16 unit becomes two bytes, low byte first.
std::string Utf16Bytes(const std::u16string& aText) {
  std::string bytes;
  for (char16_t unit : aText) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A stored key that reads as valid UTF-16 and whose UTF-8 form fits in 32 bytes comes back as
// UTF-8; any other key keeps its stored bytes.
TEST(LoginField, Utf16KeysOfOlderWritersReadBackAsUtf8) {
  struct TCase {
    std::string Stored;    // the bytes in the file
    std::string Expected;  // AsString after the read
  };
  const TCase cases[] = {
      {Utf16Bytes(u"0000012345"), "0000012345"},
      {Utf16Bytes(u"Zoë"), "Zoë"},
      {Utf16Bytes(u"éééééééééééééééé"), "éééééééééééééééé"},  // 32 bytes either way
      // A UTF-8 form above 32 bytes keeps the stored bytes.
      {Utf16Bytes(u"€€€€€€€€€€€€€€€€"), Utf16Bytes(u"€€€€€€€€€€€€€€€€")},
      // UTF-8 keys stay as they are, even of even length.
      {"0000012345", "0000012345"},
      {"NO_KASTREL", "NO_KASTREL"},
      {"Bush", "Bush"},
      {"Zoë", "Zoë"},
      // Not UTF-16: odd length, a zero unit, a lone surrogate.
      {std::string("A\0B", 3), std::string("A\0B", 3)},
      {std::string("A\0\0\0", 4), std::string("A\0\0\0", 4)},
      {std::string("\x00\xD8\x41\x00", 4), std::string("\x00\xD8\x41\x00", 4)},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> bytes = cGolden;
    const std::vector<std::uint8_t> key = KeyBytes(c.Stored);
    // Overwrites the 33 key bytes at offset 12 of a copy of the hand-built file.
    std::memcpy(bytes.data() + 12, key.data(), key.size());
    yrn::TyrnMemoryStream stream(bytes);
    TqtnSegmentPerformance performance;
    // Only the header is read, so the points do not matter here.
    performance.ReadHeader(stream);
    EXPECT_EQ(performance.UserKey.AsString(), c.Expected) << c.Expected;
  }
}

// Init throws for a SKU of the wrong length or content and for a key over 32 bytes; a letter
// followed by digits is a valid SKU.
TEST(SegmentPerformance, InitChecksSkuAndKey) {
  TqtnSegmentPerformance performance;
  EXPECT_THROW(performance.Init("12", "0000012345", 1, 2), std::runtime_error);
  EXPECT_THROW(performance.Init("ABCD", "0000012345", 1, 2), std::runtime_error);
  EXPECT_THROW(performance.Init("0123", std::string(33, 'k'), 1, 2), std::runtime_error);
  performance.Init("D005", "NO_KASTREL", 1, 2);
  EXPECT_EQ(performance.Sku.ToString(), "D005");
}

}  // namespace
}  // namespace qtn
