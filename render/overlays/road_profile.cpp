/*
 * Turns a ride's profile into coloured bars and part spans. The grade palette holds one solid
 * brush per whole-percent grade from cMinGrade to cMaxGrade; any grade is rounded and clamped to
 * pick one. The profile bars work out their bar count from the client width in CreateResources. On
 * each paint they fetch that many samples from the ride, over a window or the whole route, and lay
 * one bar per sample by the mode. They fill the bars with grade brushes and then add labels,
 * shading and the start and position markers. The parts view divides the client width into the
 * ride's parts by fraction.
 */
#include "render/overlays/road_profile.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ridedata/rides/rlv_ride.h"

namespace qtn {

using yrn::TyrnCanvasHandle;
using yrn::TyrnRectF;

namespace {

// The grade rounded to a whole number (halves to even), then "%"; NaN "0%".
std::string GradeLabel(float aGrade) {
  if (std::isnan(aGrade)) return "0%";
  // The clamp keeps the cast to long long in range. Ties round to even under the default rounding
  // mode, so 2.5 gives "2%".
  const double rounded = std::nearbyint(std::clamp(static_cast<double>(aGrade), -1e9, 1e9));
  return std::to_string(static_cast<long long>(rounded)) + "%";
}

}  // namespace

int TqtnRoadGradeBrushes::GradeIndex(float aGrade) {
  if (std::isnan(aGrade)) return 0;
  // Clamping before the cast avoids converting a huge float to int. 7.5 gives 8, -2.3 gives -2,
  // and the result is then held to cMinGrade..cMaxGrade.
  const float rounded = std::nearbyint(std::clamp(aGrade, -100.0f, 100.0f));
  return std::clamp(static_cast<int>(rounded), cMinGrade, cMaxGrade);
}

TyrnCanvasHandle TqtnRoadGradeBrushes::GradeBrush(float aGrade) const {
  // The array starts at cMinGrade, so that grade sits at index 0.
  return fBrushes[static_cast<std::size_t>(GradeIndex(aGrade) - cMinGrade)];
}

yrn::TyrnColorF TqtnRoadGradeBrushes::GradeColour(float aGrade) {
  const int g = GradeIndex(aGrade);
  // The hue moves away from 1/3 by an amount that grows with the square root of the grade: down
  // for climbs, up for descents. Brightness comes from f. Grade 0 gives c 0, e 0 and f 0.5. Grade
  // 5 gives c 0.5, e about 0.84, hue about 0.15 and f about 0.86. Grade 20 gives f 1, and steeper
  // grades give f above 1, which the clamps hold to 1.
  const float s = g > 0 ? 1.0f : (g < 0 ? -1.0f : 0.0f);
  float c = std::sqrt(static_cast<float>(std::abs(g)) * 0.05f);
  const float e = std::sqrt(std::sqrt(c));
  c = c * 4.0f / 11.0f;
  const float hue = s > 0 ? 1.0f / 3.0f - c : 1.0f / 3.0f + c;
  yrn::TyrnColorF colour = yrn::TyrnColorHslF::Create(hue, 1, 0.5f, 1).ToColorF();
  const float f = 1.0f / (2.0f - e);
  colour.R = std::clamp(colour.R * f, 0.0f, 1.0f);
  colour.G = std::clamp(colour.G * f, 0.0f, 1.0f);
  colour.B = std::clamp(colour.B * f, 0.0f, 1.0f);
  colour.A = 1;
  return colour;
}

std::uint32_t TqtnRoadGradeBrushes::GradeToColor(float aGrade) {
  const yrn::TyrnColorF c = GradeColour(aGrade);
  // Adding 0.001 before truncating keeps 1.0 at 255. R goes in the low byte, G in the middle byte
  // and B in the high byte.
  const auto byte = [](float v) { return static_cast<std::uint32_t>(std::trunc(v * 255.0f + 0.001f)); };
  return byte(c.R) + 256u * byte(c.G) + 65536u * byte(c.B);
}

void TqtnRoadGradeBrushes::CreateResources() {
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  // One brush per whole grade, which is why GradeBrush can index without a bounds check after
  // GradeIndex.
  for (int g = cMinGrade; g <= cMaxGrade; ++g)
    fBrushes[static_cast<std::size_t>(g - cMinGrade)] = canvas->CreateSolidBrush(GradeColour(static_cast<float>(g)));
}

void TqtnRoadGradeBrushes::ReleaseResources() {
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  for (auto& brush : fBrushes) canvas->ReleaseResource(brush);
}

// ---------------------------------------------------------------------------

void TqtnRoadProfileBars::CreateResources() {
  CheckValid();
  const TyrnRectF c = GetClientRect();
  const float step = fBarWidth + fGap;
  // For example, a width of 300 with a bar of 10 and a gap of 2 gives 25 bars. A step of zero or
  // less gives no bars. The count changes only when resources are created again.
  fBarCount = step > 0 ? static_cast<std::int32_t>(std::trunc(std::max(c.Width(), 0.0f) / step)) : 0;
  if (fBarCount > 0) fBars.assign(static_cast<std::size_t>(fBarCount), TyrnRectF{});
  else fBars.clear();
}

void TqtnRoadProfileBars::PaintBehind() {
  if (fPaintBehind) PaintProfile();
}

void TqtnRoadProfileBars::PaintInFront() {
  if (!fPaintBehind) PaintProfile();
  // Markers are painted in the front pass whichever pass the profile uses.
  PaintMarkers();
}

void TqtnRoadProfileBars::PaintProfile() {
  CheckValid();
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  const TyrnRectF c = GetClientRect();
  // 1. Background.
  if (fLocalBrush != 0 && fRemoteBrush != 0) {
    // The remote brush is used only when a ride has videos that are not all local; with no ride
    // the local brush is used.
    const TyrnCanvasHandle brush = (fRide == nullptr || fRide->AllVideosLocal()) ? fLocalBrush : fRemoteBrush;
    canvas->FillRect(fFullBackground ? fRect : c, brush);
  }
  // 2. Profile.
  const std::int32_t count = std::max<std::int32_t>(fBarCount, 0);
  if (fRide != nullptr) {
    if (fWindow > 1) {
      const float position = fRide->Position();
      // A centred window begins half a window behind the position but never before 0. With a
      // window of 200, position 50 shows 0 to 200 and position 500 shows 400 to 600.
      const float start = fCentred ? std::clamp(position - fWindow * 0.5f, 0.0f, std::max(position, 0.0f)) : position;
      fProfile = fRide->GetProfile(start, start + fWindow, count);
    } else {
      fProfile = fRide->GetProfile(0, fRide->Length(), count);
    }
  } else if (OnGetProfile) {
    fProfile.Clear();
    OnGetProfile(fProfile);
  } else {
    fProfile.Clear();
  }
  // Taking the smallest of the count and the three array sizes keeps every index below in range.
  const std::size_t samples = std::min({static_cast<std::size_t>(std::max(fProfile.Count, 0)),
                                        fProfile.Grades.size(), fProfile.Altitudes.size(), fBars.size()});
  if (samples == 0 || fGrades == nullptr) return;
  // 3. Bars.
  const float h = c.Height();
  if (fMode == pmElevation) {
    float lo = fProfile.Altitudes[0];
    float hi = lo;
    for (std::size_t i = 1; i < samples; ++i) {
      lo = std::min(lo, fProfile.Altitudes[i]);
      hi = std::max(hi, fProfile.Altitudes[i]);
    }
    fMinValue = lo;
    fMaxValue = hi;
    // fMinRange keeps a flat profile from dividing by zero. The lowest altitude still gets a bar
    // fTopMargin tall, and the highest reaches the top edge.
    const float range = std::max(hi - lo, fMinRange);
    float x = c.Left + fGap * 0.5f;
    for (std::size_t i = 0; i < samples; ++i) {
      const float top = c.Bottom - (fTopMargin + (h - fTopMargin) / range * (fProfile.Altitudes[i] - lo));
      fBars[i] = TyrnRectF{x, top, x + fBarWidth, c.Bottom};
      x += fBarWidth + fGap;
    }
  } else {
    if (fLabelFont == 0) {
      const float mid = fRect.Top + fRect.Height() * 0.5f;
      // Without label fonts, a two-pixel middle line in the grade-0 brush stands in as the axis.
      canvas->FillRect(TyrnRectF{fRect.Left, mid - 1, fRect.Right, mid + 1}, fGrades->GradeBrush(0));
    }
    // Bars stay half a digit's height above and below the middle line, leaving a band for the
    // labels.
    fLabelHalfHeight = fLabelFont != 0 ? canvas->MeasureText(fLabelFont, "9").Height() * 0.5f : 0;
    const float f = fLabelHalfHeight;
    const float m = c.Top + h * 0.5f;
    float lo = fProfile.Grades[0];
    float hi = lo;
    float x = c.Left + fGap * 0.5f;
    for (std::size_t i = 0; i < samples; ++i) {
      const float grade = std::isnan(fProfile.Grades[i]) ? 0.0f : fProfile.Grades[i];
      lo = std::min(lo, grade);
      hi = std::max(hi, grade);
      TyrnRectF bar{x, 0, x + fBarWidth, 0};
      if (fMode == pmGrade) {
        // The height scales by (h - 2f)/41 per percent, held between 10 and 100. With h 100 and f
        // 8, a 5% grade gives about 10.2, and a 0% grade still gets the 10-pixel minimum upward.
        const float a = (h - 2 * f) / 41.0f * grade;
        if (grade >= 0) {
          bar.Top = m - f - std::clamp(a, 10.0f, 100.0f);
          bar.Bottom = m - f;
        } else {
          bar.Top = m + f;
          bar.Bottom = m + f + std::abs(std::clamp(a, -100.0f, -10.0f));
        }
      } else if (fMode == pmFull) {
        bar.Top = c.Top;
        bar.Bottom = c.Bottom;
      } else {
        // In the remaining mode every bar is half the height, upward or downward by the grade's
        // sign.
        const float v = h * 0.5f;
        if (grade >= 0) {
          bar.Top = m - f - v;
          bar.Bottom = m - f;
        } else {
          bar.Top = m + f;
          bar.Bottom = m + f + v;
        }
      }
      fBars[i] = bar;
      x += fBarWidth + fGap;
    }
    fMinValue = lo;
    fMaxValue = hi;
  }
  // Colours use the raw grade; GradeIndex maps NaN to grade 0, as the layout above does.
  for (std::size_t i = 0; i < samples; ++i) canvas->FillRect(fBars[i], fGrades->GradeBrush(fProfile.Grades[i]));
  // Labels.
  if ((fMode == pmGrade || fMode == pmHalf) && fLabelFont != 0) {
    const float m = c.Top + h * 0.5f;
    // Each label sits in the middle band under its bar, moving one bar step at a time.
    TyrnRectF box{fBars[0].Left, m - fLabelHalfHeight, fBars[0].Right, m + fLabelHalfHeight};
    for (std::size_t i = 0; i < samples; ++i) {
      const float grade = fProfile.Grades[i];
      const std::string text = GradeLabel(grade);
      const yrn::TyrnPoint2F centre = box.Center();
      canvas->DrawTextCentered(centre.X, centre.Y, fLabelFont, fGrades->GradeBrush(grade), text);
      box = box.Offset(fBarWidth + fGap, 0);
    }
  }
  // Shading.
  if (fOutsideBrush != 0) {
    const float length = std::max(fProfile.Length, 0.1f);
    // fRangeStart and fRangeEnd are distances scaled by the profile length (at least 0.1). The
    // parts before the start and after the end are shaded.
    canvas->FillRect(TyrnRectF{c.Left, c.Top, c.Left + c.Width() * fRangeStart / length, c.Bottom}, fOutsideBrush);
    canvas->FillRect(TyrnRectF{c.Left + c.Width() * fRangeEnd / length, c.Top, c.Right, c.Bottom}, fOutsideBrush);
  }
}

void TqtnRoadProfileBars::MarkerBars(float aX, TyrnCanvasHandle aBrush, const TyrnRectF& aClient) {
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  const float half = fMarkerWidth * 0.5f;
  canvas->FillRect(TyrnRectF{aX - half, aClient.Top, aX + half, aClient.Bottom}, aBrush);
  // A coloured bar fMarkerWidth wide with a black core half as wide; a width of 6 gives a 3-wide
  // core.
  canvas->FillRect(TyrnRectF{aX - half * 0.5f, aClient.Top, aX + half * 0.5f, aClient.Bottom}, fBr->Black);
}

void TqtnRoadProfileBars::PaintMarkers() {
  if (fRide == nullptr || fBr == nullptr) return;
  const TyrnRectF c = GetClientRect();
  const bool window = fWindow > 0.1f && fCentred;
  const float span = window ? fWindow : std::max(fRide->Length(), 0.1f);
  if (fStartBrush != 0) MarkerBars(c.Left + c.Width() * fRide->StartOffset() / span, fStartBrush, c);
  if (fPositionBrush != 0) {
    // In a centred window the marker follows the position until half a window, then stays at the
    // middle, matching the window start in PaintProfile. With a window of 200, position 50 sits at
    // 25% and position 500 at the middle.
    const float p = window ? std::clamp(fRide->Position(), 0.0f, span * 0.5f) : fRide->Position();
    MarkerBars(c.Left + c.Width() * p / span, fPositionBrush, c);
  }
}

// ---------------------------------------------------------------------------

void TqtnRoadProfileParts::PaintBehind() {
  if (fPaintBehind) Paint();
}

void TqtnRoadProfileParts::PaintInFront() {
  if (!fPaintBehind) Paint();
}

void TqtnRoadProfileParts::Paint() {
  CheckValid();
  // Without a ride, the cached part rectangles are emptied and nothing is painted.
  if (fRide == nullptr) {
    fParts.clear();
    fPartCount = 0;
    return;
  }
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  const TyrnRectF c = GetClientRect();
  fPartCount = fRide->PartCount();
  fParts.resize(static_cast<std::size_t>(fPartCount));
  for (std::int32_t j = 0; j < fPartCount; ++j) {
    const TqtnRlvRidePartSpan span = fRide->GetPartSpan(j);
    const TyrnRectF r{c.Left + span.StartFraction * c.Width(), c.Top, c.Left + span.EndFraction * c.Width(), c.Bottom};
    fParts[static_cast<std::size_t>(j)] = r;
    // Parts alternate starting with the even brush at part 0. With fHighlight, the current part
    // takes fCurrentBrush instead.
    TyrnCanvasHandle brush = (j % 2 == 1) ? fOddBrush : fEvenBrush;
    if (fHighlight && j == fRide->CurrentPartIndex()) brush = fCurrentBrush;
    canvas->FillRect(r, brush);
  }
  // The border is drawn after the fills so it stays on top.
  if (fBorderWidth > 0 && fBorderBrush != 0) canvas->DrawRect(c, fBorderBrush, fBorderWidth);
}

}  // namespace qtn
