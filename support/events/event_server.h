// The event bus: one server per process takes posts from any thread and puts
// a reference to each event into the queue of every subscriber.
//
// Owner subscribers (a form or a service, keyed by its address) are
// dispatched on the UI thread: a post wakes the relay thread, which runs a
// dispatch pass through IyrnUiThreadSync and waits for its end.
//
//   server.Subscribe(this, &TfrmExample::OnExample);   // UI thread
//   server.Unsubscribe(this);                           // before the owner dies
//
// Thread subscribers belong to a worker, which dispatches them in its loop:
//
//   auto lPump = server.CreateSubscriber();
//   lPump->Subscribe(this, &TWorker::OnExample);
//   while (...) { lPump->Dispatch(); ... }   // or yrnSleepDispatching
//   lPump->DiscardPending();
//   server.RemoveSubscriber(lPump);
//
// Threads and locks: the bus lock guards the subscriber lists and the flags;
// it is held while a post pushes into the queues and while the lists change,
// never while a handler runs. Lock order: bus lock, then one subscriber's
// subscription lock or queue lock. A dispatch pass takes a snapshot of the
// owner subscribers under the bus lock and runs them without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "support/events/event.h"
#include "support/events/event_subscriber.h"
#include "support/events/ui_thread_sync.h"

namespace yrn {

// The subscriber list of the bus. Not locked by itself: its owner, the
// server, calls it under the bus lock.
class TyrnEventServer {
 public:
  // Pushes aEvent into every subscriber, in order of creation; ignored once
  // closing.
  void Post(const TyrnEventRef& aEvent);
  std::shared_ptr<TyrnEventSubscriber> CreateSubscriber();
  // Removes the first entry that is this very subscriber and hands its
  // reference to aRemoved (to be released outside the bus lock); false when
  // absent.
  bool RemoveSubscriber(const TyrnEventSubscriber* aSubscriber,
                        std::shared_ptr<TyrnEventSubscriber>& aRemoved);
  // Empties the list and hands the references back.
  std::vector<std::shared_ptr<TyrnEventSubscriber>> Clear();
  void SetClosing() { fClosing = true; }
  std::size_t Count() const { return fSubscribers.size(); }

 private:
  std::vector<std::shared_ptr<TyrnEventSubscriber>> fSubscribers;
  bool fClosing = false;
};

class TyrnEventServerMainThreadBase {
 public:
  TyrnEventServerMainThreadBase();
  TyrnEventServerMainThreadBase(const TyrnEventServerMainThreadBase&) = delete;
  TyrnEventServerMainThreadBase& operator=(const TyrnEventServerMainThreadBase&) = delete;
  virtual ~TyrnEventServerMainThreadBase();

  // Any thread. Ignored (and the bus keeps no reference) after Shutdown.
  void Post(const TyrnEventRef& aEvent);

  // UI thread. Registers aHandler for the exact class aEventClass on the
  // owner's subscriber, creating it on the owner's first subscription.
  // Ignored after Shutdown. Raises "TyrnEventSubscriber.Subscribe: non unique
  // subscription" for a second subscription of the same handler code.
  void Subscribe(const void* aOwner, const std::type_info& aEventClass, TyrnEventHandler aHandler);
  // Typed helpers: Subscribe(this, &TfrmExample::OnExample), or
  // Subscribe<TqtnEventExample>(this, [this](const TqtnEventExample&) {...}).
  template <class TEvent, class TObject>
  void Subscribe(TObject* aOwner, void (TObject::*aMethod)(const TEvent&)) {
    Subscribe(aOwner, typeid(TEvent), yrnEventHandler<TEvent>(aOwner, aMethod));
  }
  template <class TEvent>
  void Subscribe(const void* aOwner, void (*aFunction)(const TEvent&)) {
    Subscribe(aOwner, typeid(TEvent), yrnEventHandler<TEvent>(aFunction));
  }
  template <class TEvent, class TFunction>
  void Subscribe(const void* aOwner, TFunction&& aFunction) {
    Subscribe(aOwner, typeid(TEvent), yrnEventHandler<TEvent>(std::forward<TFunction>(aFunction)));
  }
  // UI thread. Removes all of the owner's subscriptions and drops its queued
  // events; none of its handlers runs afterwards, also not later in a pass
  // that is running. An unknown owner changes nothing.
  void Unsubscribe(const void* aOwner);

  // Worker threads. A subscriber made after Shutdown never receives events.
  IyrnMessagePumpRef CreateSubscriber();
  // Removes a subscriber made by CreateSubscriber; unknown ones are ignored.
  void RemoveSubscriber(const IyrnMessagePumpRef& aSubscriber);

  // One dispatch pass of all owner subscribers, on the UI thread. Runs only
  // when a post arrived since the last pass began.
  void Dispatch();

  // From now on posts and owner subscriptions are ignored; drops every
  // owner subscriber and empties every queue.
  void Shutdown();
  bool IsShutDown() const;

  std::int32_t OwnerCount() const;
  // Subscribers that receive posts: the owners' and the workers'.
  std::int32_t SubscriberCount() const;

 protected:
  virtual void BeforeShutdown() {}
  virtual void WakeUp() {}
  virtual void StopRelay() {}
  // Called after each accepted post, outside the bus lock. aFirst is true
  // when this post turned the pending flag on (the UI side must be woken).
  virtual void EventPosted(const TyrnEventRef& aEvent, bool aFirst) = 0;
  // Shut-down and tear-down; the most derived destructor calls it first.
  void Destroy();

 private:
  struct TSubscription {
    const void* fOwner;
    std::shared_ptr<TyrnEventSubscriber> fSubscriber;
  };

  mutable std::mutex fBusLock;
  std::vector<TSubscription> fSubscriptions;
  TyrnEventServer fServer;
  bool fDestroying = false;
  bool fShutDown = false;
  bool fPending = false;
  bool fDestroyed = false;
};

// The process's server: a relay thread hands every dispatch pass to the UI
// thread through aUiSync.
class TyrnEventServerMainThread final : public TyrnEventServerMainThreadBase {
 public:
  explicit TyrnEventServerMainThread(std::shared_ptr<IyrnUiThreadSync> aUiSync);
  // Shuts down and stops the relay. Safe on the UI thread while the relay
  // waits for a pass that the UI thread will never run.
  ~TyrnEventServerMainThread() override;

 protected:
  void WakeUp() override;
  void StopRelay() override;
  void EventPosted(const TyrnEventRef& aEvent, bool aFirst) override;

 private:
  void RelayLoop(std::stop_token aStop);
  void SyncDispatch();

  std::shared_ptr<IyrnUiThreadSync> fUiSync;
  std::mutex fSignalLock;
  std::condition_variable_any fSignalChanged;
  std::atomic<bool> fSignal{false};
  std::jthread fRelay;
};

// The process-wide server (yrnEventServer): installed by the application
// object after it creates the server and cleared before it frees it.
TyrnEventServerMainThreadBase* yrnEventServer();
void yrnSetEventServer(TyrnEventServerMainThreadBase* aServer);
// Posts to the process-wide server; without one the event is dropped.
void yrnPostEvent(const TyrnEventRef& aEvent);

}  // namespace yrn
