/*
 * Builds the riders map page: a map widget with floating zoom buttons and a side table, which are
 * filled from the riders map services on the heartbeat. AfterFirstShow sets up the map and asks
 * for a rebuild. After that, every tenth heartbeat tick Refresh calls qtnNetPeersToMap. On a
 * rebuild it reloads the routes and adds one square marker and one hidden line per route;
 * otherwise it recolours route markers, refills the table and replaces the rider stars. Each pass
 * of map changes sits between BeginUpdate and EndUpdate.
 */
#include "pages/ridersmap/riders_map_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "pages/map/map_widget.h"
#include "pages/ridersmap/riders_map_services.h"
#include "ridedata/rides/rlv_dir.h"

namespace qtn {

namespace {

const QColor kGrey(128, 128, 128);
const QColor kLightBlue(0, 200, 255);
const QColor kBlack(0, 0, 0);
constexpr std::int32_t kRouteMarkerSize = 32;
constexpr std::int32_t kRouteMarkerOpacity = 50;
constexpr std::int32_t kLineOpacity = 128;
constexpr std::int32_t kStarSize = 26;
constexpr std::int32_t kStarOpacity = 200;
constexpr std::int32_t kStarZ = 2;
// Lines show above this zoom.
constexpr std::int32_t kLinesAboveZoom = 8;

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// fTag records the state, so UpdateRoutes can read it without comparing colours; ridden markers
// get z-index 2 and draw over empty ones. The hover colours swap fill and border, so fBorderColor
// must be set before this call.
void SetRidden(TqtnMapMarker& aMarker, bool aRidden) {
  aMarker.fColor = aRidden ? kLightBlue : kGrey;
  aMarker.fTag = aRidden ? qtnRidersMapTagRidden : qtnRidersMapTagEmpty;
  aMarker.fZIndex = aRidden ? 2 : 1;
  aMarker.fHoverColor = aMarker.fBorderColor;
  aMarker.fHoverBorderColor = aMarker.fColor;
}

void BuildRoutes(TqtnMapWidget& aMap, const TqtnRidersMapRouteSet& aRoutes, const TqtnRidersMapRiders& aRiders) {
  TqtnMapShapeGroup& group = aMap.ShapeGroup(qtnRidersMapRouteGroup);
  // Only route markers are cleared here; route lines live in the default group and are cleared
  // separately, so a rebuild leaves nothing from the previous routes.
  group.ClearMarkers();
  group.SetZIndex(1);
  group.SetClickable(true);
  group.SetVisible(true);
  aMap.DefaultShapes().ClearLines();
  // Marker i is added for route i, so its position in the group matches the marker index stored in
  // the SKU list during the rebuild.
  for (std::size_t i = 0; i < aRoutes.Routes.size(); ++i) {
    const TqtnRidersMapRoute& route = aRoutes.Routes[i];
    TqtnMapMarker marker;
    marker.fPosition = route.Centre;
    marker.fShape = TqtnMarkerShape::Rectangle;
    marker.fWidth = kRouteMarkerSize;
    marker.fHeight = kRouteMarkerSize;
    marker.fOpacity = kRouteMarkerOpacity;
    marker.fHint = qtnShownText(route.Name);
    marker.fBorderColor = kBlack;
    SetRidden(marker, aRiders.RouteRidden[i] != 0);
    group.AddMarker(marker);

    TqtnMapLine line;
    line.fPoints = route.Line;
    line.fOpacity = kLineOpacity;
    // Lines start hidden; PlaceRiders shows or hides them by zoom on each refresh.
    line.fVisible = false;
    line.fClickable = false;
    line.fHint = qtnShownText(route.Name);
    aMap.DefaultShapes().AddLine(line);
  }
}

// Updates are turned off around clearing and refilling the table so that it repaints once. They
// are turned back on at the end even when the route group is missing or hidden, and in that case
// the table stays empty.
void UpdateRoutes(TqtnMapWidget& aMap, QTreeWidget* aTable, const TqtnRidersMapRiders& aRiders) {
  if (aTable != nullptr) {
    aTable->setUpdatesEnabled(false);
    aTable->clear();
  }
  TqtnMapShapeGroup* group = aMap.FindShapeGroup(qtnRidersMapRouteGroup);
  if (group != nullptr && group->Visible()) {
    for (std::size_t i = 0; i < aRiders.MarkerIndex.size(); ++i) {
      const std::int32_t index = aRiders.MarkerIndex[i];
      // Skips routes without a marker index, as well as indexes beyond the group's marker count.
      if (index < 0 || index >= group->MarkerCount()) continue;
      TqtnMapMarker marker = group->Marker(index);
      const bool ridden = aRiders.RouteRidden[i] != 0;
      // A marker is written back only when its tag disagrees with the ridden flag, so routes that
      // have not changed cause no SetMarker.
      if ((!ridden && marker.fTag == qtnRidersMapTagRidden) || (ridden && marker.fTag == qtnRidersMapTagEmpty)) {
        SetRidden(marker, ridden);
        group->SetMarker(index, marker);
      }
    }
    if (aTable != nullptr) {
      QList<QTreeWidgetItem*> items;
      for (const TqtnRidersMapRow& row : aRiders.Rows)
        items.push_back(
            new QTreeWidgetItem(QStringList{qtnShownText(row.Rider), Q(row.Power), qtnShownText(row.Route)}));
      aTable->addTopLevelItems(items);
    }
  }
  if (aTable != nullptr) {
    aTable->setUpdatesEnabled(true);
    aTable->viewport()->update();
  }
}

void PlaceRiders(TqtnMapWidget& aMap, const TqtnRidersMapRiders& aRiders) {
  TqtnMapShapeGroup& shapes = aMap.DefaultShapes();
  // Zoom 9 and above shows the route lines; 8 and below hides them.
  shapes.SetLinesVisible(aMap.Zoom() > kLinesAboveZoom);
  // Removes every star from the previous refresh; the lines in this group stay.
  shapes.ClearMarkers();
  shapes.SetZIndex(2);
  for (const TqtnRidersMapStar& star : aRiders.Stars) {
    TqtnMapMarker marker;
    marker.fPosition = star.Position;
    marker.fShape = TqtnMarkerShape::Star;
    marker.fWidth = kStarSize;
    marker.fHeight = kStarSize;
    marker.fOpacity = kStarOpacity;
    marker.fZIndex = kStarZ;
    marker.fColor = qtnRidersMapStarColor;
    marker.fBorderColor = qtnRidersMapStarBorder;
    marker.fHoverColor = marker.fBorderColor;
    marker.fHoverBorderColor = marker.fColor;
    marker.fHint = qtnShownText(star.Hint);
    marker.fDescription = marker.fHint;
    marker.fClickable = true;
    shapes.AddMarker(marker);
  }
}

// Calls EndUpdate on every exit from qtnNetPeersToMap after it is created, including the early
// return after a rebuild.
class TUpdateBracket {
 public:
  explicit TUpdateBracket(TqtnMapWidget& aMap) : fMap(aMap) { fMap.BeginUpdate(); }
  ~TUpdateBracket() { fMap.EndUpdate(); }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TqtnMapWidget& fMap;
};

}  // namespace

void qtnNetPeersToMap(TqtnClientPeerState* aPeers, TqtnMapWidget* aMap, QTreeWidget* aTable, bool aRebuild,
                      const TqtnRlvDir* aCatalogue, TqtnRidersMapRouteSet& aRoutes) {
  if (aMap == nullptr || aPeers == nullptr) return;
  if (aRebuild) {
    // Route files are loaded here, before the peer state's lock.
    aRoutes.Routes = aCatalogue != nullptr ? qtnRidersMapRoutes(*aCatalogue) : std::vector<TqtnRidersMapRoute>{};
    // The index points into aRoutes.Routes, so it is rebuilt right after that vector is replaced.
    aRoutes.Index = TqtnRidersMapRouteIndex(aRoutes.Routes);
  }
  const TqtnMapShapeGroup* group = aMap->FindShapeGroup(qtnRidersMapRouteGroup);
  // Rows are asked for under the same conditions in which UpdateRoutes fills the table: a table is
  // given and the route group exists and is visible.
  const bool rows = aTable != nullptr && group != nullptr && group->Visible();
  // The riders are read before BeginUpdate, so the peer lock is released before the map is
  // touched.
  const TqtnRidersMapRiders riders = qtnRidersMapTakeRiders(*aPeers, aRoutes.Routes, aRoutes.Index, aRebuild, rows);
  TUpdateBracket bracket(*aMap);
  // A rebuild only creates markers and lines; stars, marker recolouring and the table wait for the
  // next refresh.
  if (aRebuild) {
    BuildRoutes(*aMap, aRoutes, riders);
    return;
  }
  UpdateRoutes(*aMap, aTable, riders);
  PlaceRiders(*aMap, riders);
}

void qtnRegisterRidersMapPage() {
  qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass::Of<TfrmVclMapZelvoBig>());
}

// ---- page -----------------------------------------------------------------

TfrmVclMapZelvoBig::TfrmVclMapZelvoBig(QWidget* aParent) : TfrmProto(aParent) {
  setObjectName(QStringLiteral("frmVclMapZelvoBig"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  pnlMainClient = new QWidget(this);
  pnlMainClient->setObjectName(QStringLiteral("pnlMainClient"));
  outer->addWidget(pnlMainClient, 1);
  auto* main = new QHBoxLayout(pnlMainClient);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  pnlMapHost = new QWidget(pnlMainClient);
  pnlMapHost->setObjectName(QStringLiteral("pnlMapHost"));
  main->addWidget(pnlMapHost, 1);
  auto* mapLayout = new QVBoxLayout(pnlMapHost);
  mapLayout->setContentsMargins(0, 0, 0, 0);
  mapLayout->setSpacing(0);
  ecmMap = new TqtnMapWidget(pnlMapHost);
  ecmMap->setObjectName(QStringLiteral("ecmMap"));
  ecmMap->SetBackgroundColor(qtnRidersMapBackground);
  ecmMap->SetDoubleClickZoom(true);
  ecmMap->SetWheelZoom(true);
  ecmMap->SetDraggable(true);
  mapLayout->addWidget(ecmMap, 1);
  pnlMapStatusLine = new QWidget(pnlMapHost);
  pnlMapStatusLine->setObjectName(QStringLiteral("pnlMapStatusLine"));
  pnlMapStatusLine->hide();
  mapLayout->addWidget(pnlMapStatusLine);

  // The zoom buttons float over the map's top-left corner.
  pnlButtonHost = new QWidget(pnlMapHost);
  pnlButtonHost->setObjectName(QStringLiteral("pnlButtonHost"));
  auto* buttons = new QVBoxLayout(pnlButtonHost);
  buttons->setContentsMargins(4, 4, 4, 4);
  buttons->setSpacing(2);
  btnZoomIn = new QPushButton(QStringLiteral("+"), pnlButtonHost);
  btnZoomReset = new QPushButton(QStringLiteral("x"), pnlButtonHost);
  btnZoomOut = new QPushButton(QStringLiteral("-"), pnlButtonHost);
  for (QPushButton* b : {btnZoomIn, btnZoomReset, btnZoomOut}) {
    b->setFixedSize(28, 28);
    buttons->addWidget(b);
  }
  btnZoomIn->setObjectName(QStringLiteral("btnZoomIn"));
  btnZoomReset->setObjectName(QStringLiteral("btnZoomReset"));
  btnZoomOut->setObjectName(QStringLiteral("btnZoomOut"));
  btnZoomIn->setToolTip(QStringLiteral("Zoom in"));
  btnZoomOut->setToolTip(QStringLiteral("Zoom out"));
  btnZoomReset->setToolTip(QStringLiteral("Reset map to default Zoom/Position"));
  pnlButtonHost->adjustSize();
  pnlButtonHost->move(0, 0);
  pnlButtonHost->raise();

  pnlControlArea = new QWidget(pnlMainClient);
  pnlControlArea->setObjectName(QStringLiteral("pnlControlArea"));
  pnlControlArea->setFixedWidth(300);
  auto* control = new QVBoxLayout(pnlControlArea);
  control->setContentsMargins(0, 0, 0, 0);
  lvTable = new QTreeWidget(pnlControlArea);
  lvTable->setObjectName(QStringLiteral("lvTable"));
  lvTable->setRootIsDecorated(false);
  lvTable->setColumnCount(3);
  lvTable->setHeaderLabels({QStringLiteral("Rider"), QStringLiteral("Power"), QStringLiteral("Route")});
  lvTable->setColumnWidth(0, 128);
  lvTable->setColumnWidth(1, 60);
  lvTable->header()->setStretchLastSection(true);
  lvTable->header()->setSectionsClickable(false);
  lvTable->setEnabled(false);
  lvTable->setStyleSheet(QStringLiteral("QTreeWidget { background: black; color: white; }"));
  control->addWidget(lvTable);
  main->addWidget(pnlControlArea);
  pnlControlArea->hide();

  pnlMapStatus = new QWidget(this);
  pnlMapStatus->setObjectName(QStringLiteral("pnlMapStatus"));
  pnlMapStatus->hide();
  outer->addWidget(pnlMapStatus);

  // The page's set-up: the tile server and zoom := the minimum.
  if (IqtnRidersMapServices* services = qtnRidersMapServices()) ecmMap->SetTileServer(services->TileServer());
  ecmMap->SetDiskCacheDays(cTileDiskDays);
  ecmMap->SetZoom(ecmMap->MinZoom());

  connect(btnZoomIn, &QPushButton::clicked, this, qtnGuarded("TfrmVclMapZelvoBig.btnZoomInClick", [this] { ZoomInClick(); }));
  connect(btnZoomOut, &QPushButton::clicked, this,
          qtnGuarded("TfrmVclMapZelvoBig.btnZoomOutClick", [this] { ZoomOutClick(); }));
  connect(btnZoomReset, &QPushButton::clicked, this,
          qtnGuarded("TfrmVclMapZelvoBig.btnZoomResetClick", [this] { ZoomResetClick(); }));
  connect(ecmMap, &TqtnMapWidget::ZoomChanged, this, [this](int) { UpdateZoomButtons(); });
  connect(ecmMap, &TqtnMapWidget::BoundsChanged, this, [this] { UpdateZoomButtons(); });
  // The wheel zooms the map under the mouse.
  connect(ecmMap, &TqtnMapWidget::MapMouseMove, this, [this](double, double) {
    if (!ecmMap->hasFocus()) ecmMap->setFocus();
  });
}

TfrmVclMapZelvoBig::~TfrmVclMapZelvoBig() = default;

void TfrmVclMapZelvoBig::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  // From the first show on the table counts as shown; Refresh applies the control panel's
  // visibility once, through fPanelRefreshPending.
  fTableShown = true;
  fPanelRefreshPending = true;
  IqtnRidersMapServices* services = qtnRidersMapServices();
  ecmMap->BeginUpdate();
  ecmMap->SetMemoryCacheSize(cTileMemoryCache);
  if (services != nullptr) ecmMap->SetDiskCacheFolder(services->TileCacheFolder());
  ecmMap->SetMaxZoom(cMaxZoom);
  ecmMap->SetMinZoom(cMinZoom);
  ecmMap->SetWheelZoom(true);
  // Zoom is set again after the limits, so it lands on the new minimum.
  ecmMap->SetZoom(ecmMap->MinZoom());
  ecmMap->SetCenter({cDefaultLatitude, cDefaultLongitude});
  ecmMap->EndUpdate();
  UpdateZoomButtons();
  fInitialised = true;
  // Makes the first Refresh build the route markers and lines.
  fRebuildNeeded = true;
}

void TfrmVclMapZelvoBig::Heartbeat(QObject* aSender) {
  TfrmProto::Heartbeat(aSender);
  IqtnRidersMapServices* services = qtnRidersMapServices();
  if (services == nullptr || !IsReady() || !fInitialised) return;
  // Refreshes on ticks 0, 10, 20 and so on of the heartbeat counter.
  if (services->HeartbeatTick() % 10 == 0) Refresh();
}

bool TfrmVclMapZelvoBig::IsBusy() {
  const bool busy = TfrmProto::IsBusy();
  IqtnRidersMapServices* services = qtnRidersMapServices();
  return busy || (services != nullptr && services->RaceStatus() == 2);
}

void TfrmVclMapZelvoBig::DeactivateMap() {
  ecmMap->hide();
  ecmMap->SetActive(false);
}

void TfrmVclMapZelvoBig::Refresh() {
  if (fPanelRefreshPending) {
    fPanelRefreshPending = false;
    pnlControlArea->setVisible(fTableShown);
  }
  IqtnRidersMapServices* services = qtnRidersMapServices();
  if (services == nullptr) return;
  services->RaceSendIdle();
  // The table is passed only once it has been shown. fRoutes lasts across refreshes, so refreshes
  // that are not rebuilds reuse the routes loaded by the last rebuild.
  qtnNetPeersToMap(services->PeerState(), ecmMap, fTableShown ? lvTable : nullptr, fRebuildNeeded,
                   services->Catalogue(), fRoutes);
  // Cleared after the call, so each request for a rebuild causes exactly one.
  fRebuildNeeded = false;
}

void TfrmVclMapZelvoBig::UpdateZoomButtons() {
  // At MaxZoom the zoom-in button is disabled, and at MinZoom the zoom-out button is disabled.
  btnZoomIn->setEnabled(ecmMap->Zoom() < ecmMap->MaxZoom());
  btnZoomOut->setEnabled(ecmMap->MinZoom() < ecmMap->Zoom());
  btnZoomReset->setEnabled(true);
}

void TfrmVclMapZelvoBig::ZoomInClick() {
  ecmMap->SetZoom(ecmMap->Zoom() + 1);
  UpdateZoomButtons();
}

void TfrmVclMapZelvoBig::ZoomOutClick() {
  ecmMap->SetZoom(ecmMap->Zoom() - 1);
  UpdateZoomButtons();
}

void TfrmVclMapZelvoBig::ZoomResetClick() { ResetView(); }

void TfrmVclMapZelvoBig::ResetView() {
  ecmMap->SetZoom(ecmMap->MinZoom());
  ecmMap->SetCenter({cDefaultLatitude, cDefaultLongitude});
  UpdateZoomButtons();
}

void TfrmVclMapZelvoBig::resizeEvent(QResizeEvent* aEvent) {
  TfrmProto::resizeEvent(aEvent);
  // Resizes before AfterFirstShow are ignored; after it, every resize resets zoom and centre to
  // the defaults inside a guarded call.
  if (fInitialised) qtnGuardedCall("TfrmVclMapZelvoBig.FormResize", [this] { ResetView(); });
}

}  // namespace qtn
