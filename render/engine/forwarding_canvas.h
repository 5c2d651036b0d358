// TqtnForwardingCanvas: a canvas that passes every operation on to another
// canvas, chosen per call by ForwardTarget(). The render contexts forward to
// their overlay canvas, the presenters (the overlays' canvas facade) to
// their context; each overrides the few operations it answers itself.
//
// Without a target (no overlay canvas could be made, a presenter not in a
// context) nothing is drawn: creates give 0, sizes 0, measuring an empty
// rectangle, loads false, EndDraw 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "render/canvas/canvas.h"

namespace qtn {

// Holds no state of its own: transforms, brushes, fonts and bitmaps live in whichever target
// received them, so a later call that lands on a different target does not see them.
template <class TInterface>
class TqtnForwardingCanvas : public TInterface {
 public:
  using THandle = yrn::TyrnCanvasHandle;

  // Methods written as "if (auto* t = ...)" fetch the target once; the ternary forms fetch it
  // twice, so ForwardTarget must answer the same pointer within one call.
  void BeginDraw() override {
    if (auto* t = ForwardTarget()) t->BeginDraw();
  }
  // The target's own result is passed back unchanged; TqtnG3dContext overrides this to compose
  // layers after the overlay ends.
  std::int32_t EndDraw() override { return ForwardTarget() ? ForwardTarget()->EndDraw() : 0; }
  void BeginDrawBehind() override {
    if (auto* t = ForwardTarget()) t->BeginDrawBehind();
  }
  // The behind pass pairs with BeginDrawBehind just as EndDraw pairs with BeginDraw;
  // TqtnG3dContext overrides this one too.
  std::int32_t EndDrawBehind() override {
    return ForwardTarget() ? ForwardTarget()->EndDrawBehind() : 0;
  }
  // Taken by reference, so whatever the target does to the handle reaches the caller; without a
  // target the handle is left as it was.
  void ReleaseResource(THandle& aHandle) override {
    if (auto* t = ForwardTarget()) t->ReleaseResource(aHandle);
  }
  // Sizes are the target's; for a context's overlay canvas these are its logical pixels.
  std::int32_t GetWidth() override { return ForwardTarget() ? ForwardTarget()->GetWidth() : 0; }
  std::int32_t GetHeight() override { return ForwardTarget() ? ForwardTarget()->GetHeight() : 0; }
  void SetTransform(const yrn::TyrnMatrix3F& aMatrix) override {
    if (auto* t = ForwardTarget()) t->SetTransform(aMatrix);
  }
  void ResetTransform() override {
    if (auto* t = ForwardTarget()) t->ResetTransform();
  }
  // Push and pop go to the target of each call, so they stay balanced only while the target does
  // not change between them.
  void TransformPush() override {
    if (auto* t = ForwardTarget()) t->TransformPush();
  }
  void TransformPop() override {
    if (auto* t = ForwardTarget()) t->TransformPop();
  }
  // Handles are passed through untranslated: a handle made by one target means something only to
  // that target, and 0 stands for none.
  THandle CreatePathGeometry() override { return ForwardTarget() ? ForwardTarget()->CreatePathGeometry() : 0; }
  THandle CreatePolygonGeometry(const yrn::TyrnPoints2F& aPoints) override {
    return ForwardTarget() ? ForwardTarget()->CreatePolygonGeometry(aPoints) : 0;
  }
  // The sink handle from here is what BeginFigure, AddLine, AddLines, AddArc, EndFigure and
  // CloseGeometrySink take back.
  THandle OpenGeometrySink(THandle aPath) override {
    return ForwardTarget() ? ForwardTarget()->OpenGeometrySink(aPath) : 0;
  }
  void CloseGeometrySink(THandle aSink) override {
    if (auto* t = ForwardTarget()) t->CloseGeometrySink(aSink);
  }
  void BeginFigure(THandle aSink, const yrn::TyrnPoint2F& aStart, bool aFilled) override {
    if (auto* t = ForwardTarget()) t->BeginFigure(aSink, aStart, aFilled);
  }
  void EndFigure(THandle aSink, bool aClosed) override {
    if (auto* t = ForwardTarget()) t->EndFigure(aSink, aClosed);
  }
  void SinkReserved() override {
    if (auto* t = ForwardTarget()) t->SinkReserved();
  }
  void AddLine(THandle aSink, const yrn::TyrnPoint2F& aPoint) override {
    if (auto* t = ForwardTarget()) t->AddLine(aSink, aPoint);
  }
  void AddLines(THandle aSink, const yrn::TyrnPoints2F& aPoints) override {
    if (auto* t = ForwardTarget()) t->AddLines(aSink, aPoints);
  }
  void AddArc(THandle aSink, const yrn::TyrnPoint2F& aEnd, const yrn::TyrnPoint2F& aRadius, float aAngle,
              bool aClockwise) override {
    if (auto* t = ForwardTarget()) t->AddArc(aSink, aEnd, aRadius, aAngle, aClockwise);
  }
  void DrawGeometry(THandle aGeometry, THandle aBrush, float aWidth) override {
    if (auto* t = ForwardTarget()) t->DrawGeometry(aGeometry, aBrush, aWidth);
  }
  void FillGeometry(THandle aGeometry, THandle aBrush) override {
    if (auto* t = ForwardTarget()) t->FillGeometry(aGeometry, aBrush);
  }
  // Brushes are created on the target; with no target the 0 returned can still be given to fills,
  // which then do nothing.
  THandle CreateSolidBrush(const yrn::TyrnColorF& aColor) override {
    return ForwardTarget() ? ForwardTarget()->CreateSolidBrush(aColor) : 0;
  }
  THandle CreateLinearGradientBrush(const yrn::TyrnColorFArray& aColors, const yrn::TyrnPoint2F& aStart,
                                    const yrn::TyrnPoint2F& aEnd) override {
    return ForwardTarget() ? ForwardTarget()->CreateLinearGradientBrush(aColors, aStart, aEnd) : 0;
  }
  // Changing a brush goes to the current target, which must be the one that made the handle.
  void SetBrushColor(THandle aBrush, const yrn::TyrnColorF& aColor) override {
    if (auto* t = ForwardTarget()) t->SetBrushColor(aBrush, aColor);
  }
  void SetLinearGradientPoints(THandle aBrush, const yrn::TyrnPoint2F& aStart,
                               const yrn::TyrnPoint2F& aEnd) override {
    if (auto* t = ForwardTarget()) t->SetLinearGradientPoints(aBrush, aStart, aEnd);
  }
  THandle CreateRadialGradientBrush(const yrn::TyrnColorFArray& aColors, const yrn::TyrnPoint2F& aCenter,
                                    const yrn::TyrnPoint2F& aOriginOffset,
                                    const yrn::TyrnPoint2F& aRadius) override {
    return ForwardTarget() ? ForwardTarget()->CreateRadialGradientBrush(aColors, aCenter, aOriginOffset, aRadius)
                           : 0;
  }
  void SetRadialGradientGeometry(THandle aBrush, const yrn::TyrnPoint2F& aCenter,
                                 const yrn::TyrnPoint2F& aOriginOffset, const yrn::TyrnPoint2F& aRadius) override {
    if (auto* t = ForwardTarget()) t->SetRadialGradientGeometry(aBrush, aCenter, aOriginOffset, aRadius);
  }
  void SetBrushTransform(THandle aBrush, const yrn::TyrnMatrix3F& aMatrix) override {
    if (auto* t = ForwardTarget()) t->SetBrushTransform(aBrush, aMatrix);
  }
  // Drawing calls return nothing, so a caller cannot tell a drawn shape from one skipped for lack
  // of a target.
  void FillRect(const yrn::TyrnRectF& aRect, THandle aBrush) override {
    if (auto* t = ForwardTarget()) t->FillRect(aRect, aBrush);
  }
  void FillRoundedRect(const yrn::TyrnRectF& aRect, const yrn::TyrnPoint2F& aRadius, THandle aBrush) override {
    if (auto* t = ForwardTarget()) t->FillRoundedRect(aRect, aRadius, aBrush);
  }
  void FillEllipse(const yrn::TyrnRectF& aRect, THandle aBrush) override {
    if (auto* t = ForwardTarget()) t->FillEllipse(aRect, aBrush);
  }
  void FillEllipse(const yrn::TyrnPoint2F& aCenter, const yrn::TyrnPoint2F& aRadius, THandle aBrush) override {
    if (auto* t = ForwardTarget()) t->FillEllipse(aCenter, aRadius, aBrush);
  }
  void DrawRect(const yrn::TyrnRectF& aRect, THandle aBrush, float aWidth) override {
    if (auto* t = ForwardTarget()) t->DrawRect(aRect, aBrush, aWidth);
  }
  void DrawRoundedRect(const yrn::TyrnRectF& aRect, const yrn::TyrnPoint2F& aRadius, THandle aBrush,
                       float aWidth) override {
    if (auto* t = ForwardTarget()) t->DrawRoundedRect(aRect, aRadius, aBrush, aWidth);
  }
  void DrawEllipse(const yrn::TyrnRectF& aRect, THandle aBrush, float aWidth) override {
    if (auto* t = ForwardTarget()) t->DrawEllipse(aRect, aBrush, aWidth);
  }
  void DrawEllipse(const yrn::TyrnPoint2F& aCenter, const yrn::TyrnPoint2F& aRadius, THandle aBrush,
                   float aWidth) override {
    if (auto* t = ForwardTarget()) t->DrawEllipse(aCenter, aRadius, aBrush, aWidth);
  }
  using TInterface::CreateFont;
  // The using-declaration above keeps the interface's other CreateFont overloads visible, since
  // overriding this one would otherwise hide them.
  THandle CreateFont(const std::string& aFamily, std::int32_t aSize, yrn::TyrnFontWeight aWeight,
                     yrn::TyrnFontStretch aStretch) override {
    return ForwardTarget() ? ForwardTarget()->CreateFont(aFamily, aSize, aWeight, aStretch) : 0;
  }
  void DrawText(float aX, float aY, THandle aFont, THandle aBrush, const std::string& aText) override {
    if (auto* t = ForwardTarget()) t->DrawText(aX, aY, aFont, aBrush, aText);
  }
  void DrawTextCentered(float aX, float aY, THandle aFont, THandle aBrush, const std::string& aText) override {
    if (auto* t = ForwardTarget()) t->DrawTextCentered(aX, aY, aFont, aBrush, aText);
  }
  // Text measured without a target comes back as a value-initialised rectangle, so layouts built
  // from it collapse to zero size.
  yrn::TyrnRectF MeasureText(THandle aFont, const std::string& aText) override {
    return ForwardTarget() ? ForwardTarget()->MeasureText(aFont, aText) : yrn::TyrnRectF{};
  }
  // All stroke settings are handed to the target as given; none are checked here.
  THandle CreateStrokeStyle(std::uint8_t aStartCap, std::uint8_t aEndCap, std::uint8_t aDashCap,
                            std::uint8_t aLineJoin, float aMiterLimit, std::uint8_t aDashStyle,
                            const yrn::TyrnFloatUiArray& aDashes) override {
    return ForwardTarget() ? ForwardTarget()->CreateStrokeStyle(aStartCap, aEndCap, aDashCap, aLineJoin,
                                                                aMiterLimit, aDashStyle, aDashes)
                           : 0;
  }
  void DrawLine(const yrn::TyrnPoint2F& aFrom, const yrn::TyrnPoint2F& aTo, THandle aBrush, float aWidth,
                THandle aStrokeStyle) override {
    if (auto* t = ForwardTarget()) t->DrawLine(aFrom, aTo, aBrush, aWidth, aStrokeStyle);
  }
  // Raises EyrnCanvas without a target, as a canvas that cannot make one.
  std::shared_ptr<yrn::IyrnBitmapCanvas> CreateBitmapCanvas(float aWidth, float aHeight) override {
    // Unlike the other operations this one has no null result to fall back on, so it throws
    // instead of failing quietly.
    if (auto* t = ForwardTarget()) return t->CreateBitmapCanvas(aWidth, aHeight);
    throw yrn::EyrnCanvas("TqtnForwardingCanvas.CreateBitmapCanvas: no canvas to draw on");
  }
  // The bitmap canvas and the optional source rectangle go through as given; without a target
  // nothing is drawn.
  void DrawBitmapCanvas(const std::shared_ptr<yrn::IyrnBitmapCanvas>& aCanvas, const yrn::TyrnRectF& aDest,
                        float aOpacity, std::uint8_t aInterpolation,
                        const std::optional<yrn::TyrnRectF>& aSource) override {
    if (auto* t = ForwardTarget()) t->DrawBitmapCanvas(aCanvas, aDest, aOpacity, aInterpolation, aSource);
  }
  // The bitmap reference is forwarded, not copied into a canvas of this class's own.
  void DrawBitmap(const yrn::TyrnBitmapRef& aBitmap, const yrn::TyrnRectF& aDest, float aOpacity,
                  std::uint8_t aInterpolation, const std::optional<yrn::TyrnRectF>& aSource) override {
    if (auto* t = ForwardTarget()) t->DrawBitmap(aBitmap, aDest, aOpacity, aInterpolation, aSource);
  }
  // Without a target the size is a value-initialised point (0, 0).
  yrn::TyrnPoint2F GetBitmapSize(const yrn::TyrnBitmapRef& aBitmap) override {
    return ForwardTarget() ? ForwardTarget()->GetBitmapSize(aBitmap) : yrn::TyrnPoint2F{};
  }
  bool LoadBitmapFromFile(const std::string& aFileName, std::int32_t aMaxSize,
                          yrn::TyrnBitmapRef& aBitmap) override {
    // Emptied first, so without a target the caller gets an empty reference rather than a bitmap
    // left over from before; with one, the target fills it.
    aBitmap.reset();
    return ForwardTarget() ? ForwardTarget()->LoadBitmapFromFile(aFileName, aMaxSize, aBitmap) : false;
  }
  bool LoadBitmapFromResource(const std::string& aName, std::int32_t aMaxSize,
                              yrn::TyrnBitmapRef& aBitmap) override {
    // Same rule as the file load: the reference is cleared before the target, if any, is asked.
    aBitmap.reset();
    return ForwardTarget() ? ForwardTarget()->LoadBitmapFromResource(aName, aMaxSize, aBitmap) : false;
  }
  bool LoadBitmapFromStream(yrn::TyrnStream& aStream, std::int32_t aMaxSize, yrn::TyrnBitmapRef& aBitmap) override {
    aBitmap.reset();
    // Same rule again: cleared first, then loaded by the target if there is one.
    return ForwardTarget() ? ForwardTarget()->LoadBitmapFromStream(aStream, aMaxSize, aBitmap) : false;
  }

 protected:
  // The canvas every operation goes to, or null for none.
  virtual yrn::IyrnCanvas* ForwardTarget() = 0;
};

}  // namespace qtn
