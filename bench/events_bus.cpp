// Post-to-delivery cost of the event bus for 1, 4 and 16 subscribers, side
// by side with a plain mutex-and-deque queue doing the same hand-over: each
// iteration posts a batch of events and then dispatches every subscriber,
// whose handler reads the event. Items are deliveries (events x subscribers),
// so the per-item time is the cost per event and subscriber.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/events/event_server.h"

namespace {

constexpr int kBatch = 64;

class TBenchEvent final : public yrn::TyrnEvent {
 public:
  explicit TBenchEvent(int aValue) : fValue(aValue) {}
  const int fValue;
};

// The bus without a relay thread: the benchmark runs the UI passes itself.
class TBenchServer final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TBenchServer() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

void BM_BusThreadSubscribers(benchmark::State& aState) {
  const int lSubscribers = static_cast<int>(aState.range(0));
  TBenchServer lServer;
  std::vector<yrn::IyrnMessagePumpRef> lPumps;
  long lSum = 0;
  for (int i = 0; i < lSubscribers; ++i) {
    lPumps.push_back(lServer.CreateSubscriber());
    lPumps.back()->Subscribe<TBenchEvent>([&lSum](const TBenchEvent& aEvent) { lSum += aEvent.fValue; });
  }
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) lServer.Post(std::make_shared<TBenchEvent>(i));
    for (auto& lPump : lPumps) lPump->Dispatch();
  }
  benchmark::DoNotOptimize(lSum);
  aState.SetItemsProcessed(aState.iterations() * kBatch * lSubscribers);
}

void BM_BusOwnerSubscribers(benchmark::State& aState) {
  const int lSubscribers = static_cast<int>(aState.range(0));
  TBenchServer lServer;
  std::vector<int> lOwners(lSubscribers);
  long lSum = 0;
  for (int i = 0; i < lSubscribers; ++i) {
    lServer.Subscribe<TBenchEvent>(&lOwners[i], [&lSum](const TBenchEvent& aEvent) { lSum += aEvent.fValue; });
  }
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) lServer.Post(std::make_shared<TBenchEvent>(i));
    lServer.Dispatch();
  }
  benchmark::DoNotOptimize(lSum);
  aState.SetItemsProcessed(aState.iterations() * kBatch * lSubscribers);
}

// The plain hand-over: one locked deque of counted references per
// subscriber and one handler each.
struct TPlainQueue {
  std::mutex fLock;
  std::deque<std::shared_ptr<const yrn::TyrnEvent>> fEvents;
  std::function<void(const yrn::TyrnEvent&)> fHandler;
};

void BM_PlainMutexDeque(benchmark::State& aState) {
  const int lSubscribers = static_cast<int>(aState.range(0));
  std::vector<std::unique_ptr<TPlainQueue>> lQueues;
  long lSum = 0;
  for (int i = 0; i < lSubscribers; ++i) {
    lQueues.push_back(std::make_unique<TPlainQueue>());
    lQueues.back()->fHandler = [&lSum](const yrn::TyrnEvent& aEvent) {
      lSum += static_cast<const TBenchEvent&>(aEvent).fValue;
    };
  }
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) {
      std::shared_ptr<const yrn::TyrnEvent> lEvent = std::make_shared<TBenchEvent>(i);
      for (auto& lQueue : lQueues) {
        std::lock_guard lGuard(lQueue->fLock);
        lQueue->fEvents.push_back(lEvent);
      }
    }
    for (auto& lQueue : lQueues) {
      for (;;) {
        std::shared_ptr<const yrn::TyrnEvent> lEvent;
        {
          std::lock_guard lGuard(lQueue->fLock);
          if (lQueue->fEvents.empty()) break;
          lEvent = std::move(lQueue->fEvents.front());
          lQueue->fEvents.pop_front();
        }
        lQueue->fHandler(*lEvent);
      }
    }
  }
  benchmark::DoNotOptimize(lSum);
  aState.SetItemsProcessed(aState.iterations() * kBatch * lSubscribers);
}

BENCHMARK(BM_PlainMutexDeque)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_BusThreadSubscribers)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_BusOwnerSubscribers)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
