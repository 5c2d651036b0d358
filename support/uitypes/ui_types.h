// The value types all drawing code speaks in: a colour with four float
// channels, a hue/saturation/lightness colour, a point, a rectangle with its
// layout operations, a 3x3 transform matrix and a polar vector.
//
// Coordinates are pixels of the drawing surface, y growing downward.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace yrn {

struct TyrnColorF {
  float A = 0;
  float R = 0;
  float G = 0;
  float B = 0;

  static TyrnColorF Create(float aR, float aG, float aB, float aA);
  // Bytes scaled by 1/255.
  static TyrnColorF FromBytes(std::uint8_t aR, std::uint8_t aG, std::uint8_t aB, std::uint8_t aA);
  // A value laid out 0xRRGGBBAA (red in the highest byte, alpha in the lowest).
  static TyrnColorF FromRGBA(std::uint32_t aValue);

  friend bool operator==(const TyrnColorF&, const TyrnColorF&) = default;
};

TyrnColorF yrnColorF(float aR, float aG, float aB, float aA);

// Hue (one turn = 1), lightness, alpha, saturation, each 0 to 1.
struct TyrnColorHslF {
  float H = 0;
  float L = 0;
  float A = 0;
  float S = 0;

  static TyrnColorHslF Create(float aH, float aS, float aL, float aA);
  TyrnColorF ToColorF() const;
};

struct TyrnPoint2F {
  float X = 0;
  float Y = 0;

  static TyrnPoint2F Create(float aX, float aY) { return {aX, aY}; }
  friend bool operator==(const TyrnPoint2F&, const TyrnPoint2F&) = default;
};

TyrnPoint2F yrnPoint2F(float aX, float aY);

// An integer rectangle by its edges.
struct TyrnRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  friend bool operator==(const TyrnRect&, const TyrnRect&) = default;
};

// A rectangle by its edges; width = Right - Left, height = Bottom - Top.
struct TyrnRectF {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;

  static TyrnRectF Create(float aLeft, float aTop, float aRight, float aBottom) {
    return {aLeft, aTop, aRight, aBottom};
  }
  static TyrnRectF CreateBounds(float aLeft, float aTop, float aWidth, float aHeight) {
    return {aLeft, aTop, aLeft + aWidth, aTop + aHeight};
  }

  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
  TyrnPoint2F TopLeft() const { return {Left, Top}; }
  TyrnPoint2F TopRight() const { return {Right, Top}; }
  TyrnPoint2F BottomLeft() const { return {Left, Bottom}; }
  TyrnPoint2F BottomCenter() const { return {Left + Width() * 0.5f, Bottom}; }
  TyrnPoint2F Center() const { return {Left + Width() * 0.5f, Top + Height() * 0.5f}; }
  TyrnPoint2F CenterPoint() const {
    return {Left + (Right - Left) * 0.5f, Top + (Bottom - Top) * 0.5f};
  }
  TyrnPoint2F HalfSize() const { return {Width() * 0.5f, Height() * 0.5f}; }

  // Changes in place.
  void SetWidth(float aWidth) { Right = Left + aWidth; }
  void SetHeight(float aHeight) { Bottom = Top + aHeight; }
  void MoveCenterTo(const TyrnPoint2F& aPoint);
  void Clear() { Left = Top = Right = Bottom = 0; }

  // Changed copies.
  TyrnRectF Offset(float aDx, float aDy) const {
    return {Left + aDx, Top + aDy, Right + aDx, Bottom + aDy};
  }
  TyrnRectF Inflate(float aDx, float aDy) const {
    return {Left - aDx, Top - aDy, Right + aDx, Bottom + aDy};
  }
  TyrnRectF InflateUniform(float aD) const { return Inflate(aD, aD); }
  TyrnRectF WithWidth(float aWidth) const { return {Left, Top, Left + aWidth, Bottom}; }
  TyrnRectF WithHeight(float aHeight) const { return {Left, Top, Right, Top + aHeight}; }
  TyrnRectF MovedToLeft(float aX) const { return Offset(aX - Left, 0); }
  TyrnRectF MovedToRight(float aX) const { return Offset(aX - Right, 0); }
  TyrnRectF MovedToTop(float aY) const { return Offset(0, aY - Top); }
  TyrnRectF MovedToBottom(float aY) const { return Offset(0, aY - Bottom); }
  // Each edge pulled inside the bounds; an empty rectangle comes back
  // unchanged. Disjoint rectangles give an empty (inverted) result: test
  // IsEmpty before drawing it.
  TyrnRectF ClipTo(const TyrnRectF& aBounds) const;

  friend bool operator==(const TyrnRectF&, const TyrnRectF&) = default;
};

using TyrnFloatUiArray = std::vector<float>;
using TyrnPoints2F = std::vector<TyrnPoint2F>;
using TyrnColorFArray = std::vector<TyrnColorF>;

TyrnFloatUiArray yrnFloatUiArray(std::span<const float> aValues);
TyrnPoints2F yrnPoints2F(std::span<const TyrnPoint2F> aPoints);

TyrnRectF yrnRectFFromRect(const TyrnRect& aRect);
// Left and Top truncated; Right and Bottom = those plus the truncated size.
TyrnRect yrnRectFToRect(const TyrnRectF& aRect);

// Moves aRect so that its centre is the reference's centre.
void yrnCenterRectOn(const TyrnRectF& aReference, TyrnRectF& aRect);
// Centres aRect on the area, then aRect becomes their overlap.
void yrnCenterRectInside(const TyrnRectF& aArea, TyrnRectF& aRect);
// Docking: the child keeps its width (left, right) or height (top, bottom)
// and takes the area's other extent; aRemaining is the area that is left.
// The top dock does not clip the child; the others clip it to the area.
void yrnDockRectLeft(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild);
void yrnDockRectRight(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild);
void yrnDockRectTop(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild);
void yrnDockRectBottom(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild);
// The source scaled to lie wholly inside the target, centred (letterbox).
void yrnAspectFitRect(const TyrnRectF& aSource, TyrnRectF& aOut, const TyrnRectF& aTarget);
// The source scaled to cover the target, centred; one axis overflows.
void yrnAspectFillRect(const TyrnRectF& aSource, TyrnRectF& aOut, const TyrnRectF& aTarget);

// A 2-D affine transform of column vectors (x, y, 1); the translation sits in
// m02 and m12.
struct TyrnMatrix3F {
  float m00 = 1, m01 = 0, m02 = 0;
  float m10 = 0, m11 = 1, m12 = 0;
  float m20 = 0, m21 = 0, m22 = 1;

  static TyrnMatrix3F Identity() { return {}; }
  // aOut = aB × aA (aOut may be either operand).
  static void Multiply(TyrnMatrix3F& aOut, const TyrnMatrix3F& aA, const TyrnMatrix3F& aB);
  // Each replaces the matrix M by Op × M: a later operation acts after the
  // earlier ones. The angle is reduced modulo 360 (keeping its sign).
  void Rotate(float aDegrees);
  void Scale(const TyrnPoint2F& aFactors);
  void Translate(const TyrnPoint2F& aOffsets);
  // The matrix applied to the point (x, y, 1).
  TyrnPoint2F Transform(const TyrnPoint2F& aPoint) const;

  friend bool operator==(const TyrnMatrix3F&, const TyrnMatrix3F&) = default;
};

struct TyrnPolarVectorF {
  TyrnPoint2F Origin;
  float Angle = 0;  // radians
  float Length = 0;

  float AngleDegrees() const;
  // The angle reduced modulo 360 (keeping its sign), then in radians.
  void SetAngleDegrees(float aDegrees);
  // Start = origin, end = origin + length × (cos angle, sin angle).
  void ToLine(TyrnPoint2F& aStart, TyrnPoint2F& aEnd) const;
};

}  // namespace yrn
