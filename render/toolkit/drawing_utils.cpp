/*
 * Turns doubles into axis label text and produces the geometry the dials and axes draw from.
 * yrnFloatToStrF clamps its arguments and passes yrnFloatToDecimal's record to Positional, which
 * places the decimal point, pads decimals and inserts thousands separators. yrnArcSegmentCount
 * picks a point count for yrnArcPoints, which samples the ellipse's polar radius, the same formula
 * as yrnEllipseRadiusAt. yrnMakeAxisLabels rounds a range out to whole steps and formats each
 * label with yrnFloatToStrF. yrnValueToAxis maps a value onto the same pixel span. No state is
 * shared between calls.
 */
#include "render/toolkit/drawing_utils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/text/number_text.h"

namespace yrn {

namespace {

// trunc keeps the sign of the fraction, so 450 gives 90 degrees (pi/2), -270 stays -270 (-3pi/2)
// and 360 gives 0.
double NormalisedRadians(double aDegrees) {
  const double turns = aDegrees / 360.0;
  const double fraction = turns - std::trunc(turns);
  return fraction * 360.0 * std::numbers::pi / 180.0;
}

// The digits of a decimal record written out without exponent.
std::string Positional(const TyrnDecimalRec& aDecimal, std::int32_t aMinDecimals, bool aThousands) {
  std::string whole;
  std::string fraction;
  const std::string& digits = aDecimal.Digits;
  const int e = aDecimal.Exponent;
  const int length = static_cast<int>(digits.size());
  // The point sits after Exponent digits. An empty record prints as "0", plus aMinDecimals zeros.
  if (digits.empty()) {
    whole = "0";
  } else if (e > 0) {
    // Exponent inside or past the digits, for example digits "12345" with Exponent 4, gives whole
    // "1234" and fraction "5". Exponent 6 gives whole "123450" and no fraction.
    whole = digits.substr(0, static_cast<std::size_t>(std::min(e, length)));
    whole.append(static_cast<std::size_t>(std::max(0, e - length)), '0');
    if (length > e) fraction = digits.substr(static_cast<std::size_t>(e));
  } else {
    whole = "0";
    // Exponent 0 or below puts -Exponent zeros after the point, so digits "25" with Exponent 0
    // give "0.25" and with Exponent -1 give "0.025".
    fraction = std::string(static_cast<std::size_t>(-e), '0') + digits;
  }
  while (static_cast<std::int32_t>(fraction.size()) < aMinDecimals) fraction.push_back('0');
  // Inserting from the right keeps the earlier insert positions valid: "1234567" becomes
  // "1234,567", then "1,234,567". A whole part of three digits or fewer gets none.
  if (aThousands) {
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) {
      whole.insert(static_cast<std::size_t>(i), ",");
    }
  }
  // The minus sign is written only when the record has digits, so a record with no digits prints
  // unsigned.
  std::string out = aDecimal.Negative && !digits.empty() ? "-" : "";
  out += whole;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

std::string yrnFloatToStrF(double aValue, TyrnFloatFormat aFormat, std::int32_t aPrecision,
                           std::int32_t aDigits) {
  // Infinities and NaN skip the decimal record and go to yrnFloatToStr.
  if (!std::isfinite(aValue)) return yrnFloatToStr(aValue);
  const std::int32_t precision = std::clamp(aPrecision, 1, 18);
  const std::int32_t digits = std::clamp(aDigits, 0, 18);
  switch (aFormat) {
    case TyrnFloatFormat::ffFixed:
      return Positional(yrnFloatToDecimal(aValue, precision, digits), digits, false);
    case TyrnFloatFormat::ffNumber:
      return Positional(yrnFloatToDecimal(aValue, precision, digits), digits, true);
    case TyrnFloatFormat::ffGeneral:
    default:
      // Unknown format values fall here too. General pads no decimals, so the fraction is only the
      // digits the record holds.
      return Positional(yrnFloatToDecimal(aValue, precision, 400), 0, false);
  }
}

TyrnPoints2F yrnReversePoints(const TyrnPoints2F& aPoints) {
  return TyrnPoints2F(aPoints.rbegin(), aPoints.rend());
}

std::int32_t yrnArcSegmentCount(const TyrnPoint2F& aRadii, float aSweep) {
  // The sign of the sweep is dropped, so -180 gives the same count as 180. Any whole turn
  // normalises to 0.
  const double theta = std::abs(NormalisedRadians(aSweep));
  const double m = std::max(std::abs(static_cast<double>(aRadii.X)),
                            std::abs(static_cast<double>(aRadii.Y)));
  const double e = std::trunc(theta * theta * m);
  // Written as !(e >= 36) so that NaN also gives 6. For radii {100, 50} and sweep 180, e =
  // trunc(pi² x 100) = 986, and sqrt(986) rounds to 31.
  if (!(e >= 36)) return 6;
  return static_cast<std::int32_t>(std::nearbyint(std::sqrt(e)));
}

float yrnEllipseRadiusAt(float aAngle, const TyrnPoint2F& aRadii) {
  const double phi = NormalisedRadians(aAngle);
  const double rx = aRadii.X;
  const double ry = aRadii.Y;
  const double h = std::hypot(rx * std::abs(std::sin(phi)), ry * std::abs(std::cos(phi)));
  // h is 0 when both products vanish, for example with both radii 0. That case returns 0 instead
  // of dividing.
  return h == 0 ? 0.0f : static_cast<float>(rx * ry / h);
}

TyrnPoints2F yrnArcPoints(std::int32_t aCount, const TyrnPoint2F& aCenter, float aStart,
                          float aSweep, const TyrnPoint2F& aRadii) {
  TyrnPoints2F points;
  if (aCount <= 0) return points;
  points.reserve(static_cast<std::size_t>(aCount));
  const double start = NormalisedRadians(aStart);
  const double sweep = NormalisedRadians(aSweep);
  const double rx = aRadii.X;
  const double ry = aRadii.Y;
  auto at = [&](double aPhi) {
    const double h = std::hypot(rx * std::abs(std::sin(aPhi)), ry * std::abs(std::cos(aPhi)));
    const double r = h == 0 ? 0.0 : rx * ry / h;
    return TyrnPoint2F{static_cast<float>(aCenter.X + r * std::cos(aPhi)),
                       static_cast<float>(aCenter.Y + r * std::sin(aPhi))};
  };
  // Points are spaced evenly at sweep / (aCount - 1). With aCount 1 this loop adds nothing and
  // only the end point is returned.
  for (std::int32_t i = 0; i + 1 < aCount; ++i) {
    points.push_back(at(start + sweep / (aCount - 1) * i));
  }
  // The end point is computed from start + sweep directly, not from the loop's step, so rounding
  // cannot move it.
  points.push_back(at(start + sweep));
  return points;
}

void yrnMakeAxisLabels(TyrnAxisLabels& aLabels, std::int32_t aWanted, float& aMin, float& aMax,
                       float aPixelStart, float aPixelEnd, TyrnFloatFormat aFormat,
                       std::int32_t aPrecision, std::int32_t aDigits) {
  aLabels.clear();
  if (!std::isfinite(aMin) || !std::isfinite(aMax)) return;
  double lo = std::min(aMin, aMax);
  double hi = std::max(aMin, aMax);
  // Non-positive aWanted counts as 1.
  const double wanted = std::max(aWanted, 1);
  // At least 1: an empty range gets one step of 1.
  const double raw = std::max(1.0, std::ceil((hi - lo) / wanted));
  // raw is a whole number of at least 1, so log10 never sees 0. For 0 to 1000 with 5 wanted, raw
  // is 200 and base is 100.
  const double base = std::pow(10.0, std::floor(std::log10(raw)));
  double step = base;
  for (double factor : {2.0, 5.0, 10.0}) {
    // The comparison is strict, so on a tie the smaller step already chosen stays. Raw 3 picks 2,
    // raw 4 picks 5, raw 8 picks 10, and raw 200 picks 200.
    if (std::abs(base * factor - raw) < std::abs(step - raw)) step = base * factor;
  }
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
  if (hi <= lo) hi = lo + step;  // an empty range: two labels
  // n is the number of steps, and the loop below makes n + 1 labels. After widening, n is at least
  // 1, so pixelStep never divides by 0.
  const auto n = static_cast<std::int64_t>(std::trunc((hi - lo) / step));
  aMin = static_cast<float>(lo);
  aMax = static_cast<float>(hi);
  // The pixel step may be negative when aPixelEnd < aPixelStart. The labels then run backwards,
  // for example from 100 down to 0.
  const double pixelStep = (static_cast<double>(aPixelEnd) - aPixelStart) / static_cast<double>(n);
  aLabels.reserve(static_cast<std::size_t>(n) + 1);
  for (std::int64_t j = 0; j <= n; ++j) {
    TyrnAxisLabelRec label;
    const double value = lo + step * static_cast<double>(j);
    label.Value = static_cast<float>(value);
    label.Position = static_cast<float>(aPixelStart + pixelStep * static_cast<double>(j));
    label.Text = yrnFloatToStrF(value, aFormat, aPrecision, aDigits);
    aLabels.push_back(std::move(label));
  }
}

float yrnValueToAxis(float aValue, float aMin, float aMax, float aPixelStart, float aPixelEnd,
                     bool aInverted) {
  const float lo = std::min(aMin, aMax);
  const float hi = std::max(aMin, aMax);
  // An empty range puts every value at the axis's start (no division by 0).
  const float scale = hi > lo ? std::abs(aPixelEnd - aPixelStart) / (hi - lo) : 0.0f;
  // scale uses the absolute pixel span. For value 2 on 0..10 over pixels 0..100, offset is 20,
  // giving 20, or 80 when inverted.
  const float offset = (aValue - lo) * scale;
  return aInverted ? aPixelEnd - offset : aPixelStart + offset;
}

}  // namespace yrn
