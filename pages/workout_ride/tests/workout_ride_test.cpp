// The workout ride without its form: scale and free-ride mode, the trainer
// request over ride state, ERG mode and pedalling, the log's one point a
// second, the end of the workout and the export with its failures.
#include "pages/workout_ride/workout_ride.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/workout_ride/testing/workout_test_host.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/session/trainer_events.h"
#include "support/text/date_time.h"

namespace qtn {
namespace {

using test::TqtnRecordingMessageSink;
using test::TqtnWorkoutTestHost;

constexpr double kLocalStart = 46000.5;  // a local date-time at noon

// Builds a trainer event with fixed state values, so the tests can check log points field by
// field: speed 8, cadence 90, heart rate 140, smoothed power 200, first power average 180, and
// energy of 0.2 per second of riding time. aRequest is the request copy carried inside the event.
TqtnEventTrainer Event(std::int32_t aSession, double aRidingTime, bool aPedalling, float aDistance = 0,
                       const TqtnTrainerRequestRec& aRequest = {}, std::uint8_t aKind = 4) {
  TqtnTrainerStateRec state;
  state.RidingTime = aRidingTime;
  state.Riding = aPedalling ? 1 : 0;
  state.Distance = aDistance;
  state.RideSpeed = 8;
  state.Cadence = 90;
  state.HeartRate = 140;
  state.SmoothedPower = 200;
  state.PowerAverages = {180, 0, 0, 0};
  state.Energy = static_cast<float>(aRidingTime * 0.2);
  state.TrainerKind = aKind;
  return TqtnEventTrainer(aSession, 1, 0, state, aRequest, 0, 0, 0);
}

// Each test gets a fresh ride bound to the host's session, with an injected clock instead of the
// wall clock.
class WorkoutRideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock returns days. Tick sets fNowSeconds to the riding time, so an event at 1.5 s is
    // stamped 46000.5 + 1.5 / 86400.
    fRide = std::make_unique<TqtnWorkoutRide>(fHost, [this] { return kLocalStart + fNowSeconds / 86400.0; });
    fRide->InitPage(fHost.fSession);
  }
  // The tests follow every assignment to BaseWorkout with a scale change (SetScale here,
  // ScaleBarMoved elsewhere) before they read RiddenWorkout.
  void Use(TqtnWorkoutFlat aBase) {
    fRide->BaseWorkout() = std::move(aBase);
    fRide->SetScale(1);
  }
  // Three steps: 100 % for 1 min, 50 -> 70 % for 2 min, 80 % for 1 min.
  static TqtnWorkoutFlat ThreeSteps() {
    TqtnWorkoutFlat flat;
    flat.Add(2, 100, 100, 1);
    flat.Add(2, 50, 70, 2);
    flat.Add(2, 80, 80, 1);
    return flat;
  }
  // The distance grows by 8 m per second of riding time, matching the event's speed of 8.
  void Tick(double aRidingTime, bool aPedalling = true) {
    fNowSeconds = aRidingTime;
    fRide->OnTrainerEvent(Event(fHost.fSession, aRidingTime, aPedalling, static_cast<float>(aRidingTime * 8)));
  }
  TqtnTrainerRequestRec Request() { return fHost.fSessions.GetTrainerRequest(fHost.fSession); }
  TqtnRideLog& Log() { return fHost.fSessions.GetRideLog(fHost.fSession); }

  TqtnWorkoutTestHost fHost;
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
  std::unique_ptr<TqtnWorkoutRide> fRide;
  double fNowSeconds = 0;
};

// --- scale and free ride ---------------------------------------------------

TEST_F(WorkoutRideTest, ScaleTurnsPerCentIntoWattsOfTheRidersFtp) {
  TqtnWorkoutFlat flat;
  flat.Add(2, 50, 70, 5);
  Use(flat);
  EXPECT_FLOAT_EQ(fRide->RiddenWorkout().TargetAt(0), 125.0f);
  EXPECT_FLOAT_EQ(fRide->RiddenWorkout().TargetAt(150), 150.0f);
  EXPECT_EQ(fRide->ScaleBarPosition(), 500);
  EXPECT_EQ(fRide->ScaleText(), "100%");
  EXPECT_FALSE(fRide->TargetWattsVisible());
}

// The bar gives scale 0.1, which turns 50 % into 5 %. That is raised to 10 %, so 10 % of FTP 150
// is 15 W, and the text reads "10%".
TEST_F(WorkoutRideTest, ScaledTargetIsRaisedToTenBeforeTheWatts) {
  fHost.fUser.Ftp = 150;
  TqtnWorkoutFlat flat;
  flat.Add(2, 50, 50, 5);
  fRide->BaseWorkout() = flat;
  fRide->ScaleBarMoved(50);  // 50 x 2 x 0.001 = 0.1
  EXPECT_FLOAT_EQ(fRide->Scale(), 0.1f);
  EXPECT_FLOAT_EQ(fRide->RiddenWorkout().TargetAt(60), 15.0f);
  EXPECT_EQ(fRide->ScaleBarPosition(), 50);
  EXPECT_EQ(fRide->ScaleText(), "10%");
}

// A scale of 2 doubles the first step's 100 % to 200 %, which is 500 W at FTP 250.
TEST_F(WorkoutRideTest, ScaleBarAboveTwoStopsAtTwo) {
  Use(ThreeSteps());
  fRide->ScaleBarMoved(1000);
  EXPECT_FLOAT_EQ(fRide->Scale(), 2.0f);
  EXPECT_EQ(fRide->ScaleBarPosition(), 1000);
  EXPECT_EQ(fRide->ScaleText(), "200%");
  EXPECT_FLOAT_EQ(fRide->RiddenWorkout().TargetAt(0), 500.0f);
}

// With no fixed watts set, the first change starts free ride at half the FTP rounded down to tens,
// whatever its direction or size. Only a later change adds its step. In free ride the target is
// the same in all three steps, and the scale text stays unchanged.
TEST_F(WorkoutRideTest, FixedWattsKeys) {
  fHost.fUser.Ftp = 215;
  Use(ThreeSteps());
  struct TCase {
    bool Up, Big;
  };
  for (TCase c : {TCase{true, false}, TCase{false, false}, TCase{true, true}, TCase{false, true}}) {
    fRide->SetFixedWatts(0);
    fRide->ChangeFixedWatts(c.Up, c.Big);
    EXPECT_EQ(fRide->FixedWatts(), 100) << c.Up << c.Big;  // 215 / 2 = 107 -> 100, the step not added
  }
  fRide->SetFixedWatts(0);
  fRide->ChangeFixedWatts(true, false);
  fRide->ChangeFixedWatts(true, false);
  EXPECT_EQ(fRide->FixedWatts(), 110);
  EXPECT_TRUE(fRide->TargetWattsVisible());
  EXPECT_EQ(fRide->TargetWattsText(), "FREE RIDE MODE. TARGET WATTS: 110");
  for (double t : {0.0, 90.0, 200.0}) EXPECT_FLOAT_EQ(fRide->RiddenWorkout().TargetAt(t), 110.0f);
  EXPECT_EQ(fRide->ScaleText(), "100%");

  fRide->SetFixedWatts(40);
  fRide->ChangeFixedWatts(false, true);  // -10 -> the halved FTP
  EXPECT_EQ(fRide->FixedWatts(), 100);
}

// At scale 0.6, the first free-ride change starts at 250 / 2 = 125, rounded to 120. The first
// scale step only leaves free ride and returns to scale 1, without stepping. Two more steps give 1
// + 2 × 0.025 = 1.05, which is bar position 525.
TEST_F(WorkoutRideTest, ScaleKeyInFreeRideReturnsToScaleOne) {
  Use(ThreeSteps());
  fRide->ScaleBarMoved(300);  // 0.6
  fRide->ChangeFixedWatts(true, false);
  ASSERT_EQ(fRide->FixedWatts(), 120);
  fRide->ScaleStep(1);
  EXPECT_EQ(fRide->FixedWatts(), 0);
  EXPECT_FLOAT_EQ(fRide->Scale(), 1.0f);
  EXPECT_FALSE(fRide->TargetWattsVisible());
  EXPECT_FLOAT_EQ(fRide->RiddenWorkout().TargetAt(0), 250.0f);
  fRide->ScaleStep(1);
  fRide->ScaleStep(1);
  EXPECT_FLOAT_EQ(fRide->Scale(), 1.05f);
  EXPECT_EQ(fRide->ScaleBarPosition(), 525);
  EXPECT_EQ(fRide->ScaleText(), "105%");
  fRide->ScaleStep(-1);
  EXPECT_FLOAT_EQ(fRide->Scale(), 1.025f);
}

// Setting ERG on clears a grade set while ERG was off.
TEST_F(WorkoutRideTest, GradeBarAndErgMode) {
  fRide->SetErgMode(false);
  fRide->GradeBarMoved(5, 10);
  EXPECT_FLOAT_EQ(fRide->Grade(), 5.0f);
  EXPECT_EQ(fRide->GradeText(), "5%");
  fRide->SetErgMode(true);
  EXPECT_FLOAT_EQ(fRide->Grade(), 0.0f);
}

// --- the request -------------------------------------------------------------

TEST_F(WorkoutRideTest, RequestOverRideStateErgAndPedalling) {
  Use(ThreeSteps());
  fHost.fUser.DoNotCoastTrainer = true;
  const TqtnBikePhysicsRec physics = fHost.fUser.BikePhysics();
  struct TCase {
    TqtnWorkoutRideState State;
    bool Erg, Pedalling;
    float TargetPower;
    std::uint8_t Reset;
    std::int32_t TargetWatts;
  };
  // At 90 s the target is 50 + 20 x 0.25 = 55 % of 250 W = 137.5 W.
  const TCase cases[] = {
      {TqtnWorkoutRideState::Idle, true, true, 0, 1, 0},
      {TqtnWorkoutRideState::Idle, false, false, 0, 1, 0},
      {TqtnWorkoutRideState::Riding, true, true, 137.5f, 0, 137},
      {TqtnWorkoutRideState::Riding, true, false, 0, 0, 137},
      {TqtnWorkoutRideState::Riding, false, true, 0, 0, 137},
      {TqtnWorkoutRideState::Riding, false, false, 0, 0, 137},
      {TqtnWorkoutRideState::Done, true, true, 0, 1, 0},
      {TqtnWorkoutRideState::Done, false, true, 0, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.State) * 100 + c.Erg * 10 + c.Pedalling);
    TqtnWorkoutTestHost host;
    host.fUser = fHost.fUser;
    TqtnWorkoutRide ride(host);
    ride.InitPage(host.fSession);
    ride.BaseWorkout() = ThreeSteps();
    ride.SetScale(1);
    ride.SetErgMode(c.Erg);
    // The grade is only moved with ERG off, since turning ERG on forces the grade back to 0.
    if (!c.Erg) ride.GradeBarMoved(3, 10);
    if (c.State != TqtnWorkoutRideState::Idle) ride.RideButton();
    // An event at 240 s reaches the end of the 4-minute workout, which turns the ride to Done.
    if (c.State == TqtnWorkoutRideState::Done) ride.OnTrainerEvent(Event(host.fSession, 240, true));
    ASSERT_EQ(ride.State(), c.State);
    // Another writer's calibration, stored after the event's copy was made.
    TqtnTrainerRequestRec stale;
    stale.TorqueSlope = 0;
    stale.CalibrationView = 7;
    host.fSessions.UpdateTrainerRequest(host.fSession, [](TqtnTrainerRequestRec& aRequest) {
      aRequest.TorqueSlope = 1.25f;
      aRequest.CalibrationPending = 1;
      aRequest.CalibrationView = 7;
    });
    const double at = c.State == TqtnWorkoutRideState::Done ? 240 : 90;
    // The event carries a copy with TorqueSlope 0, while the store holds 1.25 with calibration
    // pending. The checks below show that the ride keeps the stored calibration fields rather than
    // the event's copy, except for CalibrationView, which ends up 0.
    ride.OnTrainerEvent(Event(host.fSession, at, c.Pedalling, 0, stale));
    const TqtnTrainerRequestRec r = host.fSessions.GetTrainerRequest(host.fSession);
    EXPECT_FLOAT_EQ(r.TargetPower, c.TargetPower);
    EXPECT_EQ(r.Reset, c.Reset);
    // 137.5 W is reported as 137 while riding. After Done the target watts read 0.
    EXPECT_EQ(ride.TargetWatts(), c.TargetWatts);
    EXPECT_EQ(r.Simulate, 1);
    EXPECT_EQ(r.CalibrationView, 0);
    EXPECT_FLOAT_EQ(r.WheelCircumference, physics.WheelCircumference);
    EXPECT_FLOAT_EQ(r.RollingResistance, physics.Crr);
    EXPECT_FLOAT_EQ(r.CdA, physics.CdA);
    EXPECT_FLOAT_EQ(r.TotalMass, physics.RiderMass);
    const float grade = c.Erg ? 0.0f : 3.0f;
    EXPECT_FLOAT_EQ(r.RouteGrade, grade);
    EXPECT_FLOAT_EQ(r.TrainerGrade, host.fUser.EffectiveGrade(grade, TqtnTrainerStateRec{}.MinTrainerGrade()));
    EXPECT_FLOAT_EQ(r.PowerFactor, 1.0f);
    EXPECT_EQ(r.DoNotCoast, 1);
    EXPECT_FLOAT_EQ(r.Wind, 0.0f);
    EXPECT_FLOAT_EQ(r.VideoLag, 0.0f);
    EXPECT_FLOAT_EQ(r.TorqueSlope, 1.25f);  // kept
    EXPECT_EQ(r.CalibrationPending, 1);
  }
}

// Simulate stays 0 in both sessions. A handled event sets it to 1, so this proves that neither
// request was written.
TEST_F(WorkoutRideTest, EventsOfOtherSessionsChangeNothing) {
  const std::int32_t other = fHost.fSessions.NewSession();
  Use(ThreeSteps());
  fRide->RideButton();
  fRide->OnTrainerEvent(Event(other, 500, true));
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Riding);
  EXPECT_EQ(Request().Simulate, 0);
  EXPECT_EQ(fHost.fSessions.GetTrainerRequest(other).Simulate, 0);
}

// --- the log -----------------------------------------------------------------

TEST_F(WorkoutRideTest, OnePointWhenMoreThanOneSecondPassed) {
  Use(ThreeSteps());
  Tick(0.4);  // idle: the last log time follows the elapsed time
  EXPECT_DOUBLE_EQ(fRide->LastLogTime(), 0.4);
  fRide->RideButton();
  // The tick at 0.4 s after the start adds nothing, since no time has passed since the last log
  // time.
  for (double t : {0.4, 0.9, 1.4, 1.5, 2.0, 2.6, 3.6, 3.7}) Tick(t);
  // Points at 1.5 (> 1.0 after 0.4), 2.6 and 3.7 (3.6 - 2.6 is not more than 1).
  TqtnRideLog& log = Log();
  ASSERT_EQ(log.PointCount(), 3);
  const double expected[] = {1.5, 2.6, 3.7};
  for (int i = 0; i < 3; ++i) {
    const TqtnRideLogPoint& p = log.GetPoint(i);
    EXPECT_DOUBLE_EQ(p.Elapsed, expected[i]);
    EXPECT_FLOAT_EQ(p.Distance, static_cast<float>(expected[i] * 8));  // cumulative, as the state has it
    // The time stamp comes from the injected clock, in days.
    EXPECT_NEAR(p.TimeStamp, kLocalStart + expected[i] / 86400.0, 1e-9);
    EXPECT_FLOAT_EQ(p.Power, 200);  // smoothed power of a trainer that is not the maker's
    EXPECT_FLOAT_EQ(p.HeartRate, 140);
    EXPECT_FLOAT_EQ(p.Cadence, 90);
    EXPECT_FLOAT_EQ(p.Speed, 8);
    EXPECT_EQ(p.Reserved, 0);
  }
  // The log's totals follow its last point, not the last event.
  EXPECT_DOUBLE_EQ(log.TotalElapsed(), 3.7);
  EXPECT_FLOAT_EQ(log.TotalDistance(), static_cast<float>(3.7 * 8));
}

// With trainer kind 6 the ride reports DorvTrainer. The logged power is then the first power
// average (180) instead of the smoothed power (200).
TEST_F(WorkoutRideTest, MakersTrainerLogsItsAveragedPower) {
  Use(ThreeSteps());
  fRide->RideButton();
  fRide->OnTrainerEvent(Event(fHost.fSession, 0, true, 0, {}, 6));
  fRide->OnTrainerEvent(Event(fHost.fSession, 1.5, true, 0, {}, 6));
  EXPECT_TRUE(fRide->DorvTrainer());
  ASSERT_EQ(Log().PointCount(), 1);
  EXPECT_FLOAT_EQ(Log().GetPoint(0).Power, 180);
}

TEST_F(WorkoutRideTest, DefaultWorkoutEndsAt2505SecondsAndExportsOnce) {
  // 41.75 minutes is 2505 s, which is where the ride must turn Done.
  ASSERT_DOUBLE_EQ(fRide->RiddenWorkout().TotalMinutes, 41.75);
  // An idle tick at 0 sets the last log time, so the spacing of the points starts from 0.
  Tick(0, false);
  ASSERT_TRUE(fRide->RideButton());
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Riding);
  for (double t = 0.5; t < 2505; t += 0.5) Tick(t);
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Riding);
  EXPECT_EQ(fHost.fSaves, 0);
  Tick(2505);
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Done);
  EXPECT_EQ(fHost.fSaves, 1);
  Tick(2506);
  Tick(2510);
  EXPECT_EQ(fHost.fSaves, 1);
  ASSERT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_EQ(Request().Reset, 1);
  EXPECT_FLOAT_EQ(Request().TargetPower, 0);

  const int points = Log().PointCount();
  // Points fall at 1.5, 3.0 and so on up to 1.5 × 1669 = 2503.5 s. The tick at 2505 ends the ride
  // without adding one.
  EXPECT_EQ(points, 1669);  // a point every 1.5 s of half-second events
  // Pressing "Done" saves nothing more. It clears the log and returns the ride to Idle.
  ASSERT_TRUE(fRide->RideButton());  // "Done"
  EXPECT_EQ(fHost.fSaves, 1);
  EXPECT_EQ(Log().PointCount(), 0);
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Idle);
  EXPECT_EQ(fHost.fPublished, 2);
  const std::string name = fHost.ExportedFiles()[0].filename().string();
  EXPECT_EQ(name.substr(name.size() - 8), "_W01.tcx");
  EXPECT_TRUE(fSink->fMessages.empty());
}

// Stopping a ride in progress exports the log once and then clears it.
TEST_F(WorkoutRideTest, StopExportsAndClears) {
  Use(ThreeSteps());
  fRide->RideButton();
  for (double t = 0; t <= 10; t += 0.5) Tick(t);
  ASSERT_GT(Log().PointCount(), 0);
  ASSERT_TRUE(fRide->RideButton());
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Idle);
  EXPECT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_EQ(Log().PointCount(), 0);
}

// --- export failures -----------------------------------------------------------

TEST_F(WorkoutRideTest, StopKeepsTheLogWhenTheExportFails) {
  Use(ThreeSteps());
  fRide->RideButton();
  for (double t = 0; t <= 10; t += 0.5) Tick(t);
  const int points = Log().PointCount();
  ASSERT_GT(points, 5);
  fHost.BlockExportFolder();
  EXPECT_FALSE(fRide->RideButton());
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Riding);
  EXPECT_EQ(Log().PointCount(), points);
  EXPECT_TRUE(fRide->ExportPending());
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Error);
  EXPECT_NE(fSink->fMessages[0].fText.find("could not be exported"), std::string::npos);

  fHost.UnblockExportFolder();
  EXPECT_TRUE(fRide->RideButton());
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Idle);
  ASSERT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_FALSE(fRide->ExportPending());
  EXPECT_EQ(Log().PointCount(), 0);
  // The file holds every point.
  std::ifstream in(fHost.ExportedFiles()[0]);
  std::stringstream text;
  text << in.rdbuf();
  std::size_t count = 0;
  // The search restarts one character past each match, so every "<Trackpoint>" is counted once.
  // The count must equal the number of log points.
  for (std::size_t at = text.str().find("<Trackpoint>"); at != std::string::npos;
       at = text.str().find("<Trackpoint>", at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(points));
}

// The export at the end of the workout fails and leaves Done with the export pending. Pressing
// "Done" retries, fails and adds a second error message. After the folder is freed, one more press
// exports and idles.
TEST_F(WorkoutRideTest, DoneExportsAgainAfterAFailedExportAtTheEnd) {
  Use(ThreeSteps());
  fRide->RideButton();
  fHost.BlockExportFolder();
  for (double t = 0; t <= 240; t += 0.5) Tick(t);
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Done);
  EXPECT_TRUE(fRide->ExportPending());
  const int points = Log().PointCount();
  EXPECT_FALSE(fRide->RideButton());  // "Done" tries again and fails
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Done);
  EXPECT_EQ(Log().PointCount(), points);
  EXPECT_EQ(fSink->fMessages.size(), 2u);

  fHost.UnblockExportFolder();
  EXPECT_TRUE(fRide->RideButton());
  EXPECT_EQ(fRide->State(), TqtnWorkoutRideState::Idle);
  EXPECT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_EQ(Log().PointCount(), 0);
}

// fInsideBox runs while a message is shown, and fAnswer true picks "export again". The first
// question comes with the folder still blocked, so that retry fails and asks again. The second
// question frees the folder, so there are exactly two questions and one file.
TEST_F(WorkoutRideTest, ClosingWithAnUnexportedLogAsksTheRider) {
  Use(ThreeSteps());
  fRide->RideButton();
  for (double t = 0; t <= 10; t += 0.5) Tick(t);
  fHost.BlockExportFolder();
  // First answer "export again" while the folder is still blocked, then
  // "export again" after the rider freed it.
  int questions = 0;
  fSink->fInsideBox = [&] {
    if (fSink->fMessages.back().fKind != TqtnRecordingMessageSink::TMessage::TKind::Question) return;
    if (++questions == 2) fHost.UnblockExportFolder();
  };
  fSink->fAnswer = true;
  fRide->ClosePage();
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_FALSE(fRide->ExportPending());
}

// Answering no to the close question discards the log without writing a file and clears the
// pending mark.
TEST_F(WorkoutRideTest, ClosingAndDiscarding) {
  Use(ThreeSteps());
  fRide->RideButton();
  for (double t = 0; t <= 10; t += 0.5) Tick(t);
  fHost.BlockExportFolder();
  fSink->fAnswer = false;
  fRide->ClosePage();
  EXPECT_EQ(Log().PointCount(), 0);
  EXPECT_FALSE(fRide->ExportPending());
  EXPECT_TRUE(fHost.ExportedFiles().empty());
}

// The pending mark is read through qtnWorkoutExportPending on the session, so it outlives the ride
// object. The next ride's InitPage exports that log before anything else and clears it.
TEST_F(WorkoutRideTest, NextInitPageExportsAFailedLogFirst) {
  Use(ThreeSteps());
  fRide->RideButton();
  for (double t = 0; t <= 10; t += 0.5) Tick(t);
  fHost.BlockExportFolder();
  EXPECT_FALSE(fRide->RideButton());
  const int points = Log().PointCount();
  fRide.reset();  // the page went without its close (the pending mark stays with the session)
  ASSERT_TRUE(qtnWorkoutExportPending(fHost.fSession));
  ASSERT_EQ(Log().PointCount(), points);

  fHost.UnblockExportFolder();
  TqtnWorkoutRide next(fHost);
  next.InitPage(fHost.fSession);
  EXPECT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_EQ(Log().PointCount(), 0);
  EXPECT_FALSE(qtnWorkoutExportPending(fHost.fSession));
}

// A ride started and stopped with no events leaves an empty log. Stopping still succeeds, and
// closing saves nothing.
TEST_F(WorkoutRideTest, EmptyLogIsNeverExported) {
  fRide->RideButton();
  EXPECT_TRUE(fRide->RideButton());
  fRide->ClosePage();
  EXPECT_EQ(fHost.fSaves, 0);
}

}  // namespace
}  // namespace qtn
