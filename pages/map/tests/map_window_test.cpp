// On a real X display (the Xvfb that .ci/run starts): a map window with
// tiles from a loopback tile server, a line and star and triangle markers,
// checked in a screenshot taken from the X server; then the same map
// offline (no server): its background with the same shapes. Skips without
// a display.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "network/testing/http_test_server.h"
#include "pages/map/map_widget.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

QImage ScreenShot(const QWidget& aWindow) {
  const QPoint lOrigin = aWindow.mapToGlobal(QPoint(0, 0));
  // Window 0 is the root window: the picture the X server shows.
  return aWindow.screen()
      ->grabWindow(0, lOrigin.x(), lOrigin.y(), aWindow.width(), aWindow.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

QRgb TileRgb(int aX, int aY) { return qRgb(40 + aX * 60, 40 + aY * 60, 200); }

TEST(MapOnX, TilesLineAndMarkersShowOnTheScreenAndOfflineTheBackground) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  const fs::path lRoot = fs::temp_directory_path() / ("zelvo_map_window_" + std::to_string(::getpid()));
  fs::remove_all(lRoot);
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      QImage lTile(256, 256, QImage::Format_RGB32);
      lTile.fill(TileRgb(x, y));
      fs::create_directories(lRoot / "tiles/2" / std::to_string(x));
      lTile.save(QString::fromStdString((lRoot / "tiles/2" / std::to_string(x) / (std::to_string(y) + ".png")).string()),
                 "PNG");
    }
  }
  auto lServer = std::make_unique<test::TqtnHttpTestServer>();
  lServer->ServeFolder("/tiles/", lRoot / "tiles");

  // 512 x 512 at zoom 2 about 0 N 0 E: exactly tiles x 1..2, y 1..2.
  TqtnMapWidget lMap;
  lMap.setWindowFlag(Qt::FramelessWindowHint);
  lMap.setGeometry(100, 100, 512, 512);
  lMap.SetBackgroundColor(QColor(30, 30, 30));
  lMap.SetDiskCacheFolder(lRoot / "cache");
  lMap.SetZoom(2);
  lMap.SetCenter({0, 0});
  lMap.SetTileServer({"http://" + lServer->Host() + "/tiles/{z}/{x}/{y}.png", "", ""});
  TqtnMapLine lLine;
  lLine.fPoints = {lMap.WidgetToLatLon({50, 400}), lMap.WidgetToLatLon({460, 400})};
  lLine.fColor = QColor(255, 0, 0);
  lLine.fWidth = 4;
  lMap.DefaultShapes().AddLine(lLine);
  TqtnMapMarker lStar;
  lStar.fShape = TqtnMarkerShape::Star;
  lStar.fPosition = lMap.WidgetToLatLon({128, 128});
  lStar.fWidth = lStar.fHeight = 26;
  lStar.fColor = QColor(255, 200, 0);
  lStar.fBorderColor = QColor(0, 255, 255);
  lMap.DefaultShapes().AddMarker(lStar);
  TqtnMapMarker lTriangle = lStar;
  lTriangle.fShape = TqtnMarkerShape::Triangle;
  lTriangle.fPosition = lMap.WidgetToLatLon({384, 128});
  lTriangle.fColor = QColor(0, 0, 255);
  lTriangle.fBorderColor = QColor(0, 0, 0);
  lMap.DefaultShapes().AddMarker(lTriangle);
  lMap.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&lMap));

  QImage lShot;
  const auto lComplete = [&] {
    lShot = ScreenShot(lMap);
    return lShot.pixel(64, 64) == TileRgb(1, 1) && lShot.pixel(448, 64) == TileRgb(2, 1) &&
           lShot.pixel(64, 300) == TileRgb(1, 2) && lShot.pixel(448, 300) == TileRgb(2, 2);
  };
  for (int i = 0; i < 200 && !lComplete(); ++i) QTest::qWait(50);
  qtnKeepScreenshot(lShot, "map_window_tiles.png");
  EXPECT_EQ(lShot.pixel(64, 64), TileRgb(1, 1));
  EXPECT_EQ(lShot.pixel(448, 64), TileRgb(2, 1));
  EXPECT_EQ(lShot.pixel(64, 300), TileRgb(1, 2));
  EXPECT_EQ(lShot.pixel(448, 300), TileRgb(2, 2));
  EXPECT_EQ(lShot.pixel(128, 128), qRgb(255, 200, 0));  // the star's middle
  EXPECT_EQ(lShot.pixel(128, 120), qRgb(255, 200, 0));  // its top point
  EXPECT_EQ(lShot.pixel(117, 117), TileRgb(1, 1));      // beside the point
  EXPECT_EQ(lShot.pixel(384, 135), qRgb(0, 0, 255));    // the triangle
  EXPECT_EQ(lShot.pixel(374, 118), TileRgb(2, 1));      // outside its slope
  EXPECT_EQ(lShot.pixel(256, 400), qRgb(255, 0, 0));    // the line
  EXPECT_EQ(lShot.pixel(256, 410), TileRgb(2, 2));

  // Offline: no server. The same shapes over the background.
  lServer.reset();
  lMap.SetTileServer({});
  const auto lOffline = [&] {
    lShot = ScreenShot(lMap);
    return lShot.pixel(64, 64) == qRgb(30, 30, 30);
  };
  for (int i = 0; i < 100 && !lOffline(); ++i) QTest::qWait(50);
  qtnKeepScreenshot(lShot, "map_window_offline.png");
  EXPECT_EQ(lShot.pixel(64, 64), qRgb(30, 30, 30));
  EXPECT_EQ(lShot.pixel(448, 300), qRgb(30, 30, 30));
  EXPECT_EQ(lShot.pixel(128, 128), qRgb(255, 200, 0));
  EXPECT_EQ(lShot.pixel(384, 135), qRgb(0, 0, 255));
  EXPECT_EQ(lShot.pixel(256, 400), qRgb(255, 0, 0));
  fs::remove_all(lRoot);
}

}  // namespace
}  // namespace qtn
