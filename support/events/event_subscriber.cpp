#include "support/events/event_subscriber.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace yrn {

// ---- TyrnEventQueue --------------------------------------------------------

void TyrnEventQueue::Push(const TyrnEventRef& aEvent) {
  std::lock_guard lGuard(fQueueLock);
  fEvents.push_back(aEvent);
}

bool TyrnEventQueue::Pop(TyrnEventRef& aEvent) {
  std::lock_guard lGuard(fQueueLock);
  if (fEvents.empty()) return false;
  aEvent = std::move(fEvents.front());
  fEvents.pop_front();
  return true;
}

void TyrnEventQueue::Clear() {
  std::deque<TyrnEventRef> lDropped;
  {
    std::lock_guard lGuard(fQueueLock);
    lDropped.swap(fEvents);
  }
  // The references are released here, outside the lock: an event's
  // destructor is the poster's code.
}

std::int32_t TyrnEventQueue::Count() const {
  std::lock_guard lGuard(fQueueLock);
  return static_cast<std::int32_t>(fEvents.size());
}

// ---- TyrnEventSubscriber ---------------------------------------------------

TyrnEventSubscriber::TyrnEventSubscriber() = default;

TyrnEventSubscriber::~TyrnEventSubscriber() = default;

void TyrnEventSubscriber::Push(const TyrnEventRef& aEvent) {
  TyrnEventQueue::Push(aEvent);
}

void TyrnEventSubscriber::Subscribe(const std::type_info& aEventClass, TyrnEventHandler aHandler) {
  std::lock_guard lGuard(fSubscriptionLock);
  for (const auto& lRec : fSubscriptions) {
    if (*lRec->fEventClass == aEventClass && lRec->fHandler.Code() == aHandler.Code()) {
      throw std::runtime_error("TyrnEventSubscriber.Subscribe: non unique subscription");
    }
  }
  fSubscriptions.push_back(
      std::make_unique<TyrnSubscriptionRec>(TyrnSubscriptionRec{&aEventClass, std::move(aHandler)}));
}

void TyrnEventSubscriber::Dispatch() {
  TyrnEventRef lEvent;
  while (!Closed() && Pop(lEvent)) {
    const std::type_info& lClass = typeid(*lEvent);
    const TyrnEventHandler* lHandler = nullptr;
    {
      std::lock_guard lGuard(fSubscriptionLock);
      for (const auto& lRec : fSubscriptions) {
        if (*lRec->fEventClass == lClass) {
          lHandler = &lRec->fHandler;
          break;
        }
      }
    }
    // The handler runs with no lock held; its record is never removed while
    // the subscriber lives.
    if (lHandler != nullptr) {
      try {
        (*lHandler)(lEvent);
      } catch (...) {
        yrnReportEventError("TyrnEventSubscriber.Dispatch", std::current_exception());
      }
    }
    lEvent.reset();
  }
}

void TyrnEventSubscriber::DiscardPending() {
  Clear();
}

std::int32_t TyrnEventSubscriber::PendingCount() const {
  return Count();
}

void TyrnEventSubscriber::Close() {
  fClosed.store(true, std::memory_order_release);
  Clear();
}

// ---- yrnSleepDispatching ---------------------------------------------------

namespace {

constexpr unsigned kStepMilliseconds = 10;

// Waits until aClock has moved on one step or aStop is requested. The
// system clock is waited on directly (a stop request wakes the wait); any
// other clock (a test's manual clock) is watched in short slices until it
// has been moved far enough.
void WaitOneStep(const IyrnClock& aClock, const std::stop_token& aStop) {
  if (&aClock == &yrnSystemClock()) {
    std::mutex lLock;
    std::condition_variable_any lWake;
    std::unique_lock lGuard(lLock);
    lWake.wait_for(lGuard, aStop, std::chrono::milliseconds(kStepMilliseconds), [] { return false; });
    return;
  }
  const std::uint64_t lFrequency = aClock.Frequency(yrnModePerfCounter);
  const std::uint64_t lStepCounts = lFrequency * kStepMilliseconds / 1000;
  const std::uint64_t lStart = aClock.ReadCounter(yrnModePerfCounter);
  while (aClock.ReadCounter(yrnModePerfCounter) - lStart < lStepCounts && !aStop.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

void yrnSleepDispatching(IyrnMessagePump& aPump, unsigned aMilliseconds, const IyrnClock& aClock) {
  yrnSleepDispatching(aPump, aMilliseconds, aClock, std::stop_token());
}

void yrnSleepDispatching(IyrnMessagePump& aPump, unsigned aMilliseconds, const IyrnClock& aClock,
                         std::stop_token aStop) {
  for (unsigned lCount = 0; lCount < aMilliseconds; lCount += kStepMilliseconds) {
    aPump.Dispatch();
    if (aStop.stop_requested()) break;
    WaitOneStep(aClock, aStop);
    if (aStop.stop_requested()) break;
    if (aMilliseconds - lCount <= kStepMilliseconds) break;  // no wrap near UINT_MAX
  }
}

}  // namespace yrn
