// The graphics device under the render engine.
//
// The engine (TqtnG3dManager) and its contexts are device-neutral: every
// operation that touches the graphics hardware goes through this interface.
// The GL device implements it for the program; a fake device records the
// calls for the tests (render/engine/testing).
//
// Threads: CreateContext runs on the UI thread while the render thread is
// stopped; everything else runs on the render thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ridedata/media/video_frame_info.h"
#include "support/uitypes/ui_types.h"

namespace yrn {
class IyrnCanvas;
}

namespace qtn {

class TqtnG3dContext;

// What a device keeps per window (its surface, overlay layers, scene).
class TqtnG3dContextDeviceData {
 public:
  virtual ~TqtnG3dContextDeviceData() = default;
};

// The colour correction of the open video: floor, scale, power.
struct TqtnColourFix {
  float Floor = 0.0f;
  float Scale = 1.0f;
  float Power = 1.0f;
};

class IqtnG3dDevice {
 public:
  virtual ~IqtnG3dDevice() = default;

  // The render thread began (before any other call of this run) and ends
  // (after every context was released).
  virtual void RenderThreadStarted() {}
  virtual void RenderThreadStopped() {}

  // Makes sure a usable device exists; false when there is none.
  virtual bool ConnectDevice() = 0;
  // Frames a second of the displays the windows are on (0: unknown). The
  // render loop makes no more passes a second than this, whether or not
  // presenting waits for vertical sync.
  virtual double RefreshRate() const { return 0.0; }
  // Draws one window: calls aContext.RenderFrame() and shows the frame,
  // its back buffer first cleared to opaque black wherever nothing opaque
  // is drawn. A device may leave the window as it is when the frame would
  // show exactly what it already shows.
  virtual void RenderContext(TqtnG3dContext& aContext) = 0;

  // Video textures. aVideoOpened: a video was opened for the current ride.
  // Returns whether textures for the current frame exist.
  virtual bool EnsureVideoTextures(bool aVideoOpened, const yrn::TyrnVideoFrameInfo& aFrame) = 0;
  virtual void FreeVideoTextures() = 0;
  // Brings the current frame to the device for the windows to show it
  // converted (under the decoder's frame lock, which travels in aFrame).
  virtual void UploadVideoFrame(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix& aColourFix) = 0;
  virtual void VideoOpened(const yrn::TyrnVideoFrameInfo& aFrame) = 0;
  virtual void VideoClosed() = 0;

  // A new context (UI thread, render thread stopped): the device attaches
  // its per-window data.
  virtual void CreateContext(TqtnG3dContext& aContext) = 0;
  // The window of aContext was resized to aPixelWidth x aPixelHeight
  // device pixels (a side of 0: that side keeps its size): the device adapts
  // its surface; the engine then resizes the context.
  virtual void ResizeContext(TqtnG3dContext& aContext, std::int32_t aPixelWidth, std::int32_t aPixelHeight) = 0;

  // Context operations. The overlay canvas draws the front layer; null
  // when it cannot be made (the context then draws no overlay).
  virtual std::shared_ptr<yrn::IyrnCanvas> CreateOverlay(TqtnG3dContext& aContext) = 0;
  virtual void ReleaseOverlay(TqtnG3dContext& aContext) = 0;
  // The rider scene of the window.
  virtual void CreateScene(TqtnG3dContext& aContext) = 0;
  virtual void ReleaseScene(TqtnG3dContext& aContext) = 0;
  // After the overlay canvas ended a frame: draws the kept behind layer and
  // then the overlay over the back buffer.
  virtual void ComposeLayers(TqtnG3dContext& aContext) = 0;
  // After the overlay canvas ended the behind pass: keeps what it drew as
  // the behind layer for every later frame.
  virtual void KeepBehindLayer(TqtnG3dContext& aContext) = 0;
  // The converted video goes into aRect (the context's drawing units) when
  // aVideoReady; then, whether or not, the scene draws the riders. (The
  // device may draw both when the frame is complete, always under the
  // layers composed after.)
  virtual void DrawVideo(TqtnG3dContext& aContext, const yrn::TyrnRect& aRect, bool aVideoReady) = 0;
};

}  // namespace qtn
