/*
 * Checks each drawing utility against numbers worked out by hand. Arc counts follow the
 * trunc(theta² x m) rule and arc points are checked against the ellipse equation. Axis labels are
 * traced through the 1, 2, 5, 10 step choice, the widening of empty ranges and reversed pixel
 * spans. The float texts cover the three formats and the sign of a value that rounds away.
 */
#include "render/toolkit/drawing_utils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yrn {
namespace {

TEST(DrawingUtils, ArcSegmentCount) {
  // theta = pi and m = 100 give e = 986, and sqrt(986) = 31.4 rounds to 31.
  EXPECT_EQ(yrnArcSegmentCount({100, 50}, 180), 31);  // trunc(pi² 100) = 986
  EXPECT_EQ(yrnArcSegmentCount({100, 50}, -180), 31);
  // pi² x 2 = 19.7 truncates to 19, which is below 36, so the count is the minimum 6.
  EXPECT_EQ(yrnArcSegmentCount({2, 2}, 180), 6);      // e = 19
  EXPECT_EQ(yrnArcSegmentCount({100, 100}, 360), 6);  // 360 normalises to 0
  // The larger magnitude, 400, is used, so a negative radius counts by its size.
  EXPECT_EQ(yrnArcSegmentCount({-50, 400}, 90), 31);  // trunc((pi/2)² 400) = 986
}

TEST(DrawingUtils, ArcPointsRunFromStartToEndOnTheEllipse) {
  const TyrnPoints2F two = yrnArcPoints(2, {10, 20}, 0, 90, {100, 50});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0].X, 110, 1e-4);
  EXPECT_NEAR(two[0].Y, 20, 1e-4);
  EXPECT_NEAR(two[1].X, 10, 1e-4);
  EXPECT_NEAR(two[1].Y, 70, 1e-4);  // +y is down: clockwise on screen
  // The first point, at -90 degrees, is the top (0, -50). Point 15 of 31 is halfway, at 0 degrees,
  // giving (100, 0).
  const TyrnPoints2F many = yrnArcPoints(31, {0, 0}, -90, 180, {100, 50});
  ASSERT_EQ(many.size(), 31u);
  EXPECT_NEAR(many.front().Y, -50, 1e-3);
  EXPECT_NEAR(many[15].X, 100, 1e-3);
  EXPECT_NEAR(many.back().Y, 50, 1e-3);
  for (const TyrnPoint2F& p : many) {
    EXPECT_NEAR(p.X * p.X / 10000 + p.Y * p.Y / 2500, 1.0, 1e-4);
  }
  EXPECT_TRUE(yrnArcPoints(0, {0, 0}, 0, 90, {1, 1}).empty());
}

TEST(DrawingUtils, EllipseRadiusAndReversal) {
  EXPECT_NEAR(yrnEllipseRadiusAt(0, {100, 50}), 100, 1e-4);
  EXPECT_NEAR(yrnEllipseRadiusAt(90, {100, 50}), 50, 1e-4);
  // -270 stays -270 after normalising. Its sine has magnitude 1 and its cosine 0, as at 90, so the
  // radius is ry.
  EXPECT_NEAR(yrnEllipseRadiusAt(-270, {100, 50}), 50, 1e-4);
  EXPECT_EQ(yrnEllipseRadiusAt(45, {0, 0}), 0);
  EXPECT_EQ(yrnReversePoints({{1, 2}, {3, 4}, {5, 6}}), (TyrnPoints2F{{5, 6}, {3, 4}, {1, 2}}));
}

std::vector<std::string> Texts(const TyrnAxisLabels& aLabels) {
  std::vector<std::string> out;
  for (const auto& label : aLabels) out.push_back(label.Text);
  return out;
}

TEST(DrawingUtils, AxisLabelsZeroToThousandByFive) {
  TyrnAxisLabels labels;
  float min = 0;
  float max = 1000;
  yrnMakeAxisLabels(labels, 5, min, max, 0, 300, TyrnFloatFormat::ffGeneral, 15, 0);
  // raw = ceil(1000 / 5) = 200 is itself a step, so n = 5, and 300 pixels / 5 puts label 1 at 60.
  EXPECT_EQ(Texts(labels), (std::vector<std::string>{"0", "200", "400", "600", "800", "1000"}));
  EXPECT_EQ(labels[1].Value, 200);
  EXPECT_EQ(labels[1].Position, 60);
  EXPECT_EQ(labels[5].Position, 300);
}

TEST(DrawingUtils, AxisLabelsWidenASmallRangeToWholeSteps) {
  TyrnAxisLabels labels;
  float min = 0.9f;  // ordered first
  float max = 0.2f;
  // The range 0.2..0.9 gives raw max(1, ceil(0.175)) = 1 and step 1, so it widens to 0..1.
  yrnMakeAxisLabels(labels, 4, min, max, 100, 0, TyrnFloatFormat::ffFixed, 15, 1);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 1);
  EXPECT_EQ(Texts(labels), (std::vector<std::string>{"0.0", "1.0"}));
  // Pixels run from 100 to 0, so the step is -100 and the last label lands at 0.
  EXPECT_EQ(labels[1].Position, 0);
}

// The workout display asks for 0 to TotalMinutes and 0 to 1.5 x MaxTarget:
// a workout of 0-minute steps or 0 % targets gives an empty range.
TEST(DrawingUtils, AxisLabelsOfAnEmptyRangeAreOneStepWide) {
  // floor and ceil leave a whole value as it is, so hi <= lo and hi grows by one step. For -3 that
  // gives -3..-2.
  for (float value : {0.0f, 7.0f, -3.0f}) {
    TyrnAxisLabels labels;
    float min = value;
    float max = value;
    yrnMakeAxisLabels(labels, 5, min, max, 0, 100, TyrnFloatFormat::ffGeneral, 15, 0);
    ASSERT_EQ(labels.size(), 2u) << value;
    EXPECT_EQ(min, value);
    EXPECT_EQ(max, value + 1);
    EXPECT_EQ(labels[0].Position, 0);
    EXPECT_EQ(labels[1].Position, 100);
  }
  TyrnAxisLabels labels;
  // A NaN end returns before anything is written, so the other end keeps its value too.
  float min = NAN;
  float max = 5;
  yrnMakeAxisLabels(labels, 5, min, max, 0, 100, TyrnFloatFormat::ffGeneral, 15, 0);
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(max, 5);
}

TEST(DrawingUtils, AxisStepIsTheNearestOfOneTwoFiveTen) {
  struct Case {
    float Max;
    std::int32_t Wanted;
    float WantMax;
    std::size_t Labels;
  };
  // raw 3 -> 2 (tie with 5 goes to... 3 is nearer 2), raw 4 -> 5, raw 8 -> 10.
  for (const Case c : {Case{30, 10, 30, 16}, Case{40, 10, 40, 9}, Case{80, 10, 80, 9},
                       Case{0.5f, 3, 1, 2}}) {
    TyrnAxisLabels labels;
    float min = 0;
    float max = c.Max;
    // 30 / 10 gives raw 3 and step 2, 15 steps and 16 labels. 40 / 10 gives raw 4 and step 5. 80 /
    // 10 gives raw 8 and step 10. 0.5 / 3 gives raw 1 and step 1, widened to 0..1.
    yrnMakeAxisLabels(labels, c.Wanted, min, max, 0, 1, TyrnFloatFormat::ffGeneral, 15, 0);
    EXPECT_EQ(max, c.WantMax) << c.Max;
    EXPECT_EQ(labels.size(), c.Labels) << c.Max;
  }
}

TEST(DrawingUtils, ValueToAxis) {
  // The range 10..0 is ordered to 0..10 first, so 5 lands halfway.
  EXPECT_EQ(yrnValueToAxis(5, 10, 0, 0, 100, false), 50);
  EXPECT_EQ(yrnValueToAxis(2, 0, 10, 0, 100, true), 80);
  EXPECT_EQ(yrnValueToAxis(20, 0, 10, 0, 100, false), 200);  // not clamped
  EXPECT_EQ(yrnValueToAxis(0, 0, 0, 0, 100, false), 0);
  EXPECT_EQ(yrnValueToAxis(0, 0, 0, 0, 100, true), 100);
}

TEST(DrawingUtils, FloatTexts) {
  EXPECT_EQ(yrnFloatToStrF(1234.5, TyrnFloatFormat::ffFixed, 15, 2), "1234.50");
  EXPECT_EQ(yrnFloatToStrF(1234.5, TyrnFloatFormat::ffNumber, 15, 0), "1,235");
  EXPECT_EQ(yrnFloatToStrF(0.25, TyrnFloatFormat::ffGeneral, 15, 0), "0.25");
  // The expected text has no minus sign for a value that rounds away at one decimal.
  EXPECT_EQ(yrnFloatToStrF(-0.001, TyrnFloatFormat::ffFixed, 15, 1), "0.0");
  EXPECT_EQ(yrnFloatToStrF(-2, TyrnFloatFormat::ffGeneral, 15, 0), "-2");
}

}  // namespace
}  // namespace yrn
