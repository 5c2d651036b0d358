/*
 * Measures intervals on an IyrnClock: a stopwatch counts ticks from Start to Stop, or to now while
 * running, and divides by the mode's frequency for time. A time-out pairs such a stopwatch with a
 * limit in seconds. The free helpers read the system clock's tick-count mode, sleep and yield.
 */
#include "support/platform/stopwatch.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace yrn {

std::uint64_t yrnTickCount64() { return yrnSystemClock().ReadCounter(yrnModeTickCount); }

void yrnSleep(std::uint32_t aMilliseconds) {
  // 2500 ms splits into 2 s and 500'000'000 ns.
  timespec request{static_cast<time_t>(aMilliseconds / 1000),
                   static_cast<long>(aMilliseconds % 1000) * 1'000'000L};
  // On a signal, nanosleep stores what is left and the loop sleeps only that remainder, so the
  // full time passes; other errors end it.
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void yrnYield() { sched_yield(); }

TyrnStopwatchRec::TyrnStopwatchRec() : fClock(&yrnSystemClock()) {}

TyrnStopwatchRec TyrnStopwatchRec::Create(TyrnStopwatchMode aMode, const IyrnClock& aClock) {
  TyrnStopwatchRec result;
  result.fClock = &aClock;
  // The mode is resolved once, before any reading, so every later count uses the same counter.
  result.fMode = aClock.EffectiveMode(aMode);
  // Start then Stop fix both counts at the present reading; copying the stop count over the start
  // makes elapsed exactly 0.
  result.Start();
  result.Stop();
  result.fStartCount = result.fStopCount;
  return result;
}

void TyrnStopwatchRec::Start() {
  fStopped = false;
  fStartCount = ReadCounter();
}

void TyrnStopwatchRec::Stop() {
  fStopped = true;
  fStopCount = ReadCounter();
}

std::uint64_t TyrnStopwatchRec::Frequency() const { return fClock->Frequency(fMode); }

std::uint64_t TyrnStopwatchRec::ReadCounter() const { return fClock->ReadCounter(fMode); }

std::uint64_t TyrnStopwatchRec::ElapsedTicks() const {
  const std::uint64_t end = fStopped ? fStopCount : ReadCounter();
  // A reading below the start gives 0 rather than a wrapped huge difference.
  return end > fStartCount ? end - fStartCount : 0;
}

double TyrnStopwatchRec::ElapsedNanoseconds() const {
  const std::uint64_t frequency = Frequency();
  if (frequency == 0) return 0.0;
  // 3000 ticks at 1000 per second give 3.0 s, then 3e9 ns; a zero frequency gives 0 rather than
  // dividing by it.
  return static_cast<double>(ElapsedTicks()) / static_cast<double>(frequency) * 1e9;
}

double TyrnStopwatchRec::ElapsedSeconds() const { return ElapsedNanoseconds() / 1e9; }

double TyrnStopwatchRec::NowNanoseconds() const {
  const std::uint64_t frequency = Frequency();
  if (frequency == 0) return 0.0;
  return static_cast<double>(ReadCounter()) / static_cast<double>(frequency) * 1e9;
}

double TyrnStopwatchRec::NowSeconds() const { return NowNanoseconds() / 1e9; }

TyrnTimeoutRec TyrnTimeoutRec::Create(double aSeconds, bool aHighResolution,
                                      const IyrnClock& aClock) {
  TyrnTimeoutRec result;
  // Tick-count mode when not high resolution; otherwise Create resolves the time-stamp counter
  // mode through the clock.
  result.fStopwatch =
      TyrnStopwatchRec::Create(aHighResolution ? yrnModeTsc : yrnModeTickCount, aClock);
  result.fLimit = aSeconds;
  return result;
}

}  // namespace yrn
