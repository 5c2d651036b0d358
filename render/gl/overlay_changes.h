// TqtnOverlayChanges: what a premultiplied 32-bit picture (an overlay
// layer of a window) changed since it was last seen, and where it is not
// transparent.
//
// The GL device keeps one per layer: it uploads only the rows that changed,
// presents a window anew only when a layer changed, and blends each layer
// only over the bands of rows that hold something (a transparent pixel
// leaves the picture below as it is, so the result is the same as blending
// the whole window). No GL, no Qt; one owner (the render thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/uitypes/ui_types.h"

namespace qtn {

// Rows [First, Last) of a picture; empty when Last <= First.
struct TqtnRowRange {
  std::int32_t First = 0;
  std::int32_t Last = 0;
  bool Empty() const { return Last <= First; }
};

class TqtnOverlayChanges {
 public:
  // Compares the picture (aHeight rows of aWidth pixels, aStride bytes from
  // one row to the next) with the one seen last, row by row, and keeps the
  // rows that changed. Returns the rows from the first to the last that
  // changed (empty when none did); a picture of another size, or the first
  // one, changed everywhere.
  TqtnRowRange Update(const std::uint8_t* aPixels, std::int32_t aWidth, std::int32_t aHeight, std::size_t aStride);
  // Forgets the picture seen last (the next Update changes everywhere).
  void Reset();

  // Rectangles (pixels, right and bottom exclusive) that together cover
  // every pixel that is not fully transparent: runs of rows holding
  // something, each as wide as what its rows hold, with runs apart by at
  // most aGap empty rows taken together. Top to bottom; none for an empty
  // picture.
  std::vector<yrn::TyrnRect> Bands(std::int32_t aGap) const;

  std::int32_t Width() const { return fWidth; }
  std::int32_t Height() const { return fHeight; }

 private:
  // Columns [Left, Right) of a row that hold something (Right 0: none).
  struct TSpan {
    std::int32_t Left = 0;
    std::int32_t Right = 0;
  };

  std::int32_t fWidth = 0;
  std::int32_t fHeight = 0;
  std::vector<std::uint32_t> fPixels;  // the picture seen last, rows packed
  std::vector<TSpan> fSpans;           // per row
};

}  // namespace qtn
