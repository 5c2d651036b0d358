/*
 * Keeps a packed copy of the last picture and, for each row, the span of its non-zero pixels.
 * Update copies only the rows whose bytes differ and rescans their spans. Bands then walks those
 * spans and merges nearby non-empty rows into rectangles. Reset, or a change of size, clears the
 * copy and the spans, so the next Update treats every row as changed.
 */
#include "render/gl/overlay_changes.h"

#include <algorithm>
#include <cstring>

namespace qtn {

TqtnRowRange TqtnOverlayChanges::Update(const std::uint8_t* aPixels, std::int32_t aWidth, std::int32_t aHeight,
                                        std::size_t aStride) {
  if (aWidth < 1 || aHeight < 1 || aPixels == nullptr) {
    Reset();
    return {};
  }
  const auto lWidth = static_cast<std::size_t>(aWidth);
  // This also covers the first call after Reset: fWidth and fHeight are 0 then, while aWidth and
  // aHeight are at least 1 here.
  const bool lNewSize = aWidth != fWidth || aHeight != fHeight;
  if (lNewSize) {
    fWidth = aWidth;
    fHeight = aHeight;
    fPixels.assign(lWidth * static_cast<std::size_t>(aHeight), 0);
    fSpans.assign(static_cast<std::size_t>(aHeight), TSpan{});
  }
  // Starts inverted (First = aHeight, Last = 0), so the range stays empty unless a row changes;
  // changes in rows 3 and 7 give {3, 8}.
  TqtnRowRange lChanged{aHeight, 0};
  for (std::int32_t y = 0; y < aHeight; ++y) {
    const auto* lRow = reinterpret_cast<const std::uint32_t*>(aPixels + aStride * static_cast<std::size_t>(y));
    std::uint32_t* lKept = fPixels.data() + lWidth * static_cast<std::size_t>(y);
    // On a new size every row counts as changed, with no comparison against the zeroed copy.
    if (!lNewSize && std::memcmp(lRow, lKept, lWidth * sizeof(std::uint32_t)) == 0) continue;
    std::memcpy(lKept, lRow, lWidth * sizeof(std::uint32_t));
    lChanged.First = std::min(lChanged.First, y);
    lChanged.Last = y + 1;
    // What the row holds: from its first to its last pixel that is not 0
    // (premultiplied: transparent is 0 in every channel).
    TSpan lSpan;
    std::int32_t lLeft = 0;
    while (lLeft < aWidth && lKept[lLeft] == 0) ++lLeft;
    if (lLeft < aWidth) {
      // This scan needs no lower bound: the left scan found a non-zero pixel at lLeft, so the
      // right scan stops there at the latest.
      std::int32_t lRight = aWidth;
      while (lKept[lRight - 1] == 0) --lRight;
      lSpan = TSpan{lLeft, lRight};
    }
    fSpans[static_cast<std::size_t>(y)] = lSpan;
  }
  if (lChanged.Empty()) return {};
  return lChanged;
}

void TqtnOverlayChanges::Reset() {
  fWidth = 0;
  fHeight = 0;
  fPixels.clear();
  fSpans.clear();
}

std::vector<yrn::TyrnRect> TqtnOverlayChanges::Bands(std::int32_t aGap) const {
  std::vector<yrn::TyrnRect> lBands;
  bool lOpen = false;
  yrn::TyrnRect lBand;
  for (std::int32_t y = 0; y < fHeight; ++y) {
    const TSpan& lSpan = fSpans[static_cast<std::size_t>(y)];
    if (lSpan.Right <= lSpan.Left) continue;
    // Rows join a band when at most aGap empty rows lie between them; with Bottom 5 and aGap 2, a
    // row at 7 joins (7 - 5 = 2), and a row at 8 starts a new band.
    if (lOpen && y - lBand.Bottom <= aGap) {
      lBand.Left = std::min(lBand.Left, lSpan.Left);
      lBand.Right = std::max(lBand.Right, lSpan.Right);
      lBand.Bottom = y + 1;
      continue;
    }
    if (lOpen) lBands.push_back(lBand);
    lBand = yrn::TyrnRect{lSpan.Left, y, lSpan.Right, y + 1};
    lOpen = true;
  }
  if (lOpen) lBands.push_back(lBand);
  return lBands;
}

}  // namespace qtn
