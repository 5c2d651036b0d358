/*
 * Checks that concurrent first use of a calibrator measures only once and that every thread sees
 * the same frequency, both with atomic fake counters and with the process-wide system clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/platform/stopwatch.h"
#include "support/platform/tsc.h"

namespace yrn {
namespace {

std::atomic<std::uint64_t> gPerf{0};
std::atomic<int> gMeasurements{0};
// fetch_add returns the old value, so adding the step again gives the value just stored; each
// concurrent read advances the counter exactly once.
std::uint64_t FakePerf() { return gPerf.fetch_add(1'000'000) + 1'000'000; }
std::uint64_t FakeTsc() { return gPerf.load() * 2; }
bool Yes() { return true; }
bool CountedYes() {
  ++gMeasurements;
  return true;
}

TEST(TscCalibrationThreaded, SixteenThreadsSeeOneFrequency) {
  TyrnTscProbe probe;
  probe.HasCpuid = &Yes;
  // HasInvariantTsc is called only inside the calibrator's locked first run, so this count is the
  // number of measurements.
  probe.HasInvariantTsc = &CountedYes;
  probe.ReadTsc = &FakeTsc;
  probe.ReadPerformanceCounter = &FakePerf;
  TyrnTscCalibrator calibrator(probe);
  auto clock = yrnMakeCounterClock(calibrator);

  std::vector<std::uint64_t> seen(16);
  // All threads spin until go is set, so they reach the calibrator at nearly the same time.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = TyrnStopwatchRec::Create(yrnModeTsc, *clock).Frequency();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(gMeasurements.load(), 1);
  EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen[0], 0u);
}

TEST(TscCalibrationThreaded, SystemClockCalibratesOnceAcrossThreads) {
  std::vector<std::uint64_t> seen(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] { seen[i] = yrnSystemClock().Frequency(yrnModeTsc); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace yrn
