/*
 * Converts SKUs between four-character text, the four bytes a TqtnSkuRec stores and an integer
 * index. ParseSku accepts four ASCII digits up to qtnSkuMaxDigitIndex, or 'D' plus three digits
 * counted from qtnSkuDemoBase. It reports a wrong length apart from other failures, so StrToIndex
 * can throw distinct messages. Stored bytes are code page 1252, so ToIndex widens them to UTF-8
 * before parsing. File names are matched on their first four characters.
 */
#include "ridedata/race/sku_rec.h"

#include <cstring>
#include <stdexcept>

#include "support/text/code_page_1252.h"

namespace qtn {
namespace {

// Number of characters of a UTF-8 text (bytes that do not continue a
// sequence).
std::size_t CharCount(std::string_view aText) {
  std::size_t n = 0;
  for (unsigned char c : aText) {
    if ((c & 0xC0u) != 0x80u) ++n;
  }
  return n;
}

bool IsDigit(char aChar) { return aChar >= '0' && aChar <= '9'; }

// Decimal digits only; -1 when any character is not a digit.
int ParseDigits(std::string_view aText) {
  if (aText.empty()) return -1;
  int value = 0;
  for (char c : aText) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Index of a four-byte text, or -1; also tells a wrong length apart.
enum class Parse { Ok, BadLength, Invalid };

Parse ParseSku(std::string_view aText, int& aIndex) {
  aIndex = -1;
  // Length is counted in characters, so "00é1" has four characters but five bytes and fails the
  // byte check below as Invalid, not BadLength.
  if (CharCount(aText) != 4) return Parse::BadLength;
  // Four characters that are not four bytes hold a non-ASCII character.
  if (aText.size() != 4) return Parse::Invalid;
  // All four characters must be digits: "0042" gives 42, while "004x" fails in ParseDigits.
  if (IsDigit(aText[0])) {
    const int value = ParseDigits(aText);
    if (value < 0 || value > qtnSkuMaxDigitIndex) return Parse::Invalid;
    aIndex = value;
    return Parse::Ok;
  }
  if (aText[0] == 'D') {
    // The three bytes after 'D' must all be digits, so "D005" gives qtnSkuDemoBase + 5.
    const int value = ParseDigits(aText.substr(1));
    if (value < 0) return Parse::Invalid;
    const int index = qtnSkuDemoBase + value;
    if (index > qtnSkuMaxIndex) return Parse::Invalid;
    aIndex = index;
    return Parse::Ok;
  }
  return Parse::Invalid;
}

// First four characters of a UTF-8 text, or empty when it has fewer than
// five characters.
std::string_view Prefix4(std::string_view aName) {
  if (CharCount(aName) < 5) return {};
  std::size_t chars = 0;
  std::size_t i = 0;
  for (; i < aName.size(); ++i) {
    if ((static_cast<unsigned char>(aName[i]) & 0xC0u) != 0x80u) {
      // The loop stops on the lead byte of the fifth character, so "0042 Ride.mp4" gives "0042".
      if (chars == 4) break;
      ++chars;
    }
  }
  return aName.substr(0, i);
}

}  // namespace

int TqtnSkuRec::StrToIndex(std::string_view aText) {
  int index = -1;
  switch (ParseSku(aText, index)) {
    case Parse::Ok:
      return index;
    case Parse::BadLength:
      throw std::runtime_error("TqtnSkuRec.Implicit: invalid Sku length");
    case Parse::Invalid:
      break;
  }
  throw std::runtime_error("TqtnSkuRec.Implicit: invalid Sku: " + std::string(aText));
}

int TqtnSkuRec::TryStrToIndex(std::string_view aText) noexcept {
  int index = -1;
  return ParseSku(aText, index) == Parse::Ok ? index : -1;
}

TqtnSkuRec TqtnSkuRec::FromString(std::string_view aText) {
  // Called only to validate: it throws on bad text, and the returned index is discarded.
  StrToIndex(aText);
  // A valid SKU text is plain ASCII, the same bytes in code page 1252.
  return FromAnsi(aText);
}

TqtnSkuRec TqtnSkuRec::FromAnsi(std::string_view aAnsi) noexcept {
  TqtnSkuRec sku;
  // Text shorter than four bytes leaves the remaining bytes at their defaults, and longer text is
  // cut at four.
  for (std::size_t i = 0; i < 4 && i < aAnsi.size(); ++i) {
    sku.fBytes[i] = static_cast<std::uint8_t>(aAnsi[i]);
  }
  return sku;
}

TqtnSkuRec TqtnSkuRec::FromBytes(const std::uint8_t* aBytes) noexcept {
  TqtnSkuRec sku;
  std::memcpy(sku.fBytes.data(), aBytes, 4);
  return sku;
}

TqtnSkuRec TqtnSkuRec::FromFileName(std::string_view aName) {
  const std::string_view prefix = Prefix4(aName);
  // A name of fewer than five characters throws here; a long enough name with a bad prefix throws
  // from FromString instead.
  if (prefix.empty()) throw std::runtime_error("TqtnSkuRec: invalid SKU length");
  return FromString(prefix);
}

int TqtnSkuRec::PrefixToIndex(std::string_view aName) noexcept {
  const std::string_view prefix = Prefix4(aName);
  return prefix.empty() ? -1 : TryStrToIndex(prefix);
}

// Index 0 (from "0000") counts as no prefix, the same as -1.
bool TqtnSkuRec::HasSkuPrefix(std::string_view aName) noexcept { return PrefixToIndex(aName) > 0; }

bool TqtnSkuRec::IsValidIndex(int aIndex) noexcept {
  // Only the low 16 bits count, read as signed: 65537 becomes 1 and passes, while 40000 becomes
  // -25536 and fails.
  const auto index = static_cast<std::int16_t>(static_cast<std::uint16_t>(aIndex));
  return index >= 1 && index <= qtnSkuMaxIndex;
}

bool TqtnSkuRec::IsDemoIndex(int aIndex) noexcept { return aIndex == 32672 || aIndex == 32673; }

bool TqtnSkuRec::NotEqual(const TqtnSkuRec& aA, const TqtnSkuRec& aB) noexcept { return !(aA == aB); }

float TqtnSkuRec::MinimumGrade(const TqtnSkuRec& aSku) noexcept {
  // Compares all four stored bytes, so only the exact SKU "0169" gets 5.
  return aSku == FromAnsi("0169") ? 5.0f : -20.0f;
}

void TqtnSkuRec::AssignAnsi(std::string_view aAnsi) {
  // Unlike FromAnsi, this requires exactly four bytes.
  if (aAnsi.size() != 4) throw std::runtime_error("TqtnSkuRec: invalid SKU length");
  *this = FromAnsi(aAnsi);
}

std::string TqtnSkuRec::ToAnsi() const { return std::string(reinterpret_cast<const char*>(fBytes.data()), 4); }

std::string TqtnSkuRec::ToString() const {
  // Bytes above 0x7F become multi-byte UTF-8, so ToIndex rejects such a SKU as Invalid.
  return yrn::yrnCp1252ToUtf8(ToAnsi());
}

// Throws when the stored bytes do not form a valid SKU text.
int TqtnSkuRec::ToIndex() const { return StrToIndex(ToString()); }

}  // namespace qtn
