// Date-time values: days since 30 December 1899 as a double, the fraction
// being the time of day. Ride-log points, catalogue data and exports keep
// their time stamps this way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text/format_settings.h"

namespace yrn {

using TDateTime = double;

// Days between 30 December 1899 and 1 January 1970.
inline constexpr double yrnUnixDateDelta = 25569.0;
inline constexpr std::int64_t yrnMSecsPerDay = 86'400'000;

struct TyrnDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// Raises std::runtime_error "Invalid argument to date encode" for a date or
// time that does not exist.
TDateTime yrnEncodeDateTime(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0,
                            int aSecond = 0, int aMillisecond = 0);
// The parts of a value, rounded to the nearest millisecond.
TyrnDateTimeParts yrnDecodeDateTime(TDateTime aValue);
// 0 Sunday .. 6 Saturday.
int yrnDayOfWeek(TDateTime aValue);

// The value as whole milliseconds since 30 December 1899 (rounded) and back.
// A value that is not finite or lies beyond 1e11 days either way raises
// std::runtime_error "Invalid date-time value" (so does everything that
// decodes or formats such a value).
std::int64_t yrnDateTimeToMilliseconds(TDateTime aValue);
TDateTime yrnMillisecondsToDateTime(std::int64_t aMilliseconds);

// Formats a value with the format letters of the program's date texts:
// y, yy, yyyy; m, mm (month, or minutes right after an hour), mmm, mmmm;
// d, dd, ddd, dddd, ddddd (short date), dddddd (long date); h, hh; n, nn;
// s, ss; z, zzz; t, tt (short and long time); c (short date and long time);
// am/pm, a/p, ampm (12-hour clock); "/" and ":" give the separators; text
// in single or double quotes is copied; every other character is copied.
// The value is formatted as it is, without any time-zone conversion.
std::string yrnFormatDateTime(std::string_view aFormat, TDateTime aValue,
                              const TyrnFormatSettings& aSettings = yrnInvariantFormatSettings());

}  // namespace yrn
