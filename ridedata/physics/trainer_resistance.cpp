/*
 * Builds the trainer resistance table from rows compiled in from a data file. On first use it
 * converts each row's coefficients from the row's published speed unit to m/s, and it answers
 * index lookups, power at a speed and plot pixel conversions. Count and row lookups use the
 * converted table, while the source text comes from the raw rows, which share the same indexes.
 */
#include "ridedata/physics/trainer_resistance.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qtn {

namespace {

// One row of the data file: the source's coefficients in the source's speed
// unit; aFactor converts m/s into that unit.
struct TqtnTrainerCurveRow {
  const char* Name;
  double Factor;
  double K0, K1, K2, K3;
  const char* Source;
};

// Each included initializer must list its fields in this struct's order: name, factor, four
// coefficients, source.
constexpr TqtnTrainerCurveRow cRows[] = {
#include "ridedata/physics/trainer_curves.inc"
};

// The rows with their coefficients converted to m/s, built on first use.
const std::vector<TqtnTrainerResistanceRec>& Table() {
  // A static local is initialised once, and concurrent first callers wait for it. With u = f x v,
  // a cubic in u becomes a cubic in v by scaling the k-th power's coefficient by f^k. For example,
  // f = 3.6 turns 3.9 W per km/h into 14.04 W per m/s.
  static const std::vector<TqtnTrainerResistanceRec> table = [] {
    std::vector<TqtnTrainerResistanceRec> rows;
    rows.reserve(std::size(cRows));
    for (const auto& row : cRows) {
      const double f = row.Factor;
      rows.push_back(TqtnTrainerResistanceRec::CreateRev(
          row.Name, static_cast<float>(row.K0), static_cast<float>(row.K1 * f),
          static_cast<float>(row.K2 * f * f), static_cast<float>(row.K3 * f * f * f)));
    }
    return rows;
  }();
  return table;
}

void CheckIndex(std::size_t aIndex) {
  // cRows and Table() have the same length, so this one check covers both Table()[aIndex] and
  // cRows[aIndex].
  if (aIndex >= std::size(cRows))
    throw std::out_of_range("qtnTrainerResistanceByIndex: index out of range");
}

}  // namespace

TqtnTrainerResistanceRec TqtnTrainerResistanceRec::CreateRev(std::string aName, float aC1,
                                                             float aC2, float aC3, float aC4) {
  TqtnTrainerResistanceRec rec;
  rec.Name = std::move(aName);
  rec.C1 = aC1;
  rec.C2 = aC2;
  rec.C3 = aC3;
  rec.C4 = aC4;
  return rec;
}

float TqtnTrainerResistanceRec::PowerAtSpeed(float aSpeed) const {
  float v = aSpeed;
  // Any comparison with NaN is false, so negatives, zero and NaN all become 0.
  if (!(v > 0.0f)) v = 0.0f;  // NaN reads as 0 too
  if (v > cTrainerPlotMaxSpeed) v = cTrainerPlotMaxSpeed;
  const float v2 = v * v;
  const float v3 = v2 * v;
  return C1 + C2 * v + C3 * v2 + C4 * v3;
}

float TqtnTrainerResistanceRec::SpeedAtPixel(int aX, int aWidth) {
  // This guards the division below against a zero or negative width.
  if (aWidth <= 0) return 0.0f;
  const int x = std::clamp(aX, 0, aWidth);
  return static_cast<float>(x) * cTrainerPlotMaxSpeed / static_cast<float>(aWidth);
}

int TqtnTrainerResistanceRec::ScaleToPixels(float aValue, float aMaximum, int aPixels) {
  if (aMaximum == 0.0f) return 0;
  // The division is done in double. An infinite or NaN result (for example from an infinite or NaN
  // input) returns 0 instead of reaching the cast.
  const double scaled = static_cast<double>(aValue) / aMaximum * aPixels;
  if (!std::isfinite(scaled)) return 0;
  // Truncation goes toward zero. The clamp keeps the value within int before the cast, because
  // converting an out-of-range floating value to int is undefined.
  return static_cast<int>(std::clamp(std::trunc(scaled), -2147483648.0, 2147483647.0));
}

std::size_t qtnTrainerResistanceCount() { return Table().size(); }

TqtnTrainerResistanceRec qtnTrainerResistanceByIndex(std::size_t aIndex) {
  CheckIndex(aIndex);
  return Table()[aIndex];
}

std::string qtnTrainerResistanceSource(std::size_t aIndex) {
  CheckIndex(aIndex);
  return cRows[aIndex].Source;
}

}  // namespace qtn
