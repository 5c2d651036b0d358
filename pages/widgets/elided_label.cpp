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
  const int width = contentsRect().width() - 2 * margin();
  const QString shown = fontMetrics().elidedText(fFullText, Qt::ElideRight, std::max(width, 0));
  if (shown != text()) QLabel::setText(shown);
}

}  // namespace qtn
