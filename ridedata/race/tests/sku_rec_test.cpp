/*
 * Checks the SKU rules. Four-character texts map to an index: digit texts to their value, and
 * "D000".."D099" to 32667 onwards, with exact error messages. It also checks the signed 16-bit
 * index ranges and the record conversions through code page 1252. Names must begin with a SKU, and
 * the minimum grade depends on the route.
 */
#include "ridedata/race/sku_rec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qtn {
namespace {

// Returns the runtime_error message, or "no error" if the call returns. The captureless lambdas
// below convert to this function pointer type.
std::string ErrorOf(void (*aCall)(const char*), const char* aArg) {
  try {
    aCall(aArg);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(SkuRec, TextToIndex) {
  struct Case {
    const char* text;
    int index;  // -1: invalid SKU, -2: wrong length
  };
  // The last case has five bytes but four UTF-8 characters. It fails as an invalid SKU, not on
  // length, so length is counted in characters.
  const Case cases[] = {
      {"0169", 169}, {"0000", 0},    {"9999", 9999}, {"D000", 32667}, {"D005", 32672}, {"D099", 32766},
      {"12345", -2}, {"123", -2},    {"", -2},       {"12a4", -1},    {"D100", -1},    {"d005", -1},
      {"X123", -1},  {"D-01", -1},   {"D+05", -1},   {" 123", -1},    {"0x1F", -1},    {"D\xC3\xA9" "12", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // TryStrToIndex folds both kinds of error into -1.
    EXPECT_EQ(TqtnSkuRec::TryStrToIndex(c.text), c.index < 0 ? -1 : c.index);
    if (c.index >= 0) {
      EXPECT_EQ(TqtnSkuRec::StrToIndex(c.text), c.index);
    } else {
      // A length error names no text; an invalid SKU error carries the whole text.
      const std::string expected = c.index == -2 ? "TqtnSkuRec.Implicit: invalid Sku length"
                                                 : std::string("TqtnSkuRec.Implicit: invalid Sku: ") + c.text;
      EXPECT_EQ(ErrorOf([](const char* t) { TqtnSkuRec::StrToIndex(t); }, c.text), expected);
    }
  }
}

TEST(SkuRec, IndexRanges) {
  // Valid indexes are 1..32766.
  EXPECT_FALSE(TqtnSkuRec::IsValidIndex(0));
  EXPECT_TRUE(TqtnSkuRec::IsValidIndex(1));
  EXPECT_TRUE(TqtnSkuRec::IsValidIndex(32766));
  EXPECT_FALSE(TqtnSkuRec::IsValidIndex(32767));
  // The index is taken as a signed 16-bit value.
  EXPECT_FALSE(TqtnSkuRec::IsValidIndex(65535));
  EXPECT_TRUE(TqtnSkuRec::IsValidIndex(65536 + 5));
  // Of the demo indexes, 32672 ("D005") and 32673 ("D006") count, 32674 does not.
  EXPECT_TRUE(TqtnSkuRec::IsDemoIndex(32672));
  EXPECT_TRUE(TqtnSkuRec::IsDemoIndex(32673));
  EXPECT_FALSE(TqtnSkuRec::IsDemoIndex(32674));
}

TEST(SkuRec, RecordOperations) {
  const TqtnSkuRec sku = TqtnSkuRec::FromString("D005");
  EXPECT_EQ(sku.Bytes(), (std::array<std::uint8_t, 4>{'D', '0', '0', '5'}));
  EXPECT_EQ(sku.ToString(), "D005");
  EXPECT_EQ(sku.ToAnsi(), "D005");
  EXPECT_EQ(sku.ToIndex(), 32672);
  EXPECT_EQ(ErrorOf([](const char* t) { TqtnSkuRec::FromString(t); }, "D100"),
            "TqtnSkuRec.Implicit: invalid Sku: D100");

  // FromAnsi takes any bytes; printing goes through code page 1252.
  const TqtnSkuRec raw = TqtnSkuRec::FromAnsi("\x80\xE9" "ab-more");
  EXPECT_EQ(raw.ToAnsi(), std::string("\x80\xE9" "ab"));
  // Each of the two high bytes becomes a multi-byte UTF-8 sequence (3 and 2 bytes), so ToString is
  // longer than ToAnsi.
  EXPECT_EQ(raw.ToString(), "\xE2\x82\xAC\xC3\xA9" "ab");
  EXPECT_EQ(TqtnSkuRec::TryStrToIndex(raw.ToString()), -1);

  TqtnSkuRec assigned;
  assigned.AssignAnsi("0169");
  EXPECT_FALSE(TqtnSkuRec::NotEqual(assigned, TqtnSkuRec::FromString("0169")));
  EXPECT_TRUE(TqtnSkuRec::NotEqual(assigned, TqtnSkuRec::FromString("0170")));
  // AssignAnsi needs exactly four bytes, so both three and five fail.
  EXPECT_EQ(ErrorOf([](const char* t) { TqtnSkuRec r; r.AssignAnsi(t); }, "016"),
            "TqtnSkuRec: invalid SKU length");
  EXPECT_EQ(ErrorOf([](const char* t) { TqtnSkuRec r; r.AssignAnsi(t); }, "01690"),
            "TqtnSkuRec: invalid SKU length");
}

TEST(SkuRec, NamesBeginWithTheSku) {
  EXPECT_EQ(TqtnSkuRec::FromFileName("0169_Alpe").ToString(), "0169");
  // "0169" alone fails because names need at least five characters. "zz99_x" passes that check and
  // then fails on its four-character prefix.
  EXPECT_EQ(ErrorOf([](const char* t) { TqtnSkuRec::FromFileName(t); }, "0169"),
            "TqtnSkuRec: invalid SKU length");
  EXPECT_EQ(ErrorOf([](const char* t) { TqtnSkuRec::FromFileName(t); }, "zz99_x"),
            "TqtnSkuRec.Implicit: invalid Sku: zz99");
  EXPECT_EQ(TqtnSkuRec::PrefixToIndex("D006 demo"), 32673);
  // PrefixToIndex returns -1 where FromFileName raises.
  EXPECT_EQ(TqtnSkuRec::PrefixToIndex("0169"), -1);
  EXPECT_TRUE(TqtnSkuRec::HasSkuPrefix("0169_Alpe"));
  // HasSkuPrefix also needs a valid index, and "0000" gives 0.
  EXPECT_FALSE(TqtnSkuRec::HasSkuPrefix("0000_zero"));  // index 0 is no route
  EXPECT_FALSE(TqtnSkuRec::HasSkuPrefix("Alpe d'Huez"));
}

TEST(SkuRec, MinimumGrade) {
  // Route 169 gets 5 %, while 170 and the demo "D005" get -20 %.
  EXPECT_EQ(TqtnSkuRec::MinimumGrade(TqtnSkuRec::FromString("0169")), 5.0f);
  EXPECT_EQ(TqtnSkuRec::MinimumGrade(TqtnSkuRec::FromString("0170")), -20.0f);
  EXPECT_EQ(TqtnSkuRec::MinimumGrade(TqtnSkuRec::FromString("D005")), -20.0f);
}

}  // namespace
}  // namespace qtn
