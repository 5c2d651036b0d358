// TyrnThreadWithEvents: base of an object that runs one worker thread which
// receives events. The worker owns a thread subscriber of the bus, dispatches
// it before each loop step and every 10 ms while the step waits in
// SleepWithEvents. Each switch-on starts a fresh worker with a fresh
// subscriber; events posted while off are never seen.
//
//   class TExample : public yrn::TyrnThreadWithEvents {
//    public:
//     ~TExample() override { SetActive(false); }   // stop before members die
//    protected:
//     void DoSubscribe() override { Subscribe(this, &TExample::OnExample); }
//     void DoLoop() override { ...; SleepWithEvents(100); }
//    private:
//     void OnExample(const TqtnEventExample& aEvent);
//   };
//
// A hook that raises is reported (yrnReportEventError); the worker then ends
// as if terminated (DoStop still runs, the subscriber is removed) and a later
// SetActive(true) starts a new one.
#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <typeinfo>

#include "support/events/event.h"
#include "support/events/event_server.h"
#include "support/events/event_subscriber.h"
#include "support/platform/clock.h"

namespace yrn {

class TyrnThreadWithEvents {
 public:
  // aServer null: the process-wide server (yrnEventServer) at each start.
  explicit TyrnThreadWithEvents(TyrnEventServerMainThreadBase* aServer = nullptr,
                                const IyrnClock& aClock = yrnSystemClock());
  TyrnThreadWithEvents(const TyrnThreadWithEvents&) = delete;
  TyrnThreadWithEvents& operator=(const TyrnThreadWithEvents&) = delete;
  // Switches off. A subclass must switch off in its own destructor, before
  // the members its hooks use are destroyed.
  virtual ~TyrnThreadWithEvents();

  // Owner thread (not the worker: raises "TyrnThreadWithEvents.SetActive:
  // called from the worker thread"). On starts a worker when none runs (or
  // the last one ended after a failure); off asks the worker to terminate and
  // waits for its end.
  void SetActive(bool aOn);
  bool Active() const;

  // Lock for the subclass's data shared with the owner. Switching on and off
  // does not take it, so a hook may.
  void Lock() { fLock.lock(); }
  void Unlock() { fLock.unlock(); }

  // The worker body in three pieces, so that a test can drive it on its own
  // thread in virtual time while the object is inactive:
  // RunBegin (subscriber, DoSubscribe, first dispatch, DoStart), RunStep
  // (dispatch, DoLoop), RunEnd (DoStop, discard, remove the subscriber).
  // RunBegin and RunStep return false once the worker should end.
  bool RunBegin();
  bool RunStep();
  void RunEnd();

 protected:
  // Hooks, all on the worker thread.
  virtual void DoSubscribe() {}
  virtual void DoLoop() {}
  virtual void DoStart() {}
  virtual void DoStop() {}

  // Registers a handler on the worker's subscriber (inside DoSubscribe).
  void Subscribe(const std::type_info& aEventClass, TyrnEventHandler aHandler);
  template <class TEvent, class TObject>
  void Subscribe(TObject* aObject, void (TObject::*aMethod)(const TEvent&)) {
    Subscribe(typeid(TEvent), yrnEventHandler<TEvent>(aObject, aMethod));
  }
  // Waits while dispatching the worker's subscriber (yrnSleepDispatching);
  // returns at once when the worker is asked to terminate.
  void SleepWithEvents(unsigned aMilliseconds);
  // True once the worker has been asked to terminate.
  bool Terminated() const;
  // The running worker's stop token (requested when it is asked to
  // terminate), for waits of the subclass that must end with it.
  std::stop_token StopToken() const { return fStop; }

  const IyrnClock& Clock() const { return fClock; }

 private:
  void Run(std::stop_token aStop);

  TyrnEventServerMainThreadBase* const fServerOverride;
  const IyrnClock& fClock;
  std::mutex fSwitchLock;   // serialises SetActive
  std::mutex fLock;         // Lock/Unlock
  std::atomic<bool> fActive{false};
  std::atomic<bool> fEnded{false};
  std::atomic<std::thread::id> fWorkerId{};
  bool fFailed = false;     // worker thread only
  std::stop_token fStop;    // the running body's token (worker thread only)
  TyrnEventServerMainThreadBase* fServerInUse = nullptr;
  IyrnMessagePumpRef fSubscriber;   // worker thread only
  std::jthread fWorker;
};

}  // namespace yrn
