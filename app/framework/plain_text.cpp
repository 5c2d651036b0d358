#include "app/framework/plain_text.h"

#include <QLabel>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

namespace qtn {

namespace {

const char* const cMarkupProperty = "zelvoMarkupLabel";
const QChar cCutMark(0x2026);  // …

// The length in UTF-16 units of the first aMost characters of aText, or -1
// when aText has no more than aMost characters.
qsizetype CutAt(const QString& aText, std::size_t aMost) {
  std::size_t lChars = 0;
  qsizetype i = 0;
  while (i < aText.size()) {
    if (lChars == aMost) return i;
    const bool lPair = aText.at(i).isHighSurrogate() && i + 1 < aText.size() && aText.at(i + 1).isLowSurrogate();
    i += lPair ? 2 : 1;
    ++lChars;
  }
  return -1;
}

}  // namespace

QString qtnShownText(const QString& aText, std::size_t aMost) {
  const qsizetype lCut = CutAt(aText, aMost);
  if (lCut < 0) return aText;
  return aText.left(lCut) + cCutMark;
}

QString qtnShownText(std::string_view aText, std::size_t aMost) {
  // A character takes at most four bytes, and so does a sequence that does
  // not read as UTF-8 (one replacement character): this many bytes hold a
  // character past the cut when the text goes on past them.
  const std::size_t lBytes = aText.size() / 4 > aMost ? 4 * (aMost + 1) : aText.size();
  const bool lLonger = lBytes < aText.size();
  const QString lStart = QString::fromUtf8(aText.data(), static_cast<qsizetype>(lBytes));
  const qsizetype lCut = CutAt(lStart, aMost);
  if (lCut >= 0) return lStart.left(lCut) + cCutMark;
  return lLonger ? lStart + cCutMark : lStart;
}

QLabel* qtnNewLabel(const QString& aText, QWidget* aParent) {
  auto* lLabel = new QLabel(aParent);
  lLabel->setTextFormat(Qt::PlainText);
  lLabel->setText(aText);
  return lLabel;
}

QLabel* qtnNewMarkupLabel(const QString& aMarkup, QWidget* aParent) {
  auto* lLabel = new QLabel(aParent);
  lLabel->setTextFormat(Qt::RichText);
  lLabel->setProperty(cMarkupProperty, true);
  lLabel->setText(aMarkup);
  return lLabel;
}

bool qtnIsMarkupLabel(const QLabel& aLabel) {
  return aLabel.property(cMarkupProperty).toBool() && aLabel.textFormat() == Qt::RichText;
}

std::unique_ptr<QMessageBox> qtnNewMessageBox(QMessageBox::Icon aIcon, const QString& aTitle, const QString& aText,
                                              QMessageBox::StandardButtons aButtons, QWidget* aParent,
                                              const QString& aInformativeText) {
  auto lBox = std::make_unique<QMessageBox>(aIcon, aTitle, QString(), aButtons, aParent);
  lBox->setTextFormat(Qt::PlainText);
  lBox->setText(aText);
  if (!aInformativeText.isEmpty()) lBox->setInformativeText(aInformativeText);
  // The informative text has a label of its own.
  for (QLabel* lLabel : lBox->findChildren<QLabel*>()) {
    if (lLabel->pixmap().isNull()) lLabel->setTextFormat(Qt::PlainText);
  }
  return lBox;
}

QString qtnPlainToolTip(const QString& aText) {
  if (!Qt::mightBeRichText(aText)) return aText;
  return Qt::convertFromPlainText(aText, Qt::WhiteSpaceNormal);
}

}  // namespace qtn
