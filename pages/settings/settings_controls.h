// Small painted controls of the settings pages: the lamp (a disc of one
// colour, the forms' shapes) and the paint box (paints through a callback).
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QPainter;
class QMouseEvent;

namespace qtn {

class TqtnSettingsLamp : public QWidget {
  Q_OBJECT

 public:
  explicit TqtnSettingsLamp(QWidget* aParent = nullptr);
  QColor Color() const { return fColor; }
  void SetColor(const QColor& aColor);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QColor fColor = Qt::gray;
};

class TqtnPaintBox : public QWidget {
  Q_OBJECT

 public:
  using TPaint = std::function<void(QPainter&, const QRect& aClip)>;
  explicit TqtnPaintBox(QWidget* aParent = nullptr);
  TPaint OnPaint;
  std::function<void(QMouseEvent*)> OnMouseMove;
  std::function<void()> OnMouseLeave;
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;
};

// The colours the pages name.
inline const QColor cLampLime{0, 255, 0};
inline const QColor cLampRed{255, 0, 0};
inline const QColor cLampBlue{0, 0, 255};
inline const QColor cLampGray{128, 128, 128};
inline const QColor cLampSilver{192, 192, 192};
inline const QColor cLampYellow{255, 255, 0};
// The system's gray-text colour.
QColor qtnGrayTextColor();

}  // namespace qtn
