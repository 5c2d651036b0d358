/*
 * Reads the processor's time-stamp counter and CLOCK_MONOTONIC, measures the time-stamp rate
 * against the monotonic clock once per calibrator, and serves both counters through a clock that
 * maps stopwatch modes to them. Every read in the measurement and in the clock goes through the
 * calibrator's probe, so a fake probe replaces the hardware. The counter clock keeps a reference,
 * so its calibrator must outlive it. The first mode 2 request on a clock pays for the measurement
 * of about 100 ms; later requests return at once.
 */
#include "support/platform/tsc.h"

#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define YRN_X86 1
#endif

namespace yrn {

bool yrnHasCpuid() {
#if YRN_X86
  // A maximum basic leaf of 0 is taken as no usable CPUID.
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

bool yrnHasInvariantTsc() {
#if YRN_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 1 is queried only when the processor reports that it exists.
  if (__get_cpuid_max(0, nullptr) < 1) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((edx & (1u << 4)) == 0) return false;
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u) return false;
  __cpuid(0x80000007u, eax, ebx, ecx, edx);
  return (edx & (1u << 8)) != 0;
#else
  return false;
#endif
}

std::uint64_t yrnReadTsc() {
#if YRN_X86
  // The fence keeps earlier loads from being reordered past the counter read.
  _mm_lfence();
  return __rdtsc() & 0x7FFFFFFFFFFFFFFFull;
#else
  return yrnReadPerformanceCounter();
#endif
}

std::uint64_t yrnReadPerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

bool TyrnTscCalibrator::Calibrate() {
  // Fast path after the first run: fDone is stored with release after fFrequency, so an acquire
  // read of true also sees the final frequency.
  if (fDone.load(std::memory_order_acquire)) return Calibrated();
  std::lock_guard<std::mutex> lock(fLock);
  if (!fDone.load(std::memory_order_relaxed)) {
    // A processor without CPUID is never asked about the invariant counter. A measurement of 0
    // also leaves Calibrated false, and like a failed check it is not retried.
    if (fProbe.HasCpuid() && fProbe.HasInvariantTsc()) {
      fFrequency.store(Measure(), std::memory_order_release);
    }
    // The processor's features do not change: a failed check is final.
    fDone.store(true, std::memory_order_release);
  }
  return Calibrated();
}

std::uint64_t TyrnTscCalibrator::Measure() const {
  // Unlike the original, priorities are left alone: the measurement holds
  // over 100 ms and needs no elevation.
  const std::uint64_t window = fProbe.fPerformanceFrequency / 10;
  // Spins until the counter changes, so the window starts on a fresh tick rather than part way
  // through one.
  std::uint64_t first = fProbe.ReadPerformanceCounter();
  std::uint64_t start;
  do {
    start = fProbe.ReadPerformanceCounter();
  } while (start <= first);
  const std::uint64_t tscStart = fProbe.ReadTsc();
  std::uint64_t now;
  do {
    now = fProbe.ReadPerformanceCounter();
  } while (now - start < window);
  const std::uint64_t tscEnd = fProbe.ReadTsc();
  // Counts are scaled by 10 * window (the counter rate, when that rate is a multiple of 10) and
  // divided by the elapsed time. The 128-bit product keeps a large count times 1e9 from
  // overflowing. Elapsed time can exceed window when a read lands late, and the division accounts
  // for that.
  const unsigned __int128 numerator =
      static_cast<unsigned __int128>(tscEnd - tscStart) * 10u * window;
  const std::uint64_t frequency = static_cast<std::uint64_t>(numerator / (now - start));
  return frequency;
}

TyrnTscCalibrator& yrnTscCalibrator() {
  static TyrnTscCalibrator calibrator;
  return calibrator;
}

bool yrnCalibrateTsc() { return yrnTscCalibrator().Calibrate(); }

std::uint64_t yrnTscFrequency() { return yrnTscCalibrator().Frequency(); }

namespace {

class TyrnCounterClock final : public IyrnClock {
 public:
  explicit TyrnCounterClock(TyrnTscCalibrator& aCalibrator) : fCalibrator(aCalibrator) {}

  std::uint64_t ReadCounter(TyrnStopwatchMode aMode) const override {
    switch (EffectiveMode(aMode)) {
      case yrnModeTickCount:
        // Milliseconds: with the default probe, nanoseconds are divided by 1e6.
        return fCalibrator.Probe().ReadPerformanceCounter() /
               (fCalibrator.Probe().fPerformanceFrequency / 1000);
      case yrnModeTsc:
        return fCalibrator.Probe().ReadTsc();
      default:
        return fCalibrator.Probe().ReadPerformanceCounter();
    }
  }
  std::uint64_t Frequency(TyrnStopwatchMode aMode) const override {
    switch (EffectiveMode(aMode)) {
      case yrnModeTickCount:
        return 1000;
      case yrnModeTsc:
        return fCalibrator.Frequency();
      default:
        return fCalibrator.Probe().fPerformanceFrequency;
    }
  }
  TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode aMode) const override {
    if (aMode == yrnModeTickCount) return yrnModeTickCount;
    if (aMode == yrnModePerfCounter) return yrnModePerfCounter;
    // Any mode other than 0 and 1 is treated as mode 2 and falls back to mode 1 when calibration
    // fails.
    return fCalibrator.Calibrate() ? yrnModeTsc : yrnModePerfCounter;
  }

 private:
  TyrnTscCalibrator& fCalibrator;
};

}  // namespace

std::unique_ptr<IyrnClock> yrnMakeCounterClock(TyrnTscCalibrator& aCalibrator) {
  return std::make_unique<TyrnCounterClock>(aCalibrator);
}

}  // namespace yrn
