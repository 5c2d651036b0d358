#include "support/platform/clock.h"

#include <time.h>

namespace yrn {
namespace {

std::uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

class TyrnSystemClock final : public IyrnClock {
 public:
  std::uint64_t ReadCounter(TyrnStopwatchMode aMode) const override {
    const std::uint64_t ns = MonotonicNanoseconds();
    return aMode == yrnModeTickCount ? ns / 1'000'000ull : ns;
  }
  std::uint64_t Frequency(TyrnStopwatchMode aMode) const override {
    return aMode == yrnModeTickCount ? 1000ull : 1'000'000'000ull;
  }
  TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode aMode) const override {
    return aMode == yrnModeTickCount ? yrnModeTickCount : yrnModePerfCounter;
  }
};

}  // namespace

const IyrnClock& yrnSystemClock() {
  static const TyrnSystemClock clock;
  return clock;
}

}  // namespace yrn
