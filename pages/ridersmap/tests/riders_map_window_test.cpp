// On a real X display (the Xvfb that .ci/run starts), end to end: with the
// settings page open, the race client reaches "Connected" on the loopback
// race-server simulator, the settings page opens the riders map in its map
// host, and two simulated riders appear as orange stars on their routes.
// Screenshots from the X server with tiles from a loopback tile server and
// offline, kept in the screenshot folder. Skips without a
// display.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <fstream>

#include "network/testing/http_test_server.h"
#include "pages/map/map_widget.h"
#include "pages/ridersmap/riders_map_page.h"
#include "pages/ridersmap/tests/riders_map_fixture.h"
#include "pages/settings/testing/settings_fixture.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& aColor, std::ostream* aOut) { *aOut << aColor.name().toStdString(); }
QT_END_NAMESPACE

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

constexpr int kZoom = 8;

QImage ScreenShot(const QWidget& aWindow) {
  QScreen* screen = aWindow.screen();
  const QPoint origin = aWindow.mapToGlobal(QPoint(0, 0));
  return screen->grabWindow(0, origin.x(), origin.y(), aWindow.width(), aWindow.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

void Keep(const QImage& aImage, const char* aName) { qtnKeepScreenshot(aImage, aName); }

// The colour of tile (x, y): blue-green shades, never orange.
QColor TileColor(int aX, int aY) { return QColor(20 + (aX % 4) * 15, 60 + (aY % 4) * 20, 140 + (aX + aY) % 3 * 30); }

std::string Png(const QColor& aColor) {
  QImage image(qtnTileSize, qtnTileSize, QImage::Format_RGB32);
  image.fill(aColor);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// a over b at aAlpha of 255.
QColor Blend(const QColor& aTop, const QColor& aUnder, int aAlpha) {
  const auto mix = [aAlpha](int t, int u) { return (t * aAlpha + u * (255 - aAlpha) + 127) / 255; };
  return QColor(mix(aTop.red(), aUnder.red()), mix(aTop.green(), aUnder.green()), mix(aTop.blue(), aUnder.blue()));
}

bool Near(const QColor& aA, const QColor& aB, int aTolerance) {
  return std::abs(aA.red() - aB.red()) <= aTolerance && std::abs(aA.green() - aB.green()) <= aTolerance &&
         std::abs(aA.blue() - aB.blue()) <= aTolerance;
}

class RidersMapOnX : public TqtnSettingsFixture, public TRidersMapRig {
 protected:
  void SetUp() override {
    ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
    TqtnSettingsFixture::SetUp();
    StartRig();
    qtnRegisterRidersMapPage();
  }
  void TearDown() override {
    if (!::qtn::test::qtnNoXDisplayReason().empty()) return;  // nothing was set up
    TqtnSettingsFixture::TearDown();
    qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, {});
    StopRig();
  }

  // One heartbeat of the main window: the settings page reads the race
  // client's status; the map refreshes on every tenth tick.
  void Beat() {
    TqtnSettingsFixture::fServices->fRaceStatus = fClient->Status();
    TRidersMapRig::fServices.fTick = (TRidersMapRig::fServices.fTick / 10 + 1) * 10;
    fRootPage->Heartbeat(nullptr);
    Pump(3);
  }

  // Opens the settings page, connects and lets the map open with two riders.
  TfrmVclMapZelvoBig* ConnectAndOpenMap() {
    TfrmUser& settings = OpenSettings();
    fRootPage->setWindowFlag(Qt::FramelessWindowHint);
    fRootPage->setGeometry(20, 20, 1400, 900);
    fRootPage->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(fRootPage.get()));
    Beat();
    EXPECT_EQ(fClient->Status(), qtnRideStatusConnecting);
    EXPECT_EQ(settings.ChildPage(), nullptr) << "no map before the race client is connected";

    SendJoinAck();
    EXPECT_EQ(fClient->Status(), qtnRideStatusConnected);
    Beat();
    auto* map = dynamic_cast<TfrmVclMapZelvoBig*>(settings.ChildPage());
    EXPECT_NE(map, nullptr) << "the settings page opened no riders map";
    if (map == nullptr) return nullptr;
    EXPECT_TRUE(PumpUntil([&] { return map->Initialised(); }));
    EXPECT_TRUE(settings.pnlMapHost->isAncestorOf(map));

    SendAllRiders(true, {Rider(501, Sku("0101_Flat"), 1500, 220), Rider(502, Sku("0103_Climb"), 4000, 180)});
    SetNicknames({{501, "Dora"}, {502, "Emil"}});
    Beat();  // builds the routes
    QTest::qWait(100);
    // A view with both routes.
    TqtnMapWidget& m = *map->ecmMap;
    m.SetZoom(kZoom);
    m.SetCenter({42.98, 0.12});
    Beat();  // the stars
    return map;
  }

  // Checks every star: orange at opacity 200 over what lies beneath.
  void CheckStars(TfrmVclMapZelvoBig& aMap, const char* aShot) {
    TqtnMapWidget& m = *aMap.ecmMap;
    const TqtnMapShapeGroup& shapes = m.DefaultShapes();
    ASSERT_EQ(shapes.MarkerCount(), 2);
    std::set<QString> hints;
    for (const TqtnMapMarker& star : shapes.Markers()) hints.insert(star.fHint);
    EXPECT_EQ(hints, (std::set<QString>{"Dora - 220W", "Emil - 180W"}));
    // Stars on their routes.
    const auto& routes = aMap.Routes().Routes;
    const TqtnRlvRecord dora = routes[0].Data->GetRecordAt(1500.0f);
    const TqtnRlvRecord emil = routes[2].Data->GetRecordAt(4000.0f);

    m.DefaultShapes().SetVisible(false);
    QTest::qWait(150);
    const QImage under = ScreenShot(*fRootPage);
    m.DefaultShapes().SetVisible(true);
    QTest::qWait(150);
    const QImage shot = ScreenShot(*fRootPage);
    Keep(shot, aShot);
    for (const TqtnRlvRecord& r : {dora, emil}) {
      const QPoint p = m.mapTo(fRootPage.get(), m.LatLonToWidget({r.Latitude, r.Longitude}).toPoint());
      SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
      ASSERT_TRUE(shot.rect().contains(p));
      const QColor expected = Blend(qtnRidersMapStarColor, QColor(under.pixel(p)), 200);
      EXPECT_TRUE(Near(QColor(shot.pixel(p)), expected, 10))
          << QColor(shot.pixel(p)).name().toStdString() << " expected " << expected.name().toStdString();
    }
  }
};

TEST_F(RidersMapOnX, OfflineConnectedRaceClientOpensTheMapWithTwoStars) {
  TfrmVclMapZelvoBig* map = ConnectAndOpenMap();
  ASSERT_NE(map, nullptr);
  TqtnMapWidget& m = *map->ecmMap;
  EXPECT_EQ(m.TilesInMemory(), 0);
  CheckStars(*map, "riders_map_offline.png");
  // Away from every shape: the dark background.
  const QImage shot = ScreenShot(*fRootPage);
  const QPoint corner = m.mapTo(fRootPage.get(), QPoint(m.width() - 5, m.height() - 5));
  EXPECT_EQ(QColor(shot.pixel(corner)), qtnRidersMapBackground);
}

TEST_F(RidersMapOnX, TilesFromALoopbackServerUnderTheStars) {
  // Every tile of zoom 8 around the view, one colour each.
  const fs::path tiles = fScratch->Path() / "served";
  for (int x = 120; x <= 136; ++x)
    for (int y = 84; y <= 104; ++y) {
      const fs::path file = tiles / "8" / std::to_string(x) / (std::to_string(y) + ".png");
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << Png(TileColor(x, y));
    }
  TqtnHttpTestServer server;
  server.ServeFolder("/tiles/", tiles);
  TRidersMapRig::fServices.fTileServer = {"http://" + server.Host() + "/tiles/{z}/{x}/{y}.png", "", ""};

  TfrmVclMapZelvoBig* map = ConnectAndOpenMap();
  ASSERT_NE(map, nullptr);
  TqtnMapWidget& m = *map->ecmMap;
  const std::size_t visible = m.VisibleTiles().size();
  ASSERT_GT(visible, 0u);
  EXPECT_TRUE(PumpUntil([&] {
    for (const TqtnTileKey& key : m.VisibleTiles())
      if (!m.HasTile(key)) return false;
    return true;
  })) << "tiles did not arrive";
  QTest::qWait(100);
  CheckStars(*map, "riders_map_tiles.png");
  // Away from every shape: the tile's own colour.
  const QImage shot = ScreenShot(*fRootPage);
  const QPoint inMap(m.width() - 5, m.height() - 5);
  const TqtnTileKey key = qtnLatLonToTile(m.WidgetToLatLon(QPointF(inMap)), kZoom);
  EXPECT_EQ(QColor(shot.pixel(m.mapTo(fRootPage.get(), inMap))), TileColor(key.fX, key.fY));
}

}  // namespace
}  // namespace qtn::test
