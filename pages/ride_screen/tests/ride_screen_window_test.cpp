// The ride screen on the X display with the real renderer: the GL device
// (one context on the render thread, the video panel's window), the
// FFmpeg player and a generated route video whose frames carry their own
// index. Two screenshots are kept in screenshots/ of the build folder:
// choosing (rows, profile strip, the preview at the start position) and
// riding (the video with the presenter's controls over it). The test also
// runs at a device pixel ratio of 2 (QT_SCALE_FACTOR=2, "_scale2" in the
// screenshots' names): the window has the same logical size, the checks
// are made in the grab's device pixels, and the video, its index band and
// the overlay stand where they stand at ratio 1, scaled.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
#include "render/testing/test_needs.h"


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
// The index band below the riding overlay's top band.
constexpr int cIndexTop = 56;
// The window's logical size: at ratio 2 it still fits a 2560x1440 display.
constexpr int cWindowWidth = 1240;
constexpr int cWindowHeight = 700;

// A point of the riding overlay (logical pixels of the window) and its
// colour at ratio 1.
struct TOverlayPoint {
  const char* What;
  int X;
  int Y;
  QRgb Colour;
};
const TOverlayPoint cRidingOverlay[] = {
    {"the segment strip's yellow line", 150, 67, qRgb(253, 255, 3)},
    {"a green bar of the road profile", 700, 48, qRgb(0, 128, 0)},
    {"the road profile's blue line", 900, 61, qRgb(0, 0, 255)},
    {"the big dial's face", 620, 620, qRgb(23, 23, 23)},
    {"the big dial's centre", 570, 695, qRgb(184, 184, 184)},
    {"the big dial's yellow rim", 615, 563, qRgb(253, 255, 3)},
    {"the big dial's red rim", 700, 567, qRgb(255, 11, 24)},
};

class RideScreenWindow : public RideScreenFixture {
 protected:
  void SetUp() override {
    ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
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
      lParams.IndexTop = cIndexTop;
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

  // The window as the X server shows it, in device pixels.
  QImage Grab() {
    QScreen* lScreen = fHost->screen();
    return lScreen->grabWindow(fHost->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  double Ratio() const { return fHost->devicePixelRatioF(); }

  // The video panel's window in the grab's device pixels.
  QRect PanelRect() const {
    QWidget* lVideo = fPage->VideoContainer();
    const QPoint lOrigin = lVideo->mapTo(fHost.get(), QPoint(0, 0));
    return QRectF(QPointF(lOrigin) * Ratio(), QSizeF(lVideo->size()) * Ratio()).toRect();
  }
  // Where the video shows in the panel: as large as fits, centred.
  QRect VideoRect() const {
    const QRect lPanel = PanelRect();
    const QSize lSize = QSize(cVideoWidth, cVideoHeight).scaled(lPanel.size(), Qt::KeepAspectRatio);
    return QRect(lPanel.topLeft() + QPoint((lPanel.width() - lSize.width()) / 2, (lPanel.height() - lSize.height()) / 2),
                 lSize);
  }

  // The frame index shown: the video's rectangle of the grab scaled to the
  // video's size, its luma read as the test video's index blocks. -1 when
  // the blocks are not clear (an overlay over them, or no video there).
  int ShownFrameIndex(const QImage& aShot) {
    const QImage lVideo = aShot.copy(VideoRect())
                              .scaled(cVideoWidth, cVideoHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_Grayscale8);
    return yrn::yrnReadTestFrameIndex(lVideo.constBits() + cIndexTop * lVideo.bytesPerLine(),
                                      static_cast<std::int32_t>(lVideo.bytesPerLine()), cVideoWidth,
                                      cVideoHeight - cIndexTop);
  }

  // The index band fills the video's width: its four corners (inside the
  // first and the last block, a device pixel in) show that index's blocks,
  // and the test picture's grey lies right below both ends.
  void CheckBandCorners(const QImage& aShot, int aIndex) {
    const QRect lVideo = VideoRect();
    const double lScale = double(lVideo.height()) / cVideoHeight;
    const int lTop = lVideo.top() + int(std::ceil(cIndexTop * lScale)) + 1;
    const int lBottom = lVideo.top() + int((cIndexTop + yrn::yrnTestIndexRows(cVideoHeight)) * lScale) - 2;
    const int lBelow = lBottom + int(4 * lScale);
    const int lLeft = lVideo.left() + 1;
    const int lRight = lVideo.right() - 1;
    const auto lBlock = [&](int aBit) { return (aIndex >> aBit) & 1 ? 255 : 0; };
    const struct {
      int X, Y, Grey;
    } lCorners[] = {{lLeft, lTop, lBlock(0)}, {lRight, lTop, lBlock(15)}, {lLeft, lBottom, lBlock(0)},
                    {lRight, lBottom, lBlock(15)}};
    for (const auto& c : lCorners)
      EXPECT_NEAR(qGray(aShot.pixel(c.X, c.Y)), c.Grey, 40) << "band corner at " << c.X << "," << c.Y;
    for (int x : {lLeft + int(4 * lScale), lRight - int(4 * lScale)}) {
      const int lGrey = qGray(aShot.pixel(x, lBelow));
      EXPECT_TRUE(lGrey > 40 && lGrey < 160) << "no test picture below the band at " << x << "," << lBelow << ": "
                                             << lGrey;
    }
  }

  void Save(const QImage& aShot, const char* aName) {
    std::string lName = aName;
    if (Ratio() != 1.0) lName.insert(lName.size() - 4, "_scale" + std::to_string(int(std::lround(Ratio()))));
    qtnKeepScreenshot(aShot, lName);
  }

  // The riding overlay's points that do not show their colour in aShot,
  // each with where it is and what is there instead.
  std::vector<std::string> OverlayMismatches(const QImage& aShot) const {
    std::vector<std::string> lWrong;
    for (const TOverlayPoint& p : cRidingOverlay) {
      const QColor lSeen = aShot.pixelColor(QPointF(QPointF(p.X, p.Y) * Ratio()).toPoint());
      if (std::abs(lSeen.red() - qRed(p.Colour)) > 24 || std::abs(lSeen.green() - qGreen(p.Colour)) > 24 ||
          std::abs(lSeen.blue() - qBlue(p.Colour)) > 24)
        lWrong.push_back(std::string(p.What) + " at " + std::to_string(p.X) + "," + std::to_string(p.Y) + ": " +
                         lSeen.name().toStdString());
    }
    return lWrong;
  }

  // Heartbeats and events (the page's resize and the render loop) until a
  // grab of the window shows what aShown asks for; that grab, or the last
  // one when the bound runs out. The render thread draws when the machine
  // lets it: a second on a quiet one, much longer beside other work, so the
  // bound is for a heavily loaded machine only.
  QImage RunUntilShown(const std::function<bool(const QImage&)>& aShown) {
    const QDeadlineTimer lUntil(60000);
    for (;;) {
      fPage->Heartbeat(nullptr);
      Pump(100);
      QImage lShot = Grab();
      if (aShown(lShot) || lUntil.hasExpired()) return lShot;
    }
  }
};

TEST_F(RideScreenWindow, ChoosingAndRidingScreenshots) {
  // The pointer away from the description (which hides the profile strip
  // while the pointer is over it).
  QCursor::setPos(2500, 1400);
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, cWindowWidth, cWindowHeight);
  fHost->move(0, 0);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  // The start at 100 m: 10 s into the video, frame 100.
  lPage.SetStartPosition(100, true, nullptr);
  const QImage lChoosing = RunUntilShown([&](const QImage& aShot) {
    return lPage.Engine()->State() == qtnG3dStateRendering && lPage.ContextSize() == lPage.pnlVideo->size() &&
           std::abs(ShownFrameIndex(aShot) - 100) <= 2;
  });
  ASSERT_EQ(lPage.Engine()->State(), qtnG3dStateRendering);
  Save(lChoosing, "ride_screen_choosing.png");
  EXPECT_GT(lPage.RideList()->View()->model()->rowCount(), 0);
  EXPECT_NE(lPage.ProfileStrip()->Ride(), nullptr);
  EXPECT_TRUE(lPage.pnlLeft->isVisible());
  EXPECT_TRUE(lPage.pnlCurrentProfile->isVisible());
  EXPECT_FALSE(lPage.btnRideAnother->isVisible());
  // The render context has the panel's size in device pixels.
  EXPECT_EQ(lPage.ContextPixelRatio(), Ratio());
  EXPECT_EQ(lPage.ContextSize(), lPage.pnlVideo->size());
  const int lIndex = ShownFrameIndex(lChoosing);
  std::printf("preview frame index %d at pixel ratio %g\n", lIndex, Ratio());
  EXPECT_NEAR(lIndex, 100, 2);
  CheckBandCorners(lChoosing, lIndex);

  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 2, true, 8.0f);
  const QSize lWindow(cWindowWidth, cWindowHeight);
  const QImage lRiding = RunUntilShown([&](const QImage& aShot) {
    return lPage.ScreenState() == qtnScreenRiding && lPage.ContextSize() == lWindow &&
           ShownFrameIndex(aShot) >= 100 && OverlayMismatches(aShot).empty();
  });
  EXPECT_EQ(lPage.ScreenState(), qtnScreenRiding);
  EXPECT_FALSE(lPage.pnlLeft->isVisible());
  EXPECT_FALSE(lPage.pnlMainStatus->isVisible());
  EXPECT_FALSE(lPage.btnRideAnother->isVisible());
  Save(lRiding, "ride_screen_riding.png");
  // The video fills the page.
  EXPECT_EQ(lPage.VideoContainer()->size(), lWindow);
  EXPECT_EQ(lPage.ContextSize(), lWindow);
  const int lRidingIndex = ShownFrameIndex(lRiding);
  std::printf("riding frame index %d\n", lRidingIndex);
  EXPECT_GE(lRidingIndex, 100);
  CheckBandCorners(lRiding, lRidingIndex);
  // The overlay where it stands at ratio 1: logical points of the riding
  // presenter's controls (1240 x 700), scaled to device pixels.
  for (const std::string& lWrong : OverlayMismatches(lRiding)) ADD_FAILURE() << lWrong;
  lPage.FinishRide(false, false);
  KeepGlDriversLoaded();
}

// The video window's container makes the page's panels native X windows.
// A layout change moves and resizes them at once; until the page paints
// them and the render thread draws a frame at the new size (seconds on a
// loaded machine), the screen shows what the X server made of them. Here
// neither paints (the render loop is stopped, no event is handled before
// the grab): the old layout must be gone all the same, not moved along
// with its windows and left behind beside them (the screen drawn twice).
TEST_F(RideScreenWindow, ALayoutChangeLeavesNoPixelOfTheOldLayout) {
  QCursor::setPos(2500, 1400);
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, cWindowWidth, cWindowHeight);
  fHost->move(0, 0);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  lPage.SetStartPosition(100, true, nullptr);
  const QImage lChoosing = RunUntilShown([&](const QImage& aShot) {
    return lPage.Engine()->State() == qtnG3dStateRendering && ShownFrameIndex(aShot) > 0;
  });
  ASSERT_EQ(lPage.Engine()->State(), qtnG3dStateRendering);
  ASSERT_GT(ShownFrameIndex(lChoosing), 0) << "no preview to leave behind";
  lPage.Engine()->Pause();

  // To the riding layout: the video panel fills the page, black until its
  // first frame.
  lPage.SetScreenState(qtnScreenRiding, true);
  const QImage lRiding = Grab();
  Save(lRiding, "ride_screen_layout_change_riding.png");
  const QRect lPanel = PanelRect();
  ASSERT_EQ(lPanel.size(), lRiding.size());
  int lOld = 0;
  for (int y = 0; y < lRiding.height(); y += 2)
    for (int x = 0; x < lRiding.width(); x += 2) lOld += qGray(lRiding.pixel(x, y)) > 8;
  EXPECT_EQ(lOld, 0) << "pixels of the choosing layout are left on the riding screen";

  // Back to choosing: the panels come back in their own colour, the video
  // panel black, until each paints.
  lPage.SetScreenState(qtnScreenChoosing, true);
  const QImage lBack = Grab();
  Save(lBack, "ride_screen_layout_change_choosing.png");
  const QRgb lPanelColour = lPage.pnlLeft->palette().color(QPalette::Window).rgb();
  const QRect lLeft(lPage.pnlLeft->mapTo(fHost.get(), QPoint(0, 0)) * Ratio(), lPage.pnlLeft->size() * Ratio());
  int lBlack = 0;
  for (int y = lLeft.top(); y < lLeft.bottom(); y += 2)
    for (int x = lLeft.left(); x < lLeft.right(); x += 2) lBlack += qGray(lBack.pixel(x, y)) < 8;
  EXPECT_EQ(lBlack, 0) << "the riding screen's black is left in the left panel";
  EXPECT_EQ(lBack.pixel(lLeft.center()), lPanelColour);
  const QRect lVideo = PanelRect();
  for (const QPoint& p : {lVideo.topLeft() + QPoint(2, 2), lVideo.center(), lVideo.bottomRight() - QPoint(2, 2)})
    EXPECT_LT(qGray(lBack.pixel(p)), 8) << "the video panel at " << p.x() << "," << p.y();
  lPage.Engine()->Resume();
  KeepGlDriversLoaded();
}

}  // namespace
}  // namespace qtn::test
