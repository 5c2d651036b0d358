#include "render/gl/qt_gl_platform.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <atomic>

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
// thread, which then presents the next frame whatever changed.
class TVideoWindow final : public QWindow {
 public:
  std::atomic<std::uint64_t> fExposures{0};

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
        fRefreshRate(aWindow && aWindow->screen() ? aWindow->screen()->refreshRate() : 0.0) {}

  bool MakeCurrent() override {
    QOpenGLContext* lContext = fPlatform.Context();
    return lContext && fWindow && lContext->makeCurrent(fWindow);
  }
  std::uint32_t Framebuffer() const override {
    QOpenGLContext* lContext = fPlatform.Context();
    return lContext ? lContext->defaultFramebufferObject() : 0;
  }
  void Swap() override {
    if (QOpenGLContext* lContext = fPlatform.Context()) lContext->swapBuffers(fWindow);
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
  TqtnQtGlPlatform& fPlatform;
  QWindow* fWindow;
  TVideoWindow* fVideoWindow;
  std::int32_t fWidth;
  std::int32_t fHeight;
  const double fRefreshRate;
  std::uint64_t fSeenExposures = 0;
};

}  // namespace

QWindow* qtnCreateVideoWindow(bool aVideoAcceleration) {
  auto* lWindow = new TVideoWindow();
  lWindow->setSurfaceType(QSurface::OpenGLSurface);
  lWindow->setFormat(VideoFormat(aVideoAcceleration));
  lWindow->create();
  return lWindow;
}

std::uintptr_t qtnVideoWindowHandle(QWindow* aWindow) { return reinterpret_cast<std::uintptr_t>(aWindow); }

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
