/*
 * Starts and stops the one worker thread and runs its body. SetActive, on the owner thread and
 * under fSwitchLock, either starts a jthread running Run or requests its stop and joins it. Run
 * records the worker's id and stop token, calls RunBegin, then RunStep until it returns false,
 * then RunEnd, and finally sets fEnded so Active() turns false for a body that ended by itself.
 * Every hook runs in a try block; a failure is reported and sets fFailed, which ends the loop.
 */
#include "support/events/thread_with_events.h"

#include <exception>
#include <stdexcept>

namespace yrn {

TyrnThreadWithEvents::TyrnThreadWithEvents(TyrnEventServerMainThreadBase* aServer,
                                           const IyrnClock& aClock)
    : fServerOverride(aServer), fClock(aClock) {}

TyrnThreadWithEvents::~TyrnThreadWithEvents() {
  SetActive(false);
}

void TyrnThreadWithEvents::SetActive(bool aOn) {
  // Refused before taking the lock, because a worker switching itself off would have to join its
  // own thread.
  if (fWorkerId.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    throw std::runtime_error("TyrnThreadWithEvents.SetActive: called from the worker thread");
  }
  std::lock_guard lGuard(fSwitchLock);
  if (aOn) {
    // Returns only if a worker runs and has not ended; one that ended after a failure falls
    // through, is joined and is replaced.
    if (fActive.load() && !fEnded.load()) return;
    if (fWorker.joinable()) {  // a worker that ended after a failure
      fWorker.request_stop();
      fWorker.join();
    }
    fEnded.store(false);
    fWorker = std::jthread([this](std::stop_token aStop) { Run(aStop); });
    fActive.store(true);
  } else {
    if (!fActive.load()) return;
    fWorker.request_stop();
    fWorker.join();
    // An empty jthread leaves nothing joinable for the next switch-on.
    fWorker = std::jthread();
    fActive.store(false);
  }
}

bool TyrnThreadWithEvents::Active() const {
  return fActive.load() && !fEnded.load();
}

void TyrnThreadWithEvents::Run(std::stop_token aStop) {
  fWorkerId.store(std::this_thread::get_id(), std::memory_order_release);
  fStop = aStop;
  if (RunBegin()) {
    while (RunStep()) {
    }
  }
  RunEnd();
  fStop = std::stop_token();
  fWorkerId.store(std::thread::id(), std::memory_order_release);
  // Set last; from here Active() is false while fActive stays true until the owner switches on or
  // off.
  fEnded.store(true);
}

bool TyrnThreadWithEvents::RunBegin() {
  fFailed = false;
  // The server is chosen at each start; with none, the worker still gets a standalone subscriber
  // so the hooks can subscribe and dispatch.
  TyrnEventServerMainThreadBase* lServer = fServerOverride ? fServerOverride : yrnEventServer();
  fServerInUse = lServer;
  fSubscriber = lServer ? lServer->CreateSubscriber() : std::make_shared<TyrnEventSubscriber>();
  try {
    DoSubscribe();
    // A stop requested during DoSubscribe skips the first dispatch and DoStart; returning false
    // still leads Run to RunEnd.
    if (Terminated()) return false;
    fSubscriber->Dispatch();
    DoStart();
  } catch (...) {
    fFailed = true;
    yrnReportEventError("TyrnThreadWithEvents.Run", std::current_exception());
    return false;
  }
  return true;
}

bool TyrnThreadWithEvents::RunStep() {
  // A missing subscriber covers RunStep called without RunBegin or after RunEnd.
  if (fFailed || Terminated() || !fSubscriber) return false;
  try {
    fSubscriber->Dispatch();
    DoLoop();
  } catch (...) {
    fFailed = true;
    yrnReportEventError("TyrnThreadWithEvents.Run", std::current_exception());
    return false;
  }
  return true;
}

void TyrnThreadWithEvents::RunEnd() {
  try {
    DoStop();
  } catch (...) {
    yrnReportEventError("TyrnThreadWithEvents.Run", std::current_exception());
  }
  if (fSubscriber) {
    fSubscriber->DiscardPending();
    if (fServerInUse) fServerInUse->RemoveSubscriber(fSubscriber);
    fSubscriber.reset();
  }
  fServerInUse = nullptr;
}

void TyrnThreadWithEvents::Subscribe(const std::type_info& aEventClass, TyrnEventHandler aHandler) {
  if (!fSubscriber) {
    throw std::runtime_error("TyrnThreadWithEvents.Subscribe: no worker subscriber");
  }
  fSubscriber->Subscribe(aEventClass, std::move(aHandler));
}

void TyrnThreadWithEvents::SleepWithEvents(unsigned aMilliseconds) {
  // Does nothing outside a running body; fStop lets the wait end as soon as the stop is requested.
  if (fSubscriber) yrnSleepDispatching(*fSubscriber, aMilliseconds, fClock, fStop);
}

bool TyrnThreadWithEvents::Terminated() const {
  return fStop.stop_requested();
}

}  // namespace yrn
