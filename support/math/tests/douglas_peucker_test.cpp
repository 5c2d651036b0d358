#include "support/math/douglas_peucker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yrn {
namespace {

using P = TPoinTyrnFloatPeucker3D;

TyrnFloatPeucker3DPointAr Line(int aCount) {
  TyrnFloatPeucker3DPointAr pts;
  for (int i = 0; i < aCount; ++i) {
    pts.push_back({i * 1.0, i * 2.0, i * 0.5});
  }
  return pts;
}

TEST(DouglasPeucker, WorkedCases) {
  TyrnFloatPeucker3DPointAr out{{9, 9, 9}};
  // Fewer than two points: nothing is done.
  EXPECT_EQ(yrnDouglasPeucker3D(1, Line(1), 0, out), 0);
  EXPECT_EQ(out.size(), 1u);

  for (int n : {2, 3, 10, 1000}) {
    const auto line = Line(n);
    EXPECT_EQ(yrnDouglasPeucker3D(0.1, line, n - 1, out), 2) << n;
    EXPECT_EQ(out.front(), line.front());
    EXPECT_EQ(out.back(), line.back());
  }

  // One point 3 off the line; its neighbours stay within 0.83 of the new segments.
  const TyrnFloatPeucker3DPointAr bent{{0, 0, 0}, {1, 0, 0}, {2, 3, 0}, {3, 0, 0}, {4, 0, 0}};
  EXPECT_EQ(yrnDouglasPeucker3D(1, bent, 4, out), 3);
  EXPECT_EQ(out[1], bent[2]);
  // Within the tolerance it goes.
  EXPECT_EQ(yrnDouglasPeucker3D(4, bent, 4, out), 2);

  // Tolerance 0 keeps every point not exactly on the current segment.
  const TyrnFloatPeucker3DPointAr straight{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 0, 0}};
  EXPECT_EQ(yrnDouglasPeucker3D(0, straight, 3, out), 2);
  const TyrnFloatPeucker3DPointAr bump{{0, 0, 0}, {1, 0, 0}, {2, 1e-9, 0}, {4, 0, 0}};
  EXPECT_EQ(yrnDouglasPeucker3D(0, bump, 3, out), 4);  // [1] is off the segment 0..2

  // Only the points up to the last index count.
  EXPECT_EQ(yrnDouglasPeucker3D(1, bent, 1, out), 2);
  EXPECT_EQ(out.back(), bent[1]);
  EXPECT_THROW(yrnDouglasPeucker3D(1, bent, 5, out), std::runtime_error);
}

TEST(DouglasPeucker, ClosedLoopAndPointsBeyondTheEnds) {
  // First and last point equal: distances are measured to that point.
  const TyrnFloatPeucker3DPointAr loop{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 0, 0}};
  TyrnFloatPeucker3DPointAr out;
  EXPECT_EQ(yrnDouglasPeucker3D(4, loop, 3, out), 3);
  EXPECT_EQ(out[1], loop[2]);  // 50 from the start; [1] lies 12.5 (squared) from 0..2
  EXPECT_EQ(yrnDouglasPeucker3D(1, loop, 3, out), 4);
  // A point behind the start counts by its distance to the start.
  const TyrnFloatPeucker3DPointAr back{{0, 0, 0}, {-3, 0, 0}, {10, 0, 0}};
  EXPECT_EQ(yrnDouglasPeucker3D(2, back, 2, out), 3);
}

TEST(DouglasPeucker, AMillionPointTrackNeedsNoDeepRecursion) {
  // A spiral with a little noise: most points are kept, so the original
  // recursive form would go deep; the explicit stack does not.
  const int n = 1'000'000;
  TyrnFloatPeucker3DPointAr track(n);
  for (int i = 0; i < n; ++i) {
    const double t = i * 0.001;
    track[static_cast<std::size_t>(i)] = {t * std::cos(t), t * std::sin(t), (i % 7) * 1e-3};
  }
  TyrnFloatPeucker3DPointAr out;
  const std::int32_t kept = yrnDouglasPeucker3D(1e-4, track, n - 1, out);
  EXPECT_GT(kept, 2);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(kept));
  EXPECT_EQ(out.front(), track.front());
  EXPECT_EQ(out.back(), track.back());
}

TEST(DouglasPeucker, LopsidedSplitsKeepEveryPoint) {
  // Points on a convex curve where each split peels off one point: the
  // span stack grows to the track's length.
  const int n = 4000;
  TyrnFloatPeucker3DPointAr curve;
  for (int i = 0; i < n; ++i) {
    const double x = i;
    curve.push_back({x, std::exp(x / 200.0), 0});
  }
  TyrnFloatPeucker3DPointAr out;
  EXPECT_EQ(yrnDouglasPeucker3D(0, curve, n - 1, out), n);
}

}  // namespace
}  // namespace yrn
