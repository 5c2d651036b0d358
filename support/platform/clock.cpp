#include "support/platform/clock.h"

#include "support/platform/tsc.h"

namespace yrn {

const IyrnClock& yrnSystemClock() {
  // Never destroyed: stopwatches in other static objects may read it late.
  static const IyrnClock* const clock = yrnMakeCounterClock(yrnTscCalibrator()).release();
  return *clock;
}

std::uint64_t yrnNanosecondsNow(const IyrnClock& aClock) {
  const std::uint64_t lFrequency = aClock.Frequency(yrnModePerfCounter);
  const std::uint64_t lCount = aClock.ReadCounter(yrnModePerfCounter);
  if (lFrequency == 1'000'000'000ull || lFrequency == 0) return lCount;
  // Whole seconds and the rest apart: the count times 1e9 would overflow.
  return lCount / lFrequency * 1'000'000'000ull + lCount % lFrequency * 1'000'000'000ull / lFrequency;
}

}  // namespace yrn
