// The GL device's view of the platform: one GL context shared by every
// window, and one drawing surface per window.
//
// The program uses one QOpenGLContext owned by the render thread drawing
// into one QWindow per window (qt_gl_platform.h); the tests use an EGL
// surfaceless context on Mesa with one framebuffer object per window
// (render/gl/testing). Everything here runs on the render thread, except
// CreateSurface, which the UI thread calls while the render thread is
// stopped (it makes no GL object).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qtn {

class IqtnGlSurface {
 public:
  virtual ~IqtnGlSurface() = default;
  // Makes the platform's context current on this surface; false on failure.
  virtual bool MakeCurrent() = 0;
  // The framebuffer the surface is drawn through (0: the window's own).
  virtual std::uint32_t Framebuffer() const = 0;
  // Shows what was drawn, unless the window has another size than the
  // surface now (a layout change resized it while the frame was drawn at
  // the old size): such a frame is not shown, and false says so.
  virtual bool Swap() = 0;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // The window got a new size (render thread).
  virtual void Resize(std::int32_t aWidth, std::int32_t aHeight) = 0;
  // Frees the GL objects of the surface while the context is current.
  virtual void Release() = 0;
  // Frames a second of the display the window is on (0: unknown).
  virtual double RefreshRate() const { return 0.0; }
  // Whether the window lost what it showed since the last call (it was
  // exposed): its next frame is presented even when nothing changed.
  virtual bool TakeExposed() { return false; }
};

class IqtnGlPlatform {
 public:
  virtual ~IqtnGlPlatform() = default;
  // Creates the GL context (render thread); false with a reason in aError.
  virtual bool Create(std::string& aError) = 0;
  virtual void Destroy() = 0;
  virtual bool Created() const = 0;
  // Makes the context current without a window (for device work).
  virtual bool MakeCurrent() = 0;
  // A surface for a window (UI thread); aWindow is the window handle the
  // engine was given.
  virtual std::unique_ptr<IqtnGlSurface> CreateSurface(std::uintptr_t aWindow, std::int32_t aWidth,
                                                       std::int32_t aHeight) = 0;
  // The context was reset (robustness) since it was created.
  virtual bool ResetOccurred() = 0;
};

using IqtnGlPlatformRef = std::shared_ptr<IqtnGlPlatform>;

}  // namespace qtn
