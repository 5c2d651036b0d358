/*
 * Tests the time-stamp calibration against fake counters whose rates are known, the fallback from
 * mode 2 to mode 1 when a feature check fails, and the real counter and timer calls on the running
 * machine. The fakes are free functions over global counters, so tests that count calls reset
 * those counters first.
 */
#include "support/platform/tsc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "support/platform/stopwatch.h"
#include "support/platform/timer_resolution.h"

namespace yrn {
namespace {

// A processor whose performance counter moves 1 ms per read and whose
// time-stamp counter runs at three times the performance counter.
std::uint64_t gPerf = 0;
int gFeatureChecks = 0;
std::uint64_t FakePerf() { return gPerf += 1'000'000; }
// Reads without advancing the counter, so each reading is three times the last performance counter
// value and the measured rate comes out at exactly 3e9.
std::uint64_t FakeTsc() { return gPerf * 3; }
bool Yes() { return true; }
// Counts failed feature checks, so a test can prove how often the processor was asked.
bool No() {
  ++gFeatureChecks;
  return false;
}

TyrnTscProbe FakeProbe(bool aInvariant, bool aCpuid = true) {
  TyrnTscProbe probe;
  probe.HasCpuid = aCpuid ? &Yes : &No;
  probe.HasInvariantTsc = aInvariant ? &Yes : &No;
  probe.ReadTsc = &FakeTsc;
  probe.ReadPerformanceCounter = &FakePerf;
  return probe;
}

TEST(TscCalibration, FrequencyFromTheMeasuredWindow) {
  gPerf = 0;
  TyrnTscCalibrator calibrator(FakeProbe(true));
  EXPECT_FALSE(calibrator.Calibrated());
  EXPECT_EQ(calibrator.Frequency(), 0u);
  ASSERT_TRUE(calibrator.Calibrate());
  // With the fakes, first is 1e6 and start is 2e6, so tscStart is 6e6; the wait ends at now =
  // 102e6 with tscEnd = 306e6, and 300e6 counts over 1e8 ns give 3e9 per second.
  EXPECT_EQ(calibrator.Frequency(), 3'000'000'000u);
  const std::uint64_t perfAfter = gPerf;
  EXPECT_TRUE(calibrator.Calibrate());
  // A second Calibrate takes the early return, so it must not read the performance counter again.
  EXPECT_EQ(gPerf, perfAfter) << "calibrated once";

  auto clock = yrnMakeCounterClock(calibrator);
  EXPECT_EQ(clock->EffectiveMode(yrnModeTsc), yrnModeTsc);
  auto sw = TyrnStopwatchRec::Create(yrnModeTsc, *clock);
  EXPECT_EQ(sw.Mode(), yrnModeTsc);
  EXPECT_EQ(sw.Frequency(), 3'000'000'000u);
}

struct FallbackCase {
  bool cpuid;
  bool invariant;
};

class TscFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(TscFallback, WithoutInvariantCounterModeTwoBecomesOne) {
  gFeatureChecks = 0;
  TyrnTscCalibrator calibrator(FakeProbe(GetParam().invariant, GetParam().cpuid));
  auto clock = yrnMakeCounterClock(calibrator);
  auto sw = TyrnStopwatchRec::Create(yrnModeTsc, *clock);
  EXPECT_EQ(sw.Mode(), yrnModePerfCounter);
  EXPECT_EQ(sw.Frequency(), yrnPerformanceFrequency);
  EXPECT_EQ(clock->Frequency(yrnModeTsc), yrnPerformanceFrequency);
  EXPECT_FALSE(calibrator.Calibrate());
  // Calibrate checks the CPUID probe first and stops at a false answer, so in either case exactly
  // one No call runs, and the later Calibrate does not ask again.
  EXPECT_EQ(gFeatureChecks, 1) << "the processor is asked once";
}

INSTANTIATE_TEST_SUITE_P(Features, TscFallback,
                         ::testing::Values(FallbackCase{true, false}, FallbackCase{false, true}));

TEST(TscCalibration, ModesZeroAndOneNeverCalibrate) {
  gPerf = 0;
  TyrnTscCalibrator calibrator(FakeProbe(true));
  auto clock = yrnMakeCounterClock(calibrator);
  EXPECT_EQ(TyrnStopwatchRec::Create(yrnModeTickCount, *clock).Mode(), yrnModeTickCount);
  EXPECT_EQ(TyrnStopwatchRec::Create(yrnModePerfCounter, *clock).Mode(), yrnModePerfCounter);
  // Modes 0 and 1 never call Calibrate, so no measurement has run.
  EXPECT_FALSE(calibrator.Calibrated());
}

TEST(TscCalibration, RealCounterLeavesPrioritiesAlone) {
  // Calibrating must not reset the priority of the process or the thread.
  errno = 0;
  // getpriority can return -1 as a real priority, so errno, cleared just before, is what tells a
  // failure apart.
  const int before = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const bool usable = yrnCalibrateTsc();
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
  if (usable) {
    // Only a plausibility range for a real processor; the exact rate depends on the machine.
    EXPECT_GT(yrnTscFrequency(), 100'000'000u);
    EXPECT_LT(yrnTscFrequency(), 20'000'000'000u);
    EXPECT_EQ(yrnSystemClock().EffectiveMode(yrnModeTsc), yrnModeTsc);
  } else {
    EXPECT_EQ(yrnSystemClock().EffectiveMode(yrnModeTsc), yrnModePerfCounter);
  }
  const std::uint64_t a = yrnReadTsc();
  const std::uint64_t b = yrnReadTsc();
  EXPECT_LE(a, b);
  // yrnReadTsc clears bit 63, so every reading fits a signed 64-bit value.
  EXPECT_EQ(a >> 63, 0u) << "top bit cleared";
}

TEST(TimerResolution, RequestsAreHarmless) {
  EXPECT_GE(yrnTimerMinPeriod(), 1u);
  // Both requests change nothing on this platform and always report success.
  EXPECT_TRUE(yrnTimerBeginPeriod(yrnTimerMinPeriod()));
  EXPECT_TRUE(yrnTimerEndPeriod(yrnTimerMinPeriod()));
}

}  // namespace
}  // namespace yrn
