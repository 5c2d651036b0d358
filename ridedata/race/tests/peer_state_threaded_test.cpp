/*
 * Checks that one writer and two readers can share a TqtnClientPeerState at once. The writer moves
 * 20 riders around SKU buckets 1..4 under Guard(), sweeping stale riders and now and then applying
 * a nick table. The readers take snapshots, sort them and poll Changed() until the writer sets
 * `done`. The check at the end shows no rider was lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ridedata/race/peer_state.h"

namespace qtn {
namespace {

// The comm thread writes rider lists while two readers take snapshots and
// the main window polls the changed flag.
TEST(PeerStateThreads, WriterAndReadersShareTheLock) {
  yrn::TyrnManualClock clock;
  TqtnClientPeerState state(clock);
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (std::int64_t t = 0; t < 3000; ++t) {
      auto guard = state.Guard();
      for (std::int32_t id = 1; id <= 20; ++id) {
        // Every 100 iterations each rider moves to the next bucket: id 3 at t = 250 goes to 1 + (3
        // + 2) % 4 = 2.
        TqtnPeerProxy* peer = state.UpdatePeer(id, 1 + (id + t / 100) % 4, t * 10);
        peer->ApplyLongData(TqtnNetRiderDataLong::Pack(10.0, static_cast<double>(t % 1000), 150.0));
      }
      // All 20 riders were just updated with the same time, so the sweep drops none of them.
      state.RemoveStale(t * 10);
      if (t % 500 == 0) state.ApplyNickTable({{static_cast<std::int32_t>(1 + t % 20), "n"}});
    }
    done = true;
  });
  auto reader = [&] {
    std::size_t seen = 0;
    while (!done) {
      auto snap = state.PeersOfSkus(state.NowMs(), TqtnSkuIdxArray{1, 2, 3, 4});
      auto sorted = qtnNetPeersSortByDistance(snap, 500.0f);
      (void)qtnNetPeersSplitIndex(sorted);
      (void)state.Changed();
      seen += snap.size();
    }
    return seen;
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  auto snap = state.PeersOfSkus(TqtnSkuIdxArray{1, 2, 3, 4});
  // After the last iteration each id 1..20 sits in exactly one of the buckets 1..4, so the
  // snapshot has 20 records.
  EXPECT_EQ(snap.size(), 20u);
}

}  // namespace
}  // namespace qtn
