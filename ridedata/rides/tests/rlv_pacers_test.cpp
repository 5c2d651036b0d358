// Pacers, performances cut from ride logs, simulated rides, and a whole
// ride from the simulation to the pacers of the next ride.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "ridedata/segments/segment_performance_data.h"
#include "support/io/folders.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

// One flat 10 km video with a listed segment 1000..3000 (stored 1001..2999)
// and one 3 km video with two segments.
const char* cCatalogue = R"(<RIDES><VER>1</VER><VIDEO_LIST>
  <VIDEO VIDEO_NAME="0123_Flat"><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_GRP>
    <SEG NAME="Middle" POWER_LEVEL="3" START="1000" STOP="3000"/>
  </SEG_GRP></SEG_LIST></VIDEO>
  <VIDEO VIDEO_NAME="0124_Rolling"><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_GRP>
    <SEG NAME="Short" POWER_LEVEL="5" START="800" STOP="1500"/>
    <SEG NAME="Long" POWER_LEVEL="2" START="300" STOP="2600"/>
  </SEG_GRP></SEG_LIST></VIDEO>
</VIDEO_LIST></RIDES>)";

class PacerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFlatRoute(fRoot / "def" / "0123_Flat.qtnd", 10100, 100);
    WriteRoute(fRoot / "def" / "0124_Rolling.qtnd", 3000, [](double d) { return 100 + 10 * std::sin(d / 400); });
    WriteText(fRoot / "def" / qtnRlvCatalogueName, cCatalogue);
    fDir.SetDataFolder(fRoot / "def");
    fDir.SetVideoFolder(fRoot / "video");
    fUser.Defaults("Tester", 45000);
    fUser.NetId = 4711;
    fUser.Weight = 75;
    fUser.Bike1Mass = 8;
    fUser.Bike1CdA = 0.3f;
  }

  TqtnRlvRide& Ride(std::string_view aName) {
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
      if (fDir.GetRide(i).Name() == aName) return fDir.GetRide(i);
    throw std::runtime_error("no ride");
  }

  std::unique_ptr<TqtnRlvRide> FlatTenK() {
    auto ride = Ride("0123_Flat").Clone();
    ride->GetPart(0).SetRange(0, 10000);
    return ride;
  }

  TScratch fRoot;
  TqtnRlvDir fDir;
  TqtnDataUser fUser;
};

TEST_F(PacerFixture, ReplayStartsLevelWithTheRider) {
  auto ride = FlatTenK();
  ASSERT_EQ(ride->SegmentCount(), 1);
  const TqtnRlvSegmentDef& seg = ride->GetSegment(0);
  EXPECT_EQ(seg.Start(), 1001);
  TqtnSegmentPerformance perf;
  perf.Init("0123", "0000004711", seg.Start(), seg.Stop());
  perf.Points.SetCount(4);
  perf.Points.Points = {0, 9, 19, 30};
  perf.Points.UpdateDeltas();
  auto& pacer = static_cast<TqtnSegmentPerfPacer&>(ride->AddPacer(std::make_unique<TqtnSegmentPerfPacer>(ride.get())));
  pacer.SetPerformance(perf, 0);
  ride->ResetLapStart();
  ride->SetPosition(1001 + 12);
  pacer.Update(100, 0);
  EXPECT_TRUE(pacer.Active());
  EXPECT_EQ(pacer.PointIndex(), 1);
  EXPECT_FLOAT_EQ(pacer.Position(), 1001 + 9);
  EXPECT_FLOAT_EQ(pacer.Speed(), 9);
  pacer.Update(101, 1);  // replay second 2
  EXPECT_FLOAT_EQ(pacer.Speed(), 9);
  EXPECT_FLOAT_EQ(pacer.Position(), 1001 + 18);
  pacer.Update(102, 1);  // replay second 3
  EXPECT_FLOAT_EQ(pacer.Speed(), 10);
  pacer.Update(102.5, 0.5);  // past the last point
  EXPECT_FALSE(pacer.Active());
  EXPECT_FLOAT_EQ(pacer.Speed(), 0);

  // Done for this lap: entering the segment again does not restart it.
  ride->SetPosition(1001 + 5);
  pacer.Update(200, 0.1);
  EXPECT_FALSE(pacer.Active());
  ride->ResetPacers();
  pacer.Update(201, 0.1);
  EXPECT_TRUE(pacer.Active());
  EXPECT_EQ(pacer.PointIndex(), 0);
  // The rider reaching the segment end ends it.
  ride->SetPosition(3000);
  pacer.Update(201.5, 0.1);
  EXPECT_FALSE(pacer.Active());
}

TEST_F(PacerFixture, SimulatedRideOnAFlatRoute) {
  auto ride = FlatTenK();
  ride->GetPart(0).SetRange(0, 1000);
  TqtnRideLog log;
  ride->SimulateRideLog(200, log, fUser, 45000.5);
  ASSERT_GT(log.PointCount(), 60);
  EXPECT_LT(log.TotalDistance(), 1000);
  const TqtnRideLogPoint& last = log.GetPoint(log.PointCount() - 1);
  EXPECT_GT(last.Distance + last.Speed * 1.05f, 1000);  // the next step would reach the end
  for (int i = 0; i < log.PointCount(); ++i) {
    EXPECT_FLOAT_EQ(log.GetPoint(i).Cadence, 60);
    EXPECT_FLOAT_EQ(log.GetPoint(i).HeartRate, 0);
    EXPECT_FLOAT_EQ(log.GetPoint(i).Power, 200);
    EXPECT_DOUBLE_EQ(log.GetPoint(i).Elapsed, i + 1);
  }
  EXPECT_NEAR(log.GetPoint(0).Latitude, 45.0, 0.01);
  // No power: the rider never moves and nothing is logged.
  TqtnRideLog still;
  ride->SimulateRideLog(0, still, fUser, 45000.5);
  EXPECT_EQ(still.PointCount(), 0);
  // Laps: twice the ride.
  TqtnRideLog laps;
  ride->SimulateRideLogLaps(250, laps, fUser, 2, 45000.5);
  EXPECT_GT(laps.TotalDistance(), 1900);
  EXPECT_LT(laps.TotalDistance(), 2000);
}

// A log that starts 500 m into the ride, over two laps: each activity is
// cut at the segment's own log distances.
TEST_F(PacerFixture, CutWithStartOffset) {
  auto ride = FlatTenK();
  TqtnRideLog log;
  TqtnRideLogDef def;
  def.SetParts(ride->GetLogDefParts());
  log.SetDefinition(def);
  log.SetStartOffset(500);
  for (int i = 0; i < 1300; ++i) {
    TqtnRideLogPoint& p = log.AddPoint();
    p.TimeStamp = 45000.5 + (i + 1) / 86400.0;
    p.Elapsed = 1;
    p.Distance = 10;
    p.Speed = 10;
    p.Power = 150 + (i >= 950 ? 100 : 0);
    log.CommitPoint();
  }
  const TqtnSegmentPerformanceArray perfs = ride->GetSegmentPerformances(log, fUser);
  ASSERT_EQ(perfs.size(), 2u);
  // First lap: ride 1001 is log distance 501; the first point at or after
  // it is the one at 510 (point 50).
  EXPECT_DOUBLE_EQ(perfs[0].DateTime, log.GetPoint(50).TimeStamp);
  EXPECT_EQ(perfs[0].Points.Count, 199);
  EXPECT_FLOAT_EQ(perfs[0].AveragePower, 150);
  EXPECT_EQ(perfs[0].UserKey.AsString(), "0000004711");
  // Second lap: ride 1001 is log distance 10501 (point 1050).
  EXPECT_DOUBLE_EQ(perfs[1].DateTime, log.GetPoint(1050).TimeStamp);
  EXPECT_FLOAT_EQ(perfs[1].AveragePower, 250);
  EXPECT_FLOAT_EQ(perfs[1].Points.Points[10], 100);
}

// A start offset of many laps cuts as its remainder does; an infinite one
// cuts nothing. Neither may hang: subtracting 10 km from 1.1e12 m in
// single precision changes nothing.
TEST_F(PacerFixture, CutWithAStartOffsetOfManyLaps) {
  auto ride = FlatTenK();
  const auto cut = [&](float aStartOffset) {
    TqtnRideLog log;
    log.SetStartOffset(aStartOffset);
    for (int i = 0; i < 400; ++i) {
      TqtnRideLogPoint& p = log.AddPoint();
      p.TimeStamp = 45000.5 + (i + 1) / 86400.0;
      p.Elapsed = 1;
      p.Distance = 10;
      p.Power = 150;
      log.CommitPoint();
    }
    return ride->GetSegmentPerformances(log, fUser);
  };
  // 1,099,562,090,496 m is a float exactly, 109,956,209 laps and 496 m.
  const TqtnSegmentPerformanceArray laps = cut(1099562090496.0f);
  const TqtnSegmentPerformanceArray near = cut(496);
  ASSERT_EQ(near.size(), 1u);
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_DOUBLE_EQ(laps[0].DateTime, near[0].DateTime);
  EXPECT_EQ(laps[0].Points.Count, near[0].Points.Count);
  EXPECT_TRUE(cut(std::numeric_limits<float>::infinity()).empty());
}

// A first activity too short to count (three points, then a pause of 40
// minutes) does not keep the next one from being cut.
TEST_F(PacerFixture, CutAfterASkippedFirstActivity) {
  auto ride = FlatTenK();
  TqtnRideLog log;
  TqtnRideLogDef def;
  def.SetParts(ride->GetLogDefParts());
  log.SetDefinition(def);
  for (int i = 0; i < 303; ++i) {
    TqtnRideLogPoint& p = log.AddPoint();
    p.TimeStamp = 45000.5 + (i + 1) / 86400.0 + (i >= 3 ? 40.0 / 1440.0 : 0.0);
    p.Elapsed = 1;
    p.Distance = 10;
    p.Power = i >= 3 ? 180 : 50;
    log.CommitPoint();
  }
  const TqtnSegmentPerformanceArray perfs = ride->GetSegmentPerformances(log, fUser);
  ASSERT_EQ(log.ActivityCount(), 2);
  EXPECT_NE(log.GetActivity(0).Skip, 0);
  ASSERT_EQ(perfs.size(), 1u);
  // Segment 1001..2999: the points at 1010 (point 100) to 2990 (point 298).
  EXPECT_DOUBLE_EQ(perfs[0].DateTime, log.GetPoint(100).TimeStamp);
  EXPECT_EQ(perfs[0].Points.Count, 199);
  EXPECT_FLOAT_EQ(perfs[0].AveragePower, 180);
}

TEST_F(PacerFixture, PartlyRiddenSegmentGivesNothing) {
  auto ride = FlatTenK();
  TqtnRideLog log;
  for (int i = 0; i < 200; ++i) {
    TqtnRideLogPoint& p = log.AddPoint();
    p.TimeStamp = 45000.5 + (i + 1) / 86400.0;
    p.Elapsed = 1;
    p.Distance = 10;  // ends at 2000, inside the segment
    p.Power = 100;
    log.CommitPoint();
  }
  EXPECT_TRUE(ride->GetSegmentPerformances(log, fUser).empty());
}

// Ride at 200 W, cut and store the performances; the next ride over the
// route gets pacers, fastest first, starting level with the rider.
TEST_F(PacerFixture, EndToEnd) {
  TqtnFolders folders;
  WriteText(fRoot / "app" / "data" / "keep", "");
  folders.Initialize(true, fRoot / "app" / "zelvo", fRoot / "tmp");
  TqtnSegmentPerformanceData store(&folders);

  for (float power : {200.0f, 160.0f}) {
    auto ride = Ride("0124_Rolling").Clone();
    ride->SetUser(fUser);
    TqtnRideLog log;
    ride->SimulateRideLog(power, log, fUser, 45000.5 + power);
    ASSERT_GT(log.PointCount(), 10);
    ride->FillLogPositions(log);
    const TqtnSegmentPerformanceArray perfs = ride->GetSegmentPerformances(log, fUser);
    ASSERT_EQ(perfs.size(), 2u);
    store.AddPerformances(perfs);
  }

  auto next = Ride("0124_Rolling").Clone();
  store.LoadUserFiles(folders.GetUserSegPerfDirectory(fUser.NetIdText()), next->GetSkuList());
  next->ResetLapStart();
  next->SetUser(fUser);
  next->CreateSegmentPacers(store);
  ASSERT_EQ(next->PacerCount(), 4);
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(next->GetPacer(i).Name(), std::to_string(i));
  // Per segment: the 200 W ride first.
  for (std::int32_t i = 0; i < 4; i += 2) {
    const auto& fast = static_cast<const TqtnSegmentPerfPacer&>(next->GetPacer(i));
    const auto& slow = static_cast<const TqtnSegmentPerfPacer&>(next->GetPacer(i + 1));
    EXPECT_EQ(fast.SegmentIndex(), slow.SegmentIndex());
    EXPECT_LT(fast.Performance().Points.Count, slow.Performance().Points.Count);
    EXPECT_FLOAT_EQ(fast.Performance().AveragePower, 200);
  }
  // The rider enters the segments: each pacer starts level with the rider
  // (at the recorded second that had reached the rider's distance).
  next->SetPosition(0);
  double time = 0;
  std::vector<bool> started(4, false);
  for (float d = 0; d < 900; d += 7.5f) {
    next->UpdateDistance(d);
    next->UpdatePacers(time, 1.0);
    time += 1.0;
    for (std::int32_t i = 0; i < next->PacerCount(); ++i) {
      const TqtnPacer& p = next->GetPacer(i);
      if (!p.Active() || started[static_cast<std::size_t>(i)]) continue;
      started[static_cast<std::size_t>(i)] = true;
      // Where it started, before this frame's step moved it on.
      const float start = p.Position() - p.Speed() * 1.0f;
      EXPECT_LE(start, next->Position()) << p.Name();
      EXPECT_GT(start, next->Position() - 10.0f) << p.Name();
    }
  }
  EXPECT_EQ(std::count(started.begin(), started.end(), true), 4);
  // A clone keeps pacers of the same class on its own segments.
  auto clone = next->Clone();
  ASSERT_EQ(clone->PacerCount(), 4);
  const auto& copy = static_cast<const TqtnSegmentPerfPacer&>(clone->GetPacer(0));
  EXPECT_EQ(copy.Segment(), &clone->GetSegment(copy.SegmentIndex()));
  EXPECT_FALSE(copy.Active());
}

}  // namespace
}  // namespace qtn::test
