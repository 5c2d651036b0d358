/*
 * Checks qtnAnalyzeRoute against synthetic routes: each lookup turns a distance into a record, and
 * the analysis fills a TqtnRlvRouteAnalysisRec with points, class, terrain and climb and descent
 * totals. The cases cover flat ground, a steady climb, a high descent, a stretch too short to
 * analyse, a partly climbing route and a route resampled by TqtnRlvDataEq.
 */
#include "ridedata/routes/route_analysis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ridedata/routes/rlv_data_eq.h"
#include "ridedata/routes/tests/route_test_support.h"

namespace qtn {
namespace {

// A route of constant grade starting at aBase metres of elevation.
TqtnRouteLookup Constant(float aGrade, float aBase = 0) {
  // Grade and base are captured by value, so the lookup outlives the call to Constant; elevation
  // rises grade/100 m per metre, e.g. 5 % at 9900 m gives 495 m.
  return [aGrade, aBase](float aDistance) {
    TqtnRlvRecord r;
    r.Distance = aDistance;
    r.Grade = aGrade;
    r.Elevation = aBase + aDistance * aGrade / 100.0f;
    return r;
  };
}

TEST(RouteAnalysisTest, FlatTenKilometres) {
  TqtnRlvRouteAnalysisRec a;
  qtnAnalyzeRoute(a, 0, 10000, Constant(0));
  EXPECT_EQ(a.Length, 10000);
  // On flat ground each of the 99 steps earns only the base point of 1 that the climb test
  // itemises, and there are no height or grade points.
  EXPECT_EQ(a.DifficultyPoints, 99);
  EXPECT_EQ(a.HeightPoints, 0);
  EXPECT_EQ(a.GradePoints, 0);
  EXPECT_EQ(a.DifficultyClass, 3);
  EXPECT_EQ(a.Terrain, qtnTerrainFlat);
  EXPECT_EQ(a.ClimbingSteps, 0);
  EXPECT_EQ(a.DescendingSteps, 0);
  EXPECT_EQ(a.HighestElevation, 0);
  EXPECT_EQ(a.MeanGrade, 0);
}

TEST(RouteAnalysisTest, FivePerCentClimb) {
  TqtnRlvRouteAnalysisRec a;
  qtnAnalyzeRoute(a, 0, 10000, Constant(5));
  // 99 steps of 1 + 2.5 + 20 = 23.5 points: 2326.5, halves to even.
  EXPECT_EQ(a.DifficultyPoints, 2326);
  EXPECT_EQ(a.DifficultyClass, 2);
  EXPECT_EQ(a.Terrain, qtnTerrainClimb);
  EXPECT_EQ(a.ClimbingSteps, 99);
  EXPECT_FLOAT_EQ(a.ClimbingDistance, 9900);
  EXPECT_FLOAT_EQ(a.Climb, 495);
  EXPECT_FLOAT_EQ(a.MeanClimbingGrade, 5);
  EXPECT_FLOAT_EQ(a.MeanGrade, 5.0f * 99 / 100);  // divided by n, not n - 1
  EXPECT_EQ(a.HeightPoints, 1015);                // 99 * (1000 + 25) / 100 = 1014.75
  EXPECT_EQ(a.GradePoints, 2228);                 // 99 * 22.5 = 2227.5, halves to even
  // The highest point is the 495 m climbed, since the climb starts at 0 m.
  EXPECT_FLOAT_EQ(a.HighestElevation, 495);
}

TEST(RouteAnalysisTest, DescentAndHighAltitude) {
  TqtnRlvRouteAnalysisRec a;
  qtnAnalyzeRoute(a, 0, 10000, Constant(-5, 2000));
  EXPECT_EQ(a.DescendingSteps, 99);
  // A descent is reported as a negative height, like its grade.
  EXPECT_FLOAT_EQ(a.Descent, -495);
  EXPECT_FLOAT_EQ(a.MeanDescendingGrade, -5);
  EXPECT_FLOAT_EQ(a.DescendingDistance, 9900);
  // 99 * 0.2 points, plus (1995 - 1000) / 1000 for the height above 1000 m.
  EXPECT_EQ(a.DifficultyPoints, 21);
  // The height term alone, 0.995, rounds to 1.
  EXPECT_EQ(a.HeightPoints, 1);
  // A steady -5 % descent counts as flat terrain, not as a climb.
  EXPECT_EQ(a.Terrain, qtnTerrainFlat);
  EXPECT_EQ(a.DifficultyClass, 3);
}

TEST(RouteAnalysisTest, StretchesUnder200MetresAreNotAnalysed) {
  TqtnRlvRouteAnalysisRec a;
  // Preset so the check below shows that a short stretch resets the points to 0.
  a.DifficultyPoints = 77;
  qtnAnalyzeRoute(a, 50, 199, Constant(8));
  EXPECT_EQ(a.Length, 199);
  EXPECT_EQ(a.DifficultyPoints, 0);
  EXPECT_EQ(a.DifficultyClass, 0);
  // -10000 stands for no highest elevation found.
  EXPECT_EQ(a.HighestElevation, -10000);
  // A NaN end distance is also left unanalysed.
  qtnAnalyzeRoute(a, 0, NAN, Constant(8));
  EXPECT_EQ(a.DifficultyPoints, 0);
}

TEST(RouteAnalysisTest, HillyButNotAClimb) {
  // 30 % of the route climbs at 2 %, the rest is flat.
  TqtnRlvRouteAnalysisRec a;
  qtnAnalyzeRoute(a, 0, 10000, [](float d) {
    TqtnRlvRecord r;
    r.Grade = d < 3000 ? 2.0f : 0.0f;
    // Elevation joins at 3000 m (60 m), so the flat part holds the height gained.
    r.Elevation = d < 3000 ? d * 0.02f : 60.0f;
    return r;
  });
  EXPECT_EQ(a.Terrain, qtnTerrainHilly);
  EXPECT_EQ(a.ClimbingSteps, 30);  // the step ending at 3000 m averages 2 and 0: 1 %, still climbing
}

TEST(RouteAnalysisTest, WorksOnAResampledRoute) {
  TqtnRlvData data;
  test::FillRoute(data, 10020, 10, 0);
  TqtnRlvDataEq eq;
  eq.Build(data);
  // 10020 m of 10 m points resample to a 10000 m route.
  ASSERT_EQ(eq.Length(), 10000);
  TqtnRlvRouteAnalysisRec a;
  // The lookup holds eq by reference, which stays valid because it is used only during this call.
  qtnAnalyzeRoute(a, 0, eq.Length(), [&eq](float d) { return eq.GetRecordAt(d); });
  EXPECT_EQ(a.DifficultyPoints, 99);
  EXPECT_EQ(a.DifficultyClass, 3);
}

}  // namespace
}  // namespace qtn
