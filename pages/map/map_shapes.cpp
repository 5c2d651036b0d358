/*
 * Keeps a group's markers and lines together with their zoom-0 world pixels and, for lines, their
 * pixel boxes, in vectors parallel to the shape lists. Every add, set and clear updates a shape
 * and its cached pixels at the same index, then calls the change callback. SetVisible, SetZIndex
 * and the clears return without calling it when nothing would change.
 */
#include "pages/map/map_shapes.h"

#include <algorithm>
#include <stdexcept>

namespace qtn {

namespace {

template <typename T>
void CheckIndex(const std::vector<T>& aList, std::int32_t aIndex) {
  // Negative indexes are rejected before the cast, so -1 cannot wrap to a huge size.
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= aList.size()) {
    throw std::out_of_range("Shape index out of range: " + std::to_string(aIndex));
  }
}

std::vector<TqtnMapPixel> PixelsOf(const TqtnMapLine& aLine) {
  std::vector<TqtnMapPixel> lPixels;
  lPixels.reserve(aLine.fPoints.size());
  // Zoom-0 pixels are cached, so drawing at any zoom only needs scaling by 2^zoom.
  for (const TqtnMapLatLon& lPoint : aLine.fPoints) lPixels.push_back(qtnLatLonToPixel(lPoint, 0));
  return lPixels;
}

QRectF BoxOf(const std::vector<TqtnMapPixel>& aPixels) {
  // A line with no points gets a default, empty QRectF.
  if (aPixels.empty()) return {};
  double lLeft = aPixels.front().fX, lRight = lLeft, lTop = aPixels.front().fY, lBottom = lTop;
  for (const TqtnMapPixel& lPixel : aPixels) {
    lLeft = std::min(lLeft, lPixel.fX);
    lRight = std::max(lRight, lPixel.fX);
    lTop = std::min(lTop, lPixel.fY);
    lBottom = std::max(lBottom, lPixel.fY);
  }
  return QRectF(QPointF(lLeft, lTop), QPointF(lRight, lBottom));
}

}  // namespace

void TqtnMapShapeGroup::SetVisible(bool aVisible) {
  if (fVisible == aVisible) return;
  fVisible = aVisible;
  Changed();
}

// Clickability does not change the drawing, so no change callback is made.
void TqtnMapShapeGroup::SetClickable(bool aClickable) { fClickable = aClickable; }

void TqtnMapShapeGroup::SetZIndex(std::int32_t aZIndex) {
  if (fZIndex == aZIndex) return;
  fZIndex = aZIndex;
  Changed();
}

std::int32_t TqtnMapShapeGroup::AddMarker(const TqtnMapMarker& aMarker) {
  fMarkers.push_back(aMarker);
  fMarkerPixels.push_back(qtnLatLonToPixel(aMarker.fPosition, 0));
  Changed();
  // The new shape is last in the list, so its index is the size minus one.
  return static_cast<std::int32_t>(fMarkers.size()) - 1;
}

const TqtnMapMarker& TqtnMapShapeGroup::Marker(std::int32_t aIndex) const {
  CheckIndex(fMarkers, aIndex);
  return fMarkers[static_cast<std::size_t>(aIndex)];
}

void TqtnMapShapeGroup::SetMarker(std::int32_t aIndex, const TqtnMapMarker& aMarker) {
  CheckIndex(fMarkers, aIndex);
  TqtnMapMarker& lMarker = fMarkers[static_cast<std::size_t>(aIndex)];
  // The pixel is recomputed only when the position moves, since no other field affects it.
  if (!(lMarker.fPosition == aMarker.fPosition)) {
    fMarkerPixels[static_cast<std::size_t>(aIndex)] = qtnLatLonToPixel(aMarker.fPosition, 0);
  }
  lMarker = aMarker;
  // Changed is called even when the new marker equals the old one.
  Changed();
}

void TqtnMapShapeGroup::ClearMarkers() {
  if (fMarkers.empty()) return;
  fMarkers.clear();
  fMarkerPixels.clear();
  Changed();
}

std::int32_t TqtnMapShapeGroup::AddLine(const TqtnMapLine& aLine) {
  fLines.push_back(aLine);
  fLinePixels.push_back(PixelsOf(aLine));
  // The box is computed from the pixels just pushed, so both stay at the same index as the line.
  fLineBoxes.push_back(BoxOf(fLinePixels.back()));
  Changed();
  return static_cast<std::int32_t>(fLines.size()) - 1;
}

const TqtnMapLine& TqtnMapShapeGroup::Line(std::int32_t aIndex) const {
  CheckIndex(fLines, aIndex);
  return fLines[static_cast<std::size_t>(aIndex)];
}

void TqtnMapShapeGroup::SetLine(std::int32_t aIndex, const TqtnMapLine& aLine) {
  CheckIndex(fLines, aIndex);
  fLines[static_cast<std::size_t>(aIndex)] = aLine;
  fLinePixels[static_cast<std::size_t>(aIndex)] = PixelsOf(aLine);
  fLineBoxes[static_cast<std::size_t>(aIndex)] = BoxOf(fLinePixels[static_cast<std::size_t>(aIndex)]);
  Changed();
}

void TqtnMapShapeGroup::SetLinesVisible(bool aVisible) {
  bool lChanged = false;
  for (TqtnMapLine& lLine : fLines) {
    // Every line is still set after a change has been seen; the flag only decides whether to
    // notify, once for all lines.
    lChanged = lChanged || lLine.fVisible != aVisible;
    lLine.fVisible = aVisible;
  }
  if (lChanged) Changed();
}

void TqtnMapShapeGroup::ClearLines() {
  if (fLines.empty()) return;
  fLines.clear();
  fLinePixels.clear();
  fLineBoxes.clear();
  Changed();
}

void TqtnMapShapeGroup::Clear() {
  // Each clear notifies on its own, so a group holding both markers and lines calls back twice.
  ClearMarkers();
  ClearLines();
}

}  // namespace qtn
