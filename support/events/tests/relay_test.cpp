// The process's server with its relay thread; the test's main thread plays
// the UI thread and pumps the UI-thread sync.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/events/event_server.h"
#include "support/events/tests/event_test_support.h"
#include "support/events/thread_with_events.h"
#include "support/events/ui_thread_sync.h"

namespace yrn {
namespace {

using namespace std::chrono_literals;
using test::TErrorLog;
using test::TOtherEvent;
using test::TParentEvent;
using test::TWatchdog;
using test::WaitUntil;

// fUi is declared before fServer, so the sync exists when the server is built from it and is
// destroyed only after the server.
struct TRelayFixture : ::testing::Test {
  std::shared_ptr<TyrnPumpedUiThreadSync> fUi = std::make_shared<TyrnPumpedUiThreadSync>();
  std::unique_ptr<TyrnEventServerMainThread> fServer = std::make_unique<TyrnEventServerMainThread>(fUi);
};

TEST_F(TRelayFixture, LonePostFromAnotherThreadIsDeliveredOnTheUiThread) {
  std::atomic<int> lCalls{0};
  std::thread::id lHandlerThread;
  int lOwner = 0;
  fServer->Subscribe<TOtherEvent>(&lOwner, [&](const TOtherEvent&) {
    lHandlerThread = std::this_thread::get_id();
    lCalls.fetch_add(1);
  });
  // The posting thread is joined before any pumping, so the event can reach the handler only
  // through a step that the main thread runs inside PumpUntil.
  std::thread([&] { fServer->Post(std::make_shared<TOtherEvent>(1)); }).join();
  ASSERT_TRUE(fUi->PumpUntil([&] { return lCalls.load() == 1; }));
  // The handler ran on the thread that pumps, that is the main thread playing the UI thread, not
  // on the thread that posted.
  EXPECT_EQ(lHandlerThread, std::this_thread::get_id());
}

TEST_F(TRelayFixture, PostFromAUiHandlerNeedsNoFurtherPost) {
  std::vector<int> lSeen;
  int lEarlier = 0, lRelay = 0;
  fServer->Subscribe<TOtherEvent>(&lEarlier, [&](const TOtherEvent& aEvent) { lSeen.push_back(aEvent.fValue); });
  fServer->Subscribe<TParentEvent>(&lRelay, [&](const TParentEvent& aEvent) {
    fServer->Post(std::make_shared<TOtherEvent>(aEvent.fValue));
  });
  // TParentEvent(5) reaches lRelay, which posts TOtherEvent(5) from inside a UI handler; PumpUntil
  // stops once lEarlier has seen it, and the test never posts that event itself.
  fServer->Post(std::make_shared<TParentEvent>(5));
  ASSERT_TRUE(fUi->PumpUntil([&] { return !lSeen.empty(); }));
  EXPECT_EQ(lSeen, (std::vector<int>{5}));
}

TEST_F(TRelayFixture, ThrowingUiHandlerLeavesTheRelayDelivering) {
  TErrorLog lErrors;
  std::vector<int> lSeen;
  int lOwner = 0;
  fServer->Subscribe<TOtherEvent>(&lOwner, [&](const TOtherEvent& aEvent) {
    lSeen.push_back(aEvent.fValue);
    // Only the first event throws; TErrorLog collects the report, and the second event, posted
    // from another thread, must still reach the handler.
    if (aEvent.fValue == 1) throw std::runtime_error("ui handler");
  });
  fServer->Post(std::make_shared<TOtherEvent>(1));
  ASSERT_TRUE(fUi->PumpUntil([&] { return lSeen.size() == 1; }));
  std::thread([&] { fServer->Post(std::make_shared<TOtherEvent>(2)); }).join();
  ASSERT_TRUE(fUi->PumpUntil([&] { return lSeen.size() == 2; }));
  // Exactly one report, for the single throw.
  EXPECT_EQ(lErrors.Snapshot().size(), 1u);
}

TEST_F(TRelayFixture, DestroyOnTheUiThreadWhileTheRelayWaitsForIt) {
  TWatchdog lDog(20s, "destroying the server while the relay waits");
  int lOwner = 0;
  int lCalls = 0;
  fServer->Subscribe<TOtherEvent>(&lOwner, [&](const TOtherEvent&) { ++lCalls; });
  fServer->Post(std::make_shared<TOtherEvent>(1));
  // The relay now waits for a pass that this (UI) thread never runs.
  ASSERT_TRUE(WaitUntil([&] { return fUi->PendingSteps() == 1; }));
  // Destroying the server while its relay waits on the queued pass must drop that pass instead of
  // waiting for a pump that never comes.
  fServer.reset();
  EXPECT_EQ(fUi->Pump(), 0u) << "a cancelled pass must not run";
  EXPECT_EQ(lCalls, 0);
  // No event object is left alive once the server is gone, including the one whose pass was
  // dropped.
  EXPECT_EQ(test::gEventsAlive.load(), 0);
}

// A worker that posts as fast as it can.
class TPostingWorker final : public TyrnThreadWithEvents {
 public:
  // The base is given the server for its worker's subscriber; fTarget, the server this worker
  // posts to, is set by the test before switching on.
  explicit TPostingWorker(TyrnEventServerMainThreadBase* aServer) : TyrnThreadWithEvents(aServer) {}
  // Switches off before fPosted is destroyed, since DoLoop uses it on the worker thread.
  ~TPostingWorker() override { SetActive(false); }
  TyrnEventServerMainThreadBase* fTarget = nullptr;
  std::atomic<int> fPosted{0};

 protected:
  void DoLoop() override {
    // fetch_add returns the old count, so the posted values run 0, 1, 2 and so on.
    fTarget->Post(std::make_shared<TOtherEvent>(fPosted.fetch_add(1)));
    std::this_thread::yield();
  }
};

TEST_F(TRelayFixture, UiHandlerMayStopAWorkerThatPosts) {
  TWatchdog lDog(20s, "a UI handler stopping a posting worker");
  TPostingWorker lWorker(fServer.get());
  lWorker.fTarget = fServer.get();
  int lOwner = 0;
  std::atomic<bool> lStopped{false};
  fServer->Subscribe<TOtherEvent>(&lOwner, [&](const TOtherEvent& aEvent) {
    // The first event of value 100 or more stops the worker from a UI handler, on the main thread,
    // so SetActive is not refused; lStopped keeps later events in the same pump from stopping it
    // again.
    if (aEvent.fValue >= 100 && !lStopped) {
      lWorker.SetActive(false);  // joins the worker while it keeps posting
      lStopped = true;
    }
  });
  lWorker.SetActive(true);
  // A longer bound, because at least 101 posts must pass through the relay before the stop.
  ASSERT_TRUE(fUi->PumpUntil([&] { return lStopped.load(); }, 10000ms));
  EXPECT_FALSE(lWorker.Active());
}

TEST(Relay, ShutdownWhileAWorkerHandlerPosts) {
  // A worker's handler posts (bus lock) while the UI thread shuts the bus
  // down (bus lock, then every queue): neither waits for the other.
  TWatchdog lDog(60s, "shut-down while a worker handler posts");
  // Each round builds its own sync and server; the echo threshold 10 * (lRound % 5) cycles through
  // 0, 10, 20, 30 and 40, so Shutdown meets the posting threads at different stages.
  for (int lRound = 0; lRound < 20; ++lRound) {
    auto lUi = std::make_shared<TyrnPumpedUiThreadSync>();
    auto lServer = std::make_unique<TyrnEventServerMainThread>(lUi);
    std::atomic<bool> lStop{false};
    std::atomic<int> lEchoes{0};
    // The worker thread owns its subscriber and dispatches it itself; its handler posts back to
    // the server, which is the post that races Shutdown.
    std::thread lWorker([&] {
      IyrnMessagePumpRef lPump = lServer->CreateSubscriber();
      lPump->Subscribe<TOtherEvent>([&](const TOtherEvent& aEvent) {
        lServer->Post(std::make_shared<TParentEvent>(aEvent.fValue));
        lEchoes.fetch_add(1);
      });
      while (!lStop.load()) {
        lPump->Dispatch();
        std::this_thread::yield();
      }
      // Pending events are discarded before the subscriber is removed, the same teardown order
      // that RunEnd uses.
      lPump->DiscardPending();
      lServer->RemoveSubscriber(lPump);
    });
    std::thread lPoster([&] {
      for (int i = 0; !lStop.load(); ++i) lServer->Post(std::make_shared<TOtherEvent>(i));
    });
    WaitUntil([&] { return lEchoes.load() > 10 * (lRound % 5); });
    lUi->Pump();
    // Shutdown runs while the poster and the worker still post; lStop is set only afterwards.
    lServer->Shutdown();
    lStop = true;
    lPoster.join();
    lWorker.join();
    lServer.reset();
  }
  // After all twenty rounds, no event object created by any round is still alive.
  EXPECT_EQ(test::gEventsAlive.load(), 0);
}

}  // namespace
}  // namespace yrn
