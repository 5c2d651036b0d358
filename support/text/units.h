// Units the program shows and the SI units it computes in, and number and
// time texts: the fixed-width number field of the ride displays,
// zero-padded integers, local time to UTC and the ISO 8601 time text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/text/date_time.h"

namespace yrn {

float yrnRpmToSpeed(float aRpm, float aWheelDiameter);    // m/s
float yrnSpeedToRpm(float aSpeed, float aWheelDiameter);  // rpm
float yrnMpsToKmh(float aValue);
float yrnKmhToMps(float aValue);
float yrnMpsToMph(float aValue);
float yrnMphToMps(float aValue);
// Mass conversions round to whole numbers (halves to even): 70 kg shows as
// 154 lb, and 154 lb converts back to 70 kg.
float yrnKgToLb(float aValue);
float yrnLbToKg(float aValue);
float yrnMetersToCm(float aValue);
float yrnCmToMeters(float aValue);
float yrnMetersToInches(float aValue);
float yrnInchesToMeters(float aValue);
float yrnMetersToFeet(float aValue);

// A field of exactly aPrecision + 2 characters: a sign place ("-" or a
// space), the number rounded to at most aPrecision significant digits and
// aPrecision decimals with its point, unused places "0" and the last place a
// space; "#" in every number place when the number has more than aPrecision
// integer digits. With precision 5: 12.5 gives " 12.50 ", 0.0123 " .0120 ".
std::string yrnFloatToFixedWidth(double aValue, int aPrecision);

// The decimal text with "0" put in front until it has at least aWidth
// characters; the zeros go in front of a minus sign too (-5, 3 gives "0-5").
std::string yrnIntToStrZeroPad(std::int64_t aValue, int aWidth);

// The local date-time as UTC, through the C library's mktime and the
// system's time-zone database (TZ): the offset that applies at that moment
// in whole seconds, applied in milliseconds. A local time that the change
// to daylight saving skips or the change back repeats counts as standard
// time: in Berlin 02:30 on the spring day is 01:30 UTC, and 02:30 on the
// autumn day is the second pass, 01:30 UTC. (mktime alone answers the
// repeated hour by what it converted before, so both readings are tried.)
TDateTime yrnLocalTimeToUtc(TDateTime aDateTime);

// The local date-times of one recording as UTC, so that the UTC times follow
// the points across a change back from daylight saving: the first time
// that is not in a repeated hour anchors the series; working outward from
// it, each time of a repeated hour takes the reading closest to its
// neighbour's UTC time plus (or, before the anchor, minus) the seconds
// between them by aElapsed (seconds since the start, one per time; a
// shorter or non-finite list counts as no time between). Every other time
// converts as yrnLocalTimeToUtc. A series wholly inside a repeated hour
// reads standard time, unless its clock goes back across the change while
// the elapsed time goes on: then it starts in daylight saving time and
// follows the points as above.
std::vector<TDateTime> yrnLocalTimesToUtc(std::span<const TDateTime> aLocal, std::span<const double> aElapsed);

// "yyyy-mm-ddThh:nn:ss.zzzZ" of the value as it is (no conversion).
std::string yrnDateTimeToIso8601(TDateTime aDateTime);

}  // namespace yrn
