// When the GL device presents a window, and how it brings the video there:
// a frame that shows what the window shows is not presented again; a frame
// is converted straight into the window when one window shows it once, else
// once into the video target; both give the same pixels, and the video's
// own colours on every path (the window's pixels kept as B, G, R, A bytes,
// as an X window keeps them); an overlay's texture takes only the rows that
// changed.
#include <gtest/gtest.h>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/gl/gl_api.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/gl/tests/texture_upload_log.h"

namespace qtn::test {
namespace {

constexpr int cW = 320;
constexpr int cH = 180;
constexpr std::uintptr_t cWindow = 41;
constexpr std::uintptr_t cOther = 42;

// Left half one colour, right half another (on the chroma grid).
TYuv Halves(int aX, int) { return aX < 32 ? TYuv{81, 90, 240} : TYuv{145, 54, 34}; }

// The video in a rectangle, and a band whose colour the test sets.
class TBandPresenter final : public TqtnG3dPresenter {
 public:
  TBandPresenter() : TqtnG3dPresenter(TqtnOverlayLayoutRec{}) {}
  void CreateResources() override { fBrush = CreateSolidBrush(fColour); }
  void ReleaseResources() override { ReleaseResource(fBrush); }
  void PaintBehind() override {}
  void PaintFrame() override {
    Context()->Device().DrawVideo(*Context(), fVideo, true);
    SetBrushColor(fBrush, fColour);
    FillRect(yrn::TyrnRectF::Create(0, 150, cW, 170), fBrush);
  }
  yrn::TyrnRect fVideo{0, 0, cW, cH};
  yrn::TyrnColorF fColour = yrn::TyrnColorF::Create(1, 0, 0, 1);

 private:
  yrn::TyrnCanvasHandle fBrush = 0;
};

class GlPresentTest : public ::testing::Test {
 protected:
  TBandPresenter* Install(std::uint64_t aHandle) {
    auto lPresenter = std::make_shared<TBandPresenter>();
    fRig.Context(aHandle).SetPresenter(lPresenter);
    return lPresenter.get();
  }
  // Frame number aSample of the halves video (64 x 36), as the frame tick
  // brings it.
  void Frame(std::int64_t aSample) {
    fFrames.push_back(MakeI420(64, 36, Halves, aSample));
    const TFrame& lFrame = fFrames.back();
    if (aSample == 1) fRig.fDevice->VideoOpened(lFrame.Info);
    ASSERT_TRUE(fRig.fDevice->EnsureVideoTextures(true, lFrame.Info));
    fRig.fDevice->UploadVideoFrame(lFrame.Info, TqtnColourFix{});
  }
  std::int32_t Swaps(std::uintptr_t aWindow) { return fRig.fPlatform->Surface(aWindow)->SwapCount(); }
  TRgb Pixel(std::uintptr_t aWindow, int x, int y) { return At(fRig.Pixels(aWindow), cW, x, y); }

  // Hands over the decoder's texture of hardware frames.
  std::shared_ptr<TFakeTextureSource> fSource = std::make_shared<TFakeTextureSource>();
  TGlRig fRig{TqtnGraphicsGl::TOptions{nullptr, fSource, {}, {}, {}}};
  std::vector<TFrame> fFrames;
};

TEST_F(GlPresentTest, OnlyAChangedFrameIsPresented) {
  const std::uint64_t lHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);  // the device is set up
  TBandPresenter* lPresenter = Install(lHandle);
  Frame(1);
  fRig.Passes(1);
  const std::int32_t lFirst = Swaps(cWindow);
  EXPECT_GE(lFirst, 1);
  fRig.Passes(3);
  EXPECT_EQ(Swaps(cWindow), lFirst) << "nothing changed";
  Frame(2);
  fRig.Passes(2);
  EXPECT_EQ(Swaps(cWindow), lFirst + 1) << "a new video frame";
  // The video plays: a change of the overlay alone waits for the next
  // video frame, two passes at most.
  lPresenter->fColour = yrn::TyrnColorF::Create(0, 0, 1, 1);
  fRig.Passes(2);
  EXPECT_EQ(Swaps(cWindow), lFirst + 1) << "the overlay waits";
  fRig.Passes(1);
  EXPECT_EQ(Swaps(cWindow), lFirst + 2) << "the overlay changed";
  EXPECT_TRUE(Near(Pixel(cWindow, 100, 160), TRgb{0, 0, 255}, 1));
  // The video stands still by now: the overlay shows at once.
  lPresenter->fColour = yrn::TyrnColorF::Create(1, 0, 1, 1);
  fRig.Passes(1);
  EXPECT_EQ(Swaps(cWindow), lFirst + 3) << "the overlay changed, the video still";
  lPresenter->fVideo = yrn::TyrnRect{0, 0, cW / 2, cH / 2};
  fRig.Passes(2);
  EXPECT_EQ(Swaps(cWindow), lFirst + 4) << "the video moved";
  EXPECT_TRUE(Near(Pixel(cWindow, 250, 100), TRgb{0, 0, 0}, 0)) << "cleared where no video is";
  fRig.fPlatform->Surface(cWindow)->SimulateExpose();
  fRig.Passes(2);
  EXPECT_EQ(Swaps(cWindow), lFirst + 5) << "exposed";
  fRig.Context(lHandle).Resize(cW, cH);
  fRig.Passes(2);
  EXPECT_EQ(Swaps(cWindow), lFirst + 6) << "rebuilt";
  EXPECT_EQ(fRig.fDevice->PresentCount(), Swaps(cWindow));
}

// A layout change resizes the window at once, the render context only
// when its resize event comes: a frame drawn meanwhile at the old size is
// not shown (it would stand in a corner of the resized window), and is
// shown at the next pass that has the window's size, whatever changed.
TEST_F(GlPresentTest, AFrameDrawnAtASizeTheWindowNoLongerHasIsNotShown) {
  const std::uint64_t lHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);
  Install(lHandle);
  Frame(1);
  fRig.Passes(1);
  const std::int32_t lFirst = Swaps(cWindow);
  ASSERT_GE(lFirst, 1);
  TqtnGlFboSurface& lSurface = *fRig.fPlatform->Surface(cWindow);

  // The window grows; the next video frame is drawn at the old size.
  lSurface.SimulateWindowSize(2 * cW, 2 * cH);
  Frame(2);
  fRig.Passes(2);
  EXPECT_EQ(Swaps(cWindow), lFirst) << "an old-size frame was shown";
  EXPECT_EQ(fRig.fDevice->StaleFrameCount(), 2);
  // The resize arrives: the first pass after it shows the new size.
  fRig.fEngine->ResizeContext(lHandle, 2 * cW, 2 * cH);
  fRig.Passes(1);
  EXPECT_EQ(Swaps(cWindow), lFirst + 1);
  EXPECT_EQ(fRig.Context(lHandle).PixelWidth(), 2 * cW);
  const std::vector<std::uint8_t> lPixels = fRig.Pixels(cWindow);
  ASSERT_EQ(lPixels.size(), std::size_t(2 * cW) * 2 * cH * 4);
  // The presenter's video rectangle (320 x 180 at the top left) in the
  // grown window, black around it.
  EXPECT_FALSE(Near(At(lPixels, 2 * cW, 10, 100), At(lPixels, 2 * cW, cW - 10, 100), 8)) << "the video's halves";
  EXPECT_TRUE(Near(At(lPixels, 2 * cW, 2 * cW - 10, 2 * cH - 10), TRgb{0, 0, 0}, 0));

  // A drag that ends where it began: the window shrinks, a new frame is
  // drawn at the context's size and kept back; the window is back to that
  // size before the context follows, and the kept frame is shown at the
  // next pass, though nothing else changed.
  lSurface.SimulateWindowSize(cW, cH);
  Frame(3);
  fRig.Passes(1);
  EXPECT_EQ(Swaps(cWindow), lFirst + 1);
  EXPECT_EQ(fRig.fDevice->StaleFrameCount(), 3);
  lSurface.SimulateWindowSize(2 * cW, 2 * cH);
  fRig.Passes(1);
  EXPECT_EQ(Swaps(cWindow), lFirst + 2) << "the frame kept back was not shown";
}

// The overlay layer's texture takes only the rows that changed: the band
// whose colour changed, never the whole picture again, and nothing while
// the overlay stays as it is.
TEST_F(GlPresentTest, AnOverlayUploadSendsOnlyTheRowsThatChanged) {
  const std::uint64_t lHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);  // the device is set up
  TBandPresenter* lPresenter = Install(lHandle);
  Frame(1);
  TTextureUploadLog lUploads;
  fRig.Passes(3);
  EXPECT_GE(lUploads.RowsOfWidth(cW), cH) << "the first picture goes up whole";
  lUploads.Clear();
  lPresenter->fColour = yrn::TyrnColorF::Create(0, 0, 1, 1);
  fRig.Passes(3);  // the overlay waits for a video frame two passes at most
  EXPECT_TRUE(Near(Pixel(cWindow, 100, 160), TRgb{0, 0, 255}, 1)) << Text(Pixel(cWindow, 100, 160));
  EXPECT_EQ(lUploads.Uploads(), (std::vector<TTextureRows>{{cW, 150, 170}}));
  lUploads.Clear();
  fRig.Passes(3);
  EXPECT_EQ(lUploads.Uploads(), std::vector<TTextureRows>{}) << "nothing changed";
}

// One window: a frame presented once goes straight into the window; a frame
// presented again (the overlay changed, and no new frame came) goes
// through the target, and so does the next one; then straight again. The
// pixels do not tell the two apart.
TEST_F(GlPresentTest, OneWindowConvertsStraightUnlessFramesArePresentedTwice) {
  const std::uint64_t lHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);  // the device is set up
  TBandPresenter* lPresenter = Install(lHandle);
  const TRgb lLeft = ExpectedRgb(81, 90, 240, false);
  const TRgb lRight = ExpectedRgb(145, 54, 34, false);
  Frame(1);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->DirectDrawCount(), 1);
  EXPECT_EQ(fRig.fDevice->TargetPassCount(), 0);
  const TRgb lDirectLeft = Pixel(cWindow, 40, 60);
  const TRgb lDirectRight = Pixel(cWindow, 280, 60);
  EXPECT_TRUE(Near(lDirectLeft, lLeft, 3)) << Text(lDirectLeft);
  EXPECT_TRUE(Near(lDirectRight, lRight, 3)) << Text(lDirectRight);
  lPresenter->fColour = yrn::TyrnColorF::Create(0, 1, 0, 1);
  fRig.Passes(3);  // the overlay waits for a video frame two passes at most
  EXPECT_EQ(fRig.fDevice->DirectDrawCount(), 1);
  EXPECT_EQ(fRig.fDevice->TargetPassCount(), 1);
  EXPECT_TRUE(Near(Pixel(cWindow, 40, 60), lDirectLeft, 1)) << Text(Pixel(cWindow, 40, 60));
  EXPECT_TRUE(Near(Pixel(cWindow, 280, 60), lDirectRight, 1)) << Text(Pixel(cWindow, 280, 60));
  Frame(2);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->DirectDrawCount(), 1);
  EXPECT_EQ(fRig.fDevice->TargetPassCount(), 2);
  Frame(3);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->DirectDrawCount(), 2);
  EXPECT_EQ(fRig.fDevice->TargetPassCount(), 2);
}

// A clip stored on its side (the display matrix turns it a quarter
// clockwise) stands up straight in the window and through the target
// alike: its stored left half comes out on top.
TEST_F(GlPresentTest, ATurnedClipStandsUpBothWays) {
  const std::uint64_t lHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);
  TBandPresenter* lPresenter = Install(lHandle);
  lPresenter->fVideo = yrn::TyrnRect{0, 0, 90, 160};  // 36 x 64 as shown
  fFrames.push_back(MakeI420(64, 36, Halves, 1));
  fFrames.back().Info.Rotation = 90;
  const TFrame& lFrame = fFrames.back();
  fRig.fDevice->VideoOpened(lFrame.Info);
  ASSERT_TRUE(fRig.fDevice->EnsureVideoTextures(true, lFrame.Info));
  fRig.fDevice->UploadVideoFrame(lFrame.Info, TqtnColourFix{});
  fRig.Passes(1);
  ASSERT_EQ(fRig.fDevice->DirectDrawCount(), 1);
  const TRgb lTop = ExpectedRgb(81, 90, 240, false);
  const TRgb lBottom = ExpectedRgb(145, 54, 34, false);
  EXPECT_TRUE(Near(Pixel(cWindow, 45, 20), lTop, 3)) << Text(Pixel(cWindow, 45, 20));
  EXPECT_TRUE(Near(Pixel(cWindow, 45, 140), lBottom, 3)) << Text(Pixel(cWindow, 45, 140));
  lPresenter->fColour = yrn::TyrnColorF::Create(0, 1, 0, 1);
  fRig.Passes(3);  // the overlay waits for a video frame two passes at most
  ASSERT_EQ(fRig.fDevice->TargetPassCount(), 1);
  EXPECT_TRUE(Near(Pixel(cWindow, 45, 20), lTop, 3)) << Text(Pixel(cWindow, 45, 20));
  EXPECT_TRUE(Near(Pixel(cWindow, 45, 140), lBottom, 3)) << Text(Pixel(cWindow, 45, 140));
}

// The coloured test video, 320 x 180 as shown (quadrants red, green,
// blue, yellow), drawn 1:1 over a window of its size, where llvmpipe
// copies rows on its linear path: each quadrant shows its own colour
// straight into the window and through the target (the frame presented
// again), turned as its display matrix asks, with the colour fix; a BGRX
// frame and a decoder's texture too.
enum class TSource { Decoded, Bgrx, Hardware };
struct TColourPathCase {
  const char* Name;
  TSource Source;
  int Rotation;
  bool Mirrored;
  TqtnColourFix Fix;
};
void PrintTo(const TColourPathCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class GlColourPathTest : public GlPresentTest, public ::testing::WithParamInterface<TColourPathCase> {
 protected:
  ~GlColourPathTest() override {
    if (fTexture && fRig.fPlatform->MakeCurrent()) glDeleteTextures(1, &fTexture);
  }
  static yrn::TyrnTestVideoParams Clip() {
    yrn::TyrnTestVideoParams lParams;
    lParams.Width = cW;
    lParams.Height = cH;
    lParams.FrameCount = 2;
    lParams.Colours = true;
    return lParams;
  }
  static TRgb Rgb(int aArea) { return TestColourRgb(aArea, false); }
  // The frame of the case, as the decoder or the hardware hands it over.
  TFrame CaseFrame(const TColourPathCase& c) {
    const yrn::TyrnTestVideoParams lClip = Clip();
    if (c.Source == TSource::Bgrx)
      return MakeBgrx(cW, cH, [&](int x, int y) { return Rgb(std::max(yrn::yrnTestColourArea(lClip, x, y), 0)); });
    if (c.Source == TSource::Hardware) {
      std::vector<std::uint8_t> lRgba(static_cast<std::size_t>(cW * cH * 4));
      for (int y = 0; y < cH; ++y)
        for (int x = 0; x < cW; ++x) {
          const TRgb lRgb = Rgb(std::max(yrn::yrnTestColourArea(lClip, x, y), 0));
          std::uint8_t* p = &lRgba[static_cast<std::size_t>((y * cW + x) * 4)];
          p[0] = static_cast<std::uint8_t>(lRgb.R);
          p[1] = static_cast<std::uint8_t>(lRgb.G);
          p[2] = static_cast<std::uint8_t>(lRgb.B);
          p[3] = 255;
        }
      EXPECT_TRUE(fRig.fPlatform->MakeCurrent());
      glGenTextures(1, &fTexture);
      glBindTexture(GL_TEXTURE_2D, fTexture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cW, cH, 0, GL_RGBA, GL_UNSIGNED_BYTE, lRgba.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      fSource->fTexture = fTexture;
      TFrame lFrame;
      lFrame.Info.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
      lFrame.Info.Width = cW;
      lFrame.Info.Height = cH;
      lFrame.Info.HardwareFrames = true;
      lFrame.Info.SharedHandle = 77;
      lFrame.Info.Open = true;
      return lFrame;
    }
    yrn::TyrnTestVideoParams lParams = lClip;
    lParams.DisplayRotation = c.Rotation;
    lParams.DisplayMirrored = c.Mirrored;
    return DecodedTestFrame(lParams);
  }
  // What the quadrant shows after the conversion.
  static TRgb Want(const TColourPathCase& c, int aArea) {
    switch (c.Source) {
      case TSource::Bgrx:
        return Rgb(aArea);  // RGB frames take no colour fix
      case TSource::Hardware:
        return ExpectedFix(Rgb(aArea), c.Fix.Floor, c.Fix.Scale, c.Fix.Power);
      case TSource::Decoded:
        break;
    }
    return TestColourRgb(aArea, false, c.Fix);
  }
  // Each quadrant's middle (above the presenter's band).
  void ExpectQuadrants(const TColourPathCase& c, const char* aPath) {
    const auto lPixels = fRig.Pixels(cWindow);
    const struct {
      int X, Y;
    } lPoints[] = {{80, 45}, {240, 45}, {80, 120}, {240, 120}};
    for (const auto& p : lPoints) {
      const int lArea = yrn::yrnTestColourArea(Clip(), p.X, p.Y);
      const TRgb lGot = At(lPixels, cW, p.X, p.Y);
      EXPECT_TRUE(Near(lGot, Want(c, lArea), 8))
          << aPath << ", " << yrn::yrnTestColours[lArea].Name << " at " << p.X << "," << p.Y << ": " << Text(lGot)
          << " want " << Text(Want(c, lArea));
    }
  }
  GLuint fTexture = 0;
};

TEST_P(GlColourPathTest, EachQuadrantShowsItsColourOnEveryPath) {
  const TColourPathCase& c = GetParam();
  const std::uint64_t lHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);  // the device is set up
  TBandPresenter* lPresenter = Install(lHandle);
  fFrames.push_back(CaseFrame(c));
  TFrame& lFrame = fFrames.back();
  ASSERT_TRUE(lFrame.Info.HardwareFrames || !lFrame.Data.empty());
  ASSERT_EQ(lFrame.Info.ShownWidth(), cW);
  fRig.fDevice->VideoOpened(lFrame.Info);
  ASSERT_TRUE(fRig.fDevice->EnsureVideoTextures(true, lFrame.Info));
  fRig.fDevice->UploadVideoFrame(lFrame.Info, c.Fix);
  fRig.Passes(1);
  if (c.Source == TSource::Hardware) {
    // The decoder's texture always goes through the target.
    EXPECT_EQ(fRig.fDevice->DirectDrawCount(), 0);
    EXPECT_EQ(fRig.fDevice->TargetPassCount(), 1);
    ExpectQuadrants(c, "through the target");
    return;
  }
  ASSERT_EQ(fRig.fDevice->DirectDrawCount(), 1);
  ExpectQuadrants(c, "straight into the window");
  lPresenter->fColour = yrn::TyrnColorF::Create(0, 1, 0, 1);
  fRig.Passes(3);  // the overlay waits for a video frame two passes at most
  ASSERT_EQ(fRig.fDevice->TargetPassCount(), 1);
  ExpectQuadrants(c, "through the target");
}

INSTANTIATE_TEST_SUITE_P(
    Clips, GlColourPathTest,
    ::testing::Values(TColourPathCase{"Upright", TSource::Decoded, 0, false, {}},
                      TColourPathCase{"TurnedAQuarter", TSource::Decoded, 90, false, {}},
                      TColourPathCase{"TurnedBackAQuarterAndMirrored", TSource::Decoded, 270, true, {}},
                      TColourPathCase{"UpsideDown", TSource::Decoded, 180, false, {}},
                      TColourPathCase{"ColourFix", TSource::Decoded, 0, false, {0.05f, 1.2f, 0.8f}},
                      TColourPathCase{"TurnedWithTheColourFix", TSource::Decoded, 90, false, {0.05f, 1.2f, 0.8f}},
                      TColourPathCase{"BgrxFrame", TSource::Bgrx, 0, false, {}},
                      TColourPathCase{"HardwareFrame", TSource::Hardware, 0, false, {}},
                      TColourPathCase{"HardwareFrameWithTheColourFix", TSource::Hardware, 0, false,
                                      {0.05f, 1.2f, 0.8f}}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Two windows share the video target: each frame is converted once.
TEST_F(GlPresentTest, TwoWindowsShareTheTarget) {
  const std::uint64_t lA = fRig.AddWindow(cWindow, cW, cH);
  const std::uint64_t lB = fRig.AddWindow(cOther, cW, cH);
  fRig.Begin();
  fRig.Passes(1);
  Install(lA);
  Install(lB);
  for (std::int64_t lSample = 1; lSample <= 3; ++lSample) {
    Frame(lSample);
    fRig.Passes(1);
  }
  EXPECT_EQ(fRig.fDevice->DirectDrawCount(), 0);
  EXPECT_EQ(fRig.fDevice->TargetPassCount(), 3);
  EXPECT_TRUE(Near(Pixel(cOther, 40, 60), ExpectedRgb(81, 90, 240, false), 3)) << Text(Pixel(cOther, 40, 60));
  EXPECT_TRUE(Near(Pixel(cWindow, 280, 60), ExpectedRgb(145, 54, 34, false), 3)) << Text(Pixel(cWindow, 280, 60));
}

}  // namespace
}  // namespace qtn::test
