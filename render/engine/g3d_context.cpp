/*
 * Ties one window to the render device and the presenter that draws in it. BuildPresenter asks the
 * device for an overlay canvas and a scene, and ReleasePresenter gives them back; the fBuilt flag
 * keeps each of these from running twice in a row. RenderFrame builds lazily, then has the
 * presenter paint between BeginDraw and EndDraw. Every canvas call reaches the overlay through the
 * forwarding base, and only ending a pass also makes the device compose or keep layers. Size,
 * pixel ratio and the manager's values are the shared state presenters read back.
 */
#include "render/engine/g3d_context.h"

#include <algorithm>
#include <cmath>

#include "render/engine/g3d_manager.h"
#include "render/engine/g3d_presenter.h"

namespace qtn {

// A pixel ratio of 0 or below falls back to 1.0, so device sizes are never scaled to zero by it.
TqtnG3dContext::TqtnG3dContext(TqtnG3dManager& aManager, std::uintptr_t aWindowHandle, std::int32_t aWidth,
                               std::int32_t aHeight, double aPixelRatio)
    : fManager(aManager),
      fWindowHandle(aWindowHandle),
      fHeight(aHeight),
      fWidth(aWidth),
      fPixelRatio(aPixelRatio > 0 ? aPixelRatio : 1.0) {}

// The presenter drops its resources and is detached before the overlay canvas is let go, so it
// cannot reach back into a destroyed context.
TqtnG3dContext::~TqtnG3dContext() {
  if (fPresenter) {
    fPresenter->DropResources();
    fPresenter->fContext = nullptr;
  }
  fOverlayCanvas.reset();
}

IqtnG3dDevice& TqtnG3dContext::Device() const { return fManager.Device(); }

// A zero side keeps the old size yet still rebuilds; for example, a 0 by 300 resize rebuilds at
// the previous width and height.
void TqtnG3dContext::Resize(std::int32_t aWidth, std::int32_t aHeight, double aPixelRatio) {
  if (aWidth != 0 && aHeight != 0) {
    fWidth = aWidth;
    fHeight = aHeight;
  }
  if (aPixelRatio > 0) fPixelRatio = aPixelRatio;
  // ReleasePresenter clears fBuilt, so the BuildPresenter that follows runs in full instead of
  // returning early.
  ReleasePresenter();
  BuildPresenter();
}

// Rounds to the nearest: 101 logical pixels at a ratio of 1.5 give 151.5, which lround makes 152.
std::int32_t TqtnG3dContext::DevicePixels(std::int32_t aLogical, double aPixelRatio) {
  return static_cast<std::int32_t>(std::lround(aLogical * aPixelRatio));
}

// A zero or tiny width still gives 1 device pixel, so the viewport and surface never have zero
// size.
std::int32_t TqtnG3dContext::PixelWidth() const { return std::max<std::int32_t>(1, DevicePixels(fWidth, fPixelRatio)); }

std::int32_t TqtnG3dContext::PixelHeight() const {
  return std::max<std::int32_t>(1, DevicePixels(fHeight, fPixelRatio));
}

// The context's own fBuilt is left unchanged: in a context that is already built, the new
// presenter gets its resources from the BuildResources call that RenderFrame makes every frame.
void TqtnG3dContext::SetPresenter(std::shared_ptr<TqtnG3dPresenter> aPresenter) {
  if (fPresenter) {
    fPresenter->DropResources();
    fPresenter->fContext = nullptr;
  }
  fPresenter = std::move(aPresenter);
  if (fPresenter) {
    fPresenter->fContext = this;
    fPresenter->fBuilt = false;
    fPresenter->fRideStats = &fManager.RideStats();
  }
}

// Both hook phases run even when there is no presenter or it is not built.
void TqtnG3dContext::RideChanged(const TqtnEventRlvSetRide_01& aEvent) {
  RideNotify(0, aEvent);
  if (fPresenter && fPresenter->Built()) fPresenter->RideChanged(aEvent);
  RideNotify(1, aEvent);
}

void TqtnG3dContext::BuildPresenter() {
  // fBuilt is set before the device calls, so a context that got no overlay still counts as built
  // and RenderFrame does not retry every frame until ReleasePresenter.
  if (fBuilt) return;
  fBuilt = true;
  fOverlayCanvas = Device().CreateOverlay(*this);
  Device().CreateScene(*this);
  // Without an overlay canvas the presenter would draw on nothing.
  if (fPresenter && fOverlayCanvas) fPresenter->BuildResources();
}

// Undoes BuildPresenter in reverse order: scene, then the presenter's resources, then the overlay,
// which is released only if one was made.
void TqtnG3dContext::ReleasePresenter() {
  if (!fBuilt) return;
  fBuilt = false;
  Device().ReleaseScene(*this);
  if (fPresenter) fPresenter->DropResources();
  if (fOverlayCanvas) Device().ReleaseOverlay(*this);
  fOverlayCanvas.reset();
}

void TqtnG3dContext::RenderFrame() {
  if (!fBuilt) BuildPresenter();
  if (!fPresenter || !fOverlayCanvas) return;
  // The frame count rises before the presenter builds and paints, so PaintFrame sees the count of
  // the current frame.
  ++fPresenter->fFrameCount;
  fPresenter->BuildResources();
  // BeginDraw reaches the overlay through the forwarding base; EndDraw is this class's override,
  // which then composes the layers.
  BeginDraw();
  fPresenter->PaintFrame();
  fPresenter->PaintTree();
  EndDraw();
}

void TqtnG3dContext::DrawVideo(const yrn::TyrnRectF& aRect, bool aFit) {
  // When textures are not ready, fVideoRect keeps its last value and the device is told so through
  // lReady.
  const bool lReady = fManager.TexturesReady();
  if (lReady) {
    const yrn::TyrnRectF lSource{0, 0, static_cast<float>(fManager.FrameWidth()),
                                 static_cast<float>(fManager.FrameHeight())};
    yrn::TyrnRectF lOut;
    if (aFit)
      yrn::yrnAspectFitRect(lSource, lOut, aRect);
    else
      yrn::yrnAspectFillRect(lSource, lOut, aRect);
    // Each edge is rounded to the nearest whole pixel on its own.
    fVideoRect = yrn::TyrnRect{static_cast<std::int32_t>(std::lround(lOut.Left)),
                               static_cast<std::int32_t>(std::lround(lOut.Top)),
                               static_cast<std::int32_t>(std::lround(lOut.Right)),
                               static_cast<std::int32_t>(std::lround(lOut.Bottom))};
  }
  Device().DrawVideo(*this, fVideoRect, lReady);
}

std::int32_t TqtnG3dContext::EndDraw() {
  // Without an overlay nothing is composed; otherwise the device composes only after the overlay
  // has finished its pass.
  if (!fOverlayCanvas) return 0;
  const std::int32_t lResult = fOverlayCanvas->EndDraw();
  Device().ComposeLayers(*this);
  return lResult;
}

std::int32_t TqtnG3dContext::EndDrawBehind() {
  if (!fOverlayCanvas) return 0;
  const std::int32_t lResult = fOverlayCanvas->EndDrawBehind();
  // The behind layer kept here is what a later EndDraw composes under the overlay.
  Device().KeepBehindLayer(*this);
  return lResult;
}

std::int32_t TqtnG3dContext::FrameWidth() const { return fManager.FrameWidth(); }
std::int32_t TqtnG3dContext::FrameHeight() const { return fManager.FrameHeight(); }
bool TqtnG3dContext::TexturesReady() const { return fManager.TexturesReady(); }
const TqtnTrainerRequestRec& TqtnG3dContext::Request() const { return fManager.Request(); }
const TqtnTrainerStateRec& TqtnG3dContext::TrainerState() const { return fManager.TrainerState(); }
const TqtnDataUser& TqtnG3dContext::User() const { return fManager.User(); }

}  // namespace qtn
