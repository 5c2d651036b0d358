/*
 * Reports the monotonic clock's resolution in whole milliseconds, computed once on the first call;
 * the begin and end requests do nothing.
 */
#include "support/platform/timer_resolution.h"

#include <time.h>

namespace yrn {

std::uint32_t yrnTimerMinPeriod() {
  static const std::uint32_t minPeriod = [] {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return std::uint32_t{0};
    const std::uint64_t ns = static_cast<std::uint64_t>(res.tv_sec) * 1'000'000'000ull +
                             static_cast<std::uint64_t>(res.tv_nsec);
    // Rounds up, so a 1 ns resolution gives (1 + 999999) / 1000000 = 1 ms.
    const std::uint64_t ms = (ns + 999'999ull) / 1'000'000ull;
    return static_cast<std::uint32_t>(ms < 1 ? 1 : ms);
  }();
  return minPeriod;
}

bool yrnTimerBeginPeriod(std::uint32_t /*aPeriod*/) { return true; }
bool yrnTimerEndPeriod(std::uint32_t /*aPeriod*/) { return true; }

}  // namespace yrn
