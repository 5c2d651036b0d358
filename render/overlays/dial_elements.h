// Paint elements of an elliptic gauge: a pie with a radial gradient, ring
// sectors, a needle, labels along an arc and a centred text box. Angles are
// degrees, 0 along +x, turning clockwise on screen; a gauge from 180 over
// 180 runs from the left through the top to the right.
//
// The owner sets the fields after construction (normally in its
// ResourcesCreated); the element list of the owner then creates the
// resources, paints and releases them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/toolkit/control.h"

namespace yrn {

class TyrnUiDialBase : public TyrnUiPaintElement {
 public:
  using TyrnUiPaintElement::TyrnUiPaintElement;

  TyrnPoint2F fRadii;
  TyrnPoint2F fCentre;
  float fStart = 0;
  float fSweep = 0;
};

// A filled pie from the centre over the arc, in the first pass unless
// fInFront.
class TyrnUiDialBg : public TyrnUiDialBase {
 public:
  using TyrnUiDialBase::TyrnUiDialBase;
  void CreateResources() override;
  void ReleaseResources() override;
  void PaintBehind() override;
  void PaintInFront() override;

  TyrnColorF fEdgeColour;
  TyrnColorF fCentreColour;
  TyrnColorF fAltEdgeColour;
  TyrnColorF fAltCentreColour;
  TyrnCanvasHandle fPath = 0;
  TyrnCanvasHandle fBrush = 0;
  TyrnCanvasHandle fAltBrush = 0;
  bool fInFront = false;
  bool fUseAlt = false;

 private:
  void Paint();
};

// A ring sector from radii + fOffset to radii + fOffset + fWidth, drawn in
// the first pass with a brush and path made and freed there.
class TyrnUiDialEdgeSegment : public TyrnUiDialBase {
 public:
  using TyrnUiDialBase::TyrnUiDialBase;
  void PaintBehind() override;

  TyrnColorF fColour;
  float fOffset = 0;
  float fWidth = 0;
};

// The needle, at fStart + fValueAngle, drawn in the second pass.
class TyrnUiDialArrowSimple : public TyrnUiDialBase {
 public:
  using TyrnUiDialBase::TyrnUiDialBase;
  void CreateResources() override;
  void ReleaseResources() override;
  void PaintInFront() override;

  TyrnColorF fFillColour;
  TyrnColorF fLineColour;
  float fLineWidth = 1;
  float fNeedleWidth = 0;
  float fBase = 0;
  float fTipInset = 0;
  TyrnCanvasHandle fPath = 0;
  TyrnCanvasHandle fFillBrush = 0;
  TyrnCanvasHandle fLineBrush = 0;
  float fValueAngle = 0;
};

struct TTextDialRec {
  std::string Text;
  TyrnPoint2F Position;
};

// Labels spread along the arc (the first at fStart, the last at fStart +
// fSweep), drawn in the second pass unless fBehind. The brush belongs to
// the owner.
class TyrnUiDialText : public TyrnUiDialBase {
 public:
  using TyrnUiDialBase::TyrnUiDialBase;
  void CreateResources() override;
  void PaintBehind() override;
  void PaintInFront() override;

  // Stores n and gives the label array n entries.
  void SetCount(std::int32_t aCount);
  // Out-of-range indexes are ignored.
  void SetLabel(std::int32_t aIndex, const std::string& aText);

  std::vector<TTextDialRec> fLabels;
  std::int32_t fCount = 0;
  TyrnCanvasHandle fFont = 0;
  bool fBehind = false;
  TyrnCanvasHandle fTextBrush = 0;

 private:
  void Paint();
};

// A text centred in fBox (cut to it), drawn in the second pass.
class TyrnUTextBox : public TyrnUiDialBase {
 public:
  using TyrnUiDialBase::TyrnUiDialBase;
  void CreateResources() override;
  void ReleaseResources() override;
  void PaintInFront() override;

  TyrnCanvasHandle fTextBrush = 0;
  TyrnCanvasHandle fFont = 0;
  TyrnColorF fTextColour;
  TyrnRectF fBox;
  TyrnRectF fTextRect;
  std::string fText;
};

}  // namespace yrn
