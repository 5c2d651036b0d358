// On a real X display: the settings page's grade-reduction tab where the
// main window puts it, at 1920 x 1080 (scale 1) and at 1280 x 720 logical
// pixels (scale 2: the test runs a second time as "scale2."). The range
// slider under the graph shows its track whole and both thumbs, each thumb
// under the graph's x of its grade; every row of the tab is shown whole.
// Screenshots: settings_grade_tab_scale<1|2>.png.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <cmath>
#include <tuple>
#include <string>

#include "pages/settings/settings_controls.h"
#include "pages/settings/testing/settings_fixture.h"
#include "pages/widgets/range_slider.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn::test {
namespace {

// The main window's menu and status bars (41 and 24 pixels high).
constexpr int cBars = 41 + 24;

class GradeTabOnX : public TqtnSettingsFixture {
 protected:
  // The screen's picture of aWidget's area, in device pixels.
  static QImage Shot(const QWidget& aWidget) {
    const QPoint lOrigin = aWidget.mapToGlobal(QPoint(0, 0));
    return aWidget.screen()
        ->grabWindow(0, lOrigin.x(), lOrigin.y(), aWidget.width(), aWidget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
};

// Grey levels apart: a pixel of something drawn against the background.
bool Differs(QRgb aPixel, QRgb aBackground) {
  return std::abs(qRed(aPixel) - qRed(aBackground)) + std::abs(qGreen(aPixel) - qGreen(aBackground)) +
             std::abs(qBlue(aPixel) - qBlue(aBackground)) >
         24;
}

TEST_F(GradeTabOnX, TheSliderShowsItsTrackAndThumbsUnderTheGraphAndEveryRowIsWhole) {
  ZELVO_NEED(qtnNoXDisplayReason());
  const double lRatio = QGuiApplication::primaryScreen()->devicePixelRatio();
  // The main window at 1920 x 1080 device pixels; at scale 2 the whole
  // 2560 x 1440 screen, 1280 x 720 logical.
  const QSize lWindow = lRatio > 1.5 ? QGuiApplication::primaryScreen()->size() : QSize(1920, 1080);
  TfrmUser& lPage = OpenSettings();
  fRootPage->setWindowFlag(Qt::FramelessWindowHint);
  fRootPage->setGeometry(0, 41, lWindow.width(), lWindow.height() - cBars);
  fRootPage->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fRootPage.get()));
  lPage.SelectTab(TfrmUser::tabGrade);
  lPage.rsClamp->SetMaxPosition(10);
  lPage.rsClamp->SetMinPosition(5);
  QTest::qWait(300);
  const QImage lShot = Shot(*fRootPage);
  qtnKeepScreenshot(lShot, "settings_grade_tab_scale" + std::to_string(std::lround(lRatio)) + ".png");
  auto Device = [&](QPoint aLogical) { return QPoint(std::lround(aLogical.x() * lRatio), std::lround(aLogical.y() * lRatio)); };
  auto At = [&](const QWidget* aWidget, QPoint aPoint) { return lShot.pixel(Device(aWidget->mapTo(fRootPage.get(), aPoint))); };
  const yrn::TvpRangeSlider& lSlider = *lPage.rsClamp;
  const TqtnPaintBox& lGraph = *lPage.pb;
  const QRgb lBackground = At(&lSlider, QPoint(1, 1));

  // The ruler starts under the graph's left edge and is as long as the
  // graph is wide.
  const QRect lRuler = lSlider.RullerRect();
  EXPECT_EQ(lSlider.mapTo(fRootPage.get(), lRuler.topLeft()).x(), lGraph.mapTo(fRootPage.get(), QPoint(0, 0)).x());
  EXPECT_EQ(lRuler.width(), lGraph.width());

  // The track is whole: along its middle, every pixel outside the thumbs
  // shows the track, not the background.
  const QRect lMinThumb = lSlider.ThumbRect(false);
  const QRect lMaxThumb = lSlider.ThumbRect(true);
  int lGaps = 0;
  for (int x = lRuler.left() + 2; x < lRuler.right() - 1; ++x) {
    const QPoint p(x, lRuler.center().y());
    if (lMinThumb.contains(p) || lMaxThumb.contains(p)) continue;
    lGaps += !Differs(At(&lSlider, p), lBackground);
  }
  EXPECT_EQ(lGaps, 0) << "the track shows gaps";

  // Each thumb lies whole inside the slider and stands under the graph's x
  // of its grade (a = 5, b = 10: a quarter and half the graph's width; the
  // minimum thumb's point one pixel before it): there its pointing edge
  // shows on the screen in every row of the thumb above the ruler.
  for (const auto& [lThumb, lGrade, lBefore] : {std::tuple{lMinThumb, 5, 1}, std::tuple{lMaxThumb, 10, 0}}) {
    SCOPED_TRACE(lGrade);
    EXPECT_TRUE(lSlider.rect().contains(lThumb)) << "the thumb is cut by the slider";
    const QPoint lOnGraph(int(std::lround(lGrade / 20.0 * lGraph.width())) - lBefore, 0);
    const int lX = lSlider.mapFrom(fRootPage.get(), lGraph.mapTo(fRootPage.get(), lOnGraph)).x();
    EXPECT_TRUE(lThumb.left() <= lX && lX <= lThumb.right()) << "not under the graph's x of its grade";
    int lShown = 0;
    for (int y = lThumb.top(); y < lRuler.top(); ++y) {
      bool lEdge = false;
      for (int x = lX - 1; x <= lX + 1; ++x) lEdge = lEdge || Differs(At(&lSlider, QPoint(x, y)), lBackground);
      lShown += lEdge;
    }
    EXPECT_EQ(lShown, lRuler.top() - lThumb.top()) << "the thumb's edge does not show under the graph's x";
  }
  EXPECT_TRUE(lSlider.visibleRegion().contains(lSlider.rect())) << "the slider is cut";

  // Every row of the tab whole: not clipped by the tab's panel, not
  // squeezed below its own height, its text not cut, and no scrolling.
  QWidget* lTab = lPage.ntbSettings->currentWidget();
  const auto* lScroll = qobject_cast<const QScrollArea*>(lPage.ntbSettings->parentWidget()->parentWidget());
  ASSERT_NE(lScroll, nullptr);
  const QRect lViewport(lScroll->viewport()->mapTo(fRootPage.get(), QPoint(0, 0)), lScroll->viewport()->size());
  for (QWidget* lRow : lTab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!lRow->isVisible()) continue;
    SCOPED_TRACE(lRow->metaObject()->className() + std::string(" ") + lRow->objectName().toStdString());
    const QRect lOnPage(lRow->mapTo(fRootPage.get(), QPoint(0, 0)), lRow->size());
    EXPECT_TRUE(lViewport.contains(lOnPage)) << "outside the tab's panel";
    EXPECT_TRUE(lRow->visibleRegion().contains(lRow->rect())) << "cut";
    EXPECT_GE(lRow->height(), lRow->minimumSizeHint().height()) << "squeezed";
    if (const auto* lLabel = qobject_cast<const QLabel*>(lRow); lLabel && !lLabel->text().isEmpty()) {
      EXPECT_LE(lLabel->fontMetrics().horizontalAdvance(lLabel->text()), lLabel->contentsRect().width()) << "text cut";
    }
    if (const auto* lBox = qobject_cast<const QCheckBox*>(lRow)) {
      EXPECT_GE(lBox->width(), lBox->sizeHint().width()) << "text cut";
    }
    if (const auto* lCombo = qobject_cast<const QComboBox*>(lRow)) {
      EXPECT_GE(lCombo->width(), lCombo->sizeHint().width()) << "text cut";
    }
  }
  EXPECT_FALSE(lScroll->verticalScrollBar()->isVisible()) << "the tab does not fit its panel";
}

}  // namespace
}  // namespace qtn::test
