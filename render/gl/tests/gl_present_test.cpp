// When the GL device presents a window, and how it brings the video there:
// a frame that shows what the window shows is not presented again; a frame
// is converted straight into the window when one window shows it once, else
// once into the video target; both give the same pixels.
#include <gtest/gtest.h>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/gl/tests/gl_test_support.h"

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

  TGlRig fRig;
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
