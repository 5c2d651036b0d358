/*
 * Builds and feeds the elevation-profile strip of a ride browser node frame. CreateControls puts a
 * bars control with grade brushes on the control tree, plus a parts band for ride strips.
 * BindControls copies the stored ride and part range into those controls, and each setter stores
 * its argument, rebinds and repaints. Brushes fill fixed slots per kind, so ReleaseResources can
 * free every slot.
 */
#include "pages/ridebrowser/ride_profile_strip.h"

namespace qtn {

using yrn::TyrnColorF;

TRideProfilePb::TRideProfilePb(std::uint8_t aKind, QWidget* aParent) : TyrnControlD2DDC(aParent), fKind(aKind) {
  CreateControls();
}

TRideProfilePb::~TRideProfilePb() { DestroyTree(); }

void TRideProfilePb::CreateControls() {
  // Returns when the controls already exist or the tree has no root yet. A later call with a root
  // builds them, and BindControls then hands over whatever the setters stored in the meantime.
  if (fBars != nullptr || Root() == nullptr) return;
  if (fKind == qtnRideNodeRide) {
    fParts = new TqtnRoadProfileParts(Root(), true);
    fParts->fBorderWidth = 1.0f;
    fParts->SetRect(yrn::TyrnRectF::CreateBounds(0, 0, 1, 5));
    fParts->SetAlign(yrn::yrnAlignBottom);
    fParts->fHighlight = true;
  }
  fBars = new TqtnRoadProfileBars(Root(), false);
  fBars->SetAlign(yrn::yrnAlignClient);
  fGrades = new TqtnRoadGradeBrushes(Root(), true);
  fBars->fGrades = fGrades;
  // The bars call this with their bar count. A part strip samples its part's whole video from 0 to
  // its length, and an entry strip its whole route. The part's range reaches the bars through
  // BindControls instead. Ride strips, and null part or entry pointers, get an empty record.
  fBars->OnGetProfile = [this](TqtnProfileRec& aProfile) {
    const std::int32_t count = fBars->fBarCount;
    if (fKind == qtnRideNodePart && fPart != nullptr)
      fPart->RouteData().GetProfile(aProfile, 0, fPart->RouteData().Length(), count);
    else if (fKind == qtnRideNodeEntry && fEntry != nullptr) {
      const auto route = fEntry->GetRouteData();
      route->GetProfile(aProfile, 0, route->Length(), count);
    } else
      aProfile = TqtnProfileRec{};
  };
  BindControls();
}

void TRideProfilePb::BindControls() {
  if (fBars == nullptr) return;
  fBars->SetRide(fRide);
  fBars->fRangeStart = fRangeStart;
  fBars->fRangeEnd = fRangeEnd;
  fBars->InvalidateResources();
  if (fParts != nullptr) {
    fParts->SetRide(fRide);
    fParts->InvalidateResources();
  }
}

void TRideProfilePb::CreateResources() {
  if (fCanvas == nullptr || fBars == nullptr) return;
  auto brush = [&](int aSlot, float aR, float aG, float aB, float aA) {
    fBrushes[aSlot] = fCanvas->CreateSolidBrush(TyrnColorF::Create(aR, aG, aB, aA));
    return fBrushes[aSlot];
  };
  if (fKind == qtnRideNodeRide) {
    fBars->fLocalBrush = brush(0, 0, 0.15f, 0.15f, 1);
    fBars->fRemoteBrush = brush(1, 0.15f, 0, 0, 1);
    fParts->fBorderBrush = brush(2, 0, 0, 0, 1);
    fParts->fOddBrush = brush(3, 1, 0.5f, 0, 1);
    fParts->fEvenBrush = brush(4, 0, 0, 1, 1);
    fParts->fCurrentBrush = brush(5, 0, 1, 0, 1);
  } else if (fKind == qtnRideNodePart) {
    fBars->fLocalBrush = brush(0, 0.15f, 0, 0.15f, 1);
    fBars->fOutsideBrush = brush(1, 0, 1, 0.8f, 0.5f);
  } else {
    fBars->fLocalBrush = brush(0, 0.15f, 0, 0, 1);
  }
  TyrnControlD2DDC::CreateResources();
}

void TRideProfilePb::ReleaseResources() {
  TyrnControlD2DDC::ReleaseResources();
  if (fCanvas != nullptr)
    for (auto& b : fBrushes) fCanvas->ReleaseResource(b);
  // Handles are zeroed even without a canvas, so the next CreateResources starts from empty slots.
  for (auto& b : fBrushes) b = 0;
}

void TRideProfilePb::SetRide(const TqtnRlvRide* aRide) {
  fRide = aRide;
  BindControls();
  update();
}

void TRideProfilePb::SetPart(const TqtnRlvRidePart_1* aPart, float aRangeStart, float aRangeEnd) {
  fPart = aPart;
  fRangeStart = aRangeStart;
  fRangeEnd = aRangeEnd;
  BindControls();
  update();
}

void TRideProfilePb::SetEntry(const TqtnRlvDirEntry* aEntry) {
  fEntry = aEntry;
  BindControls();
  update();
}

}  // namespace qtn
