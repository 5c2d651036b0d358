// Post-to-handler cost of the event bus delivering on the Qt thread: the
// relay hands each pass to TqtnQtUiThreadSync (eventfd + QSocketNotifier)
// and the handlers run inside the Qt event loop. Each iteration posts a
// batch and serves the loop until every subscriber handled it. Items are
// deliveries (events x subscribers). Compare with bench_events
// (BM_BusOwnerSubscribers), the same bus without a thread hop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "app/framework/qt_ui_thread_sync.h"
#include "support/events/event_server.h"

namespace {

class TBenchEvent final : public yrn::TyrnEvent {
 public:
  explicit TBenchEvent(int aValue) : fValue(aValue) {}
  const int fValue;
};

void BM_QtBridgePostToHandler(benchmark::State& aState) {
  const int lSubscribers = static_cast<int>(aState.range(0));
  const int lBatch = static_cast<int>(aState.range(1));
  auto lSync = std::make_shared<qtn::TqtnQtUiThreadSync>();
  auto lServer = std::make_unique<yrn::TyrnEventServerMainThread>(lSync);
  std::vector<int> lOwners(lSubscribers);
  long lDelivered = 0;
  for (int i = 0; i < lSubscribers; ++i) {
    lServer->Subscribe<TBenchEvent>(&lOwners[i], [&lDelivered](const TBenchEvent&) { ++lDelivered; });
  }
  for (auto _ : aState) {
    const long lTarget = lDelivered + static_cast<long>(lBatch) * lSubscribers;
    for (int i = 0; i < lBatch; ++i) lServer->Post(std::make_shared<TBenchEvent>(i));
    while (lDelivered < lTarget) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  aState.SetItemsProcessed(aState.iterations() * lBatch * lSubscribers);
  lServer.reset();
}
BENCHMARK(BM_QtBridgePostToHandler)
    ->ArgNames({"subscribers", "batch"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({1, 64})
    ->Args({16, 64})
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication lApp(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
