/*
 * Checks the value types and layout helpers of ui_types: colour construction and HSL conversion,
 * rectangle queries, copies and clipping, docking, centring and aspect fitting, float-to-integer
 * rectangles, matrix composition and polar vectors. Expected values are worked out by hand from
 * the formulas in ui_types.cpp. Exact equality is used where the arithmetic is exact, and a
 * tolerance where a division or a trigonometric function rounds.
 */
#include "support/uitypes/ui_types.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

// Compares each edge within a tolerance, for results that come from divisions and cannot be
// matched exactly.
void ExpectRect(const TyrnRectF& aGot, float aLeft, float aTop, float aRight, float aBottom,
                float aTolerance = 1e-4f) {
  EXPECT_NEAR(aGot.Left, aLeft, aTolerance);
  EXPECT_NEAR(aGot.Top, aTop, aTolerance);
  EXPECT_NEAR(aGot.Right, aRight, aTolerance);
  EXPECT_NEAR(aGot.Bottom, aBottom, aTolerance);
}

TEST(TyrnColorF, ConstructionKeepsTheChannelsApart) {
  // The top byte is red and the low byte is alpha, so 0x80 gives an alpha of 128/255, about
  // 0.50196.
  const TyrnColorF c = TyrnColorF::FromRGBA(0xFF000080);
  EXPECT_FLOAT_EQ(c.R, 1);
  EXPECT_FLOAT_EQ(c.G, 0);
  EXPECT_FLOAT_EQ(c.B, 0);
  EXPECT_NEAR(c.A, 0.50196f, 1e-5f);

  const TyrnColorF d = TyrnColorF::FromRGBA(0x11223344);
  EXPECT_FLOAT_EQ(d.R, 0x11 / 255.0f);
  EXPECT_FLOAT_EQ(d.G, 0x22 / 255.0f);
  EXPECT_FLOAT_EQ(d.B, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(d.A, 0x44 / 255.0f);

  // yrnColorF takes red, green, blue, alpha, while the struct stores alpha first, so each field is
  // checked by name to catch a shifted channel.
  const TyrnColorF e = yrnColorF(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(e.A, 0.4f);
  EXPECT_EQ(e.R, 0.1f);
  EXPECT_EQ(e.G, 0.2f);
  EXPECT_EQ(e.B, 0.3f);
  EXPECT_EQ(TyrnColorF::FromBytes(255, 0, 255, 0), yrnColorF(1, 0, 1, 0));
}

TEST(TyrnColorHslF, ToColorF) {
  struct Case {
    const char* name;
    float h, s, l;
    float r, g, b;
  };
  // Grey has zero saturation, so all channels equal L whatever the hue. For light cyan, L 0.75 and
  // S 1 give q = 1 and p = 0.5: red at t = 5/6 falls through to p = 0.5, green at t = 0.5 is on
  // the falling ramp and gives 1, and blue at t = 1/6 gives q = 1. A hue of 1.0 wraps to 0 and
  // gives red.
  const Case cases[] = {
      {"grey", 0.3f, 0, 0.25f, 0.25f, 0.25f, 0.25f},
      {"red", 0, 1, 0.5f, 1, 0, 0},
      {"green", 1.0f / 3, 1, 0.5f, 0, 1, 0},
      {"blue", 2.0f / 3, 1, 0.5f, 0, 0, 1},
      {"light cyan", 0.5f, 1, 0.75f, 0.5f, 1, 1},
      {"hue above one turn", 1.0f, 1, 0.5f, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The alpha of 0.7 must pass through the conversion unchanged.
    const TyrnColorF rgb = TyrnColorHslF::Create(c.h, c.s, c.l, 0.7f).ToColorF();
    EXPECT_NEAR(rgb.R, c.r, 1e-5f) << c.name;
    EXPECT_NEAR(rgb.G, c.g, 1e-5f) << c.name;
    EXPECT_NEAR(rgb.B, c.b, 1e-5f) << c.name;
    EXPECT_EQ(rgb.A, 0.7f) << c.name;
  }
}

TEST(TyrnRectF, Queries) {
  // CreateBounds takes left, top, width and height, while Create takes the four edges.
  const TyrnRectF r = TyrnRectF::CreateBounds(10, 20, 100, 50);
  EXPECT_EQ(r, TyrnRectF::Create(10, 20, 110, 70));
  EXPECT_EQ(r.Width(), 100);
  EXPECT_EQ(r.Height(), 50);
  EXPECT_FALSE(r.IsEmpty());
  // Zero width is empty; the next case has its bottom above its top and is also empty.
  EXPECT_TRUE(TyrnRectF::Create(0, 0, 0, 10).IsEmpty());
  EXPECT_TRUE(TyrnRectF::Create(0, 10, 10, 0).IsEmpty());
  EXPECT_EQ(r.TopLeft(), yrnPoint2F(10, 20));
  EXPECT_EQ(r.TopRight(), yrnPoint2F(110, 20));
  EXPECT_EQ(r.BottomLeft(), yrnPoint2F(10, 70));
  EXPECT_EQ(r.BottomCenter(), yrnPoint2F(60, 70));
  EXPECT_EQ(r.Center(), yrnPoint2F(60, 45));
  EXPECT_EQ(r.CenterPoint(), r.Center());
  EXPECT_EQ(r.HalfSize(), yrnPoint2F(50, 25));
}

TEST(TyrnRectF, ChangesAndCopies) {
  const TyrnRectF r = TyrnRectF::Create(10, 20, 30, 60);
  TyrnRectF m = r;
  // SetWidth and SetHeight keep Left and Top and move the far edges: 10 + 5 = 15 and 20 + 7 = 27.
  m.SetWidth(5);
  m.SetHeight(7);
  EXPECT_EQ(m, TyrnRectF::Create(10, 20, 15, 27));
  m = r;
  // The 20 × 40 rectangle keeps its size, so centring it on the origin gives edges at ±10 and ±20.
  m.MoveCenterTo(yrnPoint2F(0, 0));
  EXPECT_EQ(m, TyrnRectF::Create(-10, -20, 10, 20));
  m.Clear();
  EXPECT_EQ(m, TyrnRectF{});

  EXPECT_EQ(r.Offset(1, 2), TyrnRectF::Create(11, 22, 31, 62));
  // Inflate moves each side outward by the given amounts: left 10 − 1 = 9 and right 30 + 1 = 31.
  EXPECT_EQ(r.Inflate(1, 2), TyrnRectF::Create(9, 18, 31, 62));
  EXPECT_EQ(r.InflateUniform(3), TyrnRectF::Create(7, 17, 33, 63));
  EXPECT_EQ(r.WithWidth(4), TyrnRectF::Create(10, 20, 14, 60));
  EXPECT_EQ(r.WithHeight(4), TyrnRectF::Create(10, 20, 30, 24));
  // The MovedTo copies keep the 20 × 40 size, so a left edge at 0 puts the right edge at 20, and a
  // right edge at 0 puts the left edge at −20.
  EXPECT_EQ(r.MovedToLeft(0), TyrnRectF::Create(0, 20, 20, 60));
  EXPECT_EQ(r.MovedToRight(0), TyrnRectF::Create(-20, 20, 0, 60));
  EXPECT_EQ(r.MovedToTop(0), TyrnRectF::Create(10, 0, 30, 40));
  EXPECT_EQ(r.MovedToBottom(0), TyrnRectF::Create(10, -40, 30, 0));
  EXPECT_EQ(r, TyrnRectF::Create(10, 20, 30, 60));  // the copies leave the source alone
}

TEST(TyrnRectF, ClipTo) {
  EXPECT_EQ(TyrnRectF::Create(0, 0, 100, 100).ClipTo(TyrnRectF::Create(50, 50, 200, 200)),
            TyrnRectF::Create(50, 50, 100, 100));
  const TyrnRectF empty = TyrnRectF::Create(5, 5, 5, 50);
  // An empty source is returned unchanged instead of being clipped.
  EXPECT_EQ(empty.ClipTo(TyrnRectF::Create(50, 50, 200, 200)), empty);
  // Disjoint rectangles give an empty result.
  EXPECT_TRUE(TyrnRectF::Create(0, 0, 10, 10).ClipTo(TyrnRectF::Create(20, 20, 30, 30)).IsEmpty());
}

TEST(Layout, Docking) {
  const TyrnRectF area = TyrnRectF::Create(0, 0, 100, 50);
  struct Case {
    const char* name;
    void (*dock)(const TyrnRectF&, TyrnRectF&, TyrnRectF&);
    TyrnRectF child;
    TyrnRectF wantChild;
    TyrnRectF wantRemaining;
  };
  // Left and right docking take the child's width (30), and top and bottom docking take its height
  // (10); the child spans the whole area in the other direction. A child wider than the area is
  // clipped, but the remaining rectangle still moves by the full 130, so its Left passes its
  // Right. Top docking does not clip, while bottom docking does and leaves a remaining Bottom of
  // 50 − 80 = −30.
  const Case cases[] = {
      {"left", yrnDockRectLeft, TyrnRectF::Create(7, 7, 37, 9), TyrnRectF::Create(0, 0, 30, 50),
       TyrnRectF::Create(30, 0, 100, 50)},
      {"right", yrnDockRectRight, TyrnRectF::Create(7, 7, 37, 9), TyrnRectF::Create(70, 0, 100, 50),
       TyrnRectF::Create(0, 0, 70, 50)},
      {"top", yrnDockRectTop, TyrnRectF::Create(7, 7, 9, 17), TyrnRectF::Create(0, 0, 100, 10),
       TyrnRectF::Create(0, 10, 100, 50)},
      {"bottom", yrnDockRectBottom, TyrnRectF::Create(7, 7, 9, 17),
       TyrnRectF::Create(0, 40, 100, 50), TyrnRectF::Create(0, 0, 100, 40)},
      {"left, wider than the area", yrnDockRectLeft, TyrnRectF::Create(0, 0, 130, 5),
       TyrnRectF::Create(0, 0, 100, 50), TyrnRectF::Create(130, 0, 100, 50)},
      {"top is not clipped", yrnDockRectTop, TyrnRectF::Create(0, 0, 5, 80),
       TyrnRectF::Create(0, 0, 100, 80), TyrnRectF::Create(0, 80, 100, 50)},
      {"bottom is clipped", yrnDockRectBottom, TyrnRectF::Create(0, 0, 5, 80),
       TyrnRectF::Create(0, 0, 100, 50), TyrnRectF::Create(0, 0, 100, -30)},
  };
  for (const Case& c : cases) {
    TyrnRectF child = c.child;
    TyrnRectF remaining;
    // Argument order is area, remaining, child; the child is both read for its size and
    // overwritten.
    c.dock(area, remaining, child);
    EXPECT_EQ(child, c.wantChild) << c.name;
    EXPECT_EQ(remaining, c.wantRemaining) << c.name;
  }
}

TEST(Layout, CentringAndAspect) {
  TyrnRectF r = TyrnRectF::Create(0, 0, 20, 10);
  // A 20 × 10 rectangle centred on (150, 150) spans 140–160 by 145–155.
  yrnCenterRectOn(TyrnRectF::Create(100, 100, 200, 200), r);
  EXPECT_EQ(r, TyrnRectF::Create(140, 145, 160, 155));
  TyrnRectF big = TyrnRectF::Create(0, 0, 300, 20);
  // Centred, the 300-wide rectangle spans −100 to 200; clipping with the area then cuts it to
  // 0–100 and keeps the height, 40–60.
  yrnCenterRectInside(TyrnRectF::Create(0, 0, 100, 100), big);
  EXPECT_EQ(big, TyrnRectF::Create(0, 40, 100, 60));

  const TyrnRectF hd = TyrnRectF::Create(0, 0, 1920, 1080);
  const TyrnRectF square = TyrnRectF::Create(0, 0, 800, 800);
  TyrnRectF out;
  // The source ratio is 1080/1920 = 0.5625, below the square's 1, so fitting uses the full width:
  // h = 1080 × 800/1920 = 450, and top = (800 − 450)/2 = 175.
  yrnAspectFitRect(hd, out, square);
  ExpectRect(out, 0, 175, 800, 625);
  // Filling uses the full height: w = 1920 × 800/1080 ≈ 1422.22, and left = −(1422.22 − 800)/2 ≈
  // −311.11.
  yrnAspectFillRect(hd, out, square);
  ExpectRect(out, -311.1111f, 0, 1111.1111f, 800);
  // A tall source: the other branch of each.
  const TyrnRectF tall = TyrnRectF::Create(0, 0, 100, 400);
  // A ratio of 4 is at least the target's 1, so fitting uses the height: w = 100 × 200/400 = 50,
  // and left = 10 + (200 − 50)/2 = 85.
  yrnAspectFitRect(tall, out, TyrnRectF::Create(10, 10, 210, 210));
  ExpectRect(out, 85, 10, 135, 210);
  // h = 400 × 200/100 = 800, and top = 10 − (800 − 200)/2 = −290, so bottom = 510.
  yrnAspectFillRect(tall, out, TyrnRectF::Create(10, 10, 210, 210));
  ExpectRect(out, 10, -290, 210, 510);
}

TEST(Layout, IntegerRectangles) {
  // Left, top, width and height are each truncated toward zero: 0.6 gives 0, and a width of 1.9
  // gives 1, so Right is 1. In the second case a left of −1.5 gives −1 and a width of 4.5 gives 4,
  // so Right is 3; a top of 2.9 gives 2 and a height of 7.1 gives 7, so Bottom is 9.
  EXPECT_EQ(yrnRectFToRect(TyrnRectF::Create(0.6f, 0.6f, 2.5f, 2.5f)), (TyrnRect{0, 0, 1, 1}));
  EXPECT_EQ(yrnRectFToRect(TyrnRectF::Create(-1.5f, 2.9f, 3.0f, 10.0f)), (TyrnRect{-1, 2, 3, 9}));
  EXPECT_EQ(yrnRectFFromRect(TyrnRect{1, 2, 3, 4}), TyrnRectF::Create(1, 2, 3, 4));
  const float values[] = {1, 2, 3};
  EXPECT_EQ(yrnFloatUiArray(values), (TyrnFloatUiArray{1, 2, 3}));
  const TyrnPoint2F points[] = {{1, 2}, {3, 4}};
  EXPECT_EQ(yrnPoints2F(points).size(), 2u);
}

TEST(TyrnMatrix3F, LaterOperationsActAfterEarlierOnes) {
  // Each call composes its operation after the earlier ones: (1, 0) is scaled to (2, 0), rotated
  // to (0, 2), then moved to (10, 2).
  TyrnMatrix3F m = TyrnMatrix3F::Identity();
  m.Scale(yrnPoint2F(2, 2));
  m.Rotate(90);
  m.Translate(yrnPoint2F(10, 0));
  const TyrnPoint2F p = m.Transform(yrnPoint2F(1, 0));
  EXPECT_NEAR(p.X, 10, 1e-5f);
  EXPECT_NEAR(p.Y, 2, 1e-5f);

  // The angle is reduced modulo 360 keeping its sign: 450 acts as 90, -270 as 90.
  for (float degrees : {450.0f, -270.0f}) {
    TyrnMatrix3F r;
    // std::fmod keeps the sign, so 450 reduces to 90 and −270 stays −270, which points the same
    // way as 90.
    r.Rotate(degrees);
    const TyrnPoint2F q = r.Transform(yrnPoint2F(1, 0));
    EXPECT_NEAR(q.X, 0, 1e-5f) << degrees;
    EXPECT_NEAR(q.Y, 1, 1e-5f) << degrees;
  }

  // Multiply (out, A, B) gives B × A: translate after scale.
  TyrnMatrix3F a;
  a.m00 = 3;  // scale x by 3
  TyrnMatrix3F b;
  b.m02 = 5;  // then move x by 5
  TyrnMatrix3F out;
  // The result is b × a, so x is scaled first, 1 × 3 = 3, then moved by 5 to give 8.
  TyrnMatrix3F::Multiply(out, a, b);
  EXPECT_EQ(out.Transform(yrnPoint2F(1, 0)).X, 8);
}

TEST(TyrnPolarVectorF, AnglesAndLine) {
  TyrnPolarVectorF v;
  v.Origin = yrnPoint2F(1, 1);
  v.Length = 2;
  // The angle is stored reduced, so 450 reads back as 90, not 450.
  v.SetAngleDegrees(450);
  EXPECT_NEAR(v.AngleDegrees(), 90, 1e-4f);
  TyrnPoint2F start;
  TyrnPoint2F end;
  // end = origin + Length × (cos, sin) = (1 + 0, 1 + 2).
  v.ToLine(start, end);
  EXPECT_EQ(start, yrnPoint2F(1, 1));
  EXPECT_NEAR(end.X, 1, 1e-5f);
  EXPECT_NEAR(end.Y, 3, 1e-5f);
  // A negative angle keeps its sign when stored and read back.
  v.SetAngleDegrees(-45);
  EXPECT_NEAR(v.AngleDegrees(), -45, 1e-4f);
}

}  // namespace
}  // namespace yrn
