/*
 * Implements the step queue and the pumped UI-thread sync. Each step is a shared TStep whose state
 * moves, under fLock, from Queued to Running to Done, or from Queued to Cancelled when the
 * caller's stop or Close comes first. RunAndWait queues a step and waits on fChanged; RunQueued,
 * on the UI thread, takes steps from the front and runs them without the lock. Close cancels what
 * remains and waits for fCallers to reach zero. TyrnPumpedUiThreadSync forwards to the queue with
 * no wake callback and runs steps only when its thread pumps.
 */
#include "support/events/ui_thread_sync.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "support/events/event.h"

namespace yrn {

struct TyrnUiStepQueue::TStep {
  enum class TState { Queued, Running, Done, Cancelled };
  std::function<void()> fStep;
  TState fState = TState::Queued;
};

bool TyrnUiStepQueue::RunAndWait(std::function<void()> aStep, std::stop_token aStop,
                                 const std::function<void()>& aWake) {
  // Shared by the queue entry and the waiting caller, so the state stays readable after RunQueued
  // has popped the entry.
  auto lStep = std::make_shared<TStep>();
  lStep->fStep = std::move(aStep);
  std::unique_lock lGuard(fLock);
  if (aStop.stop_requested() || fClosed) return false;
  ++fCallers;
  // Counts this caller out on every return after this point and wakes Close when the last caller
  // leaves a closed queue.
  struct TLeave {
    TyrnUiStepQueue& fQueue;
    ~TLeave() {
      if (--fQueue.fCallers == 0 && fQueue.fClosed) fQueue.fChanged.notify_all();
    }
  } lLeave{*this};  // runs with fLock held (destroyed before lGuard)
  fSteps.push_back(lStep);
  fChanged.notify_all();
  if (aWake) aWake();
  auto lSettled = [&] { return lStep->fState == TStep::TState::Done || lStep->fState == TStep::TState::Cancelled; };
  // Returns once the step is Done or Cancelled, or once a stop is requested; Running counts as
  // unsettled.
  fChanged.wait(lGuard, aStop, lSettled);
  if (lStep->fState == TStep::TState::Queued) {
    // Not begun: it never runs, whenever the UI thread looks next.
    lStep->fState = TStep::TState::Cancelled;
    // Drops the captured step now; its entry may stay in fSteps until RunQueued skips it or Close
    // clears it.
    lStep->fStep = nullptr;
    return false;
  }
  // Begun: wait for its end even though a stop was asked for.
  fChanged.wait(lGuard, lSettled);
  return lStep->fState == TStep::TState::Done;
}

std::size_t TyrnUiStepQueue::RunQueued(const char* aWhere) {
  std::size_t lRan = 0;
  std::unique_lock lGuard(fLock);
  // Only the steps queued now: a step that leads to another must not keep
  // this call going for ever.
  for (std::size_t lLeft = fSteps.size(); lLeft > 0 && !fSteps.empty(); --lLeft) {
    std::shared_ptr<TStep> lStep = std::move(fSteps.front());
    fSteps.pop_front();
    // Cancelled entries are dropped without running or counting.
    if (lStep->fState != TStep::TState::Queued) continue;
    lStep->fState = TStep::TState::Running;
    std::function<void()> lCall = std::move(lStep->fStep);
    lGuard.unlock();
    try {
      lCall();
    } catch (...) {
      yrnReportEventError(aWhere, std::current_exception());
    }
    // The moved-out callable is destroyed before relocking, so the step's captures are released
    // without holding fLock.
    lCall = nullptr;
    lGuard.lock();
    // Marked Done even when the step threw, so its caller still gets true.
    lStep->fState = TStep::TState::Done;
    fChanged.notify_all();
    ++lRan;
  }
  return lRan;
}

void TyrnUiStepQueue::WaitForSteps(std::chrono::steady_clock::duration aTimeout) {
  std::unique_lock lGuard(fLock);
  fChanged.wait_for(lGuard, aTimeout, [&] { return !fSteps.empty() || fClosed; });
}

bool TyrnUiStepQueue::HasEntries() const {
  std::lock_guard lGuard(fLock);
  return !fSteps.empty();
}

std::size_t TyrnUiStepQueue::PendingSteps() const {
  std::lock_guard lGuard(fLock);
  std::size_t lCount = 0;
  for (const auto& lStep : fSteps) {
    if (lStep->fState == TStep::TState::Queued) ++lCount;
  }
  return lCount;
}

void TyrnUiStepQueue::Close() {
  std::unique_lock lGuard(fLock);
  fClosed = true;
  for (const auto& lStep : fSteps) {
    if (lStep->fState == TStep::TState::Queued) lStep->fState = TStep::TState::Cancelled;
  }
  fSteps.clear();
  fChanged.notify_all();
  // Each leaving caller's TLeave notifies once fCallers reaches zero, so this wait ends only after
  // the last one.
  fChanged.wait(lGuard, [&] { return fCallers == 0; });
}

bool TyrnPumpedUiThreadSync::RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) {
  return fQueue.RunAndWait(std::move(aStep), aStop, nullptr);
}

std::size_t TyrnPumpedUiThreadSync::Pump() { return fQueue.RunQueued("TyrnPumpedUiThreadSync.Pump"); }

bool TyrnPumpedUiThreadSync::PumpUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  const auto lDeadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    Pump();
    if (aDone()) return true;
    const auto lNow = std::chrono::steady_clock::now();
    if (lNow >= lDeadline) break;
    // Short slices: aDone may turn true through other threads, not only
    // through steps.
    fQueue.WaitForSteps(std::min<std::chrono::steady_clock::duration>(lDeadline - lNow, std::chrono::milliseconds(1)));
  }
  // One last pump after the deadline, so a step queued in the final slice still runs before
  // aDone() is judged.
  Pump();
  return aDone();
}

std::size_t TyrnPumpedUiThreadSync::PendingSteps() const { return fQueue.PendingSteps(); }

}  // namespace yrn
