// TyrnCanvasQt: the canvas on QPainter over a premultiplied QImage
// (Format_ARGB32_Premultiplied). Host widgets paint the image onto
// themselves; the render engine uploads it. QPainter on a QImage is safe off
// the GUI thread while a QGuiApplication exists; a canvas belongs to one
// thread.
//
// The image has (width, height) pixels at a device pixel ratio; the canvas
// works in DIPs (pixels / ratio). Every canvas is also a bitmap canvas
// (GetBitmap gives its image). A bitmap canvas made by CreateBitmapCanvas
// shares ownership of its maker's handle list, so either may be released
// first.
//
// How the contract maps to Qt:
// - TyrnMatrix3F m becomes QTransform(m00, m10, m01, m11, m02, m12): a point
//   is drawn where TyrnMatrix3F::Transform puts it.
// - Paths keep figures apart: FillGeometry fills the filled figures
//   (odd-even rule), DrawGeometry strokes every figure; open figures stay
//   open. AddArc converts the endpoint form (rotation = the angle, large when
//   the angle > 180) to a centre arc as SVG does; radii too small are scaled
//   up, a zero radius draws a line.
// - Gradients interpolate the colours as given, clamped at the ends; an
//   elliptical radial gradient is a circular one under a scaling brush
//   transform, the origin offset its focal point. One colour gives a solid
//   brush, none gives 0.
// - Stroke styles: one cap for start, end and dashes (the start cap;
//   triangle draws round); miter -> MiterJoin with the limit, miter-or-bevel
//   -> SvgMiterJoin; custom dashes in line widths. Plain lines: flat caps,
//   miter joins with limit 10.
// - Fonts: size in pixels, weights 100/400/700 (other codes: 400); "Arial"
//   is Liberation Sans, "Consolas" Liberation Mono. Glyphs are never
//   squeezed: stretch 0 takes the family's narrow face where installed
//   ("Liberation Sans Narrow"), else the normal one; stretch 2 the normal.
// - Text is one line of a QTextLayout; MeasureText's width excludes trailing
//   blanks, its height is the line height.
// - Bitmaps are read by QImageReader, scaled by the max-size rule and
//   converted once; resources are compiled-in Qt resources (":/name").
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/canvas/canvas.h"
#include "support/containers/handle_list.h"

namespace yrn {

// A bitmap of the Qt canvas: a premultiplied image (its ratio gives DIPs).
class TyrnBitmapQt final : public IyrnBitmap {
 public:
  explicit TyrnBitmapQt(QImage aImage) : fImage(std::move(aImage)) {}
  TyrnPoint2F GetSize() const override;
  const QImage& Image() const { return fImage; }

 private:
  QImage fImage;
};

// What CreateFont asked for and what the canvas made of it.
struct TyrnCanvasFontInfo {
  std::string Family;         // as asked ("Arial")
  float Size = 0;             // pixels
  std::int32_t Weight = 400;  // 100, 400, 700
  std::int32_t Stretch = 5;   // 1, 5, 7
  std::string Locale = "en-us";
  QFont Font;                 // the Qt font drawn with
};

// Open for extension: a canvas with more operations (the render engine's
// overlay canvas) derives from it and draws with Painter() while Drawing().
class TyrnCanvasQt : public IyrnBitmapCanvas {
 public:
  // Raises EyrnCanvas without a QGuiApplication or when a side is below 1.
  TyrnCanvasQt(std::int32_t aPixelWidth, std::int32_t aPixelHeight, double aPixelRatio = 1.0);
  ~TyrnCanvasQt() override;
  TyrnCanvasQt(const TyrnCanvasQt&) = delete;
  TyrnCanvasQt& operator=(const TyrnCanvasQt&) = delete;

  // The image drawn into (complete after EndDraw).
  const QImage& Image() const { return fImage; }
  double PixelRatio() const { return fImage.devicePixelRatio(); }
  // Entries the transform stack has room for (grows by 10, never shrinks).
  std::int32_t TransformStackLength() const { return static_cast<std::int32_t>(fStack.size()); }
  // The font of a handle, or null.
  const TyrnCanvasFontInfo* FontInfo(TyrnCanvasHandle aFont) const;
  // The stops of a gradient brush (position, colour), empty for others.
  std::vector<std::pair<float, TyrnColorF>> GradientStops(TyrnCanvasHandle aBrush) const;

  void BeginDraw() override;
  std::int32_t EndDraw() override;
  void BeginDrawBehind() override { BeginDraw(); }
  std::int32_t EndDrawBehind() override { return EndDraw(); }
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
  void SinkReserved() override {}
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

  struct TResource;
  using THandles = TyrnHandleList<TResource>;

 protected:
  // Between BeginDraw and EndDraw: the painter on the image, with the
  // current transform.
  bool Drawing() const { return fPainter.isActive(); }
  QPainter& Painter() { return fPainter; }

 private:
  TyrnCanvasQt(std::shared_ptr<THandles> aHandles, std::int32_t aPixelWidth,
               std::int32_t aPixelHeight, double aPixelRatio);
  TResource* Find(TyrnCanvasHandle aHandle) const;
  TResource* FindBrush(TyrnCanvasHandle aHandle) const;
  TResource* FindSink(TyrnCanvasHandle aHandle, TResource** aPath) const;
  TyrnCanvasHandle AddGradient(TResource aResource, const TyrnColorFArray& aColors);
  void StrokeWith(const QBrush& aBrush, float aWidth, const TResource* aStyle);
  void DrawImage(const QImage& aImage, const TyrnRectF& aDest, float aOpacity,
                 std::uint8_t aInterpolation, const std::optional<TyrnRectF>& aSource);
  bool LoadFromDevice(class QIODevice& aDevice, std::int32_t aMaxSize, TyrnBitmapRef& aBitmap);
  void ApplyTransform();

  std::shared_ptr<THandles> fHandles;
  QImage fImage;
  QPainter fPainter;
  QTransform fTransform;
  std::vector<QTransform> fStack;
  std::int32_t fDepth = 0;
};

}  // namespace yrn
