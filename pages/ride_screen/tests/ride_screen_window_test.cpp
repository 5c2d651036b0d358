// The ride screen on the X display with the real renderer: the GL device
// (one context on the render thread, the video panel's window), the
// FFmpeg player and a generated route video whose frames carry their own
// index. Two screenshots are kept in screenshots/ of the build folder:
// choosing (rows, profile strip, the preview at the start position) and
// riding (the video with the presenter's controls over it).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>

#include <cstdlib>
#include <string>

#include "pages/ride_screen/ride_screen_profile.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "render/engine/g3d_manager.h"
#include "render/gl/graphics_gl.h"
#include "render/gl/qt_gl_platform.h"
#include "render/video/rlv_play.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/video_frame_extractor.h"
#include "ridedata/rides/rlv_ride.h"
#include "render/testing/screenshot.h"


namespace qtn::test {
namespace {

// Mesa's GL drivers are unloaded when the display closes at exit; their
// one-time allocations (suppressed by name in .ci/lsan.supp) would then be
// reported from an unknown module. Keeping the loaded drivers resident lets
// the leak checker name them.
void KeepGlDriversLoaded() {
  for (const char* lName : {"libGLX_mesa.so.0", "swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lName, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

constexpr int cVideoWidth = 320;
constexpr int cVideoHeight = 192;

class RideScreenWindow : public RideScreenFixture {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || QGuiApplication::platformName() != "xcb")
      GTEST_SKIP() << "no X display (DISPLAY unset): the window test needs Xvfb";
    // A 300 m route: 31 s of video, one second per 10 m, 10 frames a second.
    fFlatLength = 300;
    fWriteFlatVideo = [](const std::filesystem::path& aFile) {
      yrn::TyrnTestVideoParams lParams;
      lParams.Width = cVideoWidth;
      lParams.Height = cVideoHeight;
      lParams.RateNum = 10;
      lParams.RateDen = 1;
      lParams.FrameCount = 310;
      lParams.Gop = 10;
      lParams.Codec = yrn::TyrnTestVideoCodec::Mpeg4;
      yrn::yrnWriteTestVideo(aFile.string(), lParams);
    };
    fAdjustContext = [](TqtnAppContext& aContext) {
      aContext.NewG3dDevice = []() -> std::shared_ptr<IqtnG3dDevice> {
        TqtnGraphicsGl::TOptions lOptions;
        lOptions.fPlatform = std::make_shared<TqtnQtGlPlatform>(false);
        return std::make_shared<TqtnGraphicsGl>(std::move(lOptions));
      };
      aContext.NewRlvPlayer = []() -> IqtnRlvPlayRef {
        return std::make_shared<TqtnRlvPlay>(std::make_shared<yrn::TyrnVideoFrameExtractor>());
      };
    };
    MakeApp();
  }

  QImage Grab() {
    QScreen* lScreen = fHost->screen();
    return lScreen->grabWindow(fHost->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }

  // The frame index shown in the video panel: the panel's picture scaled to
  // the video's size, its luma read as the test video's index blocks. -1
  // when the blocks are not clear (an overlay over them, or no video).
  int ShownFrameIndex(const QImage& aShot) {
    QWidget* lVideo = fPage->VideoContainer();
    const QPoint lOrigin = lVideo->mapTo(fHost.get(), QPoint(0, 0));
    const QImage lPanel = aShot.copy(QRect(lOrigin, lVideo->size()))
                              .scaled(cVideoWidth, cVideoHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_Grayscale8);
    return yrn::yrnReadTestFrameIndex(lPanel.constBits(), static_cast<std::int32_t>(lPanel.bytesPerLine()),
                                      cVideoWidth, cVideoHeight);
  }

  void Save(const QImage& aShot, const char* aName) { qtnKeepScreenshot(aShot, aName); }

  // Heartbeats and events for aMs (the page's resize and the render loop).
  void Run(int aMs) {
    const QDeadlineTimer lUntil(aMs);
    while (!lUntil.hasExpired()) {
      fPage->Heartbeat(nullptr);
      Pump(100);
    }
  }
};

TEST_F(RideScreenWindow, ChoosingAndRidingScreenshots) {
  // The pointer away from the description (which hides the profile strip
  // while the pointer is over it).
  QCursor::setPos(2500, 1400);
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1920, 1080);
  fHost->move(0, 0);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  // The start at 100 m: 10 s into the video, frame 100.
  lPage.SetStartPosition(100, true, nullptr);
  Run(2500);
  ASSERT_EQ(lPage.Engine()->State(), qtnG3dStateRendering);
  const QImage lChoosing = Grab();
  Save(lChoosing, "ride_screen_choosing.png");
  EXPECT_GT(lPage.RideList()->View()->model()->rowCount(), 0);
  EXPECT_NE(lPage.ProfileStrip()->Ride(), nullptr);
  EXPECT_TRUE(lPage.pnlLeft->isVisible());
  EXPECT_TRUE(lPage.pnlCurrentProfile->isVisible());
  EXPECT_FALSE(lPage.btnRideAnother->isVisible());
  const int lIndex = ShownFrameIndex(lChoosing);
  std::printf("preview frame index %d\n", lIndex);
  EXPECT_NEAR(lIndex, 100, 2);

  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 2, true, 8.0f);
  Run(2500);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenRiding);
  EXPECT_FALSE(lPage.pnlLeft->isVisible());
  EXPECT_FALSE(lPage.pnlMainStatus->isVisible());
  EXPECT_FALSE(lPage.btnRideAnother->isVisible());
  const QImage lRiding = Grab();
  Save(lRiding, "ride_screen_riding.png");
  // The video fills the page.
  EXPECT_GT(lPage.VideoContainer()->width(), 1800);
  lPage.FinishRide(false, false);
  KeepGlDriversLoaded();
}

}  // namespace
}  // namespace qtn::test
