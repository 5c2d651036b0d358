/*
 * Converts between TDateTime values and calendar parts, millisecond counts, weekdays and formatted
 * text. A TDateTime counts days from 30 December 1899, with the time of day as a fraction.
 * Encoding validates the parts, turns the date into a day count with proleptic Gregorian
 * arithmetic and adds the day fraction. Decoding first rounds to a whole millisecond count, then
 * splits that back into parts. Before the zero day the value is stored as day minus fraction, and
 * each conversion honours that sign rule. Formatting decodes once and walks the format, recursing
 * into the named formats of TyrnFormatSettings.
 */
#include "support/text/date_time.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace yrn {
namespace {

// Days since 1 January 1970 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t aYear, unsigned aMonth, unsigned aDay) {
  // The year is shifted to start in March so the leap day ends it; January and February become
  // months 10 and 11 of the previous year.
  aYear -= aMonth <= 2;
  // era counts 400-year cycles of 146097 days, rounded toward minus infinity for negative years.
  const std::int64_t era = (aYear >= 0 ? aYear : aYear - 399) / 400;
  const auto yoe = static_cast<unsigned>(aYear - era * 400);
  const unsigned doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the count from the March-based origin to 1 January 1970.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t aDays, int& aYear, int& aMonth, int& aDay) {
  aDays += 719468;
  const std::int64_t era = (aDays >= 0 ? aDays : aDays - 146096) / 146097;
  const auto doe = static_cast<unsigned>(aDays - era * 146097);
  // Leap days of the cycle are taken out before dividing by 365 to get the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so January and February come out as mp 10 and 11 and take the
  // next year back in the line below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  aYear = static_cast<int>(y + (m <= 2));
  aMonth = static_cast<int>(m);
  aDay = static_cast<int>(d);
}

bool IsLeapYear(int aYear) {
  return (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
}

int DaysInMonth(int aYear, int aMonth) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return aMonth == 2 && IsLeapYear(aYear) ? 29 : kDays[aMonth - 1];
}

// Day count of the TDateTime zero day; subtracted on encode and added back on decode.
const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

std::string Number(int aValue, int aDigits) {
  char buf[16];
  // Pads with zeros to at least aDigits without cutting: Number(7, 2) is "07", Number(2024, 2) is
  // "2024".
  std::snprintf(buf, sizeof buf, "%0*d", aDigits, aValue);
  return buf;
}

bool StartsWithNoCase(std::string_view aText, std::size_t aPos, std::string_view aWord) {
  // Callers pass a position inside the text. Only the text side is folded to lower case, so aWord
  // must already be lower case.
  if (aText.size() - aPos < aWord.size()) {
    return false;
  }
  for (std::size_t i = 0; i < aWord.size(); ++i) {
    char c = aText[aPos + i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != aWord[i]) {
      return false;
    }
  }
  return true;
}

// An am/pm marker later in the format turns the hours to the 12-hour clock.
bool HasAmPmAfter(std::string_view aFormat, std::size_t aPos) {
  // Scanning starts after the current run, so a marker placed before the hours has no effect on
  // them.
  for (std::size_t i = aPos; i < aFormat.size(); ++i) {
    if (StartsWithNoCase(aFormat, i, "am/pm") || StartsWithNoCase(aFormat, i, "a/p") ||
        StartsWithNoCase(aFormat, i, "ampm")) {
      return true;
    }
  }
  return false;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// aDepth limits how far named formats expand inside each other: two levels are expanded, and a
// deeper one adds nothing, which ends formats that refer back to themselves.
void Format(std::string& aOut, std::string_view aFormat, const TyrnDateTimeParts& p, int aDow,
            bool aHasTime, const TyrnFormatSettings& s, int aDepth) {
  if (aDepth > 2) {
    return;
  }
  // last keeps the previous letter token across non-letters, so in "hh:mm" the colon leaves it at
  // H and mm prints minutes, while in "dd/mm" it prints the month.
  char last = ' ';
  std::size_t i = 0;
  while (i < aFormat.size()) {
    const char c = aFormat[i];
    char token = Upper(c);
    if (token >= 'A' && token <= 'Z') {
      if (token == 'M' && last == 'H') {
        token = 'N';
      }
      last = token;
    }
    // count is how many format characters this token uses; tokens that read runs widen it, and the
    // others use one.
    std::size_t count = 1;
    const auto countRun = [&]() {
      while (i + count < aFormat.size() && Upper(aFormat[i + count]) == Upper(c)) {
        ++count;
      }
    };
    switch (token) {
      case 'Y':
        countRun();
        // y and yy print the last two digits; three or more print at least four.
        aOut += count <= 2 ? Number(p.Year % 100, 2) : Number(p.Year, 4);
        break;
      case 'M':
        countRun();
        if (count == 1) {
          aOut += Number(p.Month, 1);
        } else if (count == 2) {
          aOut += Number(p.Month, 2);
        } else if (count == 3) {
          // Name arrays are indexed from Month - 1, so entry 0 is January.
          aOut += s.ShortMonthNames[static_cast<std::size_t>(p.Month - 1)];
        } else {
          aOut += s.LongMonthNames[static_cast<std::size_t>(p.Month - 1)];
        }
        break;
      case 'N':
        countRun();
        aOut += Number(p.Minute, count == 1 ? 1 : 2);
        break;
      case 'D':
        countRun();
        if (count <= 2) {
          // d prints the day unpadded and dd with two digits; ddd and dddd index the day names
          // with aDow, where 0 is Sunday.
          aOut += Number(p.Day, static_cast<int>(count));
        } else if (count == 3) {
          aOut += s.ShortDayNames[static_cast<std::size_t>(aDow)];
        } else if (count == 4) {
          aOut += s.LongDayNames[static_cast<std::size_t>(aDow)];
        } else if (count == 5) {
          Format(aOut, s.ShortDateFormat, p, aDow, aHasTime, s, aDepth + 1);
        } else {
          Format(aOut, s.LongDateFormat, p, aDow, aHasTime, s, aDepth + 1);
        }
        break;
      case 'H': {
        countRun();
        int hour = p.Hour;
        // Only a marker after this run counts; then 13 becomes 1 and 0 becomes 12.
        if (HasAmPmAfter(aFormat, i + count)) {
          hour %= 12;
          if (hour == 0) {
            hour = 12;
          }
        }
        aOut += Number(hour, count == 1 ? 1 : 2);
        break;
      }
      case 'S':
        countRun();
        aOut += Number(p.Second, count == 1 ? 1 : 2);
        break;
      case 'Z':
        countRun();
        // z and zz print milliseconds unpadded; three or more print three digits.
        aOut += Number(p.Millisecond, count < 3 ? 1 : 3);
        break;
      case 'T':
        countRun();
        Format(aOut, count == 1 ? s.ShortTimeFormat : s.LongTimeFormat, p, aDow, aHasTime, s,
               aDepth + 1);
        break;
      // c reads no run, so "cc" expands twice; the time part is added only when the value is not
      // exactly midnight.
      case 'C':
        Format(aOut, s.ShortDateFormat, p, aDow, aHasTime, s, aDepth + 1);
        if (aHasTime) {
          aOut.push_back(' ');
          Format(aOut, s.LongTimeFormat, p, aDow, aHasTime, s, aDepth + 1);
        }
        break;
      case 'A': {
        const bool pm = p.Hour >= 12;
        if (StartsWithNoCase(aFormat, i, "am/pm")) {
          // Output case follows only the first character of the marker: am/pm gives lower case,
          // AM/PM or Am/Pm gives upper case.
          const bool lower = aFormat[i] == 'a';
          aOut += pm ? (lower ? "pm" : "PM") : (lower ? "am" : "AM");
          count = 5;
        } else if (StartsWithNoCase(aFormat, i, "a/p")) {
          const bool lower = aFormat[i] == 'a';
          aOut.push_back(pm ? (lower ? 'p' : 'P') : (lower ? 'a' : 'A'));
          count = 3;
        } else if (StartsWithNoCase(aFormat, i, "ampm")) {
          aOut += pm ? s.TimePMString : s.TimeAMString;
          count = 4;
        } else {
          aOut.push_back(c);
        }
        break;
      }
      case '/':
        aOut.push_back(s.DateSeparator);
        break;
      case ':':
        aOut.push_back(s.TimeSeparator);
        break;
      case '\'':
      case '"': {
        // Quoted text is copied unread; count includes the closing quote, or runs to the end of
        // the format when none follows, so "'at' h" starts with at.
        std::size_t j = i + 1;
        while (j < aFormat.size() && aFormat[j] != c) {
          aOut.push_back(aFormat[j]);
          ++j;
        }
        count = j < aFormat.size() ? j - i + 1 : j - i;
        break;
      }
      default:
        aOut.push_back(c);
        break;
    }
    i += count;
  }
}

}  // namespace

TDateTime yrnEncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                            int aMillisecond) {
  // 29 February passes only in leap years; years outside 1 to 9999 are refused before any
  // arithmetic.
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 ||
      aDay > DaysInMonth(aYear, aMonth)) {
    throw std::runtime_error("Invalid argument to date encode");
  }
  if (aHour < 0 || aHour > 23 || aMinute < 0 || aMinute > 59 || aSecond < 0 || aSecond > 59 ||
      aMillisecond < 0 || aMillisecond > 999) {
    throw std::runtime_error("Invalid argument to time encode");
  }
  const auto days = static_cast<double>(
      DaysFromCivil(aYear, static_cast<unsigned>(aMonth), static_cast<unsigned>(aDay)) - kEpochDays);
  const double time =
      static_cast<double>(((aHour * 60 + aMinute) * 60 + aSecond) * 1000 + aMillisecond) /
      static_cast<double>(yrnMSecsPerDay);
  // Before the zero day the fraction is subtracted: 29 December 1899 at 06:00 gives -1 - 0.25 =
  // -1.25.
  return days < 0 ? days - time : days + time;
}

std::int64_t yrnDateTimeToMilliseconds(TDateTime aValue) {
  // Values from files may be anything: beyond this the millisecond count
  // does not fit 64 bits (about 270 million years either way).
  if (!(std::fabs(aValue) < 1e11)) {
    // Also reached for NaN, which fails the less-than test.
    throw std::runtime_error("Invalid date-time value");
  }
  if (aValue >= 0) {
    // Rounds to the nearest millisecond instead of truncating, so a fraction stored just below a
    // whole millisecond is not cut one short.
    return static_cast<std::int64_t>(std::nearbyint(aValue * static_cast<double>(yrnMSecsPerDay)));
  }
  // Before the epoch the fraction still counts forward from midnight.
  const double day = std::trunc(aValue);
  // For -1.25 the whole day is -1 and the fraction 0.25 gives six hours, so the result is one day
  // back plus six hours, 18 hours before the zero day.
  auto time = static_cast<std::int64_t>(
      std::nearbyint(std::fabs(aValue - day) * static_cast<double>(yrnMSecsPerDay)));
  return static_cast<std::int64_t>(day) * yrnMSecsPerDay + time;
}

TDateTime yrnMillisecondsToDateTime(std::int64_t aMilliseconds) {
  // Division truncates toward zero, so a negative remainder is moved up by a day and the day
  // stepped down. Minus six hours thus becomes day -1 at 18:00, returned as -1.75.
  std::int64_t day = aMilliseconds / yrnMSecsPerDay;
  std::int64_t time = aMilliseconds % yrnMSecsPerDay;
  if (time < 0) {
    time += yrnMSecsPerDay;
    --day;
  }
  const double frac = static_cast<double>(time) / static_cast<double>(yrnMSecsPerDay);
  return day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
}

TyrnDateTimeParts yrnDecodeDateTime(TDateTime aValue) {
  const std::int64_t ms = yrnDateTimeToMilliseconds(aValue);
  std::int64_t day = ms / yrnMSecsPerDay;
  std::int64_t time = ms % yrnMSecsPerDay;
  // Same floor step as above: -64,800,000 ms (18 hours before) first gives day 0 with a negative
  // time, then day -1 at 06:00.
  if (time < 0) {
    time += yrnMSecsPerDay;
    --day;
  }
  TyrnDateTimeParts p;
  CivilFromDays(day + kEpochDays, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(time % 1000);
  time /= 1000;
  p.Second = static_cast<int>(time % 60);
  time /= 60;
  p.Minute = static_cast<int>(time % 60);
  p.Hour = static_cast<int>(time / 60);
  return p;
}

int yrnDayOfWeek(TDateTime aValue) {
  const std::int64_t ms = yrnDateTimeToMilliseconds(aValue);
  std::int64_t day = ms / yrnMSecsPerDay;
  if (ms % yrnMSecsPerDay < 0) {
    --day;
  }
  // 30 December 1899 was a Saturday.
  return static_cast<int>(((day + 6) % 7 + 7) % 7);
}

std::string yrnFormatDateTime(std::string_view aFormat, TDateTime aValue,
                              const TyrnFormatSettings& aSettings) {
  const TyrnDateTimeParts p = yrnDecodeDateTime(aValue);
  // Exact midnight counts as having no time, so the c token then prints the date alone.
  const bool hasTime = p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.Millisecond != 0;
  std::string out;
  // An empty format prints as the c token.
  if (aFormat.empty()) {
    Format(out, "c", p, yrnDayOfWeek(aValue), hasTime, aSettings, 0);
  } else {
    Format(out, aFormat, p, yrnDayOfWeek(aValue), hasTime, aSettings, 0);
  }
  return out;
}

}  // namespace yrn
