/*
 * Tests the base class for objects that run a worker thread receiving events. TProbe counts each
 * hook call, records the events its handler sees and the threads they arrive on, and switches
 * behaviours such as throwing, waiting for the stop and switching itself off through fields the
 * test sets before SetActive(true). Hooks run on the worker thread, so the main thread switches
 * the probe with SetActive and polls with WaitUntil against a TManualServer. One test instead
 * drives RunBegin, RunStep and RunEnd directly on the main thread with a manual clock. Most tests
 * end by checking that no subscriber is left on the server, and several check that no event
 * objects are still alive.
 */
#include "support/events/thread_with_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/events/tests/event_test_support.h"

namespace yrn {
namespace {

using namespace std::chrono_literals;
using test::TErrorLog;
using test::TManualServer;
using test::TOtherEvent;
using test::TWatchdog;
using test::WaitUntil;

// A worker that records its hooks; each behaviour is switched by a field.
class TProbe final : public TyrnThreadWithEvents {
 public:
  // The default is the system clock; tests that need virtual time pass a TyrnManualClock.
  TProbe(TyrnEventServerMainThreadBase* aServer, const IyrnClock& aClock = yrnSystemClock())
      : TyrnThreadWithEvents(aServer, aClock) {}
  // Switches off here, not in the base destructor, so the worker is joined while the fields its
  // hooks use still exist.
  ~TProbe() override { SetActive(false); }

  std::atomic<int> fSubscribes{0}, fStarts{0}, fLoops{0}, fStops{0};
  std::atomic<bool> fSubscribed{false};
  std::atomic<int> fThrowInLoop{0};          // DoLoop raises while > 0 (counts down)
  std::atomic<bool> fWaitForStopInSubscribe{false};
  std::atomic<bool> fSetActiveInLoop{false};
  unsigned fSleep = 1;                       // DoLoop's SleepWithEvents
  std::atomic<std::uint64_t> fSleepBegan{0}, fSleepEnded{0};  // manual clock readings
  std::atomic<bool> fInSleep{false};
  // Written on the worker thread and read by the test only after SetActive(false) has joined the
  // worker.
  std::string fSetActiveError;

  // Guards fSeen and fHandlerThreads, which OnOther fills on the worker thread while the test
  // reads them through Seen.
  std::mutex fLock;
  std::vector<int> fSeen;
  std::thread::id fWorkerThread;
  std::vector<std::thread::id> fHandlerThreads;

  // Returns a copy taken under the lock, so the test can compare it while the handler may still be
  // appending.
  std::vector<int> Seen() {
    std::lock_guard g(fLock);
    return fSeen;
  }

 protected:
  void DoSubscribe() override {
    fWorkerThread = std::this_thread::get_id();
    // Registration works only inside a running body, since the subscriber exists from RunBegin
    // until RunEnd.
    Subscribe(this, &TProbe::OnOther);
    fSubscribes.fetch_add(1);
    fSubscribed = true;
    // Blocks until SetActive(false) requests the stop, so RunBegin finds Terminated() true right
    // after DoSubscribe and returns before the first dispatch and DoStart.
    if (fWaitForStopInSubscribe) WaitUntil([&] { return Terminated(); });
  }
  void DoStart() override { fStarts.fetch_add(1); }
  void DoLoop() override {
    fLoops.fetch_add(1);
    // Counts down, so a value of 1 fails only the first step and a worker started again loops
    // normally.
    if (fThrowInLoop.load() > 0) {
      fThrowInLoop.fetch_sub(1);
      throw std::runtime_error("loop failed");
    }
    // exchange(false) makes the worker try to switch itself off only once; the expected refusal is
    // caught and its text kept.
    if (fSetActiveInLoop.exchange(false)) {
      try {
        SetActive(false);
      } catch (const std::runtime_error& e) {
        fSetActiveError = e.what();
      }
    }
    // The readings bracket the sleep on the probe's own clock, so under a manual clock they show
    // how much virtual time the sleep took.
    fSleepBegan = Clock().ReadCounter(yrnModePerfCounter);
    fInSleep = true;
    SleepWithEvents(fSleep);
    fInSleep = false;
    fSleepEnded = Clock().ReadCounter(yrnModePerfCounter);
  }
  void DoStop() override { fStops.fetch_add(1); }

 private:
  void OnOther(const TOtherEvent& aEvent) {
    std::lock_guard g(fLock);
    fSeen.push_back(aEvent.fValue);
    fHandlerThreads.push_back(std::this_thread::get_id());
  }
};

TEST(ThreadWithEvents, SwitchingOnTwiceKeepsOneWorkerAndOffWhenInactiveDoesNothing) {
  TManualServer lServer;
  TProbe lProbe(&lServer);
  // Switching off an inactive object returns at once: no worker, no DoStop.
  lProbe.SetActive(false);
  EXPECT_FALSE(lProbe.Active());
  EXPECT_EQ(lProbe.fStops.load(), 0);
  lProbe.SetActive(true);
  // The second call returns early because a worker is active and has not ended, so the counts
  // below stay at one.
  lProbe.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fStarts.load() >= 1; }));
  EXPECT_TRUE(lProbe.Active());
  EXPECT_EQ(lServer.SubscriberCount(), 1);
  lProbe.SetActive(false);
  EXPECT_EQ(lProbe.fSubscribes.load(), 1);
  EXPECT_EQ(lProbe.fStarts.load(), 1);
  EXPECT_EQ(lProbe.fStops.load(), 1);
  EXPECT_EQ(lServer.SubscriberCount(), 0);
}

TEST(ThreadWithEvents, EventsReachTheWorkerThreadOnlyWhileOn) {
  TManualServer lServer;
  TProbe lProbe(&lServer);
  // No subscriber exists yet, so no handler ever sees this event.
  lServer.Post(std::make_shared<TOtherEvent>(1));  // before the worker: never seen
  lProbe.SetActive(true);
  // Waiting for the subscription makes sure the three posts below find the worker's subscriber
  // registered.
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fSubscribed.load(); }));
  for (int i = 2; i <= 4; ++i) lServer.Post(std::make_shared<TOtherEvent>(i));
  ASSERT_TRUE(WaitUntil([&] { return lProbe.Seen().size() == 3; }));
  lProbe.SetActive(false);
  // Between off and on no subscriber is registered, so event 5 is lost; the next worker starts
  // with a fresh subscriber.
  lServer.Post(std::make_shared<TOtherEvent>(5));  // while off: never seen
  lProbe.SetActive(true);                           // a fresh worker subscribes again
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fSubscribes.load() == 2 && lProbe.fStarts.load() == 2; }));
  lServer.Post(std::make_shared<TOtherEvent>(6));
  ASSERT_TRUE(WaitUntil([&] { return lProbe.Seen().size() == 4; }));
  lProbe.SetActive(false);
  EXPECT_EQ(lProbe.Seen(), (std::vector<int>{2, 3, 4, 6}));
  for (const auto& id : lProbe.fHandlerThreads) EXPECT_EQ(id, lProbe.fWorkerThread);
  EXPECT_NE(lProbe.fWorkerThread, std::this_thread::get_id());
  EXPECT_EQ(test::gEventsAlive.load(), 0);
}

// Switching off wakes a worker sleeping in SleepWithEvents: the sleep ends
// at once, though its clock stops moving long before the step's 500 ms (a
// worker is never left to sleep out its step).
TEST(ThreadWithEvents, SwitchingOffWakesTheSleepingStep) {
  TWatchdog lDog(30s, "switching off a sleeping worker");
  TManualServer lServer;
  TyrnManualClock lClock(0);
  TProbe lProbe(&lServer, lClock);
  // The sleep would need 500 ms of manual time, which starts at 0 and moves only when the test
  // advances it.
  lProbe.fSleep = 500;
  lProbe.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fInSleep.load(); }));
  // Events still arrive while the step sleeps (dispatched every 10 ms).
  lServer.Post(std::make_shared<TOtherEvent>(7));
  // Each pass moves the manual clock by 10 ms, the dispatch interval, and gives the worker 1 ms of
  // real time, until the handler has seen event 7 or 1000 passes have gone by.
  for (int i = 0; i < 1000 && lProbe.Seen().empty(); ++i) {
    lClock.AdvanceMilliseconds(10);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(lProbe.Seen().size(), 1u);
  lProbe.SetActive(false);
  // The sleep ended before the manual clock had advanced by 500'000'000 counter units; one DoLoop
  // call shows that no second step started after the switch-off.
  EXPECT_LT(lProbe.fSleepEnded.load() - lProbe.fSleepBegan.load(), 500'000'000u);
  EXPECT_EQ(lProbe.fLoops.load(), 1);
  EXPECT_EQ(lProbe.fStops.load(), 1);
  EXPECT_EQ(lServer.SubscriberCount(), 0);
  EXPECT_EQ(lProbe.Seen(), (std::vector<int>{7}));
}

TEST(ThreadWithEvents, DestroyingAnActiveObjectStopsItsWorker) {
  TManualServer lServer;
  std::atomic<int>* lStops = nullptr;
  {
    auto lProbe = std::make_unique<TProbe>(&lServer);
    lProbe->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return lProbe->fLoops.load() > 0; }));
    // Resetting the pointer runs ~TProbe, which switches off and joins the worker, so the
    // subscriber is removed before the scope ends.
    lProbe.reset();
    (void)lStops;
  }
  EXPECT_EQ(lServer.SubscriberCount(), 0);
}

TEST(ThreadWithEvents, TerminatedBeforeTheFirstDispatchRunsOnlyDoStop) {
  TManualServer lServer;
  TProbe lProbe(&lServer);
  lProbe.fWaitForStopInSubscribe = true;
  lProbe.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fSubscribed.load(); }));
  // Posted while DoSubscribe is still blocked; because RunBegin returns before any dispatch, the
  // event is discarded in RunEnd, never handled.
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lProbe.SetActive(false);
  EXPECT_EQ(lProbe.fStarts.load(), 0);
  EXPECT_EQ(lProbe.fLoops.load(), 0);
  EXPECT_EQ(lProbe.fStops.load(), 1);
  EXPECT_TRUE(lProbe.Seen().empty());
  EXPECT_EQ(lServer.SubscriberCount(), 0);
  EXPECT_EQ(test::gEventsAlive.load(), 0);
}

TEST(ThreadWithEvents, FailingHookEndsTheWorkerWhichCanBeStartedAgain) {
  TErrorLog lErrors;
  TManualServer lServer;
  TProbe lProbe(&lServer);
  // The first step throws; RunStep reports it and returns false, so Run goes on to RunEnd and
  // DoStop.
  lProbe.fThrowInLoop = 1;
  lProbe.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fStops.load() == 1; }));
  // fEnded makes Active() false even though the object was never switched off.
  ASSERT_TRUE(WaitUntil([&] { return !lProbe.Active(); }));
  EXPECT_EQ(lServer.SubscriberCount(), 0);
  // The report joins the place passed to yrnReportEventError with the exception's message.
  EXPECT_EQ(lErrors.Snapshot(), (std::vector<std::string>{"TyrnThreadWithEvents.Run / loop failed"}));
  // Switching on joins the worker that ended and starts a new one; at least three loops means the
  // one that threw plus at least two more.
  lProbe.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fStarts.load() == 2 && lProbe.fLoops.load() >= 3; }));
  EXPECT_TRUE(lProbe.Active());
  lProbe.SetActive(false);
  EXPECT_EQ(lProbe.fStops.load(), 2);
}

TEST(ThreadWithEvents, SwitchingFromTheWorkerItselfIsRefused) {
  TManualServer lServer;
  TProbe lProbe(&lServer);
  lProbe.fSetActiveInLoop = true;
  lProbe.SetActive(true);
  // A second loop shows that the refusal was caught inside DoLoop and the worker kept running.
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fLoops.load() >= 2; }));
  lProbe.SetActive(false);
  EXPECT_EQ(lProbe.fSetActiveError, "TyrnThreadWithEvents.SetActive: called from the worker thread");
}

TEST(ThreadWithEvents, BodyCanBeDrivenStepByStepInVirtualTime) {
  TManualServer lServer;
  TyrnManualClock lClock(0);
  TProbe lProbe(&lServer, lClock);
  lProbe.fSleep = 0;
  // Driven on the main thread while the object is switched off; RunBegin subscribes, dispatches
  // and calls DoStart here.
  ASSERT_TRUE(lProbe.RunBegin());
  EXPECT_EQ(lProbe.fStarts.load(), 1);
  lServer.Post(std::make_shared<TOtherEvent>(3));
  // RunStep dispatches event 3 before calling DoLoop.
  EXPECT_TRUE(lProbe.RunStep());
  EXPECT_EQ(lProbe.Seen(), (std::vector<int>{3}));
  EXPECT_EQ(lProbe.fLoops.load(), 1);
  lServer.Post(std::make_shared<TOtherEvent>(4));
  // RunEnd discards event 4 unhandled before removing the subscriber.
  lProbe.RunEnd();
  EXPECT_EQ(lProbe.fStops.load(), 1);
  EXPECT_EQ(lServer.SubscriberCount(), 0);
  EXPECT_EQ(lProbe.Seen(), (std::vector<int>{3}));
}

TEST(ThreadWithEvents, WorksWithoutAnyServer) {
  // With no server given, RunBegin asks yrnEventServer() at start; when that is null too, the
  // worker uses a standalone TyrnEventSubscriber that no server feeds.
  TProbe lProbe(nullptr);  // no process-wide server installed
  lProbe.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return lProbe.fLoops.load() > 0; }));
  lProbe.SetActive(false);
  EXPECT_EQ(lProbe.fStops.load(), 1);
}

}  // namespace
}  // namespace yrn
