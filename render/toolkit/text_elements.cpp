/*
 * Draws a filled, optionally rounded and bordered rectangle once into an offscreen bitmap the size
 * of the control, and blits that bitmap in one of the two paint passes. The background setters
 * call InvalidateResources so that CreateResources runs again. The text control clears only its
 * own measure flag and measures lazily in its front pass, drawing the text centred on the box it
 * measured.
 */
#include "render/toolkit/text_elements.h"

namespace yrn {

void TyrnBackgroundWithBrush::SetBrush(TyrnCanvasHandle aBrush) {
  fBrush = aBrush;
  InvalidateResources();
}

void TyrnBackgroundWithBrush::SetRadius(float aRadius) {
  fRadius = aRadius;
  InvalidateResources();
}

void TyrnBackgroundWithBrush::SetBorder(TyrnCanvasHandle aBrush, float aWidth) {
  fBorderBrush = aBrush;
  fBorderWidth = aWidth;
  InvalidateResources();
}

void TyrnBackgroundWithBrush::CreateResources() {
  const TyrnCanvasRef canvas = GetCanvas();
  fCache.reset();
  // The cache is reset first, so a skipped rebuild leaves no old bitmap. Written as
  // not-at-least-1, the test also skips a NaN width or height.
  if (!canvas || !(fRect.Width() >= 1) || !(fRect.Height() >= 1)) return;
  fCache = canvas->CreateBitmapCanvas(fRect.Width(), fRect.Height());
  IyrnBitmapCanvas& cache = *fCache;
  cache.BeginDraw();
  const TyrnRectF local = TyrnRectF::Create(0, 0, fRect.Width(), fRect.Height());
  TyrnMatrix3F shift;
  // Moving the brushes by minus the control's top-left makes local 0,0 in the bitmap match the
  // control's corner on the main canvas. For example, a rect at 10,20 gives the translation
  // -10,-20.
  shift.Translate({-fRect.Left, -fRect.Top});
  if (fBrush != 0) cache.SetBrushTransform(fBrush, shift);
  if (fBorderBrush != 0) cache.SetBrushTransform(fBorderBrush, shift);
  const TyrnPoint2F radii{fRadius, fRadius};
  if (fBrush != 0) {
    // A radius below 1 is drawn as a square-cornered rect.
    if (fRadius >= 1) {
      cache.FillRoundedRect(local, radii, fBrush);
    } else {
      cache.FillRect(local, fBrush);
    }
  }
  if (fBorderBrush != 0) {
    if (fRadius >= 1) {
      cache.DrawRoundedRect(local, radii, fBorderBrush, fBorderWidth);
    } else {
      cache.DrawRect(local, fBorderBrush, fBorderWidth);
    }
  }
  // The brush handles are shared with other drawing, so their transforms go back to identity.
  if (fBrush != 0) cache.SetBrushTransform(fBrush, TyrnMatrix3F::Identity());
  if (fBorderBrush != 0) cache.SetBrushTransform(fBorderBrush, TyrnMatrix3F::Identity());
  cache.EndDraw();
}

void TyrnBackgroundWithBrush::ReleaseResources() { fCache.reset(); }

void TyrnBackgroundWithBrush::DrawCache() {
  if (!fCache) return;
  const TyrnCanvasRef canvas = GetCanvas();
  if (canvas) canvas->DrawBitmapCanvas(fCache, fRect, 1.0f, yrnInterpolationLinear, std::nullopt);
}

void TyrnBackgroundWithBrush::PaintBehind() {
  // fPaintBehind decides which of the two passes blits the cache; the other pass draws nothing.
  if (fPaintBehind) DrawCache();
}

void TyrnBackgroundWithBrush::PaintInFront() {
  if (!fPaintBehind) DrawCache();
}

void TyrnTextWithBackground::SetFont(TyrnCanvasHandle aFont) {
  if (aFont == fFont) return;
  fFont = aFont;
  fMeasured = false;
}

void TyrnTextWithBackground::SetText(const std::string& aText) {
  fText = aText;
  fMeasured = false;
}

void TyrnTextWithBackground::PaintInFront() {
  // The background is blitted first, so the text is drawn over it.
  TyrnBackgroundWithBrush::PaintInFront();
  const TyrnCanvasRef canvas = GetCanvas();
  if (!canvas) return;
  // The centre is taken from fRect only here. Later moves keep the old text place until SetText or
  // a new font clears fMeasured.
  if (!fMeasured) {
    fMeasured = true;
    fTextRect = canvas->MeasureText(fFont, fText);
    fTextRect.MoveCenterTo(fRect.Center());
  }
  const TyrnPoint2F center = fTextRect.Center();
  canvas->DrawTextCentered(center.X, center.Y, fFont, fTextBrush, fText);
}

}  // namespace yrn
