// The profile strip of a node frame: a host control (TyrnControlD2DDC) with
// a control tree of the elevation-profile controls. One class for the three
// frames, by kind: a ride (bars over the whole ride and the parts strip), a
// part (bars over the part's whole video, shaded outside the part's range)
// and a catalogue video (bars over its route). UI thread only.
#pragma once

#include <cstdint>

#include "pages/ridebrowser/ride_tree_model.h"
#include "render/hosts/canvas_host.h"
#include "render/overlays/road_profile.h"

namespace qtn {

class TRideProfilePb final : public yrn::TyrnControlD2DDC {
  Q_OBJECT

 public:
  TRideProfilePb(std::uint8_t aKind, QWidget* aParent);
  ~TRideProfilePb() override;

  // What the strip draws; null pointers draw nothing. aRangeStart and
  // aRangeEnd: the part's range along its video (part strips). Kept by the
  // strip: controls made at its first paint (a live editor's) draw it too.
  void SetRide(const TqtnRlvRide* aRide);
  void SetPart(const TqtnRlvRidePart_1* aPart, float aRangeStart, float aRangeEnd);
  void SetEntry(const TqtnRlvDirEntry* aEntry);

  TqtnRoadProfileBars* Bars() const { return fBars; }
  TqtnRoadProfileParts* Parts() const { return fParts; }

 protected:
  void CreateControls() override;
  void CreateResources() override;
  void ReleaseResources() override;

 private:
  // Hands what the strip draws to its controls (when they exist).
  void BindControls();

  std::uint8_t fKind;
  const TqtnRlvRide* fRide = nullptr;
  const TqtnRlvRidePart_1* fPart = nullptr;
  float fRangeStart = 0;
  float fRangeEnd = 0;
  const TqtnRlvDirEntry* fEntry = nullptr;
  TqtnRoadProfileBars* fBars = nullptr;
  TqtnRoadProfileParts* fParts = nullptr;
  TqtnRoadGradeBrushes* fGrades = nullptr;
  yrn::TyrnCanvasHandle fBrushes[6] = {};
};

}  // namespace qtn
