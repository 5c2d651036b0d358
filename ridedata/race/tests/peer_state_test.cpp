#include "ridedata/race/peer_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qtn {
namespace {

TqtnNetRiderDataLong LongData(double aSpeed, double aDistance, double aPower = 200.0, std::uint8_t aValue = 75) {
  return TqtnNetRiderDataLong::Pack(aSpeed, aDistance, aPower, aValue);
}

TqtnNetRiderDataShort ShortData(double aSpeed, double aDistance) {
  TqtnNetRiderDataShort data;
  data.fSpeed = qtnNetPackSpeed(aSpeed);
  data.fDistance = qtnNetPackDistance(aDistance);
  return data;
}

// The race client's handling of one listed rider.
class PeerStateTest : public ::testing::Test {
 protected:
  TqtnPeerProxy* Packet(std::int32_t aId, std::int32_t aSku, std::int64_t aTime, double aSpeed, double aDistance) {
    auto guard = fState.Guard();
    TqtnPeerProxy* peer = fState.UpdatePeer(aId, aSku, aTime);
    if (peer != nullptr) peer->ApplyLongData(LongData(aSpeed, aDistance));
    return peer;
  }
  std::vector<std::int32_t> IdsOfSku(std::int32_t aSku) {
    std::vector<std::int32_t> ids;
    auto guard = fState.Guard();
    const TqtnNetSkuBase* sku = fState.SkuBucket(aSku);
    if (sku == nullptr) return ids;
    for (auto* node = sku->Riders().Head(); node != nullptr; node = node->fNext) ids.push_back(node->fData->ClientId());
    return ids;
  }
  std::vector<std::int32_t> AllIds() {
    std::vector<std::int32_t> ids;
    auto guard = fState.Guard();
    for (auto* node = fState.AllRiders().Head(); node != nullptr; node = node->fNext) ids.push_back(node->fData->ClientId());
    return ids;
  }

  yrn::TyrnManualClock fClock;
  TqtnClientPeerState fState{fClock};
};

TEST_F(PeerStateTest, IdsOutsideTheRangeAreIgnored) {
  for (std::int32_t id : {0, -1, 70000, 65536}) {
    auto guard = fState.Guard();
    EXPECT_EQ(fState.UpdateClient(id, 5, 1000), nullptr) << id;
  }
  EXPECT_EQ(fState.ClientCount(), 0);
  EXPECT_FALSE(fState.Changed());
  EXPECT_NE(Packet(65535, 5, 1000, 1, 1), nullptr);
  EXPECT_NE(Packet(1, 5, 1000, 1, 1), nullptr);
  EXPECT_TRUE(fState.Changed());
}

TEST_F(PeerStateTest, RiderMovesBetweenSkuLists) {
  Packet(9, 12, 1000, 5, 10);
  EXPECT_EQ(IdsOfSku(12), std::vector<std::int32_t>{9});
  Packet(9, 15, 1100, 5, 10);
  EXPECT_TRUE(IdsOfSku(12).empty());
  EXPECT_EQ(IdsOfSku(15), std::vector<std::int32_t>{9});
  TqtnPeerProxy* peer = Packet(9, -1, 1200, 5, 10);
  EXPECT_EQ(peer->SkuIndex(), 0);
  EXPECT_TRUE(IdsOfSku(15).empty());
  EXPECT_EQ(AllIds(), std::vector<std::int32_t>{9});  // still known to be riding
  Packet(9, 15, 1300, 5, 10);
  EXPECT_EQ(IdsOfSku(15), std::vector<std::int32_t>{9});
  // New riders go to the head of their lists.
  Packet(4, 15, 1300, 5, 10);
  EXPECT_EQ(IdsOfSku(15), (std::vector<std::int32_t>{4, 9}));
  EXPECT_EQ(AllIds(), (std::vector<std::int32_t>{4, 9}));
  // SkuBucket: none below 1, the highest signed 16-bit index exists.
  EXPECT_EQ(fState.SkuBucket(0), nullptr);
  EXPECT_EQ(fState.SkuBucket(-5), nullptr);
  ASSERT_NE(fState.SkuBucket(32767), nullptr);
  EXPECT_EQ(fState.SkuBucket(32767)->SkuIndex(), 32767);
}

TEST_F(PeerStateTest, StaleRidersLeaveAfterFiveSecondsOfPackets) {
  // Rider 1 is listed every 100 ms; rider 2 only at the start.
  std::int64_t t = 10'000;
  Packet(2, 7, t, 8, 100);
  std::int64_t lastPacket = t;
  for (; t <= 10'000 + 5'000; t += 100) {
    Packet(1, 7, t, 8, 100);
    lastPacket = t;
    auto guard = fState.Guard();
    fState.RemoveStale(lastPacket);
  }
  // At 15000 rider 2 is exactly 5000 ms old: still listed.
  EXPECT_EQ(IdsOfSku(7), (std::vector<std::int32_t>{1, 2}));
  Packet(1, 7, t, 8, 100);
  {
    auto guard = fState.Guard();
    fState.RemoveStale(t);
  }
  EXPECT_EQ(IdsOfSku(7), std::vector<std::int32_t>{1});
  EXPECT_EQ(AllIds(), std::vector<std::int32_t>{1});
  {
    auto guard = fState.Guard();
    TqtnNetClientBase* gone = fState.FindClient(2);
    ASSERT_NE(gone, nullptr);  // still known
    EXPECT_EQ(gone->SkuIndex(), -1);
    EXPECT_FALSE(gone->InList());
  }

  // The server falls silent: the state is only swept with the arrival time
  // of the latest packet, so nobody else leaves however long it lasts.
  fClock.AdvanceSeconds(60);
  for (int i = 0; i < 10; ++i) {
    auto guard = fState.Guard();
    fState.RemoveStale(t);
  }
  EXPECT_EQ(IdsOfSku(7), std::vector<std::int32_t>{1});

  // A later packet brings rider 2 back as a new arrival.
  TqtnPeerProxy* back = Packet(2, 7, t + 100, 8, 300);
  EXPECT_TRUE(back->InList());
  EXPECT_EQ(back->SkuIndex(), 7);
  EXPECT_EQ(back->EstimateTime(), t + 100);  // DoAdded reset the estimate
}

TEST_F(PeerStateTest, EstimateMovesBetweenPacketsWithSpeedAndRate) {
  // First packet: the estimate starts from the distance the rider had
  // before its data (0 for a new rider).
  Packet(3, 20, 1000, 10, 500);
  auto snap = fState.PeersOfSku(1000, 20);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_FLOAT_EQ(snap[0].Distance, 0.0f);
  snap = fState.PeersOfSku(1500, 20);
  EXPECT_FLOAT_EQ(snap[0].Distance, 5.0f);  // 0.5 s at 10 m/s

  // Second packet: 495 m off, so the estimate snaps to the distance of the
  // previous packet (hooks run before the new data is applied).
  Packet(3, 20, 1600, 10, 506);
  {
    auto guard = fState.Guard();
    TqtnPeerProxy* peer = fState.FindPeer(3);
    EXPECT_DOUBLE_EQ(peer->EstimatedDistance(), 500.0);
    EXPECT_FLOAT_EQ(peer->RateFactor(), 1.0f);
    EXPECT_EQ(peer->EstimateTime(), 1600);
  }
  // Between packets the estimate moves only when a snapshot is taken.
  snap = fState.PeersOfSku(1700, 20);
  EXPECT_FLOAT_EQ(snap[0].Distance, 501.0f);
  snap = fState.PeersOfSku(2100, 20);
  EXPECT_FLOAT_EQ(snap[0].Distance, 505.0f);
  // The reader's own clock serves the overload without a time.
  fClock.AdvanceMilliseconds(static_cast<double>(2600 - fState.NowMs()));
  snap = fState.PeersOfSku(20);
  EXPECT_FLOAT_EQ(snap[0].Distance, 510.0f);
}

TEST_F(PeerStateTest, RateCorrectionAndSnapRules) {
  struct Case {
    float Error;           // estimate minus received distance
    float Rate;            // rate factor after the correction
    bool Snapped;
  };
  const Case cases[] = {
      {0.05f, 1.0f, false}, {-0.05f, 1.0f, false}, {2.0f, 0.99f, false}, {-2.0f, 1.01f, false},
      {30.0f, 0.9f, false}, {-30.0f, 1.1f, false}, {60.0f, 1.0f, true},  {-60.0f, 1.0f, true},
  };
  std::int32_t id = 100;
  for (const Case& c : cases) {
    ++id;
    // Speed 0 keeps the estimate still: packet 1 at 200 m, packet 2 snaps
    // the estimate to 200 m and brings 200 - error, packet 3 corrects.
    Packet(id, 40, 1000, 0, 200);
    Packet(id, 40, 1100, 0, 200.0 - c.Error);
    Packet(id, 40, 1200, 0, 0);
    auto guard = fState.Guard();
    TqtnPeerProxy* peer = fState.FindPeer(id);
    EXPECT_NEAR(peer->RateFactor(), c.Rate, 1e-6) << c.Error;
    if (c.Snapped) {
      EXPECT_NEAR(peer->EstimatedDistance(), 200.0 - c.Error, 0.01) << c.Error;
      EXPECT_EQ(peer->EstimateTime(), 1200);
    } else {
      EXPECT_DOUBLE_EQ(peer->EstimatedDistance(), 200.0) << c.Error;
      EXPECT_EQ(peer->EstimateTime(), 1100);
    }
  }

  // Repeated corrections never leave 0.9..1.1, and the factor scales the
  // estimate: at 10 m/s and factor 1.1 a second gives 11 m.
  Packet(500, 41, 1000, 10, 0);
  Packet(500, 41, 1100, 10, 0);  // estimate 0 = distance 0: no change
  for (int i = 0; i < 20; ++i) {
    Packet(500, 41, 1100, 10, 40);  // estimate trails by 40 m every time
    auto guard = fState.Guard();
    const float rate = fState.FindPeer(500)->RateFactor();
    EXPECT_GE(rate, 0.9f);
    EXPECT_LE(rate, 1.1f);
  }
  auto snap = fState.PeersOfSku(2000, 41);  // estimate time still 1000
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_NEAR(snap[0].Distance, 11.0f, 1e-4);
}

TEST_F(PeerStateTest, RiderDataLongAndShort) {
  TqtnPeerProxy* peer = Packet(8, 3, 1000, -2.0, 123.45);
  EXPECT_FLOAT_EQ(peer->Speed(), 2.0f);  // kept as an absolute value
  EXPECT_TRUE(peer->Backwards());
  EXPECT_NEAR(peer->Distance(), 123.45f, 1e-3);
  EXPECT_FLOAT_EQ(peer->Power(), 200.0f);
  EXPECT_FLOAT_EQ(peer->RiderValue(), 75.0f);
  EXPECT_TRUE(peer->LongData());
  {
    auto guard = fState.Guard();
    fState.UpdatePeer(8, 3, 1100)->ApplyShortData(ShortData(3.0, 130.0));
  }
  EXPECT_FALSE(peer->LongData());
  EXPECT_TRUE(peer->HasLongData());
  EXPECT_FALSE(peer->Backwards());
  EXPECT_FLOAT_EQ(peer->Speed(), 3.0f);
  EXPECT_FLOAT_EQ(peer->Power(), 200.0f);  // kept from the long data
  auto snap = fState.PeersOfSku(1100, 3);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].HasLongData, 1);
  EXPECT_FLOAT_EQ(snap[0].Power, 200.0f);
  EXPECT_FLOAT_EQ(snap[0].RiderValue, 75.0f);

  // A rider that never sent long data shows value and power 0.
  {
    auto guard = fState.Guard();
    fState.UpdatePeer(9, 4, 1100)->ApplyShortData(ShortData(3.0, 130.0));
  }
  snap = fState.PeersOfSku(1100, 4);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].HasLongData, 0);
  EXPECT_EQ(snap[0].Power, 0.0f);
  EXPECT_EQ(snap[0].RiderValue, 0.0f);
  EXPECT_EQ(snap[0].SkuIndex, 4);
  EXPECT_EQ(snap[0].RelativeDistance, 0.0f);
}

TEST_F(PeerStateTest, SnapshotsOfOneAndSeveralSkus) {
  EXPECT_TRUE(fState.PeersOfSku(1000, 0).empty());
  EXPECT_TRUE(fState.PeersOfSku(1000, -1).empty());
  EXPECT_TRUE(fState.PeersOfSku(1000, 3).empty());
  Packet(31, 3, 1000, 5, 10);
  Packet(32, 3, 1000, 5, 20);
  Packet(71, 7, 1000, 5, 30);
  Packet(91, 9, 1000, 5, 40);
  auto snap = fState.PeersOfSkus(1000, TqtnSkuIdxArray{7, 3});
  ASSERT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap[0].ClientId, 71);
  EXPECT_EQ(snap[0].SkuIndex, 7);
  EXPECT_EQ(snap[1].ClientId, 32);  // head of list 3 first
  EXPECT_EQ(snap[2].ClientId, 31);
  snap = fState.PeersOfSkus(1000, TqtnSkuIdxArray{3, 7});
  ASSERT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap[0].SkuIndex, 3);
  EXPECT_EQ(snap[1].SkuIndex, 3);
  EXPECT_EQ(snap[2].SkuIndex, 7);
  EXPECT_TRUE(fState.PeersOfSkus(1000, TqtnSkuIdxArray{0, -3, 5}).empty());
}

TEST(PeerSnapshot, SortByDistanceAndSplitIndex) {
  struct Case {
    std::vector<float> Relative;
    std::int32_t Split;
  };
  const Case cases[] = {
      {{-5, -1, 3}, 2}, {{-5, -1}, 1}, {{2, 3}, 0},    {{}, -1},
      {{0}, 0},         {{0, 0, 4}, 2}, {{-3, 0, 2}, 1}, {{-0.0f, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    // Records in reverse order, own distance 100: sorting puts them right.
    TqtnNetPeerStateDynArray snap;
    for (auto it = c.Relative.rbegin(); it != c.Relative.rend(); ++it) {
      TqtnNetPeerStateRec rec;
      rec.Distance = 100.0f + *it;
      rec.ClientId = static_cast<std::int32_t>(snap.size());
      snap.push_back(rec);
    }
    const TqtnNetPeerStatePtrDynArray sorted = qtnNetPeersSortByDistance(snap, 100.0f);
    ASSERT_EQ(sorted.size(), c.Relative.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_FLOAT_EQ(sorted[i]->RelativeDistance, c.Relative[i]);
    EXPECT_EQ(qtnNetPeersSplitIndex(sorted), c.Split);
  }
  // The pointers point into the snapshot, whose records got their relative
  // distances.
  TqtnNetPeerStateDynArray snap(2);
  snap[0].Distance = 50;
  snap[1].Distance = 10;
  const auto sorted = qtnNetPeersSortByDistance(snap, 20);
  EXPECT_EQ(sorted[0], &snap[1]);
  EXPECT_EQ(snap[0].RelativeDistance, 30.0f);
  EXPECT_EQ(snap[1].RelativeDistance, -10.0f);
}

TEST_F(PeerStateTest, NickTableAndChangedFlag) {
  Packet(1, 5, 1000, 1, 1);
  Packet(2, 5, 1000, 1, 1);
  EXPECT_TRUE(fState.Changed());
  {
    auto guard = fState.Guard();
    fState.ApplyNickTable({{1, "Anna"}, {0, "bad"}, {70000, "bad"}, {3, "Carl"}});
  }
  EXPECT_FALSE(fState.Changed());
  auto guard = fState.Guard();
  EXPECT_EQ(fState.FindClient(1)->Nickname(), "Anna");
  EXPECT_TRUE(fState.FindClient(2)->NicknameDone());  // in the list, still nameless
  // An unknown id becomes a rider outside every list.
  TqtnNetClientBase* carl = fState.FindClient(3);
  ASSERT_NE(carl, nullptr);
  EXPECT_FALSE(carl->InList());
  EXPECT_EQ(fState.ClientCount(), 3);
  EXPECT_EQ(AllIds(), (std::vector<std::int32_t>{2, 1}));
  // A known nickname is not replaced.
  fState.ApplyNickTable({{1, "Other"}});
  EXPECT_EQ(fState.FindClient(1)->Nickname(), "Anna");

  // Packets for named or done riders leave the flag alone...
  Packet(1, 5, 1100, 1, 1);
  Packet(2, 5, 1100, 1, 1);
  EXPECT_FALSE(fState.Changed());
  // ...the first packet for Carl lists him but he has a nickname...
  Packet(3, 5, 1100, 1, 1);
  EXPECT_FALSE(fState.Changed());
  EXPECT_EQ(fState.FindClient(3)->SkuIndex(), 5);
  // ...while a new rider sets it.
  Packet(4, 5, 1100, 1, 1);
  EXPECT_TRUE(fState.Changed());
  fState.ApplyNickTable({});
  Packet(4, 5, 1200, 1, 1);  // done now
  EXPECT_FALSE(fState.Changed());
}

TEST_F(PeerStateTest, ClearForgetsEveryRider) {
  Packet(1, 5, 1000, 1, 1);
  Packet(2, 6, 1000, 1, 1);
  fState.Clear();
  EXPECT_EQ(fState.ClientCount(), 0);
  EXPECT_TRUE(AllIds().empty());
  EXPECT_TRUE(IdsOfSku(5).empty());
  EXPECT_TRUE(fState.PeersOfSku(1000, 6).empty());
}

}  // namespace
}  // namespace qtn
