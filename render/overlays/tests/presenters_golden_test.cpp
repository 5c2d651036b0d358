// Golden images of the big dial and the riding presenter drawn with
// QPainter (offscreen). The PNGs live in golden/ beside this file; run with
// ZELVO_UPDATE_GOLDEN=1 to write them anew. Pixels are compared with a
// small tolerance (anti-aliasing and glyph rendering may move a little).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_device.h"
#include "render/engine/g3d_manager.h"
#include "render/engine/testing/fake_rlv_player.h"
#include "render/engine/tests/engine_test_support.h"
#include "render/overlays/presenters.h"
#include "render/overlays/tests/overlay_test_support.h"
#include "render/qtcanvas/canvas_qt.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

fs::path GoldenFolder() {
  const char* source = std::getenv("ZELVO_SOURCE_DIR");
  return fs::path(source != nullptr ? source : ZELVO_OVERLAYS_SOURCE) / "render" / "overlays" / "tests" / "golden";
}

// Compares (or with ZELVO_UPDATE_GOLDEN=1 writes) a golden image: at most
// 0.5 % of the pixels may differ by more than 24 in a channel.
void ExpectGolden(const QImage& aImage, const std::string& aName) {
  // Both images are converted to ARGB32 so that each scan line below can be read as an array of
  // QRgb words, whatever format the canvas or the loaded PNG had.
  const fs::path file = GoldenFolder() / (aName + ".png");
  const QImage image = aImage.convertToFormat(QImage::Format_ARGB32);
  const char* update = std::getenv("ZELVO_UPDATE_GOLDEN");
  // Only the exact value "1" switches to writing. Any other value, or none, compares. The write
  // path returns before any comparison, so in that mode the test passes whenever the save
  // succeeds.
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    return;
  }
  // The ASSERTs stop the test on a missing file or a size mismatch, before the pixel loop reads
  // both images with one set of bounds.
  QImage golden(QString::fromStdString(file.string()));
  ASSERT_FALSE(golden.isNull()) << "no golden image " << file << " (ZELVO_UPDATE_GOLDEN=1 writes it)";
  golden = golden.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(golden.size(), image.size());
  std::int64_t off = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // d is the largest absolute difference over the four channels of this pixel. A pixel counts
      // as off only when some channel moves by more than 24.
      const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                              std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
      if (d > 24) ++off;
    }
  }
  // width * height / 200 is the 0.5 % limit. For a 1280x720 frame that is 921600 / 200 = 4608
  // pixels. The int64 cast keeps the product from overflowing int.
  EXPECT_LE(off, static_cast<std::int64_t>(image.width()) * image.height() / 200) << aName;
}

// A device that draws the overlay on QPainter and composes the kept behind
// layer and the overlay over a grey "video".
class TQtDevice final : public IqtnG3dDevice {
 public:
  bool ConnectDevice() override { return true; }
  // The context's frame is rendered directly on the calling thread, so RunStep on the test thread
  // is enough to produce a frame.
  void RenderContext(TqtnG3dContext& aContext) override { aContext.RenderFrame(); }
  // Returning false reports that no video textures exist. The grey fill in ComposeLayers takes the
  // place of the video.
  bool EnsureVideoTextures(bool, const yrn::TyrnVideoFrameInfo&) override { return false; }
  void FreeVideoTextures() override {}
  void UploadVideoFrame(const yrn::TyrnVideoFrameInfo&, const TqtnColourFix&) override {}
  void VideoOpened(const yrn::TyrnVideoFrameInfo&) override {}
  void VideoClosed() override {}
  void CreateContext(TqtnG3dContext&) override {}
  void ResizeContext(TqtnG3dContext&, std::int32_t, std::int32_t) override {}
  // The canvas is kept in fCanvas because ComposeLayers and KeepBehindLayer read its image. Both
  // therefore need CreateOverlay to have run first.
  std::shared_ptr<yrn::IyrnCanvas> CreateOverlay(TqtnG3dContext& aContext) override {
    fCanvas = std::make_shared<yrn::TyrnCanvasQt>(aContext.Width(), aContext.Height());
    return fCanvas;
  }
  void ReleaseOverlay(TqtnG3dContext&) override {}
  void CreateScene(TqtnG3dContext&) override {}
  void ReleaseScene(TqtnG3dContext&) override {}
  // The frame is rebuilt on every compose, bottom to top: the grey-green fill, then the kept
  // behind layer, then the current overlay.
  void ComposeLayers(TqtnG3dContext&) override {
    fFrame = QImage(fCanvas->Image().size(), QImage::Format_ARGB32_Premultiplied);
    fFrame.fill(QColor(90, 110, 90));
    QPainter painter(&fFrame);
    painter.drawImage(0, 0, fBehind);
    painter.drawImage(0, 0, fCanvas->Image());
  }
  // copy() detaches the kept image, so later painting on the overlay canvas cannot change the
  // behind layer.
  void KeepBehindLayer(TqtnG3dContext&) override { fBehind = fCanvas->Image().copy(); }
  void DrawVideo(TqtnG3dContext&, const yrn::TyrnRect&, bool) override {}

  std::shared_ptr<yrn::TyrnCanvasQt> fCanvas;
  QImage fBehind;
  QImage fFrame;
};

TEST(Golden, BigDialAtThresholdPointsUp) {
  auto canvas = std::make_shared<yrn::TyrnCanvasQt>(400, 220);
  yrn::TyrnRoot root;
  root.SetCanvas(canvas);
  root.SetAlign(yrn::yrnAlignClient);
  // Fonts are assigned before CreateResourcesTree, so the create pass already sees them. The texts
  // and brushes are set only after resources exist.
  auto* dial = new TqtnBigDial(&root, true);
  dial->SetRect(yrn::TyrnRectF::CreateBounds(50, 20, 300, 150));
  dial->fValueFont = canvas->CreateFont(32, yrn::TyrnFontWeight::fwBold, yrn::TyrnFontStretch::fsUltraCondensed);
  dial->fLabelFont = canvas->CreateFont(20, yrn::TyrnFontWeight::fwBold, yrn::TyrnFontStretch::fsUltraCondensed);
  dial->SetThreshold(250);
  root.AlignControls();
  root.CreateResourcesTree();
  // Power equals the threshold set above. At 250 of the 0..500 range the needle stands at 90
  // degrees, pointing up.
  dial->SetPower(250);
  dial->fValueBox->fText = "250 W";
  const yrn::TyrnCanvasHandle label = canvas->CreateSolidBrush(yrn::TyrnColorF::Create(0.6f, 1, 0.6f, 1));
  dial->fOuterLabels->fTextBrush = label;
  dial->fInnerLabels->fTextBrush = label;
  dial->fOuterLabels->SetLabel(3, "32.0kph");
  dial->fInnerLabels->SetLabel(0, "90 RPM");
  // The behind pass and the front pass both draw between one BeginDraw and EndDraw, so the image
  // holds both layers.
  canvas->BeginDraw();
  root.PaintBehindTree();
  root.PaintTree();
  canvas->EndDraw();
  const QImage& image = canvas->Image();
  // The needle (dark red, opaque) lies above the centre (200, 170).
  int needle = 0;
  int below = 0;
  // Only the columns 180..220 are scanned, a 41-pixel band centred on x = 200.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 180; x < 221; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Opaque, strongly red, nearly black-free pixels are counted as needle above y = 150 and as
      // a fault below it.
      if (c.alpha() == 255 && c.red() > 150 && c.green() < 30 && c.blue() < 30) (y < 150 ? needle : below)++;
    }
  EXPECT_GT(needle, 200);
  EXPECT_EQ(below, 0);
  ExpectGolden(image, "big_dial_threshold");
  // Releasing the tree frees the resource handles created by the create pass and by the test.
  root.ReleaseResourcesTree();
}

class GoldenPresenter : public ::testing::Test {
 protected:
  GoldenPresenter() {
    // The bus is installed as the global event server here and removed in the destructor, after
    // the engine is gone.
    yrn::yrnSetEventServer(&fBus);
    fDevice = std::make_shared<TQtDevice>();
    TqtnG3dManager::TOptions options;
    options.fDevice = fDevice;
    options.fPlayer = std::make_shared<TqtnFakeRlvPlayer>();
    options.fServer = &fBus;
    options.fClock = &fClock;
    options.fSessions = &fSessions;
    // With no engine thread, the engine only advances when the test calls RunStep (see Call and
    // Frame).
    options.fStartThread = false;
    // Engine sleeps advance the manual clock instead of blocking, so timed waits cost no real
    // time.
    options.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
    fSession = fSessions.NewSession();
    TqtnDataUser user = TqtnDataUser::MakeDefaults("Rider", 45000);
    user.Ftp = 250;
    user.Metric = true;
    fSessions.SetUser(fSession, user);
    TqtnTrainerStateRec state;
    state.DisplayPower = 250;
    state.Cadence = 90;
    state.HeartRate = 140;
    fSessions.SetTrainerState(fSession, state);
    fEngine = std::make_unique<TqtnG3dManager>(std::move(options));
    fHandle = fEngine->AddContext(21, 1280, 720);
    fEngine->Start(0);
    fEngine->RunBegin();
    fRide = fCatalogue.ThreeParts();
    // 1500 m lies in the first of the three 0..3000 m parts.
    fRide->SetPosition(1500);
    Call([this] { fEngine->SetRide(fRide.get(), fSession, false); });
  }
  ~GoldenPresenter() override {
    fEngine->Stop();
    fEngine.reset();
    yrn::yrnSetEventServer(nullptr);
  }
  // Runs aCall on another thread while the test thread pumps engine events through RunStep. An
  // engine call that waits for its event to be handled would otherwise never finish, because no
  // engine thread runs. call.get() rethrows any exception from aCall.
  void Call(std::function<void()> aCall) {
    auto call = std::async(std::launch::async, std::move(aCall));
    while (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (fEngine->PendingEventCount() > 0) fEngine->RunStep();
      std::this_thread::yield();
    }
    call.get();
  }
  QImage Frame(const TqtnOverlayLayoutRec& aLayout) {
    Call([this, aLayout] { fEngine->SetPresenter(fHandle, aLayout, qtnPresenterRlvUniversal()); });
    // The result is whatever the last ComposeLayers call left in fFrame after these three steps.
    for (int i = 0; i < 3; ++i) fEngine->RunStep();
    return fDevice->fFrame;
  }
  yrn::TyrnManualClock fClock;
  TTestBus fBus;
  // This member is declared after fClock, so fClock is already constructed when it is passed in
  // here.
  TqtnSharedSession fSessions{fClock};
  std::int32_t fSession = 0;
  std::shared_ptr<TQtDevice> fDevice;
  std::unique_ptr<TqtnG3dManager> fEngine;
  std::uint64_t fHandle = 0;
  TRideCatalogue fCatalogue;
  std::unique_ptr<TqtnRlvRide> fRide;
};

TEST_F(GoldenPresenter, DialWindowProfileAndStrips) {
  TqtnOverlayLayoutRec layout;
  layout.Init();  // dial, profile 4, strip, names
  const QImage frame = Frame(layout);
  ASSERT_FALSE(frame.isNull());
  ExpectGolden(frame, "riding_dial_profile4");
}

TEST_F(GoldenPresenter, ValueLineWholeRideProfile) {
  TqtnOverlayLayoutRec layout;
  layout.Init();
  // Readout 1 and profile 3 give the value line and the whole-ride profile.
  layout.Option1 = 1;
  layout.Option2 = 3;
  const QImage frame = Frame(layout);
  ASSERT_FALSE(frame.isNull());
  ExpectGolden(frame, "riding_valueline_profile3");
}

}  // namespace
}  // namespace qtn::test
