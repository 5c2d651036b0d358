// Small painted controls of the settings pages: the settings lamp (the
// shared round lamp at the settings forms' size) and the paint box (paints
// through a callback).
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

#include "pages/widgets/lamp.h"

class QPainter;
class QMouseEvent;

namespace qtn {

// A settings lamp: 16 pixels, its disc 1.5 pixels in from each edge, grey
// until first set.
TqtnLamp* qtnNewSettingsLamp(QWidget* aParent);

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

// The system's gray-text colour.
QColor qtnGrayTextColor();

}  // namespace qtn
