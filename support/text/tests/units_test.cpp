/*
 * Tests the unit conversions and texts of units.h: fixed factors with tolerances, the fixed-width
 * number field by examples and by its length on random and special values, zero padding, ISO 8601
 * text under several locales, and local-to-UTC conversion under set time zones. TzGuard sets TZ
 * for one test and restores it afterwards. RecordSeconds builds a second-by-second recording whose
 * true UTC times are known, so yrnLocalTimesToUtc can be checked point by point across
 * daylight-saving changes.
 */
#include "support/text/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "support/text/tests/locale_guard.h"

namespace yrn {
namespace {

// Each case compares one conversion with its expected value within a tolerance; a tolerance of 0
// demands the exact float.
TEST(Units, Conversions) {
  struct Case {
    const char* name;
    float got;
    float want;
    float tolerance;
  };
  // 60 rpm on a 0.7 m wheel is one turn per second, covering pi times 0.7 m, about 2.19911 m/s;
  // converting back must give 60 again within 1e-4.
  const float speed = yrnRpmToSpeed(60, 0.7f);
  // The mass cases round to whole numbers: 70 kg times 2.20462 is 154.32, shown as 154; 154 lb
  // times 0.453592 is 69.85, shown as 70; 0.5 kg gives 1.10, so 1.
  const Case cases[] = {
      {"rpm to speed", speed, 2.19911486f, 1e-5f},
      {"speed back to rpm", yrnSpeedToRpm(speed, 0.7f), 60, 1e-4f},
      {"m/s to km/h", yrnMpsToKmh(10), 36, 0},
      {"km/h to m/s", yrnKmhToMps(36), 10, 0},
      {"m/s to mph", yrnMpsToMph(10), 22.3694f, 1e-5f},
      {"mph to m/s", yrnMphToMps(10), 4.4704f, 1e-6f},
      {"70 kg in lb", yrnKgToLb(70), 154, 0},
      {"154 lb in kg", yrnLbToKg(154), 70, 0},
      {"0.5 kg in lb", yrnKgToLb(0.5f), 1, 0},
      {"m to cm", yrnMetersToCm(1.25f), 125, 0},
      {"cm to m", yrnCmToMeters(125), 1.25f, 1e-6f},
      {"m to inches", yrnMetersToInches(1), 39.3701f, 0},
      {"inches to m", yrnInchesToMeters(100), 2.54f, 1e-6f},
      {"m to feet", yrnMetersToFeet(100), 328.084f, 1e-4f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.got, c.want, c.tolerance) << c.name;
  }
}

// 99999.6 rounds at five significant digits to 100000, which has six integer digits, so like
// 123456 it fills the number places with #. -12345 just fits because its point takes the last
// place, where a space would otherwise go.
TEST(Units, FixedWidthExamples) {
  struct Case {
    double value;
    const char* text;
  };
  // Precision 5; every text is seven characters.
  const Case cases[] = {
      {12.345, " 12.345"}, {12.5, " 12.50 "},  {-3.14159, "-3.1416"}, {0.5, " .5000 "},
      {0, " .0000 "},      {0.0123, " .0120 "}, {100, " 100.0 "},     {12345, " 12345."},
      {123456, " ######"}, {-0.5, "-.5000 "},  {99999.6, " ######"},  {-12345, "-12345."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yrnFloatToFixedWidth(c.value, 5), c.text) << c.value;
  }
  // A smaller precision shrinks the field: precision 3 gives five characters, so 1.234 keeps three
  // significant digits, 1.23.
  EXPECT_EQ(yrnFloatToFixedWidth(1.234, 3), " 1.23");
  EXPECT_EQ(yrnFloatToFixedWidth(12.355, 4), " 12.36");  // the written half rounds up
  // Below 0.1 the digits stop before the last two places, which keep "0" and space.
  EXPECT_EQ(yrnFloatToFixedWidth(0.05, 3), " .00 ");
}

// The length must never depend on the value. For each precision 0 to 9 the test tries 2000 random
// values of both signs, up to about 1e13 in size and as small as about 1e-12, then zeros, huge
// values, NaN and infinity.
TEST(Units, FixedWidthTextAlwaysHasPrecisionPlusTwoCharacters) {
  // A fixed seed makes every run draw the same values, so a failure repeats with the value it
  // prints.
  std::mt19937_64 rng(20240302);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 12);
  for (int precision = 0; precision <= 9; ++precision) {
    for (int i = 0; i < 2000; ++i) {
      const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
      // ASSERT ends the test at the first wrong length instead of reporting thousands.
      ASSERT_EQ(yrnFloatToFixedWidth(v, precision).size(), static_cast<std::size_t>(precision + 2))
          << v << " precision " << precision;
    }
    for (double v : {0.0, -0.0, 1e300, -1e300, std::nan(""), HUGE_VAL}) {
      EXPECT_EQ(yrnFloatToFixedWidth(v, precision).size(), static_cast<std::size_t>(precision + 2));
    }
  }
}

// The width is a minimum: a longer text such as 1234 stays whole, and width 0 leaves 0 as "0".
TEST(Units, ZeroPadding) {
  struct Case {
    std::int64_t value;
    int width;
    const char* text;
  };
  const Case cases[] = {{7, 3, "007"}, {1234, 3, "1234"}, {-5, 3, "0-5"}, {0, 0, "0"}, {42, 2, "42"}};
  for (const Case& c : cases) {
    EXPECT_EQ(yrnIntToStrZeroPad(c.value, c.width), c.text);
  }
}

// Each locale in testing::kLocales is set in turn through the guard. The ISO text and the
// fixed-width field must come out the same under each, whatever separator the locale uses.
TEST(Units, Iso8601TextIsTheSameUnderEveryLocale) {
  for (const char* name : testing::kLocales) {
    testing::TyrnLocaleGuard guard(name);
    // If a locale cannot be set, the test stops here rather than checking again under the previous
    // locale.
    ASSERT_TRUE(guard.Ok()) << name;
    EXPECT_EQ(yrnDateTimeToIso8601(yrnEncodeDateTime(2024, 3, 2, 14, 5, 9, 123)),
              "2024-03-02T14:05:09.123Z");
    EXPECT_EQ(yrnDateTimeToIso8601(yrnEncodeDateTime(1999, 12, 31, 23, 59, 59, 999)),
              "1999-12-31T23:59:59.999Z");
    EXPECT_EQ(yrnFloatToFixedWidth(12.5, 5), " 12.50 ");
  }
}

// Sets TZ for one test and puts it back.
class TzGuard {
 public:
  // The old value is copied into a string before setenv, because the pointer getenv returned need
  // not stay valid once TZ changes. fHad tells an unset TZ apart from one that was set.
  explicit TzGuard(const char* aZone) {
    if (const char* old = std::getenv("TZ")) {
      fOld = old;
      fHad = true;
    }
    setenv("TZ", aZone, 1);
    // tzset makes the C library read the new TZ before the test's first conversion.
    tzset();
  }
  // Restores the earlier state exactly, either the saved value or no TZ at all, and calls tzset
  // again so later tests see it.
  ~TzGuard() {
    if (fHad) {
      setenv("TZ", fOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string fOld;
  bool fHad = false;
};

// Berlin winter time is UTC+1 and summer time UTC+2. So 12:00 on 15 January is 11:00 UTC, 12:00 on
// 1 July is 10:00 UTC, and 01:59 on 27 October, still summer time, is 23:59 UTC the day before.
TEST(Units, LocalTimeToUtcAcrossBothDaylightSavingEdgesInBerlin) {
  TzGuard tz("Europe/Berlin");
  struct Case {
    const char* name;
    int local[6];  // month, day, hour, minute, second, millisecond (2024)
    int utc[6];
  };
  const Case cases[] = {
      {"winter", {1, 15, 12, 0, 0, 0}, {1, 15, 11, 0, 0, 0}},
      {"summer, milliseconds kept", {7, 1, 12, 0, 0, 250}, {7, 1, 10, 0, 0, 250}},
      {"last second before the spring change", {3, 31, 1, 59, 59, 999}, {3, 31, 0, 59, 59, 999}},
      // 02:00 to 03:00 does not exist: it counts with the winter offset.
      {"skipped hour", {3, 31, 2, 30, 0, 0}, {3, 31, 1, 30, 0, 0}},
      {"first second after the spring change", {3, 31, 3, 0, 0, 0}, {3, 31, 1, 0, 0, 0}},
      {"before the autumn change", {10, 27, 1, 59, 0, 0}, {10, 26, 23, 59, 0, 0}},
      // 02:00 to 03:00 happens twice: it counts as standard time, the second pass.
      {"repeated hour", {10, 27, 2, 30, 0, 0}, {10, 27, 1, 30, 0, 0}},
      {"end of the repeated hour", {10, 27, 2, 59, 59, 999}, {10, 27, 1, 59, 59, 999}},
      {"after the autumn change", {10, 27, 3, 0, 0, 0}, {10, 27, 2, 0, 0, 0}},
  };
  // The C library remembers its last answer; the result must not depend on it.
  const TDateTime summer = yrnEncodeDateTime(2024, 7, 1);
  const TDateTime winter = yrnEncodeDateTime(2024, 1, 1);
  // Each pass first converts a summer or a winter date, so the C library's remembered answer
  // differs between passes; every case must give the same UTC after each of the three.
  for (const TDateTime warmUp : {summer, winter, summer}) {
    yrnLocalTimeToUtc(warmUp);
    for (const Case& c : cases) {
    const TDateTime local = yrnEncodeDateTime(2024, c.local[0], c.local[1], c.local[2], c.local[3],
                                              c.local[4], c.local[5]);
    const TDateTime want =
        yrnEncodeDateTime(2024, c.utc[0], c.utc[1], c.utc[2], c.utc[3], c.utc[4], c.utc[5]);
    // Comparing ISO texts shows both times readably when they differ, down to the millisecond.
    EXPECT_EQ(yrnDateTimeToIso8601(yrnLocalTimeToUtc(local)), yrnDateTimeToIso8601(want)) << c.name;
    }
  }
}

// What the wall clock showed at each second from aStartUtc on, and the
// elapsed seconds.
struct TRecorded {
  std::vector<TDateTime> Local, Utc;
  std::vector<double> Elapsed;
};

// Returns aSeconds + 1 points, one per second from aStartUtc through aStartUtc + aSeconds. Each
// point holds the wall time localtime_r gives under the current TZ in whole seconds, the true UTC
// time, and the seconds elapsed since the start.
TRecorded RecordSeconds(std::time_t aStartUtc, int aSeconds) {
  TRecorded r;
  for (int i = 0; i <= aSeconds; ++i) {
    const std::time_t t = aStartUtc + i;
    std::tm local{};
    localtime_r(&t, &local);
    r.Local.push_back(yrnEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                        local.tm_min, local.tm_sec));
    // The true UTC moment as a TDateTime: yrnUnixDateDelta plus the Unix seconds counted in
    // 86400-second days.
    r.Utc.push_back(yrnUnixDateDelta + static_cast<double>(t) / 86400.0);
    r.Elapsed.push_back(i);
  }
  return r;
}

// timegm reads the fields as UTC whatever TZ is set, so the case starts do not depend on the zone;
// seconds stay zero from the value-initialised std::tm.
std::time_t UtcSeconds(int aYear, int aMonth, int aDay, int aHour, int aMinute) {
  std::tm t{};
  t.tm_year = aYear - 1900;
  t.tm_mon = aMonth - 1;
  t.tm_mday = aDay;
  t.tm_hour = aHour;
  t.tm_min = aMinute;
  return timegm(&t);
}

TEST(Units, LocalTimesOfOneRecordingFollowThePointsAcrossTheClockChanges) {
  struct Case {
    const char* zone;
    const char* name;
    std::time_t start;
  };
  const Case cases[] = {
      // Berlin: 03:00 CEST becomes 02:00 CET at 01:00 UTC on 27 October 2024;
      // 02:00 CET becomes 03:00 CEST at 01:00 UTC on 31 March 2024.
      {"Europe/Berlin", "30 minutes before the repeated hour", UtcSeconds(2024, 10, 26, 23, 30)},
      {"Europe/Berlin", "30 minutes before the clocks go back", UtcSeconds(2024, 10, 27, 0, 30)},
      {"Europe/Berlin", "inside the repeated hour, second pass", UtcSeconds(2024, 10, 27, 1, 30)},
      {"Europe/Berlin", "across the spring change", UtcSeconds(2024, 3, 31, 0, 30)},
      // New York: 02:00 EDT becomes 01:00 EST at 06:00 UTC on 3 November
      // 2024; 02:00 EST becomes 03:00 EDT at 07:00 UTC on 10 March 2024.
      {"America/New_York", "30 minutes before the repeated hour", UtcSeconds(2024, 11, 3, 4, 30)},
      {"America/New_York", "30 minutes before the clocks go back", UtcSeconds(2024, 11, 3, 5, 30)},
      {"America/New_York", "inside the repeated hour, second pass", UtcSeconds(2024, 11, 3, 6, 30)},
      {"America/New_York", "across the spring change", UtcSeconds(2024, 3, 10, 6, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.name);
    TzGuard tz(c.zone);
    const TRecorded r = RecordSeconds(c.start, 3600);
    // Each case records one hour and converts all its wall times at once; every point must land on
    // its true UTC second. In Berlin the case starting at 00:30 UTC reads 02:30 to 02:59:59 summer
    // time, then 02:00 to 02:30 winter time. Every point is in the repeated hour, and only the
    // clock going back while the elapsed time goes on shows that the series started in daylight
    // time.
    const std::vector<TDateTime> utc = yrnLocalTimesToUtc(r.Local, r.Elapsed);
    ASSERT_EQ(utc.size(), r.Utc.size());
    // ASSERT stops at the first wrong point; SCOPED_TRACE and the printed index name the case and
    // the point.
    for (std::size_t i = 0; i < utc.size(); ++i)
      ASSERT_EQ(yrnDateTimeToIso8601(utc[i]), yrnDateTimeToIso8601(r.Utc[i])) << "point " << i;
  }
}

TEST(Units, LocalTimesWithoutAClueReadStandardTime) {
  TzGuard tz("Europe/Berlin");
  // Ten minutes of the first pass only: nothing tells the passes apart.
  const TRecorded firstPass = RecordSeconds(UtcSeconds(2024, 10, 27, 0, 10), 600);
  const std::vector<TDateTime> utc = yrnLocalTimesToUtc(firstPass.Local, firstPass.Elapsed);
  for (std::size_t i = 0; i < utc.size(); ++i)
    ASSERT_EQ(yrnDateTimeToIso8601(utc[i]), yrnDateTimeToIso8601(yrnLocalTimeToUtc(firstPass.Local[i]))) << i;
  // 02:10 read as winter time, UTC+1, is 01:10 UTC, one hour after the true 00:10 UTC.
  EXPECT_EQ(yrnDateTimeToIso8601(utc[0]), "2024-10-27T01:10:00.000Z");
  // Without elapsed times an anchored series keeps the standard reading
  // closest to its neighbour; an empty series stays empty.
  const TRecorded across = RecordSeconds(UtcSeconds(2024, 10, 26, 23, 58), 240);
  // 23:58 UTC is 01:58 summer time, before the repeated hour, so the first point anchors the
  // series and converts on its own. With an empty elapsed list, every gap counts as zero seconds.
  const std::vector<TDateTime> noElapsed = yrnLocalTimesToUtc(across.Local, {});
  EXPECT_EQ(yrnDateTimeToIso8601(noElapsed[0]), "2024-10-26T23:58:00.000Z");
  EXPECT_TRUE(yrnLocalTimesToUtc({}, {}).empty());
}

// In UTC the offset is zero, so the milliseconds must come back unchanged; comparing milliseconds
// catches any loss below the second.
TEST(Units, LocalTimeToUtcIsTheIdentityInUtc) {
  TzGuard tz("UTC");
  const TDateTime t = yrnEncodeDateTime(2024, 6, 1, 8, 30, 15, 500);
  EXPECT_EQ(yrnDateTimeToMilliseconds(yrnLocalTimeToUtc(t)), yrnDateTimeToMilliseconds(t));
}

}  // namespace
}  // namespace yrn
