#include <gtest/gtest.h>

#include "ridedata/ridelog/ride_log.h"

namespace qtn {
namespace {

constexpr double kMinute = 1.0 / 1440.0;

// A log without file: point i at aDistances[i] metres, one second apart
// unless aTimes gives the time stamps.
void Fill(TqtnRideLog& aLog, const std::vector<float>& aDistances, const std::vector<double>& aTimes = {}) {
  for (std::size_t i = 0; i < aDistances.size(); ++i) {
    auto& p = aLog.AddPoint();
    p.TimeStamp = aTimes.empty() ? 45000.0 + static_cast<double>(i) / 86400.0 : aTimes[i];
    p.Elapsed = static_cast<double>(i);
    p.Distance = aDistances[i];
    aLog.CommitPointCumulative();
  }
}

std::vector<float> Every(float aStep, int aCount) {
  std::vector<float> d;
  for (int i = 0; i < aCount; ++i) d.push_back(aStep * static_cast<float>(i));
  return d;
}

TqtnRideLogDef Parts(std::initializer_list<float> aLengths) {
  TqtnRideLogDefPartArray parts;
  for (float length : aLengths) parts.push_back(TqtnRideLogDefPart::Create("0169", 5000.0f, 0.0f, length));
  TqtnRideLogDef def;
  def.SetParts(parts);
  return def;
}

TEST(RideActivities, LapsSplitUnlessTheRideIsTheDemo) {
  TqtnRideLog log;
  log.SetDefinition(Parts({800.0f}));
  Fill(log, Every(50.0f, 33));  // 0..1600 m: two laps of 800 m and one point beyond
  log.AssignActivities(false, false);
  ASSERT_EQ(log.ActivityCount(), 2);
  EXPECT_EQ(log.GetActivity(0), (TqtnLogActivity{0, 15, 0}));
  EXPECT_EQ(log.GetActivity(1), (TqtnLogActivity{16, 31, 0}));
  EXPECT_EQ(log.GetPoint(32).Activity, 2);  // a run at the last point is not listed
  log.AssignActivities(false, true);
  ASSERT_EQ(log.ActivityCount(), 1);
  EXPECT_EQ(log.GetActivity(0), (TqtnLogActivity{0, 32, 0}));
}

TEST(RideActivities, PartsSplitOnlyRiderBuiltRides) {
  TqtnRideLog log;
  log.SetDefinition(Parts({300.0f, 300.0f, 300.0f}));
  log.SetStartOffset(0);
  Fill(log, Every(20.0f, 45));  // 0..880 m
  log.AssignActivities(true, false);
  EXPECT_GE(log.ActivityCount(), 3);
  log.AssignActivities(false, false);
  EXPECT_EQ(log.ActivityCount(), 1);
}

TEST(RideActivities, PausesLongerThanThirtyMinutesSplit) {
  struct Case {
    double pauseMinutes;
    int activities;
  };
  for (const Case c : {Case{30.0, 1}, Case{30.99, 1}, Case{31.0, 2}}) {
    std::vector<double> times;
    // Points one second apart, with the pause between points 9 and 10.
    for (int i = 0; i < 20; ++i) {
      times.push_back(i < 10 ? 45000.0 + i / 86400.0 : times[9] + c.pauseMinutes * kMinute + (i - 10) / 86400.0);
    }
    TqtnRideLog log;
    log.SetDefinition(Parts({100000.0f}));
    Fill(log, Every(30.0f, 20), times);
    log.AssignActivities(false, false);
    EXPECT_EQ(log.ActivityCount(), c.activities) << c.pauseMinutes;
  }
}

TEST(RideActivities, ShortActivitiesAreFlagged) {
  struct Case {
    std::vector<std::uint8_t> activities;
    std::vector<float> distances;
    TqtnLogActivityList expected;
  };
  const Case cases[] = {
      // Points 10 to 14 (five points) are too few.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2},
       Every(50.0f, 18),
       {{0, 9, 0}, {10, 14, 1}, {15, 17, 1}}},
      // Points 10 to 15 over at least 100 m are kept; under 100 m not.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2},
       Every(20.0f, 19),
       {{0, 9, 0}, {10, 15, 0}, {16, 18, 1}}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2}, Every(19.0f, 19), {{0, 9, 0}, {10, 15, 1}, {16, 18, 1}}},
      // A run that begins at one of the last two points is not listed.
      {{0, 0, 0, 0, 0, 0, 0, 1, 1}, Every(50.0f, 9), {{0, 6, 0}}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, Every(50.0f, 9), {{0, 7, 0}}},
      {{0}, {0.0f}, {}},
  };
  for (const Case& c : cases) {
    TqtnRideLog log;
    Fill(log, c.distances);
    for (std::size_t i = 0; i < c.activities.size(); ++i) log.Point(static_cast<int>(i)).Activity = c.activities[i];
    log.BuildActivityList();
    TqtnLogActivityList got;
    for (int i = 0; i < log.ActivityCount(); ++i) got.push_back(log.GetActivity(i));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RideActivities, LocateDistance) {
  EXPECT_EQ(Parts({}).LocateDistance(500.0f).Laps, 0);
  const TqtnRideLogDef zero = Parts({0.0f});
  EXPECT_EQ(zero.LocateDistance(1e6f).Laps, 0);
  const TqtnRideLogDef three = Parts({100.0f, 200.0f, 300.0f});
  struct Case {
    float distance;
    int laps, part;
  };
  for (const Case c : {Case{0, 0, 0}, Case{99.9f, 0, 0}, Case{100, 0, 1}, Case{599, 0, 2}, Case{600, 1, 0},
                       Case{1250, 2, 0}, Case{-5, 0, 2}}) {
    const auto at = three.LocateDistance(c.distance);
    EXPECT_EQ(at.Laps, c.laps) << c.distance;
    EXPECT_EQ(at.Part, c.part) << c.distance;
  }
  // A tiny lap against a long distance finishes (no lap-by-lap loop).
  const TqtnRideLogDef tiny = Parts({0.01f});
  EXPECT_GT(tiny.LocateDistance(1e6f).Laps, 90'000'000);
}

TEST(RideStatistics, ChannelsAndAverageSpeed) {
  TqtnRideLog log;
  // Held-signal mean: after 10 and 20 the mean is 5, the minimum 0.
  for (float speed : {10.0f, 20.0f}) {
    auto& p = log.AddPoint();
    p.Speed = speed;
    p.Power = speed * 10;
    p.Grade = -speed;
    p.Elapsed = 0.25;
    p.Distance = 1.0f;
    log.CommitPoint();
  }
  TqtnRideStatsRec s = log.GetStats();
  EXPECT_EQ(s.Elapsed, 0.5);
  EXPECT_EQ(s.AverageSpeed, 5.0f);  // the speed channel's mean below 1 s
  EXPECT_EQ(s.SpeedMaximum, 20.0f);
  EXPECT_EQ(s.SpeedMinimum, 0.0f);
  EXPECT_EQ(s.SpeedLast, 20.0f);
  EXPECT_EQ(s.PowerMean, 50.0f);
  EXPECT_EQ(s.GradeMinimum, -20.0f);
  EXPECT_EQ(s.GradeMaximum, 0.0f);
  EXPECT_EQ(s.Distance, 2.0f);

  TqtnRideLog ten;
  for (int i = 0; i < 10; ++i) {
    auto& p = ten.AddPoint();
    p.Elapsed = 1.0;
    p.Distance = 8.0f;
    p.Speed = 3.0f;
    ten.CommitPoint();
  }
  EXPECT_EQ(ten.GetStats().AverageSpeed, 8.0f);
  s.Clear();
  EXPECT_EQ(s.PowerMaximum, 0.0f);
}

}  // namespace
}  // namespace qtn
