#include "render/gl/qt_gl_platform.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <xcb/xcb.h>

#include "render/gl/gl_api.h"

namespace qtn {

namespace {

QSurfaceFormat VideoFormat(bool aVideoAcceleration) {
  QSurfaceFormat lFormat;
  lFormat.setRenderableType(QSurfaceFormat::OpenGL);
  lFormat.setVersion(3, 3);
  lFormat.setProfile(QSurfaceFormat::CoreProfile);
  lFormat.setDepthBufferSize(0);
  lFormat.setStencilBufferSize(0);
  lFormat.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  lFormat.setSwapInterval(aVideoAcceleration ? 0 : 1);
  lFormat.setOption(QSurfaceFormat::ResetNotification);
  return lFormat;
}

// The video window: counts its expose events (UI thread) for the render
// thread, which then presents the next frame whatever changed. Its present
// lock is held by the render thread from its check of the window's size to
// its swap, and by the UI thread while the window's container changes the
// window's geometry (TResizeGuard). Neither thread waits for it without a
// bound, so a thread that holds it and waits for the other (a hand-over
// to the render thread, a lock inside Xlib) never hangs them both: the
// render thread leaves the frame for its next pass, the UI thread resizes
// unguarded.
class TVideoWindow final : public QWindow {
 public:
  static constexpr std::chrono::milliseconds cRenderWait{100};
  static constexpr std::chrono::milliseconds cResizeWait{2000};
  std::atomic<std::uint64_t> fExposures{0};
  std::timed_mutex fPresentLock;

 protected:
  void exposeEvent(QExposeEvent* aEvent) override {
    fExposures.fetch_add(1, std::memory_order_release);
    QWindow::exposeEvent(aEvent);
  }
};

// One window drawn through its default framebuffer.
class TWindowSurface final : public IqtnGlSurface {
 public:
  // UI thread (the screen is read here).
  TWindowSurface(TqtnQtGlPlatform& aPlatform, QWindow* aWindow, std::int32_t aWidth, std::int32_t aHeight)
      : fPlatform(aPlatform),
        fWindow(aWindow),
        fVideoWindow(dynamic_cast<TVideoWindow*>(aWindow)),
        fWidth(aWidth),
        fHeight(aHeight),
        fRefreshRate(aWindow && aWindow->screen() ? aWindow->screen()->refreshRate() : 0.0) {
    // On X the window's size is asked of the X server before each swap.
    auto* lX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (lX11 && lX11->connection() && aWindow && aWindow->handle()) {
      fConnection = lX11->connection();
      fXWindow = static_cast<xcb_window_t>(aWindow->winId());
    }
  }

  bool MakeCurrent() override {
    QOpenGLContext* lContext = fPlatform.Context();
    return lContext && fWindow && lContext->makeCurrent(fWindow);
  }
  std::uint32_t Framebuffer() const override {
    QOpenGLContext* lContext = fPlatform.Context();
    return lContext ? lContext->defaultFramebufferObject() : 0;
  }
  bool Swap() override {
    // A layout change may have resized the window while this frame was
    // drawn at the old size (the resize reaches the render thread after
    // the window system): Mesa would put the old-size picture into the
    // corner of the resized window. Such a frame is not shown; the next
    // one has the new size. The size asked and the swap are one step: a
    // resize by the UI thread (same X connection, requests in order) comes
    // before the question or after the picture, never between them.
    std::unique_lock<std::timed_mutex> lPresenting;
    if (fVideoWindow) {
      lPresenting = std::unique_lock<std::timed_mutex>(fVideoWindow->fPresentLock, std::defer_lock);
      if (!lPresenting.try_lock_for(TVideoWindow::cRenderWait)) return false;
    }
    if (!WindowHasSurfaceSize()) return false;
    if (QOpenGLContext* lContext = fPlatform.Context()) lContext->swapBuffers(fWindow);
    return true;
  }
  std::int32_t Width() const override { return fWidth; }
  std::int32_t Height() const override { return fHeight; }
  void Resize(std::int32_t aWidth, std::int32_t aHeight) override {
    if (aWidth < 1 || aHeight < 1) return;
    fWidth = aWidth;
    fHeight = aHeight;
  }
  void Release() override {}
  double RefreshRate() const override { return fRefreshRate; }
  bool TakeExposed() override {
    if (!fVideoWindow) return false;
    const std::uint64_t lNow = fVideoWindow->fExposures.load(std::memory_order_acquire);
    const bool lExposed = lNow != fSeenExposures;
    fSeenExposures = lNow;
    return lExposed;
  }

 private:
  // The X server's size of the window (a round trip); true without X.
  bool WindowHasSurfaceSize() const {
    if (fConnection == nullptr) return true;
    xcb_get_geometry_reply_t* lReply =
        xcb_get_geometry_reply(fConnection, xcb_get_geometry(fConnection, fXWindow), nullptr);
    if (lReply == nullptr) return true;  // gone: the swap fails quietly as before
    const bool lSame = lReply->width == fWidth && lReply->height == fHeight;
    std::free(lReply);
    return lSame;
  }

  TqtnQtGlPlatform& fPlatform;
  QWindow* fWindow;
  TVideoWindow* fVideoWindow;
  xcb_connection_t* fConnection = nullptr;  // thread-safe (libxcb)
  xcb_window_t fXWindow = 0;
  std::int32_t fWidth;
  std::int32_t fHeight;
  const double fRefreshRate;
  std::uint64_t fSeenExposures = 0;
};

// Delivers the geometry events of a video window's container (whose
// handling gives the embedded window its new geometry) under the window's
// present lock.
class TResizeGuard final : public QObject {
 public:
  TResizeGuard(TVideoWindow* aWindow, QObject* aContainer) : QObject(aContainer), fWindow(aWindow) {}

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (fDelivering || fWindow.isNull()) return false;
    switch (aEvent->type()) {
      case QEvent::Move:  // with a new size too: the container moves first
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::PolishRequest:
        break;
      default:
        return false;
    }
    std::unique_lock lPresenting(static_cast<TVideoWindow*>(fWindow.data())->fPresentLock, std::defer_lock);
    if (!lPresenting.try_lock_for(TVideoWindow::cResizeWait)) return false;
    const QScopedValueRollback lDelivering(fDelivering, true);
    // The container's own handling, now (this filter lets it through).
    QCoreApplication::sendEvent(aWatched, aEvent);
    return true;
  }

 private:
  QPointer<QWindow> fWindow;
  bool fDelivering = false;
};

}  // namespace

QWindow* qtnCreateVideoWindow(bool aVideoAcceleration) {
  auto* lWindow = new TVideoWindow();
  lWindow->setSurfaceType(QSurface::OpenGLSurface);
  lWindow->setFormat(VideoFormat(aVideoAcceleration));
  lWindow->create();
  // Black the moment it is moved or resized, until its next frame.
  qtnClearWindowOnGeometryChange(lWindow, Qt::black);
  return lWindow;
}

std::uintptr_t qtnVideoWindowHandle(QWindow* aWindow) { return reinterpret_cast<std::uintptr_t>(aWindow); }

void qtnGuardVideoWindowResizes(QWindow* aVideoWindow, QObject* aContainer) {
  auto* lWindow = dynamic_cast<TVideoWindow*>(aVideoWindow);
  if (!lWindow || !aContainer) return;
  aContainer->installEventFilter(new TResizeGuard(lWindow, aContainer));
}

std::timed_mutex* qtnVideoWindowPresentLock(QWindow* aVideoWindow) {
  auto* lWindow = dynamic_cast<TVideoWindow*>(aVideoWindow);
  return lWindow ? &lWindow->fPresentLock : nullptr;
}

void qtnClearWindowOnGeometryChange(QWindow* aWindow, const QColor& aBackground) {
  auto* lX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!aWindow || !lX11 || !lX11->connection() || !aWindow->handle()) return;
  xcb_connection_t* lConnection = lX11->connection();
  // A true-colour pixel, opaque on a 32-bit visual (the X server drops
  // the bits above a window's depth).
  const std::uint32_t lValues[] = {0xFF000000u | (static_cast<std::uint32_t>(aBackground.red()) << 16) |
                                       (static_cast<std::uint32_t>(aBackground.green()) << 8) |
                                       static_cast<std::uint32_t>(aBackground.blue()),
                                   XCB_GRAVITY_BIT_FORGET};
  xcb_change_window_attributes(lConnection, static_cast<xcb_window_t>(aWindow->winId()),
                               XCB_CW_BACK_PIXEL | XCB_CW_BIT_GRAVITY, lValues);
  xcb_flush(lConnection);
}

TqtnQtGlPlatform::TqtnQtGlPlatform(bool aVideoAcceleration) : fVideoAcceleration(aVideoAcceleration) {
  // Device work without a window current (texture uploads between frames).
  fOffscreen = std::make_unique<QOffscreenSurface>();
  fOffscreen->setFormat(VideoFormat(aVideoAcceleration));
  fOffscreen->create();
}

TqtnQtGlPlatform::~TqtnQtGlPlatform() = default;

bool TqtnQtGlPlatform::Create(std::string& aError) {
  if (fContext) return true;
  auto lContext = std::make_unique<QOpenGLContext>();
  lContext->setFormat(VideoFormat(fVideoAcceleration));
  if (!lContext->create()) {
    aError = "QOpenGLContext::create failed";
    return false;
  }
  const QSurfaceFormat lFormat = lContext->format();
  if (lFormat.version() < qMakePair(3, 3)) {
    aError = "OpenGL 3.3 is not available";
    return false;
  }
  fContext = std::move(lContext);
  return true;
}

void TqtnQtGlPlatform::Destroy() {
  if (!fContext) return;
  fContext->doneCurrent();
  fContext.reset();
}

bool TqtnQtGlPlatform::Created() const { return fContext != nullptr; }

bool TqtnQtGlPlatform::MakeCurrent() {
  if (!fContext) return false;
  if (QOpenGLContext::currentContext() == fContext.get()) return true;
  return fContext->makeCurrent(fOffscreen.get());
}

std::unique_ptr<IqtnGlSurface> TqtnQtGlPlatform::CreateSurface(std::uintptr_t aWindow, std::int32_t aWidth,
                                                              std::int32_t aHeight) {
  return std::make_unique<TWindowSurface>(*this, reinterpret_cast<QWindow*>(aWindow), aWidth, aHeight);
}

bool TqtnQtGlPlatform::ResetOccurred() {
  // isValid() turns false once the context reports a reset.
  return fContext && !fContext->isValid();
}

}  // namespace qtn
