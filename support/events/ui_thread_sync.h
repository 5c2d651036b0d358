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

// The step queue under both synchronisations: callers on other threads
// queue a step and wait for it; the UI thread runs the steps queued so far.
// How the UI thread learns of a new step is the owner's business (aWake).
class TyrnUiStepQueue {
 public:
  TyrnUiStepQueue() = default;
  ~TyrnUiStepQueue() { Close(); }
  TyrnUiStepQueue(const TyrnUiStepQueue&) = delete;
  TyrnUiStepQueue& operator=(const TyrnUiStepQueue&) = delete;

  // Queues aStep, calls aWake (with the queue's lock held) and waits until
  // the step has run: true. A stop requested on aStop before the step has
  // begun drops it (it never runs) and returns false; a step that has begun
  // is waited for. A closed queue returns false at once.
  bool RunAndWait(std::function<void()> aStep, std::stop_token aStop, const std::function<void()>& aWake);
  // UI thread: runs the steps queued now, in order, without the lock; an
  // exception is reported through yrnReportEventError with aWhere. Returns
  // how many ran.
  std::size_t RunQueued(const char* aWhere);
  // Waits at most aTimeout until a step is queued.
  void WaitForSteps(std::chrono::steady_clock::duration aTimeout);
  // Entries in the queue, run or not (any thread).
  bool HasEntries() const;
  // Steps waiting to run (any thread).
  std::size_t PendingSteps() const;
  // Drops the steps still queued (their callers get false), waits until
  // every caller has left RunAndWait; later calls return false at once.
  void Close();

 private:
  struct TStep;
  mutable std::mutex fLock;
  std::condition_variable_any fChanged;
  std::deque<std::shared_ptr<TStep>> fSteps;
  bool fClosed = false;
  int fCallers = 0;  // threads inside RunAndWait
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
  TyrnUiStepQueue fQueue;
};

}  // namespace yrn
