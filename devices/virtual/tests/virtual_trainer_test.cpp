// The virtual trainer in virtual time: the simulated rider without any
// hardware, and whole rides against the ANT server and the simulated stick
// with a power meter, a heart-rate strap, a speed sensor and an FE-C trainer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_stick.h"
#include "devices/virtual/virtual_trainer.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"

namespace qtn {
namespace {

using yrn::TyrnAntSlot;

// The same key goes to the simulated stick and to the server in Make.
const std::array<std::uint8_t, 8> kTestKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

// The bus without a relay: the test thread plays the UI thread.
class TTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TTestBus() override { Destroy(); }

 protected:
  // Nothing wakes a UI thread: posted events wait until Step calls fBus.Dispatch.
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

// fTime is the virtual time at which the test's subscriber received the event.
struct TEventSeen {
  double fTime;
  std::shared_ptr<const TqtnEventTrainer> fEvent;
};

class VirtualTrainerTest : public ::testing::Test {
 protected:
  VirtualTrainerTest() : fSessions(fClock) {
    // Installed before any trainer is made, so the trainer's Subscribe finds this bus.
    yrn::yrnSetEventServer(&fBus);
    fEvents = fBus.CreateSubscriber();
    fEvents->Subscribe<TqtnEventTrainer>([this](const TqtnEventTrainer& aEvent) {
      // The bus holds the object; keep a copy of what matters.
      fSeen.push_back({Seconds(), std::make_shared<TqtnEventTrainer>(
                                      aEvent.fSessionIndex, aEvent.fChanged, aEvent.fDistanceDelta, aEvent.fState,
                                      aEvent.fRequest, aEvent.fSummary, aEvent.fRidingTimeDelta, aEvent.fEnergyDelta)});
    });
    // The global persists across tests, so each fixture starts from 200 W.
    qtnSetSimulatedPower(200);
  }
  // The trainer goes first because it holds the server's raw pointer and its Stop unsubscribes
  // through yrnEventServer; the global is cleared last.
  ~VirtualTrainerTest() override {
    fTrainer.reset();
    fServer.reset();
    fBus.RemoveSubscriber(fEvents);
    yrn::yrnSetEventServer(nullptr);
  }

  double Seconds() const { return static_cast<double>(fClock.Nanoseconds()) / 1e9; }

  // With aStick, the ANT server on the simulated stick with aConfig.
  void Make(bool aStick, const yrn::TyrnAntConfigRec& aConfig = yrn::TyrnAntConfigRec::Default()) {
    // Without a stick fServer stays null, so the trainer posts its trainer commands as events.
    if (aStick) {
      fSim = std::make_shared<yrn::TyrnSimAntStick>(fClock, kTestKey);
      for (const auto& lDevice : fDevices) fSim->Attach(lDevice);
      yrn::TyrnAntServer::TOptions lOptions;
      lOptions.fClock = &fClock;
      // No worker threads: the test drives every cycle itself.
      lOptions.fStartWorker = false;
      // The server's waits advance the manual clock, so the three-second loop below ends.
      lOptions.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
      fServer = std::make_unique<yrn::TyrnAntServer>(std::make_shared<yrn::TyrnSimAntStickProvider>(fSim), kTestKey,
                                                     lOptions);
      fServer->ApplyConfig(aConfig);
      // Set the stick up and let every sensor come in.
      const double lEnd = Seconds() + 3;
      while (Seconds() < lEnd) fServer->RunCycle();
    }
    TqtnBikeVirtualBikeTrainer::TOptions lOptions;
    lOptions.fClock = &fClock;
    lOptions.fSessions = &fSessions;
    lOptions.fAntServer = fServer.get();
    lOptions.fStartWorker = false;
    fTrainer = std::make_unique<TqtnBikeVirtualBikeTrainer>(lOptions);
    // DoNotCoast 1 and VideoLag 1 (a scale of 1) are the baseline each test then changes.
    TqtnTrainerRequestRec lRequest;
    lRequest.TotalMass = 85;
    lRequest.CdA = 0.4f;
    lRequest.RollingResistance = 0.004f;
    lRequest.WheelCircumference = 2096;
    lRequest.PowerFactor = 1;
    lRequest.DoNotCoast = 1;
    lRequest.VideoLag = 1;
    fSessions.SetTrainerRequest(fTrainer->SessionIndex(), lRequest);
  }
  static yrn::TyrnAntConfigRec Paired(std::initializer_list<std::tuple<TyrnAntSlot, std::uint16_t, std::uint8_t>> aSlots) {
    yrn::TyrnAntConfigRec lConfig = yrn::TyrnAntConfigRec::Default();
    // Only the listed slots scan, each for the given device number and kind.
    lConfig.SetAllScanFlags(false);
    for (const auto& [lSlot, lDevice, lKind] : aSlots) {
      lConfig.fSlots[lSlot].fScan = 1;
      lConfig.fSlots[lSlot].fDevice = yrn::TyrnAntSearchRec::Create(lDevice, 0, lKind);
    }
    return lConfig;
  }

  // One 10 ms step: the stick's pages that are due, the UI thread's pass,
  // one trainer cycle, the test's own subscriber.
  void Step() {
    fClock.AdvanceMilliseconds(10);
    if (fSim) {
      while (fSim->DataWaiting()) fServer->RunCycle();
    }
    // The bus pass precedes the trainer's cycle, so what the server posted this step is handed on
    // before the trainer dispatches its own subscriber.
    fBus.Dispatch();
    fTrainer->RunCycle();
    fEvents->Dispatch();
  }
  void RideFor(double aSeconds) {
    // Rounded rather than truncated: 0.99 * 100 may come out just below 99 and would truncate to
    // 98 steps.
    const auto lSteps = static_cast<int>(std::lround(aSeconds * 100));
    for (int i = 0; i < lSteps; ++i) Step();
  }
  void ChangeRequest(const std::function<void(TqtnTrainerRequestRec&)>& aChange) {
    fSessions.UpdateTrainerRequest(fTrainer->SessionIndex(), aChange);
  }
  TqtnTrainerStateRec StoredState() const { return fSessions.GetTrainerState(fTrainer->SessionIndex()); }
  std::vector<TEventSeen> Regular() const {
    std::vector<TEventSeen> lResult;
    for (const auto& lSeen : fSeen) {
      if (lSeen.fEvent->fSummary == 0) lResult.push_back(lSeen);
    }
    return lResult;
  }
  std::vector<TEventSeen> Summaries() const {
    std::vector<TEventSeen> lResult;
    for (const auto& lSeen : fSeen) {
      if (lSeen.fEvent->fSummary != 0) lResult.push_back(lSeen);
    }
    return lResult;
  }
  // Regular events at least every 0.1 s from aFrom on; summaries every
  // second whose deltas add up to the totals.
  void ExpectPacing(double aFrom) const {
    const auto lRegular = Regular();
    ASSERT_GE(lRegular.size(), 2u);
    for (std::size_t i = 1; i < lRegular.size(); ++i) {
      // Gaps that begin before aFrom are skipped, which leaves out the window-filling time before
      // the first event.
      if (lRegular[i - 1].fTime < aFrom) continue;
      // Steps are 10 ms, so a regular gap may be at most 0.1 s plus rounding.
      EXPECT_LE(lRegular[i].fTime - lRegular[i - 1].fTime, 0.1 + 1e-6);
    }
    const auto lSummaries = Summaries();
    ASSERT_GE(lSummaries.size(), 2u);
    double lDistance = 0, lRidingTime = 0, lEnergy = 0;
    for (std::size_t i = 0; i < lSummaries.size(); ++i) {
      if (i > 0) {
        // One 10 ms step of slack around the one-second spacing.
        EXPECT_NEAR(lSummaries[i].fTime - lSummaries[i - 1].fTime, 1.0, 0.0101);
      }
      lDistance += lSummaries[i].fEvent->fDistanceDelta;
      lRidingTime += lSummaries[i].fEvent->fRidingTimeDelta;
      lEnergy += lSummaries[i].fEvent->fEnergyDelta;
    }
    const TqtnTrainerStateRec& lLast = lSummaries.back().fEvent->fState;
    EXPECT_NEAR(lDistance, lLast.Distance, 0.01);
    EXPECT_NEAR(lRidingTime, lLast.RidingTime, 1e-3);
    EXPECT_NEAR(lEnergy, lLast.Energy, 1e-3);
  }

  // Declared before fSessions, which is built from it.
  yrn::TyrnManualClock fClock;
  TTestBus fBus;
  TqtnSharedSession fSessions;
  yrn::IyrnMessagePumpRef fEvents;
  std::vector<TEventSeen> fSeen;
  // Filled before Make, which attaches them to the stick.
  std::vector<std::shared_ptr<yrn::TyrnSimAntDevice>> fDevices;
  std::shared_ptr<yrn::TyrnSimAntStick> fSim;
  std::unique_ptr<yrn::TyrnAntServer> fServer;
  std::unique_ptr<TqtnBikeVirtualBikeTrainer> fTrainer;
};

// After the window fills, the no-stick path stores cleared values and returns before any Post, so
// fSeen stays empty.
TEST_F(VirtualTrainerTest, NoStickAndNoTestModeStoresZeroesAndPostsNothing) {
  Make(false);
  fTrainer->SetPaused(false);
  RideFor(3);
  const TqtnTrainerStateRec lState = StoredState();
  EXPECT_EQ(lState.Riding, 0);
  EXPECT_EQ(lState.SmoothedPower, 0);
  EXPECT_EQ(lState.RideSpeed, 0);
  EXPECT_TRUE(fSeen.empty());
}

TEST_F(VirtualTrainerTest, TestModeRidesAtTheSimulatedPowerWithoutHardware) {
  Make(false);
  fTrainer->SetTestMode(true);
  const double lStart = Seconds();
  fTrainer->SetPaused(false);
  // Nothing is stored while the cycle window fills (151 cycles).
  RideFor(1.5);
  EXPECT_EQ(StoredState().TimeStamp, 0);
  // The 151st step stores the first state.
  Step();
  Step();
  const TqtnTrainerStateRec lFirst = StoredState();
  EXPECT_NE(lFirst.TimeStamp, 0);
  EXPECT_EQ(lFirst.Riding, 1);
  // The first smoothed sample is the simulated 200 W.
  EXPECT_FLOAT_EQ(lFirst.SmoothedPower, 200);
  EXPECT_EQ(lFirst.TrainerKind, 1);
  // The first riding cycle posts a regular event with the changed flag.
  ASSERT_FALSE(fSeen.empty());
  EXPECT_EQ(fSeen.front().fEvent->fChanged, 1);
  // Posted in step 151 after that step's bus pass, so it is received in step 152, at 1.52 s.
  EXPECT_NEAR(fSeen.front().fTime - lStart, 1.52, 0.011);
  RideFor(5);
  qtnSetSimulatedPower(250);
  // 99 steps leave one 200 W sample in the 100-sample average.
  RideFor(0.99);
  EXPECT_LT(StoredState().SmoothedPower, 250);
  Step();
  // The 100th step flushes the last old sample.
  EXPECT_FLOAT_EQ(StoredState().SmoothedPower, 250);
  RideFor(5);
  // From 1.6 s on, the gap before the first event is excluded.
  ExpectPacing(lStart + 1.6);
  // Speed from the power model on the flat, the distance from the speed.
  const TqtnTrainerStateRec lState = StoredState();
  EXPECT_GT(lState.RideSpeed, 8);
  EXPECT_LT(lState.RideSpeed, 13);
  EXPECT_FLOAT_EQ(lState.Distance, static_cast<float>(fTrainer->DistanceMetres()));
  // Cycles 151 to 1252 are processed, 1102 cycles of 0.01 s, which comes to 11.02 s.
  EXPECT_NEAR(lState.RidingTime, 11.0, 0.1);
  // The summary carries the second's mean power.
  // (held from 0 at its first sample, as the statistics record does).
  EXPECT_NEAR(Summaries().back().fEvent->fState.CurrentPower, 250, 3);
}

TEST_F(VirtualTrainerTest, SimulatedPowerKeys) {
  qtnSetSimulatedPower(200);
  // 800 steps of 5 W from 200 would reach 4200, so the result is the cap.
  for (int i = 0; i < 800; ++i) qtnSimulatedPowerIncrease();
  EXPECT_EQ(qtnSimulatedPower(), 3700);
  qtnSetSimulatedPower(200);
  // 50 steps of 5 W take off 250 from 200, so the result floors at 0.
  for (int i = 0; i < 50; ++i) qtnSimulatedPowerDecrease();
  EXPECT_EQ(qtnSimulatedPower(), 0);
  // Leaves the shared global at its starting value.
  qtnSetSimulatedPower(200);
}

TEST_F(VirtualTrainerTest, VideoLagSlowsTheRideOnlyWithoutATarget) {
  Make(false);
  fTrainer->SetTestMode(true);
  fTrainer->SetPaused(false);
  RideFor(10);
  const float lNormal = StoredState().RideSpeed;
  ChangeRequest([](TqtnTrainerRequestRec& aRequest) { aRequest.VideoLag = 2; });
  Step();
  // VideoLag 2 gives a scale of 0.5, which halves the speed.
  EXPECT_NEAR(StoredState().RideSpeed, lNormal * 0.5f, 0.05f);
  // A target of 10 W or more turns the lag scale off.
  ChangeRequest([](TqtnTrainerRequestRec& aRequest) { aRequest.TargetPower = 150; });
  Step();
  Step();
  EXPECT_NEAR(StoredState().RideSpeed, lNormal, 0.05f);
}

TEST_F(VirtualTrainerTest, FecTrainerWithPowerMeterAndHeartRate) {
  auto lTrainer = std::make_shared<yrn::TyrnSimFecTrainer>(4242);
  auto lMeter = std::make_shared<yrn::TyrnSimPowerMeter>(1111, yrn::TyrnSimPowerMeter::Kind::PowerOnly);
  auto lStrap = std::make_shared<yrn::TyrnSimHeartRateStrap>(2222, 141);
  lMeter->SetPower(230);
  fDevices = {lTrainer, lMeter, lStrap};
  Make(true, Paired({{yrn::yrnAntSlotFecTrainer, 4242, yrn::yrnAntKindFecTrainer},
                     {yrn::yrnAntSlotPowerMeter, 1111, yrn::yrnAntKindPowerMeter},
                     {yrn::yrnAntSlotHeartRate, 2222, yrn::yrnAntKindHeartRate}}));
  ChangeRequest([](TqtnTrainerRequestRec& aRequest) {
    aRequest.RouteGrade = 2;
    aRequest.TrainerGrade = 2;
  });
  const double lStart = Seconds();
  fTrainer->SetPaused(false);
  RideFor(6);
  const TqtnTrainerStateRec lState = Regular().back().fEvent->fState;
  // FE-C live gives kind 4, ahead of smart and classic.
  EXPECT_EQ(lState.TrainerKind, 4);
  EXPECT_EQ(lState.HeartRate, 141);
  EXPECT_EQ(lState.Riding, 1);
  // Power comes from the meter, not the trainer's model.
  EXPECT_FLOAT_EQ(lState.SmoothedPower, 230);
  ExpectPacing(lStart + 1.6);
  // The grade reached the trainer as page 51 (2 % is the word 20200).
  const auto HasTrackPage = [&lTrainer](double aFrom, std::uint8_t aLow, std::uint8_t aHigh) {
    for (const auto& lPage : lTrainer->Received()) {
      if (lPage.fTime >= aFrom && lPage.fData[0] == 0x33 && lPage.fData[5] == aLow && lPage.fData[6] == aHigh) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(HasTrackPage(0, 0xE8, 0x4E));
  // A grade change in the session's request: page 51 within a second.
  // (Pages carry the stick's time.)
  const double lChanged = fSim->Time();
  ChangeRequest([](TqtnTrainerRequestRec& aRequest) { aRequest.TrainerGrade = -3; });
  RideFor(1.0);
  EXPECT_TRUE(HasTrackPage(lChanged, 0xF4, 0x4C));  // 19700
  // An ERG target above 10 W goes out as page 49.
  const double lErg = fSim->Time();
  ChangeRequest([](TqtnTrainerRequestRec& aRequest) { aRequest.TargetPower = 180; });
  RideFor(1.0);
  // 180 W is above 10, so SetTargetPower puts the server in ERG mode.
  EXPECT_EQ(fServer->WorkingTrainerParams().fMode, yrn::yrnAntTrainerModeErg);
  const auto lPages = lTrainer->Received();
  EXPECT_TRUE(std::any_of(lPages.begin(), lPages.end(), [lErg](const auto& aPage) {
    return aPage.fTime >= lErg && aPage.fData == std::vector<std::uint8_t>{0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD0, 0x02};
  }));
  // The trainer calls the server every cycle while FE-C is live, yet the test expects the pages on
  // air more than 0.25 s apart.
  for (std::size_t i = 1; i < lPages.size(); ++i) EXPECT_GT(lPages[i].fTime - lPages[i - 1].fTime, 0.25);
}

TEST_F(VirtualTrainerTest, SpeedSensorOnlyTakesPowerFromTheResistanceCurve) {
  auto lSensor = std::make_shared<yrn::TyrnSimSpeedCadenceSensor>(3333, yrn::TyrnSimSpeedCadenceSensor::Kind::Speed);
  lSensor->SetSpeed(8.0);
  fDevices = {lSensor};
  Make(true, Paired({{yrn::yrnAntSlotSpeed, 3333, yrn::yrnAntKindSpeed}}));
  fTrainer->SetPaused(false);
  RideFor(6);
  const TqtnTrainerStateRec lState = StoredState();
  EXPECT_EQ(lState.TrainerKind, 1);
  EXPECT_EQ(lState.Riding, 1);
  EXPECT_NEAR(lState.MeasuredSpeed, 8.0, 0.3);
  // No user-changed event is posted, so the trainer still uses curve index 0.
  const float lCurve = qtnTrainerResistanceByIndex(0).PowerAtSpeed(lState.MeasuredSpeed);
  EXPECT_GT(lCurve, 50);
  EXPECT_NEAR(lState.SmoothedPower, lCurve, 3);
}

TEST_F(VirtualTrainerTest, ClassicTrainerRidesOnPowerAlone) {
  auto lMeter = std::make_shared<yrn::TyrnSimPowerMeter>(1111, yrn::TyrnSimPowerMeter::Kind::PowerOnly);
  lMeter->SetPower(250);
  fDevices = {lMeter};
  Make(true, Paired({{yrn::yrnAntSlotPowerMeter, 1111, yrn::yrnAntKindPowerMeter}}));
  fTrainer->SetPaused(false);
  RideFor(4);
  const TqtnTrainerStateRec lState = StoredState();
  EXPECT_EQ(lState.Riding, 1);
  EXPECT_FLOAT_EQ(lState.SmoothedPower, 250);
  // A classic trainer's speed comes from the physics on the meter's power.
  EXPECT_GT(lState.RideSpeed, 2);
}

}  // namespace
}  // namespace qtn
