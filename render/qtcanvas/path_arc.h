// An elliptical arc in endpoint form added to a QPainterPath, as SVG draws
// it: from the path's current point to aEnd on an ellipse of radii (aRx,
// aRy) rotated by aDegrees, the large or the small arc, clockwise on screen
// (y down) when aSweep. Radii too small to reach the end are scaled up until
// they do; a zero radius draws a straight line; an end equal to the current
// point adds nothing. The arc is drawn as cubic Beziers, at most a quarter
// turn each, ending exactly at aEnd.
#pragma once

#include <QPainterPath>
#include <QPointF>

namespace yrn {

void yrnPathArcTo(QPainterPath& aPath, const QPointF& aEnd, double aRx, double aRy,
                  double aDegrees, bool aLarge, bool aSweep);

}  // namespace yrn
