/*
 * Samples a stretch of route through a caller-supplied look-up at n equal steps, then averages the
 * grades of each pair of neighbouring samples. Each step counts as climbing (mean at least 1 %),
 * flat, or descending (-1 % or below). Climbing and descending steps add up elevation change,
 * distance, grade and step counts. Every step adds to a difficulty score, and climbing steps also
 * add to height and grade scores. A bonus for a highest point above 1000 m goes into all three
 * scores before they are rounded. The rounded difficulty then sets the class, and the climbing
 * share sets the terrain.
 */
#include "ridedata/routes/route_analysis.h"

#include <cmath>
#include <cstdint>

namespace qtn {

namespace {

constexpr std::int32_t cMaxSteps = 1'000'000;

// Clamps to the int32 range; NaN fails the first test and gives INT32_MIN.
std::int32_t RoundPoints(double aValue) {
  const double r = std::nearbyint(aValue);  // halves to even
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

}  // namespace

void qtnAnalyzeRoute(TqtnRlvRouteAnalysisRec& aAnalysis, float aStart, float aLength,
                     const TqtnRouteLookup& aLookup) {
  aAnalysis = TqtnRlvRouteAnalysisRec{};
  aAnalysis.Length = aLength;
  // NaN, infinite or negative lengths give no steps.
  if (!std::isfinite(aLength)) return;
  // Example: 1234 m gives 12 steps of about 102.8 m, while 199 m gives 1 step and returns with the
  // result still reset.
  const double steps = std::trunc(static_cast<double>(aLength) / 100.0);
  if (!(steps >= 2.0)) return;
  // Beyond 100,000 km the steps just grow longer than 200 m.
  const std::int32_t n = steps > cMaxSteps ? cMaxSteps : static_cast<std::int32_t>(steps);

  const float g = aLength / static_cast<float>(n);
  double difficulty = 0.0, height = 0.0, gradePoints = 0.0;
  float gradeSum = 0.0f, climbingGradeSum = 0.0f, descendingGradeSum = 0.0f;
  // Each pass pairs the previous sample with the next one, starting from the sample at aStart.
  TqtnRlvRecord prev = aLookup(aStart);
  for (std::int32_t k = 1; k < n; ++k) {
    const TqtnRlvRecord cur = aLookup(aStart + static_cast<float>(k) * g);
    const float m = (prev.Grade + cur.Grade) / 2.0f;
    gradeSum += m;
    if (cur.Elevation > aAnalysis.HighestElevation) aAnalysis.HighestElevation = cur.Elevation;
    const float d = cur.Elevation - prev.Elevation;
    const double md = m, gd = g, dd = d;
    if (m >= 1.0f) {
      aAnalysis.Climb += d;
      climbingGradeSum += m;
      aAnalysis.ClimbingDistance += g;
      ++aAnalysis.ClimbingSteps;
      // Worked: a 100 m step at 5 % adds 1 + 2.5 + 20 = 23.5 points.
      difficulty += 0.01 * gd + 0.001 * md * md * gd + 4.0 * md;
      // Example: a 5 m rise over 100 m adds (1000 + 25) / 100 = 10.25.
      height += (200.0 * dd + dd * dd) / gd;
      gradePoints += 0.001 * md * md * gd + 4.0 * md;
    } else if (m > -1.0f) {
      difficulty += 0.01 * gd;
    } else {
      // Steeper descents add less: 100 m at -2 % adds 0.5, and at -4 % adds 0.25.
      difficulty += 0.01 * gd / -md;
      aAnalysis.Descent += d;
      descendingGradeSum += m;
      aAnalysis.DescendingDistance += g;
      ++aAnalysis.DescendingSteps;
    }
    prev = cur;
  }
  aAnalysis.MeanGrade = gradeSum / static_cast<float>(n);
  if (aAnalysis.ClimbingSteps > 0)
    aAnalysis.MeanClimbingGrade = climbingGradeSum / static_cast<float>(aAnalysis.ClimbingSteps);
  if (aAnalysis.DescendingSteps > 0)
    aAnalysis.MeanDescendingGrade =
        descendingGradeSum / static_cast<float>(aAnalysis.DescendingSteps);
  // Example: a highest point of 2500 m adds 1.5 to each of the three scores.
  if (aAnalysis.HighestElevation > 1000.0f) {
    const double bonus = (static_cast<double>(aAnalysis.HighestElevation) - 1000.0) / 1000.0;
    difficulty += bonus;
    height += bonus;
    gradePoints += bonus;
  }
  aAnalysis.DifficultyPoints = RoundPoints(difficulty);
  aAnalysis.HeightPoints = RoundPoints(height);
  aAnalysis.GradePoints = RoundPoints(gradePoints);

  // More than a quarter of the length spent climbing marks the stretch hilly; the climb test below
  // can still raise it to climb.
  if (aAnalysis.ClimbingDistance / aLength > 0.25f) aAnalysis.Terrain = qtnTerrainHilly;
  // The classes run from 0 for at least 6000 points down to 3 for under 2000.
  if (aAnalysis.DifficultyPoints >= 6000) {
    aAnalysis.DifficultyClass = 0;
  } else if (aAnalysis.DifficultyPoints >= 4000) {
    aAnalysis.DifficultyClass = 1;
  } else if (aAnalysis.DifficultyPoints >= 2000) {
    aAnalysis.DifficultyClass = 2;
  } else {
    aAnalysis.DifficultyClass = 3;
  }
  // Climb needs a mean climbing grade above 3 % and climbing on more than 60 % of the distance
  // that is not descending.
  if (aAnalysis.MeanClimbingGrade > 3.0f &&
      aAnalysis.ClimbingDistance / (aLength - aAnalysis.DescendingDistance) > 0.6f)
    aAnalysis.Terrain = qtnTerrainClimb;
}

}  // namespace qtn

