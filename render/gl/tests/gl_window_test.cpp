// Real windows on the X display (Xvfb with Mesa's GLX): two QWindow
// contexts drawn by one render thread through one QOpenGLContext, each
// showing a frame of a generated video with an overlay; a resize from the
// UI thread changes only its own window. The test saves a screenshot of
// both windows (render_gl_windows.png in the test's temporary folder).
// A video window in a widget container: a resize by the container and a
// swap of the render thread wait for each other.
// One window showing a coloured video at its own size, as the ride screen
// shows a full-screen route: each quadrant's colour as the X server shows
// it, straight into the window and through the video target, upright,
// turned and with the colour fix (render_gl_colours_<case>_<path>.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/gl/qt_gl_platform.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/video/testing/test_video_writer.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn::test {
namespace {

// The video over the whole window, a red overlay in the top-left quarter
// and a green behind layer in the bottom-right quarter. The first frame
// of the window puts the decoded picture into the device's video target
// (on the render thread, as the frame tick would).
class TVideoPresenter final : public TqtnG3dPresenter {
 public:
  TVideoPresenter(const TFrame& aFrame, std::atomic<int>& aFrames)
      : TqtnG3dPresenter(TqtnOverlayLayoutRec{}), fFrame(aFrame), fFrames(aFrames) {}
  void CreateResources() override {
    fRed = CreateSolidBrush(yrn::TyrnColorF::Create(1, 0, 0, 1));
    fGreen = CreateSolidBrush(yrn::TyrnColorF::Create(0, 1, 0, 1));
  }
  void ReleaseResources() override {
    ReleaseResource(fRed);
    ReleaseResource(fGreen);
  }
  void PaintBehind() override {
    const float w = static_cast<float>(GetWidth());
    const float h = static_cast<float>(GetHeight());
    FillRect(yrn::TyrnRectF::Create(w / 2, h / 2, w, h), fGreen);
  }
  void PaintFrame() override {
    IqtnG3dDevice& lDevice = Context()->Device();
    auto& lGl = static_cast<TqtnGraphicsGl&>(lDevice);
    if (!lGl.VideoTarget()) {
      lDevice.VideoOpened(fFrame.Info);
      lDevice.EnsureVideoTextures(true, fFrame.Info);
      lDevice.UploadVideoFrame(fFrame.Info, TqtnColourFix{});
    }
    lDevice.DrawVideo(*Context(), yrn::TyrnRect{0, 0, GetWidth(), GetHeight()}, true);
    FillRect(yrn::TyrnRectF::Create(0, 0, GetWidth() / 2.0f, GetHeight() / 2.0f), fRed);
    ++fFrames;
  }

 private:
  const TFrame& fFrame;
  std::atomic<int>& fFrames;
  yrn::TyrnCanvasHandle fRed = 0;
  yrn::TyrnCanvasHandle fGreen = 0;
};

// A decoded frame of a generated video, copied out of the decoder.
TFrame DecodedFrame() {
  yrn::TyrnTestVideoParams lParams;
  lParams.FrameCount = 2;
  return DecodedTestFrame(lParams);
}

bool WaitFor(const std::function<bool()>& aDone) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(90);  // a generous watchdog
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > lEnd) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

// Mesa's GLX driver is unloaded when the display closes at exit; its
// one-time allocations (suppressed by name in .ci/lsan.supp) would then be
// reported from an unknown module. Keeping the loaded driver resident lets
// the leak checker name it.
void KeepGlDriversLoaded() {
  for (const char* lName : {"libGLX_mesa.so.0", "swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lName, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

QImage Grab(QWindow* aWindow) {
  return aWindow->screen()->grabWindow(aWindow->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

TRgb Rgb(const QImage& aImage, int aX, int aY) {
  const QRgb c = aImage.pixel(aX, aY);
  return TRgb{qRed(c), qGreen(c), qBlue(c)};
}

TEST(GlWindowTest, TwoWindowsOneRenderThreadAndAResizeOfOne) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  const TFrame lFrame = DecodedFrame();
  ASSERT_FALSE(lFrame.Data.empty());

  QWindow* lWindowA = qtnCreateVideoWindow(false);
  QWindow* lWindowB = qtnCreateVideoWindow(false);
  lWindowA->setGeometry(40, 40, 320, 180);
  lWindowB->setGeometry(400, 40, 320, 180);
  lWindowA->show();
  lWindowB->show();
  ASSERT_TRUE(WaitFor([&] { return lWindowA->isExposed() && lWindowB->isExposed(); }));

  TThreadedRig lRig(std::make_shared<TqtnQtGlPlatform>(false));
  std::unique_ptr<TqtnG3dManager>& lEngine = lRig.fEngine;
  const std::shared_ptr<TqtnGraphicsGl>& lDevice = lRig.fDevice;
  const std::uint64_t lA = lEngine->AddContext(qtnVideoWindowHandle(lWindowA), 320, 180);
  const std::uint64_t lB = lEngine->AddContext(qtnVideoWindowHandle(lWindowB), 320, 180);
  lEngine->Start(0);
  ASSERT_EQ(lEngine->State(), qtnG3dStateRendering) << lDevice->LastError();
  std::atomic<int> lFramesA{0};
  std::atomic<int> lFramesB{0};
  lEngine->SetPresenter(lA, TqtnOverlayLayoutRec{},
                        [&](const TqtnOverlayLayoutRec&) { return std::make_shared<TVideoPresenter>(lFrame, lFramesA); });
  lEngine->SetPresenter(lB, TqtnOverlayLayoutRec{},
                        [&](const TqtnOverlayLayoutRec&) { return std::make_shared<TVideoPresenter>(lFrame, lFramesB); });
  ASSERT_TRUE(WaitFor([&] { return lFramesA > 5 && lFramesB > 5; }))
      << "frames " << lFramesA << " and " << lFramesB << ", state " << int(lEngine->State()) << " "
      << lDevice->LastError();
  KeepGlDriversLoaded();

  // A resize of B from the UI thread.
  lWindowB->resize(200, 120);
  lEngine->ResizeContext(lB, 200, 120);
  const int lBefore = lFramesB.load();
  ASSERT_TRUE(WaitFor([&] { return lFramesB > lBefore + 10 && lFramesA > 10; }));
  EXPECT_EQ(lEngine->State(), qtnG3dStateRendering) << lDevice->LastError();
  EXPECT_EQ(lEngine->ContextOf(lA)->Width(), 320);
  EXPECT_EQ(lEngine->ContextOf(lB)->Width(), 200);
  EXPECT_EQ(lEngine->ContextOf(lB)->Height(), 120);
  const QImage lShotA = Grab(lWindowA);
  const QImage lShotB = Grab(lWindowB);
  lEngine->Stop();

  // One screenshot of both windows.
  QImage lShot(lShotA.width() + 10 + lShotB.width(), std::max(lShotA.height(), lShotB.height()), QImage::Format_RGB32);
  lShot.fill(Qt::white);
  {
    QPainter lPainter(&lShot);
    lPainter.drawImage(0, 0, lShotA);
    lPainter.drawImage(lShotA.width() + 10, 0, lShotB);
  }
  qtnKeepScreenshot(lShot, "render_gl_windows.png");

  ASSERT_EQ(lShotA.size(), QSize(320, 180));
  ASSERT_EQ(lShotB.size(), QSize(200, 120));
  // The video where no layer covers it: the grey of the frame's pixel
  // under the window's pixel (the test picture is a smooth grey ramp there).
  auto lGreyAt = [&](const QImage& aShot, int aX, int aY) {
    const int fx = (2 * aX + 1) * lFrame.Info.Width / (2 * aShot.width());
    const int fy = (2 * aY + 1) * lFrame.Info.Height / (2 * aShot.height());
    return ExpectedRgb(lFrame.Data[static_cast<std::size_t>(fy * lFrame.Info.Width + fx)], 128, 128, false);
  };
  for (const QImage* lShotOf : {&lShotA, &lShotB}) {
    const int w = lShotOf->width();
    const int h = lShotOf->height();
    EXPECT_TRUE(Near(Rgb(*lShotOf, w / 4, h / 4), TRgb{255, 0, 0}, 2)) << "overlay " << Text(Rgb(*lShotOf, w / 4, h / 4));
    EXPECT_TRUE(Near(Rgb(*lShotOf, w * 3 / 4, h * 3 / 4), TRgb{0, 255, 0}, 2)) << "behind";
    const TRgb lGrey = lGreyAt(*lShotOf, w / 4, h * 3 / 4);
    EXPECT_TRUE(Near(Rgb(*lShotOf, w / 4, h * 3 / 4), lGrey, 6))
        << "video " << Text(Rgb(*lShotOf, w / 4, h * 3 / 4)) << " want " << Text(lGrey);
    // Not blank: the three layers are there, the corners of the overlay
    // sit at the quarter lines of the window's own size.
    EXPECT_TRUE(Near(Rgb(*lShotOf, w / 2 - 2, h / 2 - 2), TRgb{255, 0, 0}, 2));
    EXPECT_FALSE(Near(Rgb(*lShotOf, w / 2 + 2, h / 2 - 2), TRgb{255, 0, 0}, 30));
  }
  lEngine.reset();
  delete lWindowA;
  delete lWindowB;
}

// The window's size as the X server has it (a round trip on the program's
// connection, from any thread).
QSize ServerSize(QWindow* aWindow) {
  auto* lX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!lX11 || !lX11->connection()) return {};
  xcb_get_geometry_reply_t* lReply = xcb_get_geometry_reply(
      lX11->connection(), xcb_get_geometry(lX11->connection(), static_cast<xcb_window_t>(aWindow->winId())), nullptr);
  if (!lReply) return {};
  const QSize lSize(lReply->width, lReply->height);
  std::free(lReply);
  return lSize;
}

// A layout's resize of the video window must not reach the X server
// between the render thread's check of the window's size and its swap:
// the frame drawn at the old size would land in a corner of the resized
// window. While another thread holds the window's present lock, as a swap
// does, the container's resize waits and no frame is presented; neither
// waits for ever.
TEST(GlWindowTest, TheContainersResizeAndTheSwapWaitForEachOther) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  const TFrame lFrame = DecodedFrame();
  ASSERT_FALSE(lFrame.Data.empty());

  QWidget lTop;
  lTop.setGeometry(40, 40, 400, 300);
  QWindow* lWindow = qtnCreateVideoWindow(false);
  QWidget* lContainer = QWidget::createWindowContainer(lWindow, &lTop);
  qtnGuardVideoWindowResizes(lWindow, lContainer);
  lContainer->setGeometry(0, 0, 320, 180);
  lTop.show();
  ASSERT_TRUE(WaitFor([&] { return lWindow->isExposed() && ServerSize(lWindow) == QSize(320, 180); }));
  std::timed_mutex* lPresentLock = qtnVideoWindowPresentLock(lWindow);
  ASSERT_NE(lPresentLock, nullptr);

  TThreadedRig lRig(std::make_shared<TqtnQtGlPlatform>(false));
  std::unique_ptr<TqtnG3dManager>& lEngine = lRig.fEngine;
  const std::shared_ptr<TqtnGraphicsGl>& lDevice = lRig.fDevice;
  const std::uint64_t lHandle = lEngine->AddContext(qtnVideoWindowHandle(lWindow), 320, 180);
  lEngine->Start(0);
  ASSERT_EQ(lEngine->State(), qtnG3dStateRendering) << lDevice->LastError();
  std::atomic<int> lFrames{0};
  lEngine->SetPresenter(lHandle, TqtnOverlayLayoutRec{},
                        [&](const TqtnOverlayLayoutRec&) { return std::make_shared<TVideoPresenter>(lFrame, lFrames); });
  ASSERT_TRUE(WaitFor([&] { return lDevice->PresentCount() > 5; })) << lDevice->LastError();
  KeepGlDriversLoaded();

  // Another thread holds the lock for 300 ms (far longer than the resize
  // takes) and watches the window's size and the presents meanwhile.
  std::atomic<bool> lHeld{false};
  std::atomic<bool> lResizing{false};
  QSize lSizeWhileHeld;
  std::int32_t lPresentsWhileHeld = 0;
  std::thread lHolder([&] {
    std::lock_guard lPresenting(*lPresentLock);
    lHeld = true;
    while (!lResizing) std::this_thread::yield();
    const std::int32_t lPresents = lDevice->PresentCount();
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    lSizeWhileHeld = ServerSize(lWindow);
    while (std::chrono::steady_clock::now() < lEnd && lSizeWhileHeld == QSize(320, 180)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lSizeWhileHeld = ServerSize(lWindow);
    }
    std::this_thread::sleep_until(lEnd);
    // At most a present whose swap had returned before the lock was taken.
    lPresentsWhileHeld = lDevice->PresentCount() - lPresents;
  });
  while (!lHeld) std::this_thread::yield();
  lResizing = true;
  lContainer->resize(200, 120);
  lHolder.join();
  EXPECT_EQ(lSizeWhileHeld, QSize(320, 180)) << "the window was resized to " << lSizeWhileHeld.width() << "x"
                                             << lSizeWhileHeld.height() << " while a swap was under way";
  EXPECT_LE(lPresentsWhileHeld, 1) << "frames were presented while the window was being resized";

  // Once the lock is free: the resize lands, and the frames of the new
  // size are shown.
  lEngine->ResizeContext(lHandle, 200, 120);
  const std::int32_t lPresents = lDevice->PresentCount();
  ASSERT_TRUE(WaitFor([&] { return ServerSize(lWindow) == QSize(200, 120) && lDevice->PresentCount() > lPresents + 3; }))
      << lDevice->LastError();
  const QImage lShot = Grab(lWindow);

  // A holder that does not let go (here: until it sees the resize) hangs
  // neither thread: the render thread answers a hand-over meanwhile, and
  // the resize goes ahead after its wait.
  bool lAnswered = false;
  bool lResizedWhileHeld = false;
  std::string lHandOverError;
  std::atomic<bool> lStuckHeld{false};
  std::thread lStuck([&] {
    std::lock_guard lPresenting(*lPresentLock);
    lStuckHeld = true;
    try {
      lEngine->SetPresenter(lHandle, TqtnOverlayLayoutRec{}, [&](const TqtnOverlayLayoutRec&) {
        return std::make_shared<TVideoPresenter>(lFrame, lFrames);
      });
      lAnswered = true;
    } catch (const std::exception& e) {
      lHandOverError = e.what();
    }
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a generous watchdog
    while (std::chrono::steady_clock::now() < lEnd && !lResizedWhileHeld) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lResizedWhileHeld = ServerSize(lWindow) == QSize(240, 135);
    }
  });
  while (!lStuckHeld) std::this_thread::yield();
  lContainer->resize(240, 135);
  lStuck.join();
  EXPECT_TRUE(lAnswered) << lHandOverError;
  EXPECT_TRUE(lResizedWhileHeld) << "the resize waited for the lock without end";

  lEngine->Stop();
  qtnKeepScreenshot(lShot, "render_gl_window_in_container.png");
  ASSERT_EQ(lShot.size(), QSize(200, 120));
  EXPECT_TRUE(Near(Rgb(lShot, 48, 28), TRgb{255, 0, 0}, 2)) << "overlay " << Text(Rgb(lShot, 48, 28));
  EXPECT_TRUE(Near(Rgb(lShot, 152, 92), TRgb{0, 255, 0}, 2)) << "behind " << Text(Rgb(lShot, 152, 92));
  lEngine.reset();
}

constexpr int cClipWidth = 320;
constexpr int cClipHeight = 180;

// The video over the whole window and a thin band along its bottom edge.
// With new frames, every pass uploads the next frame (a new sample of the
// same picture), each shown once: straight into the window. Otherwise the
// frame stands and the band changes colour every pass: the frame is
// presented again, through the target. The test thread sets the frame,
// its colour fix and the mode.
class TColourPresenter final : public TqtnG3dPresenter {
 public:
  TColourPresenter() : TqtnG3dPresenter(TqtnOverlayLayoutRec{}) {}
  void CreateResources() override { fBand = CreateSolidBrush(yrn::TyrnColorF::Create(1, 1, 1, 1)); }
  void ReleaseResources() override { ReleaseResource(fBand); }
  void PaintBehind() override {}
  void PaintFrame() override {
    IqtnG3dDevice& lDevice = Context()->Device();
    {
      std::lock_guard lGuard(fLock);
      if (fFrame) {
        yrn::TyrnVideoFrameInfo lInfo = fFrame->Info;
        if (fOpened != fFrame) {
          lDevice.VideoOpened(lInfo);
          lDevice.EnsureVideoTextures(true, lInfo);
          fOpened = fFrame;
        }
        if (fNewFrames || fSample == 0) {
          lInfo.SamplesRead2 = ++fSample;
          lDevice.UploadVideoFrame(lInfo, fFix);
        } else {
          fBright = !fBright;
        }
      }
    }
    lDevice.DrawVideo(*Context(), yrn::TyrnRect{0, 0, GetWidth(), GetHeight()}, true);
    SetBrushColor(fBand, yrn::TyrnColorF::Create(fBright ? 1.0f : 0.5f, 1, 1, 1));
    FillRect(yrn::TyrnRectF::Create(0, GetHeight() - 6.0f, GetWidth(), GetHeight()), fBand);
    ++fPaints;
  }
  void Show(const TFrame* aFrame, TqtnColourFix aFix, bool aNewFrames) {
    std::lock_guard lGuard(fLock);
    fFrame = aFrame;
    fFix = aFix;
    fNewFrames = aNewFrames;
  }
  std::atomic<int> fPaints{0};

 private:
  std::mutex fLock;
  const TFrame* fFrame = nullptr;
  const TFrame* fOpened = nullptr;
  TqtnColourFix fFix;
  bool fNewFrames = true;
  std::int64_t fSample = 0;
  bool fBright = false;
  yrn::TyrnCanvasHandle fBand = 0;
};

TEST(GlWindowTest, OneWindowShowsTheVideosColoursStraightAndThroughTheTarget) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  yrn::TyrnTestVideoParams lClip;
  lClip.Width = cClipWidth;
  lClip.Height = cClipHeight;
  lClip.FrameCount = 2;
  lClip.Colours = true;
  yrn::TyrnTestVideoParams lTurned = lClip;
  lTurned.DisplayRotation = 90;
  lTurned.DisplayMirrored = true;
  const TqtnColourFix cFix{0.05f, 1.2f, 0.8f};
  // The quadrants' colours as RGB: a BGRX frame shows them unconverted.
  const auto lRgbClip = [&] {
    return MakeBgrx(cClipWidth, cClipHeight, [&](int x, int y) {
      return TestColourRgb(std::max(yrn::yrnTestColourArea(lClip, x, y), 0), false);
    });
  };
  const struct {
    const char* Name;
    TFrame Frame;
    TqtnColourFix Fix;
    bool Rgb;
  } lCases[] = {{"upright", DecodedTestFrame(lClip), {}, false},
                {"turned", DecodedTestFrame(lTurned), {}, false},
                {"colour_fix", DecodedTestFrame(lClip), cFix, false},
                {"bgrx", lRgbClip(), {}, true}};
  for (const auto& c : lCases) ASSERT_FALSE(c.Frame.Data.empty()) << c.Name;

  QWindow* lWindow = qtnCreateVideoWindow(false);
  lWindow->setGeometry(40, 260, cClipWidth, cClipHeight);
  lWindow->show();
  ASSERT_TRUE(WaitFor([&] { return lWindow->isExposed(); }));
  TThreadedRig lRig(std::make_shared<TqtnQtGlPlatform>(false));
  std::unique_ptr<TqtnG3dManager>& lEngine = lRig.fEngine;
  const std::shared_ptr<TqtnGraphicsGl>& lDevice = lRig.fDevice;
  const std::uint64_t lHandle = lEngine->AddContext(qtnVideoWindowHandle(lWindow), cClipWidth, cClipHeight);
  auto lPresenter = std::make_shared<TColourPresenter>();
  lPresenter->Show(&lCases[0].Frame, lCases[0].Fix, true);
  lEngine->Start(0);
  ASSERT_EQ(lEngine->State(), qtnG3dStateRendering) << lDevice->LastError();
  lEngine->SetPresenter(lHandle, TqtnOverlayLayoutRec{}, [&](const TqtnOverlayLayoutRec&) { return lPresenter; });
  ASSERT_TRUE(WaitFor([&] { return lPresenter->fPaints > 2; })) << lDevice->LastError();
  KeepGlDriversLoaded();

  for (const auto& c : lCases) {
    for (const bool lStraight : {true, false}) {
      const char* lPath = lStraight ? "straight" : "target";
      // Several presents on this path, the last of them in the grab (the
      // target converts a frame once, for all its presents).
      lPresenter->Show(&c.Frame, c.Fix, lStraight);
      const std::int32_t lDirect = lDevice->DirectDrawCount();
      const std::int32_t lTarget = lDevice->TargetPassCount();
      ASSERT_TRUE(WaitFor([&] {
        return lStraight ? lDevice->DirectDrawCount() >= lDirect + 4 : lDevice->TargetPassCount() > lTarget;
      })) << c.Name << ", " << lPath << ": the path was not taken, " << lDevice->LastError();
      const std::int32_t lPresents = lDevice->PresentCount();
      ASSERT_TRUE(WaitFor([&] { return lDevice->PresentCount() >= lPresents + 3; })) << c.Name << ", " << lPath;
      if (!lStraight) {
        EXPECT_EQ(lDevice->TargetPassCount(), lTarget + 1) << c.Name << ": one conversion";
      }
      const QImage lShot = Grab(lWindow);
      qtnKeepScreenshot(lShot, std::string("render_gl_colours_") + c.Name + "_" + lPath + ".png");
      ASSERT_EQ(lShot.size(), QSize(cClipWidth, cClipHeight));
      for (const auto& p : {QPoint(80, 45), QPoint(240, 45), QPoint(80, 120), QPoint(240, 120)}) {
        const int lArea = yrn::yrnTestColourArea(lClip, p.x(), p.y());
        const TRgb lWant = TestColourRgb(lArea, false, c.Rgb ? TqtnColourFix{} : c.Fix);
        const TRgb lGot = Rgb(lShot, p.x(), p.y());
        EXPECT_TRUE(Near(lGot, lWant, 8)) << c.Name << ", " << lPath << ": " << yrn::yrnTestColours[lArea].Name
                                          << " at " << p.x() << "," << p.y() << " is " << Text(lGot) << ", want "
                                          << Text(lWant);
      }
    }
  }
  lEngine->Stop();
  lEngine.reset();
  delete lWindow;
}

}  // namespace
}  // namespace qtn::test
