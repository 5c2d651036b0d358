// The program's fixed English number and date conventions.
//
// Every number and date the program writes or reads (files, XML, INI
// files, displays) uses these settings, whatever the user's locale. The
// number and date routines of this area take them from here and never
// from the C library's locale.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace yrn {

struct TyrnFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char ListSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy/MM/dd";
  std::string LongDateFormat = "dddd, MMMM dd, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string CurrencyString = "$";
  std::uint8_t CurrencyFormat = 0;    // "$1": before the amount, no space
  std::uint8_t NegCurrFormat = 0;     // "($1)"
  std::uint8_t CurrencyDecimals = 2;
  std::uint16_t TwoDigitYearCenturyWindow = 50;
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
};

// Code pages for texts without one of their own.
inline constexpr std::uint16_t yrnDefaultAnsiCodePage = 1252;
inline constexpr std::uint16_t yrnDefaultUnicodeCodePage = 1200;

// The fixed settings (the same object for the whole run).
const TyrnFormatSettings& yrnInvariantFormatSettings();

// Runs once at process start, on the main thread before any worker exists
// and again after a toolkit has set the process locale from the
// environment: puts the C library's numeric conventions back to "C", so
// that third-party code that formats through printf keeps the point too.
void yrnInstallFormatSettings();

}  // namespace yrn
