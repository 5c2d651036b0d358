// Clock sources behind every stopwatch, time-out and rate in the program.
//
// Production code reads the system clock; tests inject a ManualClock and
// move time by hand, so that no test depends on the machine's speed.
#pragma once

#include <atomic>
#include <cstdint>

namespace yrn {

// Clock source of a stopwatch (one byte in the original records):
// 0 tick count (milliseconds), 1 performance counter, 2 time-stamp counter.
using TyrnStopwatchMode = std::uint8_t;

constexpr TyrnStopwatchMode yrnModeTickCount = 0;
constexpr TyrnStopwatchMode yrnModePerfCounter = 1;
constexpr TyrnStopwatchMode yrnModeTsc = 2;

// One clock: a counter per mode and that counter's frequency.
class IyrnClock {
 public:
  virtual ~IyrnClock() = default;
  // Current count of the mode's counter.
  virtual std::uint64_t ReadCounter(TyrnStopwatchMode aMode) const = 0;
  // Counts per second of the mode's counter.
  virtual std::uint64_t Frequency(TyrnStopwatchMode aMode) const = 0;
  // Mode actually used when aMode is asked for (2 becomes 1 without an
  // invariant time-stamp counter).
  virtual TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode aMode) const = 0;
};

// The process's real clock: CLOCK_MONOTONIC for modes 0 and 1 (frequency
// 1e9 for mode 1) and the calibrated time-stamp counter for mode 2.
const IyrnClock& yrnSystemClock();

// The clock's performance counter now, in nanoseconds: exact, rounded
// down (a counter of frequency 0 is taken as nanoseconds).
std::uint64_t yrnNanosecondsNow(const IyrnClock& aClock);

// A clock that moves only when told to. All modes derive from one
// nanosecond value: mode 0 counts milliseconds, modes 1 and 2 nanoseconds.
// Thread-safe: a test thread may advance it while workers read it.
class TyrnManualClock final : public IyrnClock {
 public:
  explicit TyrnManualClock(std::uint64_t aStartNanoseconds = 1'000'000'000ull)
      : fNanoseconds(aStartNanoseconds) {}

  std::uint64_t ReadCounter(TyrnStopwatchMode aMode) const override {
    const std::uint64_t ns = fNanoseconds.load(std::memory_order_acquire);
    return aMode == yrnModeTickCount ? ns / 1'000'000ull : ns;
  }
  std::uint64_t Frequency(TyrnStopwatchMode aMode) const override {
    return aMode == yrnModeTickCount ? 1000ull : 1'000'000'000ull;
  }
  TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode aMode) const override {
    return aMode > yrnModeTsc ? yrnModePerfCounter : aMode;
  }

  void AdvanceNanoseconds(std::uint64_t aNanoseconds) {
    fNanoseconds.fetch_add(aNanoseconds, std::memory_order_acq_rel);
  }
  void AdvanceMilliseconds(double aMilliseconds) {
    AdvanceNanoseconds(static_cast<std::uint64_t>(aMilliseconds * 1e6));
  }
  void AdvanceSeconds(double aSeconds) {
    AdvanceNanoseconds(static_cast<std::uint64_t>(aSeconds * 1e9));
  }
  std::uint64_t Nanoseconds() const { return fNanoseconds.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> fNanoseconds;
};

}  // namespace yrn
