/*
 * Tests the resampled route built from route data. It covers spacing and length, look-ups inside
 * and outside the route, video speed, damaged and too-short routes, smoothing of routes taken from
 * GPX, bounds and profiles, reading a GPX file, and the ride-time estimate with its argument
 * checks.
 */
#include "ridedata/routes/rlv_data_eq.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ridedata/routes/tests/route_test_support.h"

namespace qtn {
namespace {

using test::Point;

// Returns the message of any std::exception the action raises, or "(no error)", so a missing raise
// fails the string comparison.
std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Points every 10 m up to 1230 m, then the last one at 1234.5 m.
void Route1234(TqtnRlvData& aData) {
  // The arguments of Point here work as video time, elevation, grade and distance, as the checks
  // below show: record i is at 10·i m with elevation i.
  for (int i = 0; i <= 123; ++i)
    aData.AddRecord(Point(static_cast<float>(i), static_cast<float>(i), 1, static_cast<float>(i) * 10));
  aData.AddRecord(Point(124, 500, 7, 1234.5f));
}

// The resampled route stops one 10-m step before the file's last full step, at 1220 m, and its
// last record carries the elevation and grade of the file's last point.
TEST(TqtnRlvDataEqTest, Resamples1234MetresInto123Records) {
  TqtnRlvData data;
  Route1234(data);
  TqtnRlvDataEq eq;
  EXPECT_FALSE(eq.Valid());
  eq.Build(data);
  ASSERT_TRUE(eq.Valid());
  ASSERT_EQ(eq.Count(), 123);
  for (int i = 0; i <= 121; ++i) {
    EXPECT_EQ(eq.GetRecord(i).Distance, 10.0f * i);
    EXPECT_EQ(eq.GetRecord(i).Elevation, static_cast<float>(i));
    EXPECT_EQ(eq.GetRecord(i).Index, -1);
  }
  const TqtnRlvRecord& last = eq.GetRecord(122);
  EXPECT_EQ(last.Distance, 1220.0f);
  EXPECT_EQ(last.Elevation, 500.0f);  // the file's last point
  EXPECT_EQ(last.Grade, 7.0f);
  EXPECT_EQ(eq.Length(), 1220.0f);
  // The source advances 10 m per second of video, so every record expects a speed of 10.
  EXPECT_FLOAT_EQ(eq.GetRecord(5).VideoSpeed, 10.0f);
  EXPECT_FLOAT_EQ(eq.GetRecord(0).VideoSpeed, 10.0f);  // takes record 1's

  // Look-ups: at the length the last record unchanged, at 5 m halfway.
  const TqtnRlvRecord atEnd = eq.GetRecordAt(1220.0f);
  EXPECT_EQ(atEnd.Elevation, 500.0f);
  EXPECT_EQ(atEnd.Distance, 1220.0f);
  const TqtnRlvRecord half = eq.GetRecordAt(5.0f);
  EXPECT_FLOAT_EQ(half.Distance, 5.0f);
  EXPECT_FLOAT_EQ(half.Elevation, 0.5f);
  EXPECT_FLOAT_EQ(half.VideoTime, 0.5f);

  // The index error text gives the asked index, then the count.
  EXPECT_EQ(ErrorOf([&] { eq.GetRecord(123); }), "Index: 123/123");
  EXPECT_EQ(ErrorOf([&] { eq.GetRecord(-1); }), "Index: -1/123");
}

TEST(TqtnRlvDataEqTest, LookUpsOutsideTheRouteAreClamped) {
  TqtnRlvData data;
  Route1234(data);
  TqtnRlvDataEq eq;
  eq.Build(data);
  // Distances before the start, beyond the length or NaN return the first or last record rather
  // than raising.
  EXPECT_EQ(eq.GetRecordAt(-50.0f).Distance, 0.0f);
  EXPECT_EQ(eq.GetRecordAt(1e9f).Distance, 1220.0f);
  EXPECT_EQ(eq.GetRecordAt(1225.0f).Elevation, 500.0f);
  EXPECT_EQ(eq.GetRecordAt(NAN).Distance, 0.0f);
  // A route never built answers look-ups with an Init record: Index -1 and distance 0.
  TqtnRlvDataEq empty;
  EXPECT_EQ(empty.GetRecordAt(10.0f).Index, -1);
  EXPECT_EQ(empty.GetRecordAt(10.0f).Distance, 0.0f);
}

TEST(TqtnRlvDataEqTest, VideoStandingStillGivesVideoSpeedZero) {
  TqtnRlvData data;
  // Points 2 and 3 (20 m and 30 m) share video time 2, so that step has no elapsed video time.
  const float times[] = {0, 1, 2, 2, 3, 4};
  for (int i = 0; i < 6; ++i) data.AddRecord(Point(times[i], 0, 0, static_cast<float>(i) * 10));
  data.AddRecord(Point(4.5f, 0, 0, 55));
  TqtnRlvDataEq eq;
  eq.Build(data);
  // Distances 0 to 55 m give records at 0, 10, 20, 30 and 40 m.
  ASSERT_EQ(eq.Count(), 5);
  EXPECT_FLOAT_EQ(eq.GetRecord(1).VideoSpeed, 10.0f);
  EXPECT_FLOAT_EQ(eq.GetRecord(2).VideoSpeed, 10.0f);
  // Zero elapsed video time gives speed 0, not an infinite or NaN value.
  EXPECT_EQ(eq.GetRecord(3).VideoSpeed, 0.0f);  // 20 m and 30 m at the same video time
}

TEST(TqtnRlvDataEqTest, DamagedRoutesStayBounded) {
  {  // A route that starts at the same distance twice, after the start.
    TqtnRlvData data;
    // The first two points share 5 m, so the first segment has zero length.
    const float distances[] = {5, 5, 20, 30, 40, 50};
    for (float d : distances) data.AddRecord(Point(d, d, 0, d));
    TqtnRlvDataEq eq;
    eq.Build(data);
    ASSERT_TRUE(eq.Valid());
    for (const TqtnRlvRecord& r : eq.Records()) {
      EXPECT_TRUE(std::isfinite(r.Distance));
      EXPECT_TRUE(std::isfinite(r.Elevation));
    }
  }
  {  // A huge last distance: only the records the route reaches are made.
    TqtnRlvData data;
    for (float d : {0.0f, 10.0f, 20.0f, 1e30f}) data.AddRecord(Point(d, 0, 0, d));
    TqtnRlvDataEq eq;
    eq.Build(data);
    ASSERT_TRUE(eq.Valid());
    // Only the records at 0 and 10 m are made, as with the last segment of any route.
    EXPECT_EQ(eq.Count(), 2);
    EXPECT_EQ(eq.Length(), 10.0f);
  }
  {  // Points that really reach beyond 20,000 km are refused before allocating.
    TqtnRlvData data;
    // 1e8 m is 100,000 km, beyond the 20,000 km limit.
    for (float d : {0.0f, 1e8f, 1e8f + 10}) data.AddRecord(Point(d, 0, 0, d));
    TqtnRlvDataEq eq;
    EXPECT_EQ(ErrorOf([&] { eq.Build(data); }), "TqtnRlvDataEq.Build: route longer than 20000 km");
    EXPECT_FALSE(eq.Valid());
    EXPECT_EQ(eq.Count(), 0);
  }
  {  // Too short to resample: stays invalid.
    TqtnRlvData data;
    data.AddRecord(Point(0, 0, 0, 0));
    // 9 m does not reach even one 10-m record spacing.
    data.AddRecord(Point(1, 0, 0, 9));
    TqtnRlvDataEq eq;
    eq.Build(data);
    EXPECT_FALSE(eq.Valid());
    EXPECT_EQ(eq.Count(), 0);
  }
  {  // No points: the route data's range error.
    TqtnRlvData data;
    TqtnRlvDataEq eq;
    // Empty route data raises its own range error, which Build does not catch.
    EXPECT_EQ(ErrorOf([&] { eq.Build(data); }), "TqtnRlv.RangeCheck: invalid index");
    EXPECT_FALSE(eq.Valid());
  }
}

// Source elevation rises 1 m per 10 m, but every stored grade is 0, so any grade in the result
// comes from the smoothing.
TEST(TqtnRlvDataEqTest, GpxRoutesAreSmoothed) {
  TqtnRlvData data;
  data.SetFlags(qtnRlvFlagFromGpx);
  for (int i = 0; i <= 60; ++i)
    data.AddRecord(Point(static_cast<float>(i), static_cast<float>(i), 0, static_cast<float>(i) * 10));
  TqtnRlvDataEq eq;
  eq.Build(data);
  // The last segment (590..600 m) is not resampled.
  ASSERT_EQ(eq.Count(), 59);
  // Record 0: ten copies of the first elevation, then 0..14.
  EXPECT_FLOAT_EQ(eq.GetRecord(0).Elevation, 105.0f / 25);
  // The grade spans the two neighbours 20 m apart, so each metre of rise is 100 / 20 = 5 %.
  EXPECT_FLOAT_EQ(eq.GetRecord(0).Grade, (120.0f / 25 - 105.0f / 25) * 5);
  // Record 20: the mean of 10..34; the grade from its two neighbours.
  EXPECT_FLOAT_EQ(eq.GetRecord(20).Elevation, 22.0f);
  // (23 − 21) m over 20 m gives 10 %.
  EXPECT_FLOAT_EQ(eq.GetRecord(20).Grade, 10.0f);

  // Without the GPX flag, a rebuild keeps the file's elevations and grades unchanged.
  data.SetFlags(0);
  eq.Build(data);
  EXPECT_EQ(eq.GetRecord(20).Elevation, 20.0f);
  EXPECT_EQ(eq.GetRecord(20).Grade, 0.0f);
}

TEST(TqtnRlvDataEqTest, BoundsAndProfile) {
  TqtnRlvData data;
  for (int i = 0; i <= 20; ++i) {
    TqtnRlvRecord p = Point(static_cast<float>(i), static_cast<float>(i), 10, static_cast<float>(i) * 10);
    p.Latitude = 46.0f + 0.001f * static_cast<float>(i % 7);
    p.Longitude = 7.0f - 0.002f * static_cast<float>(i);
    data.AddRecord(p);
  }
  TqtnRlvDataEq eq;
  const TqtnRlvBounds none = eq.GetBounds();
  // Before a build the bounds hold their sentinels: minima at 360 and maxima at -360.
  EXPECT_EQ(none.MinLongitude, 360.0f);
  EXPECT_EQ(none.MaxLatitude, -360.0f);
  eq.Build(data);
  const TqtnRlvBounds b = eq.GetBounds();
  EXPECT_FLOAT_EQ(b.MinLatitude, 46.0f);
  // The latitude offset is i % 7, so its largest value is 6 × 0.001.
  EXPECT_FLOAT_EQ(b.MaxLatitude, 46.006f);
  EXPECT_FLOAT_EQ(b.MinLongitude, 7.0f - 0.002f * 18);  // record 18 (180 m) is the last
  EXPECT_FLOAT_EQ(b.MaxLongitude, 7.0f);

  TqtnProfileRec profile;
  // Four samples from 0 over 100 m fall at 0, 25, 50 and 75 m.
  eq.GetProfile(profile, 0, 100, 4);
  ASSERT_EQ(profile.Count, 4);
  EXPECT_EQ(profile.Length, 100.0f);
  const float altitudes[] = {0, 2.5f, 5, 7.5f};  // the last one before 100 m
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(profile.Altitudes[static_cast<std::size_t>(i)], altitudes[i]);
    EXPECT_FLOAT_EQ(profile.Grades[static_cast<std::size_t>(i)], 10.0f);
  }
  profile.Clear();
  EXPECT_EQ(profile.Count, 0);
  EXPECT_TRUE(profile.Altitudes.empty());
}

TEST(TqtnRlvDataEqTest, CreateFromFileReadsAGpxTrack) {
  test::TScratchFolder folder;
  std::string gpx = "<?xml version=\"1.0\"?><gpx><trk><trkseg>";
  // Points one second apart and about 10 m apart, per the expected length and the 50 s at 500 m;
  // the elevation rises 1 m every ten points.
  for (int i = 0; i <= 100; ++i) {
    char point[200];
    std::snprintf(point, sizeof point,
                  "<trkpt lat=\"%.9f\" lon=\"7.0\"><ele>%d</ele><time>2021-06-01T10:%02d:%02dZ</time></trkpt>",
                  46.0 + i * 0.0000899322, 500 + i / 10, i / 60, i % 60);
    gpx += point;
  }
  gpx += "</trkseg></trk></gpx>";
  test::WriteFile(folder / "t.gpx", gpx);
  const auto eq = TqtnRlvDataEq::CreateFromFile(folder / "t.gpx");
  ASSERT_TRUE(eq->Valid());
  // 100 intervals of about 10 m, less the tail that resampling drops, give about 985 m.
  EXPECT_NEAR(eq->Length(), 985.0f, 10.0f);
  EXPECT_NEAR(eq->GetRecordAt(500).VideoTime, 50.0f, 0.1f);

  test::WriteFile(folder / "bad.gpx", "<gpx/>");
  // A GPX file without a track cannot be built and raises.
  EXPECT_THROW(TqtnRlvDataEq::CreateFromFile(folder / "bad.gpx"), std::runtime_error);
}

TqtnRlvDataEq ConstantRoute(float aLength, float aGrade) {
  TqtnRlvData data;
  // The extra 20 m is what the resampling drops, so Length() equals aLength, as the first check
  // below asserts.
  test::FillRoute(data, aLength + 20, 10, aGrade);
  TqtnRlvDataEq eq;
  eq.Build(data);
  return eq;
}

TEST(RideTimeEstimateTest, ArgumentChecks) {
  const TqtnRlvDataEq eq = ConstantRoute(1000, 0);
  ASSERT_EQ(eq.Length(), 1000.0f);
  struct TCase {
    float Start, End, Power, Weight;
    const char* Error;
  };
  // Start must lie in 0..Length, end at most Length, end − start more than 10 m, power 10..1000 W
  // and weight 10..200 kg; where several are wrong, the start is reported first, then the end or
  // distance, then power, then weight.
  const TCase cases[] = {
      {-1, 500, 200, 80, "aMetersStart: out of range"},
      {1001, 500, 5, 250, "aMetersStart: out of range"},
      {0, 1000.5f, 200, 80, "aMetersEnd: out of range"},
      {100, 105, 200, 80, "Distance is too short"},
      {100, 110, 200, 80, "Distance is too short"},
      {500, 100, 200, 80, "Distance is too short"},
      {0, 500, 5, 80, "aPowerW out of range 10-1000"},
      {0, 500, 1001, 250, "aPowerW out of range 10-1000"},
      {0, 500, 200, 250, "aTotalWeightKg out of range 10-200"},
      {0, 500, 200, 9, "aTotalWeightKg out of range 10-200"},
      {NAN, 500, 200, 80, "aMetersStart: out of range"},
  };
  for (const TCase& c : cases) {
    // Every error carries the method name after a CR LF.
    EXPECT_EQ(ErrorOf([&] { eq.GetRideTimeInSeconds(c.Start, c.End, c.Power, c.Weight); }),
              std::string(c.Error) + "\r\n TqtnRlvDataEq.GetRideTimeInSeconds")
        << c.Start << " " << c.End << " " << c.Power << " " << c.Weight;
  }
}

TEST(RideTimeEstimateTest, RidesAtConstantPower) {
  // 200 W for 80 kg on the flat gives about 9 m/s, so 5000 m should take between 500 and 685 s.
  const TqtnRlvDataEq flat = ConstantRoute(5000, 0);
  const TqtnRideTimeRec r = flat.GetRideTimeInSeconds(0, 5000, 200, 80);
  // About 9 m/s once up to speed.
  EXPECT_GT(r.Seconds, 5000 / 10);
  EXPECT_LT(r.Seconds, 5000 / 8 + 60);
  EXPECT_EQ(r.VideoTimeStart, 0.0f);
  EXPECT_NEAR(r.VideoTimeEnd, 500.0f, 1.0f);  // one second of video per 10 m

  // The video advances 10 m per second, so starting at 1000 m gives a video start of 100 s.
  const TqtnRlvDataEq climb = ConstantRoute(5000, 5);
  const TqtnRideTimeRec c = climb.GetRideTimeInSeconds(1000, 2000, 200, 80);
  EXPECT_GT(c.Seconds, 1000 / 5);  // under 5 m/s up 5 %
  EXPECT_NEAR(c.VideoTimeStart, 100.0f, 1e-3f);
}

TEST(RideTimeEstimateTest, RaisesWhenTheRiderCannotMove) {
  // A 100 % grade at 10 W for 200 kg never lets the speed rise above 0.
  const TqtnRlvDataEq wall = ConstantRoute(1000, 100);
  EXPECT_EQ(ErrorOf([&] { wall.GetRideTimeInSeconds(0, 500, 10, 200); }),
            "Speed stays 0\r\n TqtnRlvDataEq.GetRideTimeInSeconds");
}

}  // namespace
}  // namespace qtn
