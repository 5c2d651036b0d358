// The riders map's data: routes of the catalogue (centres, line points),
// riders read from a peer state that the race client filled from the
// loopback simulator, hints and table rows.
#include "pages/ridersmap/riders_map_data.h"

#include <gtest/gtest.h>

#include "pages/ridersmap/tests/riders_map_fixture.h"

namespace qtn::test {
namespace {

using RidersMapDataTest = RidersMapFixture;

TEST_F(RidersMapDataTest, RoutesInCatalogueOrderWithCentresAndEveryTenthRecord) {
  const std::vector<TqtnRidersMapRoute> routes = qtnRidersMapRoutes(*fDir);
  // The entry with SKU index 0 is in the catalogue but gets no route.
  std::int32_t zero = -1;
  ASSERT_TRUE(fDir->FindEntryByName("0000_Zero", zero));
  EXPECT_EQ(fDir->GetEntry(zero)->SkuIndex(), 0);
  EXPECT_EQ(fDir->EntryCount(), 4);
  ASSERT_EQ(routes.size(), 3u);
  struct TCase {
    const char* Name;
    double CentreLat, CentreLon;
  };
  // Bounding-box centres of the routes as written (start + half the run).
  const TCase cases[] = {{"0101_Flat", 43.05 + 0.012, -0.30 + 0.018},
                         {"0102_Rolling", 43.40 - 0.012, 0.40 + 0.028},
                         {"0103_Climb", 42.90 + 0.020, 0.55}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(routes[i].Name, cases[i].Name);
    EXPECT_EQ(routes[i].SkuIndex, Sku(cases[i].Name));
    EXPECT_NEAR(routes[i].Centre.fLat, cases[i].CentreLat, 2e-4);
    EXPECT_NEAR(routes[i].Centre.fLon, cases[i].CentreLon, 2e-4);
    const TqtnRlvDataEq& data = *routes[i].Data;
    ASSERT_EQ(routes[i].Line.size(), static_cast<std::size_t>(data.Count() / 10));
    for (std::size_t k = 0; k < routes[i].Line.size(); k += 7) {
      const TqtnRlvRecord& r = data.GetRecord(static_cast<std::int32_t>(k * 10));
      EXPECT_EQ(routes[i].Line[k], (TqtnMapLatLon{r.Latitude, r.Longitude}));
    }
  }
}

TEST_F(RidersMapDataTest, LinePointsStopBelowTheCountRoundedDownToTen) {
  for (const int records : {0, 1, 9, 10, 11, 25}) {
    TqtnRlvData raw;
    for (int i = 0; i < std::max(records, 2); ++i) {
      TqtnRlvRecord r;
      r.Distance = static_cast<float>(i * 10);
      r.Latitude = 40.0f + static_cast<float>(i) * 0.001f;
      r.Longitude = 1.0f;
      raw.AddRecord(r);
    }
    TqtnRlvDataEq eq;
    if (records > 0) eq.Build(raw);
    SCOPED_TRACE(eq.Count());
    EXPECT_EQ(qtnRouteLinePoints(eq).size(), static_cast<std::size_t>(eq.Count() / 10));
  }
}

TEST_F(RidersMapDataTest, HintsAndRowsFromShortAndLongData) {
  const std::int16_t flat = Sku("0101_Flat");
  const std::int16_t climb = Sku("0103_Climb");
  // A long-form list, then a short-form one for rider 12 only.
  SendAllRiders(true, {Rider(11, flat, 1200, 123), Rider(12, climb, 300, 250)});
  SendAllRiders(false, {Rider(12, climb, 320, 0, -4.0)});
  SetNicknames({{11, "Anna"}});

  TqtnClientPeerState& peers = fClient->PeerState();
  auto guard = peers.Guard();
  const TqtnPeerProxy* anna = peers.FindPeer(11);
  const TqtnPeerProxy* other = peers.FindPeer(12);
  ASSERT_NE(anna, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(qtnRidersMapHint(*anna), "Anna - 123W");
  // No nickname: the client id; last data short: no power.
  EXPECT_EQ(qtnRidersMapHint(*other), "12");
  EXPECT_EQ(qtnRidersMapRow(*anna, "0101_Flat"), (TqtnRidersMapRow{"Anna", "123 W", "-0101_Flat"}));
  // Backwards (negative speed) gives "+".
  EXPECT_EQ(qtnRidersMapRow(*other, "0103_Climb"), (TqtnRidersMapRow{"", "250 W", "+0103_Climb"}));
}

TEST_F(RidersMapDataTest, TakeRidersStoresMarkerIndexesThenReadsRowsAndStars) {
  const std::vector<TqtnRidersMapRoute> routes = qtnRidersMapRoutes(*fDir);
  const TqtnRidersMapRouteIndex index(routes);
  const std::int16_t rolling = Sku("0102_Rolling");
  SendJoinAck();  // the own client: SKU index -1
  SendAllRiders(true, {Rider(21, rolling, 2500, 180), Rider(22, rolling, 99999, 90), Rider(23, 999, 10, 100)});

  const TqtnRidersMapRiders first = qtnRidersMapTakeRiders(fClient->PeerState(), routes, index, true, true);
  EXPECT_EQ(first.MarkerIndex, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(first.RouteRidden, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_TRUE(first.Rows.empty());
  EXPECT_TRUE(first.Stars.empty());

  const TqtnRidersMapRiders later = qtnRidersMapTakeRiders(fClient->PeerState(), routes, index, false, true);
  ASSERT_EQ(later.Rows.size(), 2u);
  EXPECT_EQ(later.Rows[0].Route, "-0102_Rolling");
  // Stars: the own client (SKU -1) and the rider on a SKU without route get
  // none; a distance beyond the route's end is the last record.
  ASSERT_EQ(later.Stars.size(), 2u);
  const TqtnRlvDataEq& data = *routes[1].Data;
  for (const TqtnRidersMapStar& star : later.Stars) {
    const float distance = star.ClientId == 21 ? 2500.0f : data.Length();
    const TqtnRlvRecord r = data.GetRecordAt(distance);
    EXPECT_EQ(star.Position, (TqtnMapLatLon{r.Latitude, r.Longitude})) << star.ClientId;
  }
}

}  // namespace
}  // namespace qtn::test
