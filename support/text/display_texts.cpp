/*
 * Turns ride measurements into the short texts of the displays. Each value is converted to the
 * rider's units, then truncated or rounded, passed to the yrn number formatters and given a unit
 * suffix. Helpers in the unnamed namespace keep a value finite and in range before any integer
 * cast. The power zone span reads the shared qtnPowerZones table, and nothing here keeps state
 * between calls.
 */
#include "support/text/display_texts.h"

#include <algorithm>
#include <cmath>

#include "support/text/number_text.h"
#include "support/text/units.h"

namespace qtn {
namespace {

// NaN and infinities give 0, and clamping to ±9.2e18 keeps the cast inside std::int64_t's range
// (about ±9.22e18), so a huge value saturates instead of overflowing.
std::int64_t Truncated(double aValue) {
  if (!std::isfinite(aValue)) {
    return 0;
  }
  return static_cast<std::int64_t>(std::trunc(std::clamp(aValue, -9.2e18, 9.2e18)));
}

// Scales by 10, truncates toward zero and scales back, with no rounding: -3.46 gives -34.6, then
// -34, then "-3.4".
std::string OneDecimal(float aGrade) {
  return yrn::yrnFloatToStr(static_cast<double>(Truncated(static_cast<double>(aGrade) * 10)) / 10);
}

// The precision grows with the number of integer digits: 0.5 gets 3, 7.2 gets 4, 42.0 gets 5, and
// 150 gets 6.
int FixedPrecision(float aValue) {
  if (aValue < 1) {
    return 3;
  }
  if (aValue < 10) {
    return 4;
  }
  return aValue < 100 ? 5 : 6;
}

// 1609.34 metres to the mile, the same divisor qtnDistanceToText uses; the division is done in
// double.
float Miles(float aMeters) { return static_cast<float>(static_cast<double>(aMeters) / 1609.34); }
float Kilometres(float aMeters) { return static_cast<float>(static_cast<double>(aMeters) / 1000.0); }

}  // namespace

// aIndex must be below the table's 7 entries, and no check is made. Zone 0 measures from 0, so it
// spans 55 / 200 = 0.275; zone 1 spans (75 - 55) / 200 = 0.1.
float qtnPowerZoneArcSpan(std::size_t aIndex) {
  const float previous = aIndex == 0 ? 0.0f : qtnPowerZones[aIndex - 1].UpperBound;
  return (qtnPowerZones[aIndex].UpperBound - previous) / 200.0f;
}

float qtnMetersToDisplayUnit(float aMeters, bool aImperial) {
  return aImperial ? yrn::yrnMetersToFeet(aMeters) : aMeters;
}

std::string qtnElevationToText(float aMeters, bool aImperial) {
  // The conversion to feet comes before truncation, so the feet value is what loses its fraction.
  return yrn::yrnIntToStr(Truncated(qtnMetersToDisplayUnit(aMeters, aImperial))) + (aImperial ? "f" : "m");
}

std::string qtnGradeToText(float aGrade) { return OneDecimal(aGrade) + "%"; }

std::string qtnGradeRangeToText(float aA, float aB) {
  return "[" + OneDecimal(aA) + "]" + OneDecimal(aB) + "%";
}

std::string qtnDistanceToText(float aMeters, bool aImperial) {
  return aImperial ? yrn::yrnFormatFloat(static_cast<double>(aMeters) / 1609.34, 6, 2) + "mi"
                   : yrn::yrnFormatFloat(static_cast<double>(aMeters) / 1000.0, 6, 2) + "km";
}

std::string qtnDistanceToFixedText(float aMeters, bool aImperial) {
  const float v = aImperial ? Miles(aMeters) : Kilometres(aMeters);
  return yrn::yrnFloatToFixedWidth(v, FixedPrecision(v)) + (aImperial ? "mi" : "km");
}

std::string qtnDistanceToShortText(float aMeters, bool aImperial) {
  const float v = aImperial ? Miles(aMeters) : Kilometres(aMeters);
  return yrn::yrnFloatToFixedWidth(v, v < 1 ? 3 : 4) + (aImperial ? "mi" : "km");
}

std::string qtnSpeedToText(float aMetersPerSecond, bool aImperial) {
  if (aImperial) {
    // 2.23694 mph and 3.6 km/h per m/s: 10 m/s becomes 22.3694 mph or 36 kph before the
    // fixed-width formatting.
    return yrn::yrnFloatToFixedWidth(static_cast<float>(aMetersPerSecond * 2.23694), 3) + "mph";
  }
  return yrn::yrnFloatToFixedWidth(static_cast<float>(aMetersPerSecond * 3.6), 3) + "kph";
}

std::string qtnAverageSpeedToText(float aMetersPerSecond, bool aImperial) {
  return qtnSpeedToText(aMetersPerSecond, aImperial);
}

std::string qtnCadenceToText(float aRpm) { return yrn::yrnIntToStr(Truncated(aRpm)) + " RPM"; }
std::string qtnPowerToText(float aWatts) { return yrn::yrnIntToStr(Truncated(aWatts)) + " W"; }
std::string qtnEnergyToText(float aKilojoules) { return yrn::yrnIntToStr(Truncated(aKilojoules)) + "kJ"; }
std::string qtnHeartRateToText(float aBpm) { return yrn::yrnIntToStr(Truncated(aBpm)) + " BPM"; }

std::string qtnTwoDigits(std::int64_t aValue) {
  // 7 gives "07", 12 gives "12".
  return (aValue <= 9 ? "0" : "") + yrn::yrnIntToStr(aValue);
}

std::string qtnDurationToText(double aSeconds) {
  // nearbyint uses the current rounding mode, which is to-nearest-even by default, so 59.5 s
  // becomes 60. A non-finite input counts as 0 s.
  const double rounded = std::isfinite(aSeconds) ? std::nearbyint(std::clamp(aSeconds, -9.2e18, 9.2e18)) : 0;
  const auto total = static_cast<std::int64_t>(rounded);
  // For 3725 s: 3725 / 3600 = 1 hour, 3725 % 3600 / 60 = 2 minutes, and 3725 % 60 = 5 seconds,
  // giving "1:02:05". Hours have no upper bound, so 90000 s gives "25:00:00".
  return yrn::yrnIntToStr(total / 3600) + ":" + qtnTwoDigits(total % 3600 / 60) + ":" +
         qtnTwoDigits(total % 60);
}

std::string qtnDecorateValueText(std::string_view aText, std::int32_t aKind, bool aBefore) {
  const char* marker = "";
  switch (aKind) {
    case 1:
      marker = "\xCE\xA3";  // Σ
      break;
    case 2:
      marker = "\xE2\x96\x84";  // ▄
      break;
    case 3:
      marker = "\xE2\x96\x80";  // ▀
      break;
    default:
      break;
  }
  // Any other kind leaves the marker empty, so the text comes back unchanged.
  return aBefore ? std::string(marker) + std::string(aText) : std::string(aText) + marker;
}

std::string qtnDateTimeToFileStamp(yrn::TDateTime aValue) {
  // Formats with the default invariant settings. Because the second "mm" follows "hh", it reads as
  // minutes, while the first "mm" is the month.
  return yrn::yrnFormatDateTime("yyyy_mm_dd_hh_mm_ss", aValue);
}

}  // namespace qtn
