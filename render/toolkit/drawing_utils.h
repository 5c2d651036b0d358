// Drawing utilities: elliptic arcs as point lists (the dial elements) and the
// labels and pixel positions of a value axis (the workout display).
//
// Angles are degrees, 0 along +x, 90 along +y (down on the canvas), so
// growing angles turn clockwise on screen. An angle a is normalised as
// frac(a / 360) x 360 (the fraction keeps the sign: -90 stays -90, 360
// becomes 0), then taken to radians. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uitypes/ui_types.h"

namespace yrn {

struct TyrnAxisLabelRec {
  float Value = 0;
  float Position = 0;  // pixels along the axis
  std::string Text;
};
using TyrnAxisLabels = std::vector<TyrnAxisLabelRec>;

// Number formats of the axis texts: general (at most Precision significant
// digits, no trailing zeros), fixed (Digits decimals), number (fixed with ","
// between thousands). Decimal point ".", never the locale's.
enum class TyrnFloatFormat : std::uint8_t { ffGeneral, ffFixed, ffNumber };

std::string yrnFloatToStrF(double aValue, TyrnFloatFormat aFormat, std::int32_t aPrecision,
                           std::int32_t aDigits);

TyrnPoints2F yrnReversePoints(const TyrnPoints2F& aPoints);

// Points for an arc: theta = |normalised sweep| in radians, m = the larger
// radius, e = trunc(theta² x m); 6 when e < 36, else sqrt(e) rounded.
std::int32_t yrnArcSegmentCount(const TyrnPoint2F& aRadii, float aSweep);

// aCount points on the ellipse from the normalised start over the normalised
// sweep; the last point at start + sweep exactly. Each point is centre +
// r(phi) (cos phi, sin phi), r the ellipse's polar radius.
TyrnPoints2F yrnArcPoints(std::int32_t aCount, const TyrnPoint2F& aCenter, float aStart,
                          float aSweep, const TyrnPoint2F& aRadii);

// rx ry / hypot(rx |sin|, ry |cos|): r(0) = rx, r(90) = ry; 0 when both
// radii are 0.
float yrnEllipseRadiusAt(float aAngle, const TyrnPoint2F& aRadii);

// Fills aLabels and widens aMin and aMax to whole steps: the step is the one
// of base x 1, 2, 5, 10 (base = 10^floor(log10(raw))) nearest to raw =
// ceil((max - min) / wanted), never below 1. An empty range (min = max) is
// widened by one step, giving two labels. A range that is not finite gives
// no labels and leaves min and max.
void yrnMakeAxisLabels(TyrnAxisLabels& aLabels, std::int32_t aWanted, float& aMin, float& aMax,
                       float aPixelStart, float aPixelEnd, TyrnFloatFormat aFormat,
                       std::int32_t aPrecision, std::int32_t aDigits);

// The pixel of a value on an axis (range ordered; not clamped); inverted
// axes grow from aPixelEnd towards aPixelStart. An empty range gives the
// axis's start (aPixelEnd when inverted).
float yrnValueToAxis(float aValue, float aMin, float aMax, float aPixelStart, float aPixelEnd,
                     bool aInverted);

}  // namespace yrn
