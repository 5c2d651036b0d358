/*
 * Thins a 3D polyline by Douglas-Peucker, working index spans from an explicit stack and flagging
 * kept points, which are copied out in input order; distances stay squared, so no square root is
 * taken.
 */
#include "support/math/douglas_peucker.h"

#include <stdexcept>
#include <utility>

namespace yrn {
namespace {

using P = TPoinTyrnFloatPeucker3D;

double Dot(const P& a, const P& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
P Sub(const P& a, const P& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }

}  // namespace

std::int32_t yrnDouglasPeucker3D(double aTolerance, std::span<const TPoinTyrnFloatPeucker3D> aPoints,
                                 std::int32_t aLastIndex, TyrnFloatPeucker3DPointAr& aKept) {
  if (aLastIndex < 1) {
    return 0;
  }
  if (static_cast<std::size_t>(aLastIndex) >= aPoints.size()) {
    throw std::runtime_error("yrnDouglasPeucker3D: last index outside the points");
  }
  const auto n = static_cast<std::size_t>(aLastIndex);
  const double tolerance2 = aTolerance * aTolerance;
  std::vector<bool> kept(n + 1, false);
  kept[0] = true;
  kept[n] = true;

  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.emplace_back(0, n);
  while (!spans.empty()) {
    const auto [j, k] = spans.back();
    spans.pop_back();
    if (k - j < 2) {
      continue;
    }
    const P& pj = aPoints[j];
    const P& pk = aPoints[k];
    const P v = Sub(pk, pj);
    const double vv = Dot(v, v);
    // Starting below any distance makes the first interior point a candidate even at distance 0.
    double farthest = -1;
    std::size_t at = j;
    for (std::size_t i = j + 1; i < k; ++i) {
      const P& pi = aPoints[i];
      const P w = Sub(pi, pj);
      const double b = Dot(w, v);
      double d2 = 0;
      // Distance is to the segment: beyond either end the nearer end point counts, and coincident
      // end points give vv = 0 and b = 0, so no division by zero.
      if (b <= 0) {
        d2 = Dot(w, w);
      } else if (b > vv) {
        const P u = Sub(pi, pk);
        d2 = Dot(u, u);
      } else {
        const double t = b / vv;
        const P foot{pj.X + t * v.X, pj.Y + t * v.Y, pj.Z + t * v.Z};
        const P u = Sub(pi, foot);
        d2 = Dot(u, u);
      }
      if (d2 > farthest) {
        farthest = d2;
        at = i;
      }
    }
    // A point exactly at the tolerance is dropped; the left half is pushed last, so it is worked
    // first.
    if (farthest > tolerance2) {
      kept[at] = true;
      spans.emplace_back(at, k);
      spans.emplace_back(j, at);
    }
  }

  aKept.clear();
  for (std::size_t i = 0; i <= n; ++i) {
    if (kept[i]) {
      aKept.push_back(aPoints[i]);
    }
  }
  return static_cast<std::int32_t>(aKept.size());
}

}  // namespace yrn
