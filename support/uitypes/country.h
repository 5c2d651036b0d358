// The country table: 247 countries and territories after ISO 3166-1
// (English short name, two-letter, three-letter and numeric code), with
// look-ups by code, a sorted list for collecting codes and sorted arrays of
// countries.
//
// The table follows the standard with these differences, which stored
// catalogues and settings rely on: the United Kingdom is "UK" (not "GB"),
// Sudan keeps its numeric code 736 from before 2011, the Netherlands
// Antilles (AN, ANT, 530) are still listed, and Bonaire, Curacao and Sint
// Maarten are not.
//
// Rows are referred to by address; the addresses stay valid for the whole
// run. The table is built once on first use and only read afterwards, so
// the look-ups may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yrn {

struct TyrnCountryRec;
class TyrnCountrySelect;

// References to rows of the table.
using TyrnCountryArray = std::vector<const TyrnCountryRec*>;

// Sort keys of yrnCountryArrayAddSorted.
inline constexpr int yrnCountryKeyName = 0;
inline constexpr int yrnCountryKeyAbr2 = 1;
inline constexpr int yrnCountryKeyAbr3 = 2;
inline constexpr int yrnCountryKeyNumeric = 3;

struct TyrnCountryRec {
  std::string Name;  // English short name as shown to the rider
  std::string Abr2;  // two-letter code
  std::string Abr3;  // three-letter code
  std::uint16_t Numeric = 0;
  std::string NameUpper;
  std::string Abr2Upper;
  std::string Abr3Upper;

  // Builds the table's upper-case copies and its two code indexes; runs
  // once (every look-up calls it first).
  static void InitializeUit();

  // The row of a code in any letter case, or nullptr.
  static const TyrnCountryRec* ByAbr2(std::string_view aCode);
  static const TyrnCountryRec* ByAbr3(std::string_view aCode);

  // A new, empty select list, owned by the caller.
  static std::unique_ptr<TyrnCountrySelect> NewSelect();
  // The row of each code of the list, in the list's order. Raises
  // std::runtime_error "TyrnCountryRec.SelectByAbr2: Unknown country: <code>"
  // for a code no row has.
  static TyrnCountryArray SelectByAbr2(const TyrnCountrySelect& aSelect);

  // All rows in table order.
  static std::span<const TyrnCountryRec> All();
};

// A sorted list of two-letter codes that compares without regard to letter
// case and ignores duplicates (the first spelling added is kept).
class TyrnCountrySelect {
 public:
  // Adds a code unless an equal one is there; returns its index.
  std::int32_t Add(std::string_view aCode);
  std::int32_t Count() const { return static_cast<std::int32_t>(fItems.size()); }
  const std::string& operator[](std::int32_t aIndex) const { return fItems.at(static_cast<std::size_t>(aIndex)); }
  const std::vector<std::string>& Items() const { return fItems; }
  void Clear() { fItems.clear(); }

 private:
  std::vector<std::string> fItems;
};

// Adds aRow to an array kept sorted by aKey (0 name, 1 two-letter code,
// 2 three-letter code, 3 numeric code): -1 when a row with an equal key is
// already there (or aRow is null), else the row is added, the array sorted
// by the key and 0 returned. Text keys compare their upper-case copies by
// character code. An unknown key compares every row as equal.
int yrnCountryArrayAddSorted(TyrnCountryArray& aArray, const TyrnCountryRec* aRow, int aKey);
int yrnCountryArrayCount(const TyrnCountryArray& aArray);

}  // namespace yrn
