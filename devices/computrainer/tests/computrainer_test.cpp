// The CompuTrainer controller against the simulated trainer on in-memory
// ports, step by step in virtual time: every frame read moves the manual
// clock on by one frame period (20 ms unless said otherwise).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "devices/ant/ant_events.h"
#include "devices/computrainer/computrainer.h"
#include "devices/computrainer/testing/sim_computrainer.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"

namespace qtn {
namespace {

// The port the fixture's trainer is plugged into; the tests compare PortName() with it and unplug
// it by this name.
constexpr const char* kPort = "/dev/ttyUSB2";

// Each test runs in virtual time. Make() wires the controller to the manual clock, the in-memory
// bus, a Post that collects events, and a Pause that advances the clock and counts pauses. A test
// must call Make() or StartRunning() before stepping.
class ComputrainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fServer = std::make_unique<yrn::TyrnEventServerMainThread>(std::make_shared<yrn::TyrnPumpedUiThreadSync>());
    fTrainer = std::make_shared<TqtnSimComputrainer>();
    fTrainer->SetSpeedCounts(1000);  // 9.1458 m/s
    fTrainer->SetPower(200);
    fTrainer->SetHeartRate(120);
    fTrainer->SetCadence(90);
    // The bus shares fClock, so reads on its ports move virtual time; 0.02 is the frame period in
    // seconds.
    fBus = std::make_shared<TqtnSimSerialBus>(fClock, 0.02);
    fBus->Add(kPort, fTrainer);
  }
  // The controller is reset before fServer because Make() handed it the server's raw pointer.
  void TearDown() override {
    if (fCt) {
      fCt->RunEnd();
      fCt.reset();
    }
    fServer.reset();
  }

  // Reads fBus when called, so a test that swaps in another bus must do it before Make().
  void Make() {
    TqtnComputrainerContext context;
    context.Sessions = &fSessions;
    context.Clock = &fClock;
    context.EventServer = fServer.get();
    context.Post = [this](std::shared_ptr<const TqtnEventTrainer> aEvent) { fEvents.push_back(std::move(aEvent)); };
    // A pause only moves the clock and counts, so the search's back-off costs no real time and can
    // be checked through fPauses.
    context.Pause = [this](std::uint32_t aMs) {
      fClock.AdvanceMilliseconds(aMs);
      ++fPauses;
    };
    context.Ports = fBus;
    // The lambda holds its own copy of the bus pointer, so NewPort keeps using this bus even if
    // fBus is replaced later.
    auto bus = fBus;
    context.NewPort = [bus] { return bus->NewPort(); };
    fCt = std::make_unique<TqtnComputrainer>(context);
    fCt->SetOnFrame([this](const TqtnComputrainerFrame& aFrame) { fFrames.push_back(aFrame); });
    ASSERT_TRUE(fCt->RunBegin());
  }
  void Steps(int aCount) {
    for (int i = 0; i < aCount; ++i) {
      ASSERT_TRUE(fCt->RunStep());
    }
  }
  // Steps until the state is reached; the steps taken, or -1.
  int StepsToState(std::uint8_t aState, int aLimit = 1000) {
    for (int i = 1; i <= aLimit; ++i) {
      // A failed step ends the search with -1. The count starts at 1, so the result is the number
      // of steps run, including the one that reached the state.
      if (!fCt->RunStep()) return -1;
      if (fCt->ControllerState() == aState) return i;
    }
    return -1;
  }
  // State 3 is where Running() reports 1, as the rate-window test shows.
  void StartRunning() {
    Make();
    ASSERT_GT(StepsToState(3), 0);
  }
  double Now() const { return static_cast<double>(fClock.Nanoseconds()) * 1e-9; }
  TqtnTrainerStateRec State() const { return fSessions.GetTrainerState(fCt->SessionIndex()); }
  void ChangeRequest(const std::function<void(TqtnTrainerRequestRec&)>& aChange) {
    fSessions.UpdateTrainerRequest(fCt->SessionIndex(), aChange);
  }

  yrn::TyrnManualClock fClock;
  // Declared after fClock, so the clock exists when the session store is built on it.
  TqtnSharedSession fSessions{fClock};
  std::unique_ptr<yrn::TyrnEventServerMainThread> fServer;
  std::shared_ptr<TqtnSimComputrainer> fTrainer;
  std::shared_ptr<TqtnSimSerialBus> fBus;
  std::unique_ptr<TqtnComputrainer> fCt;
  std::vector<std::shared_ptr<const TqtnEventTrainer>> fEvents;
  std::vector<TqtnComputrainerFrame> fFrames;
  int fPauses = 0;
};

// Checks the published state right after RunBegin(), before any step has run.
TEST_F(ComputrainerTest, TakesASessionAndPublishesItsStartState) {
  const int before = fSessions.Count();
  Make();
  EXPECT_EQ(fSessions.Count(), before + 1);
  const TqtnTrainerStateRec s = State();
  EXPECT_EQ(s.TrainerKind, 2);
  EXPECT_EQ(s.Live, 1);
  EXPECT_EQ(s.Extrapolate, 1);
  EXPECT_EQ(s.CycleTime, 1.0);
  EXPECT_EQ(s.CycleRate, 1.0);
  EXPECT_EQ(s.Riding, 0);
  EXPECT_EQ(fCt->Running(), 0);
}

// The bus lists four ports: one held by another program, one silent, one answering wrongly, and
// the fixture's trainer. A single step must skip the first port, wait out the second, reject the
// third and link to the fourth.
TEST_F(ComputrainerTest, ProbesOnlyFreePortsAndSkipsWrongAnswers) {
  auto busyTrainer = std::make_shared<TqtnSimComputrainer>();
  auto wrongTrainer = std::make_shared<TqtnSimComputrainer>();
  wrongTrainer->SetAnswer("Nope!!");
  auto bus = std::make_shared<TqtnSimSerialBus>(fClock, 0.02);
  bus->Add("/dev/ttyACM0", busyTrainer);
  bus->SetBusy("/dev/ttyACM0", true);
  bus->Add("/dev/ttyS0", nullptr);  // a silent port
  bus->Add("/dev/ttyUSB0", wrongTrainer);
  bus->Add(kPort, fTrainer);
  fBus = bus;
  Make();
  const double start = Now();
  // One step performs the whole search.
  Steps(1);
  EXPECT_EQ(fCt->ControllerState(), 1);
  EXPECT_EQ(fCt->PortName(), kPort);
  EXPECT_EQ(busyTrainer->BytesReceived(), 0u);  // held by another program: nothing written
  EXPECT_EQ(wrongTrainer->Handshakes(), 1);
  EXPECT_EQ(fTrainer->Handshakes(), 1);
  // The silent port cost its 2000 ms answer time-out.
  EXPECT_NEAR(Now() - start, 2.0, 1e-6);
  // A port answered correctly, so the search did not pause.
  EXPECT_EQ(fPauses, 0);
}

// With no ports, every step pauses once.
TEST_F(ComputrainerTest, WithoutPortsOrAnswersTheSearchPausesAndRepeats) {
  fBus = std::make_shared<TqtnSimSerialBus>(fClock, 0.02);
  Make();
  Steps(3);
  EXPECT_EQ(fPauses, 3);
  EXPECT_EQ(fCt->ControllerState(), 0);
  auto wrong = std::make_shared<TqtnSimComputrainer>();
  wrong->SetAnswer("Linkup");
  fBus->Add(kPort, wrong);
  // Each of the next two steps handshakes once with the wrong trainer, rejects it and pauses: 3 +
  // 2 = 5 pauses.
  Steps(2);
  EXPECT_EQ(fPauses, 5);
  EXPECT_EQ(wrong->Handshakes(), 2);
  EXPECT_EQ(fCt->ControllerState(), 0);
}

// The controller moves from state 0 through 1 (linked) and 2 (first command sent) to 3 (running).
TEST_F(ComputrainerTest, StartsWithAFlatSlopeAndRunsOnceTheRateWindowIsFull) {
  Make();
  Steps(1);
  ASSERT_EQ(fCt->ControllerState(), 1);
  Steps(1);
  ASSERT_EQ(fCt->ControllerState(), 2);
  ASSERT_EQ(fTrainer->Commands().size(), 1u);
  EXPECT_EQ(fTrainer->Commands()[0].Mode, qtnCtModeSlope);
  EXPECT_EQ(fTrainer->Commands()[0].Value, 0);
  EXPECT_TRUE(fTrainer->Commands()[0].CheckOk);
  // The first frame starts the monitor; a hundred intervals fill it.
  int steps = 0;
  while (fCt->ControllerState() == 2) {
    EXPECT_EQ(fCt->Running(), 0);
    Steps(1);
    ++steps;
  }
  EXPECT_EQ(steps, 101);
  EXPECT_EQ(fCt->ControllerState(), 3);
  EXPECT_EQ(fCt->Running(), 1);
  Steps(1);
  EXPECT_EQ(fCt->AverageWindow(), 50);  // 50 frames per second
  const TqtnTrainerStateRec s = State();
  EXPECT_EQ(s.Live, 1);
  // The frame period is 0.02 s, so the rate is 1 / 0.02 = 50 per second.
  EXPECT_NEAR(s.CycleTime, 0.02, 1e-9);
  EXPECT_NEAR(s.CycleRate, 50.0, 1e-3);
  EXPECT_EQ(fTrainer->BadCommands(), 0);
}

TEST_F(ComputrainerTest, SendsOneCommandEveryElevenFramesChosenByTheRequest) {
  StartRunning();
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TargetPower = 150; });
  const std::size_t before = fTrainer->Commands().size();
  const std::uint64_t sentBefore = fTrainer->FramesSent();
  Steps(11);
  auto commands = fTrainer->Commands();
  ASSERT_EQ(commands.size(), before + 1);
  EXPECT_EQ(commands.back().Mode, qtnCtModeErg);
  EXPECT_EQ(commands.back().Value, 150);
  EXPECT_TRUE(commands.back().CheckOk);
  // The new command went out within the eleven frames just stepped.
  EXPECT_LE(commands.back().AtFrame - sentBefore, 11u);

  ChangeRequest([](TqtnTrainerRequestRec& r) {
    r.TargetPower = 0;
    r.TrainerGrade = 20;
  });
  Steps(11);
  commands = fTrainer->Commands();
  ASSERT_EQ(commands.size(), before + 2);
  EXPECT_EQ(commands.back().Mode, qtnCtModeSlope);
  // The expectations tie grade 20 to a slope value of 150 and grade -5 to -50.
  EXPECT_EQ(commands.back().Value, 150);
  EXPECT_TRUE(commands.back().CheckOk);
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TrainerGrade = -5; });
  Steps(11);
  commands = fTrainer->Commands();
  EXPECT_EQ(commands.back().Value, -50);
  EXPECT_TRUE(commands.back().CheckOk);
  // A target of 1 W or less is no ERG target.
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.TargetPower = 1; });
  Steps(11);
  EXPECT_EQ(fTrainer->Commands().back().Mode, qtnCtModeSlope);
  // Four commands were added since `before`: ERG 150, slope at grade 20, slope at grade -5, and
  // the slope chosen for a 1 W target.
  EXPECT_EQ(fTrainer->Commands().size(), before + 4);
  EXPECT_EQ(fTrainer->BadCommands(), 0);
}

TEST_F(ComputrainerTest, FramesFillTheSessionsState) {
  // The flag makes the trainer's own cadence count, and it later shows up as SerialParts[3] == 1.
  fTrainer->SetCadenceFlag(true);
  StartRunning();
  Steps(10);
  const TqtnTrainerStateRec s = State();
  // The speed is the counts times a fixed factor per count: 1000 counts give about 9.1458 m/s.
  EXPECT_NEAR(s.MeasuredSpeed, 1000 * 0.009145822784810126, 1e-5);
  EXPECT_NEAR(s.RideSpeed, s.MeasuredSpeed, 1e-6);  // no ERG target and a video lag of 0: divisor 1
  EXPECT_EQ(s.SmoothedPower, 200);
  EXPECT_EQ(s.DisplayPower, 200);
  EXPECT_EQ(s.HeartRate, 120);
  EXPECT_EQ(s.Cadence, 90);
  EXPECT_EQ(s.Riding, 1);
  EXPECT_EQ(s.TrainerKind, 2);
  EXPECT_NEAR(s.PowerAverages[0], 200, 1e-3);
  // The last frame's raw values in the serial-number space.
  const TqtnComputrainerFrame& last = fFrames.back();
  EXPECT_EQ(s.SerialParts[0] & 0xFFFF, last.K);
  EXPECT_EQ((s.SerialParts[0] >> 16) & 0xFFFF, last.Type);
  EXPECT_EQ(s.SerialParts[1] & 0xFFFF, last.Low);
  EXPECT_EQ((s.SerialParts[1] >> 16) & 0xFFFF, last.Value);
  // This part holds a float bit pattern that reads back as 0.0.
  EXPECT_EQ(std::bit_cast<float>(s.SerialParts[2]), 0.0f);
  EXPECT_EQ(s.SerialParts[3], 1);  // the trainer's cadence flag
}

TEST_F(ComputrainerTest, DistanceAndRidingTimeAccumulateInDoublePrecision) {
  StartRunning();
  // Reset is held for one step and then cleared, so d0 is measured after the reset has taken
  // effect.
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.Reset = 1; });
  Steps(1);
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.Reset = 0; });
  const double d0 = fCt->Distance();
  // The speed is rounded to float so the expected sum matches a float speed accumulated in double.
  // 3000 frames × 0.02 s × 9.1458 m/s ≈ 548.75 m.
  const float speed = static_cast<float>(1000 * 0.009145822784810126);
  const int frames = 3000;  // one minute
  Steps(frames);
  EXPECT_NEAR(fCt->Distance() - d0, static_cast<double>(speed) * 0.02 * frames, 1e-6);
  const TqtnTrainerStateRec s = State();
  EXPECT_EQ(s.Distance, static_cast<float>(fCt->Distance()));
  // The step taken during the reset counts as well: 0.02 × 3001 = 60.02 s.
  EXPECT_NEAR(s.RidingTime, 0.02 * (frames + 1), 1e-9);
  // The totals restart with a count of 1 and one update.
  EXPECT_NEAR(s.AveragePower, 200.0 * (frames + 2) / (frames + 3), 1e-3);
  EXPECT_NEAR(s.Energy, s.AveragePower * s.RidingTime * 0.001, 1e-3);
  EXPECT_EQ(s.MaximumPower, 200);
}

TEST_F(ComputrainerTest, PostsEveryTenthOfASecondAndASummaryEverySecond) {
  StartRunning();
  // These steps move past the start, and the events they post are then cleared.
  Steps(5);
  fEvents.clear();
  Steps(500);  // ten seconds
  int regular = 0;
  int summaries = 0;
  double distance = 0;
  for (const auto& e : fEvents) {
    EXPECT_EQ(e->fSessionIndex, fCt->SessionIndex());
    if (e->fSummary != 0) {
      ++summaries;
      distance += e->fDistanceDelta;
      // A tolerance of 0.021 allows about one frame period of jitter at the summary boundary.
      EXPECT_NEAR(e->fRidingTimeDelta, 1.0, 0.021);
    } else {
      ++regular;
    }
  }
  // Posting every 0.1 s over 10 s gives about 100 events; ±1 absorbs where the frame boundaries
  // fall.
  EXPECT_NEAR(regular, 100, 1);
  EXPECT_NEAR(summaries, 10, 1);
  // Each summary covers about one second at 9.1458 m/s.
  EXPECT_NEAR(distance, 9.1458 * summaries, 0.3);
}

TEST_F(ComputrainerTest, APairedPowerMeterAndHeartRateStrapFillIn) {
  // The trainer reports no heart rate, so the strap's 140 must fill in.
  fTrainer->SetHeartRate(0);
  StartRunning();
  ChangeRequest([](TqtnTrainerRequestRec& r) { r.PowerFactor = 1.2f; });
  yrn::TyrnAntSensorsState ant;
  ant.fStickPresent = 1;
  ant.fSlots[yrn::yrnAntSlotPowerMeter].fLive = 1;
  ant.fPowerMeterPower = 250;
  ant.fSlots[yrn::yrnAntSlotHeartRate].fLive = 1;
  ant.fHeartRate = 140;
  ant.fSlots[yrn::yrnAntSlotCadence].fLive = 1;
  ant.fCadenceSensorCadence = 77;
  fServer->Post(std::make_shared<yrn::TyrnEventAntSensors>(ant));
  Steps(6);
  TqtnTrainerStateRec s = State();
  // The meter's 250 W times a PowerFactor of 1.2 gives 300.
  EXPECT_NEAR(s.SmoothedPower, 300, 1e-3);
  EXPECT_EQ(s.HeartRate, 140);
  EXPECT_EQ(s.Cadence, 77);  // the trainer reports no cadence of its own

  // The trainer's own heart rate wins; with its cadence flag set, so does
  // its cadence.
  fTrainer->SetHeartRate(110);
  fTrainer->SetCadenceFlag(true);
  Steps(6);
  s = State();
  EXPECT_EQ(s.HeartRate, 110);
  EXPECT_EQ(s.Cadence, 90);
  // Without the stick the trainer's power stands.
  ant.fStickPresent = 0;
  fServer->Post(std::make_shared<yrn::TyrnEventAntSensors>(ant));
  Steps(6);
  // This stays at 200 although PowerFactor is still 1.2, so the factor scales only the meter's
  // reading.
  EXPECT_EQ(State().SmoothedPower, 200);
}

TEST_F(ComputrainerTest, AnUnpluggedTrainerReturnsToTheSearchAndIsFoundAgain) {
  StartRunning();
  fBus->SetPlugged(kPort, false);
  // One step notices the lost port and drops to state 0.
  Steps(1);
  EXPECT_EQ(fCt->ControllerState(), 0);
  EXPECT_EQ(fCt->Running(), 0);
  Steps(1);
  EXPECT_EQ(fPauses, 1);  // nothing listed
  fBus->SetPlugged(kPort, true);
  // Once the port is plugged back in, the next step links again: this is the trainer's second
  // handshake.
  Steps(1);
  EXPECT_EQ(fCt->ControllerState(), 1);
  EXPECT_EQ(fTrainer->Handshakes(), 2);
  // A new connection waits for a full rate window again.
  EXPECT_EQ(StepsToState(3), 102);
}

TEST_F(ComputrainerTest, AFrameTimeOutEndsTheConnection) {
  StartRunning();
  // With no frame types, the trainer has linked but sends nothing.
  fTrainer->SetFrameTypes({});  // linked but silent
  const double start = Now();
  Steps(1);
  EXPECT_EQ(fCt->ControllerState(), 0);
  // The connection ends after 1.0 s of virtual time without a frame.
  EXPECT_NEAR(Now() - start, 1.0, 1e-6);
}

TEST_F(ComputrainerTest, StoppingFreesThePortAndClearsTheRunningFlag) {
  StartRunning();
  // Called directly here. TearDown calls RunEnd() again, but only after this test has started a
  // new run.
  fCt->RunEnd();
  EXPECT_EQ(fCt->Running(), 0);
  EXPECT_EQ(fCt->ControllerState(), 0);
  EXPECT_TRUE(fCt->PortName().empty());
  ASSERT_TRUE(fCt->RunBegin());
  Steps(1);
  EXPECT_EQ(fCt->ControllerState(), 1);  // a new search found it again
}

}  // namespace
}  // namespace qtn
