/*
 * Draws a slippy map: paintEvent blits the cached tiles, then the lines, then the marker sprites,
 * and asks for missing tiles through RequestVisibleTiles, which starts a loader if none exists.
 * The loader's callback posts a queued call, so TakeTileResults runs on the widget's thread and
 * either moves images into the least-recently-used memory cache or stamps failures in fFailed for
 * the retry timer. Setters that change loader options only drop the loader, and the next request
 * builds a new one with the current options. Shape groups report edits through ShapesChanged,
 * which marks the hover stale and repaints, or holds the repaint inside a BeginUpdate/EndUpdate
 * bracket.
 */
#include "pages/map/map_widget.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "pages/map/tile_loader.h"
#include "support/platform/clock.h"

namespace qtn {

// --- TqtnTileMemoryCache ---------------------------------------------------

void TqtnTileMemoryCache::SetCapacity(std::size_t aCapacity) {
  // A capacity of 0 becomes 1, so the tile just inserted always fits the count bound.
  fCapacity = std::max<std::size_t>(aCapacity, 1);
  Trim();
}

void TqtnTileMemoryCache::SetByteCapacity(std::int64_t aBytes) {
  // A negative bound becomes 0, and Trim then keeps only the most recent tile, because its byte
  // rule stops at one entry.
  fByteCapacity = std::max<std::int64_t>(aBytes, 0);
  Trim();
}

const QImage* TqtnTileMemoryCache::Find(const TqtnTileKey& aKey) {
  const auto lFound = fMap.find(aKey);
  if (lFound == fMap.end()) return nullptr;
  // splice relinks the node to the front without invalidating the list iterator stored in fMap, so
  // later Find and Trim calls can still use it.
  fOrder.splice(fOrder.begin(), fOrder, lFound->second.second);
  return &lFound->second.first;
}

void TqtnTileMemoryCache::Insert(const TqtnTileKey& aKey, QImage aImage) {
  const auto lFound = fMap.find(aKey);
  if (lFound != fMap.end()) {
    // Replacing a tile adjusts fBytes by the size difference: an old 200000-byte image replaced by
    // a 262144-byte one adds 62144.
    fBytes += aImage.sizeInBytes() - lFound->second.first.sizeInBytes();
    lFound->second.first = std::move(aImage);
    fOrder.splice(fOrder.begin(), fOrder, lFound->second.second);
    Trim();
    return;
  }
  fBytes += aImage.sizeInBytes();
  // The new key goes to the front, and its list iterator is stored beside the image so Find can
  // relink it in constant time.
  fOrder.push_front(aKey);
  fMap.emplace(aKey, std::make_pair(std::move(aImage), fOrder.begin()));
  Trim();
}

void TqtnTileMemoryCache::Clear() {
  fMap.clear();
  fOrder.clear();
  fBytes = 0;
}

void TqtnTileMemoryCache::Trim() {
  // The count bound always applies; the byte bound stops at one tile, so a single tile larger than
  // the byte capacity stays. With a byte capacity of 0 and two tiles, the older one is dropped and
  // the loop stops.
  while (fMap.size() > fCapacity || (fBytes > fByteCapacity && fMap.size() > 1)) {
    // The back of fOrder is the least recently used key; its map entry and its list node are
    // removed together, keeping both containers the same size.
    const auto lOldest = fMap.find(fOrder.back());
    fBytes -= lOldest->second.first.sizeInBytes();
    fMap.erase(lOldest);
    fOrder.pop_back();
  }
}

// --- TqtnMapWidget ---------------------------------------------------------

namespace {

QColor WithOpacity(QColor aColor, std::int32_t aOpacity) {
  // Scales the colour's own alpha by the clamped opacity: alpha 200 with opacity 128 gives
  // 200*128/255 = 100 in integer division.
  aColor.setAlpha(std::clamp(aOpacity, 0, 255) * aColor.alpha() / 255);
  return aColor;
}

// Builds the outline centred on aCentre inside a width-by-height box; with y growing downward, the
// rectangle runs clockwise from the top-left and the triangle's apex points up.
QPolygonF MarkerPolygon(const TqtnMapMarker& aMarker, const QPointF& aCentre) {
  const double lHalfW = aMarker.fWidth / 2.0;
  const double lHalfH = aMarker.fHeight / 2.0;
  QPolygonF lPolygon;
  switch (aMarker.fShape) {
    case TqtnMarkerShape::Rectangle:
      lPolygon << QPointF(aCentre.x() - lHalfW, aCentre.y() - lHalfH) << QPointF(aCentre.x() + lHalfW, aCentre.y() - lHalfH)
               << QPointF(aCentre.x() + lHalfW, aCentre.y() + lHalfH) << QPointF(aCentre.x() - lHalfW, aCentre.y() + lHalfH);
      break;
    case TqtnMarkerShape::Triangle:
      lPolygon << QPointF(aCentre.x(), aCentre.y() - lHalfH) << QPointF(aCentre.x() + lHalfW, aCentre.y() + lHalfH)
               << QPointF(aCentre.x() - lHalfW, aCentre.y() + lHalfH);
      break;
    case TqtnMarkerShape::Star:
      // Five points, the first straight up; inner radius 0.4 of the outer.
      for (int i = 0; i < 10; ++i) {
        // Angles step by 36 degrees from -90, which is straight up on screen; even steps are outer
        // points and odd steps inner ones.
        const double lAngle = -std::numbers::pi / 2.0 + i * std::numbers::pi / 5.0;
        const double lScale = (i % 2 == 0) ? 1.0 : 0.4;
        // The cosine is scaled by the half width and the sine by the half height, so the star
        // stretches to fill a non-square box.
        lPolygon << QPointF(aCentre.x() + std::cos(lAngle) * lHalfW * lScale,
                            aCentre.y() + std::sin(lAngle) * lHalfH * lScale);
      }
      break;
  }
  return lPolygon;
}

// Projects the point onto line AB and clamps t to [0, 1], so the nearest point lies on the
// segment; a zero-length segment gives t = 0, the distance to A. For A(0,0), B(10,0) and P(15,3),
// t = 1.5 clamps to 1 and the result is hypot(5,3), about 5.83.
double DistanceToSegment(const QPointF& aPoint, const QPointF& aA, const QPointF& aB) {
  const QPointF lAb = aB - aA;
  const double lLength2 = QPointF::dotProduct(lAb, lAb);
  double t = lLength2 > 0 ? QPointF::dotProduct(aPoint - aA, lAb) / lLength2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const QPointF lD = aPoint - (aA + t * lAb);
  return std::hypot(lD.x(), lD.y());
}

}  // namespace

// The unnamed group is created first because DefaultShapes returns fGroups.front(). Mouse tracking
// delivers moves without a button held, for hover and MapMouseMove. The opaque attribute holds
// because paintEvent fills the whole rect.
TqtnMapWidget::TqtnMapWidget(QWidget* aParent) : QWidget(aParent), fClock(&yrn::yrnSystemClock()) {
  fMemory.SetByteCapacity(qtnTileMemoryBytesFromSettings());
  fGroups.push_back(std::make_unique<TqtnMapShapeGroup>(QString(), [this] { ShapesChanged(); }));
  setMouseTracking(true);
  setFocusPolicy(Qt::WheelFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The widget owns the timer; it fires every second but re-requests only while the widget is
  // visible.
  fRetryTimer = new QTimer(this);
  fRetryTimer->setInterval(1000);
  connect(fRetryTimer, &QTimer::timeout, this, [this] {
    if (isVisible()) RequestVisibleTiles();
  });
}

TqtnMapWidget::~TqtnMapWidget() {
  // The worker may be posting to this widget: it ends before anything else.
  fLoader.reset();
}

// The old loader is always dropped; with an unusable server none is made. The callback can run off
// the UI thread, so it only posts a queued call to TakeTileResults on this widget's thread.
void TqtnMapWidget::RestartLoader() {
  fLoader.reset();
  if (!fServer.Usable()) return;
  TqtnTileLoader::TOptions lOptions;
  lOptions.fServer = fServer;
  lOptions.fDiskFolder = fDiskFolder;
  lOptions.fDiskDays = fDiskDays;
  lOptions.fDiskBytes = fDiskBytes;
  fLoader = std::make_unique<TqtnTileLoader>(std::move(lOptions), [this] {
    QMetaObject::invokeMethod(this, [this] { TakeTileResults(); }, Qt::QueuedConnection);
  });
}

// The loader goes before the server changes. Cached tiles and failure stamps belong to the old
// server, so both are cleared, and the repaint requests tiles through a loader started for the new
// one.
void TqtnMapWidget::SetTileServer(const TqtnTileServer& aServer) {
  fLoader.reset();
  fServer = aServer;
  fMemory.Clear();
  fFailed.clear();
  fRetryTimer->stop();
  update();
}

// Options reach the loader only when it is constructed, so a change drops it; the repaint starts a
// new one.
void TqtnMapWidget::SetDiskCacheFolder(const std::filesystem::path& aFolder) {
  if (aFolder == fDiskFolder) return;
  fDiskFolder = aFolder;
  fLoader.reset();
  update();
}

void TqtnMapWidget::SetDiskCacheDays(std::int32_t aDays) {
  // Negative days become 0.
  aDays = std::max(aDays, 0);
  if (aDays == fDiskDays) return;
  fDiskDays = aDays;
  fLoader.reset();
  update();
}

void TqtnMapWidget::SetMemoryCacheSize(std::int32_t aTiles) {
  // The clamp runs before the cast, so a negative count cannot wrap to a huge size_t.
  fMemory.SetCapacity(static_cast<std::size_t>(std::max(aTiles, 1)));
}

void TqtnMapWidget::SetMemoryCacheBytes(std::int64_t aBytes) { fMemory.SetByteCapacity(aBytes); }

void TqtnMapWidget::SetActive(bool aActive) {
  if (fActive == aActive) return;
  fActive = aActive;
  // An inactive map passes an empty wish list to the loader and stops retrying; reactivation
  // requests tiles again at the next paint.
  if (!fActive && fLoader) fLoader->Want({});
  if (!fActive) fRetryTimer->stop();
  update();
}

double TqtnMapWidget::NowSeconds() const {
  // Counter ticks divided by ticks per second give seconds; only differences against
  // cTileRetrySeconds are used.
  return static_cast<double>(fClock->ReadCounter(yrn::yrnModePerfCounter)) /
         static_cast<double>(fClock->Frequency(yrn::yrnModePerfCounter));
}

std::int32_t TqtnMapWidget::TilesPending() const { return fLoader ? fLoader->Pending() : 0; }

// The world pixel at the widget's top-left corner: a centre at pixel (1000,500) in a 400x300
// widget gives (800,350).
TqtnMapPixel TqtnMapWidget::TopLeft() const {
  const TqtnMapPixel lCentre = qtnLatLonToPixel(fCenter, fZoom);
  return {lCentre.fX - width() / 2.0, lCentre.fY - height() / 2.0};
}

std::vector<TqtnTileKey> TqtnMapWidget::VisibleTiles() const {
  std::vector<TqtnTileKey> lTiles;
  if (width() <= 0 || height() <= 0) return lTiles;
  const TqtnMapPixel lTopLeft = TopLeft();
  // Floor keeps negative pixels in negative columns. With 256-pixel tiles, a top-left x of -100
  // and a width of 400 span floor(-100/256) = -1 to floor(299/256) = 1, three columns.
  const auto lFirstX = static_cast<std::int32_t>(std::floor(lTopLeft.fX / qtnTileSize));
  const auto lLastX = static_cast<std::int32_t>(std::floor((lTopLeft.fX + width() - 1) / qtnTileSize));
  const auto lFirstY = static_cast<std::int32_t>(std::floor(lTopLeft.fY / qtnTileSize));
  const auto lLastY = static_cast<std::int32_t>(std::floor((lTopLeft.fY + height() - 1) / qtnTileSize));
  // The middle of the tile range; sorting by distance from it puts the centre tiles first in the
  // request.
  const double lMidX = (lFirstX + lLastX) / 2.0;
  const double lMidY = (lFirstY + lLastY) / 2.0;
  std::vector<std::pair<double, TqtnTileKey>> lOrdered;
  for (std::int32_t y = lFirstY; y <= lLastY; ++y) {
    for (std::int32_t x = lFirstX; x <= lLastX; ++x) {
      TqtnTileKey lKey{fZoom, x, y};
      // Keys qtnNormalizeTile rejects are skipped; it may also rewrite the key, so different
      // columns can yield the same tile.
      if (!qtnNormalizeTile(lKey)) continue;
      lOrdered.emplace_back(std::hypot(x - lMidX, y - lMidY), lKey);
    }
  }
  // A stable sort keeps row-major order among tiles at equal distance.
  std::stable_sort(lOrdered.begin(), lOrdered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [lDistance, lKey] : lOrdered) {
    // When the view is wider than the world, repeated keys are dropped, keeping the nearest
    // occurrence.
    if (std::find(lTiles.begin(), lTiles.end(), lKey) == lTiles.end()) lTiles.push_back(lKey);
  }
  return lTiles;
}

// The loader is started on demand. Tiles already in memory are skipped, and failed ones are
// skipped until their pause is over; then the stamp is erased, so a new failure stamps the time
// afresh.
void TqtnMapWidget::RequestVisibleTiles() {
  if (!fActive || !fServer.Usable()) return;
  if (!fLoader) RestartLoader();
  if (!fLoader) return;
  const double lNow = NowSeconds();
  std::vector<TqtnTileKey> lWanted;
  for (const TqtnTileKey& lKey : VisibleTiles()) {
    if (fMemory.Contains(lKey)) continue;
    if (const auto lFailed = fFailed.find(lKey); lFailed != fFailed.end()) {
      if (lNow - lFailed->second < cTileRetrySeconds) continue;
      fFailed.erase(lFailed);
    }
    lWanted.push_back(lKey);
  }
  // The whole list goes to the loader on each call, nearest tiles first.
  fLoader->Want(lWanted);
  // The timer runs only while failures wait for their retry.
  if (fFailed.empty()) {
    fRetryTimer->stop();
  } else if (!fRetryTimer->isActive()) {
    fRetryTimer->start();
  }
}

void TqtnMapWidget::TakeTileResults() {
  if (!fLoader) return;
  std::vector<TqtnTileResult> lResults = fLoader->TakeResults();
  if (lResults.empty()) return;
  const double lNow = NowSeconds();
  for (TqtnTileResult& lResult : lResults) {
    const TqtnTileKey lKey = lResult.fKey;
    // A null image means the load failed; the tile is stamped with the current time for the retry
    // pause.
    if (lResult.fImage.isNull()) {
      fFailed[lKey] = lNow;
      emit TileFailed(lKey.fZoom, lKey.fX, lKey.fY);
    } else {
      // A success removes any earlier failure stamp, so the tile leaves the retry set.
      fFailed.erase(lKey);
      fMemory.Insert(lKey, std::move(lResult.fImage));
      emit TileLoaded(lKey.fZoom, lKey.fX, lKey.fY);
    }
  }
  // RequestVisibleTiles stops the timer again once no failures remain.
  if (!fFailed.empty() && fActive && !fRetryTimer->isActive()) fRetryTimer->start();
  // One repaint covers the whole batch of results.
  update();
}

void TqtnMapWidget::SetBackgroundColor(const QColor& aColor) {
  fBackground = aColor;
  update();
}

void TqtnMapWidget::SetMinZoom(std::int32_t aZoom) {
  // Raising the minimum above the maximum lifts the maximum, and SetZoom re-clamps the current
  // zoom: a minimum of 5 with a maximum of 3 makes both 5 and moves zoom 2 to 5.
  fMinZoom = std::clamp(aZoom, qtnMapZoomFloor, qtnMapZoomCeiling);
  fMaxZoom = std::max(fMaxZoom, fMinZoom);
  SetZoom(fZoom);
}

void TqtnMapWidget::SetMaxZoom(std::int32_t aZoom) {
  fMaxZoom = std::clamp(aZoom, qtnMapZoomFloor, qtnMapZoomCeiling);
  fMinZoom = std::min(fMinZoom, fMaxZoom);
  SetZoom(fZoom);
}

void TqtnMapWidget::SetZoom(std::int32_t aZoom) {
  aZoom = std::clamp(aZoom, fMinZoom, fMaxZoom);
  // A request clamped to the current zoom emits nothing.
  if (aZoom == fZoom) return;
  fZoom = aZoom;
  ViewChanged(true);
}

void TqtnMapWidget::SetCenter(const TqtnMapLatLon& aCenter) {
  TqtnMapLatLon lCenter;
  lCenter.fLat = std::clamp(aCenter.fLat, -qtnMercatorMaxLat, qtnMercatorMaxLat);
  // Wraps longitude into [-180, 180): 190 gives fmod(370,360) = 10, then -170; -190 gives -10,
  // then 350, then 170; 180 gives -180.
  lCenter.fLon = std::fmod(aCenter.fLon + 180.0, 360.0);
  if (lCenter.fLon < 0) lCenter.fLon += 360.0;
  lCenter.fLon -= 180.0;
  // A NaN input passes through clamp and fmod unchanged, and an infinite longitude becomes NaN in
  // fmod; both are refused here.
  if (!std::isfinite(lCenter.fLat) || !std::isfinite(lCenter.fLon) || lCenter == fCenter) return;
  fCenter = lCenter;
  ViewChanged(false);
}

void TqtnMapWidget::FitBounds(const TqtnMapBounds& aBounds) {
  if (!aBounds.Valid()) return;
  // The bracket makes the centre and zoom changes repaint once; the zoom is computed for the
  // widget's current size.
  BeginUpdate();
  SetCenter(aBounds.Center());
  SetZoom(qtnZoomToFit(aBounds, width(), height(), fMinZoom, fMaxZoom));
  EndUpdate();
}

TqtnMapBounds TqtnMapWidget::VisibleBounds() const {
  const TqtnMapLatLon lNorthWest = WidgetToLatLon(QPointF(0, 0));
  const TqtnMapLatLon lSouthEast = WidgetToLatLon(QPointF(width(), height()));
  // South and east come from the bottom-right corner, north and west from the top-left.
  return {lSouthEast.fLat, lNorthWest.fLon, lNorthWest.fLat, lSouthEast.fLon};
}

QPointF TqtnMapWidget::ToWidget(const TqtnMapPixel& aWorld0) const {
  // 2^zoom scales a zoom-0 world pixel to the current zoom: x 128 at zoom 3 becomes 1024, minus
  // the top-left.
  const double lScale = std::ldexp(1.0, fZoom);
  const TqtnMapPixel lTopLeft = TopLeft();
  return {aWorld0.fX * lScale - lTopLeft.fX, aWorld0.fY * lScale - lTopLeft.fY};
}

QPointF TqtnMapWidget::LatLonToWidget(const TqtnMapLatLon& aPoint) const {
  const TqtnMapPixel lPixel = qtnLatLonToPixel(aPoint, fZoom);
  const TqtnMapPixel lTopLeft = TopLeft();
  return {lPixel.fX - lTopLeft.fX, lPixel.fY - lTopLeft.fY};
}

TqtnMapLatLon TqtnMapWidget::WidgetToLatLon(const QPointF& aPoint) const {
  const TqtnMapPixel lTopLeft = TopLeft();
  return qtnPixelToLatLon({lTopLeft.fX + aPoint.x(), lTopLeft.fY + aPoint.y()}, fZoom);
}

void TqtnMapWidget::ViewChanged(bool aZoomChanged) {
  // Shapes move on screen with the view, so the hover is marked stale and a repaint is requested.
  ShapesChanged();
  if (aZoomChanged) emit ZoomChanged(fZoom);
  emit BoundsChanged();
}

// Keeps the latitude/longitude under aAnchor fixed: it projects that point at the new zoom and
// places the centre at the anchor's offset from the widget's middle. An anchor 100 pixels right of
// the middle over pixel x 5000 gives a centre x of 4900.
void TqtnMapWidget::ZoomAbout(std::int32_t aZoom, const QPointF& aAnchor) {
  aZoom = std::clamp(aZoom, fMinZoom, fMaxZoom);
  if (aZoom == fZoom) return;
  const TqtnMapLatLon lUnder = WidgetToLatLon(aAnchor);
  const TqtnMapPixel lPixel = qtnLatLonToPixel(lUnder, aZoom);
  const TqtnMapPixel lCentre{lPixel.fX - (aAnchor.x() - width() / 2.0), lPixel.fY - (aAnchor.y() - height() / 2.0)};
  TqtnMapLatLon lCenter = qtnPixelToLatLon(lCentre, aZoom);
  // The same clamp and wrap as SetCenter, done inline so zoom and centre change together with a
  // single ViewChanged(true).
  lCenter.fLat = std::clamp(lCenter.fLat, -qtnMercatorMaxLat, qtnMercatorMaxLat);
  lCenter.fLon = std::fmod(lCenter.fLon + 180.0, 360.0);
  if (lCenter.fLon < 0) lCenter.fLon += 360.0;
  lCenter.fLon -= 180.0;
  fZoom = aZoom;
  fCenter = lCenter;
  ViewChanged(true);
}

TqtnMapShapeGroup& TqtnMapWidget::ShapeGroup(const QString& aName) {
  if (TqtnMapShapeGroup* lFound = FindShapeGroup(aName)) return *lFound;
  // New groups get the same change callback as the default group, so their edits repaint the
  // widget.
  fGroups.push_back(std::make_unique<TqtnMapShapeGroup>(aName, [this] { ShapesChanged(); }));
  return *fGroups.back();
}

TqtnMapShapeGroup* TqtnMapWidget::FindShapeGroup(const QString& aName) const {
  for (const auto& lGroup : fGroups) {
    if (lGroup->Name() == aName) return lGroup.get();
  }
  return nullptr;
}

void TqtnMapWidget::ClearAllShapes() {
  // Each group's Clear may report a change; the bracket folds them into one repaint.
  BeginUpdate();
  for (const auto& lGroup : fGroups) lGroup->Clear();
  EndUpdate();
}

void TqtnMapWidget::BeginUpdate() { ++fUpdateDepth; }

void TqtnMapWidget::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored; only the outermost close repaints, and
  // only when a change was held.
  if (fUpdateDepth == 0) return;
  if (--fUpdateDepth == 0 && fRepaintHeld) {
    fRepaintHeld = false;
    update();
  }
}

void TqtnMapWidget::ShapesChanged() {
  // The hover goes stale even inside a bracket; it is found again at the next paint.
  fHoverDirty = true;
  if (fUpdateDepth > 0) {
    fRepaintHeld = true;
  } else {
    update();
  }
}

namespace {

// Draw order of markers: own z-order, group z-order, group, index.
struct TMarkerRef {
  std::int32_t fZ;
  std::int32_t fGroupZ;
  std::size_t fGroup;
  std::int32_t fIndex;
  // Compared field by field: the marker's own z comes first, so a high-z marker in a low group
  // draws over a low-z marker in a high group. Ties fall to the group index, then the marker
  // index, so the order is total.
  bool operator<(const TMarkerRef& aOther) const {
    return std::tie(fZ, fGroupZ, fGroup, fIndex) < std::tie(aOther.fZ, aOther.fGroupZ, aOther.fGroup, aOther.fIndex);
  }
};

}  // namespace

// Uses the drawing order, walked from the end, so the marker drawn on top wins. The hit box is the
// marker's width by height, not its outline or the sprite's extra pixel.
std::optional<TqtnMapWidget::THit> TqtnMapWidget::MarkerAt(const QPoint& aPoint) const {
  std::vector<TMarkerRef> lOrder;
  for (std::size_t g = 0; g < fGroups.size(); ++g) {
    const TqtnMapShapeGroup& lGroup = *fGroups[g];
    if (!lGroup.Visible()) continue;
    for (std::int32_t i = 0; i < lGroup.MarkerCount(); ++i) {
      const TqtnMapMarker& lMarker = lGroup.Markers()[static_cast<std::size_t>(i)];
      if (lMarker.fVisible) lOrder.push_back({lMarker.fZIndex, lGroup.ZIndex(), g, i});
    }
  }
  std::sort(lOrder.begin(), lOrder.end());
  for (auto it = lOrder.rbegin(); it != lOrder.rend(); ++it) {
    const TqtnMapMarker& lMarker = fGroups[it->fGroup]->Markers()[static_cast<std::size_t>(it->fIndex)];
    const QPointF lCentre = ToWidget(fGroups[it->fGroup]->MarkerPixel(it->fIndex));
    const QRectF lBox(lCentre.x() - lMarker.fWidth / 2.0, lCentre.y() - lMarker.fHeight / 2.0, lMarker.fWidth,
                      lMarker.fHeight);
    if (lBox.contains(QPointF(aPoint))) return THit{fGroups[it->fGroup].get(), it->fIndex};
  }
  return std::nullopt;
}

void TqtnMapWidget::paintEvent(QPaintEvent*) {
  QPainter lPainter(this);
  // The background goes first, so tiles not held show it.
  lPainter.fillRect(rect(), fBackground);
  const TqtnMapPixel lTopLeft = TopLeft();

  if (fServer.Usable()) {
    const auto lFirstX = static_cast<std::int32_t>(std::floor(lTopLeft.fX / qtnTileSize));
    const auto lLastX = static_cast<std::int32_t>(std::floor((lTopLeft.fX + width() - 1) / qtnTileSize));
    const auto lFirstY = static_cast<std::int32_t>(std::floor(lTopLeft.fY / qtnTileSize));
    const auto lLastY = static_cast<std::int32_t>(std::floor((lTopLeft.fY + height() - 1) / qtnTileSize));
    for (std::int32_t y = lFirstY; y <= lLastY; ++y) {
      for (std::int32_t x = lFirstX; x <= lLastX; ++x) {
        TqtnTileKey lKey{fZoom, x, y};
        if (!qtnNormalizeTile(lKey)) continue;
        // Find marks each drawn tile as used, so visible tiles are the last to be trimmed.
        const QImage* lImage = fMemory.Find(lKey);
        if (lImage == nullptr) continue;
        // Whole pixels: an unscaled copy, the fast path of the raster engine.
        const QRect lTarget(static_cast<int>(std::lround(x * static_cast<double>(qtnTileSize) - lTopLeft.fX)),
                            static_cast<int>(std::lround(y * static_cast<double>(qtnTileSize) - lTopLeft.fY)),
                            qtnTileSize, qtnTileSize);
        // An image of tile size is copied unscaled; any other size is scaled into the tile's
        // square.
        if (lImage->size() == lTarget.size()) {
          lPainter.drawImage(lTarget.topLeft(), *lImage);
        } else {
          lPainter.drawImage(lTarget, *lImage);
        }
      }
    }
    // Requesting on each paint picks up the new tiles after a pan, zoom or resize.
    RequestVisibleTiles();
  }

  // Shapes or the view changed under a resting mouse: the marker under it
  // is found again.
  if (fHoverDirty) {
    fHoverDirty = false;
    // fMousePos is the position of the last move; with the mouse outside, nothing is hovered.
    fHover = fMouseInside ? MarkerAt(fMousePos) : std::nullopt;
  }

  lPainter.setRenderHint(QPainter::Antialiasing, true);
  const double lScale = std::ldexp(1.0, fZoom);
  std::vector<std::size_t> lGroupOrder(fGroups.size());
  for (std::size_t g = 0; g < fGroups.size(); ++g) lGroupOrder[g] = g;
  // Groups draw their lines by z-order; a stable sort keeps creation order among equal z, so the
  // default group comes first.
  std::stable_sort(lGroupOrder.begin(), lGroupOrder.end(),
                   [&](std::size_t a, std::size_t b) { return fGroups[a]->ZIndex() < fGroups[b]->ZIndex(); });
  for (const std::size_t g : lGroupOrder) {
    const TqtnMapShapeGroup& lGroup = *fGroups[g];
    if (!lGroup.Visible()) continue;
    for (std::int32_t l = 0; l < lGroup.LineCount(); ++l) {
      const TqtnMapLine& lLine = lGroup.Line(l);
      if (!lLine.fVisible || lLine.fPoints.size() < 2) continue;
      // Lines whose box lies outside the view are left out.
      const QRectF& lBox0 = lGroup.LineBox(l);
      const double lMargin = lLine.fWidth + 1.0;
      // LineBox is in zoom-0 pixels; it is scaled, shifted and grown by the line width plus one
      // pixel, so thick strokes near an edge still draw.
      const QRectF lBox(QPointF(lBox0.left() * lScale - lTopLeft.fX - lMargin, lBox0.top() * lScale - lTopLeft.fY - lMargin),
                        QPointF(lBox0.right() * lScale - lTopLeft.fX + lMargin,
                                lBox0.bottom() * lScale - lTopLeft.fY + lMargin));
      if (!lBox.intersects(QRectF(rect()))) continue;
      const std::vector<TqtnMapPixel>& lPixels = lGroup.LinePixels(l);
      QPolygonF lPolyline;
      lPolyline.reserve(static_cast<qsizetype>(lPixels.size()));
      // Points less than a pixel from the last one kept add nothing.
      for (std::size_t i = 0; i < lPixels.size(); ++i) {
        const QPointF lPoint(lPixels[i].fX * lScale - lTopLeft.fX, lPixels[i].fY * lScale - lTopLeft.fY);
        // The last point is always kept so the line reaches its end; points closer than one pixel
        // in both x and y to the last kept point are dropped.
        if (!lPolyline.isEmpty() && i + 1 < lPixels.size() && std::abs(lPoint.x() - lPolyline.back().x()) < 1.0 &&
            std::abs(lPoint.y() - lPolyline.back().y()) < 1.0) {
          continue;
        }
        lPolyline << lPoint;
      }
      QPen lPen(WithOpacity(lLine.fColor, lLine.fOpacity));
      // A width of 0 or less is drawn one pixel wide.
      lPen.setWidth(std::max(lLine.fWidth, 1));
      lPen.setJoinStyle(Qt::BevelJoin);  // round joins cost ten times as much
      lPen.setCapStyle(Qt::RoundCap);
      lPainter.setPen(lPen);
      lPainter.setBrush(Qt::NoBrush);
      lPainter.drawPolyline(lPolyline);
    }
  }

  // Markers draw after every line, in ascending TMarkerRef order, so the later ones land on top.
  std::vector<TMarkerRef> lOrder;
  for (std::size_t g = 0; g < fGroups.size(); ++g) {
    const TqtnMapShapeGroup& lGroup = *fGroups[g];
    if (!lGroup.Visible()) continue;
    for (std::int32_t i = 0; i < lGroup.MarkerCount(); ++i) {
      const TqtnMapMarker& lMarker = lGroup.Markers()[static_cast<std::size_t>(i)];
      if (lMarker.fVisible) lOrder.push_back({lMarker.fZIndex, lGroup.ZIndex(), g, i});
    }
  }
  std::sort(lOrder.begin(), lOrder.end());
  // The view grows one pixel each side to match the sprite's border margin.
  const QRectF lView = QRectF(rect()).adjusted(-1, -1, 1, 1);
  for (const TMarkerRef& lRef : lOrder) {
    const TqtnMapMarker& lMarker = fGroups[lRef.fGroup]->Markers()[static_cast<std::size_t>(lRef.fIndex)];
    const TqtnMapPixel lWorld0 = fGroups[lRef.fGroup]->MarkerPixel(lRef.fIndex);
    const QPointF lCentre(lWorld0.fX * lScale - lTopLeft.fX, lWorld0.fY * lScale - lTopLeft.fY);
    if (!lView.intersects(QRectF(lCentre.x() - lMarker.fWidth / 2.0, lCentre.y() - lMarker.fHeight / 2.0,
                                 lMarker.fWidth, lMarker.fHeight))) {
      continue;
    }
    // Only the marker recorded in fHover draws in its hover colours.
    const bool lHovered = fHover && fHover->fGroup == fGroups[lRef.fGroup].get() && fHover->fIndex == lRef.fIndex;
    const QImage& lSprite = Sprite(lMarker, lHovered);
    // The sprite is centred on the marker's point and rounded to whole pixels, so it draws
    // unscaled.
    lPainter.drawImage(QPoint(static_cast<int>(std::lround(lCentre.x() - lSprite.width() / 2.0)),
                              static_cast<int>(std::lround(lCentre.y() - lSprite.height() / 2.0))),
                       lSprite);
  }
}

// The size is clamped to 1..512 and the opacity to 0..255, and colours are keyed by rgba, so equal
// markers share one image. When full, the whole map is cleared, so a returned reference stays
// valid only until a later call clears it.
const QImage& TqtnMapWidget::Sprite(const TqtnMapMarker& aMarker, bool aHovered) {
  const QColor lFill = aHovered ? aMarker.fHoverColor : aMarker.fColor;
  const QColor lBorder = aHovered ? aMarker.fHoverBorderColor : aMarker.fBorderColor;
  const TSpriteKey lKey{static_cast<int>(aMarker.fShape), std::clamp(aMarker.fWidth, 1, 512),
                        std::clamp(aMarker.fHeight, 1, 512), std::clamp(aMarker.fOpacity, 0, 255), lFill.rgba(),
                        lBorder.rgba()};
  if (const auto lFound = fSprites.find(lKey); lFound != fSprites.end()) return lFound->second;
  if (fSprites.size() >= cMaxSprites) fSprites.clear();
  // One pixel of room around the shape for its border.
  const int lWidth = std::get<1>(lKey) + 2;
  const int lHeight = std::get<2>(lKey) + 2;
  QImage lSprite(lWidth, lHeight, QImage::Format_ARGB32_Premultiplied);
  lSprite.fill(Qt::transparent);
  {
    QPainter lPainter(&lSprite);
    lPainter.setRenderHint(QPainter::Antialiasing, true);
    lPainter.setPen(QPen(lBorder, 1.0));
    lPainter.setBrush(lFill);
    TqtnMapMarker lShape = aMarker;
    // The copy takes the clamped size, so the outline fits inside the one-pixel margin around the
    // image's centre.
    lShape.fWidth = lWidth - 2;
    lShape.fHeight = lHeight - 2;
    lPainter.drawPolygon(MarkerPolygon(lShape, QPointF(lWidth / 2.0, lHeight / 2.0)));
    // DestinationIn multiplies every drawn pixel's alpha by opacity/255, so fill and border fade
    // together as one image.
    lPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    lPainter.fillRect(lSprite.rect(), QColor(0, 0, 0, std::get<3>(lKey)));
  }
  return fSprites.emplace(lKey, std::move(lSprite)).first->second;
}

void TqtnMapWidget::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  // Markers move relative to the widget on resize, so the hover is dropped; the visible box
  // changes too.
  fHover.reset();
  emit BoundsChanged();
}

void TqtnMapWidget::UpdateHover(const QPoint& aPoint) {
  std::optional<THit> lHit = MarkerAt(aPoint);
  const bool lSame = (lHit.has_value() == fHover.has_value()) &&
                     (!lHit || (lHit->fGroup == fHover->fGroup && lHit->fIndex == fHover->fIndex));
  // A repaint happens only when the hovered marker changes.
  if (lSame) return;
  fHover = lHit;
  update();
}

void TqtnMapWidget::mousePressEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(aEvent);
  // The press point serves the click test on release; the drag starts only when dragging is
  // allowed.
  fPressAt = aEvent->position();
  fDragLast = aEvent->position();
  fDragging = fDraggable;
}

void TqtnMapWidget::mouseMoveEvent(QMouseEvent* aEvent) {
  const QPointF lPos = aEvent->position();
  // The button check ends a drag even if its release never arrived.
  if (fDragging && (aEvent->buttons() & Qt::LeftButton)) {
    const QPointF lDelta = lPos - fDragLast;
    fDragLast = lPos;
    const TqtnMapPixel lCentre = qtnLatLonToPixel(fCenter, fZoom);
    // The centre moves opposite the mouse, so the map follows the cursor; SetCenter clamps and
    // wraps the result.
    SetCenter(qtnPixelToLatLon({lCentre.fX - lDelta.x(), lCentre.fY - lDelta.y()}, fZoom));
  }
  fMouseInside = true;
  fMousePos = lPos.toPoint();
  const TqtnMapLatLon lAt = WidgetToLatLon(lPos);
  emit MapMouseMove(lAt.fLat, lAt.fLon);
  UpdateHover(lPos.toPoint());
}

void TqtnMapWidget::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(aEvent);
  fDragging = false;
  const QPointF lMoved = aEvent->position() - fPressAt;
  // A release counts as a click only within 3 pixels of the press in x plus y: 2 right and 2 down
  // is 4, a drag.
  if (std::abs(lMoved.x()) + std::abs(lMoved.y()) > 3) return;
  if (std::optional<THit> lHit = MarkerAt(aEvent->position().toPoint())) {
    const TqtnMapMarker& lMarker = lHit->fGroup->Marker(lHit->fIndex);
    // Both the group and the marker must be clickable; MarkerAt already skips hidden groups and
    // hidden markers.
    if (lHit->fGroup->Clickable() && lMarker.fClickable) emit MarkerClicked(lHit->fGroup->Name(), lHit->fIndex);
  }
}

void TqtnMapWidget::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  const TqtnMapLatLon lAt = WidgetToLatLon(aEvent->position());
  // The signal fires for any button; zooming needs the left button and the option on.
  emit MapDoubleClick(lAt.fLat, lAt.fLon);
  if (fDoubleClickZoom && aEvent->button() == Qt::LeftButton) ZoomAbout(fZoom + 1, aEvent->position());
}

void TqtnMapWidget::wheelEvent(QWheelEvent* aEvent) {
  if (!fWheelZoom) return QWidget::wheelEvent(aEvent);
  // One level per notch (120); finer wheels and touch pads add up to one.
  fWheelSum += aEvent->angleDelta().y();
  // Division truncates toward zero, so the remainder keeps its sign: deltas of 40 add up to one
  // step on the third event, and -200 gives one step out with -80 left.
  const int lSteps = fWheelSum / 120;
  fWheelSum -= lSteps * 120;
  if (lSteps != 0) ZoomAbout(fZoom + lSteps, aEvent->position());
  aEvent->accept();
}

void TqtnMapWidget::leaveEvent(QEvent* aEvent) {
  QWidget::leaveEvent(aEvent);
  // With the mouse outside, the next stale-hover paint finds no marker.
  fMouseInside = false;
  if (fHover) {
    fHover.reset();
    update();
  }
}

// Marker hints win; otherwise the first visible line with a hint found in group creation order
// whose segment lies within half its width plus 3 pixels, so a width of 4 allows 5 pixels.
bool TqtnMapWidget::event(QEvent* aEvent) {
  if (aEvent->type() == QEvent::ToolTip) {
    auto* lHelp = static_cast<QHelpEvent*>(aEvent);
    QString lText;
    if (std::optional<THit> lHit = MarkerAt(lHelp->pos())) {
      lText = lHit->fGroup->Marker(lHit->fIndex).fHint;
    } else {
      const QPointF lAt(lHelp->pos());
      for (const auto& lGroup : fGroups) {
        if (!lGroup->Visible()) continue;
        for (const TqtnMapLine& lLine : lGroup->Lines()) {
          if (!lLine.fVisible || lLine.fHint.isEmpty()) continue;
          for (std::size_t i = 1; i < lLine.fPoints.size() && lText.isEmpty(); ++i) {
            if (DistanceToSegment(lAt, LatLonToWidget(lLine.fPoints[i - 1]), LatLonToWidget(lLine.fPoints[i])) <=
                lLine.fWidth / 2.0 + 3.0) {
              lText = lLine.fHint;
            }
          }
        }
      }
    }
    if (lText.isEmpty()) {
      QToolTip::hideText();
      // With no hint, any tooltip is hidden; true is returned either way, so QWidget's own tooltip
      // handling never runs.
      aEvent->ignore();
    } else {
      // A hint is plain text (a route's or a rider's name): escaped where
      // Qt would take it as markup.
      QToolTip::showText(lHelp->globalPos(),
                         Qt::mightBeRichText(lText) ? Qt::convertFromPlainText(lText, Qt::WhiteSpaceNormal) : lText,
                         this);
    }
    return true;
  }
  return QWidget::event(aEvent);
}

}  // namespace qtn
