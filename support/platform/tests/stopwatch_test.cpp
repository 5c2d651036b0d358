/*
 * Tests stopwatches and timeouts over a clock interface. The tests inject either a manual clock
 * they advance themselves or the SetClock below, which can be set to any reading, even backwards.
 * A stopwatch reads a counter in one mode, turns ticks into seconds through that mode's frequency,
 * and keeps its reading while stopped. A timeout wraps a stopwatch and picks its mode from a
 * high-resolution flag. The last tests compare the real clocks with CLOCK_MONOTONIC.
 */
#include "support/platform/stopwatch.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>

namespace yrn {
namespace {

// A clock whose reading the test sets directly, including backwards.
class SetClock final : public IyrnClock {
 public:
  std::uint64_t fNow = 1000;
  // The same reading is returned for every mode, so only the frequency sets how ticks become time.
  std::uint64_t ReadCounter(TyrnStopwatchMode) const override { return fNow; }
  std::uint64_t Frequency(TyrnStopwatchMode aMode) const override {
    // Tick-count mode counts 1000 ticks per second; every other mode counts 1,000,000,000.
    return aMode == yrnModeTickCount ? 1000 : 1'000'000'000ull;
  }
  TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode aMode) const override { return aMode; }
};

class StopwatchModes : public ::testing::TestWithParam<TyrnStopwatchMode> {};

TEST_P(StopwatchModes, NewStopwatchReportsZeroUntilStarted) {
  TyrnManualClock clock;
  auto sw = TyrnStopwatchRec::Create(GetParam(), clock);
  EXPECT_TRUE(sw.Stopped());
  clock.AdvanceSeconds(3);
  // An unstarted stopwatch shows 0 elapsed even after the clock moves 3 seconds.
  EXPECT_EQ(sw.ElapsedTicks(), 0u);
  EXPECT_EQ(sw.ElapsedSeconds(), 0.0);
  // Also on the real clock.
  auto real = TyrnStopwatchRec::Create(GetParam());
  yrnSleep(2);
  EXPECT_EQ(real.ElapsedTicks(), 0u);
}

TEST_P(StopwatchModes, StoppedStopwatchKeepsItsReading) {
  TyrnManualClock clock;
  auto sw = TyrnStopwatchRec::Create(GetParam(), clock);
  sw.Start();
  clock.AdvanceMilliseconds(50);
  EXPECT_NEAR(sw.ElapsedSeconds(), 0.050, 1e-12);
  sw.Stop();
  clock.AdvanceSeconds(3600);
  EXPECT_NEAR(sw.ElapsedSeconds(), 0.050, 1e-12);
  EXPECT_NEAR(sw.ElapsedNanoseconds(), 50e6, 1e-3);
  // Start on a stopped stopwatch resets it to zero instead of continuing from 50 ms.
  sw.Start();  // restart
  EXPECT_EQ(sw.ElapsedTicks(), 0u);
  clock.AdvanceMilliseconds(7);
  EXPECT_NEAR(sw.ElapsedSeconds(), 0.007, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(AllModes, StopwatchModes,
                         ::testing::Values(yrnModeTickCount, yrnModePerfCounter, yrnModeTsc));

TEST(Stopwatch, FrequencyAndConversionPerMode) {
  // A starting reading of 2,500,000,000 shows as 2500 ticks in tick-count mode, which at 1000
  // ticks per second is 2.5 s. At 1e9 per second in counter mode the same reading is 2.5e9 ns.
  TyrnManualClock clock(2'500'000'000ull);
  auto ticks = TyrnStopwatchRec::Create(yrnModeTickCount, clock);
  EXPECT_EQ(ticks.Frequency(), 1000u);
  EXPECT_EQ(ticks.ReadCounter(), 2500u);
  EXPECT_DOUBLE_EQ(ticks.NowSeconds(), 2.5);
  auto perf = TyrnStopwatchRec::Create(yrnModePerfCounter, clock);
  EXPECT_EQ(perf.Frequency(), 1'000'000'000u);
  EXPECT_DOUBLE_EQ(perf.NowNanoseconds(), 2.5e9);
}

TEST(Stopwatch, ClockBelowStartGivesZeroNotAWrappedValue) {
  SetClock clock;
  auto sw = TyrnStopwatchRec::Create(yrnModePerfCounter, clock);
  sw.Start();
  // Moving the clock from 1000 back to 10 would give a huge number if subtracted unsigned; elapsed
  // is held at 0 instead.
  clock.fNow = 10;
  EXPECT_EQ(sw.ElapsedTicks(), 0u);
  EXPECT_EQ(sw.ElapsedSeconds(), 0.0);
}

TEST(Stopwatch, IsACopyableValue) {
  TyrnManualClock clock;
  auto sw = TyrnStopwatchRec::Create(yrnModePerfCounter, clock);
  sw.Start();
  clock.AdvanceMilliseconds(10);
  // The copy is made while the stopwatch runs, and it keeps running on its own after the original
  // is stopped.
  TyrnStopwatchRec copy = sw;
  sw.Stop();
  clock.AdvanceMilliseconds(10);
  EXPECT_NEAR(sw.ElapsedSeconds(), 0.010, 1e-12);
  EXPECT_NEAR(copy.ElapsedSeconds(), 0.020, 1e-12) << "the copy runs on";
}

struct TimeoutCase {
  bool highResolution;
  TyrnStopwatchMode expectedMode;
};

class TimeoutModes : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutModes, HalfSecondExpiresAtHalfSecond) {
  TyrnManualClock clock;
  // The flag picks the mode: false gives tick count and true gives the time-stamp counter, as the
  // instantiation below lists.
  auto timeout = TyrnTimeoutRec::Create(0.5, GetParam().highResolution, clock);
  EXPECT_EQ(timeout.Stopwatch().Mode(), GetParam().expectedMode);
  EXPECT_DOUBLE_EQ(timeout.Limit(), 0.5);
  clock.AdvanceSeconds(10);
  // Before the first Restart the timeout reads 0 elapsed, and 0 is below the 0.5 limit.
  EXPECT_FALSE(timeout.Expired()) << "not running before the first Restart";
  timeout.Restart();
  clock.AdvanceMilliseconds(400);
  EXPECT_FALSE(timeout.Expired());
  clock.AdvanceMilliseconds(99);
  EXPECT_FALSE(timeout.Expired());
  clock.AdvanceMilliseconds(1);
  // At 400 + 99 + 1 = 500 ms the elapsed time equals the limit, which counts as expired.
  EXPECT_TRUE(timeout.Expired()) << "expired when the elapsed time reaches the limit";
  timeout.Restart();
  EXPECT_FALSE(timeout.Expired());
}

INSTANTIATE_TEST_SUITE_P(Resolutions, TimeoutModes,
                         ::testing::Values(TimeoutCase{false, yrnModeTickCount},
                                           TimeoutCase{true, yrnModeTsc}));

TEST(Timeout, ZeroLimitIsExpiredAtOnce) {
  TyrnManualClock clock;
  // This timeout is expired without any Restart, because 0 elapsed already reaches a limit of 0.
  EXPECT_TRUE(TyrnTimeoutRec::Create(0.0, false, clock).Expired());
}

TEST(SystemClock, TimeStampStopwatchAgreesWithMonotonicClock) {
  auto sw = TyrnStopwatchRec::Create(yrnModeTsc);
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  sw.Start();
  // The sleep lasts 30 ms. The lower bound leaves 1 ms of slack. The upper bound allows 2% plus
  // 0.1 ms over the monotonic span around Start and Stop.
  yrnSleep(30);
  sw.Stop();
  clock_gettime(CLOCK_MONOTONIC, &b);
  const double reference = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
  EXPECT_GE(sw.ElapsedSeconds(), 0.029);
  EXPECT_LE(sw.ElapsedSeconds(), reference * 1.02 + 1e-4);
}

TEST(SystemClock, TickCountFollowsMonotonicMilliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const std::uint64_t tick = yrnTickCount64();
  // The tick count is read after the monotonic reading, so it cannot be lower. A gap of up to one
  // second is accepted.
  EXPECT_GE(tick, ms);
  EXPECT_LE(tick, ms + 1000);
  yrnYield();
  // After a yield, the tick count must not have gone backwards.
  EXPECT_GE(yrnTickCount64(), tick);
}

}  // namespace
}  // namespace yrn
