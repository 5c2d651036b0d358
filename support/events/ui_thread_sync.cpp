#include "support/events/ui_thread_sync.h"

#include <exception>
#include <utility>

#include "support/events/event.h"

namespace yrn {

struct TyrnPumpedUiThreadSync::TStep {
  enum class TState { Queued, Running, Done, Cancelled };
  std::function<void()> fStep;
  TState fState = TState::Queued;
};

bool TyrnPumpedUiThreadSync::RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) {
  auto lStep = std::make_shared<TStep>();
  lStep->fStep = std::move(aStep);
  std::unique_lock lGuard(fLock);
  if (aStop.stop_requested()) return false;
  fSteps.push_back(lStep);
  fChanged.notify_all();
  fChanged.wait(lGuard, aStop, [&] { return lStep->fState == TStep::TState::Done; });
  if (lStep->fState == TStep::TState::Queued) {
    lStep->fState = TStep::TState::Cancelled;  // Pump skips it
    return false;
  }
  // Begun: wait for its end even though a stop was asked for.
  fChanged.wait(lGuard, [&] { return lStep->fState == TStep::TState::Done; });
  return true;
}

std::size_t TyrnPumpedUiThreadSync::Pump() {
  std::size_t lRan = 0;
  std::unique_lock lGuard(fLock);
  // Only the steps queued now: a step that queues another must not keep
  // this call going for ever.
  for (std::size_t lLeft = fSteps.size(); lLeft > 0 && !fSteps.empty(); --lLeft) {
    std::shared_ptr<TStep> lStep = std::move(fSteps.front());
    fSteps.pop_front();
    if (lStep->fState != TStep::TState::Queued) continue;
    lStep->fState = TStep::TState::Running;
    lGuard.unlock();
    try {
      lStep->fStep();
    } catch (...) {
      yrnReportEventError("TyrnPumpedUiThreadSync.Pump", std::current_exception());
    }
    lGuard.lock();
    lStep->fState = TStep::TState::Done;
    lStep->fStep = nullptr;
    fChanged.notify_all();
    ++lRan;
  }
  return lRan;
}

bool TyrnPumpedUiThreadSync::PumpUntil(const std::function<bool()>& aDone,
                                       std::chrono::milliseconds aTimeout) {
  const auto lDeadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    Pump();
    if (aDone()) return true;
    std::unique_lock lGuard(fLock);
    const auto lNow = std::chrono::steady_clock::now();
    if (lNow >= lDeadline) break;
    // Short slices: aDone may turn true through other threads, not only
    // through steps.
    const auto lSlice = std::min<std::chrono::steady_clock::duration>(
        lDeadline - lNow, std::chrono::milliseconds(1));
    fChanged.wait_for(lGuard, lSlice, [&] { return !fSteps.empty(); });
  }
  Pump();
  return aDone();
}

std::size_t TyrnPumpedUiThreadSync::PendingSteps() const {
  std::lock_guard lGuard(fLock);
  std::size_t lCount = 0;
  for (const auto& lStep : fSteps) {
    if (lStep->fState == TStep::TState::Queued) ++lCount;
  }
  return lCount;
}

}  // namespace yrn
