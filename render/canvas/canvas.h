// IyrnCanvas: the one 2-D drawing contract of the program. The toolkit, the
// ride overlays, the page controls and the render engine's presenters draw
// through it and never touch a graphics API.
//
// Resources other than bitmaps (brushes, path geometries, geometry sinks,
// fonts, stroke styles) are 64-bit handles issued per canvas: they start at
// 1, 0 means none, and every create operation returns 0 when it fails. A
// released slot is reused by the next create. Handles of one canvas mean
// nothing on another, except between a canvas and the bitmap canvases it
// made, which share one handle list (whichever is released first).
// Bitmaps are reference-counted objects (std::shared_ptr<IyrnBitmap>).
//
// Handle 0 or a released handle: the operation does nothing (creates give
// 0, measuring gives an empty rectangle). No drawing operation reports an
// error. Drawing operations belong between BeginDraw and EndDraw; resource,
// geometry and measuring operations may run at any time.
//
// Geometry: CreatePathGeometry, OpenGeometrySink (once per path), per figure
// BeginFigure, AddLine/AddLines/AddArc, EndFigure; CloseGeometrySink; then
// DrawGeometry or FillGeometry. Filled figures are filled by FillGeometry;
// DrawGeometry strokes every figure; open figures stay open.
//
// Angles are degrees; sizes are device-independent pixels (DIPs). Lists
// (points, colours, dashes) are vectors, so braced lists work as well.
// Implementations add "using IyrnCanvas::CreateFont;" to keep the two short
// CreateFont forms, which call the full one.
//
// Threads: a canvas and its handles belong to one thread (the UI thread for
// page controls, the render thread for the overlays). No locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/io/stream.h"
#include "support/uitypes/ui_types.h"

namespace yrn {

using TyrnCanvasHandle = std::uint64_t;

// Font weight codes: thin (100), normal (400), bold (700).
enum class TyrnFontWeight : std::uint8_t { fwThin = 0, fwNormal = 1, fwBold = 2 };
// Font stretch codes: ultra-condensed, normal, expanded.
enum class TyrnFontStretch : std::uint8_t { fsUltraCondensed = 0, fsNormal = 1, fsExpanded = 2 };

// Interpolation codes for drawing bitmaps: 0 and 1 nearest neighbour, 2
// linear (above 2: linear).
inline constexpr std::uint8_t yrnInterpolationNearest = 1;
inline constexpr std::uint8_t yrnInterpolationLinear = 2;

// Stroke style codes.
enum : std::uint8_t { yrnCapFlat = 0, yrnCapSquare = 1, yrnCapRound = 2, yrnCapTriangle = 3 };
enum : std::uint8_t { yrnJoinMiter = 0, yrnJoinBevel = 1, yrnJoinRound = 2, yrnJoinMiterOrBevel = 3 };
enum : std::uint8_t {
  yrnDashSolid = 0,
  yrnDashDash = 1,
  yrnDashDot = 2,
  yrnDashDashDot = 3,
  yrnDashDashDotDot = 4,
  yrnDashCustom = 5
};

// A canvas that cannot be made (no GUI application, a side below 1, no
// target). Hosts treat it as "nothing drawn this time".
class EyrnCanvas : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bitmap made by a canvas; drawable on that canvas and its family (the
// canvas and its bitmap canvases).
class IyrnBitmap {
 public:
  virtual ~IyrnBitmap() = default;
  // Size in pixels (= DIPs).
  virtual TyrnPoint2F GetSize() const = 0;
};
using TyrnBitmapRef = std::shared_ptr<IyrnBitmap>;

class IyrnBitmapCanvas;

class IyrnCanvas {
 public:
  virtual ~IyrnCanvas() = default;

  // Begins drawing and clears the whole target to transparent black.
  virtual void BeginDraw() = 0;
  // Ends drawing; the target's status, negative on failure.
  virtual std::int32_t EndDraw() = 0;
  // The background layer (first paint pass of a control tree); here the same
  // as BeginDraw and EndDraw.
  virtual void BeginDrawBehind() = 0;
  virtual std::int32_t EndDrawBehind() = 0;
  // Releases the resource and sets the variable to 0; 0 or released: ignored.
  virtual void ReleaseResource(TyrnCanvasHandle& aHandle) = 0;
  // Target size in DIPs, truncated.
  virtual std::int32_t GetWidth() = 0;
  virtual std::int32_t GetHeight() = 0;

  // Transform: a point p is drawn where aMatrix.Transform(p) puts it.
  virtual void SetTransform(const TyrnMatrix3F& aMatrix) = 0;
  // Identity; the stack is untouched.
  virtual void ResetTransform() = 0;
  virtual void TransformPush() = 0;
  // Raises std::runtime_error when the stack is empty (nothing changes).
  virtual void TransformPop() = 0;

  virtual TyrnCanvasHandle CreatePathGeometry() = 0;
  // One closed filled figure through the points (braced lists work too).
  virtual TyrnCanvasHandle CreatePolygonGeometry(const TyrnPoints2F& aPoints) = 0;
  // The path's sink; a path can be opened once (then 0).
  virtual TyrnCanvasHandle OpenGeometrySink(TyrnCanvasHandle aPath) = 0;
  // Closes the sink (the path becomes drawable) and releases the sink's
  // handle; the caller's copy is not zeroed.
  virtual void CloseGeometrySink(TyrnCanvasHandle aSink) = 0;
  virtual void BeginFigure(TyrnCanvasHandle aSink, const TyrnPoint2F& aStart, bool aFilled) = 0;
  virtual void EndFigure(TyrnCanvasHandle aSink, bool aClosed) = 0;
  // No effect anywhere; kept so that every canvas offers the same operations.
  virtual void SinkReserved() = 0;
  virtual void AddLine(TyrnCanvasHandle aSink, const TyrnPoint2F& aPoint) = 0;
  virtual void AddLines(TyrnCanvasHandle aSink, const TyrnPoints2F& aPoints) = 0;
  // An elliptical arc to aEnd with radii aRadius, the ellipse rotated by
  // aAngle degrees; the large arc when aAngle > 180.
  virtual void AddArc(TyrnCanvasHandle aSink, const TyrnPoint2F& aEnd, const TyrnPoint2F& aRadius,
                      float aAngle, bool aClockwise) = 0;
  virtual void DrawGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush, float aWidth) = 0;
  virtual void FillGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush) = 0;

  virtual TyrnCanvasHandle CreateSolidBrush(const TyrnColorF& aColor) = 0;
  // Stop i of n at i / (n - 1); one colour gives a solid brush, none 0.
  virtual TyrnCanvasHandle CreateLinearGradientBrush(const TyrnColorFArray& aColors,
                                                     const TyrnPoint2F& aStart,
                                                     const TyrnPoint2F& aEnd) = 0;
  virtual void SetBrushColor(TyrnCanvasHandle aBrush, const TyrnColorF& aColor) = 0;
  virtual void SetLinearGradientPoints(TyrnCanvasHandle aBrush, const TyrnPoint2F& aStart,
                                       const TyrnPoint2F& aEnd) = 0;
  virtual TyrnCanvasHandle CreateRadialGradientBrush(const TyrnColorFArray& aColors,
                                                     const TyrnPoint2F& aCenter,
                                                     const TyrnPoint2F& aOriginOffset,
                                                     const TyrnPoint2F& aRadius) = 0;
  virtual void SetRadialGradientGeometry(TyrnCanvasHandle aBrush, const TyrnPoint2F& aCenter,
                                         const TyrnPoint2F& aOriginOffset,
                                         const TyrnPoint2F& aRadius) = 0;
  // The brush's own transform (brush coordinates to canvas coordinates).
  virtual void SetBrushTransform(TyrnCanvasHandle aBrush, const TyrnMatrix3F& aMatrix) = 0;

  virtual void FillRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) = 0;
  virtual void FillRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                               TyrnCanvasHandle aBrush) = 0;
  virtual void FillEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) = 0;
  virtual void FillEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                           TyrnCanvasHandle aBrush) = 0;
  virtual void DrawRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) = 0;
  virtual void DrawRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                               TyrnCanvasHandle aBrush, float aWidth) = 0;
  virtual void DrawEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) = 0;
  virtual void DrawEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                           TyrnCanvasHandle aBrush, float aWidth) = 0;

  // "Arial", normal weight and stretch.
  TyrnCanvasHandle CreateFont(std::int32_t aSize) {
    return CreateFont("Arial", aSize, TyrnFontWeight::fwNormal, TyrnFontStretch::fsNormal);
  }
  TyrnCanvasHandle CreateFont(std::int32_t aSize, TyrnFontWeight aWeight, TyrnFontStretch aStretch) {
    return CreateFont("Arial", aSize, aWeight, aStretch);
  }
  // Size in pixels; normal style.
  virtual TyrnCanvasHandle CreateFont(const std::string& aFamily, std::int32_t aSize,
                                      TyrnFontWeight aWeight, TyrnFontStretch aStretch) = 0;
  // One line, layout box's top-left at (x - 0.5, y - 0.5). Text is UTF-8.
  virtual void DrawText(float aX, float aY, TyrnCanvasHandle aFont, TyrnCanvasHandle aBrush,
                        const std::string& aText) = 0;
  // One line centred on (x, y): drawn at (x - w/2 - 0.5, y - h/2 - 0.5) with
  // (w, h) the MeasureText size.
  virtual void DrawTextCentered(float aX, float aY, TyrnCanvasHandle aFont,
                                TyrnCanvasHandle aBrush, const std::string& aText) = 0;
  // (0, 0, width, height) of the text on one line: width without trailing
  // blanks, height the line height; (0, 0, 0, 0) when it cannot be laid out.
  virtual TyrnRectF MeasureText(TyrnCanvasHandle aFont, const std::string& aText) = 0;

  // Caps, join and dash style are the codes above; the dash list (in line
  // widths) is used only with yrnDashCustom; dash offset 0.
  virtual TyrnCanvasHandle CreateStrokeStyle(std::uint8_t aStartCap, std::uint8_t aEndCap,
                                             std::uint8_t aDashCap, std::uint8_t aLineJoin,
                                             float aMiterLimit, std::uint8_t aDashStyle,
                                             const TyrnFloatUiArray& aDashes) = 0;
  // aStrokeStyle 0 = plain.
  virtual void DrawLine(const TyrnPoint2F& aFrom, const TyrnPoint2F& aTo, TyrnCanvasHandle aBrush,
                        float aWidth, TyrnCanvasHandle aStrokeStyle) = 0;

  // A bitmap canvas of that size sharing this canvas's handles; raises
  // EyrnCanvas when it cannot be made.
  virtual std::shared_ptr<IyrnBitmapCanvas> CreateBitmapCanvas(float aWidth, float aHeight) = 0;
  virtual void DrawBitmapCanvas(const std::shared_ptr<IyrnBitmapCanvas>& aCanvas,
                                const TyrnRectF& aDest, float aOpacity, std::uint8_t aInterpolation,
                                const std::optional<TyrnRectF>& aSource) = 0;
  // The bitmap (or its aSource part) stretched into aDest; opacity 0..1.
  virtual void DrawBitmap(const TyrnBitmapRef& aBitmap, const TyrnRectF& aDest, float aOpacity,
                          std::uint8_t aInterpolation, const std::optional<TyrnRectF>& aSource) = 0;
  virtual TyrnPoint2F GetBitmapSize(const TyrnBitmapRef& aBitmap) = 0;
  // True when a bitmap was made. Larger than aMaxSize on a side: scaled down
  // to fit aMaxSize x aMaxSize keeping the aspect ratio (never enlarged; 0 =
  // keep the size). Undecodable data: False and a null bitmap. A file that
  // cannot be opened or a missing resource raises EyrnCanvasLoad.
  virtual bool LoadBitmapFromFile(const std::string& aFileName, std::int32_t aMaxSize,
                                  TyrnBitmapRef& aBitmap) = 0;
  virtual bool LoadBitmapFromResource(const std::string& aName, std::int32_t aMaxSize,
                                      TyrnBitmapRef& aBitmap) = 0;
  // Reads from the stream's position to its end; the stream stays the caller's.
  virtual bool LoadBitmapFromStream(TyrnStream& aStream, std::int32_t aMaxSize,
                                    TyrnBitmapRef& aBitmap) = 0;
};
using TyrnCanvasRef = std::shared_ptr<IyrnCanvas>;

class IyrnBitmapCanvas : public IyrnCanvas {
 public:
  // The bitmap the canvas draws into, for DrawBitmap on its maker.
  virtual TyrnBitmapRef GetBitmap() = 0;
};
using TyrnBitmapCanvasRef = std::shared_ptr<IyrnBitmapCanvas>;

// A bitmap file that cannot be opened, or a resource that does not exist.
class EyrnCanvasLoad : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The (w, h) a bitmap of aWidth x aHeight gets under aMaxSize (see
// LoadBitmapFromFile).
void yrnBitmapLoadSize(std::int32_t aWidth, std::int32_t aHeight, std::int32_t aMaxSize,
                       std::int32_t& aOutWidth, std::int32_t& aOutHeight);

// Stop i of n at i / (n - 1), computed in double precision.
float yrnGradientStopPosition(std::size_t aIndex, std::size_t aCount);

}  // namespace yrn
