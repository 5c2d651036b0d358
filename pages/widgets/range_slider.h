// TvpRangeSlider: a widget with a ruler and two thumbs that select a
// sub-range [MinPosition, MaxPosition] of an integer range [Min, Max]
// (the ride list's ride parts, the settings' grade clamp, the tools page).
//
// Drawing follows the widget's palette: the ruler is a sunken channel in
// the 3D-light colour (or RulerColor when OverrideRulerColor is set), the
// thumbs are the polygons of their ThumbStyle in palette colours, and any
// change repaints the whole widget. The size hint leaves room for the
// ruler and both thumbs across it. Value and pixel convert with rounding half to
// even. The arrow keys move the thumbs (Shift both, Ctrl the maximum, else
// the minimum; on a vertical slider Up lowers the values); a drag with Shift
// moves the pair together until an end would leave the range.
//
// Events are plain callbacks (std::function), called on the UI thread.
// While an update is open (BeginUpdate/EndUpdate) the setters only store;
// the Min and Max checks apply at all times.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace yrn {

class EvpRangeSlider : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TvpOrientation : std::uint8_t { rsHorizontal, rsVertical };
enum class TvpTickStyle : std::uint8_t { rsBottomRight, rsTopLeft };
enum class TvpThumbStyle : std::uint8_t { rsStandard, rsTriangle, rsCorner, rsArrow };

struct TvpPointsArray {
  QPoint Origin;
  std::vector<QPoint> Points;
  friend bool operator==(const TvpPointsArray&, const TvpPointsArray&) = default;
};

// The thumb polygon of a style before any transformation.
TvpPointsArray vpThumbShape(TvpThumbStyle aStyle);
// Mirrored (x negated, order reversed), turned by aTurns quarter turns,
// shifted so that no coordinate is negative, scaled by aScale.
TvpPointsArray vpTransformThumb(const TvpPointsArray& aShape, bool aMirror, std::int32_t aTurns,
                                std::int32_t aScale);
// The minimum or maximum thumb of a slider of that orientation and tick side.
TvpPointsArray vpThumbPoints(TvpThumbStyle aStyle, TvpOrientation aOrientation,
                             TvpTickStyle aTickStyle, bool aMaximum, std::int32_t aScale);

class TvpRangeSlider : public QWidget {
  Q_OBJECT

 public:
  using TvpNotifyEvent = std::function<void(TvpRangeSlider&)>;
  using TvpPositionChangeEvent = std::function<void(TvpRangeSlider&, std::int32_t)>;
  using TvpGetRullerLength = std::function<void(TvpRangeSlider&, std::int32_t&)>;

  explicit TvpRangeSlider(QWidget* aParent = nullptr);

  std::int32_t Min() const { return fMin; }
  std::int32_t Max() const { return fMax; }
  std::int32_t MinPosition() const { return fMinPosition; }
  std::int32_t MaxPosition() const { return fMaxPosition; }
  std::int32_t Frequency() const { return fFrequency; }
  TvpOrientation Orientation() const { return fOrientation; }
  TvpTickStyle TickStyle() const { return fTickStyle; }
  TvpThumbStyle ThumbStyle() const { return fThumbStyle; }
  bool TickVisible() const { return fTickVisible; }
  bool OverrideRulerColor() const { return fOverrideRulerColor; }
  QColor RulerColor() const { return fRulerColor; }
  const QRect& RullerRect() const {
    EnsureMeasured();
    return fRullerRect;
  }
  std::int32_t RullerLength() const {
    EnsureMeasured();
    return fRullerLength;
  }
  bool ChangeByMouseUp() const { return fChangeByMouseUp; }
  bool ChangingMinOnMouseUp() const { return fChangingMin; }

  // Raise EvpRangeSlider "Max <= Min" / "Min >= Max"; the old value stays.
  void SetMax(std::int32_t aValue);
  void SetMin(std::int32_t aValue);
  // Clamped to [Min, MaxPosition] and [MinPosition, Max].
  void SetMinPosition(std::int32_t aValue);
  void SetMaxPosition(std::int32_t aValue);
  // As above without OnMinPosChange, OnMaxPosChange and OnChange.
  void SetMinPositionDirect(std::int32_t aValue);
  void SetMaxPositionDirect(std::int32_t aValue);
  // Negative values are ignored; 0 chooses the tick step from the ruler.
  void SetFrequency(std::int32_t aValue);
  void SetOrientation(TvpOrientation aValue);
  void SetTickStyle(TvpTickStyle aValue);
  void SetThumbStyle(TvpThumbStyle aValue);
  void SetTickVisible(bool aValue);
  void SetOverrideRulerColor(bool aValue);
  void SetRulerColor(const QColor& aValue);

  void BeginUpdate() { ++fUpdating; }
  // The outermost end clamps, measures and repaints.
  void EndUpdate();

  std::int32_t ValueToPix(std::int32_t aValue) const;
  std::int32_t PixToValue(std::int32_t aPix) const;
  // The tick step (Frequency, or the first of 1, 2, 5, 10, 20, 50, ... whose
  // spacing is at least 5 pixels) and the interval of the long ticks.
  std::int32_t TickStep() const;
  static std::int32_t MajorInterval(std::int32_t aStep);
  // The values that get a tick.
  std::vector<std::int32_t> TickValues() const;
  // Where a thumb is drawn (widget pixels).
  QRect ThumbRect(bool aMaximum) const;
  const TvpPointsArray& ThumbPoints(bool aMaximum) const { return aMaximum ? fMaxThumb : fMinThumb; }

  TvpPositionChangeEvent OnMinChange;
  TvpPositionChangeEvent OnMaxChange;
  TvpPositionChangeEvent OnMinPosChange;
  TvpPositionChangeEvent OnMaxPosChange;
  TvpNotifyEvent OnChange;
  TvpNotifyEvent OnChangeFast;
  TvpNotifyEvent OnBeforeChange;
  // Supplies the ruler length (at least 30); the widget then sizes itself.
  TvpGetRullerLength OnGetRullerLength;

  // Measures the ruler again (after OnGetRullerLength was set).
  void MeasureRuller();

  // The construction size (200 x 32), across the ruler at least what the
  // ruler and both thumbs need, so that a layout with room to spare does
  // not cut them. (The minimum stays the constraints: 50 x 10.)
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

 private:
  void BuildThumbs();
  void EnsureMeasured() const;
  void ClampPositions();
  void FireChange();
  void BeforeChange();
  void StoreMinPosition(std::int32_t aValue);
  void StoreMaxPosition(std::int32_t aValue);
  void MoveThumb(bool aMinThumb, std::int32_t aValue, bool aNotify);
  // Moves both ends by aDelta (the leading end first, so the span is kept).
  void MovePair(std::int32_t aDelta);
  std::int32_t Along(const QPoint& aPoint) const;
  void DrawRuler(class QPainter& aPainter);
  void DrawThumb(class QPainter& aPainter, bool aMaximum);
  QImage ThumbImage(const TvpPointsArray& aThumb) const;

  std::int32_t fMaxPosition = 10;
  std::int32_t fMinPosition = 0;
  std::int32_t fMax = 10;
  std::int32_t fMin = 0;
  TvpOrientation fOrientation = TvpOrientation::rsHorizontal;
  TvpTickStyle fTickStyle = TvpTickStyle::rsBottomRight;
  std::int32_t fFrequency = 0;
  TvpThumbStyle fThumbStyle = TvpThumbStyle::rsStandard;
  std::int32_t fRullerWidth = 11;
  bool fOverrideRulerColor = false;
  QColor fRulerColor{255, 165, 0};
  bool fChangeByMouseUp = false;
  bool fChangingMin = false;
  bool fTickVisible = true;
  bool fDragging = false;
  std::int32_t fDragOffset = 0;
  bool fDragMax = false;
  std::int32_t fOldMinPos = 0;
  std::int32_t fOldMaxPos = 0;
  bool fGenerateChangeEvent = true;
  std::int32_t fScaleFactor = 3;
  TvpPointsArray fMinThumb;
  TvpPointsArray fMaxThumb;
  QImage fMinImage;  // made at the first paint after a change
  QImage fMaxImage;
  QRect fRullerRect;
  double fPixelsPerStep = 0;
  std::int32_t fRullerLength = 0;
  std::int32_t fUpdating = 0;
  QSize fMeasuredSize;
};

}  // namespace yrn
