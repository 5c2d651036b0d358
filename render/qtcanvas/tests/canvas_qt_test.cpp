/*
 * Google Test checks of TyrnCanvasQt that draw into small canvases and read back exact pixels of
 * Image(). Each test builds its own canvas and handles, draws between BeginDraw and EndDraw, and
 * then inspects the result through the pixel helpers below. The CanvasQtBitmaps fixture writes PNG
 * files into a temporary directory for the loader tests. Several tests depend on handles in a
 * fresh canvas being numbered from 1. The font tests expect the Liberation faces to be installed,
 * and the resource test expects images/green_6x3.png to be compiled in.
 */
#include "render/qtcanvas/canvas_qt.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFontInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/io/stream.h"

namespace yrn {
namespace {

// Colours are given alpha first, {a, r, g, b}, as the red and blue pixel checks bear out.
constexpr TyrnColorF kRed{1, 1, 0, 0};
constexpr TyrnColorF kBlue{1, 0, 0, 1};
constexpr TyrnColorF kGreen{1, 0, 1, 0};

QRgb Pixel(const TyrnCanvasQt& aCanvas, int aX, int aY) { return aCanvas.Image().pixel(aX, aY); }
// These compare exact opaque values, so any antialiased coverage fails; the tests pick pixels well
// inside shapes or on pixel-aligned edges.
bool IsRed(QRgb aPixel) { return aPixel == qRgba(255, 0, 0, 255); }
bool IsBlue(QRgb aPixel) { return aPixel == qRgba(0, 0, 255, 255); }
// Only alpha is checked; anything left untouched after BeginDraw's clear is transparent.
bool Empty(QRgb aPixel) { return qAlpha(aPixel) == 0; }

// The bounding box of pixels with any alpha, or an invalid rect.
QRect InkBox(const QImage& aImage) {
  // A default QRect is null, and uniting it with a 1x1 rect yields that rect, so the box grows one
  // inked pixel at a time.
  QRect box;
  for (int y = 0; y < aImage.height(); ++y) {
    for (int x = 0; x < aImage.width(); ++x) {
      if (qAlpha(aImage.pixel(x, y)) > 0) box = box.united(QRect(x, y, 1, 1));
    }
  }
  return box;
}

TEST(CanvasQt, CannotBeMadeWithoutAnArea) {
  EXPECT_THROW(TyrnCanvasQt(0, 10), EyrnCanvas);
  EXPECT_THROW(TyrnCanvasQt(10, 0), EyrnCanvas);
  TyrnCanvasQt canvas(10, 10);
  // A bitmap canvas under one pixel wide is rejected, just as the constructor rejects zero sides.
  EXPECT_THROW(canvas.CreateBitmapCanvas(0.5f, 10), EyrnCanvas);
}

TEST(CanvasQt, SizeIsInDipsAtThePixelRatio) {
  // 301 pixels at ratio 2 is 150.5 DIPs, reported as 150.
  TyrnCanvasQt canvas(301, 200, 2.0);
  EXPECT_EQ(canvas.GetWidth(), 150);
  EXPECT_EQ(canvas.GetHeight(), 100);
}

TEST(CanvasQt, FillsAndStrokesLandOnTheirPixelsInExactColours) {
  TyrnCanvasQt canvas(100, 100);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle blue = canvas.CreateSolidBrush(kBlue);
  canvas.BeginDraw();
  canvas.FillRect({10, 10, 30, 20}, red);
  canvas.DrawRect({50, 50, 90, 90}, blue, 2);  // edges 49..51
  canvas.DrawLine({0, 95}, {100, 95}, red, 2, 0);
  EXPECT_EQ(canvas.EndDraw(), 0);
  EXPECT_TRUE(IsRed(Pixel(canvas, 10, 10)));
  EXPECT_TRUE(IsRed(Pixel(canvas, 29, 19)));
  // FillRect's right and bottom edges are exclusive in pixels: {10, 10, 30, 20} covers columns
  // 10..29 and rows 10..19.
  EXPECT_TRUE(Empty(Pixel(canvas, 30, 19)));
  EXPECT_TRUE(Empty(Pixel(canvas, 9, 10)));
  // A 2-wide stroke centred on x = 50 covers pixels 49 and 50. Pixel 52 lies outside it, and the
  // interior at 70 stays empty because DrawRect only strokes.
  EXPECT_TRUE(IsBlue(Pixel(canvas, 49, 70)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 50, 70)));
  EXPECT_TRUE(Empty(Pixel(canvas, 52, 70)));
  EXPECT_TRUE(Empty(Pixel(canvas, 70, 70)));
  // The 2-wide line along y = 95 covers rows 94 and 95.
  EXPECT_TRUE(IsRed(Pixel(canvas, 50, 94)));
  EXPECT_TRUE(IsRed(Pixel(canvas, 50, 95)));
  EXPECT_TRUE(Empty(Pixel(canvas, 50, 97)));
}

TEST(CanvasQt, BeginDrawClearsToTransparentAndBehindIsTheSame) {
  TyrnCanvasQt canvas(20, 20);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  canvas.BeginDraw();
  canvas.FillRect({0, 0, 20, 20}, red);
  canvas.EndDraw();
  // The new pass clears the earlier full red fill to transparent.
  canvas.BeginDrawBehind();
  EXPECT_EQ(canvas.EndDrawBehind(), 0);
  EXPECT_TRUE(Empty(Pixel(canvas, 5, 5)));
  EXPECT_LT(canvas.EndDraw(), 0);  // not drawing
}

TEST(CanvasQt, PointsAreDrawnWhereTheMatrixTransformPutsThem) {
  // Scale, then a quarter turn, then a move: a needle drawn along +x must
  // end up pointing along +y (down), as Transform says.
  TyrnMatrix3F m;
  // Steps apply in call order: (10, 0) scales to (20, 0), turns to (0, 20) and moves to (60, 40).
  m.Scale({2, 2});
  m.Rotate(90);
  m.Translate({60, 20});
  const TyrnPoint2F p{10, 0};
  const TyrnPoint2F where = m.Transform(p);
  ASSERT_NEAR(where.X, 60, 1e-4);
  ASSERT_NEAR(where.Y, 40, 1e-4);
  TyrnCanvasQt canvas(100, 100);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  canvas.BeginDraw();
  canvas.SetTransform(m);
  canvas.FillRect({p.X - 1, p.Y - 1, p.X + 1, p.Y + 1}, red);
  canvas.EndDraw();
  const QRect ink = InkBox(canvas.Image());
  // The 2x2 rect, scaled by 2, becomes 4x4 around (60, 40) and so covers pixels 58..61.
  EXPECT_EQ(ink, QRect(QPoint(58, 38), QPoint(61, 41)));
}

TEST(CanvasQt, PushedTransformComesBackOnPop) {
  TyrnCanvasQt canvas(100, 100);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle blue = canvas.CreateSolidBrush(kBlue);
  TyrnMatrix3F moved;
  moved.Translate({50, 0});
  canvas.BeginDraw();
  canvas.SetTransform(moved);
  // The push saves the 50-pixel shift, the reset lets the red fill land at the origin, and the pop
  // restores the shift for the blue fill.
  canvas.TransformPush();
  canvas.ResetTransform();
  canvas.FillRect({0, 0, 10, 10}, red);
  canvas.TransformPop();
  canvas.FillRect({0, 0, 10, 10}, blue);
  canvas.EndDraw();
  EXPECT_TRUE(IsRed(Pixel(canvas, 5, 5)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 55, 5)));
}

TEST(CanvasQt, TransformStackRaisesWhenEmptyAndGrowsByTen) {
  TyrnCanvasQt canvas(10, 10);
  EXPECT_THROW(canvas.TransformPop(), std::runtime_error);
  TyrnMatrix3F first;
  first.Translate({3, 4});
  // The transform is set before BeginDraw and survives it, as the pixel at (3, 4) later shows.
  canvas.SetTransform(first);
  for (int i = 0; i < 25; ++i) {
    canvas.TransformPush();
    TyrnMatrix3F other;
    other.Translate({static_cast<float>(i), 0});
    canvas.SetTransform(other);
  }
  for (int i = 0; i < 25; ++i) canvas.TransformPop();
  // 25 pushes grow the room in steps of 10, to 30, and popping them all leaves that room in place.
  EXPECT_EQ(canvas.TransformStackLength(), 30);
  EXPECT_THROW(canvas.TransformPop(), std::runtime_error);
  // The first transform is current again.
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  canvas.BeginDraw();
  canvas.FillRect({0, 0, 1, 1}, red);
  canvas.EndDraw();
  // (3, 4) is inked only if the first translate came back after all 25 pushes and pops.
  EXPECT_TRUE(IsRed(Pixel(canvas, 3, 4)));
}

TEST(CanvasQt, ReleasedHandlesAreZeroedIgnoredAndReused) {
  TyrnCanvasQt canvas(10, 10);
  TyrnCanvasHandle a = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle b = canvas.CreateFont(12);
  // All kinds of resource share one list of numbers, so the brush gets 1 and the font gets 2.
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  canvas.ReleaseResource(a);
  EXPECT_EQ(a, 0u);
  canvas.ReleaseResource(a);
  // A stale copy of handle 1 now names nothing, so FillRect ignores it, just as it ignores 0 and a
  // font handle.
  TyrnCanvasHandle released = 1;
  canvas.BeginDraw();
  canvas.FillRect({0, 0, 10, 10}, released);  // nothing happens
  canvas.FillRect({0, 0, 10, 10}, 0);
  canvas.FillRect({0, 0, 10, 10}, b);  // a font is no brush
  canvas.EndDraw();
  EXPECT_TRUE(InkBox(canvas.Image()).isNull());
  // The freed number 1 is reused by the next resource, whatever its kind.
  EXPECT_EQ(canvas.CreatePathGeometry(), 1u);
}

TEST(CanvasQt, GradientStopsAndColoursAtEndsAndMiddle) {
  TyrnCanvasQt canvas(101, 10);
  TyrnCanvasHandle brush =
      canvas.CreateLinearGradientBrush({kRed, kGreen, kBlue}, {0, 0}, {100, 0});
  const auto stops = canvas.GradientStops(brush);
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops[0].first, 0.0f);
  // Three colours get evenly spaced stops.
  EXPECT_EQ(stops[1].first, 0.5f);
  EXPECT_EQ(stops[2].first, 1.0f);
  canvas.BeginDraw();
  canvas.FillRect({0, 0, 101, 10}, brush);
  canvas.EndDraw();
  // The ramp runs from x = 0 to 100, so pixel 50 carries the middle colour; the tolerance of 5
  // allows for sampling at pixel centres.
  const QColor left = canvas.Image().pixelColor(0, 5);
  const QColor middle = canvas.Image().pixelColor(50, 5);
  const QColor right = canvas.Image().pixelColor(100, 5);
  EXPECT_GE(left.red(), 250);
  EXPECT_LE(left.green(), 5);
  EXPECT_GE(middle.green(), 250);
  EXPECT_LE(middle.red(), 5);
  EXPECT_LE(middle.blue(), 5);
  EXPECT_GE(right.blue(), 250);
  EXPECT_LE(right.green(), 5);
}

TEST(CanvasQt, BrushChangesShowInTheNextDrawing) {
  TyrnCanvasQt canvas(100, 10);
  TyrnCanvasHandle solid = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle ramp = canvas.CreateLinearGradientBrush({kRed, kBlue}, {0, 0}, {10, 0});
  auto draw = [&] {
    canvas.BeginDraw();
    canvas.FillRect({0, 0, 10, 10}, solid);
    canvas.FillRect({20, 0, 100, 10}, ramp);
    canvas.EndDraw();
  };
  draw();
  EXPECT_TRUE(IsRed(Pixel(canvas, 5, 5)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 25, 5)));  // past the ramp's end
  // Brush edits take effect in the next drawing without recreating the handle.
  canvas.SetBrushColor(solid, kBlue);
  TyrnMatrix3F shift;
  shift.Translate({50, 0});  // the ramp now runs from 50 to 60
  canvas.SetBrushTransform(ramp, shift);
  draw();
  EXPECT_TRUE(IsBlue(Pixel(canvas, 5, 5)));
  // After the shift the ramp starts at x = 50, so x = 25 takes the clamped first colour, red, and
  // x = 80 the last colour, blue.
  EXPECT_TRUE(IsRed(Pixel(canvas, 25, 5)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 80, 5)));
  canvas.SetLinearGradientPoints(ramp, {40, 0}, {50, 0});  // under the shift: 90 to 100
  draw();
  // The ramp now spans 90..100, so x = 80 lies before it and turns red.
  EXPECT_TRUE(IsRed(Pixel(canvas, 80, 5)));
}

TEST(CanvasQt, GradientOfOneColourIsSolidAndOfNoneIsNothing) {
  TyrnCanvasQt canvas(10, 10);
  TyrnCanvasHandle one = canvas.CreateRadialGradientBrush({kRed}, {5, 5}, {0, 0}, {5, 5});
  EXPECT_NE(one, 0u);
  // A gradient of one colour becomes a solid brush, so it reports no stops.
  EXPECT_TRUE(canvas.GradientStops(one).empty());
  // A gradient with no colours returns handle 0, which drawing calls ignore.
  EXPECT_EQ(canvas.CreateLinearGradientBrush({}, {0, 0}, {1, 0}), 0u);
  canvas.BeginDraw();
  canvas.FillRect({0, 0, 10, 10}, one);
  canvas.EndDraw();
  EXPECT_TRUE(IsRed(Pixel(canvas, 9, 9)));
}

TEST(CanvasQt, EllipticalRadialGradientReachesItsRadiiAlongEachAxis) {
  TyrnCanvasQt canvas(200, 100);
  TyrnCanvasHandle brush =
      canvas.CreateRadialGradientBrush({kRed, kBlue}, {100, 50}, {0, 0}, {80, 20});
  canvas.BeginDraw();
  canvas.FillRect({0, 0, 200, 100}, brush);
  canvas.EndDraw();
  // Half way along each radius: half red, half blue.
  const QColor alongX = canvas.Image().pixelColor(140, 50);
  const QColor alongY = canvas.Image().pixelColor(100, 60);
  EXPECT_NEAR(alongX.red(), 128, 8);
  EXPECT_NEAR(alongY.red(), 128, 8);
  // Beyond the radii the last colour holds.
  EXPECT_TRUE(IsBlue(Pixel(canvas, 100, 75)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 185, 50)));
}

TEST(CanvasQt, HollowFiguresAreStrokedButNotFilled) {
  TyrnCanvasQt canvas(100, 100);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle blue = canvas.CreateSolidBrush(kBlue);
  TyrnCanvasHandle path = canvas.CreatePathGeometry();
  TyrnCanvasHandle sink = canvas.OpenGeometrySink(path);
  // A path can have only one sink open; a second open returns 0.
  EXPECT_EQ(canvas.OpenGeometrySink(path), 0u);
  canvas.BeginFigure(sink, {10, 10}, true);
  canvas.AddLines(sink, {{40, 10}, {40, 40}, {10, 40}});
  canvas.EndFigure(sink, true);
  canvas.BeginFigure(sink, {60, 10}, false);
  canvas.AddLines(sink, {{90, 10}, {90, 40}, {60, 40}});
  canvas.EndFigure(sink, false);  // open: no edge from (60, 40) back to (60, 10)
  canvas.CloseGeometrySink(sink);
  canvas.BeginDraw();
  canvas.FillGeometry(path, red);
  canvas.DrawGeometry(path, blue, 2);
  canvas.EndDraw();
  EXPECT_TRUE(IsRed(Pixel(canvas, 25, 25)));
  // The second figure was begun with aFilled false, so FillGeometry leaves it empty even though it
  // fills the whole path.
  EXPECT_TRUE(Empty(Pixel(canvas, 75, 25)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 75, 10)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 90, 25)));
  // Pixel (60, 25) could only be inked by a closing edge, which the open figure lacks; pixel (10,
  // 25) lies on the first figure's closing edge.
  EXPECT_TRUE(Empty(Pixel(canvas, 60, 25)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 10, 25)));
}

TEST(CanvasQt, PolygonGeometryIsOneClosedFilledFigure) {
  TyrnCanvasQt canvas(50, 50);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle polygon = canvas.CreatePolygonGeometry({{0, 0}, {40, 0}, {0, 40}});
  // Red holds 1 and the polygon's path holds 2. The sink it used inside took 3 and gave it back,
  // so the next brush gets 3 again.
  EXPECT_EQ(polygon, 2u);
  EXPECT_EQ(canvas.CreateSolidBrush(kRed), 3u);  // the sink's handle was released
  canvas.BeginDraw();
  canvas.FillGeometry(polygon, red);
  canvas.EndDraw();
  EXPECT_TRUE(IsRed(Pixel(canvas, 5, 5)));
  // (35, 35) lies beyond the hypotenuse x + y = 40.
  EXPECT_TRUE(Empty(Pixel(canvas, 35, 35)));
}

// A circle of radius 60 through (100, 100) and (200, 100), clockwise: the
// small arc tops out at y = 100 - (60 - sqrt(60² - 50²)) ≈ 73.2, the large
// one at y = 100 - sqrt(60² - 50²) - 60 ≈ 6.8.
TEST(CanvasQt, ArcAngleChoosesTheLargeOrTheSmallArc) {
  struct Case {
    float Angle;
    bool Large;
  };
  // The angle serves both as the rotation, which makes no difference on a circle, and as the
  // large-arc switch: only angles above 180 select the large arc.
  for (const Case c : {Case{190, true}, Case{180, false}, Case{0, false}}) {
    TyrnCanvasQt canvas(300, 200);
    TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
    TyrnCanvasHandle path = canvas.CreatePathGeometry();
    TyrnCanvasHandle sink = canvas.OpenGeometrySink(path);
    canvas.BeginFigure(sink, {100, 100}, false);
    canvas.AddArc(sink, {200, 100}, {60, 60}, c.Angle, true);
    canvas.EndFigure(sink, false);
    canvas.CloseGeometrySink(sink);
    canvas.BeginDraw();
    canvas.DrawGeometry(path, red, 3);
    canvas.EndDraw();
    // y = 7 and y = 73 are the tops of the large and small arcs worked out above, each inside a
    // 3-wide stroke.
    EXPECT_EQ(qAlpha(Pixel(canvas, 150, 7)) > 200, c.Large) << c.Angle;
    EXPECT_EQ(qAlpha(Pixel(canvas, 150, 73)) > 200, !c.Large) << c.Angle;
    EXPECT_TRUE(Empty(Pixel(canvas, 150, 160))) << c.Angle;  // never below the chord
  }
}

TEST(CanvasQt, ArcWithRadiiTooSmallIsScaledUpAndZeroRadiusIsALine) {
  TyrnCanvasQt canvas(300, 200);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  TyrnCanvasHandle path = canvas.CreatePathGeometry();
  TyrnCanvasHandle sink = canvas.OpenGeometrySink(path);
  canvas.BeginFigure(sink, {100, 100}, false);
  canvas.AddArc(sink, {200, 100}, {10, 10}, 0, false);  // becomes a half circle of radius 50
  // A zero radius makes a straight line from (200, 100) to (250, 100).
  canvas.AddArc(sink, {250, 100}, {0, 0}, 0, false);
  canvas.EndFigure(sink, false);
  canvas.CloseGeometrySink(sink);
  canvas.BeginDraw();
  canvas.DrawGeometry(path, red, 3);
  canvas.EndDraw();
  // Counter-clockwise from left to right goes below: bottom at y = 150.
  EXPECT_GT(qAlpha(Pixel(canvas, 150, 150)), 200);
  EXPECT_TRUE(Empty(Pixel(canvas, 150, 50)));
  // This pixel lies on the straight segment drawn for the zero-radius arc.
  EXPECT_GT(qAlpha(Pixel(canvas, 225, 100)), 200);
}

TEST(CanvasQt, FontsMapToTheInstalledFacesWithoutSqueezing) {
  TyrnCanvasQt canvas(10, 10);
  const TyrnCanvasFontInfo* plain = canvas.FontInfo(canvas.CreateFont(14));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Family, "Arial");
  // CreateFont(14) defaults to Arial at normal weight and stretch, with the en-us locale.
  EXPECT_EQ(plain->Size, 14.0f);
  EXPECT_EQ(plain->Weight, 400);
  EXPECT_EQ(plain->Stretch, 5);
  EXPECT_EQ(plain->Locale, "en-us");
  EXPECT_EQ(QFontInfo(plain->Font).family(), "Liberation Sans");
  EXPECT_EQ(plain->Font.pixelSize(), 14);
  EXPECT_EQ(plain->Font.stretch(), 0);  // Qt never scales the glyphs

  const TyrnCanvasFontInfo* narrow = canvas.FontInfo(
      canvas.CreateFont(14, TyrnFontWeight::fwBold, TyrnFontStretch::fsUltraCondensed));
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->Weight, 700);
  EXPECT_EQ(narrow->Stretch, 1);
  // Ultra-condensed picks the installed narrow face instead of squeezing the glyphs, and the
  // matched face must still be bold.
  EXPECT_EQ(QFontInfo(narrow->Font).family(), "Liberation Sans Narrow");
  EXPECT_TRUE(QFontInfo(narrow->Font).bold());

  const TyrnCanvasFontInfo* mono = canvas.FontInfo(
      canvas.CreateFont("Consolas", 12, TyrnFontWeight::fwNormal, TyrnFontStretch::fsNormal));
  EXPECT_EQ(QFontInfo(mono->Font).family(), "Liberation Mono");

  const TyrnCanvasFontInfo* odd = canvas.FontInfo(canvas.CreateFont(
      12, static_cast<TyrnFontWeight>(7), static_cast<TyrnFontStretch>(9)));
  EXPECT_EQ(odd->Weight, 400);
  EXPECT_EQ(odd->Stretch, 5);

  const float wide = canvas.MeasureText(canvas.CreateFont(20), "Narrow text").Right;
  const float slim = canvas
                         .MeasureText(canvas.CreateFont(20, TyrnFontWeight::fwNormal,
                                                        TyrnFontStretch::fsUltraCondensed),
                                      "Narrow text")
                         .Right;
  // For the same text, the narrow face must measure at least 10% narrower than the normal one.
  EXPECT_LT(slim, wide * 0.9f);
}

TEST(CanvasQt, MeasureTextLeavesOutTrailingBlanks) {
  TyrnCanvasQt canvas(10, 10);
  TyrnCanvasHandle font = canvas.CreateFont(20);
  const TyrnRectF text = canvas.MeasureText(font, "Watts");
  EXPECT_EQ(text.Left, 0);
  EXPECT_EQ(text.Top, 0);
  EXPECT_GT(text.Right, 20);
  EXPECT_GE(text.Bottom, 20);
  // Trailing spaces add no width, but a space followed by a glyph does.
  EXPECT_FLOAT_EQ(canvas.MeasureText(font, "Watts   ").Right, text.Right);
  EXPECT_GT(canvas.MeasureText(font, "Watts W").Right, text.Right);
  EXPECT_EQ(canvas.MeasureText(font, "").Right, 0);
  // An unknown font handle measures as an empty rect.
  EXPECT_EQ(canvas.MeasureText(0, "x"), TyrnRectF{});
}

TEST(CanvasQt, TextInkLiesInItsMeasuredBoxCentredOnThePoint) {
  TyrnCanvasQt canvas(200, 100);
  TyrnCanvasHandle font = canvas.CreateFont(24);
  TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
  const TyrnRectF size = canvas.MeasureText(font, "Hello 42");
  canvas.BeginDraw();
  canvas.DrawTextCentered(100, 50, font, red, "Hello 42");
  canvas.EndDraw();
  const QRect ink = InkBox(canvas.Image());
  ASSERT_TRUE(ink.isValid());
  // The expected box is the measured size centred on (100, 50), with one pixel of slack on each
  // side for antialiased edges.
  const float left = 100 - size.Right * 0.5f - 0.5f;
  const float top = 50 - size.Bottom * 0.5f - 0.5f;
  EXPECT_GE(ink.left(), left - 1);
  EXPECT_LE(ink.right() + 1, left + size.Right + 1);
  EXPECT_GE(ink.top(), top - 1);
  EXPECT_LE(ink.bottom() + 1, top + size.Bottom + 1);
  // The ink's horizontal centre must lie within 1.5 pixels of x = 100.
  EXPECT_NEAR((ink.left() + ink.right() + 1) / 2.0, 100, 1.5);

  canvas.BeginDraw();
  canvas.DrawText(20, 30, font, red, "Hello 42");
  canvas.EndDraw();
  // DrawText places the layout's top-left at (20, 30), so the ink must start near there and end
  // within the measured height.
  const QRect plain = InkBox(canvas.Image());
  EXPECT_GE(plain.left(), 19);
  EXPECT_GE(plain.top(), 29);
  EXPECT_LE(plain.bottom(), 30 + size.Bottom);
}

// DrawTextCentered (x, y) draws the layout where DrawText puts it for
// (x - w / 2, y - h / 2), (w, h) the measured size: a text measured 40 x 10
// at (100, 50) lands at (79.5, 44.5).
TEST(CanvasQt, CentredTextIsPlainTextMovedByHalfItsMeasuredSize) {
  // The trailing-blank case checks that centring uses the measured width, which leaves the blanks
  // out.
  for (const char* text : {"Hello 42", "W", "1:23:45  "}) {
    TyrnCanvasQt centred(200, 100);
    TyrnCanvasQt plain(200, 100);
    // Both canvases create the same font and brush in the same order, so the handle numbers taken
    // from centred also name the same resources on plain.
    const TyrnCanvasHandle font = centred.CreateFont(17);
    const TyrnCanvasHandle red = centred.CreateSolidBrush(kRed);
    plain.CreateFont(17);
    plain.CreateSolidBrush(kRed);
    const TyrnRectF size = centred.MeasureText(font, text);
    centred.BeginDraw();
    centred.DrawTextCentered(100, 50, font, red, text);
    centred.EndDraw();
    plain.BeginDraw();
    plain.DrawText(100 - size.Right * 0.5f, 50 - size.Bottom * 0.5f, font, red, text);
    plain.EndDraw();
    // Identical images show that centring is nothing more than an offset of plain text.
    EXPECT_EQ(centred.Image(), plain.Image()) << text;
    EXPECT_FALSE(InkBox(centred.Image()).isNull()) << text;
  }
}

TEST(CanvasQt, CustomDashesAreUsedOnlyWithTheCustomStyle) {
  auto draw = [](std::uint8_t aStyle, const TyrnFloatUiArray& aDashes) {
    TyrnCanvasQt canvas(100, 10);
    TyrnCanvasHandle red = canvas.CreateSolidBrush(kRed);
    TyrnCanvasHandle style = canvas.CreateStrokeStyle(0, 0, 0, 0, 10, aStyle, aDashes);
    canvas.BeginDraw();
    canvas.DrawLine({0, 5}, {100, 5}, red, 2, style);
    canvas.EndDraw();
    return canvas.Image().copy();
  };
  // Outside the custom style the dash array is ignored, so the two preset drawings match.
  EXPECT_EQ(draw(yrnDashDash, {1, 1}), draw(yrnDashDash, {5, 1}));
  const QImage custom = draw(yrnDashCustom, {5, 1});  // 10 px on, 2 px off
  EXPECT_NE(custom, draw(yrnDashCustom, {1, 1}));
  // The pattern starts at x = 0, so pixel 11 falls in the gap at 10..11 and pixel 13 in the next
  // dash, which starts at 12.
  EXPECT_EQ(qAlpha(custom.pixel(5, 5)), 255);
  EXPECT_EQ(qAlpha(custom.pixel(11, 5)), 0);
  EXPECT_EQ(qAlpha(custom.pixel(13, 5)), 255);
}

class CanvasQtBitmaps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
  std::string WritePng(const QString& aName, int aWidth, int aHeight) {
    // An opaque ARGB32 source, so the loader has to convert it to the premultiplied format.
    QImage image(aWidth, aHeight, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255));
    const QString path = fDir.filePath(aName);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path.toStdString();
  }
  QTemporaryDir fDir;
};

TEST_F(CanvasQtBitmaps, LoadedSizesFollowTheMaxSizeRule) {
  TyrnCanvasQt canvas(10, 10);
  struct Case {
    int Width, Height, MaxSize;
    TyrnPoint2F Want;
  };
  // Max size 256 scales 1024x512 until its longer side is 256, keeping the aspect ratio; a smaller
  // image, or max size 0, keeps its size.
  for (const Case c : {Case{1024, 512, 256, {256, 128}}, Case{200, 100, 256, {200, 100}},
                       Case{1024, 512, 0, {1024, 512}}}) {
    TyrnBitmapRef bitmap;
    const std::string file = WritePng(QString("i%1x%2.png").arg(c.Width).arg(c.Height), c.Width, c.Height);
    ASSERT_TRUE(canvas.LoadBitmapFromFile(file, c.MaxSize, bitmap));
    EXPECT_EQ(canvas.GetBitmapSize(bitmap), c.Want) << c.Width << "x" << c.Height;
    const QImage& image = dynamic_cast<TyrnBitmapQt&>(*bitmap).Image();
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  }
}

TEST_F(CanvasQtBitmaps, UndecodableDataIsFalseAndAMissingFileRaises) {
  TyrnCanvasQt canvas(10, 10);
  const QString garbage = fDir.filePath("garbage.png");
  QFile file(garbage);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("this is not an image at all");
  file.close();
  // The bitmap starts out non-null so the test can see that a failed load sets it to null.
  TyrnBitmapRef bitmap = std::make_shared<TyrnBitmapQt>(QImage(1, 1, QImage::Format_ARGB32));
  EXPECT_FALSE(canvas.LoadBitmapFromFile(garbage.toStdString(), 0, bitmap));
  EXPECT_EQ(bitmap, nullptr);
  // Undecodable data returns false, whereas a missing file or resource raises EyrnCanvasLoad.
  EXPECT_THROW(canvas.LoadBitmapFromFile(fDir.filePath("none.png").toStdString(), 0, bitmap),
               EyrnCanvasLoad);
  EXPECT_THROW(canvas.LoadBitmapFromResource("no/such/resource.png", 0, bitmap), EyrnCanvasLoad);
  // Sixteen bytes of 7 decode as no image, so the stream load returns false rather than raising.
  TyrnMemoryStream stream(std::vector<std::uint8_t>(16, 7));
  EXPECT_FALSE(canvas.LoadBitmapFromStream(stream, 0, bitmap));
}

TEST_F(CanvasQtBitmaps, CompiledInResourcesLoadByName) {
  TyrnCanvasQt canvas(10, 10);
  TyrnBitmapRef bitmap;
  // The name is given without the ":/" prefix that compiled-in resources use.
  ASSERT_TRUE(canvas.LoadBitmapFromResource("images/green_6x3.png", 0, bitmap));
  EXPECT_EQ(canvas.GetBitmapSize(bitmap), (TyrnPoint2F{6, 3}));
  // Max size 2 scales 6x3 down to 2x1.
  ASSERT_TRUE(canvas.LoadBitmapFromResource("images/green_6x3.png", 2, bitmap));
  EXPECT_EQ(canvas.GetBitmapSize(bitmap), (TyrnPoint2F{2, 1}));
  EXPECT_EQ(dynamic_cast<TyrnBitmapQt&>(*bitmap).Image().pixel(0, 0), qRgba(0, 255, 0, 255));
}

TEST_F(CanvasQtBitmaps, StreamedBitmapIsDrawnStretchedIntoItsDestination) {
  TyrnCanvasQt canvas(100, 100);
  QImage image(4, 2, QImage::Format_ARGB32);
  image.fill(QColor(0, 0, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  TyrnMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  TyrnBitmapRef bitmap;
  ASSERT_TRUE(canvas.LoadBitmapFromStream(stream, 0, bitmap));
  canvas.BeginDraw();
  // Nearest interpolation keeps the 4x2 image pure blue when stretched to 40x20; the destination's
  // right and bottom edges are exclusive, so the ink ends at pixels 49 and 29.
  canvas.DrawBitmap(bitmap, {10, 10, 50, 30}, 1.0f, yrnInterpolationNearest, std::nullopt);
  canvas.EndDraw();
  EXPECT_EQ(InkBox(canvas.Image()), QRect(QPoint(10, 10), QPoint(49, 29)));
  EXPECT_TRUE(IsBlue(Pixel(canvas, 30, 20)));
}

TEST(CanvasQt, BitmapCanvasSharesHandlesBothWaysWhateverTheReleaseOrder) {
  // Held in a unique_ptr so the maker can be destroyed while the bitmap canvas lives on.
  auto maker = std::make_unique<TyrnCanvasQt>(100, 100);
  TyrnCanvasHandle red = maker->CreateSolidBrush(kRed);
  std::shared_ptr<IyrnBitmapCanvas> bitmap = maker->CreateBitmapCanvas(20, 10);
  EXPECT_EQ(bitmap->GetWidth(), 20);
  TyrnCanvasHandle blue = bitmap->CreateSolidBrush(kBlue);
  // The list of numbers is shared: the maker's red took 1, so the bitmap canvas's first brush gets
  // 2, and each canvas can draw with the other's handles.
  EXPECT_EQ(blue, 2u);
  bitmap->BeginDraw();
  bitmap->FillRect({0, 0, 10, 10}, red);
  bitmap->FillRect({10, 0, 20, 10}, blue);
  bitmap->EndDraw();
  maker->BeginDraw();
  maker->DrawBitmapCanvas(bitmap, {0, 0, 20, 10}, 1.0f, 2, std::nullopt);
  maker->FillRect({50, 50, 60, 60}, blue);
  maker->EndDraw();
  EXPECT_TRUE(IsRed(Pixel(*maker, 5, 5)));
  EXPECT_TRUE(IsBlue(Pixel(*maker, 15, 5)));
  EXPECT_TRUE(IsBlue(Pixel(*maker, 55, 55)));
  // The maker goes first; the bitmap canvas still holds the handles.
  maker.reset();
  bitmap->BeginDraw();
  bitmap->FillRect({0, 0, 20, 10}, red);
  bitmap->EndDraw();
  const TyrnBitmapRef drawn = bitmap->GetBitmap();
  const QImage& image = dynamic_cast<TyrnBitmapQt&>(*drawn).Image();
  // The maker's red brush still resolves after the maker is gone.
  EXPECT_EQ(image.pixel(15, 5), qRgba(255, 0, 0, 255));
}

TEST(CanvasQt, BitmapCanvasKeepsThePixelRatio) {
  TyrnCanvasQt maker(200, 200, 2.0);
  auto bitmap = maker.CreateBitmapCanvas(30, 20);
  EXPECT_EQ(bitmap->GetWidth(), 30);
  const TyrnBitmapRef drawn = bitmap->GetBitmap();
  const QImage& image = dynamic_cast<TyrnBitmapQt&>(*drawn).Image();
  // A 30x20 DIP bitmap canvas at ratio 2 holds 60x40 pixels, and its size is reported back in
  // DIPs.
  EXPECT_EQ(image.width(), 60);
  EXPECT_EQ(maker.GetBitmapSize(bitmap->GetBitmap()), (TyrnPoint2F{30, 20}));
}

}  // namespace
}  // namespace yrn
