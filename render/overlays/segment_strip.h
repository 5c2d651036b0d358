// The segment strip: the ride's route segments as coloured bars over a
// distance axis (whole ride or a window around the rider), with grid
// stripes, the position cursor, pacer markers, the other riders of a race
// with their names and the rider's own race position.
//
// The strip learns the rider's distance and the label font and metrics
// from its host (the presenter). A strip without host (the ride screen's)
// draws bars, grid, own mark and cursor and skips pacer and rider markers.
#pragma once

#include <cstdint>
#include <vector>

#include "render/overlays/control_01.h"
#include "support/math/numeric.h"

namespace qtn {

// What a strip needs of its presenter.
class IqtnSegmentStripHost {
 public:
  virtual ~IqtnSegmentStripHost() = default;
  // The rider's current distance on the ride (m).
  virtual float StripRiderDistance() const = 0;
  virtual yrn::TyrnCanvasHandle StripLabelFont() const = 0;
  // Width of "W" and height of "Wj" in the label font, rounded, plus 2.
  virtual std::int32_t StripCharWidth() const = 0;
  virtual std::int32_t StripLineHeight() const = 0;
};

struct TqtnCtlSegmentState {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  bool Visible = false;
};
using TqtnCtlSegmentStateArray = std::vector<TqtnCtlSegmentState>;

class TqtnCtlSegmentBase : public TqtnControl_01 {
 public:
  using TqtnControl_01::TqtnControl_01;

  // Rows and bar heights (with a ride).
  void CreateResources() override;

  const IqtnSegmentStripHost* fPresenter = nullptr;
  TqtnCtlSegmentStateArray fStates;
  std::int32_t fSegCount = 0;
  float fRowHeight = 0;
  std::int32_t fRows = 0;
};

// Options of TqtnCtlSegmentMain::fOptions (bit numbers).
enum TqtnSegmentOption : std::uint8_t {
  soGrid = 0,
  soCursor = 1,
  soSegments = 2,
  soStalks = 3,
  soPacers = 4,
  soRiders = 5,
  soRiderNames = 6,
  soOwnMark = 7,
  soFlatMarkers = 8
};

class TqtnCtlSegmentMain : public TqtnCtlSegmentBase {
 public:
  using TqtnCtlSegmentBase::TqtnCtlSegmentBase;

  void CreateResources() override;
  void ReleaseResources() override;
  void PaintBehind() override;
  void PaintInFront() override;

  bool Has(TqtnSegmentOption aOption) const { return (fOptions >> aOption) & 1u; }
  void Include(TqtnSegmentOption aOption) { fOptions = static_cast<std::uint16_t>(fOptions | (1u << aOption)); }
  void Exclude(TqtnSegmentOption aOption) { fOptions = static_cast<std::uint16_t>(fOptions & ~(1u << aOption)); }

  bool fWindowed = false;
  float fWindow = 1000;
  float fFrom = 0;
  float fTo = 0;
  float fCursorWidth = 7;
  float fCursorCoreWidth = 3;
  float fGridStep = 100;
  yrn::TyrnGridTicksRec fTicks;
  bool fUpward = false;
  yrn::TyrnCanvasHandle fAheadShape = 0;
  yrn::TyrnCanvasHandle fBehindShape = 0;
  float fMarkerSize = 30;
  std::uint16_t fOptions = 0x0017;
  float fGridShare = 0.025f;
  float fMarkerStep = 0.5f;

 private:
  // Window and bar layout; false when no bars are to be drawn.
  bool LayoutBars();
  void PaintBars();
  void PaintGrid();
  void PaintOwnMark();
  void PaintMarkers();
  void PaintCursor();
  float DistanceToX(float aDistance) const;
  yrn::TyrnCanvasHandle SegmentBrush(std::int32_t aIndex) const;
  // A marker of scale aScale (square) or a triangle (aShape) hanging from or
  // standing on the stalk [aTop, aBottom] at x; returns its box.
  yrn::TyrnRectF DrawMarker(float aX, float aTop, float aBottom, float aScale, yrn::TyrnCanvasHandle aShape,
                            yrn::TyrnCanvasHandle aBrush);
};

}  // namespace qtn
