/*
 * Tests a single subscriber driven by hand. Subscribe registers a handler under an exact event
 * class, Push queues shared event references, and Dispatch drains that queue on the calling
 * thread, calling the first handler registered for each event's class. The tests pin how duplicate
 * handlers are refused, post order, the release of every event, handler errors reported through
 * the error hook while delivery goes on, handlers that call back into their own subscriber, and
 * Close stopping delivery between events. The last tests time yrnSleepDispatching, first on a
 * counting pump with a stepping clock and then on the steady clock.
 */
#include "support/events/event_subscriber.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/events/tests/event_test_support.h"

namespace yrn {
namespace {

using test::TChildEvent;
using test::TCountedEvent;
using test::TErrorLog;
using test::TOtherEvent;
using test::TParentEvent;

// A handler object with two methods of the same signature.
struct TRecorder {
  std::vector<std::string> fCalls;
  void OnParent(const TParentEvent& aEvent) { fCalls.push_back("A" + std::to_string(aEvent.fValue)); }
  void OnParentToo(const TParentEvent& aEvent) { fCalls.push_back("B" + std::to_string(aEvent.fValue)); }
  void OnChild(const TChildEvent& aEvent) { fCalls.push_back("C" + std::to_string(aEvent.fValue)); }
};

int gFreeCalls = 0;
void FreeHandler(const TOtherEvent&) { ++gFreeCalls; }

// Handler identity is the handler's code, not its object: the loop shows that the same method is
// refused for lFirst and lSecond alike.
TEST(EventSubscriber, SecondSubscriptionOfTheSameCodeIsRefused) {
  TRecorder lFirst, lSecond;
  TyrnEventSubscriber lSub;
  lSub.Subscribe(&lFirst, &TRecorder::OnParent);
  // Same method on another object: only the code counts, so refused too.
  for (TRecorder* lObject : {&lFirst, &lSecond}) {
    try {
      lSub.Subscribe(lObject, &TRecorder::OnParent);
      FAIL() << "duplicate accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "TyrnEventSubscriber.Subscribe: non unique subscription");
    }
  }
  lSub.Subscribe(&FreeHandler);
  EXPECT_THROW(lSub.Subscribe(&FreeHandler), std::runtime_error);
  // Another method, the same method for another class, or another lambda: accepted.
  EXPECT_NO_THROW(lSub.Subscribe(&lFirst, &TRecorder::OnParentToo));
  // Registered under TChildEvent with an explicit type_info, the same method counts as a new
  // subscription, because the class is part of the key.
  EXPECT_NO_THROW(lSub.Subscribe(typeid(TChildEvent), yrnEventHandler<TParentEvent>(&lFirst, &TRecorder::OnParent)));
  // Two separate lambda expressions have distinct closure types, so both are accepted. One lambda
  // object passed twice is refused below.
  EXPECT_NO_THROW(lSub.Subscribe<TOtherEvent>([](const TOtherEvent&) {}));
  EXPECT_NO_THROW(lSub.Subscribe<TOtherEvent>([](const TOtherEvent&) {}));
  const auto lLambda = [](const TOtherEvent&) {};
  EXPECT_NO_THROW(lSub.Subscribe<TOtherEvent>(lLambda));
  EXPECT_THROW(lSub.Subscribe<TOtherEvent>(lLambda), std::runtime_error);

  // The refused calls left the subscriber working and unlocked.
  lSub.Push(std::make_shared<TParentEvent>(1));
  lSub.Dispatch();
  EXPECT_EQ(lFirst.fCalls, (std::vector<std::string>{"A1"}));
  EXPECT_TRUE(lSecond.fCalls.empty());
}

TEST(EventSubscriber, ExactClassAndFirstHandlerOnly) {
  TRecorder lRec;
  TyrnEventSubscriber lSub;
  lSub.Subscribe(&lRec, &TRecorder::OnParent);
  lSub.Subscribe(&lRec, &TRecorder::OnParentToo);  // same class, registered later: never called
  lSub.Push(std::make_shared<TParentEvent>(1));
  lSub.Push(std::make_shared<TChildEvent>(2));  // child of a subscribed class: dropped
  lSub.Push(std::make_shared<TParentEvent>(3));
  lSub.Dispatch();
  // The child event 2 is dropped and OnParentToo never runs, which leaves only A1 and A3.
  EXPECT_EQ(lRec.fCalls, (std::vector<std::string>{"A1", "A3"}));

  // A child handler does not see the parent either.
  TRecorder lChildOnly;
  TyrnEventSubscriber lChildSub;
  lChildSub.Subscribe(&lChildOnly, &TRecorder::OnChild);
  lChildSub.Push(std::make_shared<TParentEvent>(4));
  lChildSub.Push(std::make_shared<TChildEvent>(5));
  lChildSub.Dispatch();
  EXPECT_EQ(lChildOnly.fCalls, (std::vector<std::string>{"C5"}));
}

TEST(EventSubscriber, DeliversInPostOrderAndReleasesEachEvent) {
  TyrnEventSubscriber lSub;
  std::vector<int> lSeen;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent& aEvent) { lSeen.push_back(aEvent.fValue); });
  const int lFreedBefore = test::gEventsFreed.load();
  std::weak_ptr<const TyrnEvent> lUnhandled;
  for (int i = 0; i < 100; ++i) {
    lSub.Push(std::make_shared<TOtherEvent>(i));
    if (i == 50) {
      auto lEvent = std::make_shared<TChildEvent>(-1);
      lUnhandled = lEvent;
      lSub.Push(lEvent);
    }
  }
  // 100 TOtherEvents plus the one child pushed after i == 50.
  EXPECT_EQ(lSub.PendingCount(), 101);
  lSub.Dispatch();
  std::vector<int> lExpected(100);
  for (int i = 0; i < 100; ++i) lExpected[i] = i;
  EXPECT_EQ(lSeen, lExpected);
  EXPECT_EQ(lSub.PendingCount(), 0);
  EXPECT_TRUE(lUnhandled.expired()) << "an event nobody handles is dropped";
  // All 101 events are freed, the unhandled child included.
  EXPECT_EQ(test::gEventsFreed.load() - lFreedBefore, 101);
}

// The handler pushes value+1 while the value is below 3, so 0 leads to 1, 2 and 3. A single
// Dispatch delivers all four, because it keeps taking from the queue until the queue is empty.
TEST(EventSubscriber, EventsQueuedByAHandlerArriveInTheSameDispatch) {
  TyrnEventSubscriber lSub;
  std::vector<int> lSeen;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent& aEvent) {
    lSeen.push_back(aEvent.fValue);
    if (aEvent.fValue < 3) lSub.Push(std::make_shared<TOtherEvent>(aEvent.fValue + 1));
  });
  lSub.Push(std::make_shared<TOtherEvent>(0));
  lSub.Dispatch();
  EXPECT_EQ(lSeen, (std::vector<int>{0, 1, 2, 3}));
}

TEST(EventSubscriber, HandlerMayTakeTheCountedReference) {
  TyrnEventSubscriber lSub;
  std::shared_ptr<const TOtherEvent> lKept;
  // A handler that takes the shared pointer can keep the event alive after the dispatch ends.
  lSub.Subscribe<TOtherEvent>([&](const std::shared_ptr<const TOtherEvent>& aEvent) { lKept = aEvent; });
  lSub.Push(std::make_shared<TOtherEvent>(7));
  lSub.Dispatch();
  ASSERT_TRUE(lKept);
  EXPECT_EQ(lKept->fValue, 7);
}

TEST(EventSubscriber, DiscardPendingReleasesEveryQueuedEvent) {
  TyrnEventSubscriber lSub;
  int lCalls = 0;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent&) { ++lCalls; });
  std::vector<std::weak_ptr<const TyrnEvent>> lWeak;
  for (int i = 0; i < 5; ++i) {
    auto lEvent = std::make_shared<TOtherEvent>(i);
    lWeak.push_back(lEvent);
    lSub.Push(lEvent);
  }
  EXPECT_EQ(lSub.PendingCount(), 5);
  // Every queued reference is released, no handler is called, and a later Dispatch finds nothing.
  lSub.DiscardPending();
  EXPECT_EQ(lSub.PendingCount(), 0);
  for (const auto& w : lWeak) EXPECT_TRUE(w.expired());
  lSub.Dispatch();
  EXPECT_EQ(lCalls, 0);
}

TEST(EventSubscriber, ThrowingHandlerIsReportedAndDeliveryGoesOn) {
  TErrorLog lLog;
  TyrnEventSubscriber lSub;
  std::vector<int> lSeen;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent& aEvent) {
    lSeen.push_back(aEvent.fValue);
    if (aEvent.fValue == 1) throw std::runtime_error("boom");
  });
  for (int i = 0; i < 3; ++i) lSub.Push(std::make_shared<TOtherEvent>(i));
  lSub.Dispatch();
  EXPECT_EQ(lSeen, (std::vector<int>{0, 1, 2}));
  // Exactly one entry, written as the place and the message joined by " / ". Events 0 and 2 still
  // arrive.
  EXPECT_EQ(lLog.Snapshot(), (std::vector<std::string>{"TyrnEventSubscriber.Dispatch / boom"}));
  // No lock stayed held: subscribing and pushing still work.
  EXPECT_NO_THROW(lSub.Subscribe<TParentEvent>([](const TParentEvent&) {}));
  lSub.Push(std::make_shared<TOtherEvent>(3));
  lSub.Dispatch();
  EXPECT_EQ(lSeen.back(), 3);
}

TEST(EventSubscriber, HandlerRunsWithoutTheSubscribersLocks) {
  // A handler that subscribes, counts and discards on its own subscriber
  // would block on a held lock.
  TyrnEventSubscriber lSub;
  int lCalls = 0;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent&) {
    ++lCalls;
    lSub.Subscribe<TParentEvent>([](const TParentEvent&) {});
    // The first event has already been taken off the queue, so only the second one is pending.
    // Discarding it leaves lCalls at 1.
    EXPECT_EQ(lSub.PendingCount(), 1);
    lSub.DiscardPending();
  });
  lSub.Push(std::make_shared<TOtherEvent>(0));
  lSub.Push(std::make_shared<TOtherEvent>(1));
  lSub.Dispatch();
  EXPECT_EQ(lCalls, 1);
}

TEST(EventSubscriber, ClosedSubscriberStopsBetweenEvents) {
  TyrnEventSubscriber lSub;
  int lCalls = 0;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent&) {
    ++lCalls;
    // Closing inside the handler stops delivery before the second event, and that event no longer
    // counts as pending.
    lSub.Close();
  });
  lSub.Push(std::make_shared<TOtherEvent>(0));
  lSub.Push(std::make_shared<TOtherEvent>(1));
  lSub.Dispatch();
  EXPECT_EQ(lCalls, 1);
  EXPECT_EQ(lSub.PendingCount(), 0);
}

// A pump that counts its dispatches.
class TCountingPump final : public IyrnMessagePump {
 public:
  TyrnEventSubscriber& GetSelf() override { return fSelf; }
  void Subscribe(const std::type_info&, TyrnEventHandler) override {}
  // Only counts calls, so each step of a sleep-dispatch is visible.
  void Dispatch() override { ++fDispatches; }
  void DiscardPending() override {}
  std::int32_t PendingCount() const override { return 0; }
  int fDispatches = 0;

 private:
  TyrnEventSubscriber fSelf;
};

// A clock that moves on 10 ms each time it is read, so that every wait step
// ends at its second reading.
class TSteppingClock final : public IyrnClock {
 public:
  // Returns the value before adding 10 ms: the first read gives 0, the next gives 10,000,000. With
  // a frequency of 1e9, the counter reads as nanoseconds.
  std::uint64_t ReadCounter(TyrnStopwatchMode) const override {
    fReads++;
    return fNanos.fetch_add(10'000'000);
  }
  std::uint64_t Frequency(TyrnStopwatchMode) const override { return 1'000'000'000; }
  TyrnStopwatchMode EffectiveMode(TyrnStopwatchMode aMode) const override { return aMode; }
  mutable std::atomic<std::uint64_t> fNanos{0};
  mutable int fReads = 0;
};

TEST(SleepDispatching, StepsOfTenMilliseconds) {
  struct TCase {
    unsigned fMilliseconds;
    int fDispatches;
  };
  // Dispatches are ms/10 rounded up: 11 gives 2, 21 gives 3, 500 gives 50, and 0 gives 0. Each
  // step reads the clock twice, so the reads equal twice the dispatches.
  const TCase lCases[] = {{0, 0}, {1, 1}, {10, 1}, {11, 2}, {15, 2}, {20, 2}, {21, 3}, {500, 50}};
  for (const TCase& c : lCases) {
    TSteppingClock lClock;
    TCountingPump lPump;
    yrnSleepDispatching(lPump, c.fMilliseconds, lClock);
    EXPECT_EQ(lPump.fDispatches, c.fDispatches) << c.fMilliseconds << " ms";
    EXPECT_EQ(lClock.fReads, 2 * c.fDispatches) << "one wait per dispatch, " << c.fMilliseconds << " ms";
  }
}

TEST(SleepDispatching, LastStepIsRoundedUpOnTheSystemClock) {
  TyrnEventSubscriber lSub;
  int lCalls = 0;
  lSub.Subscribe<TOtherEvent>([&](const TOtherEvent&) { ++lCalls; });
  lSub.Push(std::make_shared<TOtherEvent>(0));
  const auto lStart = std::chrono::steady_clock::now();
  // 15 ms rounds up to two 10 ms steps, so at least 20 ms pass. The queued event is delivered
  // once.
  yrnSleepDispatching(lSub, 15);
  const auto lElapsed = std::chrono::steady_clock::now() - lStart;
  EXPECT_EQ(lCalls, 1);
  EXPECT_GE(lElapsed, std::chrono::milliseconds(20));
  EXPECT_LT(lElapsed, std::chrono::milliseconds(2000));

  // That a wait of 0 neither dispatches nor waits is pinned on the stepping
  // clock above (no step, no clock reading); here only a watchdog that a
  // loaded machine cannot miss.
  const auto lZeroStart = std::chrono::steady_clock::now();
  yrnSleepDispatching(lSub, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - lZeroStart, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace yrn
