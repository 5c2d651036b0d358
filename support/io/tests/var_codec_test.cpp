/*
 * Checks the variant codec's wire format and round trips, the variant's conversions and matching,
 * and the memory stream the codec writes to. Encode and Decode wrap each value in a fresh
 * TyrnMemoryStream, so every case starts at position zero. Decode can also report where reading
 * stopped, which shows that no byte past a value's encoding is consumed. The byte tables fix the
 * layout: one tag byte, then a payload whose size depends on the tag.
 */
#include "support/io/var_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/io/io_error.h"

namespace yrn {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Returns every byte written, the tag byte included.
TBytes Encode(const TyrnVariant& aValue) {
  TyrnMemoryStream stream;
  yrnVarToStream(stream, aValue);
  return stream.Data();
}

// aPosition, when given, receives the stream position after one value was read; decoding exactly
// one value's encoding leaves it equal to the byte count.
TyrnVariant Decode(const TBytes& aBytes, std::int64_t* aPosition = nullptr) {
  TyrnMemoryStream stream(aBytes);
  TyrnVariant v = yrnVarFromStream(stream);
  if (aPosition != nullptr) *aPosition = stream.GetPosition();
  return v;
}

// Integers of every width and sign share tag 0 with an 8-byte little-endian two's complement
// payload, so -2 becomes FE then seven FF. Singles and doubles share tag 1 as an 8-byte double, so
// 0.5f ends in E0 3F. Text is tag 2 with a 4-byte little-endian length, then the UTF-8 bytes.
// Booleans are tag 3 with one byte and dates are tag 4 as a double. Currency is tag 5 holding its
// scaled integer, so 12345 gives 39 30.
TEST(VarCodec, WritesEachKindByteForByte) {
  struct TCase {
    const char* fName;
    TyrnVariant fValue;
    TBytes fBytes;
  } cases[] = {
      {"A umlaut", TyrnVariant("\xC3\x84"), {0x02, 0x02, 0x00, 0x00, 0x00, 0xC3, 0x84}},
      {"empty text", TyrnVariant(""), {0x02, 0x00, 0x00, 0x00, 0x00}},
      {"int8 5", TyrnVariant(std::int8_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"int16 5", TyrnVariant(std::int16_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"int32 5", TyrnVariant(std::int32_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"int64 5", TyrnVariant(std::int64_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"uint8 5", TyrnVariant(std::uint8_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"uint16 5", TyrnVariant(std::uint16_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"uint32 5", TyrnVariant(std::uint32_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"uint64 5", TyrnVariant(std::uint64_t{5}), {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"int64 -2", TyrnVariant(std::int64_t{-2}), {0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint32 max", TyrnVariant(std::uint32_t{0xFFFFFFFF}), {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"single 0.5", TyrnVariant(0.5f), {0x01, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      {"double 1.0", TyrnVariant(1.0), {0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"true", TyrnVariant(true), {0x03, 0x01}},
      {"false", TyrnVariant(false), {0x03, 0x00}},
      {"date 2.5", TyrnVariant::DateTime(2.5), {0x04, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"currency 1.2345", TyrnVariant::CurrencyScaled(12345), {0x05, 0x39, 0x30, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.fValue), c.fBytes) << c.fName;
}

// No width is stored, so every integer reads back as int64 and every single as the double it
// widens to; the expected values therefore differ in kind from the written ones.
TEST(VarCodec, ReadsBackWideningIntegersAndSingles) {
  struct TCase {
    TyrnVariant fWritten, fRead;
  } cases[] = {
      {TyrnVariant(std::int8_t{-5}), TyrnVariant(std::int64_t{-5})},
      {TyrnVariant(std::uint16_t{65535}), TyrnVariant(std::int64_t{65535})},
      {TyrnVariant(std::int64_t{INT64_MIN}), TyrnVariant(std::int64_t{INT64_MIN})},
      {TyrnVariant(0.1f), TyrnVariant(static_cast<double>(0.1f))},
      {TyrnVariant(-1e300), TyrnVariant(-1e300)},
      {TyrnVariant("\xC3\x84rger"), TyrnVariant("\xC3\x84rger")},
      {TyrnVariant(""), TyrnVariant("")},
      {TyrnVariant(true), TyrnVariant(true)},
      {TyrnVariant::DateTime(45000.75), TyrnVariant::DateTime(45000.75)},
      {TyrnVariant::CurrencyScaled(-99999999), TyrnVariant::CurrencyScaled(-99999999)},
  };
  for (const auto& c : cases) {
    std::int64_t end = 0;
    const TBytes bytes = Encode(c.fWritten);
    EXPECT_EQ(Decode(bytes, &end), c.fRead) << c.fWritten.AsText();
    // Reading must stop exactly at the end of the encoding.
    EXPECT_EQ(end, static_cast<std::int64_t>(bytes.size()));
  }
}

// A length of FFFFFFFF reads as negative and yields empty text after only the tag and length are
// consumed, leaving the trailing 0x41 unread at position 5.
TEST(VarCodec, AnyNonZeroBooleanByteIsTrueAndNegativeTextLengthIsEmpty) {
  EXPECT_EQ(Decode({0x03, 0x7F}), TyrnVariant(true));
  EXPECT_EQ(Decode({0x03, 0x00}), TyrnVariant(false));
  std::int64_t end = 0;
  EXPECT_EQ(Decode({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}, &end), TyrnVariant(""));
  EXPECT_EQ(end, 5);
}

// Default, Null and Unsupported variants have no tag, and a uint64 above INT64_MAX does not fit
// the signed 8-byte payload, so each must throw EyrnIo instead of writing.
TEST(VarCodec, KindsWithoutATagCannotBeWritten) {
  for (const TyrnVariant& v : {TyrnVariant(), TyrnVariant::Null(), TyrnVariant::Unsupported(),
                               TyrnVariant(std::uint64_t{0x8000000000000000ull})}) {
    try {
      Encode(v);
      ADD_FAILURE();
    } catch (const EyrnIo& e) {
      EXPECT_STREQ(e.what(), "yrnVarToStream: invalid data type");
    }
  }
}

TEST(VarCodec, DamagedInputRaisesCleanly) {
  // Every byte value from 6 up is an unknown tag; the eight zeros after it would be a complete
  // payload, so the refusal comes from the tag alone.
  for (int tag = 6; tag <= 255; ++tag) {
    try {
      Decode({static_cast<std::uint8_t>(tag), 0, 0, 0, 0, 0, 0, 0, 0});
      ADD_FAILURE() << tag;
    } catch (const EyrnIo& e) {
      EXPECT_STREQ(e.what(), "yrnVarToStream: invalid data type");
    }
  }
  const TBytes whole[] = {Encode(TyrnVariant(std::int64_t{7})), Encode(TyrnVariant("abc")),
                          Encode(TyrnVariant(true)), Encode(TyrnVariant(2.0))};
  // Each proper prefix of a valid encoding, the empty one included, must raise EyrnIo rather than
  // read past the end.
  for (const TBytes& bytes : whole)
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_THROW(Decode(TBytes(bytes.begin(), bytes.begin() + static_cast<long>(cut))), EyrnIo) << cut;
  // A length of 2 GB in a 9-byte input: refused before anything is allocated.
  try {
    // Length 7FFFFFFF is positive, so it is checked against the four bytes that remain instead of
    // being allocated.
    Decode({0x02, 0xFF, 0xFF, 0xFF, 0x7F, 0x41, 0x42, 0x43, 0x44});
    ADD_FAILURE();
  } catch (const EyrnIo& e) {
    EXPECT_STREQ(e.what(), "yrnVarFromStream: text length beyond the end of the data");
  }
}

// Rounding is half to even: "2.5" gives 2, 3.5 gives 4, and currency -15000, that is -1.5, gives
// -2. True converts to -1, and the unset value converts to 0.
TEST(Variant, ConversionsAndNullOrEmpty) {
  EXPECT_EQ(TyrnVariant("2").AsInt32(), 2);
  EXPECT_EQ(TyrnVariant(" -17 ").AsInt64(), -17);
  EXPECT_EQ(TyrnVariant("2.5").AsInt64(), 2);   // half to even
  EXPECT_EQ(TyrnVariant(3.5).AsInt64(), 4);
  EXPECT_EQ(TyrnVariant::CurrencyScaled(-15000).AsInt64(), -2);
  EXPECT_EQ(TyrnVariant(true).AsInt64(), -1);
  EXPECT_EQ(TyrnVariant().AsInt64(), 0);
  EXPECT_DOUBLE_EQ(TyrnVariant("0.25").AsDouble(), 0.25);
  EXPECT_EQ(TyrnVariant(std::int64_t{12}).AsText(), "12");
  EXPECT_EQ(TyrnVariant(0.1).AsText(), "0.1");
  EXPECT_EQ(TyrnVariant(false).AsText(), "False");
  EXPECT_TRUE(TyrnVariant("TRUE").AsBoolean());
  try {
    (void)TyrnVariant("abc").AsInt64();
    ADD_FAILURE();
  } catch (const EyrnVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Int64)");
  }
  EXPECT_THROW((void)TyrnVariant::Null().AsDouble(), EyrnVariantError);
  // 2^40 lies outside the int32 range, so narrowing throws instead of truncating.
  EXPECT_THROW((void)TyrnVariant(std::int64_t{1} << 40).AsInt32(), EyrnVariantError);
  EXPECT_TRUE(TyrnVariant().IsNullOrEmpty());
  EXPECT_TRUE(TyrnVariant::Null().IsNullOrEmpty());
  EXPECT_TRUE(TyrnVariant("").IsNullOrEmpty());
  // Only an unset value, Null or zero-length text counts; a single space and the number 0 do not.
  EXPECT_FALSE(TyrnVariant(" ").IsNullOrEmpty());
  EXPECT_FALSE(TyrnVariant(0).IsNullOrEmpty());
}

// Texts match only when their characters are identical, case included, while two numbers of any
// kinds compare by value. Text against a number is parsed first, so "x12" fails. 2^53+1 and 2^53
// are equal as doubles, so the false result shows that integers are not compared through double.
// Null matches nothing, not even Null, and the unset value does not match 0.
TEST(Variant, MatchingComparesTextsNumbersAndMixedPairs) {
  struct TCase {
    TyrnVariant fLeft, fRight;
    bool fMatch;
  } cases[] = {
      {TyrnVariant("12"), TyrnVariant("12"), true},
      {TyrnVariant("12"), TyrnVariant("012"), false},  // texts: same characters
      {TyrnVariant("abc"), TyrnVariant("ABC"), false},
      {TyrnVariant(std::int64_t{12}), TyrnVariant(12.0), true},
      {TyrnVariant(std::int8_t{12}), TyrnVariant(std::uint64_t{12}), true},
      {TyrnVariant("12"), TyrnVariant(std::int64_t{12}), true},
      {TyrnVariant(std::int64_t{12}), TyrnVariant("12.0"), true},
      {TyrnVariant("x12"), TyrnVariant(std::int64_t{12}), false},
      {TyrnVariant(std::int64_t{9007199254740993}), TyrnVariant(std::int64_t{9007199254740992}), false},
      {TyrnVariant(true), TyrnVariant(std::int64_t{-1}), true},
      {TyrnVariant::Null(), TyrnVariant::Null(), false},
      {TyrnVariant(), TyrnVariant(std::int64_t{0}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnVarMatches(c.fLeft, c.fRight), c.fMatch) << c.fLeft.AsText() << " / " << c.fRight.AsText();
    // Both orders are checked, so matching must be symmetric.
    EXPECT_EQ(yrnVarMatches(c.fRight, c.fLeft), c.fMatch) << c.fRight.AsText() << " / " << c.fLeft.AsText();
  }
}

}  // namespace
}  // namespace yrn

namespace yrn {
namespace {

// Writing at position 4 overwrites "ef" and extends the stream by one byte. Jumping to 9, past the
// length of 7, fills positions 7 and 8 with zeros, giving 10 bytes.
TEST(MemoryStream, OverwritesInsideAndAppendsBeyondTheEnd) {
  TyrnMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  stream.SetPosition(4);
  stream.WriteBuffer("XYZ", 3);
  stream.SetPosition(9);
  stream.WriteBuffer("!", 1);
  const std::string expected("abcdXYZ\0\0!", 10);
  EXPECT_EQ(std::string(stream.Data().begin(), stream.Data().end()), expected);
  stream.SetPosition(8);
  char got[4] = {};
  // Read returns the short count, 2 bytes from position 8, while ReadBuffer throws when it cannot
  // fill the whole request.
  EXPECT_EQ(stream.Read(got, 4), 2);
  EXPECT_THROW(stream.ReadBuffer(got, 1), EyrnIo);
}

}  // namespace
}  // namespace yrn
