#include "pages/settings/settings_controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

namespace qtn {

TqtnSettingsLamp::TqtnSettingsLamp(QWidget* aParent) : QWidget(aParent) { setFixedSize(16, 16); }

void TqtnSettingsLamp::SetColor(const QColor& aColor) {
  if (fColor == aColor) return;
  fColor = aColor;
  update();
}

void TqtnSettingsLamp::paintEvent(QPaintEvent*) {
  QPainter lPainter(this);
  lPainter.setRenderHint(QPainter::Antialiasing);
  lPainter.setPen(QPen(Qt::black, 1));
  lPainter.setBrush(fColor);
  lPainter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

TqtnPaintBox::TqtnPaintBox(QWidget* aParent) : QWidget(aParent) { setMouseTracking(true); }

void TqtnPaintBox::paintEvent(QPaintEvent* aEvent) {
  QPainter lPainter(this);
  if (OnPaint) OnPaint(lPainter, aEvent->rect());
}

void TqtnPaintBox::mouseMoveEvent(QMouseEvent* aEvent) {
  if (OnMouseMove) OnMouseMove(aEvent);
}

void TqtnPaintBox::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint()) && OnClick) OnClick();
}

void TqtnPaintBox::leaveEvent(QEvent*) {
  if (OnMouseLeave) OnMouseLeave();
}

QColor qtnGrayTextColor() {
  return QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
}

}  // namespace qtn
