// The ride overlay presenters: what a video window shows over the route
// video. TqtnPresenter01_RlvEdit shows the video only; TqtnPresenter01_BasicRlv
// the video and the grade colours; TqtnPresenter01_RlvUniversal (the riding
// presenter) adds the elevation profile, the segment strip and either the
// value line or the big power dial, as the rider's overlay layout says.
//
// Layout record fields: Shown (1: overlay controls), Option1 (readout: 1
// value line, 2 dial), Option2 (profile 0..5), Option3A (segment strip),
// Option3B (flat markers), Option4 (rider names), Size (scale x 10).
//
// Render thread only. Every value is recomputed each frame.
#pragma once

#include <cstdint>

#include "render/engine/g3d_manager.h"
#include "render/engine/g3d_presenter.h"
#include "render/overlays/big_dial.h"
#include "render/overlays/control_01.h"
#include "render/overlays/ctl_brushes.h"
#include "render/overlays/road_profile.h"
#include "render/overlays/segment_strip.h"

namespace qtn {

class TqtnPresenter01_Base : public TqtnG3dPresenter, public IqtnSegmentStripHost {
 public:
  explicit TqtnPresenter01_Base(const TqtnOverlayLayoutRec& aData) : TqtnG3dPresenter(aData) {}

  // Brushes, the three fonts and the label metrics.
  void CreateResources() override;
  // The fonts, then the brushes.
  void ReleaseResources() override;
  void PaintBehind() override {}
  void PaintFrame() override {}

  float StripRiderDistance() const override;
  yrn::TyrnCanvasHandle StripLabelFont() const override { return fMonoFont; }
  std::int32_t StripCharWidth() const override { return fMonoCharWidth; }
  std::int32_t StripLineHeight() const override { return fMonoLineHeight; }

  const TqtnCtlBrushes& Brushes() const { return fBrushes; }
  float Scale() const { return fScale; }

 protected:
  TqtnCtlBrushes fBrushes;
  yrn::TyrnCanvasHandle fValueFont = 0;
  yrn::TyrnCanvasHandle fLabelFont = 0;
  yrn::TyrnCanvasHandle fMonoFont = 0;
  std::int32_t fMonoCharWidth = 0;
  std::int32_t fMonoLineHeight = 0;
  float fScale = 1;
};

class TqtnPresenter01_RlvEdit : public TqtnPresenter01_Base {
 public:
  using TqtnPresenter01_Base::TqtnPresenter01_Base;
  void CreateControls() override;

  TqtnRlvBox* fVideoBox = nullptr;
};

class TqtnPresenter01_BasicRlv : public TqtnPresenter01_Base {
 public:
  using TqtnPresenter01_Base::TqtnPresenter01_Base;
  void CreateControls() override;

  TqtnRlvBox* fVideoBox = nullptr;
  TqtnRoadGradeBrushes* fGradeBrushes = nullptr;
};

class TqtnPresenter01_RlvUniversal : public TqtnPresenter01_BasicRlv {
 public:
  using TqtnPresenter01_BasicRlv::TqtnPresenter01_BasicRlv;
  void CreateControls() override;
  void PaintFrame() override;

  // The readout colour of this frame and the power shown.
  yrn::TyrnCanvasHandle ReadoutBrush() const;
  float ReadoutPower() const;

  TqtnRoadProfileBars* fProfileWindow = nullptr;
  TqtnRoadProfileBars* fProfileWhole = nullptr;
  TqtnRoadProfileParts* fProfileParts = nullptr;
  TqtnCtlSegmentMain* fStripWindow = nullptr;
  TqtnCtlSegmentMain* fStripWhole = nullptr;
  TqtnG3dControl* fDialBox = nullptr;
  TqtnBigDial* fDial = nullptr;
  TqtnRlvStdLine_01* fValueLine = nullptr;

 private:
  // Gives the controls the engine's current ride; a new ride rebuilds them.
  void FollowRide();
  const TqtnRlvRide* fShownRide = nullptr;
};

// The readout colour: Pink while the video is late (mean lag > 1.01), else
// Yellow while the grade is reduced (route and trainer grade differ by more
// than 0.0001), else LightGreen.
yrn::TyrnCanvasHandle qtnReadoutBrush(const TqtnTrainerRequestRec& aRequest, const TqtnCtlBrushes& aBrushes);
bool qtnGradeReduced(const TqtnTrainerRequestRec& aRequest);

// The presenter classes for TqtnG3dManager::SetPresenter.
TqtnG3dPresenterClass qtnPresenterRlvEdit();
TqtnG3dPresenterClass qtnPresenterBasicRlv();
TqtnG3dPresenterClass qtnPresenterRlvUniversal();

}  // namespace qtn
