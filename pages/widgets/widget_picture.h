// A widget drawn as a picture by an item delegate: the hidden template form
// of a row, bound to the row's data, painted where the row is.
#pragma once

#include <QImage>
#include <QPoint>

class QPainter;
class QWidget;

namespace qtn {

// Renders aWidget (its background and children) into aCache, an image at
// the pixel ratio of aPainter's device (remade when its size or ratio no
// longer fit), and draws it with aPainter at aAt. Rendering into an image
// first keeps the picture at aAt: a QWidget::render straight onto a view's
// painter loses the viewport's offset in its window (and in a grab of it).
void qtnPaintWidgetPicture(QPainter& aPainter, QWidget& aWidget, const QPoint& aAt, QImage& aCache);

}  // namespace qtn
