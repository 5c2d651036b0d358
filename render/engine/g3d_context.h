// TqtnG3dContext: the render engine's view of one window: its size, the
// device's data for it (surface, overlay layers, rider scene), the overlay
// canvas the presenter draws on, and the presenter that decides what is
// shown. As a canvas it forwards every operation to its overlay canvas;
// ending a frame composes the kept behind layer and the overlay over the
// video on the device, ending the behind pass keeps that layer.
//
// Render thread only (created on the UI thread while the thread is
// stopped). A context without an overlay canvas (the device could not make
// one) draws nothing over the video.
#pragma once

#include <cstdint>
#include <memory>

#include "render/canvas/canvas.h"
#include "render/engine/forwarding_canvas.h"
#include "render/engine/g3d_device.h"
#include "support/uitypes/ui_types.h"

namespace qtn {

class TqtnG3dManager;
class TqtnG3dPresenter;
class TqtnEventRlvSetRide_01;
struct TqtnTrainerRequestRec;
struct TqtnTrainerStateRec;
struct TqtnDataUser;

class TqtnG3dContext : public TqtnForwardingCanvas<yrn::IyrnCanvas> {
 public:
  // aWidth x aHeight in logical pixels (the presenter's drawing units) at
  // aPixelRatio device pixels each.
  TqtnG3dContext(TqtnG3dManager& aManager, std::uintptr_t aWindowHandle, std::int32_t aWidth,
                 std::int32_t aHeight, double aPixelRatio = 1.0);
  ~TqtnG3dContext() override;
  TqtnG3dContext(const TqtnG3dContext&) = delete;
  TqtnG3dContext& operator=(const TqtnG3dContext&) = delete;

  // Stores the size when both sides are non-zero and the pixel ratio when
  // above 0, then rebuilds the presenter (at the new size).
  void Resize(std::int32_t aWidth, std::int32_t aHeight, double aPixelRatio = 0);
  // Releases the installed presenter's resources and drops it; installs
  // aPresenter (null: none), to be built at the next frame.
  void SetPresenter(std::shared_ptr<TqtnG3dPresenter> aPresenter);
  // A ride was set: the presenter's controls hear of it when built.
  void RideChanged(const TqtnEventRlvSetRide_01& aEvent);
  // Overlay, scene and presenter resources; built lazily by RenderFrame.
  void BuildPresenter();
  void ReleasePresenter();
  // One frame (called by the device between clearing and presenting):
  // builds when needed, then the presenter's frame and its control tree
  // between BeginDraw and EndDraw.
  void RenderFrame();
  // The converted video fitted into aRect (inside it with aFit, covering it
  // without), drawn by the device; then the rider scene.
  void DrawVideo(const yrn::TyrnRectF& aRect, bool aFit);

  // Canvas operations the context answers itself.
  std::int32_t EndDraw() override;
  std::int32_t EndDrawBehind() override;

  TqtnG3dManager& Manager() const { return fManager; }
  IqtnG3dDevice& Device() const;
  std::uintptr_t WindowHandle() const { return fWindowHandle; }
  std::uint64_t Handle() const { return fHandle; }
  void SetHandle(std::uint64_t aHandle) { fHandle = aHandle; }
  // The drawing size in logical pixels: what presenters lay out in and what
  // the overlay canvas answers.
  std::int32_t Width() const { return fWidth; }
  std::int32_t Height() const { return fHeight; }
  // Device pixels per logical pixel, and the window's size in device
  // pixels (at least 1): the viewport, the overlay canvas's image and the
  // window's surface.
  double PixelRatio() const { return fPixelRatio; }
  std::int32_t PixelWidth() const;
  std::int32_t PixelHeight() const;
  // A length of aLogical logical pixels in device pixels at aPixelRatio,
  // rounded to the nearest (0 stays 0).
  static std::int32_t DevicePixels(std::int32_t aLogical, double aPixelRatio);
  bool Built() const { return fBuilt; }
  const std::shared_ptr<TqtnG3dPresenter>& Presenter() const { return fPresenter; }
  const yrn::TyrnRect& VideoRect() const { return fVideoRect; }
  const std::shared_ptr<yrn::IyrnCanvas>& OverlayCanvas() const { return fOverlayCanvas; }
  // The device's own data for this window.
  TqtnG3dContextDeviceData* DeviceData() const { return fDeviceData.get(); }
  void SetDeviceData(std::unique_ptr<TqtnG3dContextDeviceData> aData) { fDeviceData = std::move(aData); }

  // For presenters: the engine's current values.
  std::int32_t FrameWidth() const;
  std::int32_t FrameHeight() const;
  bool TexturesReady() const;
  const TqtnTrainerRequestRec& Request() const;
  const TqtnTrainerStateRec& TrainerState() const;
  const TqtnDataUser& User() const;

 protected:
  yrn::IyrnCanvas* ForwardTarget() override { return fOverlayCanvas.get(); }
  // Hooks around a ride change (phase 0 before the presenter, 1 after).
  virtual void RideNotify(std::int32_t /*aPhase*/, const TqtnEventRlvSetRide_01& /*aEvent*/) {}

 private:
  TqtnG3dManager& fManager;
  std::uintptr_t fWindowHandle;
  std::uint64_t fHandle = 0;
  std::int32_t fHeight;
  std::int32_t fWidth;
  double fPixelRatio;
  std::shared_ptr<TqtnG3dPresenter> fPresenter;
  yrn::TyrnRect fVideoRect;
  bool fBuilt = false;
  std::shared_ptr<yrn::IyrnCanvas> fOverlayCanvas;
  std::unique_ptr<TqtnG3dContextDeviceData> fDeviceData;
};

}  // namespace qtn
