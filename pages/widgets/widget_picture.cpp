/*
 * Paints a widget into a reusable cached image and draws that image at the given point, so the
 * picture lands where it should on any painter at its device's pixel ratio.
 */
#include "pages/widgets/widget_picture.h"

#include <QPaintDevice>
#include <QPainter>
#include <QWidget>

namespace qtn {

void qtnPaintWidgetPicture(QPainter& aPainter, QWidget& aWidget, const QPoint& aAt, QImage& aCache) {
  const qreal lRatio = aPainter.device() != nullptr ? aPainter.device()->devicePixelRatioF() : 1.0;
  const QSize lPixels = aWidget.size() * lRatio;
  // Reallocates only when the size or ratio changes; otherwise the old image is cleared to
  // transparent and reused.
  if (aCache.size() != lPixels || aCache.devicePixelRatioF() != lRatio) {
    aCache = QImage(lPixels, QImage::Format_ARGB32_Premultiplied);
    aCache.setDevicePixelRatio(lRatio);
  }
  aCache.fill(Qt::transparent);
  aWidget.render(&aCache, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  aPainter.drawImage(aAt, aCache);
}

}  // namespace qtn
