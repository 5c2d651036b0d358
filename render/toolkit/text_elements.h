// TyrnBackgroundWithBrush: a filled, optionally rounded and bordered
// rectangle, rendered once per create pass into a bitmap canvas and blitted
// in the first paint pass (made with aPaintBehind) or in the second.
// TyrnTextWithBackground adds a text centred on it; the text box is measured
// only after a text or font change (a control that moves keeps its text at
// the old place until then).
//
// Brush and font handles belong to the tree's owner: these controls never
// create or release them. A control smaller than one pixel has no cache and
// draws no background.
#pragma once

#include <string>

#include "render/toolkit/control.h"

namespace yrn {

class TyrnBackgroundWithBrush : public TyrnControl {
 public:
  explicit TyrnBackgroundWithBrush(TyrnControl* aParent, bool aPaintBehind = false)
      : TyrnControl(aParent, aPaintBehind) {}

  // Store and rebuild the cached background at the next paint.
  void SetBrush(TyrnCanvasHandle aBrush);
  void SetRadius(float aRadius);
  void SetBorder(TyrnCanvasHandle aBrush, float aWidth);
  TyrnCanvasHandle GetBrush() const { return fBrush; }
  float GetRadius() const { return fRadius; }
  const TyrnBitmapCanvasRef& Cache() const { return fCache; }

  void CreateResources() override;
  void ReleaseResources() override;
  void PaintBehind() override;
  void PaintInFront() override;

 protected:
  void DrawCache();

  TyrnCanvasHandle fBrush = 0;
  TyrnCanvasHandle fBorderBrush = 0;
  float fBorderWidth = 0;
  TyrnBitmapCanvasRef fCache;
  float fRadius = 0;
};

class TyrnTextWithBackground : public TyrnBackgroundWithBrush {
 public:
  explicit TyrnTextWithBackground(TyrnControl* aParent, bool aPaintBehind = false)
      : TyrnBackgroundWithBrush(aParent, aPaintBehind) {}

  // No re-measuring, no rebuild.
  void SetTextBrush(TyrnCanvasHandle aBrush) { fTextBrush = aBrush; }
  // A different font is re-measured at the next paint.
  void SetFont(TyrnCanvasHandle aFont);
  // Always re-measured at the next paint, even for the same text.
  void SetText(const std::string& aText);
  const std::string& GetText() const { return fText; }
  const TyrnRectF& TextRect() const { return fTextRect; }

  void PaintInFront() override;

 protected:
  TyrnCanvasHandle fTextBrush = 0;
  TyrnCanvasHandle fFont = 0;
  std::string fText;
  TyrnRectF fTextRect;
  bool fMeasured = false;
};

}  // namespace yrn
