/*
 * Converts between numbers and text without reading the locale. Floating output starts in
 * yrnFloatToDecimal, which takes 15 significant digits from std::to_chars and rounds them into a
 * TyrnDecimalRec. yrnFloatToStr and yrnFloatToStrFixed then lay out those digits, and
 * yrnFormatFloat pads the fixed form. Parsing trims blanks, filters the characters and passes the
 * rest to std::from_chars. The throwing functions wrap the Try ones and quote the input through
 * yrnMessageExcerpt.
 */
#include "support/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "support/text/message_excerpt.h"

namespace yrn {
namespace {

// This Exponent marks NaN or infinity in a TyrnDecimalRec whose Digits stay empty.
constexpr int kSpecialExponent = 0x7FFF;

// Only space, tab, CR and LF count as blanks. Other characters stay in place and make the parse
// fail later.
std::string_view TrimBlanks(std::string_view aText) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!aText.empty() && isBlank(aText.front())) {
    aText.remove_prefix(1);
  }
  while (!aText.empty() && isBlank(aText.back())) {
    aText.remove_suffix(1);
  }
  return aText;
}

std::string SpecialText(double aValue) {
  if (std::isnan(aValue)) {
    return "NAN";
  }
  return aValue < 0 ? "-INF" : "INF";
}

}  // namespace

TyrnDecimalRec yrnFloatToDecimal(double aValue, int aPrecision, int aDecimals) {
  TyrnDecimalRec r;
  if (!std::isfinite(aValue)) {
    // NaN is never reported as negative, whatever its sign bit.
    r.Negative = !std::isnan(aValue) && aValue < 0;
    r.Exponent = kSpecialExponent;
    return r;
  }
  // Zero, including -0, returns no digits, exponent 0 and no sign.
  if (aValue == 0) {
    return r;
  }
  // d.dddddddddddddde±x: 15 significant digits, correctly rounded.
  char buf[40];
  // Precision 14 after the point plus the leading digit gives 15 significant digits. fabs keeps
  // the sign out of the text, and 40 bytes hold the longest result, such as
  // "1.23456789012345e-308".
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(aValue),
                                 std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t ePos = text.find('e');
  std::string digits;
  digits.push_back(text[0]);
  // Drops the point: "1.23450000000000e+01" gives the digits "123450000000000".
  digits.append(text.substr(2, ePos - 2));
  int exp10 = 0;
  std::string_view expText = text.substr(ePos + 1);
  if (!expText.empty() && expText.front() == '+') {
    expText.remove_prefix(1);
  }
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  // Digits are read as 0.ddd, so the exponent is one more than the scientific one: 12.345 is
  // 1.2345e1, which gives Exponent 2.
  int exponent = exp10 + 1;

  // wanted is the number of significant digits to keep: the smaller of the precision and the
  // integer digits plus the decimals. long long avoids overflow when aDecimals is large, such as
  // 9999. For 12.345 with (15, 2): min(15, 2 + 2) = 4, so "1234" is followed by '5', rounds up to
  // "1235", and the result is 12.35.
  const long long wanted = std::min<long long>(aPrecision, static_cast<long long>(exponent) + aDecimals);
  // A negative count means the first digit lies beyond the wanted decimals: 0.0004 with 2 decimals
  // has Exponent -3, so wanted is -1 and the result is zero.
  if (wanted < 0) {
    return r;  // rounds to zero
  }
  const auto n = static_cast<std::size_t>(wanted);
  if (n < digits.size()) {
    const bool up = digits[n] >= '5';
    digits.resize(n);
    if (up) {
      std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n) - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
        digits[static_cast<std::size_t>(i)] = '0';
        --i;
      }
      // A carry out of the first digit adds a new leading '1'. For 9.96 at 2 digits, "99" becomes
      // "00", then "100" with Exponent 2, and after trimming that is "1", meaning 10. Likewise
      // 0.006 with 2 decimals gives wanted 0, the '6' rounds up, and the result is "1" at Exponent
      // -1, meaning 0.01.
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        ++exponent;
      } else {
        ++digits[static_cast<std::size_t>(i)];
      }
    }
  }
  // Trailing zeros are removed to keep the TyrnDecimalRec rule that Digits has none.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
  }
  // This is reached when wanted is 0 and no round-up happens, such as 0.004 with 2 decimals; the
  // value counts as zero.
  if (digits.empty()) {
    return r;
  }
  r.Negative = aValue < 0;
  r.Exponent = exponent;
  r.Digits = std::move(digits);
  return r;
}

std::string yrnFloatToStr(double aValue) {
  if (!std::isfinite(aValue)) {
    return SpecialText(aValue);
  }
  // 9999 decimals leaves only the 15-digit limit in effect.
  const TyrnDecimalRec d = yrnFloatToDecimal(aValue, 15, 9999);
  if (d.Digits.empty()) {
    return "0";
  }
  std::string out = d.Negative ? "-" : "";
  const int e = d.Exponent;
  const auto len = static_cast<int>(d.Digits.size());
  // e > 15 means more than 15 integer digits, and e < -3 means below 0.0001. For example,
  // 0.00000015 has digits "15" and e = -6, which gives "1.5E-7", while 0.0001 has e = -3 and stays
  // "0.0001".
  if (e > 15 || e < -3) {
    out.push_back(d.Digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(d.Digits, 1);
    }
    out.push_back('E');
    out += std::to_string(e - 1);
  } else if (e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    out += d.Digits;
  } else {
    // For 1234.5, the digits are "12345" and e is 4, giving "1234" + "." + "5". For 1000, the
    // digits are "1" and e is 4, so three zeros are appended.
    out.append(d.Digits, 0, static_cast<std::size_t>(std::min(e, len)));
    if (e > len) {
      out.append(static_cast<std::size_t>(e - len), '0');
    } else if (e < len) {
      out.push_back('.');
      out.append(d.Digits, static_cast<std::size_t>(e));
    }
  }
  return out;
}

std::string yrnFloatToStrFixed(double aValue, int aDecimals) {
  if (!std::isfinite(aValue)) {
    return SpecialText(aValue);
  }
  // Clamping keeps the loop counts non-negative and bounded.
  aDecimals = std::clamp(aDecimals, 0, 30);
  const TyrnDecimalRec d = yrnFloatToDecimal(aValue, 15, aDecimals);
  // Positions before or after the stored digits read as '0', which supplies both the padding zeros
  // and the leading zeros of a fraction.
  const auto digitAt = [&d](int aIndex) {
    return aIndex >= 0 && aIndex < static_cast<int>(d.Digits.size())
               ? d.Digits[static_cast<std::size_t>(aIndex)]
               : '0';
  };
  std::string out = d.Negative ? "-" : "";
  // For a value below 1, the decimals start at a negative index: 0.05 with 3 decimals has Exponent
  // -1 and reads indexes -1, 0 and 1, giving "0.050".
  if (d.Exponent <= 0) {
    out.push_back('0');
  } else {
    for (int i = 0; i < d.Exponent; ++i) {
      out.push_back(digitAt(i));
    }
  }
  if (aDecimals > 0) {
    out.push_back('.');
    for (int k = 0; k < aDecimals; ++k) {
      out.push_back(digitAt(d.Exponent + k));
    }
  }
  return out;
}

std::string yrnFormatFloat(double aValue, int aWidth, int aDecimals) {
  std::string text = yrnFloatToStrFixed(aValue, aDecimals);
  // The width counts the sign and the point. A text already longer than aWidth is returned whole.
  if (aWidth > 0 && text.size() < static_cast<std::size_t>(aWidth)) {
    text.insert(0, static_cast<std::size_t>(aWidth) - text.size(), ' ');
  }
  return text;
}

std::string yrnIntToStr(std::int64_t aValue) {
  // 24 bytes hold the 20 characters of the most negative int64.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, aValue);
  return std::string(buf, res.ptr);
}

bool yrnTryStrToFloat(std::string_view aText, double& aValue) {
  std::string_view t = TrimBlanks(aText);
  // One "+" is removed because from_chars accepts only "-". A second sign after it, as in "+-1",
  // is rejected.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
      return false;
    }
  }
  if (t.empty()) {
    return false;
  }
  // The filter rejects "inf", "nan", hex digits and inner blanks, some of which from_chars would
  // otherwise accept.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return false;
    }
  }
  double v = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // An out-of-range value and trailing text such as "1.2.3" both fail.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    return false;
  }
  aValue = v;
  return true;
}

double yrnStrToFloat(std::string_view aText) {
  double v = 0;
  if (!yrnTryStrToFloat(aText, v)) {
    throw std::runtime_error("'" + yrnMessageExcerpt(aText) + "' is not a valid floating point value");
  }
  return v;
}

bool yrnTryStrToInt64(std::string_view aText, std::int64_t& aValue) {
  std::string_view t = TrimBlanks(aText);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The sign comes before the prefix: "-$10" gives -16, and "0XFF" gives 255.
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // Fails when only a sign or a prefix was given, or when a second sign follows.
  if (t.empty() || t.front() == '-' || t.front() == '+') {
    return false;
  }
  std::uint64_t magnitude = 0;
  // The magnitude is parsed unsigned so that 2^63, the magnitude of the most negative int64, still
  // fits.
  const auto res = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    return false;
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) {
      return false;
    }
    // 2^63 maps straight to the minimum because negating it as an int64 would overflow.
    aValue = magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) {
      return false;
    }
    aValue = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool yrnTryStrToInt(std::string_view aText, std::int32_t& aValue) {
  std::int64_t v = 0;
  // The range check runs on the 64-bit result, so "3000000000" fails here instead of wrapping.
  if (!yrnTryStrToInt64(aText, v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  aValue = static_cast<std::int32_t>(v);
  return true;
}

std::int64_t yrnStrToInt64(std::string_view aText) {
  std::int64_t v = 0;
  if (!yrnTryStrToInt64(aText, v)) {
    throw std::runtime_error("'" + yrnMessageExcerpt(aText) + "' is not a valid integer value");
  }
  return v;
}

std::int32_t yrnStrToInt(std::string_view aText) {
  std::int32_t v = 0;
  if (!yrnTryStrToInt(aText, v)) {
    throw std::runtime_error("'" + yrnMessageExcerpt(aText) + "' is not a valid integer value");
  }
  return v;
}

}  // namespace yrn
