/*
 * Implements the canvas interface on Qt. A QPainter draws into a premultiplied ARGB32 QImage, and
 * it is active only between BeginDraw and EndDraw; every draw call outside that window does
 * nothing. Brushes, paths, geometry sinks, fonts and stroke styles are all TResource objects held
 * in a THandles table and reached by handle. Canvases made by CreateBitmapCanvas share that table,
 * so a handle from the parent works on the child. A path is drawable only after this sequence:
 * CreatePathGeometry, OpenGeometrySink, BeginFigure/AddLine/AddArc/EndFigure, then
 * CloseGeometrySink. The current transform lives in fTransform and is pushed to the painter only
 * while drawing.
 */
#include "render/qtcanvas/canvas_qt.h"

#include "render/qtcanvas/path_arc.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace yrn {

namespace {

// Direct2D's "wrong state" result: EndDraw without BeginDraw.
constexpr std::int32_t kWrongState = static_cast<std::int32_t>(0x88990001u);

// Tags the TResource variant; each lookup helper checks it before using the fields of that kind.
enum class TKind : std::uint8_t { SolidBrush, LinearBrush, RadialBrush, Path, Sink, Font, Stroke };

struct TFigure {
  QPainterPath Path;
  bool Filled = false;
};

// Channels are clamped to 0..1, so out-of-range floats saturate rather than reach fromRgbF.
QColor ToQColor(const TyrnColorF& aColor) {
  auto clamp = [](float v) { return std::clamp(static_cast<double>(v), 0.0, 1.0); };
  return QColor::fromRgbF(clamp(aColor.R), clamp(aColor.G), clamp(aColor.B), clamp(aColor.A));
}

QPointF ToQPoint(const TyrnPoint2F& aPoint) { return {aPoint.X, aPoint.Y}; }

QRectF ToQRect(const TyrnRectF& aRect) {
  return QRectF(QPointF(aRect.Left, aRect.Top), QPointF(aRect.Right, aRect.Bottom));
}

// The source matrix maps x' = m00 x + m01 y + m02. QTransform takes (m11, m12, m21, m22, dx, dy)
// in row-vector form, hence the transposed argument order.
QTransform ToQTransform(const TyrnMatrix3F& aM) {
  return QTransform(aM.m00, aM.m10, aM.m01, aM.m11, aM.m02, aM.m12);
}

}  // namespace

// One struct for every resource kind; only the fields that belong to Kind are meaningful.
// Ownership lies with the handle table that AddObject puts it in.
struct TyrnCanvasQt::TResource {
  TKind Kind = TKind::SolidBrush;
  // Brushes.
  QColor Color;
  QGradientStops Stops;
  QPointF P1;  // linear start, radial centre
  QPointF P2;  // linear end, radial origin offset
  QPointF Radius;
  QTransform BrushTransform;
  // Paths: figures while the sink is open; at its close the filled figures
  // become one odd-even path to fill and all figures one path to stroke.
  std::vector<TFigure> Figures;
  QPainterPath FillPath;
  QPainterPath StrokePath;
  bool Opened = false;
  bool Closed = false;
  // Sinks.
  TyrnCanvasHandle Path = 0;
  bool InFigure = false;
  TFigure Current;
  // Fonts.
  TyrnCanvasFontInfo Font;
  // Stroke styles.
  Qt::PenCapStyle Cap = Qt::FlatCap;
  Qt::PenJoinStyle Join = Qt::MiterJoin;
  double MiterLimit = 10;
  Qt::PenStyle Style = Qt::SolidLine;
  QList<qreal> Dashes;

  // The Qt brush, made again only after a change (drawing allocates
  // nothing in steady state).
  mutable QBrush Cached;
  mutable bool Dirty = true;

  // Every setter that changes brush fields sets Dirty. The next draw then rebuilds the QBrush
  // once, and later draws reuse it.
  const QBrush& MakeBrush() const {
    if (Dirty) {
      Cached = BuildBrush();
      Dirty = false;
    }
    return Cached;
  }

  QBrush BuildBrush() const {
    if (Kind == TKind::SolidBrush) return QBrush(Color);
    if (Kind == TKind::LinearBrush) {
      QLinearGradient gradient(P1, P2);
      gradient.setStops(Stops);
      // Pad spread extends the end colours beyond the start and end points.
      gradient.setSpread(QGradient::PadSpread);
      QBrush brush(gradient);
      brush.setTransform(BrushTransform);
      return brush;
    }
    // A unit circle under a transform that stretches it to the radii and
    // moves it to the centre; the offset becomes the focal point.
    const double rx = std::max(std::abs(Radius.x()), 1e-6);
    const double ry = std::max(std::abs(Radius.y()), 1e-6);
    QRadialGradient gradient(QPointF(0, 0), 1.0, QPointF(P2.x() / rx, P2.y() / ry));
    gradient.setStops(Stops);
    gradient.setSpread(QGradient::PadSpread);
    QBrush brush(gradient);
    // Qt applies the left factor first: scale, then move to the centre, then the brush transform.
    // Example: radii (50, 20), centre (100, 100), offset (10, 0) give a focal point of (0.2, 0) in
    // unit space, which ends up at (110, 100).
    brush.setTransform(QTransform::fromScale(rx, ry) * QTransform::fromTranslate(P1.x(), P1.y()) *
                       BrushTransform);
    return brush;
  }
};

TyrnPoint2F TyrnBitmapQt::GetSize() const {
  // Logical size is pixel size over the device pixel ratio; 200 px at ratio 2 reports 100.
  const double ratio = fImage.devicePixelRatio();
  return {static_cast<float>(fImage.width() / ratio), static_cast<float>(fImage.height() / ratio)};
}

TyrnCanvasQt::TyrnCanvasQt(std::int32_t aPixelWidth, std::int32_t aPixelHeight,
                           double aPixelRatio)
    : TyrnCanvasQt(std::make_shared<THandles>(true), aPixelWidth, aPixelHeight, aPixelRatio) {}

TyrnCanvasQt::TyrnCanvasQt(std::shared_ptr<THandles> aHandles, std::int32_t aPixelWidth,
                           std::int32_t aPixelHeight, double aPixelRatio)
    : fHandles(std::move(aHandles)) {
  // Text layout and fonts need a running QGuiApplication, so construction refuses without one.
  if (qGuiApp == nullptr) throw EyrnCanvas("TyrnCanvasQt.Create: no GUI application");
  // The !(ratio > 0) form also rejects NaN.
  if (aPixelWidth < 1 || aPixelHeight < 1 || !(aPixelRatio > 0)) {
    throw EyrnCanvas("TyrnCanvasQt.Create: empty target");
  }
  fImage = QImage(aPixelWidth, aPixelHeight, QImage::Format_ARGB32_Premultiplied);
  if (fImage.isNull()) throw EyrnCanvas("TyrnCanvasQt.Create: no memory for the target");
  fImage.setDevicePixelRatio(aPixelRatio);
  fImage.fill(Qt::transparent);
}

TyrnCanvasQt::~TyrnCanvasQt() {
  // Ends a draw that EndDraw never finished before the painter and its image go away.
  if (fPainter.isActive()) fPainter.end();
}

TyrnCanvasQt::TResource* TyrnCanvasQt::Find(TyrnCanvasHandle aHandle) const {
  return fHandles->GetObject(aHandle);
}

// A handle of a font, path or any other non-brush kind yields null. Every draw call then does
// nothing.
TyrnCanvasQt::TResource* TyrnCanvasQt::FindBrush(TyrnCanvasHandle aHandle) const {
  TResource* r = Find(aHandle);
  if (r == nullptr) return nullptr;
  const bool brush =
      r->Kind == TKind::SolidBrush || r->Kind == TKind::LinearBrush || r->Kind == TKind::RadialBrush;
  return brush ? r : nullptr;
}

// Succeeds only if the sink exists and its path is still a live Path. aPath is written only on
// success.
TyrnCanvasQt::TResource* TyrnCanvasQt::FindSink(TyrnCanvasHandle aHandle,
                                                TResource** aPath) const {
  TResource* sink = Find(aHandle);
  if (sink == nullptr || sink->Kind != TKind::Sink) return nullptr;
  TResource* path = Find(sink->Path);
  if (path == nullptr || path->Kind != TKind::Path) return nullptr;
  *aPath = path;
  return sink;
}

const TyrnCanvasFontInfo* TyrnCanvasQt::FontInfo(TyrnCanvasHandle aFont) const {
  const TResource* r = Find(aFont);
  return r != nullptr && r->Kind == TKind::Font ? &r->Font : nullptr;
}

std::vector<std::pair<float, TyrnColorF>> TyrnCanvasQt::GradientStops(
    TyrnCanvasHandle aBrush) const {
  std::vector<std::pair<float, TyrnColorF>> out;
  const TResource* r = FindBrush(aBrush);
  // Solid brushes, missing handles and non-brushes all give an empty list.
  if (r == nullptr || r->Kind == TKind::SolidBrush) return out;
  for (const QGradientStop& stop : r->Stops) {
    const QColor& c = stop.second;
    out.push_back({static_cast<float>(stop.first),
                   TyrnColorF::Create(static_cast<float>(c.redF()), static_cast<float>(c.greenF()),
                                      static_cast<float>(c.blueF()),
                                      static_cast<float>(c.alphaF()))});
  }
  return out;
}

void TyrnCanvasQt::ApplyTransform() {
  // Outside a draw the transform is only stored; BeginDraw applies it.
  if (Drawing()) fPainter.setTransform(fTransform);
}

void TyrnCanvasQt::BeginDraw() {
  // Calling BeginDraw twice ends the first draw and starts over on a cleared image.
  if (Drawing()) fPainter.end();
  fImage.fill(Qt::transparent);
  // If begin fails, Drawing() stays false. All draw calls then do nothing, and EndDraw returns
  // kWrongState.
  if (!fPainter.begin(&fImage)) return;
  fPainter.setRenderHint(QPainter::Antialiasing, true);
  fPainter.setRenderHint(QPainter::TextAntialiasing, true);
  fPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // QPainter::begin starts from default state, so the stored transform is set again here.
  fPainter.setTransform(fTransform);
}

std::int32_t TyrnCanvasQt::EndDraw() {
  if (!Drawing()) return kWrongState;
  // 0 means success, in the style of the HRESULT-like kWrongState.
  return fPainter.end() ? 0 : kWrongState;
}

void TyrnCanvasQt::ReleaseResource(TyrnCanvasHandle& aHandle) { fHandles->Release(aHandle); }

std::int32_t TyrnCanvasQt::GetWidth() {
  // Logical width, truncated; 101 px at ratio 2 gives 50.
  return static_cast<std::int32_t>(fImage.width() / fImage.devicePixelRatio());
}

std::int32_t TyrnCanvasQt::GetHeight() {
  return static_cast<std::int32_t>(fImage.height() / fImage.devicePixelRatio());
}

void TyrnCanvasQt::SetTransform(const TyrnMatrix3F& aMatrix) {
  fTransform = ToQTransform(aMatrix);
  ApplyTransform();
}

void TyrnCanvasQt::ResetTransform() {
  fTransform.reset();
  ApplyTransform();
}

void TyrnCanvasQt::TransformPush() {
  // The stack grows ten slots at a time when full and never shrinks. fDepth counts the used slots.
  // The painter is not touched, because pushing leaves the transform unchanged.
  if (fDepth == static_cast<std::int32_t>(fStack.size())) fStack.resize(fStack.size() + 10);
  fStack[fDepth] = fTransform;
  ++fDepth;
}

void TyrnCanvasQt::TransformPop() {
  // Popping more than was pushed throws instead of reading outside the stack.
  if (fDepth == 0) throw std::runtime_error("TyrnCanvasQt.TransformPop: transform stack is empty");
  --fDepth;
  fTransform = fStack[fDepth];
  ApplyTransform();
}

TyrnCanvasHandle TyrnCanvasQt::CreatePathGeometry() {
  auto* path = new TResource;
  path->Kind = TKind::Path;
  return fHandles->AddObject(path);
}

TyrnCanvasHandle TyrnCanvasQt::CreatePolygonGeometry(const TyrnPoints2F& aPoints) {
  // The polygon is one filled, closed figure. With no points the path is still closed, but empty,
  // so drawing it shows nothing.
  const TyrnCanvasHandle path = CreatePathGeometry();
  const TyrnCanvasHandle sink = OpenGeometrySink(path);
  if (!aPoints.empty()) {
    BeginFigure(sink, aPoints.front(), true);
    for (std::size_t i = 1; i < aPoints.size(); ++i) AddLine(sink, aPoints[i]);
    EndFigure(sink, true);
  }
  CloseGeometrySink(sink);
  return path;
}

TyrnCanvasHandle TyrnCanvasQt::OpenGeometrySink(TyrnCanvasHandle aPath) {
  TResource* path = Find(aPath);
  // Returns 0 for a missing handle, a non-path or a path that was ever opened. Opened is never
  // reset, so each path can be filled through a sink only once.
  if (path == nullptr || path->Kind != TKind::Path || path->Opened) return 0;
  path->Opened = true;
  auto* sink = new TResource;
  sink->Kind = TKind::Sink;
  sink->Path = aPath;
  return fHandles->AddObject(sink);
}

void TyrnCanvasQt::CloseGeometrySink(TyrnCanvasHandle aSink) {
  TResource* path = nullptr;
  TResource* sink = FindSink(aSink, &path);
  if (sink != nullptr) {
    // An unended figure is kept as it stands, without closeSubpath, so it strokes as an open line.
    if (sink->InFigure) path->Figures.push_back(sink->Current);  // an unended figure stays open
    // Filled figures are merged under the odd-even rule, so overlapping figures leave holes.
    // Unfilled figures only ever go into the stroke path.
    path->FillPath.setFillRule(Qt::OddEvenFill);
    for (const TFigure& figure : path->Figures) {
      if (figure.Filled) path->FillPath.addPath(figure.Path);
      path->StrokePath.addPath(figure.Path);
    }
    path->Figures.clear();
    path->Closed = true;
  }
  // The sink handle is released even when its path has gone, so a sink never outlives its close.
  if (Find(aSink) != nullptr && Find(aSink)->Kind == TKind::Sink) fHandles->Release(aSink);
}

void TyrnCanvasQt::BeginFigure(TyrnCanvasHandle aSink, const TyrnPoint2F& aStart, bool aFilled) {
  TResource* path = nullptr;
  TResource* sink = FindSink(aSink, &path);
  if (sink == nullptr) return;
  // A figure that was never ended is kept open when a new one begins.
  if (sink->InFigure) path->Figures.push_back(sink->Current);
  sink->Current = TFigure{};
  sink->Current.Path.moveTo(ToQPoint(aStart));
  sink->Current.Filled = aFilled;
  sink->InFigure = true;
}

void TyrnCanvasQt::EndFigure(TyrnCanvasHandle aSink, bool aClosed) {
  TResource* path = nullptr;
  TResource* sink = FindSink(aSink, &path);
  if (sink == nullptr || !sink->InFigure) return;
  // closeSubpath adds the segment back to the start point.
  if (aClosed) sink->Current.Path.closeSubpath();
  path->Figures.push_back(sink->Current);
  sink->Current = TFigure{};
  sink->InFigure = false;
}

void TyrnCanvasQt::AddLine(TyrnCanvasHandle aSink, const TyrnPoint2F& aPoint) {
  TResource* path = nullptr;
  TResource* sink = FindSink(aSink, &path);
  // Lines outside a figure are dropped.
  if (sink == nullptr || !sink->InFigure) return;
  sink->Current.Path.lineTo(ToQPoint(aPoint));
}

void TyrnCanvasQt::AddLines(TyrnCanvasHandle aSink, const TyrnPoints2F& aPoints) {
  for (const TyrnPoint2F& point : aPoints) AddLine(aSink, point);
}

void TyrnCanvasQt::AddArc(TyrnCanvasHandle aSink, const TyrnPoint2F& aEnd,
                          const TyrnPoint2F& aRadius, float aAngle, bool aClockwise) {
  TResource* path = nullptr;
  TResource* sink = FindSink(aSink, &path);
  if (sink == nullptr || !sink->InFigure) return;
  // yrnPathArcTo appends the arc to the current figure. The large-arc choice is taken from aAngle
  // > 180.
  yrnPathArcTo(sink->Current.Path, ToQPoint(aEnd), aRadius.X, aRadius.Y, aAngle, aAngle > 180, aClockwise);
}

void TyrnCanvasQt::StrokeWith(const QBrush& aBrush, float aWidth, const TResource* aStyle) {
  QPen pen(aBrush, aWidth);
  // Without a style the pen is flat-capped and miter-joined with a limit of 10.
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  if (aStyle != nullptr) {
    pen.setCapStyle(aStyle->Cap);
    pen.setJoinStyle(aStyle->Join);
    pen.setMiterLimit(aStyle->MiterLimit);
    // A custom style whose dash list is empty keeps the pen solid.
    if (aStyle->Style == Qt::CustomDashLine && !aStyle->Dashes.isEmpty()) {
      pen.setDashPattern(aStyle->Dashes);
    } else if (aStyle->Style != Qt::CustomDashLine) {
      pen.setStyle(aStyle->Style);
    }
  }
  fPainter.setPen(pen);
  // No fill brush, so drawPath only strokes.
  fPainter.setBrush(Qt::NoBrush);
}

void TyrnCanvasQt::DrawGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush,
                                float aWidth) {
  const TResource* path = Find(aGeometry);
  const TResource* brush = FindBrush(aBrush);
  // Unclosed paths are skipped; their FillPath and StrokePath are only built at CloseGeometrySink.
  if (!Drawing() || path == nullptr || path->Kind != TKind::Path || !path->Closed || !brush) return;
  StrokeWith(brush->MakeBrush(), aWidth, nullptr);
  fPainter.drawPath(path->StrokePath);
}

void TyrnCanvasQt::FillGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush) {
  const TResource* path = Find(aGeometry);
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || path == nullptr || path->Kind != TKind::Path || !path->Closed || !brush) return;
  // Only figures begun as filled take part; a path of open figures fills nothing.
  fPainter.fillPath(path->FillPath, brush->MakeBrush());
}

TyrnCanvasHandle TyrnCanvasQt::CreateSolidBrush(const TyrnColorF& aColor) {
  auto* brush = new TResource;
  brush->Kind = TKind::SolidBrush;
  brush->Color = ToQColor(aColor);
  return fHandles->AddObject(brush);
}

TyrnCanvasHandle TyrnCanvasQt::AddGradient(TResource aResource, const TyrnColorFArray& aColors) {
  // No colours give handle 0. A single colour becomes a solid brush, so the gradient setters later
  // ignore it.
  if (aColors.empty()) return 0;
  if (aColors.size() == 1) return CreateSolidBrush(aColors.front());
  for (std::size_t i = 0; i < aColors.size(); ++i) {
    // yrnGradientStopPosition places stop i of the n colours.
    aResource.Stops.append({yrnGradientStopPosition(i, aColors.size()), ToQColor(aColors[i])});
  }
  return fHandles->AddObject(new TResource(std::move(aResource)));
}

TyrnCanvasHandle TyrnCanvasQt::CreateLinearGradientBrush(const TyrnColorFArray& aColors,
                                                         const TyrnPoint2F& aStart,
                                                         const TyrnPoint2F& aEnd) {
  TResource brush;
  brush.Kind = TKind::LinearBrush;
  brush.P1 = ToQPoint(aStart);
  brush.P2 = ToQPoint(aEnd);
  return AddGradient(std::move(brush), aColors);
}

void TyrnCanvasQt::SetBrushColor(TyrnCanvasHandle aBrush, const TyrnColorF& aColor) {
  TResource* brush = FindBrush(aBrush);
  if (brush == nullptr || brush->Kind != TKind::SolidBrush) return;
  brush->Color = ToQColor(aColor);
  // The Qt brush is rebuilt on its next use.
  brush->Dirty = true;
}

void TyrnCanvasQt::SetLinearGradientPoints(TyrnCanvasHandle aBrush, const TyrnPoint2F& aStart,
                                           const TyrnPoint2F& aEnd) {
  TResource* brush = FindBrush(aBrush);
  if (brush == nullptr || brush->Kind != TKind::LinearBrush) return;
  brush->P1 = ToQPoint(aStart);
  brush->P2 = ToQPoint(aEnd);
  brush->Dirty = true;
}

TyrnCanvasHandle TyrnCanvasQt::CreateRadialGradientBrush(const TyrnColorFArray& aColors,
                                                         const TyrnPoint2F& aCenter,
                                                         const TyrnPoint2F& aOriginOffset,
                                                         const TyrnPoint2F& aRadius) {
  TResource brush;
  brush.Kind = TKind::RadialBrush;
  brush.P1 = ToQPoint(aCenter);
  brush.P2 = ToQPoint(aOriginOffset);
  brush.Radius = ToQPoint(aRadius);
  return AddGradient(std::move(brush), aColors);
}

void TyrnCanvasQt::SetRadialGradientGeometry(TyrnCanvasHandle aBrush, const TyrnPoint2F& aCenter,
                                             const TyrnPoint2F& aOriginOffset,
                                             const TyrnPoint2F& aRadius) {
  TResource* brush = FindBrush(aBrush);
  if (brush == nullptr || brush->Kind != TKind::RadialBrush) return;
  brush->P1 = ToQPoint(aCenter);
  brush->P2 = ToQPoint(aOriginOffset);
  brush->Radius = ToQPoint(aRadius);
  brush->Dirty = true;
}

// Accepted for every brush kind; BuildBrush applies it only to gradients.
void TyrnCanvasQt::SetBrushTransform(TyrnCanvasHandle aBrush, const TyrnMatrix3F& aMatrix) {
  TResource* brush = FindBrush(aBrush);
  if (brush == nullptr) return;
  brush->BrushTransform = ToQTransform(aMatrix);
  brush->Dirty = true;
}

void TyrnCanvasQt::FillRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  fPainter.fillRect(ToQRect(aRect), brush->MakeBrush());
}

void TyrnCanvasQt::FillRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                                   TyrnCanvasHandle aBrush) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  QPainterPath path;
  path.addRoundedRect(ToQRect(aRect), aRadius.X, aRadius.Y);
  fPainter.fillPath(path, brush->MakeBrush());
}

void TyrnCanvasQt::FillEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) {
  // The rectangle is turned into its centre and half size, the ellipse's radii.
  FillEllipse(aRect.Center(), aRect.HalfSize(), aBrush);
}

void TyrnCanvasQt::FillEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                               TyrnCanvasHandle aBrush) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  QPainterPath path;
  path.addEllipse(ToQPoint(aCenter), aRadius.X, aRadius.Y);
  fPainter.fillPath(path, brush->MakeBrush());
}

void TyrnCanvasQt::DrawRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  StrokeWith(brush->MakeBrush(), aWidth, nullptr);
  QPainterPath path;
  // Drawn as a path so it goes through the same pen set up by StrokeWith.
  path.addRect(ToQRect(aRect));
  fPainter.drawPath(path);
}

void TyrnCanvasQt::DrawRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                                   TyrnCanvasHandle aBrush, float aWidth) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  StrokeWith(brush->MakeBrush(), aWidth, nullptr);
  QPainterPath path;
  path.addRoundedRect(ToQRect(aRect), aRadius.X, aRadius.Y);
  fPainter.drawPath(path);
}

void TyrnCanvasQt::DrawEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) {
  DrawEllipse(aRect.Center(), aRect.HalfSize(), aBrush, aWidth);
}

void TyrnCanvasQt::DrawEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                               TyrnCanvasHandle aBrush, float aWidth) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  StrokeWith(brush->MakeBrush(), aWidth, nullptr);
  QPainterPath path;
  path.addEllipse(ToQPoint(aCenter), aRadius.X, aRadius.Y);
  fPainter.drawPath(path);
}

TyrnCanvasHandle TyrnCanvasQt::CreateFont(const std::string& aFamily, std::int32_t aSize,
                                          TyrnFontWeight aWeight, TyrnFontStretch aStretch) {
  // A size of zero or less gives handle 0.
  if (aSize <= 0) return 0;
  TyrnCanvasFontInfo info;
  info.Family = aFamily;
  info.Size = static_cast<float>(aSize);
  QString family = QString::fromStdString(aFamily);
  // Arial and Consolas requests are mapped to the Liberation families. info.Family still keeps the
  // name that was asked for.
  if (family.compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0) {
    family = QStringLiteral("Liberation Sans");
  } else if (family.compare(QStringLiteral("Consolas"), Qt::CaseInsensitive) == 0) {
    family = QStringLiteral("Liberation Mono");
  }
  QFont::Weight weight = QFont::Normal;
  switch (aWeight) {
    case TyrnFontWeight::fwThin: weight = QFont::Thin; info.Weight = 100; break;
    case TyrnFontWeight::fwBold: weight = QFont::Bold; info.Weight = 700; break;
    default: info.Weight = 400; break;
  }
  switch (aStretch) {
    case TyrnFontStretch::fsUltraCondensed: {
      info.Stretch = 1;
      const QString narrow = family + QStringLiteral(" Narrow");
      // Ultra-condensed switches to "<family> Narrow" only when such a family is installed.
      // Otherwise the plain family is used, and the stretch is recorded only in info.
      if (QFontDatabase::hasFamily(narrow)) family = narrow;
      break;
    }
    case TyrnFontStretch::fsExpanded: info.Stretch = 7; break;
    default: info.Stretch = 5; break;
  }
  QFont font(family);
  // aSize is in pixels, not points.
  font.setPixelSize(aSize);
  font.setWeight(weight);
  font.setStyle(QFont::StyleNormal);
  font.setKerning(true);
  info.Font = font;
  auto* resource = new TResource;
  resource->Kind = TKind::Font;
  resource->Font = std::move(info);
  return fHandles->AddObject(resource);
}

namespace {

// One line of text, laid out without wrapping.
struct TLine {
  QTextLayout Layout;
  double Width = 0;   // without trailing blanks
  double Height = 0;  // line height
  bool Ok = false;

  TLine(const QString& aText, const QFont& aFont) : Layout(aText, aFont) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    Layout.setTextOption(option);
    Layout.setCacheEnabled(true);
    Layout.beginLayout();
    QTextLine line = Layout.createLine();
    if (line.isValid()) {
      // A huge line width keeps all text on one line despite the no-wrap option.
      line.setLineWidth(1.0e7);  // one line: nothing wraps
      line.setPosition(QPointF(0, 0));
      Height = line.height();
      Ok = true;
    }
    Layout.endLayout();
    if (Ok) {
      // naturalTextWidth counts trailing blanks: measure up to the last ink.
      qsizetype end = aText.size();
      while (end > 0 && aText[end - 1].isSpace()) --end;
      const QTextLine laid = Layout.lineAt(0);
      Width = end == 0 ? 0 : laid.cursorToX(static_cast<int>(end)) - laid.cursorToX(0);
    }
  }
};

}  // namespace

TyrnRectF TyrnCanvasQt::MeasureText(TyrnCanvasHandle aFont, const std::string& aText) {
  const TyrnCanvasFontInfo* font = FontInfo(aFont);
  if (font == nullptr) return {};
  TLine line(QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())), font->Font);
  if (!line.Ok) return {};
  // The rectangle is anchored at 0,0 and holds only width and line height.
  return {0, 0, static_cast<float>(line.Width), static_cast<float>(line.Height)};
}

void TyrnCanvasQt::DrawText(float aX, float aY, TyrnCanvasHandle aFont, TyrnCanvasHandle aBrush,
                            const std::string& aText) {
  const TyrnCanvasFontInfo* font = FontInfo(aFont);
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || font == nullptr || brush == nullptr) return;
  TLine line(QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())), font->Font);
  if (!line.Ok) return;
  // A zero-width pen carries the brush that QTextLayout uses for the glyphs.
  fPainter.setPen(QPen(brush->MakeBrush(), 0));
  // The layout's top-left goes at (aX, aY), shifted half a pixel up and left.
  line.Layout.draw(&fPainter, QPointF(aX - 0.5, aY - 0.5));
}

void TyrnCanvasQt::DrawTextCentered(float aX, float aY, TyrnCanvasHandle aFont,
                                    TyrnCanvasHandle aBrush, const std::string& aText) {
  const TyrnCanvasFontInfo* font = FontInfo(aFont);
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || font == nullptr || brush == nullptr) return;
  TLine line(QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())), font->Font);
  if (!line.Ok) return;
  const float width = static_cast<float>(line.Width);
  const float height = static_cast<float>(line.Height);
  fPainter.setPen(QPen(brush->MakeBrush(), 0));
  // Centred using the width without trailing blanks. Example: width 40 and height 20 at (100, 50)
  // draw from (79.5, 39.5).
  line.Layout.draw(&fPainter, QPointF(aX - width * 0.5f - 0.5f, aY - height * 0.5f - 0.5f));
}

TyrnCanvasHandle TyrnCanvasQt::CreateStrokeStyle(std::uint8_t aStartCap, std::uint8_t /*aEndCap*/,
                                                 std::uint8_t /*aDashCap*/,
                                                 std::uint8_t aLineJoin, float aMiterLimit,
                                                 std::uint8_t aDashStyle,
                                                 const TyrnFloatUiArray& aDashes) {
  auto* style = new TResource;
  style->Kind = TKind::Stroke;
  // Only the start cap is used, for the whole line. The triangle cap has no Qt match and falls
  // back to round.
  switch (aStartCap) {
    case yrnCapSquare: style->Cap = Qt::SquareCap; break;
    case yrnCapRound:
    case yrnCapTriangle: style->Cap = Qt::RoundCap; break;
    default: style->Cap = Qt::FlatCap; break;
  }
  switch (aLineJoin) {
    case yrnJoinBevel: style->Join = Qt::BevelJoin; break;
    case yrnJoinRound: style->Join = Qt::RoundJoin; break;
    case yrnJoinMiterOrBevel: style->Join = Qt::SvgMiterJoin; break;
    default: style->Join = Qt::MiterJoin; break;
  }
  style->MiterLimit = aMiterLimit;
  switch (aDashStyle) {
    case yrnDashDash: style->Style = Qt::DashLine; break;
    case yrnDashDot: style->Style = Qt::DotLine; break;
    case yrnDashDashDot: style->Style = Qt::DashDotLine; break;
    case yrnDashDashDotDot: style->Style = Qt::DashDotDotLine; break;
    case yrnDashCustom: {
      style->Style = Qt::CustomDashLine;
      // Negative dash lengths become 0.
      for (float dash : aDashes) style->Dashes.append(std::max(0.0f, dash));
      // Qt wants pairs of dash and gap.
      if (style->Dashes.size() % 2 == 1) style->Dashes.append(style->Dashes.back());
      break;
    }
    default: style->Style = Qt::SolidLine; break;
  }
  return fHandles->AddObject(style);
}

void TyrnCanvasQt::DrawLine(const TyrnPoint2F& aFrom, const TyrnPoint2F& aTo,
                            TyrnCanvasHandle aBrush, float aWidth, TyrnCanvasHandle aStrokeStyle) {
  const TResource* brush = FindBrush(aBrush);
  if (!Drawing() || brush == nullptr) return;
  const TResource* style = Find(aStrokeStyle);
  // A missing handle, or one that is not a stroke style, draws with the default pen from
  // StrokeWith.
  if (style != nullptr && style->Kind != TKind::Stroke) style = nullptr;
  StrokeWith(brush->MakeBrush(), aWidth, style);
  fPainter.drawLine(ToQPoint(aFrom), ToQPoint(aTo));
}

std::shared_ptr<IyrnBitmapCanvas> TyrnCanvasQt::CreateBitmapCanvas(float aWidth, float aHeight) {
  const double ratio = fImage.devicePixelRatio();
  // The !(x >= 1) form also rejects NaN sizes.
  if (!(aWidth >= 1) || !(aHeight >= 1)) {
    throw EyrnCanvas("TyrnCanvasQt.CreateBitmapCanvas: empty target");
  }
  // Logical size times ratio, rounded up after taking off 1e-3. 100.0004 at ratio 1 gives 100 px,
  // not 101.
  const auto w = static_cast<std::int32_t>(std::ceil(aWidth * ratio - 1e-3));
  const auto h = static_cast<std::int32_t>(std::ceil(aHeight * ratio - 1e-3));
  // The child shares fHandles and the pixel ratio, so this canvas's brushes and fonts draw on it
  // too.
  return std::shared_ptr<TyrnCanvasQt>(new TyrnCanvasQt(fHandles, w, h, ratio));
}

void TyrnCanvasQt::DrawBitmapCanvas(const std::shared_ptr<IyrnBitmapCanvas>& aCanvas,
                                    const TyrnRectF& aDest, float aOpacity,
                                    std::uint8_t aInterpolation,
                                    const std::optional<TyrnRectF>& aSource) {
  if (!aCanvas) return;
  // A canvas of ours is drawn straight from its image (nothing allocated).
  if (const auto* canvas = dynamic_cast<const TyrnCanvasQt*>(aCanvas.get())) {
    DrawImage(canvas->fImage, aDest, aOpacity, aInterpolation, aSource);
    return;
  }
  // Other canvases go through their GetBitmap.
  DrawBitmap(aCanvas->GetBitmap(), aDest, aOpacity, aInterpolation, aSource);
}

void TyrnCanvasQt::DrawBitmap(const TyrnBitmapRef& aBitmap, const TyrnRectF& aDest,
                              float aOpacity, std::uint8_t aInterpolation,
                              const std::optional<TyrnRectF>& aSource) {
  // Bitmaps not made by this Qt backend are ignored without error.
  if (const auto* bitmap = dynamic_cast<const TyrnBitmapQt*>(aBitmap.get())) {
    DrawImage(bitmap->Image(), aDest, aOpacity, aInterpolation, aSource);
  }
}

void TyrnCanvasQt::DrawImage(const QImage& aImage, const TyrnRectF& aDest, float aOpacity,
                             std::uint8_t aInterpolation, const std::optional<TyrnRectF>& aSource) {
  // Drawing the canvas's own image into itself is skipped.
  if (!Drawing() || &aImage == &fImage) return;
  const double ratio = aImage.devicePixelRatio();
  QRectF source(0, 0, aImage.width(), aImage.height());
  if (aSource) {
    // The source rectangle is in logical units and scaled by the image's ratio. (10, 10, 50, 50)
    // at ratio 2 reads pixels (20, 20, 100, 100).
    const QRectF dips = ToQRect(*aSource);
    source = QRectF(dips.left() * ratio, dips.top() * ratio, dips.width() * ratio,
                    dips.height() * ratio);
  }
  // save/restore keeps the opacity and smoothing changes to this one image.
  fPainter.save();
  fPainter.setOpacity(std::clamp(static_cast<double>(aOpacity), 0.0, 1.0));
  fPainter.setRenderHint(QPainter::SmoothPixmapTransform, aInterpolation >= yrnInterpolationLinear);
  fPainter.drawImage(ToQRect(aDest), aImage, source);
  fPainter.restore();
}

TyrnPoint2F TyrnCanvasQt::GetBitmapSize(const TyrnBitmapRef& aBitmap) {
  return aBitmap ? aBitmap->GetSize() : TyrnPoint2F{};
}

bool TyrnCanvasQt::LoadFromDevice(QIODevice& aDevice, std::int32_t aMaxSize,
                                  TyrnBitmapRef& aBitmap) {
  QImageReader reader(&aDevice);
  // Orientation metadata is not applied; the image keeps its stored orientation.
  reader.setAutoTransform(false);
  if (!reader.canRead()) return false;
  const QSize size = reader.size();
  if (size.isValid()) {
    std::int32_t w = 0;
    std::int32_t h = 0;
    yrnBitmapLoadSize(size.width(), size.height(), aMaxSize, w, h);
    // When the header gives a size, scaling happens while decoding. Both sides are kept at least 1
    // px.
    if (w != size.width() || h != size.height()) reader.setScaledSize(QSize(std::max(w, 1), std::max(h, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return false;
  // When the size was unknown before decoding, the decoded image is scaled afterwards instead, and
  // only when a maximum is set.
  if (!size.isValid() && aMaxSize > 0) {
    std::int32_t w = 0;
    std::int32_t h = 0;
    yrnBitmapLoadSize(image.width(), image.height(), aMaxSize, w, h);
    if (w != image.width() || h != image.height()) {
      image = image.scaled(std::max(w, 1), std::max(h, 1), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    }
  }
  // Stored in the same premultiplied format as the canvas images.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return false;
  aBitmap = std::make_shared<TyrnBitmapQt>(std::move(image));
  return true;
}

bool TyrnCanvasQt::LoadBitmapFromFile(const std::string& aFileName, std::int32_t aMaxSize,
                                      TyrnBitmapRef& aBitmap) {
  // The output is cleared first, so a throw or a false return leaves it empty. An open failure
  // throws, while a decode failure returns false.
  aBitmap.reset();
  QFile file(QString::fromStdString(aFileName));
  if (!file.open(QIODevice::ReadOnly)) {
    throw EyrnCanvasLoad("Cannot open file \"" + aFileName + "\". " +
                         file.errorString().toStdString());
  }
  return LoadFromDevice(file, aMaxSize, aBitmap);
}

bool TyrnCanvasQt::LoadBitmapFromResource(const std::string& aName, std::int32_t aMaxSize,
                                          TyrnBitmapRef& aBitmap) {
  aBitmap.reset();
  // The ":/" prefix looks the name up in the Qt resource system.
  QFile file(QStringLiteral(":/") + QString::fromStdString(aName));
  if (!file.open(QIODevice::ReadOnly)) throw EyrnCanvasLoad("Resource " + aName + " not found");
  return LoadFromDevice(file, aMaxSize, aBitmap);
}

bool TyrnCanvasQt::LoadBitmapFromStream(TyrnStream& aStream, std::int32_t aMaxSize,
                                        TyrnBitmapRef& aBitmap) {
  aBitmap.reset();
  QByteArray data;
  char chunk[65536];
  // The whole stream is read into memory in 64 KiB chunks, until Read returns 0 or less.
  for (;;) {
    const std::int32_t got = aStream.Read(chunk, static_cast<std::int32_t>(sizeof chunk));
    if (got <= 0) break;
    data.append(chunk, got);
  }
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return LoadFromDevice(buffer, aMaxSize, aBitmap);
}

// Wraps the canvas's current image as a bitmap for use elsewhere.
TyrnBitmapRef TyrnCanvasQt::GetBitmap() { return std::make_shared<TyrnBitmapQt>(fImage); }

}  // namespace yrn
