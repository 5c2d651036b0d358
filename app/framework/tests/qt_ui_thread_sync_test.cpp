// The event bus delivering through the Qt event loop: the relay hands each
// pass to TqtnQtUiThreadSync, whose eventfd wakes the Qt thread. Real
// threads, offscreen; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/framework/qt_ui_thread_sync.h"
#include "support/events/event_server.h"

namespace qtn {
namespace {

class TPosted final : public yrn::TyrnEvent {
 public:
  TPosted(int aPoster, int aSequence) : fPoster(aPoster), fSequence(aSequence) {}
  const int fPoster;
  const int fSequence;
};

class TModal final : public yrn::TyrnEvent {};

// Serves the Qt event loop until aDone holds or a generous watchdog ends.
bool ProcessUntil(const std::function<bool()>& aDone, int aWatchdogMs = 20000) {
  const QDeadlineTimer lWatchdog(aWatchdogMs);
  while (!aDone()) {
    if (lWatchdog.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

bool OnQtThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

struct TBridgeFixture : ::testing::Test {
  std::shared_ptr<TqtnQtUiThreadSync> fSync = std::make_shared<TqtnQtUiThreadSync>();
  std::unique_ptr<yrn::TyrnEventServerMainThread> fServer =
      std::make_unique<yrn::TyrnEventServerMainThread>(fSync);
};

// Every owner's view of what reached it; UI thread only.
struct TOwner {
  std::vector<std::vector<int>> fSeen;  // per poster, the sequences in order
  int fCount = 0;
  bool fOffThread = false;
};

TEST_F(TBridgeFixture, EightPostersEachEventReachesEveryOwnerOnceInOrderOnTheQtThread) {
  constexpr int kPosters = 8;
  constexpr int kEach = 2000;
  TOwner lOwners[3];
  for (TOwner& lOwner : lOwners) {
    lOwner.fSeen.resize(kPosters);
    fServer->Subscribe<TPosted>(&lOwner, [&lOwner](const TPosted& aEvent) {
      if (!OnQtThread()) lOwner.fOffThread = true;
      lOwner.fSeen[aEvent.fPoster].push_back(aEvent.fSequence);
      ++lOwner.fCount;
    });
  }
  std::vector<std::jthread> lPosters;
  for (int p = 0; p < kPosters; ++p) {
    lPosters.emplace_back([this, p] {
      for (int i = 0; i < kEach; ++i) fServer->Post(std::make_shared<TPosted>(p, i));
    });
  }
  ASSERT_TRUE(ProcessUntil([&] {
    for (const TOwner& lOwner : lOwners) {
      if (lOwner.fCount < kPosters * kEach) return false;
    }
    return true;
  }));
  lPosters.clear();
  ProcessUntil([] { return false; }, 20);  // nothing more may come
  for (const TOwner& lOwner : lOwners) {
    EXPECT_FALSE(lOwner.fOffThread);
    EXPECT_EQ(lOwner.fCount, kPosters * kEach);
    for (int p = 0; p < kPosters; ++p) {
      ASSERT_EQ(lOwner.fSeen[p].size(), static_cast<std::size_t>(kEach));
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(lOwner.fSeen[p][i], i) << "poster " << p;
    }
  }
}

TEST_F(TBridgeFixture, ModalDialogInAHandlerHoldsLaterEventsUntilItReturns) {
  constexpr int kLater = 200;
  std::vector<int> lSeen;
  bool lInModal = false;
  bool lReentered = false;
  std::atomic<bool> lPosted{false};
  int lOwner = 0;
  fServer->Subscribe<TPosted>(&lOwner, [&](const TPosted& aEvent) {
    if (lInModal) lReentered = true;
    lSeen.push_back(aEvent.fSequence);
  });
  fServer->Subscribe<TModal>(&lOwner, [&](const TModal&) {
    QDialog lDialog;
    // Closes the dialog once the worker posted everything and the loop
    // served a few more rounds.
    QTimer lCheck;
    int lRounds = 0;
    QObject::connect(&lCheck, &QTimer::timeout, &lDialog, [&] {
      if (lPosted.load() && ++lRounds > 20) lDialog.accept();
    });
    lCheck.start(1);
    lInModal = true;
    lDialog.exec();
    lInModal = false;
  });
  fServer->Post(std::make_shared<TModal>());
  std::jthread lWorker([&] {
    for (int i = 0; i < kLater; ++i) fServer->Post(std::make_shared<TPosted>(0, i));
    lPosted.store(true);
  });
  ASSERT_TRUE(ProcessUntil([&] { return lSeen.size() == static_cast<std::size_t>(kLater); }));
  EXPECT_FALSE(lReentered);
  for (int i = 0; i < kLater; ++i) ASSERT_EQ(lSeen[i], i);
}

TEST_F(TBridgeFixture, DestroyingTheServerWhileWorkersPostEndsAndNothingRunsAfterIt) {
  std::atomic<bool> lStop{false};
  std::atomic<int> lPostsMade{0};
  int lHandled = 0;
  int lOwner = 0;
  // A pass delivers what is posted while it runs, so workers posting
  // without pause could keep it from ever returning on a slow machine: they
  // hold still from the 101st event on until the test lets them go again.
  std::atomic<bool> lHold{false};
  fServer->Subscribe<TPosted>(&lOwner, [&](const TPosted&) {
    if (++lHandled > 100) lHold.store(true);
  });
  std::vector<std::jthread> lWorkers;
  std::atomic<yrn::TyrnEventServerMainThread*> lLive{fServer.get()};
  std::mutex lServerLock;  // the workers post only while the server lives
  for (int w = 0; w < 4; ++w) {
    lWorkers.emplace_back([&, w] {
      int i = 0;
      while (!lStop.load()) {
        if (lHold.load()) {
          std::this_thread::yield();
          continue;
        }
        std::lock_guard lGuard(lServerLock);
        if (auto* lTarget = lLive.load()) {
          lTarget->Post(std::make_shared<TPosted>(w, i++));
          lPostsMade.fetch_add(1);
        }
      }
    });
  }
  ASSERT_TRUE(ProcessUntil([&] { return lHandled > 100; }));
  // Destroyed on the UI thread while they post (events are waiting, none
  // handled yet): no hang, and no pass runs afterwards.
  const int lPostedBefore = lPostsMade.load();
  lHold.store(false);
  while (lPostsMade.load() < lPostedBefore + 8) std::this_thread::yield();
  const int lAtShutdown = lHandled;
  {
    std::lock_guard lGuard(lServerLock);
    lLive.store(nullptr);
    fServer.reset();
  }
  lStop.store(true);
  lWorkers.clear();
  ProcessUntil([] { return false; }, 50);
  EXPECT_EQ(lHandled, lAtShutdown);
  EXPECT_EQ(fSync->PendingSteps(), 0u);
}

TEST(QtUiThreadSync, AStepStoppedBeforeItBeginsNeverRunsEvenWhenTheWakeUpComesLater) {
  auto lSync = std::make_shared<TqtnQtUiThreadSync>();
  std::stop_source lStop;
  std::atomic<bool> lRan{false};
  std::atomic<int> lResult{-1};
  std::jthread lCaller([&] {
    lResult.store(lSync->RunOnUiThread([&] { lRan.store(true); }, lStop.get_token()) ? 1 : 0);
  });
  // Wait (without serving the Qt loop) until the step is queued, then stop.
  while (lSync->PendingSteps() == 0) std::this_thread::yield();
  lStop.request_stop();
  lCaller.join();
  EXPECT_EQ(lResult.load(), 0);
  // The wake-up is still pending in the eventfd: serving it runs nothing.
  ProcessUntil([] { return false; }, 50);
  EXPECT_EQ(lSync->RunPending(), 0u);
  EXPECT_FALSE(lRan.load());
}

TEST(QtUiThreadSync, AStepThatBegunIsWaitedForEvenWhenAStopComesMeanwhile) {
  auto lSync = std::make_shared<TqtnQtUiThreadSync>();
  std::stop_source lStop;
  std::atomic<int> lResult{-1};
  bool lRan = false;
  std::jthread lCaller([&] {
    lResult.store(lSync->RunOnUiThread([&] {
      lStop.request_stop();  // the caller is waiting; it must keep waiting
      lRan = true;
    }, lStop.get_token()) ? 1 : 0);
  });
  ASSERT_TRUE(ProcessUntil([&] { return lResult.load() != -1; }));
  EXPECT_TRUE(lRan);
  EXPECT_EQ(lResult.load(), 1);
}

TEST(QtUiThreadSync, DestroyingTheSyncReleasesAWaitingCaller) {
  auto lSync = std::make_unique<TqtnQtUiThreadSync>();
  std::atomic<int> lResult{-1};
  bool lRan = false;
  std::jthread lCaller([&] { lResult.store(lSync->RunOnUiThread([&] { lRan = true; }, {}) ? 1 : 0); });
  while (lSync->PendingSteps() == 0) std::this_thread::yield();
  lSync.reset();
  lCaller.join();
  EXPECT_EQ(lResult.load(), 0);
  EXPECT_FALSE(lRan);
}

}  // namespace
}  // namespace qtn
