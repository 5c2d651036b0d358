/*
 * Implements the conversions, equality, kind names and store matching of TyrnVariant. Each As
 * method switches on fKind and reads the union member that kind uses: fUInt only for UInt64,
 * fDouble for floats and DateTime, fBool for Boolean, and fInt for the rest. Failures raise
 * EyrnVariantError through CannotConvert or Overflow, whose messages use yrnVarKindName. Texts go
 * through Trim and then ParseInt or ParseDouble, and fractions round half to even through
 * RoundToInt64. yrnVarMatches builds on these to compare values across kinds, while operator==
 * requires the same kind.
 */
#include "support/io/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace yrn {

namespace {

[[noreturn]] void CannotConvert(TyrnVarKind aFrom, const char* aTo) {
  throw EyrnVariantError(std::string("Could not convert variant of type (") + yrnVarKindName(aFrom) +
                         ") into type (" + aTo + ")");
}

[[noreturn]] void Overflow(TyrnVarKind aFrom, const char* aTo) {
  throw EyrnVariantError(std::string("Overflow while converting variant of type (") + yrnVarKindName(aFrom) +
                         ") into type (" + aTo + ")");
}

std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

bool ParseInt(std::string_view aText, std::int64_t& aValue) {
  aText = Trim(aText);
  // from_chars rejects a leading '+', so it is removed here. The end check below rejects trailing
  // text such as "12a".
  if (!aText.empty() && aText.front() == '+') aText.remove_prefix(1);
  if (aText.empty()) return false;
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  return ec == std::errc() && end == aText.data() + aText.size();
}

bool ParseDouble(std::string_view aText, double& aValue) {
  aText = Trim(aText);
  if (!aText.empty() && aText.front() == '+') aText.remove_prefix(1);
  if (aText.empty()) return false;
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue,
                                         std::chars_format::general);
  // from_chars accepts "inf" and "nan", and isfinite rejects them; "1e400" already fails with
  // out_of_range.
  return ec == std::errc() && end == aText.data() + aText.size() && std::isfinite(aValue);
}

std::int64_t RoundToInt64(double aValue, TyrnVarKind aFrom) {
  // 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2.
  const double r = std::nearbyint(aValue);  // round half to even (default mode)
  // The test is negated so that NaN, which fails both comparisons, raises Overflow. 2^63 itself is
  // outside the range.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) Overflow(aFrom, "Int64");
  return static_cast<std::int64_t>(r);
}

std::string DoubleText(double aValue) {
  char buf[64];
  // Uses 15 significant digits: 1/3 gives "0.333333333333333", 0.1 gives "0.1" and 1e20 gives
  // "1e+20".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::general, 15);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

TyrnVariant TyrnVariant::DateTime(double aDays) {
  TyrnVariant v(TyrnVarKind::DateTime);
  v.fDouble = aDays;
  return v;
}

TyrnVariant TyrnVariant::CurrencyScaled(std::int64_t aScaled) {
  TyrnVariant v(TyrnVarKind::Currency);
  v.fInt = aScaled;
  return v;
}

bool TyrnVariant::IsNullOrEmpty() const {
  return fKind == TyrnVarKind::Unassigned || fKind == TyrnVarKind::Null ||
         (fKind == TyrnVarKind::Text && fText.empty());
}

bool TyrnVariant::IsInteger() const {
  switch (fKind) {
    case TyrnVarKind::Int8: case TyrnVarKind::Int16: case TyrnVarKind::Int32: case TyrnVarKind::Int64:
    case TyrnVarKind::UInt8: case TyrnVarKind::UInt16: case TyrnVarKind::UInt32: case TyrnVarKind::UInt64:
      return true;
    default:
      return false;
  }
}

bool TyrnVariant::IsNumber() const {
  return IsInteger() || fKind == TyrnVarKind::Single || fKind == TyrnVarKind::Double ||
         fKind == TyrnVarKind::Currency || fKind == TyrnVarKind::DateTime;
}

std::int64_t TyrnVariant::AsInt64() const {
  switch (fKind) {
    case TyrnVarKind::Unassigned: return 0;
    case TyrnVarKind::UInt64:
      if (fUInt > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Overflow(fKind, "Int64");
      return static_cast<std::int64_t>(fUInt);
    case TyrnVarKind::Single: case TyrnVarKind::Double: case TyrnVarKind::DateTime:
      return RoundToInt64(fDouble, fKind);
    case TyrnVarKind::Currency: {
      // Round half to even on the scaled amount.
      std::int64_t q = fInt / 10000;
      const std::int64_t r = fInt % 10000;
      // Division truncates toward zero, so the remainder carries the sign. 35000 gives q 3 and r
      // 5000, q is odd, so the result is 4. 25000 stays 2. -35000 gives q -3 and r -5000, so the
      // result is -4. 12345 gives 1.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    // true gives -1.
    case TyrnVarKind::Boolean: return fBool ? -1 : 0;
    case TyrnVarKind::Text: {
      std::int64_t v = 0;
      // The integer parse comes first so that large integer texts stay exact. "2.5" falls through
      // to the double parse and gives 2, and "1e19" raises Overflow.
      if (ParseInt(fText, v)) return v;
      double d = 0;
      if (ParseDouble(fText, d)) return RoundToInt64(d, fKind);
      CannotConvert(fKind, "Int64");
    }
    case TyrnVarKind::Null: case TyrnVarKind::Other: CannotConvert(fKind, "Int64");
    default: return fInt;
  }
}

std::int32_t TyrnVariant::AsInt32() const {
  const std::int64_t v = AsInt64();
  // The target is named "Integer", the name yrnVarKindName gives Int32.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    Overflow(fKind, "Integer");
  return static_cast<std::int32_t>(v);
}

double TyrnVariant::AsDouble() const {
  switch (fKind) {
    case TyrnVarKind::Unassigned: return 0;
    // Values above 2^53 round to the nearest double.
    case TyrnVarKind::UInt64: return static_cast<double>(fUInt);
    case TyrnVarKind::Single: case TyrnVarKind::Double: case TyrnVarKind::DateTime: return fDouble;
    // 12345 gives 1.2345.
    case TyrnVarKind::Currency: return static_cast<double>(fInt) / 10000.0;
    case TyrnVarKind::Boolean: return fBool ? -1.0 : 0.0;
    case TyrnVarKind::Text: {
      double d = 0;
      if (ParseDouble(fText, d)) return d;
      CannotConvert(fKind, "Double");
    }
    case TyrnVarKind::Null: case TyrnVarKind::Other: CannotConvert(fKind, "Double");
    default: return static_cast<double>(fInt);
  }
}

bool TyrnVariant::AsBoolean() const {
  switch (fKind) {
    case TyrnVarKind::Unassigned: return false;
    case TyrnVarKind::Boolean: return fBool;
    case TyrnVarKind::UInt64: return fUInt != 0;
    case TyrnVarKind::Single: case TyrnVarKind::Double: case TyrnVarKind::DateTime: return fDouble != 0;
    case TyrnVarKind::Text: {
      const std::string_view t = Trim(fText);
      auto same = [&](std::string_view aWord) {
        if (t.size() != aWord.size()) return false;
        for (std::size_t i = 0; i < t.size(); ++i)
          if ((t[i] | 0x20) != aWord[i]) return false;
        return true;
      };
      if (same("true")) return true;
      if (same("false")) return false;
      double d = 0;
      // ParseDouble trims on its own: "0.0" gives false and "2" gives true.
      if (ParseDouble(fText, d)) return d != 0;
      CannotConvert(fKind, "Boolean");
    }
    case TyrnVarKind::Null: case TyrnVarKind::Other: CannotConvert(fKind, "Boolean");
    default: return fInt != 0;
  }
}

std::string TyrnVariant::AsText() const {
  switch (fKind) {
    // Null gives the empty text here, the same as unassigned.
    case TyrnVarKind::Unassigned: case TyrnVarKind::Null: return {};
    case TyrnVarKind::UInt64: return std::to_string(fUInt);
    case TyrnVarKind::Single: case TyrnVarKind::Double: case TyrnVarKind::DateTime: return DoubleText(fDouble);
    // 12345 gives "1.2345".
    case TyrnVarKind::Currency: return DoubleText(static_cast<double>(fInt) / 10000.0);
    case TyrnVarKind::Boolean: return fBool ? "True" : "False";
    case TyrnVarKind::Text: return fText;
    case TyrnVarKind::Other: CannotConvert(fKind, "String");
    default: return std::to_string(fInt);
  }
}

std::int64_t TyrnVariant::AsCurrencyScaled() const {
  if (fKind == TyrnVarKind::Currency) return fInt;
  if (IsInteger() || fKind == TyrnVarKind::Boolean) {
    const std::int64_t v = AsInt64();
    // The bound is checked before multiplying so that v * 10000 cannot overflow; true gives
    // -10000.
    if (v > std::numeric_limits<std::int64_t>::max() / 10000 || v < std::numeric_limits<std::int64_t>::min() / 10000)
      Overflow(fKind, "Currency");
    return v * 10000;
  }
  // Floats, DateTime, texts and unassigned go through AsDouble: 1.23456 becomes 12345.6 and rounds
  // to 12346. Null and texts that are no number raise inside AsDouble.
  const double d = AsDouble() * 10000.0;
  return RoundToInt64(d, fKind);
}

bool operator==(const TyrnVariant& aLeft, const TyrnVariant& aRight) {
  // The kinds must match: Int32 5 and Int64 5 are unequal. Doubles compare with ==, so NaN never
  // equals itself and 0.0 equals -0.0.
  if (aLeft.fKind != aRight.fKind) return false;
  switch (aLeft.fKind) {
    case TyrnVarKind::Unassigned: case TyrnVarKind::Null: case TyrnVarKind::Other: return true;
    case TyrnVarKind::UInt64: return aLeft.fUInt == aRight.fUInt;
    case TyrnVarKind::Single: case TyrnVarKind::Double: case TyrnVarKind::DateTime:
      return aLeft.fDouble == aRight.fDouble;
    case TyrnVarKind::Boolean: return aLeft.fBool == aRight.fBool;
    case TyrnVarKind::Text: return aLeft.fText == aRight.fText;
    default: return aLeft.fInt == aRight.fInt;
  }
}

const char* yrnVarKindName(TyrnVarKind aKind) {
  switch (aKind) {
    case TyrnVarKind::Unassigned: return "Empty";
    case TyrnVarKind::Null: return "Null";
    case TyrnVarKind::Int8: return "ShortInt";
    case TyrnVarKind::Int16: return "SmallInt";
    case TyrnVarKind::Int32: return "Integer";
    case TyrnVarKind::Int64: return "Int64";
    case TyrnVarKind::UInt8: return "Byte";
    case TyrnVarKind::UInt16: return "Word";
    case TyrnVarKind::UInt32: return "Cardinal";
    case TyrnVarKind::UInt64: return "UInt64";
    case TyrnVarKind::Single: return "Single";
    case TyrnVarKind::Double: return "Double";
    case TyrnVarKind::Currency: return "Currency";
    case TyrnVarKind::DateTime: return "Date";
    case TyrnVarKind::Boolean: return "Boolean";
    case TyrnVarKind::Text: return "String";
    case TyrnVarKind::Other: return "Unknown";
  }
  // Reached only for a value outside the enumerators.
  return "Unknown";
}

bool yrnVarMatches(const TyrnVariant& aLeft, const TyrnVariant& aRight) {
  auto numeric = [](const TyrnVariant& v) { return v.IsNumber() || v.Kind() == TyrnVarKind::Boolean; };
  if (aLeft.IsNull() || aLeft.IsUnassigned() || aRight.IsNull() || aRight.IsUnassigned()) return false;
  if (aLeft.Kind() == TyrnVarKind::Other || aRight.Kind() == TyrnVarKind::Other) return false;
  // Byte comparison: "1" and "1.0" do not match.
  if (aLeft.IsText() && aRight.IsText()) return aLeft.RawText() == aRight.RawText();
  // Integers against integers exactly (doubles lose digits beyond 2^53).
  auto exactInt = [](const TyrnVariant& v, std::int64_t& aOut) {
    // Signed kinds, UInt8 to UInt32 and Booleans are exact. UInt64 is exact only up to INT64_MAX,
    // and a text only when it parses as an integer. Currency and floats are never exact.
    if (v.IsInteger() && v.Kind() != TyrnVarKind::UInt64) { aOut = v.RawInt(); return true; }
    if (v.Kind() == TyrnVarKind::UInt64 && v.RawUInt() <= static_cast<std::uint64_t>(INT64_MAX)) {
      aOut = static_cast<std::int64_t>(v.RawUInt()); return true;
    }
    if (v.Kind() == TyrnVarKind::Boolean) { aOut = v.RawBool() ? -1 : 0; return true; }
    if (v.IsText()) return ParseInt(v.RawText(), aOut);
    return false;
  };
  if (!numeric(aLeft) && !numeric(aRight)) return false;
  std::int64_t l = 0, r = 0;
  // Both sides must be exact, otherwise both go to doubles. Int64 2^53+1 matches the text
  // "9007199254740993" exactly here, and Currency 10000 matches Int32 1 because both become 1.0.
  if (exactInt(aLeft, l) && exactInt(aRight, r)) return l == r;
  double ld = 0, rd = 0;
  // For a non-text side the comma expression stores AsDouble and yields false, so the check
  // passes. A text that is no number makes the match false.
  if (aLeft.IsText() ? !ParseDouble(aLeft.RawText(), ld) : (ld = aLeft.AsDouble(), false)) return false;
  if (aRight.IsText() ? !ParseDouble(aRight.RawText(), rd) : (rd = aRight.AsDouble(), false)) return false;
  return ld == rd;
}

}  // namespace yrn
