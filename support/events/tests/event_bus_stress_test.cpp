// Many posting threads, owner and thread subscribers: every event reaches
// every subscriber exactly once, in each poster's order, on the subscriber's
// thread, and is freed exactly once. Shut-down while everything runs ends
// without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/events/event_server.h"
#include "support/events/tests/event_test_support.h"
#include "support/events/thread_with_events.h"
#include "support/events/ui_thread_sync.h"

namespace yrn {
namespace {

using namespace std::chrono_literals;
using test::TWatchdog;
using test::WaitUntil;

// Eight posters of 1500 events each make 12000 events. Each of the four ledgers (owner A, owner B,
// worker, raw thread) must end with exactly that count.
constexpr int kPosters = 8;
constexpr int kPerPoster = 1500;

// Every stress event bumps these in its constructor and destructor. Being globals, they outlive a
// single test, so the freed count is compared as a difference from the value read when each test
// starts.
std::atomic<int> gStressAlive{0};
std::atomic<int> gStressFreed{0};

// Serves as the parent class that subscribers register for to prove they never receive the child.
// TEchoWorker also posts it directly, so that a UI handler has events to answer.
class TStressBase : public TyrnEvent {
 public:
  TStressBase(int aPoster, int aSeq) : fPoster(aPoster), fSeq(aSeq) { gStressAlive.fetch_add(1); }
  ~TStressBase() override {
    gStressAlive.fetch_sub(1);
    gStressFreed.fetch_add(1);
  }
  const int fPoster;
  const int fSeq;
};
// The class the posters send. A handler registered for TStressBase must not see it, and the
// parent-call counters in each ledger check that.
class TStressEvent final : public TStressBase {
 public:
  using TStressBase::TStressBase;
};

// What one subscriber received, checked at the end.
struct TLedger {
  // Guards fSeqs, which the subscriber's thread appends to in Take and the test thread reads in
  // Check.
  std::mutex fLock;
  // One list per poster index, because order is only promised within a poster: sequences from
  // different posters may interleave freely.
  std::vector<std::vector<int>> fSeqs = std::vector<std::vector<int>>(kPosters);
  std::atomic<int> fCount{0};
  std::atomic<int> fWrongThread{0};
  std::atomic<int> fParentCalls{0};
  // Set before subscribing: the owners use the test thread, the worker sets it in DoSubscribe, and
  // the raw thread sets it at its start. Take compares against it on every call.
  std::thread::id fThread;

  void Take(const TStressEvent& aEvent) {
    if (std::this_thread::get_id() != fThread) fWrongThread.fetch_add(1);
    {
      std::lock_guard g(fLock);
      fSeqs[aEvent.fPoster].push_back(aEvent.fSeq);
    }
    // Raised only after the sequence is stored, so once PumpUntil sees every count at the total,
    // every ledger already holds all of its entries.
    fCount.fetch_add(1);
  }
  // Each poster's list must be exactly 0..1499 in order. For example, 0,1,3,2 fails at index 2.
  // ASSERT_EQ returns only from Check, so the checks on the other ledgers still run.
  void Check(const char* aName) {
    EXPECT_EQ(fWrongThread.load(), 0) << aName;
    EXPECT_EQ(fParentCalls.load(), 0) << aName;
    std::lock_guard g(fLock);
    for (int p = 0; p < kPosters; ++p) {
      ASSERT_EQ(fSeqs[p].size(), size_t(kPerPoster)) << aName << " poster " << p;
      for (int i = 0; i < kPerPoster; ++i) ASSERT_EQ(fSeqs[p][i], i) << aName << " poster " << p;
    }
  }
};

// DoSubscribe runs on the worker's own thread, which is recorded as the ledger's thread. DoLoop
// dispatches while sleeping 1 ms at a time.
class TStressWorker final : public TyrnThreadWithEvents {
 public:
  TStressWorker(TyrnEventServerMainThreadBase* aServer, TLedger* aLedger)
      : TyrnThreadWithEvents(aServer), fLedger(aLedger) {}
  ~TStressWorker() override { SetActive(false); }
  std::atomic<bool> fReady{false};

 protected:
  void DoSubscribe() override {
    fLedger->fThread = std::this_thread::get_id();
    Subscribe(this, &TStressWorker::OnEvent);
    Subscribe(this, &TStressWorker::OnParent);
    // Set last, so the test's WaitUntil releases the posters only after both subscriptions exist.
    // Earlier posts would miss this worker, and its count would never reach the total.
    fReady = true;
  }
  void DoLoop() override { SleepWithEvents(1); }

 private:
  void OnEvent(const TStressEvent& aEvent) { fLedger->Take(aEvent); }
  // Must stay at zero calls, because delivery goes only to the exact event class.
  void OnParent(const TStressBase&) { fLedger->fParentCalls.fetch_add(1); }
  TLedger* fLedger;
};

TEST(EventBusStress, EightPostersOwnersAndWorkers) {
  TWatchdog lDog(120s, "the stress test");
  const int lFreedBefore = gStressFreed.load();
  // The test thread plays the UI thread. The owner handlers run only while PumpUntil pumps this
  // object.
  auto lUi = std::make_shared<TyrnPumpedUiThreadSync>();
  auto lServer = std::make_unique<TyrnEventServerMainThread>(lUi);

  TLedger lOwnerA, lOwnerB, lWorkerLedger, lRawLedger;
  lOwnerA.fThread = lOwnerB.fThread = std::this_thread::get_id();
  lServer->Subscribe<TStressEvent>(&lOwnerA, [&](const TStressEvent& e) { lOwnerA.Take(e); });
  lServer->Subscribe<TStressEvent>(&lOwnerB, [&](const TStressEvent& e) { lOwnerB.Take(e); });
  // A second subscription of owner B, made for the parent class. Owner B's fParentCalls must stay
  // at zero.
  lServer->Subscribe<TStressBase>(&lOwnerB, [&](const TStressBase&) { lOwnerB.fParentCalls.fetch_add(1); });

  TStressWorker lWorker(lServer.get(), &lWorkerLedger);
  lWorker.SetActive(true);

  // A plain thread with its own subscriber, dispatching as fast as it can.
  std::atomic<bool> lRawStop{false}, lRawReady{false};
  // A bare thread owning its subscriber. After the stop flag, it dispatches once more and discards
  // the rest, so no queued reference outlives the run, and then it leaves the bus.
  std::thread lRaw([&] {
    lRawLedger.fThread = std::this_thread::get_id();
    IyrnMessagePumpRef lPump = lServer->CreateSubscriber();
    lPump->Subscribe<TStressEvent>([&](const TStressEvent& e) { lRawLedger.Take(e); });
    lRawReady = true;
    while (!lRawStop.load()) {
      lPump->Dispatch();
      std::this_thread::yield();
    }
    lPump->Dispatch();
    lPump->DiscardPending();
    lServer->RemoveSubscriber(lPump);
  });
  ASSERT_TRUE(WaitUntil([&] { return lWorker.fReady.load() && lRawReady.load(); }));

  std::vector<std::thread> lPosters;
  for (int p = 0; p < kPosters; ++p) {
    lPosters.emplace_back([&, p] {
      // Each poster sends 0..1499 from one thread. That per-poster order is what Check verifies on
      // every subscriber.
      for (int i = 0; i < kPerPoster; ++i) lServer->Post(std::make_shared<TStressEvent>(p, i));
    });
  }
  const int lTotal = kPosters * kPerPoster;
  // The owners' handlers only run inside this pumping. The 90 s limit stays under the 120 s
  // watchdog, so a miss fails the test instead of aborting it.
  ASSERT_TRUE(lUi->PumpUntil(
      [&] {
        return lOwnerA.fCount.load() == lTotal && lOwnerB.fCount.load() == lTotal &&
               lWorkerLedger.fCount.load() == lTotal && lRawLedger.fCount.load() == lTotal;
      },
      90s));
  // Teardown order: stop the posters, stop the raw thread (which removes its subscriber), stop the
  // worker, unsubscribe the owners, and only then destroy the server.
  for (auto& t : lPosters) t.join();
  lRawStop = true;
  lRaw.join();
  lWorker.SetActive(false);
  lServer->Unsubscribe(&lOwnerA);
  lServer->Unsubscribe(&lOwnerB);
  lServer.reset();

  // Checked after the server is gone, so every queue has been released and the live count must be
  // back to zero.
  lOwnerA.Check("owner A");
  lOwnerB.Check("owner B");
  lWorkerLedger.Check("worker");
  lRawLedger.Check("raw thread");
  EXPECT_EQ(gStressAlive.load(), 0);
  // Exactly 12000 frees although four subscribers share each event: each event is freed once.
  EXPECT_EQ(gStressFreed.load() - lFreedBefore, lTotal);
}

// A worker whose handler answers every event with a post of its own.
class TEchoWorker final : public TyrnThreadWithEvents {
 public:
  explicit TEchoWorker(TyrnEventServerMainThreadBase* aServer)
      : TyrnThreadWithEvents(aServer), fServer(aServer) {}
  ~TEchoWorker() override { SetActive(false); }
  // Counts TStressEvents answered. The test only requires that it passes 100 before the shut-down.
  std::atomic<int> fEchoes{0};

 protected:
  void DoSubscribe() override { Subscribe(this, &TEchoWorker::OnEvent); }
  // Posts a TStressBase on every loop turn as well, so the UI handler keeps receiving calls even
  // between poster events.
  void DoLoop() override {
    fServer->Post(std::make_shared<TStressBase>(0, 0));
    SleepWithEvents(1);
  }

 private:
  void OnEvent(const TStressEvent& aEvent) {
    // Answers each poster event with a TStressBase carrying the same poster and sequence. That
    // reply reaches the UI owner subscribed to the parent class.
    fServer->Post(std::make_shared<TStressBase>(aEvent.fPoster, aEvent.fSeq));
    fEchoes.fetch_add(1);
  }
  TyrnEventServerMainThreadBase* fServer;
};

// Three rounds, each with a fresh server, UI sync and pair of workers.
TEST(EventBusStress, ShutdownWhileWorkersPostEndsWithoutAHang) {
  TWatchdog lDog(60s, "shut-down while workers post");
  const int lFreedBefore = gStressFreed.load();
  // Counts only poster-created events. Echoes and loop posts are also freed, which is why the
  // final check uses GE.
  int lCreated = 0;
  for (int lRound = 0; lRound < 3; ++lRound) {
    auto lUi = std::make_shared<TyrnPumpedUiThreadSync>();
    auto lServer = std::make_unique<TyrnEventServerMainThread>(lUi);
    std::atomic<int> lUiCalls{0};
    int lOwner = 0;
    TEchoWorker lWorkerA(lServer.get()), lWorkerB(lServer.get());
    // A UI handler that stops one worker while the workers keep posting.
    lServer->Subscribe<TStressBase>(&lOwner, [&](const TStressBase&) {
      // fetch_add returns the earlier value, so the 51st UI call stops worker A from inside a UI
      // handler while worker B and the posters keep posting.
      if (lUiCalls.fetch_add(1) == 50) lWorkerA.SetActive(false);
    });
    lWorkerA.SetActive(true);
    lWorkerB.SetActive(true);
    std::atomic<bool> lStop{false};
    std::atomic<int> lPosted{0};
    std::vector<std::thread> lPosters;
    for (int p = 0; p < kPosters; ++p) {
      lPosters.emplace_back([&, p] {
        // Up to 6000 posts per poster, ending early once lStop is set. lPosted counts what was
        // actually sent.
        for (int i = 0; i < 4 * kPerPoster && !lStop.load(); ++i) {
          lServer->Post(std::make_shared<TStressEvent>(p, i));
          lPosted.fetch_add(1);
          if (i % 8 == 0) std::this_thread::yield();
        }
      });
    }
    // Waits until both the UI handler and worker B are busy, so the shut-down lands on a loaded
    // bus.
    ASSERT_TRUE(lUi->PumpUntil([&] { return lUiCalls.load() > 100 && lWorkerB.fEchoes.load() > 100; }, 20s));
    lServer->Shutdown();  // on the UI thread, while everybody posts
    lUi->Pump();
    // The stop comes only after the shut-down, so the posters keep posting into a bus that is
    // already shut down.
    lStop = true;
    for (auto& t : lPosters) t.join();
    lWorkerA.SetActive(false);
    lWorkerB.SetActive(false);
    lServer.reset();
    lCreated += lPosted.load();
    EXPECT_GT(lWorkerB.fEchoes.load(), 0);
  }
  EXPECT_EQ(gStressAlive.load(), 0);
  // GE and not EQ, because worker echoes and loop posts are freed too but are not in lCreated.
  EXPECT_GE(gStressFreed.load() - lFreedBefore, lCreated);
}

}  // namespace
}  // namespace yrn
