/*
 * Tests the number-to-text and text-to-number helpers against fixed tables: general float text,
 * fixed decimals, float parsing, and 32- and 64-bit integer parsing. The tables run under each
 * locale in kLocales and must always use a point as the decimal separator. CheckAllTables holds
 * the shared checks, and TyrnLocaleGuard switches and restores the locale around each run.
 */
#include "support/text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/text/format_settings.h"
#include "support/text/tests/locale_guard.h"

namespace yrn {
namespace {

struct FloatTextCase {
  double value;
  const char* text;
};

// General text keeps up to 15 significant digits with no trailing zeros, and negative zero shows
// as "0". The exponent form is used from 1e15 up and below 1e-4, with an upper-case E and no plus
// sign or leading zeros. 0.1f widened to double shows its binary error at 15 digits.
const FloatTextCase kGeneral[] = {
    {1234.5, "1234.5"},
    {2.25, "2.25"},
    {0.1, "0.1"},
    {-3, "-3"},
    {0, "0"},
    {-0.0, "0"},
    {1.0 / 3, "0.333333333333333"},
    {static_cast<double>(0.1f), "0.100000001490116"},
    {123456789012345.0, "123456789012345"},
    {1e15, "1E15"},
    {1e20, "1E20"},
    {-2.5e21, "-2.5E21"},
    {0.0001, "0.0001"},
    {0.00001, "1E-5"},
    {1.5e-7, "1.5E-7"},
    {std::numeric_limits<double>::infinity(), "INF"},
    {-std::numeric_limits<double>::infinity(), "-INF"},
    {std::nan(""), "NAN"},
};

struct FixedCase {
  double value;
  int decimals;
  const char* text;
};

// 99.999 to two decimals carries into a new integer digit (100.00). 0.05 to one decimal goes up to
// 0.1 for the same reason as 12.345.
const FixedCase kFixed[] = {
    {12.345, 2, "12.35"},  // the written number rounds up, not its binary neighbour
    {0.125, 2, "0.13"},    // halves away from zero
    {-1.5, 0, "-2"},
    {2.5, 0, "3"},
    {0.004, 2, "0.00"},
    {1234.5, 1, "1234.5"},
    {99.999, 2, "100.00"},
    {7, 3, "7.000"},
    {0.05, 1, "0.1"},
};

struct ParseCase {
  const char* text;
  bool ok;
  double value;
};

// Parsing accepts surrounding spaces, a sign, a leading point and an exponent. It rejects a comma,
// thousands separators, inf, nan, hex, a bare exponent and doubled signs.
const ParseCase kParse[] = {
    {"2.25", true, 2.25},  {" 2.25 ", true, 2.25}, {"+1e3", true, 1000},  {"-0.5", true, -0.5},
    {".5", true, 0.5},     {"1E-5", true, 1e-5},   {"7", true, 7},        {"2,25", false, 0},
    {"1,234.5", false, 0}, {"inf", false, 0},      {"nan", false, 0},     {"", false, 0},
    {"  ", false, 0},      {"abc", false, 0},      {"1e", false, 0},      {"--1", false, 0},
    {"+-1", false, 0},     {"1.2.3", false, 0},    {"0x10", false, 0},
};

struct IntCase {
  const char* text;
  bool ok32;
  std::int32_t value32;
  bool ok64;
  std::int64_t value64;
};

// Integers accept a leading $ or 0x for hex. INT32_MIN parses as 32 bits, while 2147483648 fails
// there but fits in 64 bits. INT64_MIN parses, but 9223372036854775808 fails both parses.
const IntCase kInts[] = {
    {"123", true, 123, true, 123},
    {" -42", true, -42, true, -42},
    {"+7", true, 7, true, 7},
    {"$FF", true, 255, true, 255},
    {"0x10", true, 16, true, 16},
    {"-2147483648", true, INT32_MIN, true, INT32_MIN},
    {"2147483648", false, 0, true, 2147483648LL},
    {"-9223372036854775808", false, 0, true, INT64_MIN},
    {"9223372036854775808", false, 0, false, 0},
    {"12a", false, 0, false, 0},
    {"", false, 0, false, 0},
    {"1.0", false, 0, false, 0},
    {"--1", false, 0, false, 0},
};

// Runs every table under one locale; the results must not depend on it.
void CheckAllTables() {
  for (const auto& c : kGeneral) {
    EXPECT_EQ(yrnFloatToStr(c.value), c.text) << c.text;
  }
  for (const auto& c : kFixed) {
    EXPECT_EQ(yrnFloatToStrFixed(c.value, c.decimals), c.text) << c.text;
  }
  EXPECT_EQ(yrnFormatFloat(12.345, 6, 2), " 12.35");
  EXPECT_EQ(yrnFormatFloat(-123.456, 6, 2), "-123.46");
  for (const auto& c : kParse) {
    // v starts at -99, so a parse that succeeds must really write the expected value into it.
    double v = -99;
    EXPECT_EQ(yrnTryStrToFloat(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  for (const auto& c : kInts) {
    std::int32_t v32 = 0;
    std::int64_t v64 = 0;
    EXPECT_EQ(yrnTryStrToInt(c.text, v32), c.ok32) << c.text;
    EXPECT_EQ(yrnTryStrToInt64(c.text, v64), c.ok64) << c.text;
    if (c.ok32) {
      EXPECT_EQ(v32, c.value32) << c.text;
    }
    if (c.ok64) {
      EXPECT_EQ(v64, c.value64) << c.text;
    }
  }
  EXPECT_EQ(yrnIntToStr(-1234567), "-1234567");
  EXPECT_EQ(yrnIntToStr(INT64_MIN), "-9223372036854775808");
}

TEST(NumberText, SameTextsUnderEveryLocale) {
  for (const char* name : testing::kLocales) {
    SCOPED_TRACE(name);
    testing::TyrnLocaleGuard guard(name);
    ASSERT_TRUE(guard.Ok()) << "locale " << name << " is missing: run scripts/install-deps.sh";
    // Outside the C locale, the guard must first be seen to change the C library's decimal
    // separator; otherwise a pass here would show nothing.
    if (std::string(name) != "C") {
      // Proves that the locale took effect: the C library writes a comma now.
      ASSERT_EQ(testing::TyrnLocaleGuard::PrintfOneAndAHalf(), "1,5");
    }
    CheckAllTables();
  }
}

TEST(NumberText, FixedSettingsFormatAndParseWithAPointUnderACommaLocale) {
  testing::TyrnLocaleGuard guard("de_DE.UTF-8");
  ASSERT_TRUE(guard.Ok());
  EXPECT_EQ(yrnFloatToStr(1234.5), "1234.5");
  EXPECT_EQ(yrnStrToFloat("2.25"), 2.25);
  EXPECT_EQ(yrnInvariantFormatSettings().DecimalSeparator, '.');
}

TEST(NumberText, InstallingTheSettingsPutsThePrintfPointBack) {
  testing::TyrnLocaleGuard guard("de_DE.UTF-8");
  ASSERT_TRUE(guard.Ok());
  // After this call printf writes a point again, even under the German locale. The guard's
  // destructor then puts the saved locale back.
  yrnInstallFormatSettings();
  EXPECT_EQ(testing::TyrnLocaleGuard::PrintfOneAndAHalf(), "1.5");
}

TEST(NumberText, BadTextsRaiseWithTheirText) {
  try {
    // The message quotes the text exactly as given.
    yrnStrToFloat("2,5");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'2,5' is not a valid floating point value");
  }
  try {
    yrnStrToInt("x1");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

TEST(NumberText, DecimalRoundingCarriesIntoANewDigit) {
  // Rounding 9.9996 carries through every 9, so the digits shrink to "1" with exponent 2, meaning
  // 10. 0.0004 rounds away entirely, leaving no digits and exponent 0.
  const TyrnDecimalRec d = yrnFloatToDecimal(9.9996, 4, 4);
  EXPECT_EQ(d.Digits, "1");
  EXPECT_EQ(d.Exponent, 2);
  const TyrnDecimalRec z = yrnFloatToDecimal(0.0004, 5, 3);
  EXPECT_TRUE(z.Digits.empty());
  EXPECT_EQ(z.Exponent, 0);
}

}  // namespace
}  // namespace yrn
