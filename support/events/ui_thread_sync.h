// The UI thread's synchronisation: "run this on the UI thread and wait for
// it". The event bus hands its owner dispatch passes to the UI thread through
// this interface and never depends on the GUI toolkit. The GUI layer
// implements it with the toolkit's queued calls; tests and programs without
// a GUI use TyrnPumpedUiThreadSync, whose steps run when the thread that
// plays the UI thread pumps it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace yrn {

class IyrnUiThreadSync {
 public:
  virtual ~IyrnUiThreadSync() = default;

  // Runs aStep on the UI thread and returns true once it has run. When a
  // stop is requested on aStop before the step has begun, the step never
  // runs and the call returns false at once; a step that has begun is always
  // waited for. Never called on the UI thread itself.
  virtual bool RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) = 0;
};

// Steps queue up until the UI thread (whichever thread calls Pump) runs them.
class TyrnPumpedUiThreadSync final : public IyrnUiThreadSync {
 public:
  bool RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) override;

  // Runs every step queued now; returns how many ran.
  std::size_t Pump();
  // Pumps until aDone() holds, waiting for steps at most aTimeout in all
  // (a bound for tests that watch real threads); returns aDone().
  bool PumpUntil(const std::function<bool()>& aDone,
                 std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000));
  // Steps waiting to run.
  std::size_t PendingSteps() const;

 private:
  struct TStep;
  mutable std::mutex fLock;
  std::condition_variable_any fChanged;
  std::deque<std::shared_ptr<TStep>> fSteps;
};

}  // namespace yrn
