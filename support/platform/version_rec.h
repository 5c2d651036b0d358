// Version record: four 16-bit numbers written as "major.minor.release.build".
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/platform/ini_line.h"

namespace yrn {

struct TyrnVersionRec {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint16_t Release = 0;
  std::uint16_t Build = 0;

  // 1 when this version is greater than aOther, 0 when it is smaller, 2 when
  // both are equal. Fields are compared in order; the first difference decides.
  int Compare(const TyrnVersionRec& aOther) const;
  // The four numbers in decimal joined by ".", such as "3.2.0.41".
  std::string ToString() const;
  // Reads up to four "."-separated decimal parts. A part that is not a whole
  // decimal number (an empty one too) is 0; a larger number keeps its low 16
  // bits; missing parts are 0; text after the fourth part is ignored.
  static TyrnVersionRec Parse(std::string_view aText);

  // All zeros stands for a missing version.
  bool IsEmpty() const { return Major == 0 && Minor == 0 && Release == 0 && Build == 0; }

  friend auto operator<=>(const TyrnVersionRec&, const TyrnVersionRec&) = default;
};

// The running program's version, from the build.
TyrnVersionRec yrnGetProgramVersion();

// The version written under aKey in aSection of an INI file; "0.0.0.0" when
// the file, the section or the key is missing. Section and key names are
// matched without regard to case, as INI readers do.
TyrnVersionRec yrnReadVersionFromIni(const std::filesystem::path& aFile, std::string_view aSection,
                                     std::string_view aKey);

// The text under aKey in aSection of an INI file, or aDefault; the first
// such key of any section of that name counts. Lines are read as
// yrnParseIniLine reads them (ini_line.h). The file may come from outside:
// nothing after the first yrnIniMaxBytes bytes is read (a file of exactly
// that size is read whole, its last line included).
inline constexpr std::size_t yrnIniMaxBytes = 1u << 20;
std::string yrnReadIniString(const std::filesystem::path& aFile, std::string_view aSection,
                             std::string_view aKey, std::string_view aDefault);

}  // namespace yrn
