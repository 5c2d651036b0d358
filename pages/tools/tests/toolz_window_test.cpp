// On a real X display (the Xvfb that .ci/run starts): the tools page with a
// loaded climb, checked in a screenshot from the X server (kept in
// the screenshot folder): the route line, the star and the
// triangle, the grade-coloured bars and the navy shading. Skips without a
// display.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "pages/map/map_widget.h"
#include "pages/tools/tests/toolz_fixture.h"
#include "pages/widgets/range_slider.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& aColor, std::ostream* aOut) { *aOut << aColor.name().toStdString(); }
QT_END_NAMESPACE

namespace qtn::test {
namespace {

QImage ScreenShot(const QWidget& aWindow) {
  QScreen* screen = aWindow.screen();
  const QPoint origin = aWindow.mapToGlobal(QPoint(0, 0));
  return screen->grabWindow(0, origin.x(), origin.y(), aWindow.width(), aWindow.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

QColor FromColorRef(std::uint32_t aColor) {
  return QColor(static_cast<int>(aColor & 0xFF), static_cast<int>((aColor >> 8) & 0xFF),
                static_cast<int>((aColor >> 16) & 0xFF));
}

class ToolzOnX : public ToolzFixture {};

TEST_F(ToolzOnX, RouteMarkersProfileAndShading) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  // 6 km: 2 km flat, 2 km at 6 %, 2 km down at 4 %.
  const auto elevation = [](double d) {
    if (d < 2000) return 200.0;
    if (d < 4000) return 200.0 + 0.06 * (d - 2000);
    return 320.0 - 0.04 * (d - 4000);
  };
  const auto file = fRoot / "gpx" / "hill.gpx";
  WriteGpx(file, 601, 10.0, elevation);
  TfrmToolz& page = Page();
  page.setWindowFlag(Qt::FramelessWindowHint);
  page.setGeometry(30, 30, 1200, 800);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  Choose(file);
  ASSERT_NE(page.Route(), nullptr);
  page.mkRange->SetMinPosition(1500);
  page.mkRange->SetMaxPosition(4500);
  QTest::qWait(200);
  const QImage shot = ScreenShot(page);
  qtnKeepScreenshot(shot, "tools_ride_time.png");

  // Profile: navy left of the start and right of the stop, bars by grade.
  QWidget& box = *page.pbProfile;
  const int w = box.width();
  const int h = box.height();
  const float length = page.Route()->Length();
  const TqtnToolzProfile profile = qtnToolzProfile(*page.Route(), w, h, 1500, 4500);
  const auto at = [&](int aX, int aY) { return QColor(shot.pixel(box.mapTo(&page, QPoint(aX, aY)))); };
  EXPECT_EQ(at(1, 1), QColor(0, 0, 128));      // shaded, between bars
  EXPECT_EQ(at(w - 1, 1), QColor(0, 0, 128));  // shaded
  EXPECT_EQ(at(static_cast<int>(w * 3000 / length) + 1, 1).name(), QColor(0, 0, 0).name());  // selected: black
  int checked = 0;
  for (const TqtnToolzBar& bar : profile.Bars) {
    if (bar.Bottom - bar.Top < 3) continue;
    EXPECT_EQ(at((bar.Left + bar.Right) / 2, bar.Bottom - 2), FromColorRef(bar.Color)) << bar.Left;
    ++checked;
  }
  EXPECT_GT(checked, 10);
  // The climbing bars are the 6 % colour, the descent's the -4 % one.
  EXPECT_NE(FromColorRef(profile.Bars[profile.Bars.size() / 2].Color), FromColorRef(profile.Bars.back().Color));

  // Map: the star at the start and the triangle at the stop, blue at
  // opacity 128 over the line; the line halfway between them.
  TqtnMapWidget& map = *page.map;
  const auto mapAt = [&](const TqtnRlvRecord& aR) {
    return QColor(shot.pixel(map.mapTo(&page, map.LatLonToWidget({aR.Latitude, aR.Longitude}).toPoint())));
  };
  for (const float d : {1500.0f, 4500.0f}) {
    const QColor c = mapAt(page.Route()->GetRecordAt(d));
    SCOPED_TRACE(d);
    EXPECT_GT(c.blue(), 150);
    EXPECT_LT(c.red(), 120);
    EXPECT_LT(c.green(), 120);
  }
  // Far from the route: the light grey background (no tile server).
  EXPECT_EQ(QColor(shot.pixel(map.mapTo(&page, QPoint(3, map.height() - 3)))), QColor(211, 211, 211));
  // On the route away from the markers: the line's blue.
  const QColor line = mapAt(page.Route()->GetRecordAt(3000.0f));
  EXPECT_GT(line.blue(), line.red() + 40);
}

}  // namespace
}  // namespace qtn::test
