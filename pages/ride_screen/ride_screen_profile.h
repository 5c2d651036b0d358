// The ride screen's profile strip (TfrmVideo_01::TRideProfilePb): a host
// control with a tree of overlay controls over the selected ride, from the
// top: the parts strip above the whole-ride silhouette (shaded before the
// chosen start), two segment strips (the second over a 1000 m window), the
// grade bars of the 1000 m ahead and the segment strip with five rows.
// Every control has a margin of 3 and no ride until one is set. The strip
// has no mouse handling. UI thread only.
#pragma once

#include <array>

#include "pages/ride_screen/ride_screen_page.h"
#include "render/hosts/canvas_host.h"
#include "render/overlays/ctl_brushes.h"
#include "render/overlays/road_profile.h"
#include "render/overlays/segment_strip.h"

namespace qtn {

class TfrmVideo_01::TRideProfilePb final : public yrn::TyrnControlD2DDC, public IqtnSegmentStripHost {
 public:
  explicit TRideProfilePb(QWidget* aParent);
  ~TRideProfilePb() override;

  // Hands the ride (null: none) to every control and repaints.
  void SetRide(const TqtnRlvRide* aRide);
  const TqtnRlvRide* Ride() const { return fRide; }
  // The shaded range of the whole-ride profile (start offset .. length).
  void SetRange(float aStart, float aEnd);

  TqtnRoadProfileParts* Parts() const { return fParts; }
  TqtnRoadProfileBars* RideBars() const { return fRideBars; }
  TqtnRoadProfileBars* WindowBars() const { return fWindowBars; }
  TqtnCtlSegmentMain* Segments(int aIndex) const { return fSegments.at(static_cast<std::size_t>(aIndex)); }

  // IqtnSegmentStripHost
  float StripRiderDistance() const override;
  yrn::TyrnCanvasHandle StripLabelFont() const override { return fLabelFont; }
  std::int32_t StripCharWidth() const override { return 9; }
  std::int32_t StripLineHeight() const override { return 14; }

 protected:
  void CreateControls() override;
  void CreateResources() override;
  void ReleaseResources() override;

 private:
  void Layout();

  const TqtnRlvRide* fRide = nullptr;
  TqtnCtlBrushes fBr;
  yrn::TyrnControl* fWhole = nullptr;
  TqtnRoadProfileParts* fParts = nullptr;
  TqtnRoadProfileBars* fRideBars = nullptr;
  TqtnRoadGradeBrushes* fRideGrades = nullptr;
  TqtnRoadProfileBars* fWindowBars = nullptr;
  TqtnRoadGradeBrushes* fWindowGrades = nullptr;
  std::array<TqtnCtlSegmentMain*, 3> fSegments{};
  std::array<yrn::TyrnCanvasHandle, 5> fBrushes{};
  yrn::TyrnCanvasHandle fLabelFont = 0;
};

}  // namespace qtn
