/*
 * Stateless helpers behind the tools page. They compute the ride-time estimate for a start–stop
 * range, the two time texts, and the bar and shading layout of the elevation profile. The page
 * calls qtnToolzRideTime from Recompute, the texts from RefreshPage and qtnToolzProfile while
 * painting.
 */
#include "pages/tools/toolz_ride_time.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "render/overlays/road_profile.h"

namespace qtn {

namespace {

// A bar starts every 14 px and spans x+2 to x+12, so each bar is 10 px wide with a 4 px gap to the
// next.
constexpr std::int32_t kBarPitch = 14;
constexpr std::int32_t kBarInset = 2;
constexpr std::int32_t kBarEnd = 12;
constexpr std::int32_t kMinSpan = 100;

std::int32_t Trunc(double aValue) {
  // Non-finite values become 0 and the rest are clamped to ±2e9, so the int32 cast cannot
  // overflow.
  if (!std::isfinite(aValue)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(aValue), -2.0e9, 2.0e9));
}

}  // namespace

TqtnRideTimeRec qtnToolzRideTime(const TqtnRlvDataEq* aRoute, std::int32_t aStart, std::int32_t aStop) {
  // A stretch of qtnToolzMinSpan metres or less gives an empty record. The 64-bit sum keeps an
  // aStart near the int32 maximum from overflowing.
  if (aRoute == nullptr || static_cast<std::int64_t>(aStart) + qtnToolzMinSpan >= aStop) return {};
  try {
    return aRoute->GetRideTimeInSeconds(static_cast<float>(aStart), static_cast<float>(aStop), qtnToolzPowerW,
                                        qtnToolzWeightKg);
  } catch (const std::exception&) {
    return {};
  }
}

std::string qtnToolzVideoTimeText(float aSeconds) {
  const double t = std::isfinite(aSeconds) ? std::max(0.0, static_cast<double>(aSeconds)) : 0.0;
  const std::int64_t hours = static_cast<std::int64_t>(t / 3600.0);
  const double rest = t - static_cast<double>(hours) * 3600.0;
  const std::int64_t minutes = static_cast<std::int64_t>(rest / 60.0);
  const double seconds = rest - static_cast<double>(minutes) * 60.0;
  const std::int64_t whole = static_cast<std::int64_t>(seconds);
  const std::int64_t hundredths = std::llround((seconds - static_cast<double>(whole)) * 100.0);
  return std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(whole) + ":" +
         std::to_string(hundredths);
}

std::string qtnToolzRideTimeText(std::int32_t aSeconds) {
  const std::int32_t t = std::max(aSeconds, 0);
  // 3725 s gives "1:2:5", and negative values print as "0:0:0".
  return std::to_string(t / 3600) + ":" + std::to_string(t % 3600 / 60) + ":" + std::to_string(t % 60);
}

TqtnToolzProfile qtnToolzProfile(const TqtnRlvDataEq& aRoute, std::int32_t aWidth, std::int32_t aHeight,
                                 std::int32_t aStart, std::int32_t aStop) {
  TqtnToolzProfile out;
  const double length = aRoute.Length();
  // There is one bar per full 14 px: a width of 1200 gives 85 bars.
  const std::int32_t n = std::max(aWidth, 0) / kBarPitch;
  if (!(length > 0.0) || n <= 0 || aHeight <= 0) return out;
  TqtnProfileRec profile;
  aRoute.GetProfile(profile, 0.0f, static_cast<float>(length), n);

  out.ShadeLeft = Trunc(static_cast<double>(aWidth) * aStart / length);
  out.ShadeRight = aWidth - Trunc(static_cast<double>(aWidth) * (length - aStop) / length);

  const std::size_t count = std::min(profile.Altitudes.size(), profile.Grades.size());
  if (count == 0) return out;
  // The bars are scaled from the lowest sample. With altitudes from 200 to 320 (span 120), a 260 m
  // sample in a 120 px box gets a bar 60 px tall.
  const auto [lo, hi] = std::minmax_element(profile.Altitudes.begin(), profile.Altitudes.begin() + count);
  out.Lowest = Trunc(*lo);
  std::int32_t highest = Trunc(*hi);
  if (highest - out.Lowest < kMinSpan) highest = out.Lowest + kMinSpan;
  out.Span = highest - out.Lowest;
  out.Bars.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TqtnToolzBar bar;
    const std::int32_t x = static_cast<std::int32_t>(i) * kBarPitch;
    bar.Left = x + kBarInset;
    bar.Right = x + kBarEnd;
    bar.Bottom = aHeight;
    bar.Top = aHeight - Trunc((static_cast<double>(profile.Altitudes[i]) - out.Lowest) * aHeight / out.Span);
    bar.Color = TqtnRoadGradeBrushes::GradeToColor(profile.Grades[i]);
    out.Bars.push_back(bar);
  }
  return out;
}

}  // namespace qtn
