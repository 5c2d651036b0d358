/*
 * Implements the dial's drawing elements on the canvas interface. Backgrounds and needles make
 * their brushes and geometry in CreateResources and release them in ReleaseResources. Edge
 * segments build their brush and path inside each paint. Label rings place their texts along an
 * arc when resources are made. Each element picks its paint pass from a flag (fInFront or
 * fBehind).
 */
#include "render/overlays/dial_elements.h"

#include <algorithm>
#include <cmath>

#include "render/toolkit/drawing_utils.h"

namespace yrn {

void TyrnUiDialBg::CreateResources() {
  // Both gradients run from the centre colour at fCentre to the edge colour at the radii. They are
  // built from the positions at creation time, so a later change shows only after a new resource
  // pass.
  fBrush = fCanvas->CreateRadialGradientBrush({fCentreColour, fEdgeColour}, fCentre, TyrnPoint2F{0, 0}, fRadii);
  fAltBrush =
      fCanvas->CreateRadialGradientBrush({fAltCentreColour, fAltEdgeColour}, fCentre, TyrnPoint2F{0, 0}, fRadii);
  fPath = fCanvas->CreatePathGeometry();
  const TyrnCanvasHandle sink = fCanvas->OpenGeometrySink(fPath);
  // Starting at the centre and closing the figure after the arc turns the outline into a filled
  // wedge.
  fCanvas->BeginFigure(sink, fCentre, true);
  fCanvas->AddLines(sink, yrnArcPoints(yrnArcSegmentCount(fRadii, fSweep), fCentre, fStart, fSweep, fRadii));
  fCanvas->EndFigure(sink, true);
  fCanvas->CloseGeometrySink(sink);
}

void TyrnUiDialBg::ReleaseResources() {
  fCanvas->ReleaseResource(fPath);
  fCanvas->ReleaseResource(fBrush);
  fCanvas->ReleaseResource(fAltBrush);
}

void TyrnUiDialBg::Paint() { fCanvas->FillGeometry(fPath, fUseAlt ? fAltBrush : fBrush); }

void TyrnUiDialBg::PaintBehind() {
  if (!fInFront) Paint();
}

void TyrnUiDialBg::PaintInFront() {
  if (fInFront) Paint();
}

void TyrnUiDialEdgeSegment::PaintBehind() {
  const std::int32_t n = yrnArcSegmentCount(fRadii, fSweep);
  // With radii 100, offset 12 and width 6, the band runs from radius 112 to 118.
  const TyrnPoint2F inner{fRadii.X + fOffset, fRadii.Y + fOffset};
  const TyrnPoint2F outer{inner.X + fWidth, inner.Y + fWidth};
  const TyrnPoints2F innerArc = yrnArcPoints(n, fCentre, fStart, fSweep, inner);
  // The outer arc is reversed so that the outline runs out along one arc and back along the other.
  const TyrnPoints2F outerArc = yrnReversePoints(yrnArcPoints(n, fCentre, fStart, fSweep, outer));
  // Brush and path live only for this call, so colour or radius changes show on the next paint
  // without a resource pass.
  TyrnCanvasHandle brush = fCanvas->CreateSolidBrush(fColour);
  TyrnCanvasHandle path = fCanvas->CreatePathGeometry();
  const TyrnCanvasHandle sink = fCanvas->OpenGeometrySink(path);
  fCanvas->BeginFigure(sink, fCentre, true);
  fCanvas->AddLines(sink, innerArc);
  fCanvas->AddLines(sink, outerArc);
  fCanvas->EndFigure(sink, true);
  fCanvas->CloseGeometrySink(sink);
  fCanvas->FillGeometry(path, brush);
  fCanvas->ReleaseResource(path);
  fCanvas->ReleaseResource(brush);
}

void TyrnUiDialArrowSimple::CreateResources() {
  const float m = std::max(fRadii.X, fRadii.Y);
  // The needle is built in unit space where the tip is at x = 1. For example, radii 200 and needle
  // width 30 give u = 0.15, a half-width of 0.075 at the base and, with fBase 0, a side of 0.0375
  // at x = 0.95.
  const float u = m > 0 ? fNeedleWidth / m : 0;
  const float side = u * (fBase * 0.25f + 0.25f);
  fPath = fCanvas->CreatePolygonGeometry(
      {{fBase, -u * 0.5f}, {0.95f, -side}, {1, 0}, {0.95f, side}, {fBase, u * 0.5f}});
  fFillBrush = fCanvas->CreateSolidBrush(fFillColour);
  fLineBrush = fCanvas->CreateSolidBrush(fLineColour);
}

void TyrnUiDialArrowSimple::ReleaseResources() {
  fCanvas->ReleaseResource(fPath);
  fCanvas->ReleaseResource(fFillBrush);
  fCanvas->ReleaseResource(fLineBrush);
}

void TyrnUiDialArrowSimple::PaintInFront() {
  const float theta = fStart + fValueAngle;
  const float length = yrnEllipseRadiusAt(theta, fRadii) - fBase - fTipInset;
  // Also skips NaN, since a NaN fails the > 0 test.
  if (!(length > 0)) return;
  TyrnMatrix3F m;
  // Scaling by length stretches the unit needle to its pixel length before it is turned by theta
  // and moved to the centre.
  m.Scale(TyrnPoint2F{length, length});
  m.Rotate(theta);
  m.Translate(fCentre);
  fCanvas->TransformPush();
  fCanvas->SetTransform(m);
  fCanvas->FillGeometry(fPath, fFillBrush);
  // The transform also scales the stroke, so dividing by length keeps the line at fLineWidth
  // pixels.
  fCanvas->DrawGeometry(fPath, fLineBrush, fLineWidth / length);
  fCanvas->TransformPop();
}

void TyrnUiDialText::SetCount(std::int32_t aCount) {
  fCount = std::max(aCount, 0);
  // resize keeps the texts of labels that stay within the new count, and negative counts become 0.
  fLabels.resize(static_cast<std::size_t>(fCount));
}

void TyrnUiDialText::SetLabel(std::int32_t aIndex, const std::string& aText) {
  // An out-of-range index is ignored instead of growing the list.
  if (aIndex < 0 || aIndex >= static_cast<std::int32_t>(fLabels.size())) return;
  fLabels[static_cast<std::size_t>(aIndex)].Text = aText;
}

void TyrnUiDialText::CreateResources() {
  if (fCount <= 0) return;
  const TyrnPoints2F points = yrnArcPoints(fCount, fCentre, fStart, fSweep, fRadii);
  // Places labels only; their texts come from SetLabel.
  for (std::size_t i = 0; i < fLabels.size() && i < points.size(); ++i) fLabels[i].Position = points[i];
}

void TyrnUiDialText::Paint() {
  for (const TTextDialRec& label : fLabels)
    fCanvas->DrawTextCentered(label.Position.X, label.Position.Y, fFont, fTextBrush, label.Text);
}

void TyrnUiDialText::PaintBehind() {
  if (fBehind) Paint();
}

void TyrnUiDialText::PaintInFront() {
  if (!fBehind) Paint();
}

void TyrnUTextBox::CreateResources() { fTextBrush = fCanvas->CreateSolidBrush(fTextColour); }

void TyrnUTextBox::ReleaseResources() { fCanvas->ReleaseResource(fTextBrush); }

void TyrnUTextBox::PaintInFront() {
  TyrnRectF r = fCanvas->MeasureText(fFont, fText);
  r.MoveCenterTo(fBox.Center());
  // The measured text is centred on the box and then clipped to it. The clipped rectangle is kept
  // in fTextRect and its top-left is where the text starts.
  fTextRect = r.ClipTo(fBox);
  fCanvas->DrawText(fTextRect.Left, fTextRect.Top, fFont, fTextBrush, fText);
}

}  // namespace yrn
