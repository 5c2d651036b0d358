// Route product numbers (SKUs): four code page 1252 characters that name a
// route video, and the small integer index derived from them that keys the
// catalogue's tables, the peer-state buckets and the race packets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qtn {

// Signed 16-bit SKU indexes.
using TqtnSkuIdxArray = std::vector<std::int16_t>;

// Index of "D000"; "D000".."D099" map to 32667..32766.
constexpr int qtnSkuDemoBase = 32667;
constexpr int qtnSkuMaxDigitIndex = 32666;
constexpr int qtnSkuMaxIndex = 32766;

class TqtnSkuRec {
 public:
  TqtnSkuRec() = default;

  // Index of a SKU text ("0169" -> 169, "D005" -> 32672). Raises
  // "TqtnSkuRec.Implicit: invalid Sku length" unless the text has four
  // characters, "TqtnSkuRec.Implicit: invalid Sku: <text>" when it is not a
  // SKU.
  static int StrToIndex(std::string_view aText);
  // As StrToIndex, -1 instead of raising.
  static int TryStrToIndex(std::string_view aText) noexcept;

  // Validated text (UTF-8) to a record; raises as StrToIndex does.
  static TqtnSkuRec FromString(std::string_view aText);
  // The first four bytes of an 8-bit text, unchecked (shorter texts are
  // padded with zero bytes).
  static TqtnSkuRec FromAnsi(std::string_view aAnsi) noexcept;
  // SKU from the first four characters of a longer name ("0169_Alps" ->
  // "0169"); raises "TqtnSkuRec: invalid SKU length" for names shorter than
  // five characters.
  static TqtnSkuRec FromFileName(std::string_view aName);
  // TryStrToIndex of the first four characters of a name of at least five
  // characters, else -1.
  static int PrefixToIndex(std::string_view aName) noexcept;
  static bool HasSkuPrefix(std::string_view aName) noexcept;
  static bool IsValidIndex(int aIndex) noexcept;
  static bool IsDemoIndex(int aIndex) noexcept;
  static bool NotEqual(const TqtnSkuRec& aA, const TqtnSkuRec& aB) noexcept;
  // Lowest grade (%) the ride physics applies on this route.
  static float MinimumGrade(const TqtnSkuRec& aSku) noexcept;

  // Stores a four-byte 8-bit text; raises "TqtnSkuRec: invalid SKU length"
  // for any other length.
  void AssignAnsi(std::string_view aAnsi);
  // The four bytes as an 8-bit text.
  std::string ToAnsi() const;
  // The four characters as UTF-8 text.
  std::string ToString() const;
  // Index of the stored characters (raises as StrToIndex).
  int ToIndex() const;

  const std::array<std::uint8_t, 4>& Bytes() const noexcept { return fBytes; }
  static TqtnSkuRec FromBytes(const std::uint8_t* aBytes) noexcept;

  friend bool operator==(const TqtnSkuRec&, const TqtnSkuRec&) = default;

 private:
  std::array<std::uint8_t, 4> fBytes{};
};

}  // namespace qtn
