// TqtnMapWidget: a small slippy map over Qt Widgets. It draws 256-pixel XYZ
// tiles in Web Mercator from a tile server (TqtnTileServer; none by default)
// under lines and markers kept in named shape groups. Without a server, or
// where a tile has not (yet) come, the map is its plain background colour,
// with its shapes drawn as usual.
//
// Tiles: only the visible ones are asked for, from a memory cache (4096
// tiles and 1 GiB by default, least recently used dropped first), then the disk cache
// below the folder the caller gives (one subfolder per server, files kept
// 12000 days by default, 512 MiB in all by default, least recently used
// deleted first), then the server, on the tile loader's one worker
// thread (TqtnTileLoader). A tile that fails is drawn as background and
// asked again after a pause (cTileRetrySeconds) on the widget's clock.
//
// Input: drag moves the map, the wheel and a double click zoom by one level
// about the mouse (each can be turned off); zoom stays within the zoom
// limits. Markers show their hint as a tooltip and their hover colours under
// the mouse; a click on a clickable marker of a clickable, visible group
// emits MarkerClicked.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "pages/map/map_math.h"
#include "pages/map/map_shapes.h"
#include "pages/map/tile_server.h"

namespace yrn {
class IyrnClock;
}

namespace qtn {

class TqtnTileLoader;

// The widget's memory cache of decoded tiles, least recently used dropped
// first: at most Capacity() tiles, and at most ByteCapacity() bytes of
// pixels (QImage::sizeInBytes) while it holds more than one tile (the tile
// just put in always stays).
class TqtnTileMemoryCache {
 public:
  static constexpr std::int64_t cDefaultBytes = std::int64_t{1} << 30;

  explicit TqtnTileMemoryCache(std::size_t aCapacity = 4096, std::int64_t aByteCapacity = cDefaultBytes)
      : fCapacity(aCapacity), fByteCapacity(aByteCapacity) {}
  std::size_t Capacity() const { return fCapacity; }
  // Drops the least recently used tiles beyond the new capacity (at least 1).
  void SetCapacity(std::size_t aCapacity);
  std::int64_t ByteCapacity() const { return fByteCapacity; }
  // Drops the least recently used tiles beyond the new byte capacity.
  void SetByteCapacity(std::int64_t aBytes);
  std::size_t Size() const { return fMap.size(); }
  // Bytes of the tiles held.
  std::int64_t Bytes() const { return fBytes; }
  // The tile, marked as just used; null when absent.
  const QImage* Find(const TqtnTileKey& aKey);
  bool Contains(const TqtnTileKey& aKey) const { return fMap.count(aKey) != 0; }
  void Insert(const TqtnTileKey& aKey, QImage aImage);
  void Clear();

 private:
  using TOrder = std::list<TqtnTileKey>;  // most recently used first
  void Trim();
  std::size_t fCapacity;
  std::int64_t fByteCapacity;
  std::int64_t fBytes = 0;
  TOrder fOrder;
  std::map<TqtnTileKey, std::pair<QImage, TOrder::iterator>> fMap;
};

class TqtnMapWidget : public QWidget {
  Q_OBJECT

 public:
  // Seconds before a failed tile is asked for again.
  static constexpr double cTileRetrySeconds = 30.0;

  explicit TqtnMapWidget(QWidget* aParent = nullptr);
  ~TqtnMapWidget() override;

  // --- Tiles -----------------------------------------------------------
  // The server (an unusable one means none); drops the tiles held in memory.
  void SetTileServer(const TqtnTileServer& aServer);
  const TqtnTileServer& TileServer() const { return fServer; }
  // The disk cache folder (the server's subfolder goes below it; created on
  // first write). Empty: no disk cache.
  void SetDiskCacheFolder(const std::filesystem::path& aFolder);
  const std::filesystem::path& DiskCacheFolder() const { return fDiskFolder; }
  // Days a file of the disk cache is used (older ones are fetched again).
  void SetDiskCacheDays(std::int32_t aDays);
  std::int32_t DiskCacheDays() const { return fDiskDays; }
  // The disk cache's bound in bytes, least recently used tiles deleted
  // first (TqtnTileDiskCache): "map_tile_disk_bytes" of service.ini
  // (qtnTileDiskBytesFromSettings).
  std::int64_t DiskCacheBytes() const { return fDiskBytes; }
  void SetMemoryCacheSize(std::int32_t aTiles);
  std::int32_t MemoryCacheSize() const { return static_cast<std::int32_t>(fMemory.Capacity()); }
  // The memory cache's bound in bytes; at first "map_tile_memory_bytes" of
  // service.ini (qtnTileMemoryBytesFromSettings).
  void SetMemoryCacheBytes(std::int64_t aBytes);
  std::int64_t MemoryCacheBytes() const { return fMemory.ByteCapacity(); }
  std::int64_t TileBytesInMemory() const { return fMemory.Bytes(); }
  // The clock of the retry pause (default the system clock; it must outlive
  // the widget).
  void SetClock(const yrn::IyrnClock& aClock) { fClock = &aClock; }
  // An inactive map asks for no tiles (it still draws what it holds).
  void SetActive(bool aActive);
  bool Active() const { return fActive; }
  // Asks the loader for the visible tiles not held (and failed ones whose
  // pause is over). Painting does this; while tiles wait for their retry a
  // timer does it once a second when the widget is visible.
  void RequestVisibleTiles();
  // The visible tiles, wrapped east-west, rows outside the world left out.
  std::vector<TqtnTileKey> VisibleTiles() const;
  // Tiles held in memory; true when the tile is there.
  bool HasTile(const TqtnTileKey& aKey) const { return fMemory.Contains(aKey); }
  std::int32_t TilesInMemory() const { return static_cast<std::int32_t>(fMemory.Size()); }
  // Tiles asked for and not yet answered.
  std::int32_t TilesPending() const;
  // Tiles that failed and wait for their retry.
  std::int32_t TilesFailed() const { return static_cast<std::int32_t>(fFailed.size()); }

  // --- Look --------------------------------------------------------------
  void SetBackgroundColor(const QColor& aColor);
  QColor BackgroundColor() const { return fBackground; }

  // --- View --------------------------------------------------------------
  // Limits within qtnMapZoomFloor .. qtnMapZoomCeiling; the zoom is moved
  // into them. A minimum above the maximum raises the maximum to it (and the
  // other way round).
  void SetMinZoom(std::int32_t aZoom);
  void SetMaxZoom(std::int32_t aZoom);
  std::int32_t MinZoom() const { return fMinZoom; }
  std::int32_t MaxZoom() const { return fMaxZoom; }
  // Clamped to the limits; emits ZoomChanged and BoundsChanged on a change.
  void SetZoom(std::int32_t aZoom);
  std::int32_t Zoom() const { return fZoom; }
  void ZoomIn() { SetZoom(fZoom + 1); }
  void ZoomOut() { SetZoom(fZoom - 1); }
  // Latitude clamped to the Mercator world, longitude wrapped into
  // [-180, 180). Emits BoundsChanged on a change.
  void SetCenter(const TqtnMapLatLon& aCenter);
  TqtnMapLatLon Center() const { return fCenter; }
  // Centre on the box's centre, zoom to the largest level (within the
  // limits) at which it fits the widget.
  void FitBounds(const TqtnMapBounds& aBounds);
  // The latitude/longitude box the widget shows now.
  TqtnMapBounds VisibleBounds() const;
  // Widget pixel of a latitude/longitude at the current view and back.
  QPointF LatLonToWidget(const TqtnMapLatLon& aPoint) const;
  TqtnMapLatLon WidgetToLatLon(const QPointF& aPoint) const;

  // --- Input -------------------------------------------------------------
  void SetWheelZoom(bool aOn) { fWheelZoom = aOn; }
  bool WheelZoom() const { return fWheelZoom; }
  void SetDoubleClickZoom(bool aOn) { fDoubleClickZoom = aOn; }
  bool DoubleClickZoom() const { return fDoubleClickZoom; }
  void SetDraggable(bool aOn) { fDraggable = aOn; }
  bool Draggable() const { return fDraggable; }

  // --- Shapes ------------------------------------------------------------
  // The group every map has (name "", z-order 0).
  TqtnMapShapeGroup& DefaultShapes() { return *fGroups.front(); }
  // The named group, made (visible, clickable, z-order 0) on first use.
  TqtnMapShapeGroup& ShapeGroup(const QString& aName);
  // Null when no group of that name exists.
  TqtnMapShapeGroup* FindShapeGroup(const QString& aName) const;
  // Every group's markers and lines are dropped (the groups stay).
  void ClearAllShapes();
  // Update bracket: changes inside it repaint once, at the last EndUpdate.
  // Nests.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return fUpdateDepth > 0; }

  // The topmost visible marker at a widget pixel: its group and index.
  struct THit {
    TqtnMapShapeGroup* fGroup = nullptr;
    std::int32_t fIndex = -1;
  };
  std::optional<THit> MarkerAt(const QPoint& aPoint) const;
  // The marker under the mouse (drawn in its hover colours), if any; after
  // a change of shapes or view it is found again at the next paint.
  std::optional<THit> HoveredMarker() const { return fHover; }

  QSize sizeHint() const override { return {400, 300}; }

 signals:
  void ZoomChanged(int aZoom);
  void BoundsChanged();
  void MarkerClicked(const QString& aGroup, int aIndex);
  void MapMouseMove(double aLat, double aLon);
  void MapDoubleClick(double aLat, double aLon);
  // A tile arrived (from the server or the disk) or failed.
  void TileLoaded(int aZoom, int aX, int aY);
  void TileFailed(int aZoom, int aX, int aY);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;
  bool event(QEvent* aEvent) override;

 private:
  void ShapesChanged();
  void ViewChanged(bool aZoomChanged);
  void ZoomAbout(std::int32_t aZoom, const QPointF& aAnchor);
  void TakeTileResults();
  void RestartLoader();
  void UpdateHover(const QPoint& aPoint);
  double NowSeconds() const;
  TqtnMapPixel TopLeft() const;
  // The marker drawn once into an image of its size plus a pixel each side
  // (kept per shape, size, opacity and colours).
  const QImage& Sprite(const TqtnMapMarker& aMarker, bool aHovered);
  // A world pixel at zoom 0 as a widget pixel at the current view.
  QPointF ToWidget(const TqtnMapPixel& aWorld0) const;

  TqtnTileServer fServer;
  std::filesystem::path fDiskFolder;
  std::int32_t fDiskDays = 12000;
  const std::int64_t fDiskBytes = qtnTileDiskBytesFromSettings();
  TqtnTileMemoryCache fMemory;
  std::map<TqtnTileKey, double> fFailed;  // tile -> time of failure (seconds)
  std::unique_ptr<TqtnTileLoader> fLoader;
  const yrn::IyrnClock* fClock = nullptr;
  class QTimer* fRetryTimer = nullptr;
  bool fActive = true;
  QColor fBackground = QColor(211, 211, 211);

  std::int32_t fMinZoom = qtnMapZoomFloor;
  std::int32_t fMaxZoom = qtnMapZoomCeiling;
  std::int32_t fZoom = 0;
  TqtnMapLatLon fCenter;

  bool fWheelZoom = true;
  bool fDoubleClickZoom = true;
  bool fDraggable = true;
  bool fDragging = false;
  QPointF fDragLast;
  QPointF fPressAt;
  int fWheelSum = 0;

  std::vector<std::unique_ptr<TqtnMapShapeGroup>> fGroups;
  std::int32_t fUpdateDepth = 0;
  bool fRepaintHeld = false;
  std::optional<THit> fHover;
  using TSpriteKey = std::tuple<int, int, int, int, QRgb, QRgb>;
  static constexpr std::size_t cMaxSprites = 256;
  std::map<TSpriteKey, QImage> fSprites;
  bool fHoverDirty = false;
  bool fMouseInside = false;
  QPoint fMousePos;
};

}  // namespace qtn
