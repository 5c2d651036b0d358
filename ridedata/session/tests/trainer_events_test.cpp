/*
 * Tests the trainer events and the pacer that turns per-cycle state into events. Constructors copy
 * their payload. Steady riding yields regular events and one summary per second whose deltas add
 * up to the totals. A riding change is posted in the same cycle. ResetTotals makes the next
 * summary count from zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ridedata/session/trainer_events.h"

namespace qtn {
namespace {

TEST(TrainerEvents, ConstructorsCopyTheirPayload) {
  TqtnTrainerStateRec state;
  state.Distance = 12.0f;
  TqtnTrainerRequestRec request;
  request.TargetPower = 200.0f;
  // The arguments follow the order the pacer uses: session, changed, distance delta, state,
  // request, summary flag, riding-time delta, energy delta.
  const TqtnEventTrainer event(3, 1, 1.5f, state, request, 1, 1.0f, 0.2f);
  state.Distance = 99.0f;
  EXPECT_EQ(event.fSessionIndex, 3);
  EXPECT_EQ(event.fState.Distance, 12.0f);
  EXPECT_EQ(event.fRequest.TargetPower, 200.0f);
  EXPECT_EQ(event.fEnergyDelta, 0.2f);
  TqtnDataUser user;
  user.SignInName = "a";
  const TqtnEventOnUserChanged changed(user);
  user.SignInName = "b";
  EXPECT_EQ(changed.fUser.SignInName, "a");
}

class Pacer : public ::testing::Test {
 protected:
  yrn::TyrnManualClock fClock;
  std::vector<std::shared_ptr<const TqtnEventTrainer>> fEvents;
  // Session index 2, and a callback that collects the events so nothing goes to the event server.
  TqtnTrainerEventPacer fPacer{2, fClock, [this](std::shared_ptr<const TqtnEventTrainer> e) { fEvents.push_back(e); }};

  // fSummary is 0 for regular events and 1 for summaries.
  int Count(std::uint8_t aSummary) const {
    int n = 0;
    for (const auto& e : fEvents) n += e->fSummary == aSummary ? 1 : 0;
    return n;
  }
};

TEST_F(Pacer, SteadyRidingGivesOneSummaryPerSecond) {
  TqtnTrainerStateRec state;
  state.Riding = 1;
  // 100 cycles a second for 10 s at 5 m/s and 200 W.
  for (int i = 1; i <= 1000; ++i) {
    fClock.AdvanceMilliseconds(10);
    // Each 10-ms cycle adds 0.01 s, 0.05 m (5 m/s × 0.01 s) and 0.002 kJ (200 W × 0.01 s = 2 J).
    state.RidingTime = i * 0.01;
    state.Distance = static_cast<float>(i * 0.05);
    state.Energy = static_cast<float>(i * 0.002);
    fPacer.Cycle(state, {}, false);
  }
  EXPECT_GE(Count(0), 100);
  // A summary is due each time a full second has passed on the clock, which gives ten over 10 s.
  EXPECT_EQ(Count(1), 10);
  double distance = 0, time = 0, energy = 0;
  for (const auto& e : fEvents) {
    EXPECT_EQ(e->fSessionIndex, 2);
    if (e->fSummary == 0) {
      // Regular events carry zero deltas, so only summaries add to the sums.
      EXPECT_EQ(e->fDistanceDelta, 0.0f);
      continue;
    }
    distance += e->fDistanceDelta;
    time += e->fRidingTimeDelta;
    energy += e->fEnergyDelta;
  }
  // Each summary is the difference from the previous mark, so the summaries add up to the final
  // totals.
  EXPECT_NEAR(distance, state.Distance, 1e-3);
  EXPECT_NEAR(time, state.RidingTime, 1e-4);
  EXPECT_NEAR(energy, state.Energy, 1e-4);
}

TEST_F(Pacer, ARidingChangeIsReportedInTheSameCycle) {
  TqtnTrainerStateRec state;
  fClock.AdvanceMilliseconds(10);
  fPacer.Cycle(state, {}, false);
  // Neither threshold has been reached after 10 ms with no change.
  EXPECT_TRUE(fEvents.empty());
  state.Riding = 1;
  fClock.AdvanceMilliseconds(10);
  fPacer.Cycle(state, {}, true);
  ASSERT_EQ(fEvents.size(), 1u);
  // aChanged posts at once, without waiting for the 0.1-s timer.
  EXPECT_EQ(fEvents[0]->fChanged, 1);
  EXPECT_EQ(fEvents[0]->fState.Riding, 1);
}

TEST_F(Pacer, SummaryAfterAResetCountsFromZero) {
  TqtnTrainerStateRec state;
  state.Distance = 500.0f;
  state.RidingTime = 100.0;
  state.Energy = 20.0f;
  fClock.AdvanceSeconds(1.0);
  fPacer.Cycle(state, {}, false);
  // The controller restarts its totals.
  fPacer.ResetTotals();
  state.Distance = 3.0f;
  state.RidingTime = 0.5;
  state.Energy = 0.1f;
  fClock.AdvanceSeconds(1.0);
  // The first cycle posted a summary and left marks of 500, 100 and 20; that summary is discarded
  // here.
  fEvents.clear();
  fPacer.Cycle(state, {}, false);
  ASSERT_EQ(Count(1), 1);
  const auto& summary = fEvents.back();
  // The reset set the marks to 0, so the deltas equal the new totals rather than 3 − 500.
  EXPECT_EQ(summary->fDistanceDelta, 3.0f);
  EXPECT_EQ(summary->fRidingTimeDelta, 0.5f);
  EXPECT_EQ(summary->fEnergyDelta, 0.1f);
}

}  // namespace
}  // namespace qtn
