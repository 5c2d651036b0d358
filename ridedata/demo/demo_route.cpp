/*
 * Builds the demo loop from closed-form formulas and serves it by distance. The constructor first
 * integrates the heading into a track of points every half metre, then fills the video time of
 * each route point from the filming speed, then places posts and seeded random trees and bushes.
 * PlaceAt reads that track, so the track must exist before any object is placed. ElevationAt and
 * GradeAt come straight from raised-cosine ramps, DistanceAtTime inverts the point times, and
 * FillRoute turns the points into route records.
 */
#include "ridedata/demo/demo_route.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ridedata/routes/rlv_data.h"

namespace qtn {

namespace {

constexpr double cPi = std::numbers::pi;
constexpr double cBaseElevation = 420;  // m
// The climb ends at 700 and the descent starts at 840, leaving a 140 m crest; both ramps have the
// same height, so the loop ends at its base elevation.
constexpr double cClimbStart = 200, cClimbEnd = 700, cClimbHeight = 32;
constexpr double cDescentStart = 840, cDescentEnd = 1240;
// The four left bends: where each starts, and their common length.
constexpr double cBendStarts[] = {260, 560, 960, 1260};
constexpr double cBendLength = 140;
constexpr double cTrackStep = 0.5;  // m between the integrated track's places
constexpr double cFlatSpeed = 13.5, cSlowest = 7.5, cFastest = 17.0;  // m/s
// Positions near 46.5 N 8 E: metres of one degree.
constexpr double cLatitude = 46.5, cLongitude = 8.0, cMetresPerDegree = 111195;

// fmod keeps the sign of a negative distance, so -10 gives -10 and becomes 1390; any lap maps into
// [0, cLength).
double Wrap(double aDistance) {
  const double lWrapped = std::fmod(aDistance, TqtnDemoRoute::cLength);
  return lWrapped < 0 ? lWrapped + TqtnDemoRoute::cLength : lWrapped;
}

// A raised-cosine rise of aHeight from aStart to aEnd: height and slope.
double Ramp(double aDistance, double aStart, double aEnd, double aHeight) {
  if (aDistance <= aStart) return 0;
  if (aDistance >= aEnd) return aHeight;
  // At the climb's midpoint, 450 m, the cosine is 0 and the height is 16 m, half the rise.
  return aHeight * (1 - std::cos(cPi * (aDistance - aStart) / (aEnd - aStart))) / 2;
}
// The derivative of Ramp, steepest at the midpoint: 32·π/1000 ≈ 0.10 on the climb and 32·π/800 ≈
// 0.126 on the descent.
double RampSlope(double aDistance, double aStart, double aEnd, double aHeight) {
  if (aDistance <= aStart || aDistance >= aEnd) return 0;
  const double lLength = aEnd - aStart;
  return aHeight * cPi / (2 * lLength) * std::sin(cPi * (aDistance - aStart) / lLength);
}

// The heading gained along one bend after aInto metres of it.
double BendTurn(double aInto) {
  // u − sin(2πu)/(2π) has zero slope at both ends, so curvature grows from and returns to zero; at
  // u = 0.5 the turn is π/4.
  if (aInto <= 0) return 0;
  if (aInto >= cBendLength) return cPi / 2;
  const double lU = aInto / cBendLength;
  return cPi / 2 * (lU - std::sin(2 * cPi * lU) / (2 * cPi));
}

// Sums every bend passed so far, giving 2π after all four; bends not yet reached add 0.
double HeadingAt(double aWrapped) {
  double lHeading = 0;
  for (const double lStart : cBendStarts) lHeading += BendTurn(aWrapped - lStart);
  return lHeading;
}

}  // namespace

std::string qtnDemoVideoBase() { return std::string(qtnDemoEntryName) + ".1080"; }

TqtnDemoRoute::TqtnDemoRoute() {
  // The track, integrated from the heading (midpoint rule on half metres);
  // the bends' symmetry closes the loop.
  const auto lSteps = static_cast<std::size_t>(cLength / cTrackStep);
  // cLength/cTrackStep = 2800 steps, so the track holds 2801 points, the first at the origin.
  fTrack.reserve(lSteps + 1);
  TTrackPoint lPoint;
  fTrack.push_back(lPoint);
  for (std::size_t i = 1; i <= lSteps; ++i) {
    const double lD = static_cast<double>(i) * cTrackStep;
    const double lMid = HeadingAt(lD - cTrackStep / 2);
    lPoint.East += cTrackStep * std::cos(lMid);
    lPoint.North += cTrackStep * std::sin(lMid);
    fTrack.push_back(lPoint);
  }

  // The video time of every point: the time the camera car took.
  const auto lPoints = static_cast<std::int32_t>(cLength / cPointSpacing);
  // 140 intervals give 141 times; each interval is timed in 20 slices of 0.5 m at that slice's
  // speed, for example 10/13.5 ≈ 0.74 s on the flat.
  fPointTimes.assign(static_cast<std::size_t>(lPoints) + 1, 0.0);
  double lTime = 0;
  constexpr int cSubSteps = 20;
  for (std::int32_t i = 0; i < lPoints; ++i) {
    for (int k = 0; k < cSubSteps; ++k) {
      const double lD = (i + (k + 0.5) / cSubSteps) * cPointSpacing;
      lTime += cPointSpacing / cSubSteps / FilmingSpeedAt(lD);
    }
    fPointTimes[static_cast<std::size_t>(i) + 1] = lTime;
  }

  // Posts every 50 m on each side, the left ones half-way between.
  for (double lD = 10; lD < cLength; lD += 25) {
    // lD runs 10, 35, 60, …; lD/25 truncates to 0, 1, 2, …, so posts alternate right, left, 1 m
    // beyond the road's edge.
    const bool lLeft = static_cast<int>(lD / 25) % 2 == 1;
    fObjects.push_back({lD, (lLeft ? -1 : 1) * (cRoadHalfWidth + 1.0), 1.0, TqtnDemoObjectKind::Post, 0});
  }
  // Trees and bushes at random, never on or next to the road anywhere on
  // the loop.
  TqtnDemoRandom lRandom(0x5eed2024u);
  for (double lD = 4; lD < cLength - 2; lD += lRandom.Uniform(7, 18)) {
    TqtnDemoObject lObject;
    lObject.Distance = lD;
    const double lSide = lRandom.Uniform(0, 1) < 0.5 ? -1 : 1;
    const double lKind = lRandom.Uniform(0, 1);
    if (lKind < 0.45) {
      lObject.Kind = TqtnDemoObjectKind::Conifer;
      lObject.Height = lRandom.Uniform(9, 17);
      lObject.Offset = lSide * lRandom.Uniform(8, 32);
    } else if (lKind < 0.85) {
      lObject.Kind = TqtnDemoObjectKind::Tree;
      lObject.Height = lRandom.Uniform(6, 11);
      lObject.Offset = lSide * lRandom.Uniform(8, 30);
    } else {
      lObject.Kind = TqtnDemoObjectKind::Bush;
      lObject.Height = lRandom.Uniform(1.0, 2.0);
      lObject.Offset = lSide * lRandom.Uniform(5.5, 12);
    }
    lObject.Seed = lRandom.Next();
    const TqtnDemoPlace lAt = PlaceAt(lD);
    // Offset is turned perpendicular to the heading: heading east (0) with a positive offset lands
    // south, on the right.
    const double lEast = lAt.East + lObject.Offset * std::sin(lAt.Heading);
    const double lNorth = lAt.North - lObject.Offset * std::cos(lAt.Heading);
    bool lClear = true;
    // Every fourth track point (every 2 m) of the whole loop is checked, not only the local
    // stretch, so an object must stay more than 6 m from any part of the road.
    for (std::size_t i = 0; i < fTrack.size() && lClear; i += 4) {
      const double lDx = fTrack[i].East - lEast, lDy = fTrack[i].North - lNorth;
      lClear = lDx * lDx + lDy * lDy > (cRoadHalfWidth + 3) * (cRoadHalfWidth + 3);
    }
    if (lClear) fObjects.push_back(lObject);
  }
  // Posts and random objects are appended in two passes, so sorting restores order by distance.
  std::sort(fObjects.begin(), fObjects.end(),
            [](const TqtnDemoObject& a, const TqtnDemoObject& b) { return a.Distance < b.Distance; });
}

double TqtnDemoRoute::ElevationAt(double aDistance) const {
  const double lD = Wrap(aDistance);
  return cBaseElevation + Ramp(lD, cClimbStart, cClimbEnd, cClimbHeight) -
         Ramp(lD, cDescentStart, cDescentEnd, cClimbHeight);
}

double TqtnDemoRoute::GradeAt(double aDistance) const {
  const double lD = Wrap(aDistance);
  return RampSlope(lD, cClimbStart, cClimbEnd, cClimbHeight) - RampSlope(lD, cDescentStart, cDescentEnd, cClimbHeight);
}

TqtnDemoPlace TqtnDemoRoute::PlaceAt(double aDistance) const {
  const double lD = Wrap(aDistance);
  const double lAt = lD / cTrackStep;
  // The clamp keeps i + 1 inside the track; the heading comes from the formula, not from the
  // interpolated points.
  const auto i = std::min(static_cast<std::size_t>(lAt), fTrack.size() - 2);
  const double t = lAt - static_cast<double>(i);
  const TTrackPoint& a = fTrack[i];
  const TTrackPoint& b = fTrack[i + 1];
  TqtnDemoPlace lPlace;
  lPlace.East = a.East + (b.East - a.East) * t;
  lPlace.North = a.North + (b.North - a.North) * t;
  lPlace.Heading = HeadingAt(lD);
  lPlace.Elevation = ElevationAt(lD);
  return lPlace;
}

double TqtnDemoRoute::FilmingSpeedAt(double aDistance) const {
  // At a 10% grade the speed is 13.5 − 5.5 = 8 m/s; on the 12.6% descent it would be 20.4 m/s and
  // is clamped to 17.
  return std::clamp(cFlatSpeed - 55 * GradeAt(aDistance), cSlowest, cFastest);
}

double TqtnDemoRoute::DistanceAtTime(double aSeconds) const {
  if (aSeconds <= 0) return 0;
  if (aSeconds >= fPointTimes.back()) return cLength;
  // Needs strictly rising times, which positive speeds ensure; i is the last point at or before
  // aSeconds, and the time is interpolated linearly to the next one.
  const auto lNext = std::upper_bound(fPointTimes.begin(), fPointTimes.end(), aSeconds);
  const auto i = static_cast<std::size_t>(lNext - fPointTimes.begin()) - 1;
  const double t = (aSeconds - fPointTimes[i]) / (fPointTimes[i + 1] - fPointTimes[i]);
  return (static_cast<double>(i) + t) * cPointSpacing;
}

std::int32_t TqtnDemoRoute::FrameCount() const {
  // Frames 0 through floor(duration·30), hence the +1.
  return static_cast<std::int32_t>(std::floor(fPointTimes.back() * cFps)) + 1;
}

void TqtnDemoRoute::FillRoute(TqtnRlvData& aData) const {
  aData.Clear();
  // A degree of longitude is shorter by cos(latitude): about 76,500 m at 46.5°.
  const double lLonMetres = cMetresPerDegree * std::cos(cLatitude * cPi / 180);
  for (std::int32_t i = 0; i < PointCount(); ++i) {
    const double lD = i * cPointSpacing;
    // The last point, at 1400, is read just short of the end so it interpolates the final track
    // step instead of wrapping to the start.
    const TqtnDemoPlace lPlace = PlaceAt(std::min(lD, cLength - 1e-6));
    TqtnRlvRecord lPoint;
    lPoint.VideoTime = static_cast<float>(PointTime(i));
    lPoint.Distance = static_cast<float>(lD);
    lPoint.Elevation = static_cast<float>(ElevationAt(lD));
    // A forward difference in percent; for the last point ElevationAt(1410) wraps to 10 m, where
    // the road is flat.
    lPoint.Grade = static_cast<float>((ElevationAt(lD + cPointSpacing) - ElevationAt(lD)) / cPointSpacing * 100);
    lPoint.Latitude = static_cast<float>(cLatitude + lPlace.North / cMetresPerDegree);
    lPoint.Longitude = static_cast<float>(cLongitude + lPlace.East / lLonMetres);
    aData.AddRecord(lPoint);
  }
  aData.ComputeHeadings();
}

}  // namespace qtn
