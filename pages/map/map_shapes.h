// Shapes drawn over the map: lines through latitude/longitude points and
// markers (rectangle, star, triangle) of a size in pixels, kept in named
// groups. A group is visible and clickable as a whole. Lines draw below
// markers, in order of their group's z-order (then group creation, then
// index); markers in order of their own z-order, then their group's, then
// group creation, then index (the last drawn is the one the mouse hits). Groups belong to a TqtnMapWidget; every change asks it to
// repaint (held back inside the widget's update bracket).
//
// UI thread only.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "pages/map/map_math.h"

namespace qtn {

enum class TqtnMarkerShape : std::uint8_t { Rectangle, Star, Triangle };

struct TqtnMapMarker {
  TqtnMapLatLon fPosition;
  TqtnMarkerShape fShape = TqtnMarkerShape::Rectangle;
  std::int32_t fWidth = 16;    // pixels, centred on the position
  std::int32_t fHeight = 16;
  std::int32_t fOpacity = 255;  // 0 (clear) .. 255 (solid)
  std::int32_t fZIndex = 0;     // higher draws above lower within the group
  QColor fColor = QColor(0, 0, 255);
  QColor fBorderColor = QColor(0, 0, 0);
  QColor fHoverColor = QColor(0, 0, 0);        // fill while the mouse is over it
  QColor fHoverBorderColor = QColor(0, 0, 255);
  std::int32_t fTag = 0;   // the caller's own value
  QString fHint;           // tooltip, plain text
  QString fDescription;
  bool fVisible = true;
  bool fClickable = true;
};

struct TqtnMapLine {
  std::vector<TqtnMapLatLon> fPoints;
  QColor fColor = QColor(0, 0, 255);
  std::int32_t fWidth = 3;      // pixels
  std::int32_t fOpacity = 255;  // 0 .. 255
  QString fHint;                // tooltip, plain text
  bool fVisible = true;
  bool fClickable = false;
};

class TqtnMapShapeGroup {
 public:
  explicit TqtnMapShapeGroup(QString aName, std::function<void()> aChanged = {})
      : fName(std::move(aName)), fChanged(std::move(aChanged)) {}

  const QString& Name() const { return fName; }

  bool Visible() const { return fVisible; }
  void SetVisible(bool aVisible);
  bool Clickable() const { return fClickable; }
  void SetClickable(bool aClickable);
  // Lower draws first (see above).
  std::int32_t ZIndex() const { return fZIndex; }
  void SetZIndex(std::int32_t aZIndex);

  // Markers, by index (indexes stay until ClearMarkers).
  std::int32_t AddMarker(const TqtnMapMarker& aMarker);
  std::int32_t MarkerCount() const { return static_cast<std::int32_t>(fMarkers.size()); }
  // Raise std::out_of_range for an index outside the list.
  const TqtnMapMarker& Marker(std::int32_t aIndex) const;
  void SetMarker(std::int32_t aIndex, const TqtnMapMarker& aMarker);
  void ClearMarkers();
  const std::vector<TqtnMapMarker>& Markers() const { return fMarkers; }

  std::int32_t AddLine(const TqtnMapLine& aLine);
  std::int32_t LineCount() const { return static_cast<std::int32_t>(fLines.size()); }
  const TqtnMapLine& Line(std::int32_t aIndex) const;
  void SetLine(std::int32_t aIndex, const TqtnMapLine& aLine);
  // Shows or hides every line.
  void SetLinesVisible(bool aVisible);
  void ClearLines();
  const std::vector<TqtnMapLine>& Lines() const { return fLines; }

  // Markers and lines.
  void Clear();

  // The shapes' points as world pixels at zoom 0 (kept with the shapes, so
  // that drawing only scales and shifts them).
  TqtnMapPixel MarkerPixel(std::int32_t aIndex) const { return fMarkerPixels[static_cast<std::size_t>(aIndex)]; }
  const std::vector<TqtnMapPixel>& LinePixels(std::int32_t aIndex) const {
    return fLinePixels[static_cast<std::size_t>(aIndex)];
  }
  // The box around a line's points, in world pixels at zoom 0.
  const QRectF& LineBox(std::int32_t aIndex) const { return fLineBoxes[static_cast<std::size_t>(aIndex)]; }

 private:
  void Changed() {
    if (fChanged) fChanged();
  }

  QString fName;
  std::function<void()> fChanged;
  bool fVisible = true;
  bool fClickable = true;
  std::int32_t fZIndex = 0;
  std::vector<TqtnMapMarker> fMarkers;
  std::vector<TqtnMapLine> fLines;
  std::vector<TqtnMapPixel> fMarkerPixels;
  std::vector<std::vector<TqtnMapPixel>> fLinePixels;
  std::vector<QRectF> fLineBoxes;
};

}  // namespace qtn
