// TCountingClock: a manual clock as the engine reads it, with its reads
// counted. A test that holds the render thread knows from the count that a
// hand-over waiting on another thread has looked at the time (it reads the
// time of its call first, then the time at each check).
//
// Any thread reads it; the count is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/platform/clock.h"

namespace qtn {

class TCountingClock final : public yrn::IyrnClock {
 public:
  explicit TCountingClock(const yrn::TyrnManualClock& aClock) : fClock(aClock) {}
  std::uint64_t ReadCounter(yrn::TyrnStopwatchMode aMode) const override {
    fReads.fetch_add(1, std::memory_order_acq_rel);
    return fClock.ReadCounter(aMode);
  }
  std::uint64_t Frequency(yrn::TyrnStopwatchMode aMode) const override { return fClock.Frequency(aMode); }
  yrn::TyrnStopwatchMode EffectiveMode(yrn::TyrnStopwatchMode aMode) const override {
    return fClock.EffectiveMode(aMode);
  }
  std::uint64_t Reads() const { return fReads.load(std::memory_order_acquire); }

 private:
  const yrn::TyrnManualClock& fClock;
  mutable std::atomic<std::uint64_t> fReads{0};
};

}  // namespace qtn
