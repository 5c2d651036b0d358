/*
 * Lays out and drives the power dial and draws the route video box. Once resources exist,
 * ResourcesCreated computes the zone angles and builds the dial's element children in a fixed
 * sequence. SetPower, SetThreshold and each front-pass paint go through UpdateNeedle, which turns
 * power and threshold into the needle's angle. ReleaseResources clears the element pointers, so
 * later UpdateNeedle calls only store the values.
 */
#include "render/overlays/big_dial.h"

#include <algorithm>
#include <cmath>

#include "support/text/display_texts.h"

namespace qtn {

using yrn::TyrnColorF;
using yrn::TyrnPoint2F;

float TqtnBigDial::NeedleAngle(float aPower, float aThreshold, float aSweep) {
  // NaN fails the < 1 test, so it needs its own check; both cases fall back to 1.
  const float threshold = aThreshold < 1 || std::isnan(aThreshold) ? 1.0f : aThreshold;
  const float share = aPower / (2 * threshold);
  // For example, power 250 with threshold 250 gives share 0.5, which is 90 of a 180 sweep. Power
  // 600 with threshold 200 gives 1.5, clamped to the full 180. A NaN share, for example from a NaN
  // power, gives 0.
  return (std::isnan(share) ? 0.0f : std::clamp(share, 0.0f, 1.0f)) * aSweep;
}

void TqtnBigDial::UpdateNeedle() {
  // The stored threshold is raised to at least 1, but a NaN is kept as it is and is handled inside
  // NeedleAngle.
  if (fThreshold < 1) fThreshold = 1;
  // Before the elements exist or after they are released, only the stored power and threshold
  // change.
  if (fArrow != nullptr) fArrow->fValueAngle = NeedleAngle(fPower, fThreshold, fArrow->fSweep);
}

void TqtnBigDial::SetPower(float aPower) {
  fPower = aPower;
  UpdateNeedle();
}

void TqtnBigDial::SetThreshold(float aThreshold) {
  fThreshold = aThreshold;
  UpdateNeedle();
}

void TqtnBigDial::PaintInFront() { UpdateNeedle(); }

void TqtnBigDial::ReleaseResources() {
  fBg = nullptr;
  fArrow = nullptr;
  fCentreDisc = nullptr;
  fValueBox = nullptr;
  fOuterLabels = nullptr;
  fInnerLabels = nullptr;
}

void TqtnBigDial::ResourcesCreated() {
  // Zones.
  float angle = 180;
  float previous = 0;
  for (std::size_t i = 0; i < fZones.size(); ++i) {
    fZones[i].Colour = TyrnColorF::FromRGBA(qtnPowerZones[i].Color);
    fZones[i].Start = angle;
    // Each unit of bound is 0.9 degree, so a bound of 200 sits at the end of the 180-degree sweep,
    // in line with the needle reaching its end at twice the threshold. For example, bounds 0 to 50
    // make a 45-degree zone starting at 180.
    fZones[i].Sweep = (qtnPowerZones[i].UpperBound - previous) * 180 * 0.005f;
    angle += fZones[i].Sweep;
    previous = qtnPowerZones[i].UpperBound;
  }
  const float w = fRect.Width();
  const float h = fRect.Height();
  // The dial's centre is the middle of the bottom edge, so the arcs running from 180 through 360
  // form the upper half.
  const TyrnPoint2F c{fRect.Left + w / 2, fRect.Bottom};
  const TyrnPoint2F r{w - fRingWidth - fEdgeWidth, h - fRingWidth - fEdgeWidth};
  const auto base = [&](yrn::TyrnUiDialBase& aElement, TyrnPoint2F aRadii, float aStart, float aSweep) {
    aElement.fRadii = aRadii;
    aElement.fCentre = c;
    aElement.fStart = aStart;
    aElement.fSweep = aSweep;
  };
  // 1. Background.
  fBg = new yrn::TyrnUiDialBg(this);
  base(*fBg, r, 180, 180);
  fBg->fEdgeColour = fBg->fCentreColour = TyrnColorF::Create(0, 0, 0, 0.75f);
  fBg->fAltEdgeColour = fBg->fAltCentreColour = TyrnColorF::Create(0, 0, 0, 0.5f);
  // 2. Zone rings, each one degree longer so that no seam shows.
  for (const TqtnDialZone& zone : fZones) {
    auto* ring = new yrn::TyrnUiDialEdgeSegment(this);
    base(*ring, r, zone.Start, zone.Sweep + 1);
    ring->fOffset = 0;
    ring->fWidth = fRingWidth;
    ring->fColour = zone.Colour;
  }
  // 3, 4. Edge rings.
  for (const float offset : {fRingWidth - fEdgeWidth * 0.5f, -fEdgeWidth * 0.5f}) {
    auto* edge = new yrn::TyrnUiDialEdgeSegment(this);
    base(*edge, r, 180, 180);
    edge->fOffset = offset;
    edge->fWidth = fEdgeWidth;
    edge->fColour = TyrnColorF::Create(0, 0, 0, 0.75f);
  }
  // 5. Needle.
  fArrow = new yrn::TyrnUiDialArrowSimple(this);
  base(*fArrow, r, 180, 180);
  fArrow->fNeedleWidth = 30;
  fArrow->fBase = 0;
  // 10 - 15 = -5: a negative inset lets the tip reach 5 past the arc radius, into the zone ring.
  fArrow->fTipInset = 10 - fRingWidth;
  fArrow->fFillColour = TyrnColorF::FromBytes(179, 0, 0, 255);
  fArrow->fLineColour = TyrnColorF::Create(0, 0, 0, 1);
  fArrow->fLineWidth = 1;
  // 6. Centre disc.
  fCentreDisc = new yrn::TyrnUiDialBg(this);
  base(*fCentreDisc, TyrnPoint2F{0.3f * w, 0.3f * h}, 180, 180);
  fCentreDisc->fInFront = true;
  fCentreDisc->fEdgeColour = TyrnColorF::Create(0.5f, 0.5f, 0.5f, 1);
  fCentreDisc->fCentreColour = TyrnColorF::Create(3, 3, 3, 1);
  fCentreDisc->fAltEdgeColour = fCentreDisc->fEdgeColour;
  fCentreDisc->fAltCentreColour = fCentreDisc->fCentreColour;
  // 7. Value box.
  fValueBox = new yrn::TyrnUTextBox(this);
  base(*fValueBox, r, 180, 180);
  // The box is 0.4 of the width wide and 0.2 of the height tall, centred on the dial's centre and
  // resting on the bottom edge.
  fValueBox->fBox = yrn::TyrnRectF{c.X - 0.2f * w, fRect.Bottom - 0.2f * h, c.X + 0.2f * w, fRect.Bottom};
  fValueBox->fTextColour = TyrnColorF::Create(0, 0, 0, 1);
  fValueBox->fFont = fValueFont;
  // 8, 9. Label rings.
  fOuterLabels = new yrn::TyrnUiDialText(this);
  // 13 outer labels are spread from 185 over 170 degrees, and the inner 5 from 190 over 160,
  // keeping them off the horizontal ends.
  base(*fOuterLabels, TyrnPoint2F{r.X * 0.8f, r.Y * 0.8f}, 185, 170);
  fOuterLabels->SetCount(13);
  fOuterLabels->fFont = fLabelFont;
  fInnerLabels = new yrn::TyrnUiDialText(this);
  base(*fInnerLabels, TyrnPoint2F{r.X * 0.5f, r.Y * 0.5f}, 190, 160);
  fInnerLabels->SetCount(5);
  fInnerLabels->fFont = fLabelFont;
  // Points the new needle at the current power straight away, before the next paint.
  UpdateNeedle();
}

void TqtnRlvBox::PaintInFront() {
  TqtnG3dPresenter* presenter = Presenter();
  // Draws nothing without a presenter or while its video is not ready; fFit is passed on to
  // DrawVideo unchanged.
  if (presenter != nullptr && presenter->IsVideoReady()) presenter->DrawVideo(fRect, fFit);
}

}  // namespace qtn
