// The map widget without tiles (offscreen): background, lines and markers
// at their pixels and in their order, hover colours, tooltips and clicks,
// the view (fit, zoom limits, drag, wheel, double click, signals), the
// update bracket; the memory cache; the tile server's addresses and
// settings.
#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/framework/testing/plain_text_check.h"
#include "pages/map/map_widget.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"
#include "support/platform/service_settings.h"

// Defined inside Qt's namespace so argument-dependent lookup finds it: gtest then prints a failing
// colour by its name, such as "#ff0000", instead of its raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& aColor, std::ostream* aOut) { *aOut << aColor.name().toStdString(); }
QT_END_NAMESPACE

namespace qtn {
namespace {

namespace fs = std::filesystem;

// The background that SetUp gives the map; each pixel check below that expects no shape compares
// against it.
const QColor cDark(16, 16, 32);
const QColor cRed(255, 0, 0);
const QColor cGreen(0, 255, 0);
const QColor cBlue(0, 0, 255);
const QColor cBlack(0, 0, 0);

// Each test starts from the same 800 x 600 view at zoom 10, inside limits 5 to 13, so
// WidgetToLatLon and LatLonToWidget turn the same pixels into the same points in every test.
class MapWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    fMap.resize(800, 600);
    fMap.SetBackgroundColor(cDark);
    // The limits are set before the zoom so that SetZoom(10) lands inside them;
    // ZoomStaysWithinItsLimits counts its signals from this starting zoom.
    fMap.SetMinZoom(5);
    fMap.SetMaxZoom(13);
    fMap.SetZoom(10);
    fMap.SetCenter({43.181547, 0.150269});
  }
  // grab() renders the widget into a pixmap even when it was never shown, so pixel checks work
  // offscreen.
  QImage Shot() { return fMap.grab().toImage(); }
  // A marker of aSize pixels and aColor at the widget pixel aAt.
  TqtnMapMarker Marker(QPointF aAt, TqtnMarkerShape aShape, QColor aColor, int aSize = 26) {
    // The position comes from the current view, so the marker sits at aAt only while centre and
    // zoom stay as they are; tests add markers before they zoom or drag.
    TqtnMapMarker lMarker;
    lMarker.fPosition = fMap.WidgetToLatLon(aAt);
    lMarker.fShape = aShape;
    lMarker.fWidth = aSize;
    lMarker.fHeight = aSize;
    lMarker.fColor = aColor;
    // Fill and border share one colour, so no check has to care where the border runs; the hover
    // colours stay black unless a test sets its own.
    lMarker.fBorderColor = aColor;
    lMarker.fHoverColor = cBlack;
    lMarker.fHoverBorderColor = cBlack;
    return lMarker;
  }
  TqtnMapWidget fMap;
};

// (799, 599) is the last pixel of the 800 x 600 widget; TilesPending() of 0 shows that no tile
// fetch is outstanding.
TEST_F(MapWidget, WithoutTilesTheMapIsItsBackgroundColour) {
  QImage lShot = Shot();
  EXPECT_EQ(lShot.pixelColor(0, 0), cDark);
  EXPECT_EQ(lShot.pixelColor(799, 599), cDark);
  fMap.SetBackgroundColor(QColor(211, 211, 211));
  lShot = Shot();
  EXPECT_EQ(lShot.pixelColor(400, 300), QColor(211, 211, 211));
  EXPECT_EQ(fMap.TilesPending(), 0);
}

TEST_F(MapWidget, MarkersShowTheirShapeAtTheirPixel) {
  TqtnMapShapeGroup& lGroup = fMap.DefaultShapes();
  lGroup.AddMarker(Marker({100, 100}, TqtnMarkerShape::Rectangle, cRed, 32));
  lGroup.AddMarker(Marker({300, 100}, TqtnMarkerShape::Star, cGreen));
  lGroup.AddMarker(Marker({500, 100}, TqtnMarkerShape::Triangle, cBlue));
  const QImage lShot = Shot();
  // Rectangle: filled to its corners (32 x 32 about the point).
  EXPECT_EQ(lShot.pixelColor(100, 100), cRed);
  // A 32 x 32 square about (100, 100) spans roughly 84 to 115, so 86 and 114 lie just inside its
  // corners and x = 120 lies outside.
  EXPECT_EQ(lShot.pixelColor(86, 86), cRed);
  EXPECT_EQ(lShot.pixelColor(114, 114), cRed);
  EXPECT_EQ(lShot.pixelColor(120, 100), cDark);
  // Star: the middle and the top point are filled; the corners of its box
  // and the notch between the two upper points are not.
  EXPECT_EQ(lShot.pixelColor(300, 100), cGreen);
  // The 26-pixel star's box spans roughly 287 to 313; (289, 89) and (312, 112) are points in that
  // box that the star leaves empty.
  EXPECT_EQ(lShot.pixelColor(300, 90), cGreen);
  EXPECT_EQ(lShot.pixelColor(289, 89), cDark);
  EXPECT_EQ(lShot.pixelColor(312, 112), cDark);
  // Triangle, point up: wide at the bottom, empty at the top corners.
  EXPECT_EQ(lShot.pixelColor(500, 105), cBlue);
  // In the same 26-pixel box, (490, 110) is near the wide base, while (489, 90) and (511, 90) are
  // near the top corners, which the point-up triangle does not reach.
  EXPECT_EQ(lShot.pixelColor(490, 110), cBlue);
  EXPECT_EQ(lShot.pixelColor(489, 90), cDark);
  EXPECT_EQ(lShot.pixelColor(511, 90), cDark);
}

// An opacity of 128 out of 255 over black gives 200 * 128 / 255 ≈ 100 red and 100 * 128 / 255 ≈ 50
// green; a tolerance of 2 absorbs rounding.
TEST_F(MapWidget, OpacityBlendsTheMarkerOverTheMap) {
  fMap.SetBackgroundColor(cBlack);
  TqtnMapMarker lMarker = Marker({200, 200}, TqtnMarkerShape::Rectangle, QColor(200, 100, 0));
  lMarker.fOpacity = 128;
  fMap.DefaultShapes().AddMarker(lMarker);
  // The marker is 26 pixels wide, so its middle pixel shows fill only, never border.
  const QColor lPixel = Shot().pixelColor(200, 200);
  EXPECT_NEAR(lPixel.red(), 100, 2);
  EXPECT_NEAR(lPixel.green(), 50, 2);
  EXPECT_EQ(lPixel.blue(), 0);
}

TEST_F(MapWidget, MarkersDrawAndAreHitInZOrderThenGroupOrder) {
  TqtnMapShapeGroup& lRoutes = fMap.ShapeGroup("routes");
  lRoutes.SetZIndex(1);
  TqtnMapMarker lRoute = Marker({200, 200}, TqtnMarkerShape::Rectangle, cBlue, 32);
  lRoute.fZIndex = 2;
  lRoutes.AddMarker(lRoute);
  // In the default group (z-order 0): below the route marker at the same
  // marker z-order, above it at a higher one.
  fMap.DefaultShapes().AddMarker(Marker({200, 200}, TqtnMarkerShape::Rectangle, cRed, 20));
  EXPECT_EQ(Shot().pixelColor(200, 200), cBlue);
  // Hit testing must agree with painting: the marker drawn on top at a pixel is the one MarkerAt
  // reports there.
  auto lHit = fMap.MarkerAt({200, 200});
  ASSERT_TRUE(lHit);
  EXPECT_EQ(lHit->fGroup, &lRoutes);

  // A local copy is edited and written back with SetMarker; changing the copy alone would leave
  // the map as it was.
  TqtnMapMarker lRider = fMap.DefaultShapes().Marker(0);
  lRider.fZIndex = 3;
  fMap.DefaultShapes().SetMarker(0, lRider);
  EXPECT_EQ(Shot().pixelColor(200, 200), cRed);
  lHit = fMap.MarkerAt({200, 200});
  ASSERT_TRUE(lHit);
  EXPECT_EQ(lHit->fGroup, &fMap.DefaultShapes());
  EXPECT_EQ(lHit->fIndex, 0);
  // Outside the small marker, inside the large one.
  EXPECT_EQ(fMap.MarkerAt({213, 213})->fGroup, &lRoutes);

  // A hidden group neither draws nor is hit.
  lRoutes.SetVisible(false);
  // (213, 213) lies inside the blue 32-pixel square (about 184 to 215) but outside the red
  // 20-pixel one (about 190 to 209), so once routes is hidden only the background shows there.
  EXPECT_EQ(Shot().pixelColor(213, 213), cDark);
  EXPECT_EQ(fMap.MarkerAt({213, 213}), std::nullopt);
  // Asking for a name that already exists returns the same group rather than a new one, while
  // FindShapeGroup gives null for an unknown name.
  EXPECT_EQ(&fMap.ShapeGroup("routes"), &lRoutes);
  EXPECT_EQ(fMap.FindShapeGroup("nothing"), nullptr);
}

TEST_F(MapWidget, LinesRunThroughTheirPointsAndHideAndShow) {
  TqtnMapLine lLine;
  // Both ends lie on row 300 from x = 100 to 700, so with a width of 4, row 310 and x = 750 must
  // stay background.
  lLine.fPoints = {fMap.WidgetToLatLon({100, 300}), fMap.WidgetToLatLon({700, 300})};
  lLine.fColor = cGreen;
  lLine.fWidth = 4;
  fMap.DefaultShapes().AddLine(lLine);
  QImage lShot = Shot();
  EXPECT_EQ(lShot.pixelColor(400, 300), cGreen);
  EXPECT_EQ(lShot.pixelColor(400, 310), cDark);
  EXPECT_EQ(lShot.pixelColor(750, 300), cDark);
  // Lines lie below markers whatever the order of adding.
  fMap.DefaultShapes().AddMarker(Marker({400, 300}, TqtnMarkerShape::Rectangle, cRed));
  // The marker was added after the line, and it still covers the line at (400, 300).
  EXPECT_EQ(Shot().pixelColor(400, 300), cRed);

  fMap.DefaultShapes().SetLinesVisible(false);
  EXPECT_EQ(Shot().pixelColor(200, 300), cDark);
  fMap.DefaultShapes().SetLinesVisible(true);
  EXPECT_EQ(Shot().pixelColor(200, 300), cGreen);
  // ClearAllShapes empties the groups themselves, not only what is drawn, as the marker count of 0
  // shows.
  fMap.ClearAllShapes();
  EXPECT_EQ(Shot().pixelColor(200, 300), cDark);
  EXPECT_EQ(fMap.DefaultShapes().MarkerCount(), 0);
}

TEST_F(MapWidget, TheMarkerUnderTheMouseShowsItsHoverColoursAndHint) {
  TqtnMapMarker lMarker = Marker({300, 300}, TqtnMarkerShape::Rectangle, cRed);
  lMarker.fHoverColor = cGreen;
  lMarker.fHoverBorderColor = cGreen;
  lMarker.fHint = "Col du Tourmalet";
  fMap.DefaultShapes().AddMarker(lMarker);
  // Hover follows real mouse-move events, so the widget is shown and exposed before the mouse
  // moves.
  fMap.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fMap));
  QTest::mouseMove(&fMap, {300, 300});
  ASSERT_TRUE(fMap.HoveredMarker());
  EXPECT_EQ(Shot().pixelColor(300, 300), cGreen);

  // The riders map recolours its markers every second: the marker under a
  // resting mouse keeps its hover colours.
  TqtnMapMarker lRecoloured = fMap.DefaultShapes().Marker(0);
  lRecoloured.fColor = cBlue;
  fMap.DefaultShapes().SetMarker(0, lRecoloured);
  EXPECT_EQ(Shot().pixelColor(300, 300), cGreen);
  ASSERT_TRUE(fMap.HoveredMarker());

  // The ToolTip help event is sent directly, so the test does not wait for the platform's hover
  // delay.
  QHelpEvent lHelp(QEvent::ToolTip, {300, 300}, fMap.mapToGlobal(QPoint(300, 300)));
  QApplication::sendEvent(&fMap, &lHelp);
  EXPECT_EQ(QToolTip::text(), "Col du Tourmalet");
  QToolTip::hideText();

  // Leaving the marker ends the hover, and it now shows the blue it was given while hovered.
  QTest::mouseMove(&fMap, {500, 500});
  EXPECT_FALSE(fMap.HoveredMarker());
  EXPECT_EQ(Shot().pixelColor(300, 300), cBlue);
}

// A route's or a rider's name is shown as it stands: markup in it is
// neither read nor loads what it names.
TEST_F(MapWidget, AHintIsShownAsItStands) {
  QTemporaryDir lDir;
  const QString lPicture = test::qtnPictureMarkup(lDir.path());
  TqtnMapMarker lMarker = Marker({300, 300}, TqtnMarkerShape::Rectangle, cRed);
  lMarker.fHint = lPicture;
  fMap.DefaultShapes().AddMarker(lMarker);
  TqtnMapLine lLine;
  lLine.fPoints = {fMap.WidgetToLatLon({100, 500}), fMap.WidgetToLatLon({700, 500})};
  lLine.fVisible = true;
  lLine.fHint = QStringLiteral("<b>x</b>");
  fMap.DefaultShapes().AddLine(lLine);
  fMap.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fMap));
  // Each case pairs a point with the hint of the shape lying there: the marker at (300, 300), and
  // the line across row 500 at x = 400.
  for (const auto& [lAt, lHint] : {std::pair{QPoint(300, 300), lPicture}, std::pair{QPoint(400, 500), lLine.fHint}}) {
    SCOPED_TRACE(lHint.toStdString());
    QHelpEvent lHelp(QEvent::ToolTip, lAt, fMap.mapToGlobal(lAt));
    QApplication::sendEvent(&fMap, &lHelp);
    ASSERT_TRUE(QToolTip::isVisible());
    QTextDocument lShown;
    lShown.setHtml(QToolTip::text());
    // If Qt could take the tooltip for rich text, the check compares what that text shows once
    // rendered; either way the visible text must equal the hint character for character.
    EXPECT_EQ(Qt::mightBeRichText(QToolTip::text()) ? lShown.toPlainText() : QToolTip::text(), lHint);
    QLabel* lTip = nullptr;
    // The visible tooltip label is found among the top-level widgets by Qt's object name
    // "qtooltip_label".
    for (QWidget* lWidget : QApplication::topLevelWidgets())
      if (lWidget->objectName() == QLatin1String("qtooltip_label") && lWidget->isVisible())
        lTip = qobject_cast<QLabel*>(lWidget);
    ASSERT_NE(lTip, nullptr);
    EXPECT_TRUE(test::qtnShowsNoPicture(*lTip));
    QToolTip::hideText();
  }
}

TEST_F(MapWidget, AClickOnAClickableMarkerOfAClickableGroupIsReported) {
  TqtnMapShapeGroup& lGroup = fMap.ShapeGroup("routes");
  lGroup.AddMarker(Marker({300, 300}, TqtnMarkerShape::Rectangle, cRed));
  TqtnMapMarker lStill = Marker({500, 300}, TqtnMarkerShape::Star, cRed);
  lStill.fClickable = false;
  lGroup.AddMarker(lStill);
  // The spy records MarkerClicked with the group's name and the marker's index as its arguments.
  QSignalSpy lClicks(&fMap, &TqtnMapWidget::MarkerClicked);
  QTest::mouseClick(&fMap, Qt::LeftButton, {}, {300, 300});
  QTest::mouseClick(&fMap, Qt::LeftButton, {}, {500, 300});
  lGroup.SetClickable(false);
  QTest::mouseClick(&fMap, Qt::LeftButton, {}, {300, 300});
  // Of the three clicks, only the first counts: the second hits a marker with fClickable false,
  // and the third comes after the whole group was made unclickable.
  ASSERT_EQ(lClicks.count(), 1);
  EXPECT_EQ(lClicks[0][0].toString(), "routes");
  EXPECT_EQ(lClicks[0][1].toInt(), 0);
}

// The tools page's view of a route: fit to its box, then one level out.
TEST_F(MapWidget, FitToBoundsThenOneLevelOut) {
  // Near 43 N, 0.1 degree of latitude is about 796 pixels at zoom 13, which is taller than 600, so
  // zoom 12 is the largest level at which the box fits.
  const TqtnMapBounds lBox{42.9, 0.1, 43.0, 0.2};
  QSignalSpy lZooms(&fMap, &TqtnMapWidget::ZoomChanged);
  fMap.FitBounds(lBox);
  EXPECT_EQ(fMap.Zoom(), 12);
  // The centre is the middle of the box: (42.9 + 43.0) / 2 = 42.95 and (0.1 + 0.2) / 2 = 0.15.
  EXPECT_NEAR(fMap.Center().fLat, 42.95, 1e-9);
  EXPECT_NEAR(fMap.Center().fLon, 0.15, 1e-9);
  // The fit moves the zoom from 10 to 12 with a single ZoomChanged, not one signal per level.
  ASSERT_EQ(lZooms.count(), 1);
  EXPECT_EQ(lZooms[0][0].toInt(), 12);
  const auto lInside = [&](const TqtnMapBounds& aView) {
    return aView.fSouth <= lBox.fSouth && aView.fNorth >= lBox.fNorth && aView.fWest <= lBox.fWest &&
           aView.fEast >= lBox.fEast;
  };
  EXPECT_TRUE(lInside(fMap.VisibleBounds()));
  // One level further in, the box no longer fits inside the view.
  fMap.ZoomIn();
  EXPECT_FALSE(lInside(fMap.VisibleBounds()));
  fMap.FitBounds(lBox);
  fMap.ZoomOut();
  // The fit gives 12 again, and one level out gives 11, which still shows the whole box.
  EXPECT_EQ(fMap.Zoom(), 11);
  EXPECT_TRUE(lInside(fMap.VisibleBounds()));
  // The limits hold for a fit too.
  fMap.SetMaxZoom(10);
  // With the maximum at 10, a fit that would give 12 stops at 10.
  fMap.FitBounds(lBox);
  EXPECT_EQ(fMap.Zoom(), 10);
}

TEST_F(MapWidget, ZoomStaysWithinItsLimits) {
  QSignalSpy lZooms(&fMap, &TqtnMapWidget::ZoomChanged);
  fMap.SetZoom(20);
  EXPECT_EQ(fMap.Zoom(), 13);
  fMap.ZoomIn();
  EXPECT_EQ(fMap.Zoom(), 13);
  fMap.SetZoom(0);
  EXPECT_EQ(fMap.Zoom(), 5);
  fMap.ZoomOut();
  EXPECT_EQ(fMap.Zoom(), 5);
  // SetZoom(20) is clamped to 13 and SetZoom(0) to 5; ZoomIn at the maximum and ZoomOut at the
  // minimum change nothing and emit nothing.
  EXPECT_EQ(lZooms.count(), 2);  // 10 -> 13 and 13 -> 5 only
  // Limits move the zoom into them; a minimum above the maximum lifts it.
  fMap.SetMinZoom(7);
  EXPECT_EQ(fMap.Zoom(), 7);
  // A minimum of 15 above the maximum of 13 raises the maximum to 15, and the zoom follows it up.
  fMap.SetMinZoom(15);
  EXPECT_EQ(fMap.MaxZoom(), 15);
  EXPECT_EQ(fMap.Zoom(), 15);
  fMap.SetMaxZoom(99);
  EXPECT_EQ(fMap.MaxZoom(), qtnMapZoomCeiling);
}

TEST_F(MapWidget, DragMovesTheMapWithTheMouse) {
  QSignalSpy lBounds(&fMap, &TqtnMapWidget::BoundsChanged);
  const TqtnMapLatLon lGrabbed = fMap.WidgetToLatLon({100, 100});
  QTest::mousePress(&fMap, Qt::LeftButton, {}, {100, 100});
  // The move event is built by hand so that its buttons include the held left button, as a drag
  // needs.
  QMouseEvent lMove(QEvent::MouseMove, QPointF(150, 130), fMap.mapToGlobal(QPointF(150, 130)), Qt::NoButton,
                    Qt::LeftButton, {});
  QApplication::sendEvent(&fMap, &lMove);
  QTest::mouseRelease(&fMap, Qt::LeftButton, {}, {150, 130});
  // The point grabbed at (100, 100) must stay under the mouse, now at (150, 130) after a drag of
  // (50, 30).
  const QPointF lNow = fMap.LatLonToWidget(lGrabbed);
  EXPECT_NEAR(lNow.x(), 150, 1e-6);
  EXPECT_NEAR(lNow.y(), 130, 1e-6);
  EXPECT_GE(lBounds.count(), 1);

  // With dragging turned off, the same press, move and release leave the centre where it was.
  fMap.SetDraggable(false);
  const TqtnMapLatLon lBefore = fMap.Center();
  QTest::mousePress(&fMap, Qt::LeftButton, {}, {100, 100});
  QApplication::sendEvent(&fMap, &lMove);
  QTest::mouseRelease(&fMap, Qt::LeftButton, {}, {150, 130});
  EXPECT_EQ(fMap.Center(), lBefore);
}

TEST_F(MapWidget, WheelAndDoubleClickZoomAboutTheMouse) {
  const TqtnMapLatLon lUnder = fMap.WidgetToLatLon({600, 150});
  // An angle delta of 120 is one standard wheel notch, which is one zoom level here.
  QWheelEvent lUp(QPointF(600, 150), fMap.mapToGlobal(QPointF(600, 150)), {}, QPoint(0, 120), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
  QApplication::sendEvent(&fMap, &lUp);
  EXPECT_EQ(fMap.Zoom(), 11);
  // The zoom is about the mouse, so the point under (600, 150) stays at that pixel.
  QPointF lAt = fMap.LatLonToWidget(lUnder);
  EXPECT_NEAR(lAt.x(), 600, 1e-6);
  EXPECT_NEAR(lAt.y(), 150, 1e-6);
  QWheelEvent lDown(QPointF(600, 150), fMap.mapToGlobal(QPointF(600, 150)), {}, QPoint(0, -120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&fMap, &lDown);
  EXPECT_EQ(fMap.Zoom(), 10);
  // A fine wheel zooms once its steps add up to one notch.
  QWheelEvent lFine(QPointF(600, 150), fMap.mapToGlobal(QPointF(600, 150)), {}, QPoint(0, 40), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  // 40 + 40 = 80 falls short of a notch; the third fine step reaches 120 and zooms in.
  QApplication::sendEvent(&fMap, &lFine);
  QApplication::sendEvent(&fMap, &lFine);
  EXPECT_EQ(fMap.Zoom(), 10);
  QApplication::sendEvent(&fMap, &lFine);
  EXPECT_EQ(fMap.Zoom(), 11);
  // The fine steps were used up by that zoom, so one notch down returns to 10.
  QApplication::sendEvent(&fMap, &lDown);
  EXPECT_EQ(fMap.Zoom(), 10);

  QSignalSpy lDoubleClicks(&fMap, &TqtnMapWidget::MapDoubleClick);
  // A double click zooms in by one level and also emits MapDoubleClick.
  QTest::mouseDClick(&fMap, Qt::LeftButton, {}, {200, 400});
  EXPECT_EQ(fMap.Zoom(), 11);
  EXPECT_EQ(lDoubleClicks.count(), 1);

  fMap.SetWheelZoom(false);
  fMap.SetDoubleClickZoom(false);
  // With both kinds of zoom turned off, the zoom stays at 11, yet MapDoubleClick is still emitted,
  // which is why the count reaches 2.
  QApplication::sendEvent(&fMap, &lUp);
  QTest::mouseDClick(&fMap, Qt::LeftButton, {}, {200, 400});
  EXPECT_EQ(fMap.Zoom(), 11);
  EXPECT_EQ(lDoubleClicks.count(), 2);
}

TEST_F(MapWidget, ChangesInsideTheUpdateBracketRepaintOnceAtItsEnd) {
  int lPaints = 0;
  struct TCounter : QObject {
    int* fCount;
    explicit TCounter(int* aCount) : fCount(aCount) {}
    // The filter only counts paint events; returning false lets each one reach the widget.
    bool eventFilter(QObject*, QEvent* aEvent) override {
      if (aEvent->type() == QEvent::Paint) ++*fCount;
      return false;
    }
  } lCounter(&lPaints);
  fMap.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fMap));
  // Paints caused by showing the widget are delivered before the filter goes in, so they do not
  // count.
  QApplication::processEvents();
  fMap.installEventFilter(&lCounter);

  // Brackets nest: after the inner EndUpdate the map is still updating, and the 50 added markers
  // must cause no paint until the outer one ends.
  fMap.BeginUpdate();
  fMap.BeginUpdate();
  for (int i = 0; i < 50; ++i) fMap.DefaultShapes().AddMarker(Marker({10.0 + i, 10}, TqtnMarkerShape::Star, cRed));
  fMap.EndUpdate();
  QTest::qWait(50);
  EXPECT_EQ(lPaints, 0);
  EXPECT_TRUE(fMap.Updating());
  fMap.EndUpdate();
  QTest::qWait(50);
  // The outer EndUpdate leads to exactly one paint for all 50 additions.
  EXPECT_EQ(lPaints, 1);
  fMap.removeEventFilter(&lCounter);
}

TEST(MapShapes, IndexesOutsideTheListRaise) {
  TqtnMapShapeGroup lGroup("g");
  EXPECT_THROW(lGroup.Marker(0), std::out_of_range);
  // AddMarker returns the new marker's index, 0 then 1, so index 2 is just past the end.
  EXPECT_EQ(lGroup.AddMarker({}), 0);
  EXPECT_EQ(lGroup.AddMarker({}), 1);
  EXPECT_THROW(lGroup.SetMarker(2, {}), std::out_of_range);
  EXPECT_THROW(lGroup.Line(-1), std::out_of_range);
}

// With room for 3 tiles, Find counts as a use, so after it (1, 1, 0) is the oldest unused tile and
// the one that a fourth Insert pushes out.
TEST(TileMemoryCache, TheLeastRecentlyUsedTileGoesFirst) {
  TqtnTileMemoryCache lCache(3);
  QImage lImage(1, 1, QImage::Format_RGB32);
  lCache.Insert({1, 0, 0}, lImage);
  lCache.Insert({1, 1, 0}, lImage);
  lCache.Insert({1, 0, 1}, lImage);
  ASSERT_NE(lCache.Find({1, 0, 0}), nullptr);  // now the most recent
  lCache.Insert({1, 1, 1}, lImage);
  EXPECT_EQ(lCache.Size(), 3u);
  EXPECT_TRUE(lCache.Contains({1, 0, 0}));
  EXPECT_FALSE(lCache.Contains({1, 1, 0}));
  // Shrinking the capacity to 1 keeps only the most recently used tile, (1, 1, 1).
  lCache.SetCapacity(1);
  EXPECT_TRUE(lCache.Contains({1, 1, 1}));
  EXPECT_EQ(lCache.Size(), 1u);
  // Defaults: 4096 tiles for a cache made without arguments and for the map's own cache, and 12000
  // days for the map's disk cache.
  EXPECT_EQ(TqtnTileMemoryCache().Capacity(), 4096u);
  TqtnMapWidget lMap;
  EXPECT_EQ(lMap.MemoryCacheSize(), 4096);
  EXPECT_EQ(lMap.DiskCacheDays(), 12000);
}

// Besides its 4096 tiles the cache keeps a bound in bytes of pixels; the
// tile just put in stays even when it alone is over the bound.
TEST(TileMemoryCache, ABoundInBytesBesidesTheTileCount) {
  constexpr std::int64_t cMiB = 1 << 20;
  TqtnTileMemoryCache lCache(4096, 3 * cMiB);
  // Format_RGB32 takes 4 bytes a pixel: 256 * 256 * 4 = 256 KiB and 512 * 512 * 4 = 1 MiB, so 12
  // small tiles fill the 3 MiB bound exactly.
  const QImage lSmall(256, 256, QImage::Format_RGB32);  // 256 KiB
  const QImage lLarge(512, 512, QImage::Format_RGB32);  // 1 MiB
  for (int i = 0; i < 12; ++i) lCache.Insert({5, i, 0}, lSmall);
  EXPECT_EQ(lCache.Size(), 12u);
  EXPECT_EQ(lCache.Bytes(), 3 * cMiB);
  ASSERT_NE(lCache.Find({5, 0, 0}), nullptr);
  // A 13th small tile goes over the bound; (5, 0, 0) was just used by Find, so (5, 1, 0) is the
  // one removed.
  lCache.Insert({5, 12, 0}, lSmall);
  EXPECT_EQ(lCache.Size(), 12u);
  EXPECT_TRUE(lCache.Contains({5, 0, 0}));
  EXPECT_FALSE(lCache.Contains({5, 1, 0}));
  // A large tile takes the room of four small ones.
  lCache.Insert({5, 13, 0}, lLarge);
  // The 1 MiB tile pushes out the four oldest small ones, (5, 2, 0) to (5, 5, 0), which leaves 8
  // small tiles plus the large one: 9 tiles and 3 MiB.
  EXPECT_EQ(lCache.Size(), 9u);
  EXPECT_EQ(lCache.Bytes(), 3 * cMiB);
  EXPECT_FALSE(lCache.Contains({5, 5, 0}));
  EXPECT_TRUE(lCache.Contains({5, 6, 0}));
  // A tile put in again counts once, with its new size.
  lCache.Insert({5, 13, 0}, lSmall);
  // Replacing the large tile with a small one: 3 MiB - 1 MiB + 256 KiB = 9/4 MiB.
  EXPECT_EQ(lCache.Bytes(), 9 * cMiB / 4);
  lCache.Insert({5, 14, 0}, lLarge);
  // At a bound of 512 KiB every older tile goes; the 1 MiB tile just put in stays although it
  // alone exceeds the bound.
  lCache.SetByteCapacity(cMiB / 2);
  EXPECT_EQ(lCache.Size(), 1u);
  EXPECT_TRUE(lCache.Contains({5, 14, 0}));
  EXPECT_EQ(lCache.Bytes(), cMiB);
  lCache.Clear();
  EXPECT_EQ(lCache.Bytes(), 0);
}

// The map's bound comes from "map_tile_memory_bytes" of service.ini; 1 GiB
// when it is missing or out of range.
TEST(TileMemoryCache, TheMapsBoundInBytesIsASetting) {
  // 1 << 30 bytes is 1 GiB, the fallback bound.
  EXPECT_EQ(TqtnTileMemoryCache().ByteCapacity(), std::int64_t{1} << 30);
  EXPECT_EQ(TqtnMapWidget().MemoryCacheBytes(), std::int64_t{1} << 30) << "the shipped setting";
  // The process id in the folder's name keeps concurrent runs from sharing one service.ini.
  const fs::path lFolder = fs::temp_directory_path() / ("zelvo_map_bytes_" + std::to_string(::getpid()));
  fs::create_directories(lFolder);
  // 2 MiB is taken as written; 1000 counts as out of range, "lots" is not a number, and a missing
  // key falls back in the same way, so all three give 1 GiB.
  const std::pair<const char*, std::int64_t> lCases[] = {
      {"map_tile_memory_bytes = 2097152\n", 2097152},
      {"map_tile_memory_bytes = 1000\n", std::int64_t{1} << 30},
      {"map_tile_memory_bytes = lots\n", std::int64_t{1} << 30},
      {"other = 1\n", std::int64_t{1} << 30},
  };
  for (const auto& [lText, lBytes] : lCases) {
    std::ofstream(lFolder / "service.ini") << lText;
    yrn::yrnSetServiceSettingsFile(lFolder / "service.ini");
    EXPECT_EQ(TqtnMapWidget().MemoryCacheBytes(), lBytes) << lText;
  }
  // An empty path drops the temporary file; the later checks of the shipped files rely on this
  // reset.
  yrn::yrnSetServiceSettingsFile({});
  fs::remove_all(lFolder);
}

TEST(TileServer, AddressesPutInTheNumbersAndTheEncodedKeys) {
  // The numbers go in as z, x and y; the keys are percent-encoded, so space becomes %20, "/"
  // becomes %2F and "&" becomes %26.
  const TqtnTileServer lServer{"https://maps.example/{z}/{x}/{y}.png?id={app_id}&code={app_code}", "ab C/1", "x&y"};
  EXPECT_TRUE(lServer.Usable());
  EXPECT_EQ(lServer.TileUrl({13, 4290, 2868}), "https://maps.example/13/4290/2868.png?id=ab%20C%2F1&code=x%26y");
  // The cache folder is named by the SHA-1 hex of the template, so each address template gets a
  // folder of its own.
  EXPECT_EQ(lServer.CacheFolderName(), yrn::yrnSha1Hex(lServer.fTemplate));
  EXPECT_EQ(qtnTileFileName({13, 4290, 2868}), "13_4290_2868.tile");
  // Rejected templates: an empty one, non-http schemes, a missing host, a space in the path, and a
  // missing scheme; an unusable server gives an empty address.
  for (const char* lBad : {"", "ftp://host/{z}", "file:///tmp/{z}", "http:///{z}", "http://host/a b/{z}",
                           "maps.example/{z}/{x}/{y}"}) {
    const TqtnTileServer lOther{lBad, "", ""};
    EXPECT_FALSE(lOther.Usable()) << lBad;
    EXPECT_EQ(lOther.TileUrl({1, 0, 0}), "") << lBad;
  }
}

TEST(TileServer, SettingsGiveTheTemplateAndTheKeys) {
  const fs::path lFolder = fs::temp_directory_path() / ("zelvo_map_settings_" + std::to_string(::getpid()));
  fs::create_directories(lFolder);
  std::ofstream(lFolder / "service.ini") << "map_tile_url = http://127.0.0.1:9/{app_id}/{app_code}/{z}/{x}/{y}\n";
  std::ofstream(lFolder / "keys.ini") << "map_tile_app_id = 4142\nmap_tile_app_code = 2d5f\n";
  yrn::yrnSetServiceSettingsFile(lFolder / "service.ini");
  yrn::yrnSetProgramKeyFile(lFolder / "keys.ini");
  const TqtnTileServer lServer = qtnTileServerFromSettings();
  EXPECT_EQ(lServer.fAppId, "AB");
  EXPECT_EQ(lServer.fAppCode, "-_");
  EXPECT_EQ(lServer.TileUrl({2, 1, 3}), "http://127.0.0.1:9/AB/-_/2/1/3");
  // Keys missing: empty, nothing raised.
  std::ofstream(lFolder / "keys.ini") << "other = 00\n";
  // std::ofstream truncates by default, so keys.ini now holds only an unrelated key.
  yrn::yrnSetProgramKeyFile(lFolder / "keys.ini");
  EXPECT_EQ(qtnTileServerFromSettings().fAppId, "");
  yrn::yrnSetServiceSettingsFile({});
  yrn::yrnSetProgramKeyFile({});
  fs::remove_all(lFolder);

  // The shipped files: no address, and an account of 20 and 22 characters.
  EXPECT_EQ(qtnTileServerFromSettings().fTemplate, "");
  // The shipped key file holds both keys, of 20 and 22 characters.
  EXPECT_EQ(yrn::yrnProgramKey("map_tile_app_id").size(), 20u);
  EXPECT_EQ(yrn::yrnProgramKey("map_tile_app_code").size(), 22u);
}

}  // namespace
}  // namespace qtn
