// TfrmVclMapZelvoBig: the riders map. Each route video of the catalogue is a
// square marker at the centre of its route, grey while nobody rides it and
// light blue while riders are on it; above zoom 8 the routes are drawn as
// lines; every rider is an orange star at its position on its route with its
// nickname and power as a hint; a table beside the map lists the riders per
// route. The settings page hosts it in its map host. While shown it
// refreshes once a second and each refresh sends the race client's watch
// request.
//
// qtnNetPeersToMap does one refresh onto a map control. The catalogue's
// routes are worked out before the peer state's lock is taken, and the lock
// is held only while the riders are read and the marker indexes stored; the
// map is drawn after it is released.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/framework/page_proto.h"
#include "pages/map/map_math.h"
#include "pages/ridersmap/riders_map_data.h"
#include "pages/settings/settings_services.h"

class QPushButton;
class QTreeWidget;

namespace qtn {

class TqtnMapWidget;
class TqtnRlvDir;

// The routes of the catalogue as the first refresh found them.
struct TqtnRidersMapRouteSet {
  std::vector<TqtnRidersMapRoute> Routes;
  TqtnRidersMapRouteIndex Index;
};

// The looks of the map's shapes.
inline const QString qtnRidersMapRouteGroup = QStringLiteral("RouteMarkers");
inline const QColor qtnRidersMapBackground = QColor(24, 26, 32);
inline const QColor qtnRidersMapStarColor = QColor(255, 200, 0);
inline const QColor qtnRidersMapStarBorder = QColor(0, 255, 255);

// One refresh onto aMap: with aRebuild the routes are taken from aCatalogue
// into aRoutes and drawn as markers and hidden lines; else the markers are
// recoloured, the table rebuilt (when aTable is given) and the rider stars
// replaced. Nothing without a map or a peer state.
void qtnNetPeersToMap(TqtnClientPeerState* aPeers, TqtnMapWidget* aMap, QTreeWidget* aTable, bool aRebuild,
                      const TqtnRlvDir* aCatalogue, TqtnRidersMapRouteSet& aRoutes);

// Registers the page as the settings page's riders map.
void qtnRegisterRidersMapPage();

class TfrmVclMapZelvoBig : public TfrmProto, public IqtnRidersMapPage {
  Q_OBJECT

 public:
  static constexpr double cDefaultLatitude = 43.181547;
  static constexpr double cDefaultLongitude = 0.150269;
  static constexpr std::int32_t cMinZoom = 5;
  static constexpr std::int32_t cMaxZoom = 13;
  static constexpr std::int32_t cTileMemoryCache = 4096;
  static constexpr std::int32_t cTileDiskDays = 12000;

  explicit TfrmVclMapZelvoBig(QWidget* aParent = nullptr);
  ~TfrmVclMapZelvoBig() override;

  void AfterFirstShow() override;
  void Heartbeat(QObject* aSender) override;
  bool IsBusy() override;
  void DeactivateMap() override;

  void Refresh();
  void UpdateZoomButtons();
  void ZoomInClick();
  void ZoomOutClick();
  void ZoomResetClick();

  bool Initialised() const { return fInitialised; }
  bool RebuildNeeded() const { return fRebuildNeeded; }
  const TqtnRidersMapRouteSet& Routes() const { return fRoutes; }

  QWidget* pnlMainClient = nullptr;
  QWidget* pnlMapHost = nullptr;
  QWidget* pnlMapStatusLine = nullptr;
  TqtnMapWidget* ecmMap = nullptr;
  QWidget* pnlButtonHost = nullptr;
  QPushButton* btnZoomIn = nullptr;
  QPushButton* btnZoomReset = nullptr;
  QPushButton* btnZoomOut = nullptr;
  QWidget* pnlControlArea = nullptr;
  QTreeWidget* lvTable = nullptr;
  QWidget* pnlMapStatus = nullptr;

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  void ResetView();

  bool fInitialised = false;
  bool fRebuildNeeded = false;
  bool fTableShown = false;
  bool fPanelRefreshPending = false;
  TqtnRidersMapRouteSet fRoutes;
};

}  // namespace qtn
