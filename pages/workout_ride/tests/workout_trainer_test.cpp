// End to end in virtual time: the workout page rides the virtual trainer on
// the simulated ANT stick with a simulated FE-C trainer.
#include <gtest/gtest.h>

#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "pages/workout_ride/tests/workout_trainer_fixture.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/ridelog/tests/export_schemas.h"
#include "support/text/date_time.h"

namespace qtn {
namespace {

// Returns the current local wall time in days. The log's time stamps come from the wall clock, not
// the virtual clock. tm_sec may be 60 on a leap second, so it is capped at 59.
double LocalNowDays() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return yrn::yrnEncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                                std::min(parts.tm_sec, 59));
}

class WorkoutTrainerTest : public test::WorkoutTrainerFixture {
 protected:
  // The target of the last target-power page (49) the trainer received; -1
  // when none came.
  double LastTargetPage() const {
    double watts = -1;
    for (const auto& page : fFec->Received())
      if (page.fData.size() == 8 && page.fData[0] == 0x31) watts = (page.fData[6] | (page.fData[7] << 8)) / 4.0;
    return watts;
  }
  double RidingTime() const { return fHost.fSessions.GetTrainerState(fSession).RidingTime; }
};

TEST_F(WorkoutTrainerTest, RideFollowsTheWorkoutLogsAndExportsOnce) {
  QTN_NEED_SCHEMA_CHECK();
  UseThreeSteps();
  RideFor(3);  // idle: the request's reset flag holds the riding time at 0
  EXPECT_EQ(fHost.fSessions.GetTrainerRequest(fSession).Reset, 1);
  fPage->spbRide->click();
  ASSERT_EQ(fPage->Ride().State(), TqtnWorkoutRideState::Riding);
  EXPECT_EQ(fPage->spbRide->text(), "Stop");
  const TqtnWorkoutFlat& ridden = fPage->Ride().RiddenWorkout();
  // Two check times fall in each 15 s step. The 4 W margin allows for the target page trailing the
  // riding time.
  for (double at : {2.0, 7.5, 17.0, 22.5, 32.0, 37.5}) {
    SCOPED_TRACE(at);
    RideUntil(at);
    EXPECT_NEAR(LastTargetPage(), ridden.TargetAt(RidingTime()), 4.0);
  }
  EXPECT_NEAR(ridden.TargetAt(7.5), 250, 0.01);
  // At 22.5 s the ramp is 7.5 s into 15 s, so it has reached 70 %, and 70 % of 250 is 175 W.
  EXPECT_NEAR(ridden.TargetAt(22.5), 175, 0.01);
  EXPECT_NEAR(ridden.TargetAt(37.5), 300, 0.01);

  RideUntil(44.9);
  // After 44.9 s, at most 200 more steps (2 virtual seconds) are allowed for the ride to reach the
  // end and turn Done.
  for (int guard = 0; guard < 200 && fPage->Ride().State() == TqtnWorkoutRideState::Riding; ++guard) Step();
  EXPECT_EQ(fPage->Ride().State(), TqtnWorkoutRideState::Done);
  EXPECT_EQ(fPage->spbRide->text(), "Done");
  EXPECT_EQ(fHost.fSaves, 1);
  const auto files = fHost.ExportedFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.substr(name.size() - 8), "_W01.tcx");

  // The log: a point each time more than 1 s of riding time passed.
  const TqtnRideLog& log = fHost.fSessions.GetRideLog(fSession);
  ASSERT_GT(log.PointCount(), 35);
  const double now = LocalNowDays();
  for (int i = 1; i < log.PointCount(); ++i) {
    const TqtnRideLogPoint& a = log.GetPoint(i - 1);
    const TqtnRideLogPoint& b = log.GetPoint(i);
    // Each gap between points must be more than 1 s, and at most a little more: under 1.25 s.
    EXPECT_GT(b.Elapsed - a.Elapsed, 1.0);
    EXPECT_LT(b.Elapsed - a.Elapsed, 1.25);
    EXPECT_GE(b.Distance, a.Distance);
    // The tolerance is 120 seconds, written in days.
    EXPECT_NEAR(b.TimeStamp, now, 120.0 / 86400.0);  // local time
  }
  EXPECT_GT(log.GetPoint(log.PointCount() - 1).Distance, 100);

  EXPECT_TRUE(test::qtnValidatesAgainst(test::qtnTcxSchema(), files[0]));

  // "Done": nothing more exported, the log cleared, idle again.
  RideFor(1);
  // Pressing "Done" after the end saves nothing more, clears the log and returns the button to
  // "Ride".
  fPage->spbRide->click();
  EXPECT_EQ(fHost.fSaves, 1);
  EXPECT_EQ(log.PointCount(), 0);
  EXPECT_EQ(fPage->Ride().State(), TqtnWorkoutRideState::Idle);
  EXPECT_EQ(fPage->spbRide->text(), "Ride");
  EXPECT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_TRUE(fSink->fMessages.empty());
}

// With ERG off, the request carries the user's effective grade for the trainer's minimum grade,
// and no target power. The trainer must receive a track-resistance page that carries this grade.
TEST_F(WorkoutTrainerTest, ErgOffSendsTheEffectiveGradeAsTrackResistance) {
  UseThreeSteps();
  fPage->spbLinkToPower->click();  // ERG off
  ASSERT_FALSE(fPage->Ride().ErgMode());
  ASSERT_TRUE(fPage->tbGrade->isEnabled());
  fPage->tbGrade->setValue(5);
  EXPECT_EQ(fPage->Ride().GradeText(), "5%");
  fPage->spbRide->click();
  RideFor(3);
  const TqtnTrainerStateRec state = fHost.fSessions.GetTrainerState(fSession);
  const float effective = fHost.fUser.EffectiveGrade(5, state.MinTrainerGrade());
  const TqtnTrainerRequestRec request = fHost.fSessions.GetTrainerRequest(fSession);
  EXPECT_FLOAT_EQ(request.TrainerGrade, effective);
  EXPECT_FLOAT_EQ(request.TargetPower, 0);
  // The grade is sent as (grade + 200) × 100, low byte first in bytes 5 and 6. An effective grade
  // of 5 gives 20500, that is 0x5014, sent as 0x14 then 0x50.
  const auto word = static_cast<std::uint16_t>(std::lround((effective + 200.0f) * 100.0f));
  bool found = false;
  for (const auto& page : fFec->Received())
    if (page.fData.size() == 8 && page.fData[0] == 0x33 && page.fData[5] == (word & 0xFF) && page.fData[6] == (word >> 8))
      found = true;
  EXPECT_TRUE(found) << "no track-resistance page with grade word " << word;
  // A result of −1 means no target-power page arrived. A result of 0 means only zero targets were
  // sent.
  EXPECT_LE(LastTargetPage(), 0) << "a target-power page";
}

}  // namespace
}  // namespace qtn
