// Contexts, presenters and the overlay canvas facade on the recording
// canvas, pass by pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/engine/g3d_root.h"
#include "render/engine/tests/engine_test_support.h"

namespace qtn::test {
namespace {

using yrn::TyrnCanvasHandle;

// Tests a presenter on one context of the engine test rig, checking the hooks it is called through
// and the calls its overlay canvas records. TLog collects the names of the hooks run and how many
// presenters are alive, so a test can check build order, rebuilds and release. TTestPresenter logs
// each hook and paints on its facade, and adds one TVideoBox that fills it and draws the video in
// front. The PresenterTest fixture adds one 800 x 800 context, starts the engine and begins the
// run before each test, and stops it afterwards. The tests cover the draw order, when the
// presenter is built, resizes and pixel ratio, replacing or removing the presenter, a failed
// overlay, and how the video is fitted.
struct TLog {
  std::vector<std::string> fHooks;
  int fAlive = 0;
  int Count(const std::string& aHook) const {
    int n = 0;
    // Adding the comparison adds 1 for each entry equal to aHook and 0 otherwise.
    for (const auto& h : fHooks) n += h == aHook;
    return n;
  }
};

// A video box: draws the video into the whole tree, and a frame line.
class TVideoBox final : public TqtnG3dControl {
 public:
  TVideoBox(yrn::TyrnControl* aParent, bool aPaintBehind) : TqtnG3dControl(aParent, aPaintBehind) {}
  // Going by the gradient text expected in FacadeForwardsInOrder, the first colour component is
  // printed last, as alpha, so this brush is opaque green.
  void CreateResources() override { fBrush = GetCanvas()->CreateSolidBrush(yrn::TyrnColorF{1, 0, 1, 0}); }
  void ReleaseResources() override { GetCanvas()->ReleaseResource(fBrush); }
  void PaintBehind() override { GetCanvas()->FillRect(yrn::TyrnRectF{0, 0, 10, 10}, fBrush); }
  void PaintInFront() override {
    // With true the video is fitted inside the box: a 640 x 360 video in 800 x 800 scales by 1.25
    // to 800 x 450 and is centred at 0,175,800,625, as VideoOperations expects.
    Presenter()->DrawVideo(yrn::TyrnRectF{0, 0, 800, 800}, true);
    GetCanvas()->DrawLine(yrn::TyrnPoint2F{0, 0}, yrn::TyrnPoint2F{5, 5}, fBrush, 1, 0);
  }

 private:
  TyrnCanvasHandle fBrush = 0;
};

class TTestPresenter final : public TqtnG3dPresenter {
 public:
  TTestPresenter(const TqtnOverlayLayoutRec& aData, TLog& aLog) : TqtnG3dPresenter(aData), fLog(aLog) {
    ++fLog.fAlive;
  }
  ~TTestPresenter() override { --fLog.fAlive; }
  void CreateControls() override {
    fLog.fHooks.push_back("CreateControls");
    // Created inside CreateControls, so its own resources follow the presenter's; this is the
    // third CreateSolidBrush, the second behind FillRect and the DrawLine in the expected op list.
    CreateG3dControl<TVideoBox>(Root()).SetAlign(yrn::yrnAlignClient);
  }
  void CreateResources() override {
    fLog.fHooks.push_back("CreateResources");
    fBrush = CreateSolidBrush(yrn::TyrnColorF{1, 1, 1, 1});
    // An open list of colours reaches the colour-array operation.
    fGradient = CreateLinearGradientBrush({yrn::TyrnColorF{1, 1, 0, 0}, yrn::TyrnColorF{1, 0, 1, 0},
                                           yrn::TyrnColorF{1, 0, 0, 1}},
                                          yrn::TyrnPoint2F{0, 0}, yrn::TyrnPoint2F{0, 100});
  }
  void ReleaseResources() override {
    fLog.fHooks.push_back("ReleaseResources");
    ReleaseResource(fBrush);
    ReleaseResource(fGradient);
  }
  void PaintBehind() override {
    fLog.fHooks.push_back("PaintBehind");
    // Fills the whole bounds once per build, before any front pass.
    FillRect(GetBounds(), fGradient);
  }
  void PaintFrame() override {
    fLog.fHooks.push_back("PaintFrame");
    // Kept so the tests can compare the size the facade reports with the context's size and the
    // overlay's size.
    fWidthSeen = GetWidth();
    fHeightSeen = GetHeight();
    FillRect(yrn::TyrnRectF{1, 2, 3, 4}, fBrush);
  }
  std::int32_t fWidthSeen = 0;
  std::int32_t fHeightSeen = 0;

 private:
  TLog& fLog;
  TyrnCanvasHandle fBrush = 0;
  TyrnCanvasHandle fGradient = 0;
};

// The lambda holds aLog by reference, so the log must outlive every presenter it makes.
TqtnG3dPresenterClass TestPresenter(TLog& aLog) {
  return [&aLog](const TqtnOverlayLayoutRec& aData) { return std::make_shared<TTestPresenter>(aData, aLog); };
}

// Keeps only the operation names, in the order the canvas recorded them.
std::vector<std::string> Ops(const yrn::TyrnRecordingCanvas& aCanvas) {
  std::vector<std::string> lOps;
  for (const auto& lCall : aCanvas.Calls()) lOps.push_back(lCall.Op);
  return lOps;
}

class PresenterTest : public ::testing::Test {
 protected:
  PresenterTest() : fRig(false) {
    fHandle = fRig.Engine().AddContext(21, 800, 800);
    fRig.Engine().Start(0);
    fRig.Engine().RunBegin();
  }
  ~PresenterTest() override { fRig.Engine().Stop(); }
  TqtnG3dContext& Context() { return *fRig.Engine().ContextOf(fHandle); }
  // The static_cast is valid only while the context holds a TTestPresenter.
  TTestPresenter* Presenter() { return static_cast<TTestPresenter*>(Context().Presenter().get()); }

  TEngineRig fRig;
  std::uint64_t fHandle = 0;
  TLog fLog;
};

// The build, then one frame: every call reaches the overlay canvas in
// order; the facade answers the context's size, not the canvas's.
TEST_F(PresenterTest, FacadeForwardsInOrder) {
  // The overlay reports 400 x 300 while the context is 800 x 800, so the checks at the end can
  // tell which one the facade answers.
  fRig.fDevice->SetOverlaySize(400, 300);
  // The expected list shows that the build and the first frame are done before this call returns.
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  auto lOverlay = fRig.fDevice->Overlay(fHandle);
  ASSERT_TRUE(lOverlay);
  // The presenter creates its brush and gradient, then the box its brush; each pass paints the
  // presenter first and then the box. The box's DrawVideo is not an overlay call.
  EXPECT_EQ(Ops(*lOverlay), (std::vector<std::string>{"CreateSolidBrush", "CreateLinearGradientBrush",
                                                       "CreateSolidBrush", "BeginDrawBehind", "FillRect",
                                                       "FillRect", "EndDrawBehind", "BeginDraw", "FillRect",
                                                       "DrawLine", "EndDraw"}));
  EXPECT_EQ(lOverlay->CallTexts("CreateLinearGradientBrush").size(), 1u);
  // rfind at position 0 tests for a prefix; the input {1,1,0,0} is expected as rgba(1,0,0,1). On
  // failure the whole call text is printed.
  EXPECT_EQ(lOverlay->CallTexts("CreateLinearGradientBrush")[0].rfind(
                "CreateLinearGradientBrush(rgba(1,0,0,1)rgba(0,1,0,1)rgba(0,0,1,1); ", 0),
            0u)
      << lOverlay->CallTexts("CreateLinearGradientBrush")[0];
  EXPECT_EQ(fRig.fDevice->CountOf("KeepBehindLayer"), 1);
  // Cleared so that only the next pass's calls are compared.
  lOverlay->ClearCalls();
  fRig.Passes(1);
  // No behind pass here: the behind layer is kept from the build.
  EXPECT_EQ(Ops(*lOverlay), (std::vector<std::string>{"BeginDraw", "FillRect", "DrawLine", "EndDraw"}));
  // One compose for the first frame and one for this pass.
  EXPECT_EQ(fRig.fDevice->CountOf("ComposeLayers"), 2);
  EXPECT_EQ(Presenter()->fWidthSeen, 800);
  EXPECT_EQ(Presenter()->fHeightSeen, 800);
  EXPECT_EQ(lOverlay->GetWidth(), 400);
  EXPECT_EQ(Presenter()->GetBounds().Right, 800);
}

TEST_F(PresenterTest, BuiltAtTheFirstFrameBehindPaintedOncePerBuild) {
  // Set on the context directly, with no pass run, so nothing is built yet.
  Context().SetPresenter(std::make_shared<TTestPresenter>(TqtnOverlayLayoutRec{}, fLog));
  EXPECT_FALSE(Presenter()->Built());
  EXPECT_EQ(fLog.Count("CreateResources"), 0);
  fRig.Passes(1);
  EXPECT_TRUE(Presenter()->Built());
  // Resources come before controls, and the behind layer is painted before the first frame.
  EXPECT_EQ(fLog.fHooks, (std::vector<std::string>{"CreateResources", "CreateControls", "PaintBehind",
                                                    "PaintFrame"}));
  // With the first pass, ten frames: ten PaintFrame and compose calls, but only one behind paint.
  fRig.Passes(9);
  EXPECT_EQ(fLog.Count("PaintFrame"), 10);
  EXPECT_EQ(fLog.Count("PaintBehind"), 1);
  EXPECT_EQ(fRig.fDevice->CountOf("KeepBehindLayer"), 1);
  EXPECT_EQ(fRig.fDevice->CountOf("ComposeLayers"), 10);
  EXPECT_EQ(Presenter()->FrameCount(), 10);
}

// A resize to (0, h) keeps the size but rebuilds (the behind layer again).
TEST_F(PresenterTest, ResizeWithAZeroSideKeepsTheSizeAndRebuilds) {
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  fRig.Passes(1);
  EXPECT_EQ(fLog.Count("CreateResources"), 1);
  fRig.Engine().ResizeContext(fHandle, 0, 500);
  fRig.Passes(1);
  // The device is still given the requested 0 x 500, yet the context keeps 800 x 800 and rebuilds
  // everything. The second CreateOverlay at 800 x 800 comes from that rebuild.
  EXPECT_EQ(fRig.fDevice->CountOf("ResizeContext 1 0x500"), 1);
  EXPECT_EQ(Context().Width(), 800);
  EXPECT_EQ(Context().Height(), 800);
  EXPECT_EQ(fLog.Count("ReleaseResources"), 1);
  EXPECT_EQ(fLog.Count("CreateResources"), 2);
  EXPECT_EQ(fLog.Count("PaintBehind"), 2);
  EXPECT_EQ(fRig.fDevice->CountOf("CreateOverlay 1 800x800"), 2);

  // A size with no zero side is taken and brings a third build.
  fRig.Engine().ResizeContext(fHandle, 640, 480);
  fRig.Passes(1);
  EXPECT_EQ(Context().Width(), 640);
  EXPECT_EQ(Context().Height(), 480);
  EXPECT_EQ(Presenter()->fWidthSeen, 640);
  EXPECT_EQ(fLog.Count("CreateResources"), 3);
}

// A window at device pixel ratio 2: the presenter lays out in the logical
// size, the device's overlay and surface are made for the device pixels; a
// resize with another ratio (the window moved to another screen) follows,
// one without a ratio keeps it. Every frame of a pass begun after a resize
// was posted has the new size.
TEST_F(PresenterTest, PixelRatioReachesTheOverlayAndTheSurface) {
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  // 400 x 300 at ratio 2 gives the device 800 x 600, and the overlay is made at the logical size
  // with @2.
  fRig.Engine().ResizeContext(fHandle, 400, 300, 2.0);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->CountOf("ResizeContext 1 800x600"), 1);
  EXPECT_EQ(fRig.fDevice->CountOf("CreateOverlay 1 400x300 @2"), 1);
  EXPECT_EQ(Presenter()->fWidthSeen, 400);
  EXPECT_EQ(Context().PixelWidth(), 800);
  EXPECT_EQ(Context().PixelHeight(), 600);

  std::vector<TqtnG3dFrameRecord> lFrames;
  fRig.Engine().SetFrameObserver([&](const TqtnG3dFrameRecord& aFrame) { lFrames.push_back(aFrame); });
  fRig.Passes(1);
  fRig.Engine().ResizeContext(fHandle, 500, 250);
  // The number of passes begun when the resize was posted. Frames with a higher Pass must already
  // show the new size.
  const std::uint64_t lPosted = fRig.Engine().PassesBegun();
  fRig.Passes(2);
  fRig.Engine().SetFrameObserver({});
  // One frame from the pass before the resize and two after. 500 x 250 with no ratio keeps 2,
  // which gives 1000 x 500.
  ASSERT_EQ(lFrames.size(), 3u);
  EXPECT_EQ(lFrames[0].PixelWidth, 800);
  EXPECT_LE(lFrames[0].Pass, lPosted);
  for (std::size_t i = 1; i < lFrames.size(); ++i) {
    EXPECT_EQ(lFrames[i].Context, fHandle);
    EXPECT_GT(lFrames[i].Pass, lPosted);
    EXPECT_EQ(lFrames[i].PixelWidth, 1000);
    EXPECT_EQ(lFrames[i].PixelHeight, 500);
  }
  // A side of 0 keeps the size, and no ratio keeps the ratio.
  fRig.Engine().ResizeContext(fHandle, 0, 400);
  fRig.Passes(1);
  EXPECT_EQ(Context().PixelWidth(), 1000);
  // Ratio 2 is still in force, so 500 x 400 becomes 1000 x 800.
  fRig.Engine().ResizeContext(fHandle, 500, 400);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->CountOf("ResizeContext 1 1000x800"), 1);
  EXPECT_DOUBLE_EQ(Context().PixelRatio(), 2.0);
  // At ratio 1.0 the overlay text has no @ suffix, and the pixel size equals the logical size.
  fRig.Engine().ResizeContext(fHandle, 520, 400, 1.0);
  fRig.Passes(1);
  EXPECT_EQ(fRig.fDevice->CountOf("CreateOverlay 1 520x400"), 1);
  EXPECT_EQ(fRig.fDevice->CountOf("CreateOverlay 1 520x400 @"), 0);
  EXPECT_EQ(Context().PixelWidth(), 520);
}

// Setting a presenter rebuilds at the context's own size, not one pixel off.
TEST_F(PresenterTest, SetPresenterRebuildsAtTheContextSize) {
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  // The second factory replaces the first presenter. Every overlay created so far must be 800 x
  // 800, and only one presenter is still alive.
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  fRig.Passes(1);
  EXPECT_EQ(Context().Width(), 800);
  EXPECT_EQ(Context().Height(), 800);
  EXPECT_EQ(fRig.fDevice->CountOf("CreateOverlay 1 800x800"), fRig.fDevice->CountOf("CreateOverlay"));
  EXPECT_EQ(fLog.fAlive, 1);
}

TEST_F(PresenterTest, NullPresenterReleasesTheOldOne) {
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  fRig.Passes(1);
  // Removing the presenter releases its resources and destroys it.
  fRig.SetPresenterDriven(fHandle, nullptr);
  EXPECT_EQ(fLog.Count("ReleaseResources"), 1);
  EXPECT_EQ(fLog.fAlive, 0);
  auto lOverlay = fRig.fDevice->Overlay(fHandle);
  lOverlay->ClearCalls();
  const int lComposed = fRig.fDevice->CountOf("ComposeLayers");
  fRig.Passes(3);
  EXPECT_TRUE(lOverlay->Calls().empty());  // only the black back buffer
  // With no presenter no layers are composed, and the overlay gets no calls; the device still
  // renders the context.
  EXPECT_EQ(fRig.fDevice->CountOf("ComposeLayers"), lComposed);
  EXPECT_EQ(fRig.fDevice->CountOf("RenderContext"), 6);
}

TEST_F(PresenterTest, ContextWithoutAnOverlaySkipsDrawing) {
  // Overlay creation fails, so no presenter hook runs, nothing is composed, and no overlay is
  // released.
  fRig.fDevice->SetOverlayFails(true);
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  fRig.Passes(3);
  EXPECT_TRUE(fLog.fHooks.empty());
  EXPECT_EQ(fRig.fDevice->CountOf("ComposeLayers"), 0);
  EXPECT_EQ(fRig.fDevice->CountOf("ReleaseOverlay"), 0);
  EXPECT_FALSE(Presenter()->Built());
}

// The video fitted into the box by the facade; its rectangle once textures
// exist.
TEST_F(PresenterTest, VideoOperations) {
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  fRig.Passes(1);
  EXPECT_FALSE(Presenter()->IsVideoReady());
  EXPECT_EQ(Presenter()->GetVideoRect().Right, 0);
  // Until a ride opens a video, the box's DrawVideo reaches the device with an empty rectangle and
  // no ready video.
  EXPECT_EQ(fRig.fDevice->CountOf("DrawVideo 1 0,0,0,0 none"), 2);
  auto lRide = fRig.MakeRide("0102_Up", 100);
  fRig.SetRideDriven(lRide.get(), false);  // that pass opens the video
  EXPECT_TRUE(Presenter()->IsVideoReady());
  EXPECT_EQ(Presenter()->GetVideoRect().Right, 640);
  EXPECT_EQ(Presenter()->GetVideoRect().Bottom, 360);
  EXPECT_GE(fRig.fDevice->CountOf("DrawVideo 1 0,175,800,625 ready"), 1);
  Context().DrawVideo(yrn::TyrnRectF{0, 0, 800, 800}, false);
  // With false the video covers the box: 640 x 360 scales by 800/360 to about 1422 x 800. Centred,
  // it runs from -311 to 1111.
  EXPECT_EQ(Context().VideoRect(), (yrn::TyrnRect{-311, 0, 1111, 800}));
}

// A phone clip stored on its side (640 x 360, turned a quarter to show)
// is fitted as it stands.
TEST_F(PresenterTest, ATurnedVideoIsFittedAsItIsShown) {
  // The last argument turns the clip a quarter, so it is shown as 360 x 640.
  fRig.fPlayer->AddVideo(fRig.Entry("0102_Up")->GetVideoFileName(), 640, 360, 400 * 10'000'000LL, 90);
  fRig.SetPresenterDriven(fHandle, TestPresenter(fLog));
  auto lRide = fRig.MakeRide("0102_Up", 100);
  fRig.SetRideDriven(lRide.get(), false);
  ASSERT_TRUE(Presenter()->IsVideoReady());
  EXPECT_EQ(Presenter()->GetVideoRect().Right, 360);
  EXPECT_EQ(Presenter()->GetVideoRect().Bottom, 640);
  Context().DrawVideo(yrn::TyrnRectF{0, 0, 800, 800}, true);
  // Fitted as shown: a scale of 1.25 gives 450 x 800, centred at 175..625.
  EXPECT_EQ(Context().VideoRect(), (yrn::TyrnRect{175, 0, 625, 800}));
}

}  // namespace
}  // namespace qtn::test
