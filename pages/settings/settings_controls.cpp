/*
 * Implements the settings lamp factory and a paint box that forwards painting and mouse events to
 * optional callbacks. Each handler does nothing while its callback is unset.
 */
#include "pages/settings/settings_controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

namespace qtn {

TqtnLamp* qtnNewSettingsLamp(QWidget* aParent) { return new TqtnLamp(aParent, QColor(Qt::gray), 16, 1.5); }

// Tracking lets OnMouseMove fire without a button held.
TqtnPaintBox::TqtnPaintBox(QWidget* aParent) : QWidget(aParent) { setMouseTracking(true); }

void TqtnPaintBox::paintEvent(QPaintEvent* aEvent) {
  QPainter lPainter(this);
  if (OnPaint) OnPaint(lPainter, aEvent->rect());
}

void TqtnPaintBox::mouseMoveEvent(QMouseEvent* aEvent) {
  if (OnMouseMove) OnMouseMove(aEvent);
}

void TqtnPaintBox::mouseReleaseEvent(QMouseEvent* aEvent) {
  // A click is a left-button release inside the box, so moving out before releasing cancels it.
  if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint()) && OnClick) OnClick();
}

void TqtnPaintBox::leaveEvent(QEvent*) {
  if (OnMouseLeave) OnMouseLeave();
}

QColor qtnGrayTextColor() {
  return QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
}

}  // namespace qtn
