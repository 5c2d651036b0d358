// The road of a ride: TqtnRoadGradeBrushes (one brush per whole-percent
// grade from -20 to +20, also as plain colours for the pages),
// TqtnRoadProfileBars (the route as a row of narrow bars: an elevation
// silhouette or grade bars, whole ride or a window around the rider) and
// TqtnRoadProfileParts (the ride's parts as alternating blocks).
//
// A NaN grade counts as 0 %. Usable from page trees too: nothing here needs
// a presenter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "render/overlays/control_01.h"
#include "ridedata/routes/rlv_data_eq.h"

namespace qtn {

class TqtnRoadGradeBrushes : public yrn::TyrnControl {
 public:
  static constexpr int cMinGrade = -20;
  static constexpr int cMaxGrade = 20;

  using yrn::TyrnControl::TyrnControl;

  // The index (-20..20) of a grade: rounded, halves to even, clamped; NaN 0.
  static int GradeIndex(float aGrade);
  yrn::TyrnCanvasHandle GradeBrush(float aGrade) const;
  static yrn::TyrnColorF GradeColour(float aGrade);
  // Red + 256 x green + 65536 x blue, each trunc(c x 255 + 0.001).
  static std::uint32_t GradeToColor(float aGrade);

  void CreateResources() override;
  void ReleaseResources() override;

 private:
  std::array<yrn::TyrnCanvasHandle, 41> fBrushes{};
};

class TqtnRoadProfileBars : public TqtnControl_01 {
 public:
  // Bar modes.
  enum : std::uint8_t { pmGrade = 0, pmFull = 1, pmHalf = 2, pmElevation = 3 };

  using TqtnControl_01::TqtnControl_01;

  // Empty check (the bars need no brush set to draw the profile).
  void CheckValid() override {}
  void CreateResources() override;
  void PaintBehind() override;
  void PaintInFront() override;

  float fBarWidth = 2;
  float fGap = 2;
  std::int32_t fBarCount = 0;
  const TqtnRoadGradeBrushes* fGrades = nullptr;
  std::vector<yrn::TyrnRectF> fBars;
  float fTopMargin = 20;
  float fMinValue = 0;
  float fMaxValue = 0;
  // Fills the profile when there is no ride.
  std::function<void(TqtnProfileRec&)> OnGetProfile;
  TqtnProfileRec fProfile;
  std::uint8_t fMode = pmElevation;
  float fMinRange = 1;
  float fRangeEnd = 0;
  float fRangeStart = 0;
  yrn::TyrnCanvasHandle fOutsideBrush = 0;
  yrn::TyrnCanvasHandle fPositionBrush = 0;
  yrn::TyrnCanvasHandle fLocalBrush = 0;
  yrn::TyrnCanvasHandle fRemoteBrush = 0;
  float fWindow = 0;
  bool fFullBackground = false;
  yrn::TyrnCanvasHandle fStartBrush = 0;
  float fMarkerWidth = 7;
  yrn::TyrnCanvasHandle fLabelFont = 0;
  float fLabelHalfHeight = 0;
  bool fCentred = false;

 private:
  void PaintProfile();
  void PaintMarkers();
  void MarkerBars(float aX, yrn::TyrnCanvasHandle aBrush, const yrn::TyrnRectF& aClient);
};

class TqtnRoadProfileParts : public TqtnControl_01 {
 public:
  using TqtnControl_01::TqtnControl_01;

  void CheckValid() override {}
  void PaintBehind() override;
  void PaintInFront() override;

  yrn::TyrnCanvasHandle fBorderBrush = 0;
  yrn::TyrnCanvasHandle fEvenBrush = 0;
  yrn::TyrnCanvasHandle fOddBrush = 0;
  yrn::TyrnCanvasHandle fCurrentBrush = 0;
  std::vector<yrn::TyrnRectF> fParts;
  std::int32_t fPartCount = 0;
  float fBorderWidth = 0;
  bool fHighlight = false;

 private:
  void Paint();
};

}  // namespace qtn
