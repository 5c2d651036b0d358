// Resistance curves of classic trainers (fluid, magnetic, wind, rollers):
// the power a rider must produce to turn the roller at a road speed, and the
// built-in table of curves the rider picks from.
#pragma once

#include <cstddef>
#include <string>

namespace qtn {

struct TqtnTrainerResistanceRec {
  std::string Name;  // "Maker-Model and setting"
  float C1 = 0.0f;   // W
  float C2 = 0.0f;   // W per m/s
  float C3 = 0.0f;   // W per (m/s)^2
  float C4 = 0.0f;   // W per (m/s)^3

  static TqtnTrainerResistanceRec CreateRev(std::string aName, float aC1, float aC2, float aC3,
                                            float aC4);
  // Power in W at aSpeed m/s, the speed clamped to 0..20 m/s, in single
  // precision. Not clamped: a curve may give a small negative power near 0.
  float PowerAtSpeed(float aSpeed) const;
  // Speed for a pixel of a plot spanning 0..20 m/s over aWidth pixels.
  // A width of 0 or below gives 0.
  static float SpeedAtPixel(int aX, int aWidth);
  // The truncated aValue / aMaximum * aPixels; a maximum of 0 gives 0.
  static int ScaleToPixels(float aValue, float aMaximum, int aPixels);

  bool operator==(const TqtnTrainerResistanceRec&) const = default;
};

inline constexpr float cTrainerPlotMaxSpeed = 20.0f;

// The built-in table. Row 0 is "User defined trainer", the default curve of
// new users.
std::size_t qtnTrainerResistanceCount();
// A copy of row aIndex; raises std::out_of_range outside 0..count-1.
TqtnTrainerResistanceRec qtnTrainerResistanceByIndex(std::size_t aIndex);
// Where the figures of row aIndex were published (from the table's data file).
std::string qtnTrainerResistanceSource(std::size_t aIndex);

}  // namespace qtn
