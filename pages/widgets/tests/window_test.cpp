// On a real X display (the Xvfb that .ci/run starts): a window with a host
// control and a range slider, checked in a screenshot taken from the X
// server. Skips without a display.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "pages/widgets/range_slider.h"
#include "render/hosts/canvas_host.h"
#include "render/toolkit/text_elements.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace yrn {
namespace {

// Blue over the whole host, a red 40 x 30 box at (20, 20).
class BoxHost : public TyrnControlD2DWinHandle {
 public:
  using TyrnControlD2DWinHandle::TyrnControlD2DWinHandle;
  ~BoxHost() override { DestroyTree(); }

 protected:
  void CreateControls() override {
    fBack = new TyrnBackgroundWithBrush(Root());
    fBack->SetAlign(yrnAlignFill);
    fBox = new TyrnBackgroundWithBrush(Root());
    fBox->SetRect({20, 20, 60, 50});
  }
  void CreateResources() override {
    fBlue = Canvas()->CreateSolidBrush(TyrnColorF::Create(0, 0, 1, 1));
    fRed = Canvas()->CreateSolidBrush(TyrnColorF::Create(1, 0, 0, 1));
    fBack->SetBrush(fBlue);
    fBox->SetBrush(fRed);
  }
  void ReleaseResources() override {
    Canvas()->ReleaseResource(fBlue);
    Canvas()->ReleaseResource(fRed);
  }

 private:
  TyrnBackgroundWithBrush* fBack = nullptr;
  TyrnBackgroundWithBrush* fBox = nullptr;
  TyrnCanvasHandle fBlue = 0;
  TyrnCanvasHandle fRed = 0;
};

QImage ScreenShot(const QWidget& aWindow) {
  QScreen* screen = aWindow.screen();
  const QPoint origin = aWindow.mapToGlobal(QPoint(0, 0));
  // Window 0 is the root window: the picture the X server shows.
  return screen->grabWindow(0, origin.x(), origin.y(), aWindow.width(), aWindow.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

TEST(WindowOnX, HostControlAndRangeSliderShowOnTheScreen) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setGeometry(100, 100, 320, 200);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(255, 255, 255));
  window.setPalette(palette);
  auto* host = new BoxHost(&window);
  host->setGeometry(0, 0, 200, 100);
  auto* slider = new TvpRangeSlider(&window);
  slider->setGeometry(10, 130, 300, 32);
  slider->SetOverrideRulerColor(true);
  slider->SetTickVisible(false);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const QRect ruler = slider->RullerRect().translated(slider->pos());
  const QPoint rulerMiddle = ruler.center();
  QImage shot;
  auto pictureComplete = [&] {
    shot = ScreenShot(window);
    return shot.pixel(30, 30) == qRgb(255, 0, 0) && shot.pixel(150, 80) == qRgb(0, 0, 255) &&
           shot.pixel(rulerMiddle) == qRgb(255, 165, 0);
  };
  // A generous watchdog: the X server shows the picture after a few events.
  for (int i = 0; i < 100 && !pictureComplete(); ++i) QTest::qWait(50);
  ASSERT_FALSE(shot.isNull());
  qtn::qtnKeepScreenshot(shot, "host_and_range_slider.png");
  EXPECT_EQ(shot.pixel(30, 30), qRgb(255, 0, 0));    // the box
  EXPECT_EQ(shot.pixel(150, 80), qRgb(0, 0, 255));   // the background
  EXPECT_EQ(shot.pixel(19, 30), qRgb(0, 0, 255));    // left of the box
  EXPECT_EQ(shot.pixel(250, 50), qRgb(255, 255, 255));  // beside the host: the window
  EXPECT_EQ(shot.pixel(rulerMiddle), qRgb(255, 165, 0));
  EXPECT_EQ(shot.pixel(ruler.left() + 40, ruler.top()), qRgb(255, 165, 0));
  EXPECT_EQ(shot.pixel(ruler.left() + 40, ruler.bottom()), qRgb(255, 165, 0));
  EXPECT_NE(shot.pixel(ruler.left() + 40, ruler.top() - 1), qRgb(255, 165, 0));
  EXPECT_NE(shot.pixel(ruler.left() + 40, ruler.bottom() + 1), qRgb(255, 165, 0));
}

}  // namespace
}  // namespace yrn
