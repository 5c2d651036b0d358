// Douglas-Peucker thinning of a three-dimensional polyline. A catalogue
// ride reduces its geographic track to a bounded number of points with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace yrn {

struct TPoinTyrnFloatPeucker3D {
  double X = 0;
  double Y = 0;
  double Z = 0;

  friend bool operator==(const TPoinTyrnFloatPeucker3D&, const TPoinTyrnFloatPeucker3D&) = default;
};

using TyrnFloatPeucker3DPointAr = std::vector<TPoinTyrnFloatPeucker3D>;

// Keeps the end points and every point farther than aTolerance from the
// segment of the span it splits; fills aKept with the kept points in input
// order and returns their number. With fewer than two points (aLastIndex <
// 1) nothing is done and the result is 0. The spans are worked from a
// stack of their own, so a track of any length needs no deep recursion.
// Raises std::runtime_error when aLastIndex lies outside aPoints.
std::int32_t yrnDouglasPeucker3D(double aTolerance, std::span<const TPoinTyrnFloatPeucker3D> aPoints,
                                 std::int32_t aLastIndex, TyrnFloatPeucker3DPointAr& aKept);

}  // namespace yrn
