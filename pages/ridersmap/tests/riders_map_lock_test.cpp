// The riders map's lock discipline: the routes' files are read before the
// peer state's lock is taken, so the race thread never waits on a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pages/ridersmap/riders_map_data.h"
#include "pages/ridersmap/tests/riders_map_fixture.h"

namespace qtn::test {
namespace {

using RidersMapLockTest = RidersMapFixture;

// The routes' files are read before the peer state's lock is taken: a
// thread that holds the lock (as the race thread does while it handles a
// packet) sees every route loaded before it lets go.
TEST_F(RidersMapLockTest, RoutesLoadWithoutThePeerStateLock) {
  TqtnClientPeerState& peers = fClient->PeerState();
  std::atomic<bool> holding{false};
  std::atomic<bool> loadedWhileHeld{false};
  std::thread raceThread([&] {
    auto guard = peers.Guard();
    holding = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (std::int32_t i = 0; i < fDir->EntryCount(); ++i) {
        const TqtnRlvDirEntryPtr entry = fDir->GetEntry(i);
        if (entry->SkuIndex() >= 1) all = all && entry->RouteDataLoaded();
      }
      if (all) {
        loadedWhileHeld = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!holding) std::this_thread::yield();
  const std::vector<TqtnRidersMapRoute> routes = qtnRidersMapRoutes(*fDir);
  const TqtnRidersMapRouteIndex index(routes);
  qtnRidersMapTakeRiders(peers, routes, index, true, false);
  raceThread.join();
  EXPECT_TRUE(loadedWhileHeld);
}

}  // namespace
}  // namespace qtn::test
