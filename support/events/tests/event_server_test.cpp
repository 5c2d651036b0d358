// The bus driven by hand: the test plays the UI thread and runs each
// dispatch pass itself.
#include "support/events/event_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/events/tests/event_test_support.h"

namespace yrn {
namespace {

using test::TChildEvent;
using test::TErrorLog;
using test::TManualServer;
using test::TOtherEvent;
using test::TParentEvent;

// A form-like owner that logs what reaches it.
struct TOwner {
  // The log is shared between owners and not owned. Each entry is the owner's name plus a tag and
  // the event value.
  explicit TOwner(std::string aName, std::vector<std::string>* aLog) : fName(std::move(aName)), fLog(aLog) {}
  void OnOther(const TOtherEvent& aEvent) { fLog->push_back(fName + std::to_string(aEvent.fValue)); }
  void OnOtherToo(const TOtherEvent& aEvent) { fLog->push_back(fName + "too" + std::to_string(aEvent.fValue)); }
  void OnParent(const TParentEvent& aEvent) { fLog->push_back(fName + "P" + std::to_string(aEvent.fValue)); }
  std::string fName;
  std::vector<std::string>* fLog;
};

// While the local reference exists the event lives. Once that reference is gone the weak pointer
// expires, so a post with no subscribers leaves no reference in the bus.
TEST(EventServer, PostWithoutSubscribersFreesTheEventWithThePostersReference) {
  TManualServer lServer;
  std::weak_ptr<const TyrnEvent> lWeak;
  {
    auto lEvent = std::make_shared<TOtherEvent>(1);
    lWeak = lEvent;
    lServer.Post(lEvent);
    EXPECT_FALSE(lWeak.expired());
  }
  EXPECT_TRUE(lWeak.expired());
}

TEST(EventServer, OwnerSubscriptions) {
  std::vector<std::string> lLog;
  TOwner a("a", &lLog), b("b", &lLog);
  TManualServer lServer;
  lServer.Subscribe(&a, &TOwner::OnOther);
  lServer.Subscribe(&a, &TOwner::OnOtherToo);  // same class again: never called
  lServer.Subscribe(&a, &TOwner::OnParent);
  // The same method under another owner: its own subscriber, also called.
  lServer.Subscribe(&b, &TOwner::OnOther);
  // Two owners with two subscribers: here and after the unsubscribe below, the counts tie one
  // subscriber to each owner.
  EXPECT_EQ(lServer.OwnerCount(), 2);
  EXPECT_EQ(lServer.SubscriberCount(), 2);
  try {
    // Re-subscribing the same method for the same owner must throw std::runtime_error with exactly
    // this text.
    lServer.Subscribe(&a, &TOwner::OnOther);
    FAIL() << "duplicate accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TyrnEventSubscriber.Subscribe: non unique subscription");
  }
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Post(std::make_shared<TChildEvent>(2));  // nobody handles the child class
  lServer.Post(std::make_shared<TParentEvent>(3));
  lServer.Post(std::make_shared<TOtherEvent>(4));
  lServer.Dispatch();
  // A pass drains each owner in subscribe order, each in post order, so all of a's entries come
  // before b's. Event 2 is a child and reaches nobody. OnOtherToo never runs, because the first
  // handler for a class wins.
  EXPECT_EQ(lLog, (std::vector<std::string>{"a1", "aP3", "a4", "b1", "b4"}));
}

TEST(EventServer, PassRunsOnlyAfterAPostAndWakesOncePerPass) {
  std::vector<std::string> lLog;
  TOwner a("a", &lLog);
  TManualServer lServer;
  lServer.Subscribe(&a, &TOwner::OnOther);
  // With nothing posted, a pass does nothing.
  lServer.Dispatch();
  EXPECT_TRUE(lLog.empty());
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Post(std::make_shared<TOtherEvent>(2));
  // EventPosted runs for every post, but aFirst is true only for the post that finds the bus
  // unmarked.
  EXPECT_EQ(lServer.fPosted.load(), 2);
  EXPECT_EQ(lServer.fWakeUps.load(), 1);  // the second post found the bus already marked
  lServer.Dispatch();
  lServer.Post(std::make_shared<TOtherEvent>(3));
  // After a pass, the next post counts as first again.
  EXPECT_EQ(lServer.fWakeUps.load(), 2);
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"a1", "a2", "a3"}));
}

TEST(EventServer, UnsubscribeKeepsTheOtherOwnersInOrder) {
  std::vector<std::string> lLog;
  TOwner a("a", &lLog), b("b", &lLog), c("c", &lLog), never("n", &lLog);
  TManualServer lServer;
  for (TOwner* o : {&a, &b, &c}) lServer.Subscribe(o, &TOwner::OnOther);
  // Unsubscribing an owner that was never subscribed changes nothing.
  lServer.Unsubscribe(&never);
  EXPECT_EQ(lServer.OwnerCount(), 3);
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"a1", "b1", "c1"}));

  lLog.clear();
  lServer.Post(std::make_shared<TOtherEvent>(2));  // queued for b too, then dropped
  lServer.Unsubscribe(&b);
  EXPECT_EQ(lServer.OwnerCount(), 2);
  EXPECT_EQ(lServer.SubscriberCount(), 2);
  lServer.Post(std::make_shared<TOtherEvent>(3));
  lServer.Dispatch();
  // Each remaining owner drains both events before the next owner runs. The zero live count shows
  // that b's dropped event was freed.
  EXPECT_EQ(lLog, (std::vector<std::string>{"a2", "a3", "c2", "c3"}));
  EXPECT_EQ(test::gEventsAlive.load(), 0);
}

TEST(EventServer, PostFromAUiHandlerReachesEarlierOwnersInTheNextPass) {
  std::vector<std::string> lLog;
  TOwner a("a", &lLog);
  TManualServer lServer;
  lServer.Subscribe(&a, &TOwner::OnOther);
  // The server's own address serves as the owner key: any pointer can be an owner.
  lServer.Subscribe<TParentEvent>(&lServer, [&](const TParentEvent& aEvent) {
    lLog.push_back("relay" + std::to_string(aEvent.fValue));
    lServer.Post(std::make_shared<TOtherEvent>(aEvent.fValue + 1));
  });
  lServer.Post(std::make_shared<TParentEvent>(10));
  const int lWakeUps = lServer.fWakeUps.load();
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"relay10"}));
  // The handler's post marked the bus again and asked for a wake-up, so the
  // next pass runs without any further post.
  EXPECT_EQ(lServer.fWakeUps.load(), lWakeUps + 1);
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"relay10", "a11"}));
}

TEST(EventServer, HandlerUnsubscribingAnOwnerStopsItsHandlersInThatPass) {
  std::vector<std::string> lLog;
  auto b = std::make_unique<TOwner>("b", &lLog);
  TOwner a("a", &lLog);
  TManualServer lServer;
  // a removes and frees b; b must not be called afterwards in this pass.
  lServer.Subscribe<TOtherEvent>(&a, [&](const TOtherEvent&) {
    lLog.push_back("a");
    lServer.Unsubscribe(b.get());
    // b is freed inside a's handler. Neither event may reach b afterwards, so only a's two calls
    // and c's first call are logged. c unsubscribes itself, so event 2 never reaches it, and only
    // a remains as an owner.
    b.reset();
  });
  lServer.Subscribe(b.get(), &TOwner::OnOther);
  // c removes itself: its second event is not delivered.
  TOwner c("c", &lLog);
  lServer.Subscribe<TOtherEvent>(&c, [&](const TOtherEvent& aEvent) {
    lLog.push_back("c" + std::to_string(aEvent.fValue));
    lServer.Unsubscribe(&c);
  });
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Post(std::make_shared<TOtherEvent>(2));
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"a", "a", "c1"}));
  EXPECT_EQ(lServer.OwnerCount(), 1);
}

TEST(EventServer, ThrowingUiHandlerDoesNotStopThePass) {
  TErrorLog lErrors;
  std::vector<std::string> lLog;
  TOwner a("a", &lLog), b("b", &lLog);
  TManualServer lServer;
  lServer.Subscribe<TOtherEvent>(&a, [&](const TOtherEvent&) { throw std::runtime_error("ui"); });
  lServer.Subscribe(&b, &TOwner::OnOther);
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Post(std::make_shared<TOtherEvent>(2));
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"b1", "b2"}));
  // One report per thrown event. b still gets both events, so each failure stays inside its own
  // call.
  EXPECT_EQ(lErrors.Snapshot().size(), 2u);
  // The bus is not left locked.
  lServer.Post(std::make_shared<TOtherEvent>(3));
  lServer.Dispatch();
  EXPECT_EQ(lLog.back(), "b3");
}

TEST(EventServer, ThreadSubscribers) {
  TManualServer lServer;
  IyrnMessagePumpRef lPump = lServer.CreateSubscriber();
  std::vector<int> lSeen;
  lPump->Subscribe<TOtherEvent>([&](const TOtherEvent& aEvent) { lSeen.push_back(aEvent.fValue); });
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Dispatch();  // a UI pass does not dispatch thread subscribers
  // The event waits in the pump's own queue until that pump dispatches.
  EXPECT_EQ(lPump->PendingCount(), 1);
  lPump->Dispatch();
  EXPECT_EQ(lSeen, (std::vector<int>{1}));

  // The second removal and the removal of a subscriber that was never added are both ignored.
  // After the first removal, posts no longer reach lPump.
  lServer.RemoveSubscriber(lPump);
  lServer.RemoveSubscriber(lPump);  // not in the list any more: ignored
  lServer.RemoveSubscriber(std::make_shared<TyrnEventSubscriber>());
  EXPECT_EQ(lServer.SubscriberCount(), 0);
  lServer.Post(std::make_shared<TOtherEvent>(2));
  EXPECT_EQ(lPump->PendingCount(), 0);
}

TEST(EventServer, AfterShutdownNothingIsAccepted) {
  std::vector<std::string> lLog;
  TOwner a("a", &lLog), b("b", &lLog);
  TManualServer lServer;
  lServer.Subscribe(&a, &TOwner::OnOther);
  IyrnMessagePumpRef lPump = lServer.CreateSubscriber();
  lPump->Subscribe<TOtherEvent>([&](const TOtherEvent&) { lLog.push_back("worker"); });
  lServer.Post(std::make_shared<TOtherEvent>(1));  // queued, then dropped by the shut-down
  // The shut-down drops the queued event from both the owner's queue and the pump's queue, and the
  // live count shows that it was freed.
  lServer.Shutdown();
  EXPECT_TRUE(lServer.IsShutDown());
  EXPECT_EQ(lPump->PendingCount(), 0);
  EXPECT_EQ(test::gEventsAlive.load(), 0);

  std::weak_ptr<const TyrnEvent> lWeak;
  {
    auto lEvent = std::make_shared<TOtherEvent>(2);
    lWeak = lEvent;
    const int lPosted = lServer.fPosted.load();
    lServer.Post(lEvent);
    // A post after the shut-down does not reach EventPosted and keeps no reference.
    EXPECT_EQ(lServer.fPosted.load(), lPosted);
  }
  EXPECT_TRUE(lWeak.expired()) << "the bus kept a reference after shut-down";
  // Subscribing after the shut-down is ignored without throwing: the owner count stays 0.
  lServer.Subscribe(&b, &TOwner::OnOther);
  EXPECT_EQ(lServer.OwnerCount(), 0);
  // A subscriber made now answers but never receives anything.
  IyrnMessagePumpRef lLate = lServer.CreateSubscriber();
  lServer.Post(std::make_shared<TOtherEvent>(3));
  EXPECT_EQ(lLate->PendingCount(), 0);
  lServer.Dispatch();
  lPump->Dispatch();
  EXPECT_TRUE(lLog.empty());
  lServer.RemoveSubscriber(lPump);  // finds nothing, harmless
  lServer.RemoveSubscriber(lLate);
}

// The first handler shuts the bus down, so b, subscribed later, is never called in that pass.
TEST(EventServer, ShutdownFromAUiHandlerStopsThePass) {
  std::vector<std::string> lLog;
  TOwner b("b", &lLog);
  TManualServer lServer;
  lServer.Subscribe<TOtherEvent>(&lServer, [&](const TOtherEvent&) {
    lLog.push_back("first");
    lServer.Shutdown();
  });
  lServer.Subscribe(&b, &TOwner::OnOther);
  lServer.Post(std::make_shared<TOtherEvent>(1));
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"first"}));
}

TEST(EventServer, ProcessWideServer) {
  TManualServer lServer;
  std::vector<std::string> lLog;
  TOwner a("a", &lLog);
  lServer.Subscribe(&a, &TOwner::OnOther);
  // With no process-wide server installed, yrnPostEvent drops the event. The event posted while
  // the server was installed stays queued after the pointer is cleared, and the later Dispatch
  // delivers it.
  yrnPostEvent(std::make_shared<TOtherEvent>(1));  // no server installed: dropped
  yrnSetEventServer(&lServer);
  EXPECT_EQ(yrnEventServer(), &lServer);
  yrnPostEvent(std::make_shared<TOtherEvent>(2));
  yrnSetEventServer(nullptr);
  lServer.Dispatch();
  EXPECT_EQ(lLog, (std::vector<std::string>{"a2"}));
}

}  // namespace
}  // namespace yrn
