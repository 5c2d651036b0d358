/*
 * Implements the three operations of a route point: its video time as a 100-ns count, a
 * field-by-field linear blend of two points, and a reset of the stored fields.
 */
#include "ridedata/routes/rlv_record.h"

#include <cmath>

namespace qtn {

// Truncation drops the fraction toward zero, so 1.5 s gives 15,000,000 and a negative time rounds
// up toward zero.
std::int64_t TqtnRlvRecord::VideoPosition() const {
  // VideoTime is a float, so the product stays far inside the Int64 range.
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(VideoTime) * 1e7));
}

void TqtnRlvRecord::Interpolate(const TqtnRlvRecord& aA, const TqtnRlvRecord& aB, float aT) {
  // aT of 0 yields aA's value and 1 yields aB's; values outside 0..1 extrapolate beyond the two
  // points.
  const auto lerp = [aT](float a, float b) { return a + (b - a) * aT; };
  VideoTime = lerp(aA.VideoTime, aB.VideoTime);
  Latitude = lerp(aA.Latitude, aB.Latitude);
  Longitude = lerp(aA.Longitude, aB.Longitude);
  Elevation = lerp(aA.Elevation, aB.Elevation);
  Heading = lerp(aA.Heading, aB.Heading);
  Grade = lerp(aA.Grade, aB.Grade);
  Distance = lerp(aA.Distance, aB.Distance);
  SmoothedElevation = lerp(aA.SmoothedElevation, aB.SmoothedElevation);
  VideoSpeed = lerp(aA.VideoSpeed, aB.VideoSpeed);
}

void TqtnRlvRecord::Init() {
  VideoTime = Latitude = Longitude = Elevation = Heading = Grade = Distance = 0.0f;
  Index = -1;
}

}  // namespace qtn
