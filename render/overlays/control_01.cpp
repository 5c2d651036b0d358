/*
 * Checks that the overlay controls have their shared brush set, and builds the value line as a
 * fixed set of text cells. The line's setters store each value and forward it to every cell. The
 * line's CreateResources lays the cells out again when its layout is a grid.
 */
#include "render/overlays/control_01.h"

#include <stdexcept>

namespace qtn {

void TqtnControl_01::CheckValid() {
  if (fBr == nullptr) throw std::runtime_error("TqtnControl_01.CheckValid: property Br is not assigned");
}

TqtnRlvStdLine_01::TqtnRlvStdLine_01(yrn::TyrnControl* aParent, bool aPaintBehind)
    : yrn::TyrnControl(aParent, aPaintBehind) {
  // Every cell paints in the same pass as the line, and is created with the line as its parent.
  for (auto& cell : fCells) cell = new yrn::TyrnTextWithBackground(this, aPaintBehind);
}

void TqtnRlvStdLine_01::SetBrush(yrn::TyrnCanvasHandle aBrush) {
  fBrush = aBrush;
  for (auto* cell : fCells) cell->SetBrush(aBrush);
}

void TqtnRlvStdLine_01::SetRadius(float aRadius) {
  fRadius = aRadius;
  for (auto* cell : fCells) cell->SetRadius(aRadius);
}

void TqtnRlvStdLine_01::SetTextBrush(yrn::TyrnCanvasHandle aBrush) {
  fTextBrush = aBrush;
  for (auto* cell : fCells) cell->SetTextBrush(aBrush);
}

void TqtnRlvStdLine_01::SetFont(yrn::TyrnCanvasHandle aFont) {
  fFont = aFont;
  for (auto* cell : fCells) cell->SetFont(aFont);
}

void TqtnRlvStdLine_01::CreateResources() {
  // In any other layout the cells keep their positions.
  if (GetLayout() == yrn::yrnLayoutGrid) AlignControls();
}

}  // namespace qtn
