// The processor's time-stamp counter, calibrated once per process against
// the monotonic clock (the "performance counter", 1e9 counts per second).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "support/platform/clock.h"

namespace yrn {

// True when the processor has the CPUID instruction.
bool yrnHasCpuid();
// True when the processor reports an invariant time-stamp counter (leaf 1
// EDX bit 4, extended leaf 0x80000007 EDX bit 8).
bool yrnHasInvariantTsc();
// The time-stamp counter after a load fence, top bit cleared.
std::uint64_t yrnReadTsc();
// The performance counter: CLOCK_MONOTONIC in nanoseconds.
std::uint64_t yrnReadPerformanceCounter();
inline constexpr std::uint64_t yrnPerformanceFrequency = 1'000'000'000ull;

// Calibrates the process-wide time-stamp frequency once (about 100 ms in
// the first caller; concurrent callers wait for it). True when mode 2 can
// be used.
bool yrnCalibrateTsc();
// The calibrated counts per second, 0 before a successful calibration.
std::uint64_t yrnTscFrequency();

// What the calibration reads; tests replace it.
struct TyrnTscProbe {
  bool (*HasCpuid)() = &yrnHasCpuid;
  bool (*HasInvariantTsc)() = &yrnHasInvariantTsc;
  std::uint64_t (*ReadTsc)() = &yrnReadTsc;
  std::uint64_t (*ReadPerformanceCounter)() = &yrnReadPerformanceCounter;
  std::uint64_t fPerformanceFrequency = yrnPerformanceFrequency;
};

// One calibration of the time-stamp frequency, done at most once and
// safely when several threads ask at the same time. The process uses one
// instance (yrnTscCalibrator()); tests make their own with a fake probe.
class TyrnTscCalibrator {
 public:
  explicit TyrnTscCalibrator(const TyrnTscProbe& aProbe = TyrnTscProbe{}) : fProbe(aProbe) {}

  // Runs the calibration when it has not run; true when the counter can be
  // used. A processor without an invariant counter is asked only once.
  bool Calibrate();
  bool Calibrated() const { return fFrequency.load(std::memory_order_acquire) != 0; }
  // Counts per second; 0 until calibrated.
  std::uint64_t Frequency() const { return fFrequency.load(std::memory_order_acquire); }
  const TyrnTscProbe& Probe() const { return fProbe; }

 private:
  std::uint64_t Measure() const;

  TyrnTscProbe fProbe;
  std::mutex fLock;
  std::atomic<bool> fDone{false};
  std::atomic<std::uint64_t> fFrequency{0};
};

TyrnTscCalibrator& yrnTscCalibrator();

// A clock over the monotonic clock (modes 0 and 1) and the calibrator's
// time-stamp counter (mode 2, which falls back to mode 1 when the counter
// cannot be used). yrnSystemClock() is such a clock over yrnTscCalibrator().
std::unique_ptr<IyrnClock> yrnMakeCounterClock(TyrnTscCalibrator& aCalibrator);

}  // namespace yrn
