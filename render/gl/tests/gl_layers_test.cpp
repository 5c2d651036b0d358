// A window drawn by the engine on the GL device: the layers by pixels, the
// behind layer kept until a build, a null presenter, device failures.
#include <gtest/gtest.h>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/gl/tests/gl_test_support.h"

namespace qtn::test {
namespace {

constexpr int cW = 640;
constexpr int cH = 360;
constexpr std::uintptr_t cWindow = 31;

TYuv Blue(int, int) { return TYuv{41, 240, 110}; }

struct TLog {
  int Builds = 0;
  int Releases = 0;
};

// Video over the whole window, then (as a control would) nothing else:
// behind = a green left band and a green strip at the bottom; overlay = a
// red band at the top.
class TLayerPresenter final : public TqtnG3dPresenter {
 public:
  explicit TLayerPresenter(TLog& aLog) : TqtnG3dPresenter(TqtnOverlayLayoutRec{}), fLog(aLog) {}
  void CreateResources() override {
    ++fLog.Builds;
    fBehind = CreateSolidBrush(fBehindColour);
    fFront = CreateSolidBrush(yrn::TyrnColorF::Create(1, 0, 0, 1));
  }
  void ReleaseResources() override {
    ++fLog.Releases;
    ReleaseResource(fBehind);
    ReleaseResource(fFront);
  }
  void PaintBehind() override {
    FillRect(yrn::TyrnRectF::Create(0, 0, 200, cH), fBehind);
    FillRect(yrn::TyrnRectF::Create(0, 330, 330, cH), fBehind);
  }
  void PaintFrame() override {
    // The video layer, as the engine draws it once it has textures.
    Context()->Device().DrawVideo(*Context(), yrn::TyrnRect{0, 0, cW, cH}, true);
    FillRect(yrn::TyrnRectF::Create(0, 0, cW, 60), fFront);
  }
  yrn::TyrnColorF fBehindColour = yrn::TyrnColorF::Create(0, 1, 0, 1);

 private:
  TLog& fLog;
  yrn::TyrnCanvasHandle fBehind = 0;
  yrn::TyrnCanvasHandle fFront = 0;
};

// One rider 20 m ahead: its pole stands at the centre column below the
// horizon (the disc is out of the picture at this distance).
TqtnSceneInput OneRider(TqtnG3dContext&) {
  TqtnSceneInput lInput;
  lInput.HasRide = true;
  lInput.MarkerMode = 1;
  lInput.PeersAllowed = true;
  lInput.OwnId = 1;
  TqtnNetPeerStateRec lPeer;
  lPeer.ClientId = 2;
  lPeer.Distance = 20;
  lPeer.Nickname = "M";
  lInput.Peers.push_back(lPeer);
  return lInput;
}

class GlLayersTest : public ::testing::Test {
 protected:
  explicit GlLayersTest(TqtnGraphicsGl::TOptions aOptions = {}) : fRig(std::move(aOptions)) {}
  void Start() {
    fHandle = fRig.AddWindow(cWindow, cW, cH);
    fRig.Begin();
  }
  void ShowVideo() {
    // A video frame in the device's target, as the frame tick leaves it.
    fFrame = MakeI420(64, 36, Blue);
    fRig.fDevice->VideoOpened(fFrame.Info);
    ASSERT_TRUE(fRig.fDevice->EnsureVideoTextures(true, fFrame.Info));
    fRig.fDevice->UploadVideoFrame(fFrame.Info, TqtnColourFix{});
  }
  TLayerPresenter* Install() {
    auto lPresenter = std::make_shared<TLayerPresenter>(fLog);
    fRig.Context(fHandle).SetPresenter(lPresenter);
    return lPresenter.get();
  }
  TRgb Pixel(int x, int y) { return At(fRig.Pixels(cWindow), cW, x, y); }

  TGlRig fRig;
  std::uint64_t fHandle = 0;
  TLog fLog;
  TFrame fFrame;
};

TqtnGraphicsGl::TOptions WithRider() {
  TqtnGraphicsGl::TOptions lOptions;
  lOptions.fSceneInput = OneRider;
  return lOptions;
}

class GlLayersSceneTest : public GlLayersTest {
 protected:
  GlLayersSceneTest() : GlLayersTest(WithRider()) {}
};

TEST_F(GlLayersSceneTest, VideoThenSceneThenBehindThenOverlay) {
  Start();
  fRig.Passes(1);
  ShowVideo();
  Install();
  fRig.Passes(2);
  const auto lPixels = fRig.Pixels(cWindow);
  const TRgb lVideo = ExpectedRgb(41, 240, 110, false);
  EXPECT_TRUE(Near(At(lPixels, cW, 500, 200), lVideo, 3)) << Text(At(lPixels, cW, 500, 200));
  EXPECT_TRUE(Near(At(lPixels, cW, 100, 200), TRgb{0, 255, 0}, 1)) << "behind over the video";
  EXPECT_TRUE(Near(At(lPixels, cW, 100, 30), TRgb{255, 0, 0}, 1)) << "overlay over behind";
  EXPECT_TRUE(Near(At(lPixels, cW, 500, 30), TRgb{255, 0, 0}, 1)) << "overlay over the video";
  // The pole: scene over the video, under the behind strip.
  float lX = 0;
  float lY = 0;
  ASSERT_TRUE(qtnSceneProject(0, 1, 20, cW, cH, lX, lY));
  const int lPoleX = static_cast<int>(lX);
  const TRgb lPole = At(lPixels, cW, lPoleX, 318);
  EXPECT_GT(lPole.R, lVideo.R + 60) << "scene over the video: " << Text(lPole);
  EXPECT_TRUE(Near(At(lPixels, cW, lPoleX, 345), TRgb{0, 255, 0}, 1)) << "behind over the scene";
}

TEST_F(GlLayersTest, BehindLayerChangesOnlyAfterABuild) {
  Start();
  fRig.Passes(1);
  ShowVideo();
  TLayerPresenter* lPresenter = Install();
  fRig.Passes(1);
  EXPECT_TRUE(Near(Pixel(100, 200), TRgb{0, 255, 0}, 1));
  lPresenter->fBehindColour = yrn::TyrnColorF::Create(0, 0, 1, 1);
  fRig.Passes(3);
  EXPECT_TRUE(Near(Pixel(100, 200), TRgb{0, 255, 0}, 1)) << "not rebuilt yet";
  EXPECT_EQ(fLog.Builds, 1);
  fRig.Context(fHandle).Resize(cW, cH);  // a resize rebuilds
  fRig.Passes(1);
  EXPECT_TRUE(Near(Pixel(100, 200), TRgb{0, 0, 255}, 1)) << Text(Pixel(100, 200));
  EXPECT_EQ(fLog.Builds, 2);
}

// The set-presenter event is handled before the loop's first device check:
// the presenter is built then and still gets its overlay.
TEST_F(GlLayersTest, PresenterBuiltBeforeTheFirstPassGetsItsOverlay) {
  Start();
  TqtnG3dContext& lContext = fRig.Context(fHandle);
  lContext.SetPresenter(std::make_shared<TLayerPresenter>(fLog));
  lContext.ReleasePresenter();
  lContext.BuildPresenter();
  EXPECT_EQ(fLog.Builds, 1);
  ASSERT_TRUE(lContext.OverlayCanvas());
  fRig.Passes(1);
  EXPECT_TRUE(Near(Pixel(100, 200), TRgb{0, 255, 0}, 1)) << Text(Pixel(100, 200));
  EXPECT_TRUE(Near(Pixel(500, 30), TRgb{255, 0, 0}, 1));
}

TEST_F(GlLayersTest, NullPresenterLeavesBlack) {
  Start();
  fRig.Passes(1);
  ShowVideo();
  Install();
  fRig.Passes(1);
  EXPECT_FALSE(Near(Pixel(500, 200), TRgb{0, 0, 0}, 0));
  fRig.Context(fHandle).SetPresenter(nullptr);
  fRig.Passes(1);
  const auto lPixels = fRig.Pixels(cWindow);
  for (int y = 0; y < cH; y += 37)
    for (int x = 0; x < cW; x += 41) ASSERT_TRUE(Near(At(lPixels, cW, x, y), TRgb{0, 0, 0}, 0)) << x << "," << y;
}

// A resize addresses the window's own surface, also after another window
// went away.
TEST_F(GlLayersTest, ResizeReachesTheContextsOwnSurface) {
  const std::uint64_t a = fRig.AddWindow(41, 320, 180);
  const std::uint64_t b = fRig.AddWindow(42, 320, 180);
  fRig.Begin();
  fRig.Passes(1);
  fRig.fEngine->ResizeContext(b, 200, 100);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fPlatform->Surface(41)->Width(), 320);
  EXPECT_EQ(fRig.fPlatform->Surface(42)->Width(), 200);
  EXPECT_EQ(fRig.fPlatform->Surface(42)->Height(), 100);
  EXPECT_EQ(fRig.Pixels(42).size(), 200u * 100u * 4u);
  (void)a;
}

// Video and overlay laid out in logical pixels: the overlay's band, a
// one-pixel line and the edge of the behind layer.
class TLogicalPresenter final : public TqtnG3dPresenter {
 public:
  TLogicalPresenter() : TqtnG3dPresenter(TqtnOverlayLayoutRec{}) {}
  void CreateResources() override {
    fGreen = CreateSolidBrush(yrn::TyrnColorF::Create(0, 1, 0, 1));
    fRed = CreateSolidBrush(yrn::TyrnColorF::Create(1, 0, 0, 1));
    fWhite = CreateSolidBrush(yrn::TyrnColorF::Create(1, 1, 1, 1));
  }
  void ReleaseResources() override {
    for (yrn::TyrnCanvasHandle lBrush : {fGreen, fRed, fWhite}) ReleaseResource(lBrush);
  }
  void PaintBehind() override {
    FillRect(yrn::TyrnRectF::Create(0, 0, 50, static_cast<float>(GetHeight())), fGreen);
  }
  void PaintFrame() override {
    const std::int32_t w = GetWidth();
    const std::int32_t h = GetHeight();
    Context()->Device().DrawVideo(*Context(), yrn::TyrnRect{0, 0, w, h}, true);
    FillRect(yrn::TyrnRectF::Create(0, 0, static_cast<float>(w), 30), fRed);
    FillRect(yrn::TyrnRectF::Create(100, 60, 101, 150), fWhite);  // one logical pixel wide
  }

 private:
  yrn::TyrnCanvasHandle fGreen = 0;
  yrn::TyrnCanvasHandle fRed = 0;
  yrn::TyrnCanvasHandle fWhite = 0;
};

// The same window at pixel ratios 1 and 2: at 2 the surface has twice the
// pixels each way, the video fills all of it, every overlay pixel sits
// where it sits at 1, scaled, and a one-pixel line is two device pixels
// wide and sharp (drawn at device resolution, not stretched).
TEST_F(GlLayersTest, AtPixelRatioTwoEverythingFillsTheWindowAtDeviceResolution) {
  constexpr int cLw = 320;
  constexpr int cLh = 180;
  const std::uint64_t lOne = fRig.AddWindow(51, cLw, cLh, 1.0);
  const std::uint64_t lTwo = fRig.AddWindow(52, cLw, cLh, 2.0);
  fRig.Begin();
  fRig.Passes(1);
  ShowVideo();
  for (std::uint64_t lHandle : {lOne, lTwo}) fRig.Context(lHandle).SetPresenter(std::make_shared<TLogicalPresenter>());
  fRig.Passes(2);
  EXPECT_EQ(fRig.fPlatform->Surface(52)->Width(), 2 * cLw);
  EXPECT_EQ(fRig.fPlatform->Surface(52)->Height(), 2 * cLh);
  const auto lPixels1 = fRig.Pixels(51);
  const auto lPixels2 = fRig.Pixels(52);
  ASSERT_EQ(lPixels2.size(), 4u * 4u * cLw * cLh);
  const TRgb lVideo = ExpectedRgb(41, 240, 110, false);
  // The video in the four corners below the band and right of the behind layer.
  for (auto [x, y] : {std::pair{2 * cLw - 2, 62}, std::pair{2 * cLw - 2, 2 * cLh - 2}, std::pair{102, 2 * cLh - 2},
                      std::pair{102, 62}})
    EXPECT_TRUE(Near(At(lPixels2, 2 * cLw, x, y), lVideo, 3)) << x << "," << y << " " << Text(At(lPixels2, 2 * cLw, x, y));
  // Every overlay pixel where it is at ratio 1, scaled.
  int lDiffer = 0;
  for (int y = 0; y < cLh; ++y)
    for (int x = 0; x < cLw; ++x)
      if (!Near(At(lPixels1, cLw, x, y), At(lPixels2, 2 * cLw, 2 * x, 2 * y), 3)) ++lDiffer;
  EXPECT_EQ(lDiffer, 0);
  // The line: device pixels 200 and 201 white, 199 and 202 video.
  EXPECT_TRUE(Near(At(lPixels2, 2 * cLw, 200, 200), TRgb{255, 255, 255}, 0));
  EXPECT_TRUE(Near(At(lPixels2, 2 * cLw, 201, 200), TRgb{255, 255, 255}, 0));
  EXPECT_TRUE(Near(At(lPixels2, 2 * cLw, 199, 200), lVideo, 3)) << Text(At(lPixels2, 2 * cLw, 199, 200));
  EXPECT_TRUE(Near(At(lPixels2, 2 * cLw, 202, 200), lVideo, 3)) << Text(At(lPixels2, 2 * cLw, 202, 200));
  // A change of ratio (the window moved to another screen) follows at once.
  fRig.fEngine->ResizeContext(lTwo, cLw, cLh, 1.5);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fPlatform->Surface(52)->Width(), 480);
  EXPECT_EQ(fRig.fPlatform->Surface(52)->Height(), 270);
  EXPECT_DOUBLE_EQ(fRig.Context(lTwo).PixelRatio(), 1.5);
}

TEST_F(GlLayersTest, DeviceLossReleasesEverythingAndTheRestartRebuilds) {
  Start();
  fRig.Passes(1);
  ShowVideo();
  Install();
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->ProgramCount(), qtnGlProgramCount);
  EXPECT_EQ(fLog.Builds, 1);
  fRig.fPlatform->SimulateReset();
  fRig.Passes(1);
  EXPECT_EQ(fRig.fEngine->State(), qtnG3dStateDeviceLost);
  EXPECT_EQ(fLog.Releases, 1);
  EXPECT_EQ(fRig.fDevice->ProgramCount(), 0);
  EXPECT_EQ(fRig.fDevice->VideoTarget(), 0u);
  EXPECT_NE(fRig.fDevice->LastError().find("reset"), std::string::npos);
  fRig.Passes(3);
  EXPECT_EQ(fRig.fEngine->State(), qtnG3dStateDeviceLost);
  EXPECT_EQ(fLog.Builds, 1);
  // The restart: the contexts of the old run went with its thread.
  fRig.fEngine->Stop();
  fHandle = fRig.AddWindow(cWindow, cW, cH);
  fRig.Begin();
  fRig.Passes(1);
  EXPECT_EQ(fRig.fEngine->State(), qtnG3dStateRendering);
  EXPECT_EQ(fRig.fDevice->ProgramCount(), qtnGlProgramCount);
  ShowVideo();
  Install();
  fRig.Passes(1);
  EXPECT_EQ(fLog.Builds, 2);
  EXPECT_TRUE(Near(Pixel(100, 200), TRgb{0, 255, 0}, 1));
  EXPECT_TRUE(Near(Pixel(500, 200), ExpectedRgb(41, 240, 110, false), 3));
}

TEST_F(GlLayersTest, FailedMakeCurrentIsADeviceFailure) {
  Start();
  Install();
  fRig.Passes(1);
  EXPECT_EQ(fLog.Builds, 1);
  fRig.fPlatform->SetMakeCurrentFails(true);
  fRig.Passes(2);
  EXPECT_EQ(fRig.fEngine->State(), qtnG3dStateDeviceLost);
  EXPECT_EQ(fLog.Releases, 1);
  fRig.fPlatform->SetMakeCurrentFails(false);
}

TEST_F(GlLayersTest, AContextThatCannotBeCreatedGivesStateZero) {
  fRig.fPlatform->SetCreateFails(true);
  Start();
  fRig.Passes(1);
  EXPECT_EQ(fRig.fEngine->State(), qtnG3dStateDeviceLost);
  EXPECT_NE(fRig.fDevice->LastError().find("could not be created"), std::string::npos);
}

TqtnGraphicsGl::TOptions BrokenYuv() {
  TqtnGraphicsGl::TOptions lOptions;
  lOptions.fShaderOverrides["yuv"] = "#version 330 core\nout vec4 oColour;\nvoid main() { oColour = vec4(undeclared); }\n";
  return lOptions;
}

class GlBrokenShaderTest : public GlLayersTest {
 protected:
  GlBrokenShaderTest() : GlLayersTest(BrokenYuv()) {}
};

TEST_F(GlBrokenShaderTest, ABrokenShaderGivesStateZeroAndTheLog) {
  Start();
  fRig.Passes(1);
  EXPECT_EQ(fRig.fEngine->State(), qtnG3dStateDeviceLost);
  const std::string lError = fRig.fDevice->LastError();
  EXPECT_NE(lError.find("\"yuv\" does not compile"), std::string::npos) << lError;
  EXPECT_NE(lError.find("undeclared"), std::string::npos) << lError;
  EXPECT_EQ(fRig.fDevice->ProgramCount(), 0);
}

}  // namespace
}  // namespace qtn::test
