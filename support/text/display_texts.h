// The shared vocabulary of the ride displays: metres, speeds, grades,
// powers, heart rates, cadences, energies and durations as the short texts
// of the overlays, ride lists, workout display and settings pages; the file
// time stamp of ride files and exports; and the seven training power zones.
//
// "Imperial" is the rider's choice of units (miles, feet, mph).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/text/date_time.h"

namespace qtn {

// One training power zone: its upper bound in per cent of the rider's FTP,
// its colour laid out 0xRRGGBBAA (as yrn::TyrnColorF::FromRGBA reads it) and
// its name. A zone covers the range from the previous zone's bound (0 for
// the first) to its own.
struct TqtnPowerZoneRec {
  float UpperBound;
  std::uint32_t Color;
  const char* Name;
};

inline constexpr std::array<TqtnPowerZoneRec, 7> qtnPowerZones{{
    {55, 0x080182FF, "Active recovery"},
    {75, 0x1711F7FF, "Endurance"},
    {90, 0x00AF50FF, "Tempo"},
    {105, 0xFDFF03FF, "Lactate threshold"},
    {120, 0xFF6C0FFF, "VO2 Max"},
    {150, 0xFF0B18FF, "Anaerobic"},
    {200, 0xC60266FF, "Neuromuscular"},
}};

// The share of the power dial's sweep that zone aIndex spans: (its bound -
// the previous bound) / 200, so that 200 % of FTP is the full scale.
float qtnPowerZoneArcSpan(std::size_t aIndex);

float qtnMetersToDisplayUnit(float aMeters, bool aImperial);
// Truncated toward zero, then "m", or "f" in feet.
std::string qtnElevationToText(float aMeters, bool aImperial);
// Truncated to one decimal, general format, then "%": -3.46 gives "-3.4%".
std::string qtnGradeToText(float aGrade);
// "[a]b%" with both grades truncated to one decimal.
std::string qtnGradeRangeToText(float aA, float aB);
// "%6.2f" of the miles or kilometres, then "mi" or "km".
std::string qtnDistanceToText(float aMeters, bool aImperial);
// Fixed-width number text of precision 3 below 1, 4 below 10, 5 below 100,
// else 6, then "mi" or "km".
std::string qtnDistanceToFixedText(float aMeters, bool aImperial);
// Precision 3 below 1, else 4.
std::string qtnDistanceToShortText(float aMeters, bool aImperial);
// Fixed-width text of precision 3 of mph or km/h, then "mph" or "kph".
std::string qtnSpeedToText(float aMetersPerSecond, bool aImperial);
std::string qtnAverageSpeedToText(float aMetersPerSecond, bool aImperial);
std::string qtnCadenceToText(float aRpm);          // "90 RPM"
std::string qtnPowerToText(float aWatts);          // "250 W"
std::string qtnEnergyToText(float aKilojoules);    // "512kJ"
std::string qtnHeartRateToText(float aBpm);        // "142 BPM"
// The decimal text with "0" in front when the number is 9 or less.
std::string qtnTwoDigits(std::int64_t aValue);
// Rounded to whole seconds: hours (not padded), minutes and seconds.
std::string qtnDurationToText(double aSeconds);
// Kind 1 "Σ", 2 "▄", 3 "▀" (UTF-8), any other kind none; in front when
// aBefore, behind otherwise.
std::string qtnDecorateValueText(std::string_view aText, std::int32_t aKind, bool aBefore);
// "yyyy_mm_dd_hh_mm_ss" of the value as it is.
std::string qtnDateTimeToFileStamp(yrn::TDateTime aValue);

}  // namespace qtn
