// TqtnEglGlPlatform: the GL device's platform for tests and benchmarks: an
// EGL context on the surfaceless platform (Mesa llvmpipe without a
// display), one framebuffer object per window. Swap only finishes the
// frame (and counts it, unless a simulated window size differs). Failures can be injected: the context cannot be created, a
// make-current fails, the context reports a reset.
//
//   auto lPlatform = std::make_shared<qtn::TqtnEglGlPlatform>();
//   auto lDevice = std::make_shared<qtn::TqtnGraphicsGl>(lPlatform);
//   ... lPlatform->Surface(aWindow)->ReadPixels() gives what a window shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/gl/gl_surface.h"

namespace qtn {

class TqtnEglGlPlatform;

// One window: a framebuffer object whose colour texture keeps its pixels
// as B, G, R, A bytes, the order of an X window's default framebuffer
// (a 24-bit visual: B, G, R, X), so that llvmpipe draws into it on the
// paths it takes for the program's windows.
class TqtnGlFboSurface final : public IqtnGlSurface {
 public:
  TqtnGlFboSurface(TqtnEglGlPlatform& aPlatform, std::int32_t aWidth, std::int32_t aHeight)
      : fPlatform(aPlatform), fWidth(aWidth), fHeight(aHeight) {}
  ~TqtnGlFboSurface() override;

  bool MakeCurrent() override;
  std::uint32_t Framebuffer() const override { return fFramebuffer; }
  bool Swap() override;
  std::int32_t Width() const override { return fWidth; }
  std::int32_t Height() const override { return fHeight; }
  void Resize(std::int32_t aWidth, std::int32_t aHeight) override;
  void Release() override;

  // What the window shows: RGBA bytes, top row first (render thread, or
  // any thread once the render thread stopped drawing; the context must be
  // current on the caller's thread).
  std::vector<std::uint8_t> ReadPixels();
  std::int32_t SwapCount() const { return fSwaps.load(); }
  // The window lost what it showed (as an expose would tell).
  void SimulateExpose() { fExposed.store(true); }
  // The window's own size as the window system has it (any thread); 0 x 0
  // (the default): the surface's size. Swap shows nothing while it differs.
  void SimulateWindowSize(std::int32_t aWidth, std::int32_t aHeight) {
    fWindowWidth.store(aWidth);
    fWindowHeight.store(aHeight);
  }
  bool TakeExposed() override { return fExposed.exchange(false); }

 private:
  TqtnEglGlPlatform& fPlatform;
  std::int32_t fWidth;
  std::int32_t fHeight;
  std::int32_t fFboWidth = 0;
  std::int32_t fFboHeight = 0;
  std::uint32_t fFramebuffer = 0;
  std::uint32_t fColour = 0;
  std::atomic<std::int32_t> fSwaps{0};
  std::atomic<bool> fExposed{false};
  std::atomic<std::int32_t> fWindowWidth{0};
  std::atomic<std::int32_t> fWindowHeight{0};
};

class TqtnEglGlPlatform final : public IqtnGlPlatform {
 public:
  TqtnEglGlPlatform();
  ~TqtnEglGlPlatform() override;

  // Test side.
  void SetCreateFails(bool aFails) { fCreateFails.store(aFails); }
  void SetMakeCurrentFails(bool aFails) { fMakeCurrentFails.store(aFails); }
  void SimulateReset() { fResetSimulated.store(true); }
  // The surface of a window handle (the last made for it), or null.
  TqtnGlFboSurface* Surface(std::uintptr_t aWindow) const;
  // The renderer string of the context ("llvmpipe (...)"), after Create.
  std::string Renderer() const { return fRenderer; }
  // The context is current on the calling thread.
  bool IsCurrent() const;

  bool Create(std::string& aError) override;
  void Destroy() override;
  bool Created() const override { return fContext != nullptr; }
  bool MakeCurrent() override;
  std::unique_ptr<IqtnGlSurface> CreateSurface(std::uintptr_t aWindow, std::int32_t aWidth,
                                               std::int32_t aHeight) override;
  bool ResetOccurred() override;

 private:
  friend class TqtnGlFboSurface;
  void Forget(const TqtnGlFboSurface* aSurface);

  void* fDisplay = nullptr;   // EGLDisplay
  void* fContext = nullptr;   // EGLContext
  bool fRobust = false;
  std::string fRenderer;
  std::atomic<bool> fCreateFails{false};
  std::atomic<bool> fMakeCurrentFails{false};
  std::atomic<bool> fResetSimulated{false};
  mutable std::mutex fLock;   // fSurfaces
  std::map<std::uintptr_t, TqtnGlFboSurface*> fSurfaces;
};

}  // namespace qtn
