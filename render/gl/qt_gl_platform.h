// TqtnQtGlPlatform: the GL device's platform in the program: one
// QOpenGLContext, made and owned by the render thread, drawing into one
// QWindow per video window (an OpenGL surface embedded in the page with
// QWidget::createWindowContainer). The window handle the engine is given
// is the QWindow's address (qtnVideoWindowHandle).
//
// Pacing: the windows' format asks for swap interval 1, or 0 with hardware
// decoding (qtnCreateVideoWindow); where the swap does not wait (no
// vertical sync, as on Xvfb), the render loop keeps to the refresh rate of
// the window's screen (QScreen::refreshRate, read when the surface is
// made). A window counts its expose events, after which its next frame is
// presented whatever changed. The window must outlive the render thread's
// use of it: the page stops the engine before it destroys the window.
//
// Threads: windows, the offscreen surface and this object are made on the
// UI thread; the context is created, made current and destroyed on the
// render thread only. A video window's present lock orders the render
// thread's swaps and the container's resizes (qtnGuardVideoWindowResizes).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "render/gl/gl_surface.h"

class QColor;
class QObject;
class QOpenGLContext;
class QOffscreenSurface;
class QWindow;
class QWidget;

namespace qtn {

// A window for the video, ready to draw with GL from the render thread.
// aVideoAcceleration: hardware decoding is on (swap interval 0).
QWindow* qtnCreateVideoWindow(bool aVideoAcceleration);
// The handle to give TqtnG3dManager::AddContext for a window.
std::uintptr_t qtnVideoWindowHandle(QWindow* aWindow);
// For a video window embedded with QWidget::createWindowContainer: the
// container (aContainer) gives the window its new size while it handles
// its own resize (UI thread), and the render thread asks the window's size
// of the X server before each swap. Installed on the container, a filter
// has that happen under the window's present lock, which the render thread
// holds from the question to the swap: a frame drawn at the old size never
// lands in the resized window (where Mesa would put it into a corner).
// The waits for the lock are bounded (the render thread's to 0.1 s, after
// which its frame waits for the next pass; the UI thread's to 2 s, after
// which it resizes unguarded).
void qtnGuardVideoWindowResizes(QWindow* aVideoWindow, QObject* aContainer);
// The present lock of a video window (qtnCreateVideoWindow), else null.
std::timed_mutex* qtnVideoWindowPresentLock(QWindow* aVideoWindow);
// Has the window system clear aWindow (a native window) to aBackground
// whenever it is moved, resized or exposed, instead of keeping its old
// pixels (X11: a background pixel and forget bit gravity). Qt leaves the
// background out and keeps the contents (north-west bit gravity), so a
// moved or grown window shows what was on the screen before (its own old
// picture moved, and the old layout around it) until its owner paints it
// again: seconds for a loaded render thread or a blocked UI thread. Does
// nothing on other platforms.
void qtnClearWindowOnGeometryChange(QWindow* aWindow, const QColor& aBackground);

class TqtnQtGlPlatform final : public IqtnGlPlatform {
 public:
  // UI thread. aVideoAcceleration as for qtnCreateVideoWindow.
  explicit TqtnQtGlPlatform(bool aVideoAcceleration);
  ~TqtnQtGlPlatform() override;

  bool Create(std::string& aError) override;
  void Destroy() override;
  bool Created() const override;
  bool MakeCurrent() override;
  std::unique_ptr<IqtnGlSurface> CreateSurface(std::uintptr_t aWindow, std::int32_t aWidth,
                                               std::int32_t aHeight) override;
  bool ResetOccurred() override;

  QOpenGLContext* Context() const { return fContext.get(); }

 private:
  const bool fVideoAcceleration;
  std::unique_ptr<QOffscreenSurface> fOffscreen;
  std::unique_ptr<QOpenGLContext> fContext;
};

}  // namespace qtn
