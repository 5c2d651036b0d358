/*
 * Converts an SVG-style endpoint arc to centre form and appends it to a QPainterPath as cubic
 * Bezier segments. The arc starts at the path's current point, so the caller must already have
 * moved the path there.
 */
#include "render/qtcanvas/path_arc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace yrn {

// SVG implementation notes, "conversion from endpoint to center
// parameterization", then one cubic per quarter turn at most.
void yrnPathArcTo(QPainterPath& aPath, const QPointF& aEnd, double aRx, double aRy, double aDegrees,
           bool aLarge, bool aSweep) {
  const QPointF start = aPath.currentPosition();
  // Coincident ends add nothing.
  if (start == aEnd) return;
  double rx = std::abs(aRx);
  double ry = std::abs(aRy);
  if (rx == 0 || ry == 0) {
    aPath.lineTo(aEnd);
    return;
  }
  const double phi = aDegrees * std::numbers::pi / 180.0;
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  const double dx2 = (start.x() - aEnd.x()) / 2;
  const double dy2 = (start.y() - aEnd.y()) / 2;
  const double x1 = cosPhi * dx2 + sinPhi * dy2;
  const double y1 = -sinPhi * dx2 + cosPhi * dy2;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Lambda above 1 means the radii cannot span the chord, so both radii grow by sqrt(lambda):
  // radius 10 across (100,100)-(200,100) gives lambda 25 and radius 50, a half circle.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
  const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  // After that scaling, rounding can leave num slightly negative; clamping it to 0 puts the centre
  // on the chord midpoint rather than giving NaN.
  if (num < 0) num = 0;
  double coef = den > 0 ? std::sqrt(num / den) : 0;
  // The sign picks which of the two possible centres is used.
  if (aLarge == aSweep) coef = -coef;
  const double cxp = coef * rx * y1 / ry;
  const double cyp = -coef * ry * x1 / rx;
  const double cx = cosPhi * cxp - sinPhi * cyp + (start.x() + aEnd.x()) / 2;
  const double cy = sinPhi * cxp + cosPhi * cyp + (start.y() + aEnd.y()) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double ux = (x1 - cxp) / rx;
  const double uy = (y1 - cyp) / ry;
  const double vx = (-x1 - cxp) / rx;
  const double vy = (-y1 - cyp) / ry;
  const double theta1 = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, vx, vy);
  // Delta takes the sign of the sweep direction; the large or small choice was already fixed by
  // the centre.
  if (!aSweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (aSweep && delta < 0) delta += 2 * std::numbers::pi;

  auto map = [&](double ex, double ey) {
    return QPointF(cx + rx * cosPhi * ex - ry * sinPhi * ey, cy + rx * sinPhi * ex + ry * cosPhi * ey);
  };
  // One cubic per quarter turn or part of one: a half turn gives 2. The 1e-9 keeps an exact
  // quarter turn at 1 segment.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / segments;
  // The control-point distance for a circular arc of this step on the unit circle; map then
  // stretches and rotates it onto the ellipse.
  const double t = 4.0 / 3.0 * std::tan(step / 4);
  double a = theta1;
  for (int i = 0; i < segments; ++i) {
    const double b = a + step;
    const QPointF c1 = map(std::cos(a) - t * std::sin(a), std::sin(a) + t * std::cos(a));
    const QPointF c2 = map(std::cos(b) + t * std::sin(b), std::sin(b) - t * std::cos(b));
    // The last segment ends exactly at aEnd, so rounding in the trigonometry leaves no gap.
    const QPointF end = i == segments - 1 ? aEnd : map(std::cos(b), std::sin(b));
    aPath.cubicTo(c1, c2, end);
    a = b;
  }
}

}  // namespace yrn
