// Numbers to text and back, with the fixed settings (decimal point ".").
//
// Nothing here reads the process locale: the digits come from
// std::to_chars and std::from_chars, the layout from the rules below.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yrn {

// A number as decimal digits: value = 0.Digits × 10^Exponent. Digits has no
// trailing zeros; zero has no digits and exponent 0.
struct TyrnDecimalRec {
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
};

// The value rounded (half away from zero) to at most aPrecision significant
// digits and at most aDecimals digits after the point. The value is first
// taken to 15 significant digits, so that 12.345 rounds up like the written
// number does.
TyrnDecimalRec yrnFloatToDecimal(double aValue, int aPrecision, int aDecimals);

// General format with 15 significant digits: "1234.5", "0.1", "-3", "1E20",
// "1.5E-7" (the exponent form above 15 integer digits and below 0.0001);
// "NAN", "INF", "-INF".
std::string yrnFloatToStr(double aValue);

// Fixed format with exactly aDecimals digits after the point ("12.35").
std::string yrnFloatToStrFixed(double aValue, int aDecimals);

// Fixed format padded with spaces in front to at least aWidth characters,
// like the format "%6.2f".
std::string yrnFormatFloat(double aValue, int aWidth, int aDecimals);

std::string yrnIntToStr(std::int64_t aValue);

// Text to number. Blanks around the number, a leading "+" and an exponent
// are accepted; thousand separators, "inf" and "nan" are not.
bool yrnTryStrToFloat(std::string_view aText, double& aValue);
// Raises std::runtime_error "'<text>' is not a valid floating point value"
// (the text as yrnMessageExcerpt quotes it: it may come from a file).
double yrnStrToFloat(std::string_view aText);

// Decimal, or hexadecimal after "$" or "0x"; blanks in front accepted.
bool yrnTryStrToInt64(std::string_view aText, std::int64_t& aValue);
bool yrnTryStrToInt(std::string_view aText, std::int32_t& aValue);
// Raise std::runtime_error "'<text>' is not a valid integer value" (the
// text as yrnMessageExcerpt quotes it).
std::int64_t yrnStrToInt64(std::string_view aText);
std::int32_t yrnStrToInt(std::string_view aText);

}  // namespace yrn
