// Stopwatches and time-outs: every time-out, rate and interval in the
// program is measured with TyrnStopwatchRec on an IyrnClock (the system
// clock unless a test or worker passes another one).
#pragma once

#include <cstdint>

#include "support/platform/clock.h"

namespace yrn {

// The mode the session table and the trainer controllers use.
inline constexpr TyrnStopwatchMode yrnDefaultStopwatchMode = yrnModeTsc;

// Milliseconds since the monotonic clock's start (system start).
std::uint64_t yrnTickCount64();
// Sleeps the calling thread.
void yrnSleep(std::uint32_t aMilliseconds);
// Gives up the rest of the time slice.
void yrnYield();

// Value record, copied freely; it refers to its clock, which must outlive
// it (the system clock always does).
class TyrnStopwatchRec {
 public:
  // A stopped stopwatch in mode 0 on the system clock, elapsed 0.
  TyrnStopwatchRec();

  // A stopwatch that is stopped with elapsed 0. Mode 2 becomes mode 1 when
  // the clock has no usable time-stamp counter.
  static TyrnStopwatchRec Create(TyrnStopwatchMode aMode,
                                 const IyrnClock& aClock = yrnSystemClock());

  // Clears stopped and takes the start count (also restarts).
  void Start();
  // Sets stopped and takes the stop count.
  void Stop();

  TyrnStopwatchMode Mode() const { return fMode; }
  bool Stopped() const { return fStopped; }
  std::uint64_t StartCount() const { return fStartCount; }
  std::uint64_t StopCount() const { return fStopCount; }
  const IyrnClock& Clock() const { return *fClock; }

  // Counts per second of the mode's clock.
  std::uint64_t Frequency() const;
  // Current count of the mode's clock.
  std::uint64_t ReadCounter() const;
  // (Stop count when stopped, else the current count) - start count; 0 if
  // the clock reads below the start.
  std::uint64_t ElapsedTicks() const;
  double ElapsedNanoseconds() const;
  double ElapsedSeconds() const;
  // The clock's current count converted the same way (an absolute reading,
  // for differences between two readings).
  double NowNanoseconds() const;
  double NowSeconds() const;

 private:
  const IyrnClock* fClock;
  TyrnStopwatchMode fMode = yrnModeTickCount;
  std::uint64_t fStartCount = 0;
  std::uint64_t fStopCount = 0;
  bool fStopped = true;
};

// A stopwatch with a limit in seconds.
class TyrnTimeoutRec {
 public:
  TyrnTimeoutRec() = default;

  // Mode 2 (falling back to 1) when aHighResolution, else mode 0. Starts
  // stopped with elapsed 0: a positive limit is not expired until the first
  // Restart.
  static TyrnTimeoutRec Create(double aSeconds, bool aHighResolution,
                               const IyrnClock& aClock = yrnSystemClock());

  // Starts the stopwatch anew.
  void Restart() { fStopwatch.Start(); }
  // True when the elapsed seconds reach the limit.
  bool Expired() const { return fStopwatch.ElapsedSeconds() >= fLimit; }

  double Limit() const { return fLimit; }
  void SetLimit(double aSeconds) { fLimit = aSeconds; }
  const TyrnStopwatchRec& Stopwatch() const { return fStopwatch; }
  TyrnStopwatchRec& Stopwatch() { return fStopwatch; }
  double ElapsedSeconds() const { return fStopwatch.ElapsedSeconds(); }

 private:
  TyrnStopwatchRec fStopwatch;
  double fLimit = 0.0;
};

}  // namespace yrn
