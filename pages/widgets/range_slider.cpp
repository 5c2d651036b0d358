/*
 * Implements the two-thumb range slider. Free functions build each thumb polygon from a base shape
 * by mirroring it, turning it by quarter turns, shifting it to non-negative coordinates and
 * scaling it. The widget keeps both polygons, a measured ruler rectangle and a pixels-per-value
 * factor, and derives thumb rectangles, ticks and mouse values from them. Setters store the value,
 * call OnBeforeChange, rebuild or remeasure as needed, repaint and then fire their handlers;
 * inside a BeginUpdate/EndUpdate bracket they only store, and the outermost EndUpdate reconciles.
 * During a drag OnChange is held back and OnChangeFast fires on each move; the release fires
 * OnChange once if a position changed.
 */
#include "pages/widgets/range_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <qdrawutil.h>
#include <algorithm>
#include <climits>
#include <cmath>

namespace yrn {

namespace {

// Bounding size of an already shifted polygon, measured from (0,0): the largest coordinates plus
// one. The standard thumb at scale 3, whose points reach (9, 21), gives 10 x 22.
QSize ThumbSize(const TvpPointsArray& aThumb) {
  int w = 0;
  int h = 0;
  for (const QPoint& p : aThumb.Points) {
    w = std::max(w, p.x());
    h = std::max(h, p.y());
  }
  return {w + 1, h + 1};
}

}  // namespace

// Origin is the hot point that ThumbRect puts on the ruler's centre line at the thumb's value;
// Points is the outline in the same coordinates.
TvpPointsArray vpThumbShape(TvpThumbStyle aStyle) {
  switch (aStyle) {
    case TvpThumbStyle::rsTriangle:
      return {{3, 3}, {{3, 0}, {3, 6}, {0, 3}}};
    case TvpThumbStyle::rsCorner:
      return {{6, 3}, {{0, 0}, {6, 0}, {6, 6}}};
    case TvpThumbStyle::rsArrow:
      return {{7, 4}, {{0, 3}, {3, 3}, {3, 0}, {7, 4}, {3, 8}, {3, 5}, {0, 5}}};
    case TvpThumbStyle::rsStandard:
    default:
      return {{3, 3}, {{0, 0}, {3, 0}, {3, 7}, {0, 4}}};
  }
}

TvpPointsArray vpTransformThumb(const TvpPointsArray& aShape, bool aMirror, std::int32_t aTurns,
                                std::int32_t aScale) {
  TvpPointsArray out = aShape;
  if (aMirror) {
    out.Origin.setX(-out.Origin.x());
    for (QPoint& p : out.Points) p.setX(-p.x());
    // Reversing keeps the points in the same turning order they had before the x negation.
    std::reverse(out.Points.begin(), out.Points.end());
  }
  // Quarter-turn table: with r = 1 a point (x, y) becomes (-y, x).
  static constexpr int kCos[4] = {1, 0, -1, 0};
  static constexpr int kSin[4] = {0, -1, 0, 1};
  // Brings a negative aTurns into 0..3, because % keeps the dividend's sign: -1 gives 3.
  const int r = ((aTurns % 4) + 4) % 4;
  auto turn = [&](QPoint& p) {
    p = QPoint(p.x() * kCos[r] + p.y() * kSin[r], -p.x() * kSin[r] + p.y() * kCos[r]);
  };
  turn(out.Origin);
  for (QPoint& p : out.Points) turn(p);
  // Only Points set the shift, and Origin moves with them. Example: the standard shape turned once
  // has points (0,0), (0,3), (-7,3), (-4,0) and origin (-3,3); a shift of (7,0) gives origin
  // (4,3), and scale 3 makes it (12,9).
  int minX = INT_MAX;
  int minY = INT_MAX;
  for (const QPoint& p : out.Points) {
    minX = std::min(minX, p.x());
    minY = std::min(minY, p.y());
  }
  const QPoint shift(minX < 0 ? -minX : 0, minY < 0 ? -minY : 0);
  out.Origin += shift;
  for (QPoint& p : out.Points) p += shift;
  out.Origin *= aScale;
  for (QPoint& p : out.Points) p *= aScale;
  return out;
}

TvpPointsArray vpThumbPoints(TvpThumbStyle aStyle, TvpOrientation aOrientation,
                             TvpTickStyle aTickStyle, bool aMaximum, std::int32_t aScale) {
  // (mirror, turns) of the minimum thumb; the maximum thumb is its mirror.
  bool mirror = false;
  int turns = 0;
  // Horizontal with ticks at the bottom keeps the shape as it is; ticks on top turn it twice and
  // mirror it; vertical uses three turns with a mirror, or one turn.
  if (aOrientation == TvpOrientation::rsHorizontal) {
    if (aTickStyle == TvpTickStyle::rsTopLeft) {
      turns = 2;
      mirror = true;
    }
  } else if (aTickStyle == TvpTickStyle::rsBottomRight) {
    turns = 3;
    mirror = true;
  } else {
    turns = 1;
  }
  // The maximum thumb mirrors the minimum, so the two face each other; the horizontal standard
  // minimum thumb has its vertical edge at its hot point on the right, the maximum on the left.
  if (aMaximum) mirror = !mirror;
  return vpTransformThumb(vpThumbShape(aStyle), mirror, turns, aScale);
}

// The thumbs must exist before MeasureRuller, which reads the minimum thumb's size and origin.
// Strong focus lets the arrow keys reach keyPressEvent.
TvpRangeSlider::TvpRangeSlider(QWidget* aParent) : QWidget(aParent) {
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  resize(200, 32);
  BuildThumbs();
  MeasureRuller();
}

void TvpRangeSlider::BuildThumbs() {
  fMinThumb = vpThumbPoints(fThumbStyle, fOrientation, fTickStyle, false, fScaleFactor);
  fMaxThumb = vpThumbPoints(fThumbStyle, fOrientation, fTickStyle, true, fScaleFactor);
  // Cached thumb pictures are dropped so that the next paint draws the new polygons.
  fMinImage = QImage();
  fMaxImage = QImage();
  if (fOrientation == TvpOrientation::rsHorizontal) {
    setMinimumSize(50, 10);
  } else {
    setMinimumSize(10, 50);
  }
  updateGeometry();  // another size hint
}

void TvpRangeSlider::MeasureRuller() {
  const QSize thumb = ThumbSize(fMinThumb);
  const bool horizontal = fOrientation == TvpOrientation::rsHorizontal;
  if (OnGetRullerLength) {
    std::int32_t length = fRullerLength;
    OnGetRullerLength(*this, length);
    // A supplied length below 30 is raised to 30. The widget then resizes along the ruler to two
    // thumbs plus the ruler plus 6 pixels.
    fRullerLength = std::max(length, 30);
    if (horizontal) {
      const int want = 2 * thumb.width() + fRullerLength + 6;
      if (width() != want) resize(want, height());
    } else {
      const int want = 2 * thumb.height() + fRullerLength + 6;
      if (height() != want) resize(width(), want);
    }
  } else {
    // Otherwise the ruler gets what is left after a thumb and 3 pixels at each end: 200 - 2 x 10 -
    // 6 = 174. A negative result stays in the length, but the rectangle gets length 0.
    fRullerLength = horizontal ? width() - 2 * thumb.width() - 6 : height() - 2 * thumb.height() - 6;
  }
  const int half = fRullerWidth / 2;
  const int cross = horizontal ? fMinThumb.Origin.y() : fMinThumb.Origin.x();
  const int d = half < cross ? cross - half + 2 : 2;
  if (horizontal) {
    fRullerRect = QRect(thumb.width() + 3, d, std::max(fRullerLength, 0), fRullerWidth);
  } else {
    fRullerRect = QRect(d, thumb.height() + 3, fRullerWidth, std::max(fRullerLength, 0));
  }
  // The setters keep Max above Min, so the divisor is never 0; 174 pixels over 0..10 give 17.4 per
  // value.
  fPixelsPerStep = static_cast<double>(fRullerLength) / (static_cast<double>(fMax) - fMin);
  // EnsureMeasured compares the size against this.
  fMeasuredSize = size();
}

QSize TvpRangeSlider::sizeHint() const {
  // Across the ruler: the ruler and both thumbs whole (they lie at the same
  // cross offsets whatever the length), with two pixels to spare.
  const bool horizontal = fOrientation == TvpOrientation::rsHorizontal;
  const int half = fRullerWidth / 2;
  const int cross = horizontal ? fMinThumb.Origin.y() : fMinThumb.Origin.x();
  const int d = half < cross ? cross - half + 2 : 2;
  int extent = d + fRullerWidth;
  for (const TvpPointsArray* thumb : {&fMinThumb, &fMaxThumb}) {
    const QSize size = ThumbSize(*thumb);
    const int origin = horizontal ? thumb->Origin.y() : thumb->Origin.x();
    // The thumb's far edge is the hot point (d + half) minus the origin plus the thumb's extent.
    // By default 6 + 5 - 9 + 22 = 24, so the minimum of 32 wins.
    extent = std::max(extent, d + half - origin + (horizontal ? size.height() : size.width()));
  }
  extent = std::max(32, extent + 2);
  // Along: the construction length, or both thumbs and the shortest ruler.
  const QSize thumb = ThumbSize(fMinThumb);
  const int thumbs = 2 * (horizontal ? thumb.width() : thumb.height()) + 6;
  // With OnGetRullerLength the ruler's length sets it.
  const int along = OnGetRullerLength ? thumbs + std::max(fRullerLength, 30) : std::max(200, thumbs + 30);
  return horizontal ? QSize(along, extent) : QSize(extent, along);
}

void TvpRangeSlider::EnsureMeasured() const {
  // A hidden widget gets its resize event only when shown: measure on demand.
  if (size() != fMeasuredSize && !OnGetRullerLength) {
    // The cast lets const accessors work with current numbers. With OnGetRullerLength set, the
    // length is fixed and the widget is sized to it, so there is no remeasure.
    const_cast<TvpRangeSlider*>(this)->MeasureRuller();
  }
}

std::int32_t TvpRangeSlider::ValueToPix(std::int32_t aValue) const {
  EnsureMeasured();
  // Pixels from the ruler's start. nearbyint in the default rounding mode rounds half to even:
  // value 5 at 17.4 per value gives 87.
  return static_cast<std::int32_t>(
      std::nearbyint((static_cast<double>(aValue) - fMin) * fPixelsPerStep));
}

std::int32_t TvpRangeSlider::PixToValue(std::int32_t aPix) const {
  EnsureMeasured();
  // A ruler of length 0 has no scale, so every pixel maps to Min.
  if (fPixelsPerStep == 0) return fMin;
  return static_cast<std::int32_t>(std::nearbyint(aPix / fPixelsPerStep)) + fMin;
}

std::int32_t TvpRangeSlider::TickStep() const {
  if (fFrequency > 0) return fFrequency;
  EnsureMeasured();
  const std::int64_t range = static_cast<std::int64_t>(fMax) - fMin;
  std::int64_t step = 1;
  static constexpr int kFactors[3] = {1, 2, 5};
  // Tries 1, 2 and 5 times each power of ten. The loop ends at the latest when the step reaches
  // the range.
  for (std::int64_t decade = 1;; decade *= 10) {
    for (int factor : kFactors) {
      step = decade * factor;
      // A ruler too short for any spacing of 5 ends with one step over all.
      if (step >= range) return static_cast<std::int32_t>(range);
      // Spacing of one step in whole pixels; int64 avoids overflow. Ruler 174 over a range of
      // 1000: 10 gives 1, 20 gives 3 and 50 gives 8, so the step is 50.
      if (fRullerLength * step / range >= 5) return static_cast<std::int32_t>(step);
    }
  }
}

// Step 50 gives 100: ticks at multiples of 100 are long, the others are dots.
std::int32_t TvpRangeSlider::MajorInterval(std::int32_t aStep) {
  if (aStep >= 100) return 1000;
  if (aStep >= 10) return 100;
  if (aStep >= 1) return 10;
  return 1;
}

std::vector<std::int32_t> TvpRangeSlider::TickValues() const {
  std::vector<std::int32_t> values;
  if (!fTickVisible) return values;
  const std::int32_t step = TickStep();
  if (step <= 0) return values;
  // Starts at Min reduced toward zero to a multiple of the step (C++ % truncates) and stops before
  // Max, so Max gets no tick; Min 0, Max 10 and step 1 give 0 to 9.
  for (std::int64_t v = static_cast<std::int64_t>(fMin) - fMin % step; v < fMax; v += step) {
    values.push_back(static_cast<std::int32_t>(v));
  }
  return values;
}

QRect TvpRangeSlider::ThumbRect(bool aMaximum) const {
  EnsureMeasured();
  const TvpPointsArray& thumb = aMaximum ? fMaxThumb : fMinThumb;
  const std::int32_t value =
      aMaximum ? ValueToPix(fMaxPosition) : ValueToPix(fMinPosition) - 1;
  const QSize size = ThumbSize(thumb);
  QPoint hot;
  if (fOrientation == TvpOrientation::rsHorizontal) {
    hot = QPoint(fRullerRect.left() + value, fRullerRect.top() + fRullerWidth / 2);
  } else {
    hot = QPoint(fRullerRect.left() + fRullerWidth / 2, fRullerRect.top() + value);
  }
  return QRect(hot - thumb.Origin, size);
}

void TvpRangeSlider::BeforeChange() {
  if (OnBeforeChange) OnBeforeChange(*this);
}

void TvpRangeSlider::FireChange() {
  // Held back during a drag; the release reports the change once.
  if (fGenerateChangeEvent && OnChange) OnChange(*this);
}

// Clamping is monotone, so MinPosition <= MaxPosition survives it; only EndUpdate restores the
// order.
void TvpRangeSlider::ClampPositions() {
  fMinPosition = std::clamp(fMinPosition, fMin, fMax);
  fMaxPosition = std::clamp(fMaxPosition, fMin, fMax);
}

void TvpRangeSlider::EndUpdate() {
  // An unmatched EndUpdate does nothing. Only the outermost end does the work, and it fires no
  // handlers.
  if (fUpdating <= 0) return;
  if (--fUpdating > 0) return;
  ClampPositions();
  // Raw values stored during the bracket may cross, so the minimum is pulled down to the maximum.
  if (fMinPosition > fMaxPosition) fMinPosition = fMaxPosition;
  BuildThumbs();
  MeasureRuller();
  update();
}

void TvpRangeSlider::SetMax(std::int32_t aValue) {
  // Checked before storing, even inside a bracket, so the exception leaves Max unchanged.
  if (aValue <= fMin) throw EvpRangeSlider("Max <= Min");
  fMax = aValue;
  if (fUpdating > 0) return;
  BeforeChange();
  ClampPositions();
  // Pixels per value depend on the range, so the ruler is measured again.
  MeasureRuller();
  update();
  if (OnMaxChange) OnMaxChange(*this, fMax);
  FireChange();
}

void TvpRangeSlider::SetMin(std::int32_t aValue) {
  if (aValue >= fMax) throw EvpRangeSlider("Min >= Max");
  fMin = aValue;
  if (fUpdating > 0) return;
  BeforeChange();
  ClampPositions();
  MeasureRuller();
  update();
  if (OnMinChange) OnMinChange(*this, fMin);
  FireChange();
}

void TvpRangeSlider::StoreMinPosition(std::int32_t aValue) {
  // The upper bound never falls below Min, because std::clamp needs low <= high and raw values
  // from a bracket can lie outside the range.
  fMinPosition = std::clamp(aValue, fMin, std::max(fMin, fMaxPosition));
  update();
}

void TvpRangeSlider::StoreMaxPosition(std::int32_t aValue) {
  fMaxPosition = std::clamp(aValue, std::min(fMinPosition, fMax), fMax);
  update();
}

// One thumb's move: inside an update bracket only the value is kept (the
// bracket's end clamps and paints); else the change is announced, stored
// clamped and, with aNotify, reported to the thumb's handler and the
// change handler.
void TvpRangeSlider::MoveThumb(bool aMinThumb, std::int32_t aValue, bool aNotify) {
  std::int32_t& lPosition = aMinThumb ? fMinPosition : fMaxPosition;
  // Compared with the raw stored value. fChangingMin records the last thumb moved and is read
  // through ChangingMinOnMouseUp.
  if (aValue == lPosition) return;
  fChangingMin = aMinThumb;
  if (fUpdating > 0) {
    // Stored unclamped; EndUpdate clamps and orders it.
    lPosition = aValue;
    return;
  }
  BeforeChange();
  aMinThumb ? StoreMinPosition(aValue) : StoreMaxPosition(aValue);
  if (!aNotify) return;
  const TvpPositionChangeEvent& lHandler = aMinThumb ? OnMinPosChange : OnMaxPosChange;
  // The handler gets the stored, clamped value through the reference: SetMaxPosition(50) with Max
  // 10 passes 10.
  if (lHandler) lHandler(*this, lPosition);
  FireChange();
}

void TvpRangeSlider::SetMinPosition(std::int32_t aValue) { MoveThumb(true, aValue, true); }
void TvpRangeSlider::SetMaxPosition(std::int32_t aValue) { MoveThumb(false, aValue, true); }
void TvpRangeSlider::SetMinPositionDirect(std::int32_t aValue) { MoveThumb(true, aValue, false); }
void TvpRangeSlider::SetMaxPositionDirect(std::int32_t aValue) { MoveThumb(false, aValue, false); }

void TvpRangeSlider::SetFrequency(std::int32_t aValue) {
  // The tick step is worked out at paint time, so a repaint is all this needs.
  if (aValue < 0 || aValue == fFrequency) return;
  BeforeChange();
  fFrequency = aValue;
  update();
}

void TvpRangeSlider::SetOrientation(TvpOrientation aValue) {
  if (aValue == fOrientation) return;
  BeforeChange();
  fOrientation = aValue;
  const QSize old = size();
  // The new minimum (10 x 50 for vertical) must apply before the swap; otherwise the old 50-pixel
  // minimum width would stop 200 x 32 from becoming 32 x 200.
  BuildThumbs();  // the new minimum size first
  if (fUpdating == 0) resize(old.height(), old.width());
  MeasureRuller();
  update();
}

void TvpRangeSlider::SetTickStyle(TvpTickStyle aValue) {
  if (aValue == fTickStyle) return;
  BeforeChange();
  fTickStyle = aValue;
  // Thumb shape and size set the ruler's offsets, so the thumbs are rebuilt before measuring.
  BuildThumbs();
  MeasureRuller();
  update();
}

void TvpRangeSlider::SetThumbStyle(TvpThumbStyle aValue) {
  if (aValue == fThumbStyle) return;
  BeforeChange();
  fThumbStyle = aValue;
  BuildThumbs();
  MeasureRuller();
  update();
}

void TvpRangeSlider::SetTickVisible(bool aValue) {
  if (aValue == fTickVisible) return;
  BeforeChange();
  fTickVisible = aValue;
  BuildThumbs();
  MeasureRuller();
  update();
}

void TvpRangeSlider::SetOverrideRulerColor(bool aValue) {
  if (aValue == fOverrideRulerColor) return;
  fOverrideRulerColor = aValue;
  update();
}

void TvpRangeSlider::SetRulerColor(const QColor& aValue) {
  if (aValue == fRulerColor) return;
  fRulerColor = aValue;
  update();
}

void TvpRangeSlider::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  // With OnGetRullerLength set, the length drives the size, so a resize does not remeasure.
  if (!OnGetRullerLength) MeasureRuller();
}

void TvpRangeSlider::DrawRuler(QPainter& aPainter) {
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  const bool horizontal = fOrientation == TvpOrientation::rsHorizontal;
  if (fOverrideRulerColor) {
    aPainter.fillRect(fRullerRect, fRulerColor);
  } else {
    // A sunken channel in the 3D-light colour, the whole ruler long. (Not
    // the style's slider groove: that belongs to a one-handle slider and
    // carries its value's fill, which Fusion paints up to a handle at the
    // minimum: a third stretch of track between two thumbs.)
    const QBrush fill = palette().brush(group, QPalette::Midlight);
    qDrawShadePanel(&aPainter, fRullerRect, palette(), true, 1, &fill);
  }
  const std::vector<std::int32_t> ticks = TickValues();
  if (ticks.empty()) return;
  const std::int32_t major = MajorInterval(TickStep());
  aPainter.setPen(palette().color(group, QPalette::Dark));
  aPainter.setBrush(palette().color(group, QPalette::WindowText));
  const int across = fRullerWidth / 2;
  // Long ticks are 2 x (ruler width - 4) pixels, 14 at width 11, centred on the ruler; the other
  // ticks are dots of radius 1.
  const int longTick = 2 * (fRullerWidth - 4);
  for (std::int32_t v : ticks) {
    const int at = ValueToPix(v);
    QPointF centre = horizontal ? QPointF(fRullerRect.left() + at, fRullerRect.top() + across)
                                : QPointF(fRullerRect.left() + across, fRullerRect.top() + at);
    if (v % major == 0) {
      if (horizontal) {
        aPainter.drawLine(QPointF(centre.x(), centre.y() - longTick / 2.0),
                          QPointF(centre.x(), centre.y() + longTick / 2.0));
      } else {
        aPainter.drawLine(QPointF(centre.x() - longTick / 2.0, centre.y()),
                          QPointF(centre.x() + longTick / 2.0, centre.y()));
      }
    } else {
      aPainter.drawEllipse(centre, 1.0, 1.0);
    }
  }
}

// The thumb picture: the polygon in the button colour with a bevel, the
// edges left when the polygon is moved by one pixel and taken away again:
// light at the top and left, shadow at the bottom and right.
QImage TvpRangeSlider::ThumbImage(const TvpPointsArray& aThumb) const {
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QSize size = ThumbSize(aThumb);
  const QPolygon polygon(QList<QPoint>(aThumb.Points.begin(), aThumb.Points.end()));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(group, QPalette::Button));
  painter.drawPolygon(polygon);
  auto edge = [&](QPalette::ColorRole aRole, int aDx, int aDy) {
    // Each edge gets its own scratch image, so the clearing pass removes only that edge's copy and
    // not the fill already painted.
    QImage scratch(size, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter edges(&scratch);
    edges.setPen(Qt::NoPen);
    edges.setBrush(palette().color(group, aRole));
    edges.drawPolygon(polygon);
    edges.setCompositionMode(QPainter::CompositionMode_Clear);
    edges.drawPolygon(polygon.translated(aDx, aDy));
    edges.end();
    painter.drawImage(0, 0, scratch);
  };
  // Moving down leaves the top row, right leaves the left column, up leaves the bottom row and
  // left leaves the right column.
  edge(QPalette::Light, 0, 1);
  edge(QPalette::Light, 1, 0);
  edge(QPalette::Shadow, 0, -1);
  edge(QPalette::Shadow, -1, 0);
  return image;
}

void TvpRangeSlider::DrawThumb(QPainter& aPainter, bool aMaximum) {
  // Built lazily and kept until the thumbs, palette, enabled state or style change.
  QImage& image = aMaximum ? fMaxImage : fMinImage;
  if (image.isNull()) image = ThumbImage(aMaximum ? fMaxThumb : fMinThumb);
  aPainter.drawImage(ThumbRect(aMaximum).topLeft(), image);
}

void TvpRangeSlider::changeEvent(QEvent* aEvent) {
  const QEvent::Type type = aEvent->type();
  // These change the palette colours baked into the cached pictures.
  if (type == QEvent::PaletteChange || type == QEvent::EnabledChange ||
      type == QEvent::StyleChange) {
    fMinImage = QImage();
    fMaxImage = QImage();
    update();
  }
  QWidget::changeEvent(aEvent);
}

void TvpRangeSlider::paintEvent(QPaintEvent* /*aEvent*/) {
  QPainter painter(this);
  // Without antialiasing, the polygons and tick lines fall on whole pixels. The ruler is drawn
  // first so the thumbs cover it.
  painter.setRenderHint(QPainter::Antialiasing, false);
  DrawRuler(painter);
  DrawThumb(painter, false);
  DrawThumb(painter, true);
}

std::int32_t TvpRangeSlider::Along(const QPoint& aPoint) const {
  return fOrientation == TvpOrientation::rsHorizontal ? aPoint.x() : aPoint.y();
}

void TvpRangeSlider::mousePressEvent(QMouseEvent* aEvent) {
  // Any button takes focus so the keys work after a click; only the left button starts a drag.
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  if (aEvent->button() != Qt::LeftButton) return;
  const QPoint at = aEvent->position().toPoint();
  bool hit = false;
  // The minimum thumb is tested first, so it wins where the rectangles overlap.
  if (ThumbRect(false).contains(at)) {
    fDragMax = false;
    hit = true;
  } else if (ThumbRect(true).contains(at)) {
    fDragMax = true;
    hit = true;
  }
  if (!hit) return;
  // Keeps the distance between the grab point and the value pixel, so the thumb does not jump; a
  // later pointer position plus this offset is a ruler pixel again.
  fDragOffset = ValueToPix(fDragMax ? fMaxPosition : fMinPosition) - Along(at);
  fDragging = true;
  // OnChange is withheld until release; the release compares against the positions saved here.
  fGenerateChangeEvent = false;
  fOldMinPos = fMinPosition;
  fOldMaxPos = fMaxPosition;
}

void TvpRangeSlider::MovePair(std::int32_t aDelta) {
  const std::int64_t newMin = static_cast<std::int64_t>(fMinPosition) + aDelta;
  const std::int64_t newMax = static_cast<std::int64_t>(fMaxPosition) + aDelta;
  // If either end would leave [Min, Max], nothing moves; int64 keeps the sums from overflowing.
  if (aDelta == 0 || newMin < fMin || newMax > fMax) return;
  // The leading end moves first so the other end's clamp does not block it: 2..5 moved by +4 gives
  // max 9, then min 6; moving min first would stop it at 5.
  if (aDelta > 0) {
    SetMaxPosition(static_cast<std::int32_t>(newMax));
    SetMinPosition(static_cast<std::int32_t>(newMin));
  } else {
    SetMinPosition(static_cast<std::int32_t>(newMin));
    SetMaxPosition(static_cast<std::int32_t>(newMax));
  }
}

void TvpRangeSlider::mouseMoveEvent(QMouseEvent* aEvent) {
  // Any move, dragged or not, clears the flag that marks a change as coming from a release.
  fChangeByMouseUp = false;
  if (!fDragging) return;
  const std::int32_t v = PixToValue(Along(aEvent->position().toPoint()) + fDragOffset);
  const bool shift = (aEvent->modifiers() & Qt::ShiftModifier) != 0;
  if (!shift) {
    if (fDragMax) {
      SetMaxPosition(v);
    } else {
      SetMinPosition(v);
    }
  } else {
    // Moves the pair by the distance from the dragged thumb's position to the pointer's value.
    MovePair(v - (fDragMax ? fMaxPosition : fMinPosition));
  }
  // Fires on every move during a drag, whether or not a position changed.
  if (OnChangeFast) OnChangeFast(*this);
}

void TvpRangeSlider::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton || !fDragging) return;
  fDragging = false;
  fChangeByMouseUp = true;
  fGenerateChangeEvent = true;
  // Fired directly rather than through FireChange, and only if a position differs from its value
  // at the press.
  if (fMinPosition != fOldMinPos || fMaxPosition != fOldMaxPos) {
    if (OnChange) OnChange(*this);
  }
}

void TvpRangeSlider::keyPressEvent(QKeyEvent* aEvent) {
  // Key moves report OnChange.
  fGenerateChangeEvent = true;
  // On a vertical slider values grow downward, so Up gives -1 and Down gives +1.
  const std::int32_t d = fOrientation == TvpOrientation::rsHorizontal ? 1 : -1;
  std::int32_t delta = 0;
  switch (aEvent->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      delta = -d;
      break;
    case Qt::Key_Up:
    case Qt::Key_Right:
      delta = d;
      break;
    default:
      QWidget::keyPressEvent(aEvent);
      return;
  }
  const Qt::KeyboardModifiers modifiers = aEvent->modifiers();
  if (modifiers & Qt::ShiftModifier) {
    MovePair(delta);
  } else if (modifiers & Qt::ControlModifier) {
    SetMaxPosition(fMaxPosition + delta);
  } else {
    SetMinPosition(fMinPosition + delta);
  }
  aEvent->accept();
}

}  // namespace yrn
