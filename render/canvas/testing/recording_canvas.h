// TyrnRecordingCanvas: an IyrnCanvas for tests that draws nothing and
// records every call with its arguments, in order.
//
// Handles are issued as the real canvas issues them (one handle list per
// canvas family, 1-based, released slots reused, a sink's handle released
// by CloseGeometrySink, a path opened once, 0 for a released or unknown
// handle where a create needs one). Bitmap canvases made by it share its
// handle list and its call log; their calls carry the canvas number (0 is
// the canvas itself, 1 the first bitmap canvas it made, and so on).
//
// Text is measured by a fixed rule: width = half the font size per
// character (UTF-8 code point) without trailing blanks, height = the font
// size. Bitmap files and resources are known by name through AddBitmapFile
// (others raise EyrnCanvasLoad); streams never decode. Queries (GetWidth,
// GetHeight, GetBitmapSize, GetBitmap, MeasureText) are recorded too, with
// their results.
//
// Argument text: numbers in their shortest form ("0.5", "10"), points as
// "x,y", rectangles as "l,t,r,b", handles as numbers, texts in quotes,
// separated by "; ". A create's result follows as " -> h".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/canvas/canvas.h"
#include "support/containers/handle_list.h"

namespace yrn {

struct TyrnCanvasCall {
  std::int32_t Canvas = 0;
  std::string Op;
  std::string Args;

  // "Op(Args)", or "#n Op(Args)" for bitmap canvas n.
  std::string ToString() const;
};

// A bitmap the recording canvas hands out.
class TyrnRecordedBitmap final : public IyrnBitmap {
 public:
  TyrnRecordedBitmap(std::string aName, TyrnPoint2F aSize)
      : fName(std::move(aName)), fSize(aSize) {}
  TyrnPoint2F GetSize() const override { return fSize; }
  const std::string& Name() const { return fName; }

 private:
  std::string fName;
  TyrnPoint2F fSize;
};

// Open for extension: a canvas with more operations (the render engine's
// overlay canvas) derives from it and records its own calls with Record.
class TyrnRecordingCanvas : public IyrnBitmapCanvas {
 public:
  enum class TKind : std::uint8_t {
    SolidBrush,
    LinearBrush,
    RadialBrush,
    Path,
    Sink,
    Font,
    StrokeStyle
  };
  struct TResource {
    TKind Kind = TKind::SolidBrush;
    std::int32_t FontSize = 0;   // fonts
    bool Opened = false;         // paths: a sink was opened
    TyrnCanvasHandle Path = 0;   // sinks: their path
  };

  TyrnRecordingCanvas(std::int32_t aWidth, std::int32_t aHeight);

  // The call log of the whole family.
  const std::vector<TyrnCanvasCall>& Calls() const { return fShared->Log; }
  void ClearCalls() { fShared->Log.clear(); }
  // Calls as "Op(Args)" lines; only those of operation aOp when given.
  std::vector<std::string> CallTexts(const std::string& aOp = {}) const;
  std::int32_t CountOf(const std::string& aOp) const;
  // Handles in use in the family.
  std::int32_t LiveHandles() const;
  // The resource of a live handle, or null.
  const TResource* Resource(TyrnCanvasHandle aHandle) const;
  const TyrnMatrix3F& CurrentTransform() const { return fTransform; }
  std::int32_t CanvasNumber() const { return fNumber; }
  // A file LoadBitmapFromFile knows, with its pixel size.
  void AddBitmapFile(const std::string& aFileName, std::int32_t aWidth, std::int32_t aHeight);

  void BeginDraw() override;
  std::int32_t EndDraw() override;
  void BeginDrawBehind() override;
  std::int32_t EndDrawBehind() override;
  void ReleaseResource(TyrnCanvasHandle& aHandle) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight() override;
  void SetTransform(const TyrnMatrix3F& aMatrix) override;
  void ResetTransform() override;
  void TransformPush() override;
  void TransformPop() override;
  TyrnCanvasHandle CreatePathGeometry() override;
  TyrnCanvasHandle CreatePolygonGeometry(const TyrnPoints2F& aPoints) override;
  TyrnCanvasHandle OpenGeometrySink(TyrnCanvasHandle aPath) override;
  void CloseGeometrySink(TyrnCanvasHandle aSink) override;
  void BeginFigure(TyrnCanvasHandle aSink, const TyrnPoint2F& aStart, bool aFilled) override;
  void EndFigure(TyrnCanvasHandle aSink, bool aClosed) override;
  void SinkReserved() override;
  void AddLine(TyrnCanvasHandle aSink, const TyrnPoint2F& aPoint) override;
  void AddLines(TyrnCanvasHandle aSink, const TyrnPoints2F& aPoints) override;
  void AddArc(TyrnCanvasHandle aSink, const TyrnPoint2F& aEnd, const TyrnPoint2F& aRadius,
              float aAngle, bool aClockwise) override;
  void DrawGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush, float aWidth) override;
  void FillGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush) override;
  TyrnCanvasHandle CreateSolidBrush(const TyrnColorF& aColor) override;
  TyrnCanvasHandle CreateLinearGradientBrush(const TyrnColorFArray& aColors,
                                             const TyrnPoint2F& aStart,
                                             const TyrnPoint2F& aEnd) override;
  void SetBrushColor(TyrnCanvasHandle aBrush, const TyrnColorF& aColor) override;
  void SetLinearGradientPoints(TyrnCanvasHandle aBrush, const TyrnPoint2F& aStart,
                               const TyrnPoint2F& aEnd) override;
  TyrnCanvasHandle CreateRadialGradientBrush(const TyrnColorFArray& aColors,
                                             const TyrnPoint2F& aCenter,
                                             const TyrnPoint2F& aOriginOffset,
                                             const TyrnPoint2F& aRadius) override;
  void SetRadialGradientGeometry(TyrnCanvasHandle aBrush, const TyrnPoint2F& aCenter,
                                 const TyrnPoint2F& aOriginOffset,
                                 const TyrnPoint2F& aRadius) override;
  void SetBrushTransform(TyrnCanvasHandle aBrush, const TyrnMatrix3F& aMatrix) override;
  void FillRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) override;
  void FillRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                       TyrnCanvasHandle aBrush) override;
  void FillEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) override;
  void FillEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                   TyrnCanvasHandle aBrush) override;
  void DrawRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) override;
  void DrawRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius, TyrnCanvasHandle aBrush,
                       float aWidth) override;
  void DrawEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) override;
  void DrawEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius, TyrnCanvasHandle aBrush,
                   float aWidth) override;
  using IyrnCanvas::CreateFont;
  TyrnCanvasHandle CreateFont(const std::string& aFamily, std::int32_t aSize,
                              TyrnFontWeight aWeight, TyrnFontStretch aStretch) override;
  void DrawText(float aX, float aY, TyrnCanvasHandle aFont, TyrnCanvasHandle aBrush,
                const std::string& aText) override;
  void DrawTextCentered(float aX, float aY, TyrnCanvasHandle aFont, TyrnCanvasHandle aBrush,
                        const std::string& aText) override;
  TyrnRectF MeasureText(TyrnCanvasHandle aFont, const std::string& aText) override;
  TyrnCanvasHandle CreateStrokeStyle(std::uint8_t aStartCap, std::uint8_t aEndCap,
                                     std::uint8_t aDashCap, std::uint8_t aLineJoin,
                                     float aMiterLimit, std::uint8_t aDashStyle,
                                     const TyrnFloatUiArray& aDashes) override;
  void DrawLine(const TyrnPoint2F& aFrom, const TyrnPoint2F& aTo, TyrnCanvasHandle aBrush,
                float aWidth, TyrnCanvasHandle aStrokeStyle) override;
  std::shared_ptr<IyrnBitmapCanvas> CreateBitmapCanvas(float aWidth, float aHeight) override;
  void DrawBitmapCanvas(const std::shared_ptr<IyrnBitmapCanvas>& aCanvas, const TyrnRectF& aDest,
                        float aOpacity, std::uint8_t aInterpolation,
                        const std::optional<TyrnRectF>& aSource) override;
  void DrawBitmap(const TyrnBitmapRef& aBitmap, const TyrnRectF& aDest, float aOpacity,
                  std::uint8_t aInterpolation, const std::optional<TyrnRectF>& aSource) override;
  TyrnPoint2F GetBitmapSize(const TyrnBitmapRef& aBitmap) override;
  bool LoadBitmapFromFile(const std::string& aFileName, std::int32_t aMaxSize,
                          TyrnBitmapRef& aBitmap) override;
  bool LoadBitmapFromResource(const std::string& aName, std::int32_t aMaxSize,
                              TyrnBitmapRef& aBitmap) override;
  bool LoadBitmapFromStream(TyrnStream& aStream, std::int32_t aMaxSize,
                            TyrnBitmapRef& aBitmap) override;
  TyrnBitmapRef GetBitmap() override;

 protected:
  // Appends one call ("Op", "Args") to the family's log.
  void Record(const char* aOp, std::string aArgs);

 private:
  struct TShared {
    TyrnHandleList<TResource> Handles{true};
    std::vector<TyrnCanvasCall> Log;
    std::int32_t NextCanvas = 1;
    std::map<std::string, TyrnPoint2F> Files;
  };
  TyrnRecordingCanvas(std::shared_ptr<TShared> aShared, std::int32_t aNumber, std::int32_t aWidth,
                      std::int32_t aHeight);

  bool LoadKnown(const std::string& aName, std::int32_t aMaxSize, TyrnBitmapRef& aBitmap);
  TyrnCanvasHandle Add(TResource aResource);
  TResource* Find(TyrnCanvasHandle aHandle, TKind aKind) const;

  std::shared_ptr<TShared> fShared;
  std::int32_t fNumber;
  std::int32_t fWidth;
  std::int32_t fHeight;
  TyrnMatrix3F fTransform;
  std::vector<TyrnMatrix3F> fStack;
  std::shared_ptr<TyrnRecordedBitmap> fBitmap;
};

}  // namespace yrn
