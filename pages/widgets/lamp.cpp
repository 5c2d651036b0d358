/*
 * Paints a fixed-size lamp: a black-outlined, antialiased disc in its colour, inset by its margin.
 * SetColor repaints only for a different colour.
 */
#include "pages/widgets/lamp.h"

#include <QPainter>
#include <QPen>

namespace qtn {

TqtnLamp::TqtnLamp(QWidget* aParent, const QColor& aColor, int aSize, qreal aMargin)
    : QWidget(aParent), fColor(aColor), fMargin(aMargin) {
  setFixedSize(aSize, aSize);
}

void TqtnLamp::SetColor(const QColor& aColor) {
  if (aColor == fColor) return;
  fColor = aColor;
  update();
}

void TqtnLamp::paintEvent(QPaintEvent*) {
  QPainter lPainter(this);
  lPainter.setRenderHint(QPainter::Antialiasing);
  lPainter.setPen(QPen(Qt::black, 1));
  lPainter.setBrush(fColor);
  // With the default margin of 0.5, the 1-pixel outline is centred on the outer pixels' centres,
  // so it stays inside the widget.
  lPainter.drawEllipse(QRectF(rect()).adjusted(fMargin, fMargin, -fMargin, -fMargin));
}

}  // namespace qtn
