// TqtnControl_01: base of the ride overlay controls that draw a ride with
// the shared brush set. TqtnRlvStdLine_01: the value line, ten text cells
// laid out as a grid, into which the riding presenter writes its readouts.
#pragma once

#include <array>
#include <string>

#include "render/overlays/ctl_brushes.h"
#include "render/toolkit/control.h"
#include "render/toolkit/text_elements.h"

namespace qtn {

class TqtnRlvRide;

class TqtnControl_01 : public yrn::TyrnControl {
 public:
  using yrn::TyrnControl::TyrnControl;

  // Raises "TqtnControl_01.CheckValid: property Br is not assigned" without
  // a brush set.
  virtual void CheckValid();

  void SetRide(const TqtnRlvRide* aRide) { fRide = aRide; }
  const TqtnRlvRide* Ride() const { return fRide; }
  void SetBr(const TqtnCtlBrushes* aBrushes) { fBr = aBrushes; }
  const TqtnCtlBrushes* Br() const { return fBr; }

 protected:
  const TqtnRlvRide* fRide = nullptr;
  const TqtnCtlBrushes* fBr = nullptr;
};

class TqtnRlvStdLine_01 : public yrn::TyrnControl {
 public:
  static constexpr int cCellCount = 10;

  // Makes the ten cells (painting in the line's pass), owned as children.
  TqtnRlvStdLine_01(yrn::TyrnControl* aParent, bool aPaintBehind);

  // Stored and passed to every cell in order.
  void SetBrush(yrn::TyrnCanvasHandle aBrush);
  void SetRadius(float aRadius);
  void SetTextBrush(yrn::TyrnCanvasHandle aBrush);
  void SetFont(yrn::TyrnCanvasHandle aFont);

  yrn::TyrnTextWithBackground& Cell(int aIndex) { return *fCells.at(static_cast<std::size_t>(aIndex)); }

  // Lays the cells out in the grid again.
  void CreateResources() override;

 private:
  yrn::TyrnCanvasHandle fFont = 0;
  yrn::TyrnCanvasHandle fBrush = 0;
  float fRadius = 0;
  yrn::TyrnCanvasHandle fTextBrush = 0;
  std::array<yrn::TyrnTextWithBackground*, cCellCount> fCells{};
};

}  // namespace qtn
