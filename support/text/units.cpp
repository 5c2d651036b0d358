#include "support/text/units.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "support/text/number_text.h"

namespace yrn {
namespace {

float Scaled(float aValue, double aFactor) {
  return static_cast<float>(static_cast<double>(aValue) * aFactor);
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

float yrnRpmToSpeed(float aRpm, float aWheelDiameter) {
  return static_cast<float>(static_cast<double>(aRpm) * 0.05235987755982988 *
                            static_cast<double>(aWheelDiameter));
}

float yrnSpeedToRpm(float aSpeed, float aWheelDiameter) {
  return static_cast<float>(static_cast<double>(aSpeed) * 60.0 /
                            (static_cast<double>(aWheelDiameter) * kPi));
}

float yrnMpsToKmh(float aValue) { return static_cast<float>(static_cast<double>(aValue) * 3600.0 / 1000.0); }
float yrnKmhToMps(float aValue) { return Scaled(aValue, 0.2777777777777778); }
float yrnMpsToMph(float aValue) { return Scaled(aValue, 2.23694); }
float yrnMphToMps(float aValue) { return Scaled(aValue, 0.44704); }
float yrnKgToLb(float aValue) {
  return static_cast<float>(std::nearbyint(static_cast<double>(aValue) * 2.20462));
}
float yrnLbToKg(float aValue) {
  return static_cast<float>(std::nearbyint(static_cast<double>(aValue) * 0.453592));
}
float yrnMetersToCm(float aValue) { return Scaled(aValue, 100.0); }
float yrnCmToMeters(float aValue) { return Scaled(aValue, 0.01); }
float yrnMetersToInches(float aValue) { return Scaled(aValue, 39.3701); }
float yrnInchesToMeters(float aValue) { return Scaled(aValue, 0.0254); }
float yrnMetersToFeet(float aValue) { return Scaled(aValue, 3.28084); }

std::string yrnFloatToFixedWidth(double aValue, int aPrecision) {
  const int precision = aPrecision < 0 ? 0 : aPrecision;
  const int width = precision + 2;
  std::string s(static_cast<std::size_t>(width), '0');
  // Positions are 1-based as in the layout rules.
  const auto put = [&s, width](int aPos, char aChar) {
    if (aPos >= 1 && aPos <= width) {
      s[static_cast<std::size_t>(aPos - 1)] = aChar;
    }
  };
  put(1, aValue < 0 ? '-' : ' ');
  put(width, ' ');

  const TyrnDecimalRec d = yrnFloatToDecimal(aValue, precision, precision);
  const int e = d.Exponent;
  const auto len = static_cast<int>(d.Digits.size());
  const auto digit = [&d](int aIndex) { return d.Digits[static_cast<std::size_t>(aIndex)]; };

  if (e == 0) {
    put(2, '.');
    for (int k = 0; k < len && k < precision; ++k) {
      put(3 + k, digit(k));
    }
  } else if (e < 0) {
    put(2, '.');
    int pos = 3;
    for (int z = 0; z < -e && pos <= width; ++z) {
      put(pos++, '0');
    }
    for (int k = 0; k < len && pos <= precision; ++k) {
      put(pos++, digit(k));
    }
  } else if (e <= precision) {
    for (int k = 0; k < e && k < len; ++k) {
      put(2 + k, digit(k));
    }
    put(e + 2, '.');
    for (int k = e; k < len && k - e < precision - e; ++k) {
      put(e + 3 + (k - e), digit(k));
    }
  } else {
    for (int pos = 2; pos <= width; ++pos) {
      put(pos, '#');
    }
  }
  return s;
}

std::string yrnIntToStrZeroPad(std::int64_t aValue, int aWidth) {
  std::string text = yrnIntToStr(aValue);
  if (aWidth > 0 && text.size() < static_cast<std::size_t>(aWidth)) {
    text.insert(0, static_cast<std::size_t>(aWidth) - text.size(), '0');
  }
  return text;
}

namespace {

// How a local wall time reads as UTC: the standard and the daylight
// reading, each valid only when converting back gives this very wall time
// with that daylight flag; whole seconds, as the C library counts.
struct TWallReadings {
  bool Convertible = false;  // false: outside what the C library converts
  bool StandardValid = false;
  bool DaylightValid = false;
  std::time_t Standard = 0;
  std::time_t Daylight = 0;
  std::time_t WallSeconds = 0;  // the wall time read as if it were UTC
};

TWallReadings ReadWallTime(TDateTime aDateTime) {
  const TyrnDateTimeParts p = yrnDecodeDateTime(aDateTime);
  std::tm wall{};
  wall.tm_year = p.Year - 1900;
  wall.tm_mon = p.Month - 1;
  wall.tm_mday = p.Day;
  wall.tm_hour = p.Hour;
  wall.tm_min = p.Minute;
  wall.tm_sec = p.Second;

  // The moment the wall time stands for when read with the given daylight
  // flag, and whether that reading really shows this wall time.
  const auto reading = [&wall](int aIsDst, std::time_t& aUtc) {
    std::tm t = wall;
    t.tm_isdst = aIsDst;
    errno = 0;
    aUtc = std::mktime(&t);
    if (aUtc == static_cast<std::time_t>(-1) && errno != 0) {
      return false;
    }
    std::tm back{};
    return localtime_r(&aUtc, &back) != nullptr && back.tm_year == wall.tm_year &&
           back.tm_mon == wall.tm_mon && back.tm_mday == wall.tm_mday &&
           back.tm_hour == wall.tm_hour && back.tm_min == wall.tm_min &&
           back.tm_sec == wall.tm_sec && (aIsDst < 0 || back.tm_isdst == aIsDst);
  };
  TWallReadings r;
  r.StandardValid = reading(0, r.Standard);
  r.DaylightValid = reading(1, r.Daylight);
  r.Convertible = r.StandardValid || r.DaylightValid || r.Standard != static_cast<std::time_t>(-1);
  std::tm asUtc = wall;
  r.WallSeconds = timegm(&asUtc);
  return r;
}

// aDateTime moved from its wall time to the moment aUtcSeconds (the
// offset in whole seconds, applied in milliseconds).
TDateTime AtReading(TDateTime aDateTime, const TWallReadings& aReadings, std::time_t aUtcSeconds) {
  const auto offsetSeconds = static_cast<std::int64_t>(aReadings.WallSeconds - aUtcSeconds);
  return yrnMillisecondsToDateTime(yrnDateTimeToMilliseconds(aDateTime) - offsetSeconds * 1000);
}

// The one reading yrnLocalTimeToUtc takes.
TDateTime SingleReading(TDateTime aDateTime, const TWallReadings& r) {
  if (r.StandardValid) return AtReading(aDateTime, r, r.Standard);  // also the second pass of a repeated hour
  if (r.DaylightValid) return AtReading(aDateTime, r, r.Daylight);
  if (r.Convertible) return AtReading(aDateTime, r, r.Standard);    // skipped: the offset before the change
  return aDateTime;  // outside what the C library can convert
}

}  // namespace

TDateTime yrnLocalTimeToUtc(TDateTime aDateTime) { return SingleReading(aDateTime, ReadWallTime(aDateTime)); }

std::vector<TDateTime> yrnLocalTimesToUtc(std::span<const TDateTime> aLocal, std::span<const double> aElapsed) {
  const std::size_t n = aLocal.size();
  std::vector<TDateTime> utc(n);
  // Both readings of each time of the repeated hour; every other time
  // converts on its own.
  std::vector<std::array<TDateTime, 2>> both(n);
  std::vector<bool> ambiguous(n, false);
  std::size_t anchor = n;
  for (std::size_t i = 0; i < n; ++i) {
    const TWallReadings r = ReadWallTime(aLocal[i]);
    if (r.StandardValid && r.DaylightValid && r.Standard != r.Daylight) {
      ambiguous[i] = true;
      both[i] = {AtReading(aLocal[i], r, r.Daylight), AtReading(aLocal[i], r, r.Standard)};
      utc[i] = both[i][1];  // standard time unless a neighbour tells otherwise
    } else {
      utc[i] = SingleReading(aLocal[i], r);
      if (anchor == n) anchor = i;
    }
  }
  if (n == 0) return utc;
  // Seconds between two points by their elapsed times (0 when unknown).
  const auto secondsBetween = [&aElapsed](std::size_t aFrom, std::size_t aTo) {
    if (aFrom >= aElapsed.size() || aTo >= aElapsed.size()) return 0.0;
    const double d = aElapsed[aTo] - aElapsed[aFrom];
    return std::isfinite(d) ? d : 0.0;
  };
  // The reading closest to the time expected from the neighbour.
  const auto closest = [&both](std::size_t aIndex, TDateTime aExpected) {
    const std::array<TDateTime, 2>& r = both[aIndex];
    return std::fabs(r[0] - aExpected) < std::fabs(r[1] - aExpected) ? r[0] : r[1];
  };
  const auto forward = [&](std::vector<TDateTime>& aUtc, std::size_t aFrom) {
    for (std::size_t i = aFrom + 1; i < n; ++i) {
      if (ambiguous[i]) aUtc[i] = closest(i, aUtc[i - 1] + secondsBetween(i - 1, i) / 86400.0);
    }
  };
  if (anchor == n) {
    // Wholly inside the repeated hour: standard time, unless the series
    // crosses from the first pass into the second (the clock goes back while
    // the elapsed time goes on), which only the daylight start explains.
    std::vector<TDateTime> daylight = utc;
    daylight[0] = both[0][0];
    forward(daylight, 0);
    forward(utc, 0);
    const auto mismatch = [&](const std::vector<TDateTime>& aUtc) {
      double seconds = 0;
      for (std::size_t i = 1; i < n; ++i)
        seconds += std::fabs((aUtc[i] - aUtc[i - 1]) * 86400.0 - secondsBetween(i - 1, i));
      return seconds;
    };
    if (mismatch(daylight) + 1.0 < mismatch(utc)) return daylight;
    for (std::size_t i = 0; i < n; ++i) utc[i] = both[i][1];
    return utc;
  }
  forward(utc, anchor);
  for (std::size_t i = anchor; i-- > 0;) {
    if (ambiguous[i]) utc[i] = closest(i, utc[i + 1] - secondsBetween(i, i + 1) / 86400.0);
  }
  return utc;
}

std::string yrnDateTimeToIso8601(TDateTime aDateTime) {
  return yrnFormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", aDateTime);
}

}  // namespace yrn
