// TqtnCtlBrushes: the solid brushes every ride overlay control and the
// presenters share, made on one canvas by qtnCreateCtlBrushes and released
// by qtnReleaseCtlBrushes. Entry 21 is never made (its handle stays 0).
#pragma once

#include <array>
#include <cstddef>

#include "render/canvas/canvas.h"

namespace qtn {

struct TqtnCtlBrushes {
  yrn::TyrnCanvasHandle Grey = 0;
  yrn::TyrnCanvasHandle Black = 0;
  yrn::TyrnCanvasHandle BlackHalf = 0;
  yrn::TyrnCanvasHandle BlackQuarter = 0;
  yrn::TyrnCanvasHandle DarkTeal = 0;
  yrn::TyrnCanvasHandle DarkRed = 0;
  yrn::TyrnCanvasHandle DarkPurple = 0;
  yrn::TyrnCanvasHandle DarkRed2 = 0;
  yrn::TyrnCanvasHandle White = 0;
  yrn::TyrnCanvasHandle Blue = 0;
  yrn::TyrnCanvasHandle Orange = 0;
  yrn::TyrnCanvasHandle Green = 0;
  yrn::TyrnCanvasHandle Red = 0;
  yrn::TyrnCanvasHandle AquaHalf = 0;
  yrn::TyrnCanvasHandle Magenta = 0;
  yrn::TyrnCanvasHandle BlackThreeQuarter = 0;
  yrn::TyrnCanvasHandle Black2 = 0;
  yrn::TyrnCanvasHandle Lavender = 0;
  yrn::TyrnCanvasHandle Pink = 0;
  yrn::TyrnCanvasHandle Yellow = 0;
  yrn::TyrnCanvasHandle LightGreen = 0;
  yrn::TyrnCanvasHandle Unused21 = 0;
  std::array<yrn::TyrnCanvasHandle, 7> Zone{};
  yrn::TyrnCanvasHandle Cyan = 0;
  yrn::TyrnCanvasHandle Navy = 0;
  yrn::TyrnCanvasHandle AzureTranslucent = 0;

  // Entry i (0..31) in table order.
  yrn::TyrnCanvasHandle& Entry(std::size_t aIndex);
};

// The fixed colour of entry i (0..31; zones and entry 21 give a zero colour).
yrn::TyrnColorF qtnCtlBrushColour(std::size_t aIndex);

void qtnCreateCtlBrushes(TqtnCtlBrushes& aBrushes, yrn::IyrnCanvas& aCanvas);
void qtnReleaseCtlBrushes(TqtnCtlBrushes& aBrushes, yrn::IyrnCanvas& aCanvas);

}  // namespace qtn
