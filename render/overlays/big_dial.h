// TqtnBigDial: the half-ellipse power gauge of the riding presenter (seven
// power zones, edge rings, needle at power / (2 x threshold), centre disc,
// value text, two label rings). TqtnRlvBox: the control the route video is
// drawn into.
#pragma once

#include <array>

#include "render/engine/g3d_root.h"
#include "render/overlays/dial_elements.h"

namespace qtn {

struct TqtnDialZone {
  yrn::TyrnColorF Colour;
  float Start = 0;
  float Sweep = 0;
};

class TqtnBigDial : public TqtnG3dControl {
 public:
  using TqtnG3dControl::TqtnG3dControl;

  // The zone layout (start 180, sweep 180) and the elements.
  void ResourcesCreated() override;
  // The elements are gone: their references are cleared.
  void ReleaseResources() override;
  // Moves the needle to the current power.
  void PaintInFront() override;

  // The needle follows at once (the elements paint before the control's own
  // second pass).
  void SetPower(float aPower);
  void SetThreshold(float aThreshold);
  // Needle angle after the start (0..180) for a power and threshold.
  static float NeedleAngle(float aPower, float aThreshold, float aSweep);

  yrn::TyrnUiDialBg* fBg = nullptr;
  yrn::TyrnUiDialArrowSimple* fArrow = nullptr;
  yrn::TyrnUiDialBg* fCentreDisc = nullptr;
  yrn::TyrnUTextBox* fValueBox = nullptr;
  yrn::TyrnUiDialText* fOuterLabels = nullptr;
  yrn::TyrnUiDialText* fInnerLabels = nullptr;
  float fRingWidth = 15;
  float fEdgeWidth = 6;
  float fThreshold = 1;
  std::array<TqtnDialZone, 7> fZones{};
  float fPower = 0;
  yrn::TyrnCanvasHandle fValueFont = 0;
  yrn::TyrnCanvasHandle fLabelFont = 0;

 private:
  void UpdateNeedle();
};

class TqtnRlvBox : public TqtnG3dControl {
 public:
  using TqtnG3dControl::TqtnG3dControl;
  // The video into the control's rectangle while it is ready.
  void PaintInFront() override;

  bool fFit = false;
};

}  // namespace qtn
