// The numbers of the tools page's "Ride Time" tab, apart from its widgets:
// the ride-time estimate between two slider positions, the time texts and
// the grade-coloured elevation profile with its shading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ridedata/routes/rlv_data_eq.h"

namespace qtn {

// The constant power and total weight of the estimate.
inline constexpr float qtnToolzPowerW = 200.0f;
inline constexpr float qtnToolzWeightKg = 90.0f;
// Slider positions closer than this give no estimate.
inline constexpr std::int32_t qtnToolzMinSpan = 10;

// The estimate between aStart and aStop metres (and the video times at both
// ends); all 0 without a route, when aStart + 10 >= aStop, and when the
// estimate fails (its range checks, "Speed stays 0", "Ride takes too long").
TqtnRideTimeRec qtnToolzRideTime(const TqtnRlvDataEq* aRoute, std::int32_t aStart, std::int32_t aStop);

// "h:m:s:hh" of a video time: hours, minutes, whole seconds and rounded
// hundredths, plain decimal numbers (3725.5 -> "1:2:5:50").
std::string qtnToolzVideoTimeText(float aSeconds);
// "h:m:s" of a ride time in seconds.
std::string qtnToolzRideTimeText(std::int32_t aSeconds);

// The profile box's content, in its pixels.
struct TqtnToolzBar {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::uint32_t Color = 0;  // red + 256 x green + 65536 x blue
  friend bool operator==(const TqtnToolzBar&, const TqtnToolzBar&) = default;
};
struct TqtnToolzProfile {
  // Navy shading outside the selected range: [0, ShadeLeft) and
  // [ShadeRight, width).
  std::int32_t ShadeLeft = 0;
  std::int32_t ShadeRight = 0;
  std::int32_t Lowest = 0;  // metres, of the samples
  std::int32_t Span = 0;    // metres, at least 100
  std::vector<TqtnToolzBar> Bars;
};
// width div 14 bars, 10 pixels wide every 14, from the bottom up to the
// sample's altitude over a span of at least 100 m, coloured by grade.
// Empty (no bars, no shading) for a route of length 0 or a box without room.
TqtnToolzProfile qtnToolzProfile(const TqtnRlvDataEq& aRoute, std::int32_t aWidth, std::int32_t aHeight,
                                 std::int32_t aStart, std::int32_t aStop);

}  // namespace qtn
