// The roller trainer's controller against the simulated trainer, cycle by
// cycle in virtual time: every read moves the manual clock on by one report
// period (1 ms unless said otherwise).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "devices/ant/ant_events.h"
#include "devices/dorv/dorv_controller.h"
#include "devices/dorv/dorv_safety_check.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/usb/raw_hid.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"

namespace qtn {
namespace {

// The three power-stage bits; masked together with the drive bit, they show whether the drive is
// fully off or fully on.
constexpr std::uint8_t kStages = qtnDorvStage1 | qtnDorvStage2 | qtnDorvStage3;

// Each test starts from a fresh model-1 trainer on a simulated backend, with a controller that is
// already connected. TearDown ends the run and releases everything in dependency order.
class DorvControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(1); }
  void TearDown() override { Finish(); }

  // Builds in order: event server, backend, a session whose trainer request sets mass 85 kg, CdA
  // 0.4 and rolling resistance 0.004, then the simulated trainer attached under its model's
  // serial, the enumerated handle, and the controller. A failed ASSERT here only returns from
  // Build, not from the test.
  void Build(int aModel) {
    fServer = std::make_unique<yrn::TyrnEventServerMainThread>(std::make_shared<yrn::TyrnPumpedUiThreadSync>());
    // This replaces the backend the member initialiser made, so a second Build after Finish starts
    // on a fresh backend.
    fBackend = std::make_shared<yrn::TyrnSimHidBackend>();
    fSession = fSessions.NewSession();
    TqtnTrainerRequestRec request;
    request.TotalMass = 85;
    request.CdA = 0.4f;
    request.RollingResistance = 0.004f;
    request.VideoLag = 1;
    request.PowerFactor = 1;
    fSessions.SetTrainerRequest(fSession, request);
    fTrainer = std::make_shared<TqtnSimDorvTrainer>(&fClock, aModel);
    fTrainer->Attach(*fBackend, fTrainer, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(aModel));
    // Enumeration through the maker's handle class must find exactly the one attached trainer.
    yrn::TyrnRawHidHandleList list(yrn::yrnRawHidHandleClass<yrn::TyrnRawHidHandleKestovar>(fBackend), fBackend);
    list.Enumerate();
    ASSERT_EQ(list.Count(), 1);
    // Ownership of the extracted handle moves into fHandle. The controller takes it by reference,
    // so fHandle must outlive fController.
    fHandle.reset(static_cast<yrn::TyrnRawHidHandle*>(list.Extract(0).release()));
    TqtnDorvControllerContext context;
    context.Sessions = &fSessions;
    context.Clock = &fClock;
    context.EventServer = fServer.get();
    // Every posted event is kept in order; the pacing and summary tests count and sum them.
    context.Post = [this](std::shared_ptr<const TqtnEventTrainer> aEvent) { fEvents.push_back(std::move(aEvent)); };
    // The controller's pauses advance virtual time instead of sleeping.
    context.Pause = [this](std::uint32_t aMs) { fClock.AdvanceMilliseconds(aMs); };
    if (aModel == 2) {
      fController = std::make_unique<TqtnDorvControllerUSB_V2>(*fHandle, context);
    } else {
      fController = std::make_unique<TqtnDorvControllerUSB_V1>(*fHandle, context);
    }
    fController->SetSessionIndex(fSession);
    fController->SetSerialNumber(fHandle->SerialNumber());
    // RunBegin must precede RunConnect, and the connection must succeed before any test cycles.
    fController->RunBegin();
    ASSERT_TRUE(fController->RunConnect());
  }

  // Ends the run, then destroys the controller before the handle and the event server it refers
  // to. A repeated call is harmless, which lets the model-2 test call Finish before Build(2) and
  // TearDown call it again.
  void Finish() {
    if (fController) {
      fController->RunEnd();
      fController.reset();
    }
    fHandle.reset();
    fServer.reset();
  }

  double Now() const { return static_cast<double>(fClock.Nanoseconds()) * 1e-9; }

  // Cycles until aDone holds or aSeconds of virtual time have passed; false
  // when the time ran out.
  bool RunUntil(const std::function<bool()>& aDone, double aSeconds) {
    // The end time is fixed once. Virtual time moves only through the reads and pauses inside
    // RunCycle, and aDone is checked after every cycle. A failing cycle records the sub-state it
    // failed in and stops the loop.
    const double end = Now() + aSeconds;
    while (Now() < end) {
      if (!fController->RunCycle()) {
        ADD_FAILURE() << "cycle failed at sub-state " << int(fController->SubState());
        return false;
      }
      if (aDone()) return true;
    }
    return false;
  }
  // Always runs the full span unless a cycle fails, because the condition never holds.
  void RunFor(double aSeconds) {
    RunUntil([] { return false; }, aSeconds);
  }
  bool RunToSubState(std::uint8_t aSubState, double aSeconds) {
    return RunUntil([&] { return fController->SubState() == aSubState; }, aSeconds);
  }
  // The change lands in the shared session, and the controller sees it on a later cycle.
  void ChangeRequest(const std::function<void(TqtnTrainerRequestRec&)>& aChange) {
    fSessions.UpdateTrainerRequest(fSession, aChange);
  }
  // Marks the cadence slot live and posts the reading through the event server. This is how the
  // tests tell the controller the rider is pedalling when the roller is stalled.
  void PostCadence(std::uint8_t aCadence) {
    yrn::TyrnAntSensorsState state;
    state.fSlots[yrn::yrnAntSlotCadence].fLive = 1;
    state.fCadenceSensorCadence = aCadence;
    fServer->Post(std::make_shared<yrn::TyrnEventAntSensors>(state));
  }
  // Idle at rest, then the rider spins the roller up and the controller runs
  // through power-up into riding.
  void StartRiding(float aRiderForce = 20.0f) {
    // Idle is sub-state 5 and riding 7. A failed ASSERT only leaves this helper, so callers go on
    // to check sub-states themselves.
    ASSERT_TRUE(RunToSubState(5, 1.0));
    fTrainer->SetRiderForce(aRiderForce);
    ASSERT_TRUE(RunToSubState(7, 5.0));
  }
  // These are the controller's own output flags; fTrainer->Flags() returns what the trainer last
  // accepted, which lags by one write.
  std::uint8_t Flags() const { return fController->Output().Flags(); }

  yrn::TyrnManualClock fClock;
  // Declared after fClock because it is constructed from it, and members are initialised in
  // declaration order.
  TqtnSharedSession fSessions{fClock};
  std::unique_ptr<yrn::TyrnEventServerMainThread> fServer;
  std::shared_ptr<yrn::TyrnSimHidBackend> fBackend = std::make_shared<yrn::TyrnSimHidBackend>();
  std::shared_ptr<TqtnSimDorvTrainer> fTrainer;
  std::unique_ptr<yrn::TyrnRawHidHandle> fHandle;
  std::unique_ptr<TqtnDorvControllerUSB> fController;
  std::vector<std::shared_ptr<const TqtnEventTrainer>> fEvents;
  int fSession = 0;
};

TEST_F(DorvControllerTest, SettlesInAboutOneHundredFiftyCyclesAndSizesTheAveragesForTheRate) {
  // The first cycle performs no exchange, so no read has happened when the status goes from 1 to
  // 2.
  EXPECT_EQ(fSessions.GetTrainerState(fSession).DeviceStatus, 1);
  ASSERT_TRUE(fController->RunCycle());  // first cycle of the connection: no exchange
  EXPECT_EQ(fSessions.GetTrainerState(fSession).DeviceStatus, 2);
  EXPECT_EQ(fController->SubState(), 3);
  EXPECT_EQ(fController->ControllerState(), 2);
  EXPECT_EQ(fTrainer->Reads(), 0);
  ASSERT_TRUE(fController->RunCycle());
  EXPECT_EQ(fController->SubState(), 4);
  const double start = Now();
  ASSERT_TRUE(RunToSubState(5, 1.0));
  // About 150 ms to settle at 1 ms per report, that is about 150 cycles. The average window then
  // matches the measured 1000 reports a second.
  EXPECT_NEAR(Now() - start, 0.150, 0.005);
  EXPECT_EQ(fController->AverageWindow(), 1000);
  const TqtnTrainerStateRec state = fSessions.GetTrainerState(fSession);
  EXPECT_EQ(state.Live, 1);
  EXPECT_NEAR(state.CycleTime, 0.001, 1e-6);
  EXPECT_NEAR(state.CycleRate, 1000.0, 0.5);
  EXPECT_EQ(state.TrainerKind, 5);
  // The serial parts come out as {class, model, part 1, part 2}, from the default serial of model
  // 1.
  EXPECT_EQ(state.SerialParts, (std::array<std::int32_t, 4>{1, 1, 123456, 654321}));
}

TEST_F(DorvControllerTest, RollerAtRestStaysIdleWithTheDriveOffAtThreeKmh) {
  ASSERT_TRUE(RunToSubState(5, 1.0));
  RunFor(2.0);
  EXPECT_EQ(fController->SubState(), 5);
  EXPECT_EQ(Flags() & (kStages | qtnDorvDriveOn), 0);
  EXPECT_EQ(fTrainer->Flags() & (kStages | qtnDorvDriveOn), 0);
  EXPECT_NEAR(fController->State().Dorv.CommandedSpeed, 3.0f / 3.6f, 1e-5f);
  // Idle holds the drive off at 3 km/h, which the config test maps to timer period 25433.
  EXPECT_EQ(fTrainer->Period(), 25433);
  EXPECT_EQ(fController->State().Dorv.PowerStageOff, 1);
}

TEST_F(DorvControllerTest, PowerUpSetsTheStagesAtTheirTimesThenDrivesAtFiveKmh) {
  ASSERT_TRUE(RunToSubState(5, 1.0));
  fTrainer->SetRiderForce(20.0f);
  ASSERT_TRUE(RunToSubState(6, 2.0));
  const double entry = Now();
  struct TMark {
    std::uint8_t fBit;
    double fAt = -1;
  };
  // Each bit's time is the first cycle at which the trainer had accepted it, measured from entry
  // into sub-state 6.
  std::array<TMark, 4> marks{TMark{qtnDorvStage1}, TMark{qtnDorvStage2}, TMark{qtnDorvStage3}, TMark{qtnDorvDriveOn}};
  ASSERT_TRUE(RunUntil(
      [&] {
        for (TMark& m : marks) {
          if (m.fAt < 0 && (fTrainer->Flags() & m.fBit) != 0) m.fAt = Now() - entry;
        }
        return fController->SubState() != 6;
      },
      2.0));
  EXPECT_EQ(fController->SubState(), 7);
  // Stages come on 0.2 s apart, and the drive 0.4 s after the last stage, each within 3 ms.
  const double expected[] = {0.2, 0.4, 0.6, 1.0};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_NEAR(marks[i].fAt, expected[i], 0.003) << i;
  }
  EXPECT_NEAR(fController->State().Dorv.CommandedSpeed, 5.0f / 3.6f, 1e-5f);
  ASSERT_TRUE(fController->RunCycle());
  // Riding is set only on the first cycle after reaching sub-state 7.
  EXPECT_EQ(fController->State().Riding, 1);
}

TEST_F(DorvControllerTest, FiveSecondsWithoutPedallingRunsDownAndReturnsToIdle) {
  StartRiding();
  RunFor(2.0);
  ASSERT_EQ(fController->SubState(), 7);
  EXPECT_GT(fController->State().SmoothedPower, 5.0f);
  fTrainer->SetRiderForce(0.0f);
  const double stopped = Now();
  // Sub-state 9 is the run-down, and the drive stays on through it.
  ASSERT_TRUE(RunToSubState(9, 8.0));
  EXPECT_NEAR(Now() - stopped, 5.0, 0.5);  // the time-out and the band-pass decay
  EXPECT_TRUE((Flags() & qtnDorvDriveOn) != 0);
  const double runDown = Now();
  RunFor(0.5);
  EXPECT_NEAR(fController->State().Dorv.CommandedSpeed, 3.0f / 3.6f, 1e-5f);
  ASSERT_TRUE(RunToSubState(5, 6.0));
  // The run-down returns to idle exactly 5 s after it starts, at 1 ms resolution.
  EXPECT_NEAR(Now() - runDown, 5.0, 0.01);
  ASSERT_TRUE(fController->RunCycle());
  EXPECT_EQ(Flags() & (kStages | qtnDorvDriveOn), 0);
}

TEST_F(DorvControllerTest, StalledRollerWhileRidingStopsTheDriveForFiveSeconds) {
  // A light 30 kg rider pushing 60 N lets the simulated road speed climb past 20 km/h quickly.
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TotalMass = 30; });
  StartRiding(60.0f);
  const double riding = Now();
  // The simulated road speed climbs past 20 km/h.
  ASSERT_TRUE(RunUntil([&] { return fController->Output().CurrentSpeed() > 20.0f / 3.6f; }, 10.0));
  // The protection waits for 5 s of drive; riding has restarted the ride
  // stopwatch every second meanwhile, and it still fires.
  RunUntil([&] { return Now() - riding > 6.0; }, 10.0);
  ASSERT_EQ(fController->SubState(), 7);
  fTrainer->SetStalled(true, 5.0f / 3.6f);
  const double stalled = Now();
  // Once the drive has run for more than 5 s, the stall is caught within 10 cycles.
  ASSERT_TRUE(RunToSubState(10, 0.1));
  EXPECT_LT(Now() - stalled, 0.01);
  ASSERT_TRUE(fController->RunCycle());
  EXPECT_EQ(fTrainer->Flags() & qtnDorvDriveOn, 0);
  // After the emergency stop, only stage 1 remains set at the trainer.
  EXPECT_EQ(fTrainer->Flags() & kStages, qtnDorvStage1);
  const TqtnTrainerStateRec state = fSessions.GetTrainerState(fSession);
  EXPECT_EQ(state.Dorv.ControllerState, 2);
  EXPECT_EQ(state.Dorv.ControllerSubState, 10);  // the emergency stop the main window shows
  bool driveSeen = false;
  ASSERT_TRUE(RunUntil(
      [&] {
        // The flag accumulates over every cycle of the stop, so even a single cycle with the drive
        // on would fail the test.
        driveSeen = driveSeen || (fTrainer->Flags() & qtnDorvDriveOn) != 0;
        return fController->SubState() == 5;
      },
      6.0));
  EXPECT_FALSE(driveSeen);
  EXPECT_NEAR(Now() - stalled, 5.0, 0.01);
}

TEST_F(DorvControllerTest, StallCountsFromTheDriveSwitchingOn) {
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TotalMass = 30; });
  StartRiding(60.0f);
  const double riding = Now();  // the drive went on at this cycle
  ASSERT_TRUE(RunUntil([&] { return fController->Output().CurrentSpeed() > 20.0f / 3.6f; }, 4.0));
  fTrainer->SetStalled(true, 5.0f / 3.6f);
  // Stalled before 5 s of drive, the check waits and fires exactly 5 s after the drive went on.
  ASSERT_TRUE(RunToSubState(10, 6.0));
  EXPECT_NEAR(Now() - riding, 5.0, 0.01);
}

// The same stall fires while the process-wide safety check is on and never
// while it is off; turned on again, the next cycle fires.
TEST_F(DorvControllerTest, StallCheckFiresOnlyWhileTheSafetyCheckIsOn) {
  ASSERT_TRUE(qtnDorvSafetyCheckEnabled());  // on at start
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TotalMass = 30; });
  StartRiding(60.0f);
  const double riding = Now();
  ASSERT_TRUE(RunUntil([&] { return fController->Output().CurrentSpeed() > 20.0f / 3.6f; }, 4.0));
  RunUntil([&] { return Now() - riding > 6.0; }, 10.0);
  ASSERT_EQ(fController->SubState(), 7);
  qtnSetDorvSafetyCheckEnabled(false);
  fTrainer->SetStalled(true, 5.0f / 3.6f);
  // With the switch off, 2 s of stalled cycles (about 2000) never enter sub-state 10.
  EXPECT_FALSE(RunToSubState(10, 2.0));
  qtnSetDorvSafetyCheckEnabled(true);
  // Turned back on, the stop comes within about 10 cycles.
  EXPECT_TRUE(RunToSubState(10, 0.01));
}

TEST_F(DorvControllerTest, UncorrectedThirtySecondPowerIsPublished) {
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TotalMass = 30; });
  StartRiding(40.0f);
  RunFor(3.0);
  const TqtnTrainerStateRec state = fSessions.GetTrainerState(fSession);
  EXPECT_GT(state.Dorv.UncorrectedPower30s, 10.0f);
  // No power meter: no correction, so it follows the power (the published
  // 30-s average lags behind, averaging 3-s means).
  EXPECT_NEAR(state.Dorv.UncorrectedPower30s, state.PowerAverages[3], 0.15f * state.PowerAverages[3]);
}

TEST_F(DorvControllerTest, ErgTargetAbovePowerRaisesTheGradeAsComputed) {
  // Roller held at 5 m/s, a steady 30 N: 150 W. A trainer grade of 2.5 %
  // roughly balances the forces so the commanded speed stays low.
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TrainerGrade = 2.5f; r.RouteGrade = 2.5f; });
  // Without pedal pulses the 30 N stays steady, so 30 N × 5 m/s gives the 150 W checked below.
  fTrainer->SetPedalFrequency(0.0f);
  ASSERT_TRUE(RunToSubState(5, 1.0));
  fTrainer->SetStalled(true, 5.0f);
  fTrainer->SetRiderForce(30.0f);
  ASSERT_TRUE(RunToSubState(7, 3.0));
  PostCadence(90);  // pedalling is known from the cadence sensor
  RunFor(12.0);
  ASSERT_EQ(fController->SubState(), 7);
  EXPECT_NEAR(fController->Power(), 150.0f, 3.0f);
  EXPECT_NEAR(fController->State().Dorv.SimulatedGrade, 2.5f, 1e-5f);
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TargetPower = 200; });
  ASSERT_TRUE(fController->RunCycle());
  EXPECT_DOUBLE_EQ(fController->ErgGradeStep(), 15.0);
  // The step times the power gap times 0.001: -15 × about 50 W × 0.001 ≈ -0.75.
  EXPECT_NEAR(fController->SimulatedAcceleration(), -15.0f * std::fabs(200.0f - fController->Power()) * 0.001f, 1e-5f);
  EXPECT_NEAR(fController->SimulatedAcceleration(), -0.75f, 0.05f);
  const double erg = Now();
  RunUntil([&] { return Now() - erg >= 5.0; }, 6.0);
  EXPECT_NEAR(fController->State().Dorv.SimulatedGrade, 7.5f, 0.3f);
  RunUntil([&] { return Now() - erg >= 10.5; }, 6.0);
  // By 10.5 s the grade has reached 15 % and holds there.
  EXPECT_NEAR(fController->State().Dorv.SimulatedGrade, 15.0f, 1e-3f);
  // Target below the power: the step turns to -15.
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TargetPower = 100; });
  ASSERT_TRUE(fController->RunCycle());
  EXPECT_DOUBLE_EQ(fController->ErgGradeStep(), -15.0);
  EXPECT_GT(fController->SimulatedAcceleration(), 0.0f);
}

TEST_F(DorvControllerTest, CalibrationCommandSpinsAtTheGivenSpeedAndWithdrawingRunsDown) {
  StartRiding();
  RunFor(1.0);
  ChangeRequest([](TqtnTrainerRequestRec& r) {
    // Command 1 spins the roller at the argument speed, here 8.33 m/s, which is 30 km/h.
    r.DorvCalibrationCommand = 1;
    r.CommandArgument = 8.3333333f;
  });
  ASSERT_TRUE(RunToSubState(8, 0.01));
  RunFor(0.5);
  EXPECT_EQ(fController->SubState(), 8);
  EXPECT_NEAR(fController->State().Dorv.CommandedSpeed, 8.3333333f, 1e-5f);
  EXPECT_TRUE((Flags() & (kStages | qtnDorvDriveOn)) == (kStages | qtnDorvDriveOn));
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.DorvCalibrationCommand = 0; });
  // Withdrawing the command goes straight into the run-down.
  ASSERT_TRUE(RunToSubState(9, 0.01));
}

TEST_F(DorvControllerTest, ResetFlagKeepsTheTotalsAtZeroAndSetsTheResetBit) {
  StartRiding();
  RunFor(2.5);
  EXPECT_GT(fSessions.GetTrainerState(fSession).RidingTime, 1.0);
  EXPECT_GT(fController->Distance(), 0.5);
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.Reset = 1; });
  // For 1500 cycles (1.5 s) the totals read zero on every cycle, and the trainer keeps the reset
  // bit set.
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(fController->RunCycle());
    const TqtnTrainerStateRec state = fSessions.GetTrainerState(fSession);
    ASSERT_EQ(state.RidingTime, 0.0) << i;
    ASSERT_EQ(state.Distance, 0.0f) << i;
    ASSERT_NE(fTrainer->Flags() & qtnDorvReset, 0) << i;
  }
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.Reset = 0; });
  ASSERT_TRUE(fController->RunCycle());
  // Clearing the request clears the bit on the very next cycle.
  EXPECT_EQ(fTrainer->Flags() & qtnDorvReset, 0);
}

TEST_F(DorvControllerTest, RidingFlagChangePostsAtOnceAndEventsArePaced) {
  ASSERT_TRUE(RunToSubState(5, 1.0));
  RunFor(1.0);
  fEvents.clear();
  RunFor(1.0);
  // Ten regular events and one summary per second.
  int regular = 0, summaries = 0;
  // Idle posts about ten regular events and exactly one summary per second.
  for (const auto& e : fEvents) (e->fSummary != 0 ? summaries : regular)++;
  EXPECT_NEAR(regular, 10, 1);
  EXPECT_EQ(summaries, 1);
  fTrainer->SetRiderForce(20.0f);
  ASSERT_TRUE(RunToSubState(7, 5.0));
  fEvents.clear();
  // Entering riding posts at once, with fChanged set, instead of waiting for the next paced event.
  ASSERT_TRUE(fController->RunCycle());  // the first measured cycle in riding
  ASSERT_FALSE(fEvents.empty());
  EXPECT_EQ(fEvents.front()->fChanged, 1);
  EXPECT_EQ(fEvents.front()->fSummary, 0);
  EXPECT_EQ(fEvents.front()->fState.Riding, 1);
  EXPECT_EQ(fEvents.front()->fSessionIndex, fSession);
}

TEST_F(DorvControllerTest, SummaryDeltasAddUpToTheTotals) {
  StartRiding();
  RunFor(4.2);
  double distance = 0, ridingTime = 0;
  for (const auto& e : fEvents) {
    if (e->fSummary != 0) {
      distance += e->fDistanceDelta;
      ridingTime += e->fRidingTimeDelta;
    }
  }
  const TqtnTrainerStateRec last = fEvents.back()->fState;
  EXPECT_GT(distance, 1.0);
  // Summaries carry deltas, so their sum can only fall short of the controller's totals, never
  // exceed them.
  EXPECT_LE(distance, fController->Distance() + 1e-3);
  EXPECT_GT(ridingTime, 2.0);
  EXPECT_LE(ridingTime, last.RidingTime + 1e-6);
}

TEST_F(DorvControllerTest, VoltScaleAfterOneThousandRidingSamples) {
  // The volts-per-count scale starts at 0.8089887.
  EXPECT_NEAR(fController->VoltsPerCount(), 0.8089887f, 1e-7f);
  StartRiding();
  RunFor(1.1);
  // 1.1 s at 1 ms per report gives more than 1000 riding samples, after which the scale is 0.8.
  EXPECT_NEAR(fController->VoltsPerCount(), 0.8f, 1e-6f);
  ASSERT_TRUE(fController->RunCycle());
  // The new scale reaches the session state on the following cycle.
  EXPECT_NEAR(fSessions.GetTrainerState(fSession).Dorv.VoltsPerCount, 0.8f, 1e-6f);
}

TEST_F(DorvControllerTest, VoltScaleIgnoresALowBus) {
  // A bus reading of 300 is too low to be used, so the starting scale stays.
  fTrainer->SetDcBus(300);
  StartRiding();
  RunFor(1.5);
  EXPECT_NEAR(fController->VoltsPerCount(), 0.8089887f, 1e-7f);
}

TEST_F(DorvControllerTest, CoolingOfModelOneFollowsTheMotorTemperature) {
  ASSERT_TRUE(RunToSubState(5, 1.0));
  RunFor(5.0);
  EXPECT_EQ(Flags() & (qtnDorvCooling | qtnDorvStage1), 0);
  // Above 60 °C, cooling and stage 1 come on together.
  fTrainer->SetMotorTemperature(61.0f);
  ASSERT_TRUE(RunUntil([&] { return (fTrainer->Flags() & qtnDorvCooling) != 0; }, 6.0));
  EXPECT_NE(fTrainer->Flags() & qtnDorvStage1, 0);
  EXPECT_GT(fController->State().Dorv.MotorTemp, 60.0f);
  fTrainer->SetMotorTemperature(55.0f);
  RunFor(6.0);
  EXPECT_NE(fTrainer->Flags() & qtnDorvCooling, 0);  // between the limits it stays
  // Below 50 °C both go off; in between, the latch holds.
  fTrainer->SetMotorTemperature(45.0f);
  ASSERT_TRUE(RunUntil([&] { return (fTrainer->Flags() & qtnDorvCooling) == 0; }, 6.0));
  EXPECT_LT(fController->State().Dorv.MotorTemp, 50.0f);
  EXPECT_EQ(fTrainer->Flags() & qtnDorvStage1, 0);
}

TEST_F(DorvControllerTest, CoolingOfModelTwoAlsoFollowsTheCircuitTemperature) {
  Finish();
  Build(2);
  ASSERT_TRUE(RunToSubState(5, 1.0));
  EXPECT_EQ(fController->State().TrainerKind, 6);
  // Model 2 also latches cooling on a circuit temperature of 46 °C, independently of the motor
  // latch.
  fTrainer->SetCircuitTemperature(46.0f);
  ASSERT_TRUE(RunUntil([&] { return (fTrainer->Flags() & qtnDorvCooling) != 0; }, 6.0));
  EXPECT_EQ(fController->State().Dorv.CoolingLatch2, 1);
  EXPECT_EQ(fController->State().Dorv.CoolingLatch1, 0);
  fTrainer->SetMotorTemperature(61.0f);
  RunFor(6.0);
  EXPECT_EQ(fController->State().Dorv.CoolingLatch1, 1);
  fTrainer->SetCircuitTemperature(35.0f);
  RunFor(6.0);
  EXPECT_EQ(fController->State().Dorv.CoolingLatch2, 0);
  // Cooling stays on while either latch holds.
  EXPECT_NE(fTrainer->Flags() & qtnDorvCooling, 0);  // the motor still holds it
  fTrainer->SetMotorTemperature(45.0f);
  ASSERT_TRUE(RunUntil([&] { return (fTrainer->Flags() & qtnDorvCooling) == 0; }, 6.0));
}

TEST_F(DorvControllerTest, DistanceIsAccumulatedInDoublePrecision) {
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TrainerGrade = 0; r.RouteGrade = 0; });
  ASSERT_TRUE(RunToSubState(5, 1.0));
  // A roller held at 8 m/s with cadence posted keeps the ride speed steady, so the distance must
  // equal speed × time.
  fTrainer->SetStalled(true, 8.0f);  // the roller turns at a steady 8 m/s
  ASSERT_TRUE(RunToSubState(7, 3.0));
  PostCadence(90);
  ASSERT_TRUE(fController->RunCycle());
  const double speed = fController->State().RideSpeed;
  const double start = fController->Distance();
  const double t0 = Now();
  RunFor(60.0);
  ASSERT_EQ(fController->SubState(), 7);
  const double expected = speed * (Now() - t0);
  // A 60 s ride at 8 m/s is about 480 m, and the distance must match to 1 cm.
  EXPECT_NEAR(fController->Distance() - start, expected, 0.01);
  // The session stores the distance as a float cast from the double total.
  EXPECT_EQ(fSessions.GetTrainerState(fSession).Distance, static_cast<float>(fController->Distance()));
}

TEST_F(DorvControllerTest, UnpluggedTrainerEndsTheConnectionAndReconnectsFromTheStart) {
  StartRiding();
  fTrainer->SetPlugged(false);
  // Once unplugged, both the cycle and the reconnect fail, and the status drops back to 1.
  EXPECT_FALSE(fController->RunCycle());
  EXPECT_FALSE(fController->RunConnect());
  EXPECT_EQ(fSessions.GetTrainerState(fSession).DeviceStatus, 1);
  fTrainer->SetPlugged(true);
  ASSERT_TRUE(fController->RunConnect());
  ASSERT_TRUE(fController->RunCycle());
  EXPECT_EQ(fSessions.GetTrainerState(fSession).DeviceStatus, 2);
  // After reconnecting, the controller starts over from sub-state 3, like a first connection.
  EXPECT_EQ(fController->SubState(), 3);
  ASSERT_TRUE(RunToSubState(5, 1.0));
}

TEST_F(DorvControllerTest, SilentTrainerFailsTheCycleAfterTheTimeOut) {
  ASSERT_TRUE(RunToSubState(5, 1.0));
  // A silent trainer waits the full read timeout and returns no data.
  fTrainer->SetReportPeriod(0);
  const double before = Now();
  EXPECT_FALSE(fController->RunCycle());
  // The failing cycle takes exactly 0.2 s of virtual time.
  EXPECT_NEAR(Now() - before, 0.2, 1e-6);
}

TEST_F(DorvControllerTest, SlowReportsAreNotLive) {
  // At 20 ms per report the controller stays in sub-state 4 and never goes live.
  fTrainer->SetReportPeriod(0.02);  // 50 reports a second: outside the live window
  RunFor(1.0);
  EXPECT_EQ(fController->SubState(), 4);
  EXPECT_EQ(fController->State().Live, 0);
}

TEST_F(DorvControllerTest, SerialStringsTheParserRefusesLeaveZeros) {
  fController->SetSerialNumber(TqtnSimDorvTrainer::Serial(2, 7, 77));
  EXPECT_EQ(fController->State().SerialParts, (std::array<std::int32_t, 4>{1, 2, 7, 77}));
  // One extra character makes the parser refuse the string, and all four parts are left at zero.
  fController->SetSerialNumber(TqtnSimDorvTrainer::Serial(2, 7, 77) + "9");  // 35 characters
  EXPECT_EQ(fController->State().SerialParts, (std::array<std::int32_t, 4>{}));
  fController->SetSerialNumber("garbage");
  EXPECT_EQ(fController->State().SerialParts, (std::array<std::int32_t, 4>{}));
}

TEST_F(DorvControllerTest, ZeroTorqueSampleCountReadsAsOne) {
  // With a count of 0, the trainer sums one sample but still reports a count of 0.
  fTrainer->SetTorqueSamples(0);
  ASSERT_TRUE(RunToSubState(5, 1.0));
  ASSERT_TRUE(fController->RunCycle());
  // The sum of one "sample" is the reading itself (174 at rest).
  EXPECT_FLOAT_EQ(fController->State().Dorv.TorqueReading, 174.0f);
}

}  // namespace
}  // namespace qtn
