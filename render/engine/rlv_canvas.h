// IqtnRlvCanvas: the canvas of the ride overlays: every operation of
// IyrnCanvas, then four about the video under the overlay.
#pragma once

#include "render/canvas/canvas.h"
#include "support/uitypes/ui_types.h"

namespace qtn {

class IqtnRlvCanvas : public yrn::IyrnCanvas {
 public:
  // Whether the engine has video textures for the current frame.
  virtual bool IsVideoReady() = 0;
  // (0, 0, frame width, frame height) when the video is ready, else empty.
  virtual yrn::TyrnRectF GetVideoRect() = 0;
  // (0, 0, context width, context height).
  virtual yrn::TyrnRectF GetBounds() = 0;
  // The converted video fitted into aRect (inside with aFit, covering it
  // without), under everything drawn after it.
  virtual void DrawVideo(const yrn::TyrnRectF& aRect, bool aFit) = 0;
};

}  // namespace qtn
