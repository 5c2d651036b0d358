/*
 * Tests yrnPathArcTo, which appends an elliptical arc from the path's current point to an end
 * point, given two radii, a rotation in degrees and large and sweep flags. Each test draws one arc
 * and samples the curve with pointAtPercent. The cases cover the choice among four arcs, radii too
 * short for the chord, a turned ellipse, and zero radius or zero movement.
 */
#include "render/qtcanvas/path_arc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yrn {
namespace {

// Checks that the path ends on aEnd to within 1e-9. It then returns the point halfway along the
// path's length, which on a circular arc is the arc's apex.
QPointF Middle(double aRx, double aRy, double aDegrees, bool aLarge, bool aSweep,
               QPointF aStart = {0, 0}, QPointF aEnd = {100, 0}) {
  QPainterPath path(aStart);
  yrnPathArcTo(path, aEnd, aRx, aRy, aDegrees, aLarge, aSweep);
  EXPECT_NEAR(path.currentPosition().x(), aEnd.x(), 1e-9);
  EXPECT_NEAR(path.currentPosition().y(), aEnd.y(), 1e-9);
  return path.pointAtPercent(0.5);
}

TEST(PathArc, SweepAndSizePickOneOfFourArcs) {
  // Radius 100 through (0, 0) and (100, 0): centres at (50, ±86.6).
  struct Case {
    bool Large, Sweep;
    double WantY;
  };
  // The centre lies 86.6 from the chord, so the short arc bulges 100 - 86.6 = 13.4 and the long
  // one 200 - 13.4 = 186.6. Sweep true puts the bulge at negative y.
  const double sagitta = 100 - std::sqrt(100.0 * 100 - 50 * 50);  // 13.4
  for (const Case c : {Case{false, true, -sagitta}, Case{false, false, sagitta},
                       Case{true, true, -(200 - sagitta)}, Case{true, false, 200 - sagitta}}) {
    const QPointF middle = Middle(100, 100, 0, c.Large, c.Sweep);
    EXPECT_NEAR(middle.x(), 50, 0.5) << c.Large << c.Sweep;
    EXPECT_NEAR(middle.y(), c.WantY, 0.5) << c.Large << c.Sweep;
  }
}

TEST(PathArc, RadiiTooSmallAreScaledUpToAHalfEllipse) {
  // Radii of 5 cannot span a chord of 100. The expected apex at (50, -50) is that of a circle of
  // radius 50, half the chord, drawn as a half circle.
  const QPointF middle = Middle(5, 5, 0, false, true);
  EXPECT_NEAR(middle.x(), 50, 0.5);
  EXPECT_NEAR(middle.y(), -50, 0.5);
}

TEST(PathArc, RotationTurnsTheEllipse) {
  // Radii (100, 50) turned by 90: 50 across, 100 down; from (50, 0) to
  // (-50, 0) clockwise on screen through (0, 100).
  QPainterPath path(QPointF(50, 0));
  yrnPathArcTo(path, QPointF(-50, 0), 100, 50, 90, false, true);
  for (int i = 0; i <= 20; ++i) {
    const QPointF p = path.pointAtPercent(i / 20.0);
    // Every sample must lie on x²/50² + y²/100² = 1 and stay at or below y = 0, on the lower half
    // of the ellipse.
    EXPECT_NEAR(p.x() * p.x() / 2500 + p.y() * p.y() / 10000, 1.0, 2e-3) << i;
    EXPECT_GE(p.y(), -1e-6) << i;
  }
  EXPECT_NEAR(path.pointAtPercent(0.5).y(), 100, 0.5);
}

TEST(PathArc, ZeroRadiusIsALineAndNoMoveAddsNothing) {
  QPainterPath line(QPointF(0, 0));
  yrnPathArcTo(line, QPointF(30, 40), 0, 10, 0, false, true);
  EXPECT_EQ(line.elementCount(), 2);
  EXPECT_TRUE(line.elementAt(1).isLineTo());
  QPainterPath still(QPointF(5, 5));
  // Start and end are the same point, so nothing is appended even with the large flag set.
  yrnPathArcTo(still, QPointF(5, 5), 10, 10, 0, true, true);
  EXPECT_EQ(still.elementCount(), 1);
}

}  // namespace
}  // namespace yrn
