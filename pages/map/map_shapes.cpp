#include "pages/map/map_shapes.h"

#include <stdexcept>

namespace qtn {

namespace {

template <typename T>
void CheckIndex(const std::vector<T>& aList, std::int32_t aIndex) {
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= aList.size()) {
    throw std::out_of_range("Shape index out of range: " + std::to_string(aIndex));
  }
}

}  // namespace

void TqtnMapShapeGroup::SetVisible(bool aVisible) {
  if (fVisible == aVisible) return;
  fVisible = aVisible;
  Changed();
}

void TqtnMapShapeGroup::SetClickable(bool aClickable) { fClickable = aClickable; }

void TqtnMapShapeGroup::SetZIndex(std::int32_t aZIndex) {
  if (fZIndex == aZIndex) return;
  fZIndex = aZIndex;
  Changed();
}

std::int32_t TqtnMapShapeGroup::AddMarker(const TqtnMapMarker& aMarker) {
  fMarkers.push_back(aMarker);
  Changed();
  return static_cast<std::int32_t>(fMarkers.size()) - 1;
}

const TqtnMapMarker& TqtnMapShapeGroup::Marker(std::int32_t aIndex) const {
  CheckIndex(fMarkers, aIndex);
  return fMarkers[static_cast<std::size_t>(aIndex)];
}

void TqtnMapShapeGroup::SetMarker(std::int32_t aIndex, const TqtnMapMarker& aMarker) {
  CheckIndex(fMarkers, aIndex);
  fMarkers[static_cast<std::size_t>(aIndex)] = aMarker;
  Changed();
}

void TqtnMapShapeGroup::ClearMarkers() {
  if (fMarkers.empty()) return;
  fMarkers.clear();
  Changed();
}

std::int32_t TqtnMapShapeGroup::AddLine(const TqtnMapLine& aLine) {
  fLines.push_back(aLine);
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
  Changed();
}

void TqtnMapShapeGroup::SetLinesVisible(bool aVisible) {
  bool lChanged = false;
  for (TqtnMapLine& lLine : fLines) {
    lChanged = lChanged || lLine.fVisible != aVisible;
    lLine.fVisible = aVisible;
  }
  if (lChanged) Changed();
}

void TqtnMapShapeGroup::ClearLines() {
  if (fLines.empty()) return;
  fLines.clear();
  Changed();
}

void TqtnMapShapeGroup::Clear() {
  ClearMarkers();
  ClearLines();
}

}  // namespace qtn
