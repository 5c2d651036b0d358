// Subscribers: a queue of posted events plus a list of (event class,
// handler) pairs. Dispatch delivers each queued event, oldest first, to the
// first handler registered for its exact class; events without one are
// dropped.
//
// Handlers run with no lock of the subscriber (nor of the bus) held, so a
// handler may post, subscribe, unsubscribe, shut the bus down or stop a
// worker thread. One thread dispatches a given subscriber (the UI thread for
// owner subscribers, the worker for thread subscribers).
//
// Lock order: bus lock, then subscription lock or queue lock; the two
// locks of one subscriber are never held together.
#pragma once

#include <stop_token>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "support/events/event.h"
#include "support/platform/clock.h"

namespace yrn {

class TyrnEventSubscriber;

// The subscriber contract used by workers.
class IyrnMessagePump {
 public:
  virtual ~IyrnMessagePump() = default;

  virtual TyrnEventSubscriber& GetSelf() = 0;
  // Registers aHandler for events whose exact class is aEventClass. Raises
  // "TyrnEventSubscriber.Subscribe: non unique subscription" when the same
  // handler code is already registered for that class.
  virtual void Subscribe(const std::type_info& aEventClass, TyrnEventHandler aHandler) = 0;
  // Delivers every queued event, also those queued while it runs.
  virtual void Dispatch() = 0;
  // Drops every queued event.
  virtual void DiscardPending() = 0;
  virtual std::int32_t PendingCount() const = 0;

  // Typed helpers: Subscribe(this, &TMe::OnExample) or
  // Subscribe<TqtnEventExample>([](const TqtnEventExample& aEvent) {...}).
  template <class TEvent, class TObject>
  void Subscribe(TObject* aObject, void (TObject::*aMethod)(const TEvent&)) {
    Subscribe(typeid(TEvent), yrnEventHandler<TEvent>(aObject, aMethod));
  }
  template <class TEvent, class TObject>
  void Subscribe(const TObject* aObject, void (TObject::*aMethod)(const TEvent&) const) {
    Subscribe(typeid(TEvent), yrnEventHandler<TEvent>(aObject, aMethod));
  }
  template <class TEvent>
  void Subscribe(void (*aFunction)(const TEvent&)) {
    Subscribe(typeid(TEvent), yrnEventHandler<TEvent>(aFunction));
  }
  template <class TEvent, class TFunction>
  void Subscribe(TFunction&& aFunction) {
    Subscribe(typeid(TEvent), yrnEventHandler<TEvent>(std::forward<TFunction>(aFunction)));
  }
};

using IyrnMessagePumpRef = std::shared_ptr<IyrnMessagePump>;

// A first-in first-out queue of counted event references under its own lock.
class TyrnEventQueue {
 public:
  TyrnEventQueue() = default;
  TyrnEventQueue(const TyrnEventQueue&) = delete;
  TyrnEventQueue& operator=(const TyrnEventQueue&) = delete;
  virtual ~TyrnEventQueue() = default;

  // Appends a reference to aEvent at the tail (takes the queue lock).
  virtual void Push(const TyrnEventRef& aEvent);

 protected:
  // Removes the oldest event; false when the queue is empty.
  bool Pop(TyrnEventRef& aEvent);
  void Clear();
  std::int32_t Count() const;

 private:
  mutable std::mutex fQueueLock;
  std::deque<TyrnEventRef> fEvents;
};

class TyrnEventSubscriber final : public TyrnEventQueue, public IyrnMessagePump {
 public:
  TyrnEventSubscriber();
  ~TyrnEventSubscriber() override;

  void Push(const TyrnEventRef& aEvent) override;

  TyrnEventSubscriber& GetSelf() override { return *this; }
  using IyrnMessagePump::Subscribe;
  void Subscribe(const std::type_info& aEventClass, TyrnEventHandler aHandler) override;
  void Dispatch() override;
  void DiscardPending() override;
  std::int32_t PendingCount() const override;

  // Closing stops delivery at once, also in a Dispatch that is running
  // (between two events), and drops the queue. The server closes a
  // subscriber when its owner unsubscribes, so that no handler of a removed
  // owner runs later in the same pass.
  void Close();
  bool Closed() const { return fClosed.load(std::memory_order_acquire); }

 private:
  struct TyrnSubscriptionRec {
    const std::type_info* fEventClass;
    TyrnEventHandler fHandler;
  };

  // Subscriptions are only ever appended while the subscriber lives, so a
  // record found under the lock stays valid after the lock is released.
  mutable std::mutex fSubscriptionLock;
  std::vector<std::unique_ptr<TyrnSubscriptionRec>> fSubscriptions;
  std::atomic<bool> fClosed{false};
};

// Waits about aMilliseconds while dispatching aPump: in steps of 10 ms, each
// step dispatches once and then waits until aClock has moved on 10 ms. A wait
// of 0 returns at once; 1 to 10 ms give one step; 15 ms give two.
void yrnSleepDispatching(IyrnMessagePump& aPump, unsigned aMilliseconds,
                         const IyrnClock& aClock = yrnSystemClock());
// The same, ending as soon as aStop is requested: a stop request wakes a
// step's wait at once (a worker asked to end never sleeps out its wait).
void yrnSleepDispatching(IyrnMessagePump& aPump, unsigned aMilliseconds, const IyrnClock& aClock,
                         std::stop_token aStop);

}  // namespace yrn
