/*
 * Implements the colour, rectangle, layout, matrix and polar-vector helpers declared in ui_types.h
 * as free-standing value arithmetic with no shared state. Colours are built with alpha as the
 * first member; HSL conversion goes through one shared channel function. The layout helpers write
 * their results into reference parameters. Matrix Rotate, Scale and Translate each build an
 * operation matrix and pass it to Multiply, so later calls act after earlier ones. Angles in
 * degrees are reduced with fmod before conversion to radians.
 */
#include "support/uitypes/ui_types.h"

#include <algorithm>
#include <cmath>

namespace yrn {
namespace {

constexpr double kPi = 3.14159265358979323846;

// fmod is done in double and keeps the sign of its input: 450 gives 90 and −270 stays −270.
float DegreesToRadians(float aDegrees) {
  const double reduced = std::fmod(static_cast<double>(aDegrees), 360.0);
  return static_cast<float>(reduced * kPi / 180.0);
}

// Subtracting floor wraps t into [0, 1), so 1.0 becomes 0 and −1/3 becomes 2/3. The channel rises
// from p to q below 1/6, stays at q up to 1/2, falls back toward p up to 2/3, and is p after that.
float HslChannel(float aP, float aQ, float aT) {
  float t = aT - std::floor(aT);
  if (6 * t < 1) {
    return aP + (aQ - aP) * 6 * t;
  }
  if (2 * t < 1) {
    return aQ;
  }
  if (3 * t < 2) {
    return aP + (aQ - aP) * (2.0f / 3.0f - t) * 6;
  }
  return aP;
}

}  // namespace

// The braces follow the member order, alpha first, while the parameters take alpha last.
TyrnColorF TyrnColorF::Create(float aR, float aG, float aB, float aA) {
  return {aA, aR, aG, aB};
}

TyrnColorF TyrnColorF::FromBytes(std::uint8_t aR, std::uint8_t aG, std::uint8_t aB, std::uint8_t aA) {
  constexpr float k = 1.0f / 255.0f;
  return {aA * k, aR * k, aG * k, aB * k};
}

TyrnColorF TyrnColorF::FromRGBA(std::uint32_t aValue) {
  // Byte order is R, G, B, A from the high byte down: 0x11223344 gives R 0x11 and A 0x44.
  return FromBytes(static_cast<std::uint8_t>(aValue >> 24), static_cast<std::uint8_t>(aValue >> 16),
                   static_cast<std::uint8_t>(aValue >> 8), static_cast<std::uint8_t>(aValue));
}

TyrnColorF yrnColorF(float aR, float aG, float aB, float aA) {
  return TyrnColorF::Create(aR, aG, aB, aA);
}

TyrnColorHslF TyrnColorHslF::Create(float aH, float aS, float aL, float aA) {
  // The members are ordered H, L, A, S, unlike the parameters.
  return {aH, aL, aA, aS};
}

TyrnColorF TyrnColorHslF::ToColorF() const {
  // Zero saturation is grey: every channel equals the lightness, whatever the hue.
  if (S == 0) {
    return {A, L, L, L};
  }
  // q is the highest channel value and p the lowest; for L 0.75 and S 1, q = 0.75 + 1 − 0.75 = 1
  // and p = 0.5.
  const float q = L <= 0.5f ? L * (1 + S) : L + S - L * S;
  const float p = 2 * L - q;
  // Red and blue use the hue shifted by a third of a turn each way, and green uses the hue itself.
  return {A, HslChannel(p, q, H + 1.0f / 3.0f), HslChannel(p, q, H),
          HslChannel(p, q, H - 1.0f / 3.0f)};
}

TyrnPoint2F yrnPoint2F(float aX, float aY) { return {aX, aY}; }

// The size is read before the edges change; Right and Bottom are then rebuilt from the new Left
// and Top.
void TyrnRectF::MoveCenterTo(const TyrnPoint2F& aPoint) {
  const float w = Width();
  const float h = Height();
  Left = aPoint.X - w * 0.5f;
  Top = aPoint.Y - h * 0.5f;
  Right = Left + w;
  Bottom = Top + h;
}

TyrnRectF TyrnRectF::ClipTo(const TyrnRectF& aBounds) const {
  // An empty rectangle comes back as it is. For disjoint inputs the max and min edges cross, so
  // the result is empty.
  if (IsEmpty()) {
    return *this;
  }
  return {std::max(Left, aBounds.Left), std::max(Top, aBounds.Top), std::min(Right, aBounds.Right),
          std::min(Bottom, aBounds.Bottom)};
}

TyrnFloatUiArray yrnFloatUiArray(std::span<const float> aValues) {
  return {aValues.begin(), aValues.end()};
}

TyrnPoints2F yrnPoints2F(std::span<const TyrnPoint2F> aPoints) {
  return {aPoints.begin(), aPoints.end()};
}

TyrnRectF yrnRectFFromRect(const TyrnRect& aRect) {
  return {static_cast<float>(aRect.Left), static_cast<float>(aRect.Top),
          static_cast<float>(aRect.Right), static_cast<float>(aRect.Bottom)};
}

// Right and Bottom are derived from the truncated width and height, not from truncating the far
// edges: 0.6–2.5 gives Left 0 and Right 0 + trunc(1.9) = 1.
TyrnRect yrnRectFToRect(const TyrnRectF& aRect) {
  TyrnRect r;
  r.Left = static_cast<std::int32_t>(std::trunc(aRect.Left));
  r.Top = static_cast<std::int32_t>(std::trunc(aRect.Top));
  r.Right = r.Left + static_cast<std::int32_t>(std::trunc(aRect.Width()));
  r.Bottom = r.Top + static_cast<std::int32_t>(std::trunc(aRect.Height()));
  return r;
}

void yrnCenterRectOn(const TyrnRectF& aReference, TyrnRectF& aRect) {
  aRect.MoveCenterTo(aReference.Center());
}

// After centring, the area is clipped to the rectangle, so the result never extends past the area
// on either axis.
void yrnCenterRectInside(const TyrnRectF& aArea, TyrnRectF& aRect) {
  yrnCenterRectOn(aArea, aRect);
  aRect = aArea.ClipTo(aRect);
}

// The child is clipped to the area, but the remaining rectangle moves by the full width, so a
// child wider than the area leaves Left greater than Right.
void yrnDockRectLeft(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild) {
  const float w = aChild.Width();
  aChild = TyrnRectF{aArea.Left, aArea.Top, aArea.Left + w, aArea.Bottom}.ClipTo(aArea);
  aRemaining = aArea;
  aRemaining.Left += w;
}

void yrnDockRectRight(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild) {
  const float w = aChild.Width();
  aChild = TyrnRectF{aArea.Right - w, aArea.Top, aArea.Right, aArea.Bottom}.ClipTo(aArea);
  aRemaining = aArea;
  aRemaining.Right -= w;
}

// Unlike the other three docks, the child is not clipped here, so it can extend below the area.
void yrnDockRectTop(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild) {
  const float h = aChild.Height();
  aChild = TyrnRectF{aArea.Left, aArea.Top, aArea.Right, aArea.Top + h};
  aRemaining = aArea;
  aRemaining.Top += h;
}

void yrnDockRectBottom(const TyrnRectF& aArea, TyrnRectF& aRemaining, TyrnRectF& aChild) {
  const float h = aChild.Height();
  aChild = TyrnRectF{aArea.Left, aArea.Bottom - h, aArea.Right, aArea.Bottom}.ClipTo(aArea);
  aRemaining = aArea;
  aRemaining.Bottom -= h;
}

// Ratios are height over width. A source that is relatively taller fills the target's height and
// is centred horizontally; otherwise it fills the width and is centred vertically.
void yrnAspectFitRect(const TyrnRectF& aSource, TyrnRectF& aOut, const TyrnRectF& aTarget) {
  const float sourceRatio = aSource.Height() / aSource.Width();
  const float targetRatio = aTarget.Height() / aTarget.Width();
  if (sourceRatio >= targetRatio) {
    const float w = aSource.Width() * (aTarget.Height() / aSource.Height());
    aOut = TyrnRectF::CreateBounds(aTarget.Left + (aTarget.Width() - w) * 0.5f, aTarget.Top, w,
                                   aTarget.Height());
  } else {
    const float h = aSource.Height() * (aTarget.Width() / aSource.Width());
    aOut = TyrnRectF::CreateBounds(aTarget.Left, aTarget.Top + (aTarget.Height() - h) * 0.5f,
                                   aTarget.Width(), h);
  }
}

// The reverse of fitting: the source covers the whole target, and the overflow is centred, so the
// offsets can be negative.
void yrnAspectFillRect(const TyrnRectF& aSource, TyrnRectF& aOut, const TyrnRectF& aTarget) {
  const float sourceRatio = aSource.Height() / aSource.Width();
  const float targetRatio = aTarget.Height() / aTarget.Width();
  if (sourceRatio >= targetRatio) {
    const float h = aSource.Height() * (aTarget.Width() / aSource.Width());
    aOut = TyrnRectF::CreateBounds(aTarget.Left, aTarget.Top - (h - aTarget.Height()) * 0.5f,
                                   aTarget.Width(), h);
  } else {
    const float w = aSource.Width() * (aTarget.Height() / aSource.Height());
    aOut = TyrnRectF::CreateBounds(aTarget.Left - (w - aTarget.Width()) * 0.5f, aTarget.Top, w,
                                   aTarget.Height());
  }
}

// Both inputs are copied first because callers pass the output as an input as well, as Rotate,
// Scale and Translate do with *this.
void TyrnMatrix3F::Multiply(TyrnMatrix3F& aOut, const TyrnMatrix3F& aA, const TyrnMatrix3F& aB) {
  // aOut = aB × aA.
  const TyrnMatrix3F a = aA;
  const TyrnMatrix3F b = aB;
  aOut.m00 = b.m00 * a.m00 + b.m01 * a.m10 + b.m02 * a.m20;
  aOut.m01 = b.m00 * a.m01 + b.m01 * a.m11 + b.m02 * a.m21;
  aOut.m02 = b.m00 * a.m02 + b.m01 * a.m12 + b.m02 * a.m22;
  aOut.m10 = b.m10 * a.m00 + b.m11 * a.m10 + b.m12 * a.m20;
  aOut.m11 = b.m10 * a.m01 + b.m11 * a.m11 + b.m12 * a.m21;
  aOut.m12 = b.m10 * a.m02 + b.m11 * a.m12 + b.m12 * a.m22;
  aOut.m20 = b.m20 * a.m00 + b.m21 * a.m10 + b.m22 * a.m20;
  aOut.m21 = b.m20 * a.m01 + b.m21 * a.m11 + b.m22 * a.m21;
  aOut.m22 = b.m20 * a.m02 + b.m21 * a.m12 + b.m22 * a.m22;
}

// The operation maps (1, 0) to (cos, sin); Multiply puts it after the transformations already in
// the matrix.
void TyrnMatrix3F::Rotate(float aDegrees) {
  const float r = DegreesToRadians(aDegrees);
  const float c = std::cos(r);
  const float s = std::sin(r);
  TyrnMatrix3F op;
  op.m00 = c;
  op.m01 = -s;
  op.m10 = s;
  op.m11 = c;
  Multiply(*this, *this, op);
}

void TyrnMatrix3F::Scale(const TyrnPoint2F& aFactors) {
  TyrnMatrix3F op;
  op.m00 = aFactors.X;
  op.m11 = aFactors.Y;
  Multiply(*this, *this, op);
}

void TyrnMatrix3F::Translate(const TyrnPoint2F& aOffsets) {
  TyrnMatrix3F op;
  op.m02 = aOffsets.X;
  op.m12 = aOffsets.Y;
  Multiply(*this, *this, op);
}

// An affine transform: the third row is not used.
TyrnPoint2F TyrnMatrix3F::Transform(const TyrnPoint2F& aPoint) const {
  return {m00 * aPoint.X + m01 * aPoint.Y + m02, m10 * aPoint.X + m11 * aPoint.Y + m12};
}

float TyrnPolarVectorF::AngleDegrees() const {
  // The constant is 180/π. The stored angle is not reduced on reading, but the setter reduces it.
  return static_cast<float>(static_cast<double>(Angle) * 57.29577951308232);
}

void TyrnPolarVectorF::SetAngleDegrees(float aDegrees) { Angle = DegreesToRadians(aDegrees); }

// Angle is in radians; the end point lies Length away from the origin along it.
void TyrnPolarVectorF::ToLine(TyrnPoint2F& aStart, TyrnPoint2F& aEnd) const {
  aStart = Origin;
  aEnd = {Origin.X + Length * std::cos(Angle), Origin.Y + Length * std::sin(Angle)};
}

}  // namespace yrn
