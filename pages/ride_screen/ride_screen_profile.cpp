/*
 * Builds and lays out a Direct2D-style host whose child controls draw one ride's profile, stacked
 * top to bottom: a parts strip over the whole-ride bars, two thin segment strips, grade bars for
 * the 1000 m ahead, and a five-row segment strip. CreateControls builds the tree once, and
 * CreateResources then makes the brushes and font and places the controls with Layout.
 * ReleaseResources frees those handles again. The segment strips read the rider distance and label
 * font back through this host, since it sets itself as their presenter, and SetRide hands one ride
 * to every control.
 */
#include "pages/ride_screen/ride_screen_profile.h"

#include "ridedata/rides/rlv_ride.h"

namespace qtn {

using yrn::TyrnColorF;
using yrn::TyrnRectF;

namespace {
constexpr float cMargin = 3.0f;
constexpr float cPartsHeight = 5.0f;
constexpr float cStripHeight = 12.0f;
constexpr float cRowsStripHeight = 48.0f;
}  // namespace

TfrmVideo_01::TRideProfilePb::TRideProfilePb(QWidget* aParent) : TyrnControlD2DDC(aParent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  CreateControls();
}

TfrmVideo_01::TRideProfilePb::~TRideProfilePb() { DestroyTree(); }

void TfrmVideo_01::TRideProfilePb::CreateControls() {
  // Controls are built only once, and only when a root exists; SetRide uses fWhole as its sign
  // that they exist.
  if (fWhole != nullptr || Root() == nullptr) return;
  // The whole ride: the parts strip above the silhouette.
  fWhole = new yrn::TyrnControl(Root(), false);
  fWhole->SetMargin(cMargin);
  // The parts strip and the ride bars are children of fWhole, while every other control hangs
  // directly on Root().
  fParts = new TqtnRoadProfileParts(fWhole, true);
  fParts->SetMargin(cMargin);
  fParts->fHighlight = true;
  fParts->fBorderWidth = 1.0f;
  fParts->SetBr(&fBr);
  fRideBars = new TqtnRoadProfileBars(fWhole, false);
  fRideBars->SetMargin(cMargin);
  fRideBars->fMode = TqtnRoadProfileBars::pmElevation;
  fRideBars->fBarWidth = 7;
  fRideBars->fMinRange = 1;
  fRideBars->SetBr(&fBr);
  fRideGrades = new TqtnRoadGradeBrushes(fWhole, true);
  fRideBars->fGrades = fRideGrades;
  // Two thin segment strips, the second over a window of 1000 m.
  for (int i = 0; i < 2; ++i) {
    auto* lStrip = new TqtnCtlSegmentMain(Root(), false);
    lStrip->SetMargin(cMargin);
    lStrip->fOptions = static_cast<std::uint16_t>(1u << soOwnMark);
    lStrip->fPresenter = this;
    lStrip->SetBr(&fBr);
    fSegments[static_cast<std::size_t>(i)] = lStrip;
  }
  // Only the second strip is windowed; the first spans the whole ride.
  fSegments[1]->fWindowed = true;
  fSegments[1]->fWindow = 1000;
  // The grade bars of the window ahead.
  fWindowBars = new TqtnRoadProfileBars(Root(), false);
  fWindowBars->SetMargin(cMargin);
  fWindowBars->fMode = TqtnRoadProfileBars::pmGrade;
  fWindowBars->fWindow = 1000;
  fWindowBars->fBarWidth = 32;
  fWindowBars->fGap = 10;
  fWindowBars->SetBr(&fBr);
  fWindowGrades = new TqtnRoadGradeBrushes(Root(), true);
  fWindowBars->fGrades = fWindowGrades;
  // The segment strip with its rows.
  fSegments[2] = new TqtnCtlSegmentMain(Root(), false);
  fSegments[2]->SetMargin(cMargin);
  fSegments[2]->fRows = 5;
  fSegments[2]->fPresenter = this;
  fSegments[2]->SetBr(&fBr);
}

void TfrmVideo_01::TRideProfilePb::Layout() {
  const float lWidth = CanvasRect().Width();
  const float lHeight = CanvasRect().Height();
  const float lWindowHeight = lHeight / 3.0f;
  // Example: a height of 300 gives a window of 100 and a whole-ride area of 300 - 100 - 24 - 48 =
  // 128.
  float lWholeHeight = lHeight - lWindowHeight - 2 * cStripHeight - cRowsStripHeight;
  // Keeps at least room for the parts strip and its two margins (11) when the canvas is very
  // short.
  if (lWholeHeight < cPartsHeight + 2 * cMargin) lWholeHeight = cPartsHeight + 2 * cMargin;
  float lTop = 0;
  fWhole->SetRect(TyrnRectF::CreateBounds(0, lTop, lWidth, lWholeHeight));
  fParts->SetRect(TyrnRectF::CreateBounds(0, lTop, lWidth, cPartsHeight + 2 * cMargin));
  fRideBars->SetRect(TyrnRectF::Create(0, lTop + cPartsHeight + cMargin, lWidth, lTop + lWholeHeight));
  lTop += lWholeHeight;
  for (int i = 0; i < 2; ++i) {
    fSegments[static_cast<std::size_t>(i)]->SetRect(TyrnRectF::CreateBounds(0, lTop, lWidth, cStripHeight + 2 * cMargin));
    // The strips advance by the strip height alone, so the margins of neighbouring strips overlap.
    lTop += cStripHeight;
  }
  fWindowBars->SetRect(TyrnRectF::CreateBounds(0, lTop, lWidth, lWindowHeight));
  lTop += lWindowHeight;
  // The rows strip takes whatever height is left down to the bottom.
  fSegments[2]->SetRect(TyrnRectF::Create(0, lTop, lWidth, lHeight));
}

void TfrmVideo_01::TRideProfilePb::CreateResources() {
  if (fCanvas == nullptr || fWhole == nullptr) return;
  qtnCreateCtlBrushes(fBr, *fCanvas);
  // Each handle is kept in a slot of fBrushes so ReleaseResources can free it.
  auto lBrush = [&](std::size_t aSlot, std::size_t aColour) {
    fBrushes[aSlot] = fCanvas->CreateSolidBrush(qtnCtlBrushColour(aColour));
    return fBrushes[aSlot];
  };
  // Backgrounds and markers of the profiles, the parts strip's colours.
  fRideBars->fLocalBrush = lBrush(0, 0);
  // Shared with the ride bars and held in slot 0 only, so it is released once.
  fWindowBars->fLocalBrush = fRideBars->fLocalBrush;
  fRideBars->fOutsideBrush = fCanvas->CreateSolidBrush(TyrnColorF::Create(0, 0, 0, 0.55f));
  fBrushes[1] = fRideBars->fOutsideBrush;
  fParts->fBorderBrush = lBrush(2, 0);
  fParts->fOddBrush = lBrush(3, 5);
  fParts->fEvenBrush = lBrush(4, 7);
  // Comes from fBr and is freed by qtnReleaseCtlBrushes, not through fBrushes.
  fParts->fCurrentBrush = fBr.Entry(3);
  fLabelFont = fCanvas->CreateFont(14);
  fWindowBars->fLabelFont = fLabelFont;
  // Controls are placed before the base class creates its own resources.
  Layout();
  TyrnControlD2DDC::CreateResources();
}

void TfrmVideo_01::TRideProfilePb::ReleaseResources() {
  // The base releases first; the handles are then zeroed so a later CreateResources starts clean.
  TyrnControlD2DDC::ReleaseResources();
  if (fCanvas != nullptr) {
    for (auto& lBrush : fBrushes) fCanvas->ReleaseResource(lBrush);
    fCanvas->ReleaseResource(fLabelFont);
    qtnReleaseCtlBrushes(fBr, *fCanvas);
  }
  fBrushes = {};
  fLabelFont = 0;
}

void TfrmVideo_01::TRideProfilePb::SetRide(const TqtnRlvRide* aRide) {
  // Stored even before the controls exist, so Ride() and StripRiderDistance still answer.
  fRide = aRide;
  if (fWhole == nullptr) return;
  fParts->SetRide(aRide);
  fRideBars->SetRide(aRide);
  fWindowBars->SetRide(aRide);
  for (TqtnCtlSegmentMain* lStrip : fSegments) lStrip->SetRide(aRide);
  Repaint();
}

void TfrmVideo_01::TRideProfilePb::SetRange(float aStart, float aEnd) {
  if (fRideBars == nullptr) return;
  fRideBars->fRangeStart = aStart;
  fRideBars->fRangeEnd = aEnd;
  Repaint();
}

// Reports 0 when no ride is set.
float TfrmVideo_01::TRideProfilePb::StripRiderDistance() const { return fRide ? fRide->Position() : 0.0f; }

}  // namespace qtn
