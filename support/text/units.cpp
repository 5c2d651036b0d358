#include "support/text/units.h"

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

TDateTime yrnLocalTimeToUtc(TDateTime aDateTime) {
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
  std::time_t standard = 0;
  std::time_t daylight = 0;
  std::time_t utcSeconds = 0;
  if (reading(0, standard)) {
    utcSeconds = standard;  // standard time, also the second pass of a repeated hour
  } else if (reading(1, daylight)) {
    utcSeconds = daylight;
  } else if (standard != static_cast<std::time_t>(-1)) {
    utcSeconds = standard;  // skipped: the offset before the change
  } else {
    return aDateTime;  // outside what the C library can convert
  }
  std::tm asUtc = wall;
  const std::time_t wallSeconds = timegm(&asUtc);
  const auto offsetSeconds = static_cast<std::int64_t>(wallSeconds - utcSeconds);
  return yrnMillisecondsToDateTime(yrnDateTimeToMilliseconds(aDateTime) - offsetSeconds * 1000);
}

std::string yrnDateTimeToIso8601(TDateTime aDateTime) {
  return yrnFormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", aDateTime);
}

}  // namespace yrn
