/*
 * Tests that each renderer event reaches a pump subscriber carrying the data it was built from,
 * and that the set-ride event holds its own clone and negates its keep flag. The fixture builds a
 * main-thread event server over a pumped UI-thread sync and one subscriber pump for each test.
 * Handlers run when the test calls Dispatch on the pump. The tests change their source data
 * between posting and dispatching, so a handler that still sees the old values is reading the
 * event's own copy.
 */
#include "ridedata/events/renderer_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ridedata/rides/rlv_ride.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"

namespace qtn {
namespace {

// A render-thread style subscriber: a pump the test thread dispatches.
class RendererEvents : public ::testing::Test {
 protected:
  RendererEvents() : fServer(std::make_shared<yrn::TyrnPumpedUiThreadSync>()) {}
  // Removes the pump created in SetUp from the server before the fixture's members are destroyed.
  ~RendererEvents() override { fServer.RemoveSubscriber(fPump); }

  // gtest builds a new fixture for each test, so every test gets a fresh server and a fresh pump.
  void SetUp() override { fPump = fServer.CreateSubscriber(); }

  yrn::TyrnEventServerMainThread fServer;
  yrn::IyrnMessagePumpRef fPump;
};

TEST_F(RendererEvents, EveryClassIsDeliveredWithItsData) {
  TqtnRideStatsRec lStats;
  lStats.Distance = 1234.5f;
  lStats.PowerMean = 201.0f;
  yrn::TyrnVideoFrameInfo lFrame;
  lFrame.HardwareFrames = true;
  lFrame.Width = 1920;
  TqtnNickTable lTable{{7, "Anna"}, {9, "Bo"}};
  int lX = 0;

  std::vector<std::string> lSeen;
  // Each handler checks its fields and records a tag, so lSeen shows both that every class arrived
  // and in what order.
  fPump->Subscribe<TqtnEventG3dContextResize>([&](const TqtnEventG3dContextResize& e) {
    EXPECT_EQ(e.fContext, &lX);
    EXPECT_EQ(e.fWidth, 800);
    EXPECT_EQ(e.fHeight, 600);
    lSeen.push_back("resize");
  });
  fPump->Subscribe<TqtnEventRlvStartRide_01>([&](const TqtnEventRlvStartRide_01& e) {
    EXPECT_EQ(e.fStats.Distance, 1234.5f);
    lSeen.push_back("start");
  });
  fPump->Subscribe<TqtnEventRlvRideStats_01>([&](const TqtnEventRlvRideStats_01& e) {
    EXPECT_EQ(e.fStats.PowerMean, 201.0f);
    lSeen.push_back("stats");
  });
  fPump->Subscribe<TqtnEventVideoOpened>([&](const TqtnEventVideoOpened& e) {
    EXPECT_TRUE(e.fFrameInfo.HardwareFrames);
    EXPECT_EQ(e.fFrameInfo.Width, 1920);
    lSeen.push_back("video");
  });
  fPump->Subscribe<TqtnEventNetworUpdateHeartbeat>([&](const TqtnEventNetworUpdateHeartbeat& e) {
    EXPECT_EQ(e.fCounter, 42);
    lSeen.push_back("heartbeat");
  });
  fPump->Subscribe<TqtnEventNetworUpdateSession>([&](const TqtnEventNetworUpdateSession& e) {
    EXPECT_EQ(e.fState, 17);
    lSeen.push_back("session");
  });
  fPump->Subscribe<TqtnEventNetworkGotNick>([&](const TqtnEventNetworkGotNick& e) {
    EXPECT_EQ(e.fNickname, "Anna");
    EXPECT_EQ(e.fResult, 1);
    lSeen.push_back("nick");
  });
  fPump->Subscribe<TqtnEventNetworGotNickTable>([&](const TqtnEventNetworGotNickTable& e) {
    ASSERT_EQ(e.fLength, 2);
    ASSERT_EQ(e.fTable.size(), 2u);
    EXPECT_EQ(e.fTable[1].Nickname, "Bo");
    lSeen.push_back("table");
  });

  // The context is only compared, so the address of a local int is enough here; the pixel ratio
  // keeps its default of 0.
  fServer.Post(std::make_shared<TqtnEventG3dContextResize>(&lX, 800, 600));
  fServer.Post(std::make_shared<TqtnEventRlvStartRide_01>(lStats));
  fServer.Post(std::make_shared<TqtnEventRlvRideStats_01>(lStats));
  fServer.Post(std::make_shared<TqtnEventVideoOpened>(lFrame));
  fServer.Post(std::make_shared<TqtnEventNetworUpdateHeartbeat>(42));
  fServer.Post(std::make_shared<TqtnEventNetworUpdateSession>(17));
  fServer.Post(std::make_shared<TqtnEventNetworkGotNick>("Anna", 1));
  fServer.Post(std::make_shared<TqtnEventNetworGotNickTable>(lTable));
  // The posters change their data at once; the events keep theirs.
  lStats.Distance = 0;
  // After the posts, every source value is zeroed or cleared, so only the events' own copies still
  // hold the values the handlers expect.
  lStats.PowerMean = 0;
  lFrame.HardwareFrames = false;
  lTable.clear();

  fPump->Dispatch();
  // The expected list also requires one handler call for each event, in the order the events were
  // posted.
  EXPECT_EQ(lSeen, (std::vector<std::string>{"resize", "start", "stats", "video", "heartbeat", "session", "nick",
                                             "table"}));
}

TEST_F(RendererEvents, SetRideOwnsAnIndependentCloneAndNegatesKeepRide) {
  TqtnRlvRide lRide(nullptr);
  lRide.SetName("Passo");
  // aKeepRide is false, so the force flag must be 1; the ride is renamed right after construction,
  // before any check.
  auto lEvent = std::make_shared<TqtnEventRlvSetRide_01>(&lRide, 3, /*aKeepRide=*/false);
  lRide.SetName("Changed after posting");

  ASSERT_NE(lEvent->Ride(), nullptr);
  // A different address shows that the event holds a clone, and the unchanged name shows that
  // later edits do not reach it.
  EXPECT_NE(lEvent->Ride(), &lRide);
  EXPECT_EQ(lEvent->Ride()->Name(), "Passo");
  EXPECT_EQ(lEvent->fSessionIndex, 3);
  EXPECT_EQ(lEvent->fForceNewRide, 1);

  const TqtnRlvRide* lDelivered = nullptr;
  fPump->Subscribe<TqtnEventRlvSetRide_01>([&](const TqtnEventRlvSetRide_01& e) { lDelivered = e.Ride(); });
  fServer.Post(lEvent);
  fPump->Dispatch();
  // The handler receives the very clone the event holds, not a further copy.
  EXPECT_EQ(lDelivered, lEvent->Ride());
  // Freeing the last reference frees the clone (the leak checker of the
  // sanitizer build watches this).
}

TEST_F(RendererEvents, SetRideWithoutARideHoldsNoneAndKeepsTheRide) {
  // A null ride with aKeepRide true gives no clone and a force flag of 0.
  const TqtnEventRlvSetRide_01 lEvent(nullptr, 0, /*aKeepRide=*/true);
  EXPECT_EQ(lEvent.Ride(), nullptr);
  EXPECT_EQ(lEvent.fForceNewRide, 0);
}

TEST_F(RendererEvents, ZelvoNetReplyWithoutSubscriberHasNoEffect) {
  int lCalls = 0;
  // The only subscription is to another class, so the race client's reply has no handler;
  // dispatching must call nothing and leave nothing pending.
  fPump->Subscribe<TqtnEventNetworUpdateSession>([&](const TqtnEventNetworUpdateSession&) { ++lCalls; });
  fServer.Post(std::make_shared<TqtnEventOnZelvoNetReply>(5));
  fPump->Dispatch();
  EXPECT_EQ(lCalls, 0);
  EXPECT_EQ(fPump->PendingCount(), 0);
}

}  // namespace
}  // namespace qtn
