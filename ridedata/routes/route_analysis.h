// Classification of a stretch of route: climb, descent, difficulty points,
// difficulty class and terrain. The ride browser filters and sorts by it.
#pragma once

#include <cstdint>
#include <functional>

#include "ridedata/routes/rlv_record.h"

namespace qtn {

struct TqtnRlvRouteAnalysisRec {
  float Length = 0.0f;                // m analysed
  float MeanGrade = 0.0f;             // % mean of the step grades
  std::int32_t DifficultyPoints = 0;  // the score classes and sorting use
  std::int32_t HeightPoints = 0;      // from the height gained per step
  std::int32_t GradePoints = 0;       // from the grades of climbing steps
  float Climb = 0.0f;                 // m gained on climbing steps
  float MeanClimbingGrade = 0.0f;     // %
  float ClimbingDistance = 0.0f;      // m
  std::int32_t ClimbingSteps = 0;
  float Descent = 0.0f;               // m (negative) on descending steps
  float MeanDescendingGrade = 0.0f;   // % (negative)
  float DescendingDistance = 0.0f;    // m
  std::int32_t DescendingSteps = 0;
  float HighestElevation = -10000.0f; // m; -10000 before any sample
  std::uint8_t Terrain = 0;           // 0 flat, 1 hilly, 2 climb
  std::uint8_t DifficultyClass = 0;   // 0 (hardest) to 3
};

inline constexpr std::uint8_t qtnTerrainFlat = 0;
inline constexpr std::uint8_t qtnTerrainHilly = 1;
inline constexpr std::uint8_t qtnTerrainClimb = 2;

// The route point at a distance along the analysed route.
using TqtnRouteLookup = std::function<TqtnRlvRecord(float aDistance)>;

// Analyses aLength metres from aStart, sampling every 100 to 200 m. A
// stretch of less than 200 m is not analysed (all fields reset, class 0).
void qtnAnalyzeRoute(TqtnRlvRouteAnalysisRec& aAnalysis, float aStart, float aLength,
                     const TqtnRouteLookup& aLookup);

}  // namespace qtn
