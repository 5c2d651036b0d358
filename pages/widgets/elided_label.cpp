#include "pages/widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace qtn {

TqtnElidedLabel::TqtnElidedLabel(const QString& aText, QWidget* aParent) : QLabel(aParent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setWordWrap(false);
  setTextFormat(Qt::PlainText);
  SetFullText(aText);
}

void TqtnElidedLabel::SetFullText(const QString& aText) {
  if (aText == fFullText) return;
  fFullText = aText;
  Elide();
}

void TqtnElidedLabel::resizeEvent(QResizeEvent* aEvent) {
  QLabel::resizeEvent(aEvent);
  Elide();
}

void TqtnElidedLabel::changeEvent(QEvent* aEvent) {
  QLabel::changeEvent(aEvent);
  if (aEvent->type() == QEvent::FontChange || aEvent->type() == QEvent::StyleChange) Elide();
}

void TqtnElidedLabel::Elide() {
  const QFontMetrics metrics = fontMetrics();
  int width = std::max(contentsRect().width() - 2 * margin(), 0);
  QString shown = metrics.elidedText(fFullText, Qt::ElideRight, width);
  // The elided text's width in whole pixels may exceed the room by one
  // (fractional glyph widths): elide it for less room until it fits.
  while (width > 0 && metrics.horizontalAdvance(shown) > contentsRect().width() - 2 * margin())
    shown = metrics.elidedText(fFullText, Qt::ElideRight, --width);
  if (shown != text()) QLabel::setText(shown);
}

}  // namespace qtn
