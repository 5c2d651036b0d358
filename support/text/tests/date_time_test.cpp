/*
 * Tests the date-time helpers on a day-count scale where 0.0 is 1899-12-30 at midnight and the
 * fraction is the time of day. It covers encoding, decoding, the weekday, the errors raised for
 * invalid parts or out-of-range doubles, and formatting under each locale in kLocales.
 * TyrnLocaleGuard switches the process locale for each formatting pass and restores it afterwards.
 */
#include "support/text/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/text/tests/locale_guard.h"

namespace yrn {
namespace {

TEST(DateTime, EncodeAndDecode) {
  EXPECT_EQ(yrnEncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(yrnEncodeDateTime(1970, 1, 1), yrnUnixDateDelta);
  // 2000-01-01 is 36526 days after the epoch, and hour 12 adds the half day: 36526.5.
  EXPECT_EQ(yrnEncodeDateTime(2000, 1, 1, 12), 36526.5);
  EXPECT_EQ(yrnEncodeDateTime(1899, 12, 29, 6), -1.25);  // before the epoch the time counts forward

  const TyrnDateTimeParts p = yrnDecodeDateTime(yrnEncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Minute, 59);
  EXPECT_EQ(p.Second, 59);
  EXPECT_EQ(p.Millisecond, 999);

  const TyrnDateTimeParts before = yrnDecodeDateTime(-1.25);
  EXPECT_EQ(before.Day, 29);
  EXPECT_EQ(before.Hour, 6);
  // Sunday is 0, so the epoch day, 1899-12-30, gives 6.
  EXPECT_EQ(yrnDayOfWeek(yrnEncodeDateTime(2024, 9, 15)), 0);  // a Sunday
  EXPECT_EQ(yrnDayOfWeek(0), 6);
}

TEST(DateTime, InvalidDatesRaise) {
  EXPECT_THROW(yrnEncodeDateTime(2023, 2, 29), std::runtime_error);
  EXPECT_THROW(yrnEncodeDateTime(2024, 13, 1), std::runtime_error);
  EXPECT_THROW(yrnEncodeDateTime(2024, 1, 1, 24), std::runtime_error);
  // Checks the message text of the raised error.
  try {
    yrnEncodeDateTime(2024, 4, 31);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
}

// Date-times read from files can hold any double: decoding and formatting
// them raises instead of converting an out-of-range double to an integer.
TEST(DateTime, ValuesBeyondTheMillisecondRangeRaise) {
  // 1e11 lies just past the largest accepted magnitude of 99'999'999'999 days. That largest value
  // times yrnMSecsPerDay is about 8.64e18 milliseconds, still below the int64 maximum of about
  // 9.22e18.
  const TDateTime bad[] = {std::nan(""), INFINITY, -INFINITY, 1e11, -1e11, 1e300, -1e300};
  for (const TDateTime v : bad) {
    try {
      (void)yrnDateTimeToMilliseconds(v);
      ADD_FAILURE() << v;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid date-time value") << v;
    }
    EXPECT_THROW(yrnDecodeDateTime(v), std::runtime_error) << v;
    EXPECT_THROW(yrnDayOfWeek(v), std::runtime_error) << v;
    EXPECT_THROW(yrnFormatDateTime("yyyy-mm-dd", v), std::runtime_error) << v;
  }
  // The largest values still accepted decode without overflow.
  EXPECT_EQ(yrnDateTimeToMilliseconds(99'999'999'999.0), 99'999'999'999 * yrnMSecsPerDay);
  // The integer part gives the days and the fraction's size is added as forward time, as with
  // -1.25. So -99'999'999'999.5 becomes -99'999'999'999 days plus half a day of milliseconds.
  EXPECT_EQ(yrnDateTimeToMilliseconds(-99'999'999'999.5), -99'999'999'999 * yrnMSecsPerDay + yrnMSecsPerDay / 2);
  EXPECT_NO_THROW(yrnDecodeDateTime(-99'999'999'999.5));
}

TEST(DateTime, FormatsWithTheFixedSettingsUnderEveryLocale) {
  const TDateTime t = yrnEncodeDateTime(2024, 9, 15, 8, 5, 9, 7);
  const TDateTime pm = yrnEncodeDateTime(2024, 3, 2, 14, 5, 9);
  struct Case {
    const char* format;
    TDateTime value;
    const char* text;
  };
  // "ddddd" gives the short date and "dddddd" the long one. "c" adds the time only when the value
  // has one: the midnight case shows the date alone.
  const Case cases[] = {
      {"yyyy_mm_dd_hh_mm_ss", t, "2024_09_15_08_05_09"},  // mm after an hour gives minutes
      {"yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", t, "2024-09-15T08:05:09.007Z"},
      {"ddddd", t, "2024/09/15"},
      {"dddddd", t, "Sunday, September 15, 2024"},
      {"t", pm, "2:05 PM"},
      {"tt", t, "8:05:09 AM"},
      {"c", t, "2024/09/15 8:05:09 AM"},
      {"c", yrnEncodeDateTime(2024, 9, 15), "2024/09/15"},
      {"d/m/yy", t, "15/9/24"},
      {"ddd mmm", t, "Sun Sep"},
      {"h:nn am/pm", pm, "2:05 pm"},
      {"hh a/p", t, "08 a"},
      {"\"at\" h z", t, "at 8 7"},
  };
  // Each case runs under the C locale and the German one. The expected texts, with '/' as the date
  // separator, English names and AM/PM, stay the same, so formatting uses fixed settings rather
  // than the process locale.
  for (const char* name : testing::kLocales) {
    testing::TyrnLocaleGuard guard(name);
    ASSERT_TRUE(guard.Ok()) << name;
    for (const Case& c : cases) {
      EXPECT_EQ(yrnFormatDateTime(c.format, c.value), c.text) << c.format << " under " << name;
    }
  }
}

}  // namespace
}  // namespace yrn
