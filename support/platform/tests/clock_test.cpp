/*
 * Checks the clock layer: a manual clock derives each mode's count and frequency from one
 * nanosecond value, yrnNanosecondsNow converts a fixed counter reading to nanoseconds across edge
 * cases, and the system clock does not go backwards between two reads.
 */
#include "support/platform/clock.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

TEST(ManualClock, ModesDeriveFromOneNanosecondValue) {
  TyrnManualClock clock(0);
  // 1500 ms is 1'500'000'000 ns; tick-count mode reports milliseconds and the nanosecond modes
  // report nanoseconds.
  clock.AdvanceMilliseconds(1500);
  EXPECT_EQ(clock.ReadCounter(yrnModeTickCount), 1500u);
  EXPECT_EQ(clock.ReadCounter(yrnModePerfCounter), 1'500'000'000u);
  EXPECT_EQ(clock.Frequency(yrnModeTickCount), 1000u);
  EXPECT_EQ(clock.Frequency(yrnModeTsc), 1'000'000'000u);
}

// A performance counter standing at a count, of a frequency.
class TFixedClock final : public IyrnClock {
 public:
  // The same count and frequency for every mode asked, so the test pins down exactly what is
  // converted.
  TFixedClock(std::uint64_t aCount, std::uint64_t aFrequency) : fCount(aCount), fFrequency(aFrequency) {}
  std::uint64_t ReadCounter(TyrnStopwatchMode) const override { return fCount; }
  std::uint64_t Frequency(TyrnStopwatchMode) const override { return fFrequency; }
  TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode) const override { return yrnModePerfCounter; }

 private:
  std::uint64_t fCount;
  std::uint64_t fFrequency;
};

TEST(NanosecondsNow, ConvertsTheCounterExactly) {
  struct TCase {
    std::uint64_t Count;
    std::uint64_t Frequency;
    std::uint64_t Nanoseconds;
  };
  // 10'000'001 counts at 10 MHz are 100 ns each, giving 1'000'000'100; one count at 3 Hz is
  // 333'333'333.3 ns, truncated.
  const TCase lCases[] = {
      {123'456'789'012ull, 1'000'000'000ull, 123'456'789'012ull},  // already nanoseconds
      {42, 0, 42},                                                 // no frequency: taken as it is
      {10'000'001, 10'000'000, 1'000'000'100},                     // 10 MHz
      {1, 3, 333'333'333},                                         // rounded down
      // A day at 10 MHz: the count times 1e9 overflows 64 bits.
      {864'000'000'000ull, 10'000'000, 86'400'000'000'000ull},
  };
  for (const TCase& c : lCases) {
    EXPECT_EQ(yrnNanosecondsNow(TFixedClock(c.Count, c.Frequency)), c.Nanoseconds)
        << c.Count << " at " << c.Frequency;
  }
}

TEST(SystemClock, IsMonotonic) {
  const IyrnClock& clock = yrnSystemClock();
  const auto a = clock.ReadCounter(yrnModePerfCounter);
  const auto b = clock.ReadCounter(yrnModePerfCounter);
  // Two reads in a row may be equal; only a smaller second reading fails.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace yrn
