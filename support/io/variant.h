// A value of one of the kinds an attribute of the EAV store can hold.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yrn {

enum class TyrnVarKind : std::uint8_t {
  Unassigned,
  Null,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Single,
  Double,
  Currency,  // fixed point, four decimals (held as amount * 10000)
  DateTime,  // days since 1899-12-30, the fraction being the time of day
  Boolean,
  Text,      // UTF-8
  Other,     // a kind no file format can hold (arrays, references, ...)
};

// A failed conversion: "Could not convert variant of type (Text) into type
// (Int64)" or "Overflow while converting variant of type (...) into type (...)".
class EyrnVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TyrnVariant {
 public:
  TyrnVariant() = default;  // unassigned
  TyrnVariant(std::int8_t aValue) : fKind(TyrnVarKind::Int8), fInt(aValue) {}
  TyrnVariant(std::int16_t aValue) : fKind(TyrnVarKind::Int16), fInt(aValue) {}
  TyrnVariant(std::int32_t aValue) : fKind(TyrnVarKind::Int32), fInt(aValue) {}
  TyrnVariant(std::int64_t aValue) : fKind(TyrnVarKind::Int64), fInt(aValue) {}
  TyrnVariant(std::uint8_t aValue) : fKind(TyrnVarKind::UInt8), fInt(aValue) {}
  TyrnVariant(std::uint16_t aValue) : fKind(TyrnVarKind::UInt16), fInt(aValue) {}
  TyrnVariant(std::uint32_t aValue) : fKind(TyrnVarKind::UInt32), fInt(aValue) {}
  TyrnVariant(std::uint64_t aValue) : fKind(TyrnVarKind::UInt64), fUInt(aValue) {}
  TyrnVariant(float aValue) : fKind(TyrnVarKind::Single), fDouble(aValue) {}
  TyrnVariant(double aValue) : fKind(TyrnVarKind::Double), fDouble(aValue) {}
  TyrnVariant(bool aValue) : fKind(TyrnVarKind::Boolean), fBool(aValue) {}
  TyrnVariant(std::string aValue) : fKind(TyrnVarKind::Text), fText(std::move(aValue)) {}
  TyrnVariant(std::string_view aValue) : fKind(TyrnVarKind::Text), fText(aValue) {}
  TyrnVariant(const char* aValue) : fKind(TyrnVarKind::Text), fText(aValue) {}

  static TyrnVariant Null() { return TyrnVariant(TyrnVarKind::Null); }
  static TyrnVariant Unsupported() { return TyrnVariant(TyrnVarKind::Other); }
  static TyrnVariant DateTime(double aDays);
  // aScaled = the amount times 10000.
  static TyrnVariant CurrencyScaled(std::int64_t aScaled);

  TyrnVarKind Kind() const { return fKind; }
  bool IsUnassigned() const { return fKind == TyrnVarKind::Unassigned; }
  bool IsNull() const { return fKind == TyrnVarKind::Null; }
  // Unassigned, null, or a text of length 0.
  bool IsNullOrEmpty() const;
  bool IsInteger() const;
  bool IsNumber() const;  // integers, floats, currency, date-time
  bool IsText() const { return fKind == TyrnVarKind::Text; }

  // Conversions as the run-time library makes them: numbers round half to
  // even, Booleans are -1 and 0, texts are parsed (decimal, "." as the
  // decimal separator), unassigned is 0 or the empty text; null and texts
  // that are no number raise EyrnVariantError.
  std::int64_t AsInt64() const;
  std::int32_t AsInt32() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsText() const;
  // The currency amount times 10000 (numbers are scaled and rounded).
  std::int64_t AsCurrencyScaled() const;

  // Raw payloads (valid for the matching kind only).
  std::int64_t RawInt() const { return fInt; }
  std::uint64_t RawUInt() const { return fUInt; }
  double RawDouble() const { return fDouble; }
  bool RawBool() const { return fBool; }
  const std::string& RawText() const { return fText; }

  // Same kind and same value (a test and cache helper, not the matching
  // comparison of the store; see yrnVarMatches).
  friend bool operator==(const TyrnVariant& aLeft, const TyrnVariant& aRight);

 private:
  explicit TyrnVariant(TyrnVarKind aKind) : fKind(aKind) {}

  TyrnVarKind fKind = TyrnVarKind::Unassigned;
  union {
    std::int64_t fInt = 0;  // signed kinds, UInt8-32, Currency (scaled)
    std::uint64_t fUInt;    // UInt64
    double fDouble;         // Single, Double, DateTime
    bool fBool;
  };
  std::string fText;
};

// The name of a kind as the run-time library's messages give it.
const char* yrnVarKindName(TyrnVarKind aKind);

// Equality of the store's matching: two texts are the same bytes; two
// numbers (Booleans count as -1 and 0) are numerically equal; a text and a
// number compare after the text is turned into a number (a text that is no
// number matches nothing). Unassigned and null match nothing.
bool yrnVarMatches(const TyrnVariant& aLeft, const TyrnVariant& aRight);

}  // namespace yrn
