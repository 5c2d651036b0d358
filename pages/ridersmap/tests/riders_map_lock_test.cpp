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

// The routes (files, centres, line points) are worked out without the
// peer state's lock: while another thread holds it (as the race thread does
// while it handles a packet) they are done; only reading the riders waits.
TEST_F(RidersMapLockTest, RoutesAreWorkedOutWithoutThePeerStateLock) {
  TqtnClientPeerState& peers = fClient->PeerState();
  std::atomic<bool> holding{false};
  std::atomic<bool> routesDone{false};
  std::atomic<bool> doneWhileHeld{false};
  std::thread raceThread([&] {
    auto guard = peers.Guard();
    holding = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!routesDone && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    doneWhileHeld = routesDone.load();
  });
  while (!holding) std::this_thread::yield();
  const std::vector<TqtnRidersMapRoute> routes = qtnRidersMapRoutes(*fDir);
  routesDone = true;
  const TqtnRidersMapRouteIndex index(routes);
  const TqtnRidersMapRiders riders = qtnRidersMapTakeRiders(peers, routes, index, true, false);
  raceThread.join();
  EXPECT_TRUE(doneWhileHeld);
  EXPECT_EQ(routes.size(), 3u);
  EXPECT_EQ(riders.MarkerIndex.size(), 3u);
}

}  // namespace
}  // namespace qtn::test
