// The riders map page offscreen: a three-route catalogue, riders filled in
// by the race client's receive path from the loopback simulator on a manual
// clock, refreshes driven by the heartbeat.
#include "pages/ridersmap/riders_map_page.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

#include "pages/map/map_widget.h"
#include "pages/ridersmap/tests/riders_map_fixture.h"

namespace qtn::test {
namespace {

class RidersMapPageTest : public RidersMapFixture {
 protected:
  void SetUp() override {
    RidersMapFixture::SetUp();
    // The rig stops at its first fatal failure, so no page is built on a half-started client.
    if (HasFatalFailure()) return;
    fRoot = std::make_unique<TfrmProto>();
    fRoot->SetRoot(true);
    fRoot->resize(1200, 800);
    fRoot->show();
    fPage = fRoot->ShowChild<TfrmVclMapZelvoBig>(fRoot.get());
    ASSERT_NE(fPage, nullptr);
    // Initialised turns true only while events are processed, so events are pumped in 5 ms slices
    // for up to five seconds.
    const QDeadlineTimer watchdog(5000);
    while (!fPage->Initialised() && !watchdog.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(fPage->Initialised());
  }
  void TearDown() override {
    // The root and its page are destroyed before the rig, while the services they use are still
    // installed.
    fRoot.reset();
    RidersMapFixture::TearDown();
  }
  // One heartbeat at a tick that refreshes.
  void Beat() {
    // Rounds the tick up to the next multiple of ten, which are the ticks that refresh: 0 gives
    // 10, 11 gives 20, and 20 gives 30.
    fServices.fTick = (fServices.fTick / 10 + 1) * 10;
    fRoot->Heartbeat(nullptr);
  }
  TqtnMapWidget& Map() { return *fPage->ecmMap; }
  TqtnMapShapeGroup& RouteGroup() { return Map().ShapeGroup(qtnRidersMapRouteGroup); }
  // The route marker of a route (by its position in the catalogue).
  const TqtnMapMarker& RouteMarker(int aRoute) { return RouteGroup().Marker(aRoute); }
  // Reads each top-level item's three column texts: name, power, and route with its direction
  // sign.
  std::vector<QStringList> TableRows() {
    std::vector<QStringList> rows;
    for (int i = 0; i < fPage->lvTable->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = fPage->lvTable->topLevelItem(i);
      rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
  }

  std::unique_ptr<TfrmProto> fRoot;
  TfrmVclMapZelvoBig* fPage = nullptr;
};

TEST_F(RidersMapPageTest, SetUpShowsTheDefaultViewAndZoomButtons) {
  EXPECT_EQ(Map().MinZoom(), 5);
  EXPECT_EQ(Map().MaxZoom(), 13);
  EXPECT_EQ(Map().Zoom(), 5);
  EXPECT_NEAR(Map().Center().fLat, TfrmVclMapZelvoBig::cDefaultLatitude, 1e-9);
  EXPECT_NEAR(Map().Center().fLon, TfrmVclMapZelvoBig::cDefaultLongitude, 1e-9);
  EXPECT_EQ(Map().MemoryCacheSize(), 4096);
  EXPECT_EQ(Map().DiskCacheDays(), 12000);
  EXPECT_EQ(Map().DiskCacheFolder(), fServices.fTileFolder);
  EXPECT_EQ(Map().BackgroundColor(), qtnRidersMapBackground);
  EXPECT_EQ(fPage->btnZoomIn->toolTip(), "Zoom in");
  EXPECT_EQ(fPage->btnZoomOut->toolTip(), "Zoom out");
  EXPECT_EQ(fPage->btnZoomReset->toolTip(), "Reset map to default Zoom/Position");
  // The table's area stays hidden until the first refresh shows it.
  EXPECT_FALSE(fPage->pnlControlArea->isVisible());
  EXPECT_TRUE(fPage->RebuildNeeded());
}

TEST_F(RidersMapPageTest, ZoomButtonsFollowTheLimits) {
  struct TCase {
    int Zoom;
    bool In, Out;
  };
  for (const TCase c : {TCase{5, true, false}, TCase{6, true, true}, TCase{12, true, true}, TCase{13, false, true}}) {
    // Setting the zoom on the map alone updates the buttons: zoom in is off only at 13, and zoom
    // out only at 5.
    Map().SetZoom(c.Zoom);
    SCOPED_TRACE(c.Zoom);
    EXPECT_EQ(fPage->btnZoomIn->isEnabled(), c.In);
    EXPECT_EQ(fPage->btnZoomOut->isEnabled(), c.Out);
    EXPECT_TRUE(fPage->btnZoomReset->isEnabled());
  }
  fPage->btnZoomIn->click();  // at 13: stays
  EXPECT_EQ(Map().Zoom(), 13);
  fPage->btnZoomOut->click();
  EXPECT_EQ(Map().Zoom(), 12);
  // Reset restores both zoom 5 and the default centre after the view was moved, which disables
  // zoom out again.
  Map().SetCenter({44.0, 2.0});
  fPage->btnZoomReset->click();
  EXPECT_EQ(Map().Zoom(), 5);
  EXPECT_NEAR(Map().Center().fLat, TfrmVclMapZelvoBig::cDefaultLatitude, 1e-9);
  EXPECT_FALSE(fPage->btnZoomOut->isEnabled());
}

TEST_F(RidersMapPageTest, FirstRefreshBuildsRouteMarkersAndHiddenLines) {
  // Rider 31 is on 0102_Rolling, the second route, so only marker 1 counts as ridden.
  SendAllRiders(true, {Rider(31, Sku("0102_Rolling"), 1000, 150)});
  fServices.fTick = 11;
  fRoot->Heartbeat(nullptr);  // not a tenth tick: nothing
  EXPECT_EQ(fServices.fWatchRequests, 0);
  // Tick 20 refreshes: this first refresh rebuilds the routes, sends the watch request and shows
  // the control area.
  Beat();
  EXPECT_EQ(fServices.fWatchRequests, 1);
  EXPECT_FALSE(fPage->RebuildNeeded());
  EXPECT_TRUE(fPage->pnlControlArea->isVisible());

  const auto& routes = fPage->Routes().Routes;
  ASSERT_EQ(RouteGroup().MarkerCount(), 3);
  EXPECT_EQ(RouteGroup().ZIndex(), 1);
  EXPECT_TRUE(RouteGroup().Visible());
  EXPECT_TRUE(RouteGroup().Clickable());
  const bool ridden[] = {false, true, false};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Ridden markers are light blue with tag and z-index 2, the others grey with 1; on hover the
    // fill and border colours swap.
    const TqtnMapMarker& m = RouteMarker(i);
    EXPECT_EQ(m.fPosition, routes[static_cast<std::size_t>(i)].Centre);
    EXPECT_EQ(m.fShape, TqtnMarkerShape::Rectangle);
    EXPECT_EQ(m.fWidth, 32);
    EXPECT_EQ(m.fHeight, 32);
    EXPECT_EQ(m.fOpacity, 50);
    EXPECT_EQ(m.fHint, QString::fromStdString(routes[static_cast<std::size_t>(i)].Name));
    EXPECT_EQ(m.fColor, ridden[i] ? QColor(0, 200, 255) : QColor(128, 128, 128));
    EXPECT_EQ(m.fTag, ridden[i] ? 2 : 1);
    EXPECT_EQ(m.fZIndex, ridden[i] ? 2 : 1);
    EXPECT_EQ(m.fBorderColor, QColor(0, 0, 0));
    EXPECT_EQ(m.fHoverColor, m.fBorderColor);
    EXPECT_EQ(m.fHoverBorderColor, m.fColor);
  }
  // Lines in the default shapes, hidden until the next refresh decides.
  const TqtnMapShapeGroup& shapes = Map().DefaultShapes();
  ASSERT_EQ(shapes.LineCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(shapes.Line(i).fVisible);
    EXPECT_FALSE(shapes.Line(i).fClickable);
    EXPECT_EQ(shapes.Line(i).fOpacity, 128);
    EXPECT_EQ(shapes.Line(i).fPoints, routes[static_cast<std::size_t>(i)].Line);
  }
  // The first refresh draws no riders yet.
  EXPECT_EQ(shapes.MarkerCount(), 0);
}

TEST_F(RidersMapPageTest, LaterRefreshesDrawStarsTableAndLinesByZoom) {
  const std::int16_t flat = Sku("0101_Flat");
  const std::int16_t climb = Sku("0103_Climb");
  SendJoinAck();  // the own client gets SKU index -1: no marker
  // Rider 41 rides Flat forwards and 42 rides Climb backwards; the short-form list brings 43 on
  // Flat, so 43's hint carries no power.
  SendAllRiders(true, {Rider(41, flat, 2000, 210), Rider(42, climb, 500, 300, -3.0)});
  SendAllRiders(false, {Rider(43, flat, 4000, 0)});
  SetNicknames({{41, "Bea"}, {43, "Cy"}});
  // The first beat builds the routes; the stars and the table come from the second beat, here at
  // zoom 8.
  Beat();
  Map().SetZoom(8);
  Beat();

  const TqtnMapShapeGroup& shapes = Map().DefaultShapes();
  // Zoom 8 itself keeps every line hidden; the check at zoom 9 further down shows them.
  for (int i = 0; i < shapes.LineCount(); ++i) EXPECT_FALSE(shapes.Line(i).fVisible) << "zoom 8";
  EXPECT_EQ(shapes.ZIndex(), 2);
  // There are three stars because the own client, given SKU index -1 by the join ack, gets none.
  ASSERT_EQ(shapes.MarkerCount(), 3);
  std::map<QString, const TqtnMapMarker*> byHint;
  for (const TqtnMapMarker& m : shapes.Markers()) byHint[m.fHint] = &m;
  ASSERT_EQ(byHint.count("Bea - 210W"), 1u);
  ASSERT_EQ(byHint.count("Cy"), 1u);  // short data: no power
  ASSERT_EQ(byHint.count("42 - 300W"), 1u);  // no nickname: the client id
  const auto& routes = fPage->Routes().Routes;
  // A star's position is the route's record at the rider's distance, here 2000 m.
  const TqtnRlvRecord at = routes[0].Data->GetRecordAt(2000.0f);
  const TqtnMapMarker& bea = *byHint["Bea - 210W"];
  EXPECT_EQ(bea.fPosition, (TqtnMapLatLon{at.Latitude, at.Longitude}));
  EXPECT_EQ(bea.fShape, TqtnMarkerShape::Star);
  EXPECT_EQ(bea.fWidth, 26);
  EXPECT_EQ(bea.fOpacity, 200);
  EXPECT_EQ(bea.fZIndex, 2);
  EXPECT_EQ(bea.fColor, QColor(255, 200, 0));
  EXPECT_EQ(bea.fBorderColor, QColor(0, 255, 255));
  EXPECT_EQ(bea.fHoverColor, bea.fBorderColor);
  EXPECT_EQ(bea.fHoverBorderColor, bea.fColor);
  EXPECT_EQ(bea.fDescription, bea.fHint);
  EXPECT_TRUE(bea.fClickable);
  // The widget finds the star at its pixel.
  Map().SetCenter(bea.fPosition);
  const auto hit = Map().MarkerAt(Map().LatLonToWidget(bea.fPosition).toPoint());
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->fGroup, &Map().DefaultShapes());

  // Table: riders per route in catalogue order, newest first in a list.
  const std::vector<QStringList> rows = TableRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], "-0101_Flat");
  EXPECT_EQ(rows[1][2], "-0101_Flat");
  // Rider 42 has no nickname, so its name column is empty while its hint shows the client id; the
  // + comes from its negative speed.
  EXPECT_EQ(rows[2], (QStringList{"", "300 W", "+0103_Climb"}));
  // Bea and Cy share a route and their order within it is not fixed, so Bea's row is picked by
  // name.
  const QStringList bees = rows[0][0] == "Bea" ? rows[0] : rows[1];
  EXPECT_EQ(bees, (QStringList{"Bea", "210 W", "-0101_Flat"}));

  Map().SetZoom(9);
  Beat();
  for (int i = 0; i < shapes.LineCount(); ++i) EXPECT_TRUE(shapes.Line(i).fVisible) << "zoom 9";
}

TEST_F(RidersMapPageTest, RouteTurnsGreyWhenItsRidersLeaveAndBackWhenOneReturns) {
  const std::int16_t rolling = Sku("0102_Rolling");
  const std::int16_t flat = Sku("0101_Flat");
  SendAllRiders(true, {Rider(51, rolling, 100, 100), Rider(52, flat, 100, 100)});
  // The first beat builds the routes, and the second colours them by their riders.
  Beat();
  Beat();
  EXPECT_EQ(RouteMarker(1).fTag, 2);
  EXPECT_EQ(RouteMarker(1).fColor, QColor(0, 200, 255));

  // Six seconds on, a list without rider 51: it is stale and leaves.
  fClock.AdvanceMilliseconds(6000);
  SendAllRiders(true, {Rider(52, flat, 150, 100)});
  Beat();
  // Route 1 is recoloured grey in place, down to tag and z-index 1, while Flat stays ridden and
  // only rider 52's star remains.
  EXPECT_EQ(RouteMarker(1).fTag, 1);
  EXPECT_EQ(RouteMarker(1).fColor, QColor(128, 128, 128));
  EXPECT_EQ(RouteMarker(1).fZIndex, 1);
  EXPECT_EQ(RouteMarker(0).fTag, 2);
  EXPECT_EQ(Map().DefaultShapes().MarkerCount(), 1);

  // When rider 51 shows up in a list again, the same marker turns light blue and goes back to
  // z-index 2.
  SendAllRiders(true, {Rider(52, flat, 160, 100), Rider(51, rolling, 300, 100)});
  Beat();
  EXPECT_EQ(RouteMarker(1).fTag, 2);
  EXPECT_EQ(RouteMarker(1).fColor, QColor(0, 200, 255));
  EXPECT_EQ(RouteMarker(1).fZIndex, 2);
}

TEST_F(RidersMapPageTest, EveryRefreshSendsTheWatchRequest) {
  // Every refresh counts one watch request, the first rebuilding one included.
  for (int i = 1; i <= 3; ++i) {
    Beat();
    EXPECT_EQ(fServices.fWatchRequests, i);
  }
  // The values are read back from the client itself, so the request reached the race client and
  // not just the counter.
  const TqtnNetOwnStateRec own = fClient->GetOwnState();
  EXPECT_EQ(own.OwnState, qtnOwnStateWatch);
  EXPECT_EQ(own.Flag, 1);
  EXPECT_EQ(own.SkuIndex, -1);
  EXPECT_EQ(fClient->SendInterval(), 10);
}

TEST_F(RidersMapPageTest, BusyWhileTheRaceClientIsConnectedAndDeactivateHidesTheMap) {
  // IsBusy follows the race status and is true exactly when the status is 2, which the join ack
  // brings about.
  EXPECT_EQ(fPage->IsBusy(), fClient->Status() == 2);
  SendJoinAck();
  EXPECT_EQ(fClient->Status(), 2);
  EXPECT_TRUE(fPage->IsBusy());
  // Deactivating both hides the map widget and switches it off.
  fPage->DeactivateMap();
  EXPECT_FALSE(Map().isVisible());
  EXPECT_FALSE(Map().Active());
}

}  // namespace
}  // namespace qtn::test
