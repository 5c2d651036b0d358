// The tests' check that a window shows text as text (app/framework/
// plain_text.h): every widget under a root, the root and hidden widgets
// included, that could show a text as markup, named with why:
// - a label not of plain text, unless it is a markup label
//   (qtnNewMarkupLabel); a label that shows a picture is left alone;
// - a message box not of plain text;
// - a tooltip, of a widget or of an item of an item view, that Qt would take
//   as markup, unless it is a plain text escaped into markup
//   (qtnPlainToolTip).
// And markup that names a picture of the test's own (qtnPictureMarkup): a
// text shown as markup loads it and is as high as the picture, a text shown
// as it stands is a few lines high at most (the picture is harmless where
// /dev/zero, which a rider's file may name, would be read until memory runs
// out).
// Header only. UI thread.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "app/framework/plain_text.h"
#include "app/framework/testing/box_answers.h"

namespace qtn::test {

namespace plain_text_check_detail {

// A plain text escaped into markup as qtnPlainToolTip writes it: paragraphs
// and line breaks, no tag of its own.
inline bool IsEscapedPlainText(const QString& aText) {
  if (!aText.startsWith(QLatin1String("<p>")) || !aText.endsWith(QLatin1String("</p>"))) return false;
  QString lInner = aText.mid(3, aText.size() - 7);
  lInner.replace(QLatin1String("</p>\n<p>"), QString());
  lInner.replace(QLatin1String("<br />\n"), QString());
  lInner.replace(QLatin1String("<br>\n"), QString());
  return !lInner.contains(QLatin1Char('<'));
}

inline bool IsPlainToolTip(const QString& aText) {
  return !Qt::mightBeRichText(aText) || IsEscapedPlainText(aText);
}

inline std::string Name(const QObject& aObject) {
  return std::string(aObject.metaObject()->className()) + " \"" + aObject.objectName().toStdString() + "\"";
}

inline void CheckItems(const QAbstractItemView& aView, const QModelIndex& aParent, int& aBudget,
                       std::vector<std::string>& aFound) {
  const QAbstractItemModel* lModel = aView.model();
  for (int r = 0; r < lModel->rowCount(aParent) && aBudget > 0; ++r) {
    for (int c = 0; c < lModel->columnCount(aParent) && aBudget > 0; ++c, --aBudget) {
      const QModelIndex lIndex = lModel->index(r, c, aParent);
      const QString lTip = lModel->data(lIndex, Qt::ToolTipRole).toString();
      if (!IsPlainToolTip(lTip))
        aFound.push_back(Name(aView) + " item " + std::to_string(r) + "," + std::to_string(c) + ": tooltip \"" +
                         lTip.left(80).toStdString() + "\" is read as markup");
      if (c == 0) CheckItems(aView, lIndex, aBudget, aFound);
    }
  }
}

}  // namespace plain_text_check_detail

// The side of the picture qtnPictureMarkup names.
inline constexpr int cqtnTestPictureSide = 1000;

// Writes a picture into aFolder and returns markup that shows it:
// <img src="<folder>/picture.png">.
inline QString qtnPictureMarkup(const QString& aFolder) {
  const QString lFile = QDir(aFolder).filePath(QStringLiteral("picture.png"));
  QImage lPicture(cqtnTestPictureSide, cqtnTestPictureSide, QImage::Format_RGB32);
  lPicture.fill(QColor(200, 0, 0));
  lPicture.save(lFile);
  return QStringLiteral("<img src=\"%1\">").arg(lFile);
}

// Whether aLabel's text is laid out far lower than the picture (lines of
// text, no picture loaded).
inline bool qtnShowsNoPicture(const QLabel& aLabel) { return aLabel.sizeHint().height() < cqtnTestPictureSide / 2; }

inline std::vector<std::string> qtnMarkupShown(const QWidget& aRoot) {
  using namespace plain_text_check_detail;
  std::vector<std::string> lFound;
  QList<const QWidget*> lWidgets{&aRoot};
  for (const QWidget* lChild : aRoot.findChildren<const QWidget*>()) lWidgets.push_back(lChild);
  for (const QWidget* lWidget : lWidgets) {
    if (const auto* lLabel = qobject_cast<const QLabel*>(lWidget)) {
      const bool lPicture = lLabel->text().isEmpty() && !lLabel->pixmap().isNull();
      if (!lPicture && lLabel->textFormat() != Qt::PlainText && !qtnIsMarkupLabel(*lLabel))
        lFound.push_back(Name(*lLabel) + ": not plain text (\"" + lLabel->text().left(80).toStdString() + "\")");
    }
    if (const auto* lBox = qobject_cast<const QMessageBox*>(lWidget); lBox && lBox->textFormat() != Qt::PlainText)
      lFound.push_back(Name(*lBox) + ": not plain text");
    if (!IsPlainToolTip(lWidget->toolTip()))
      lFound.push_back(Name(*lWidget) + ": tooltip \"" + lWidget->toolTip().left(80).toStdString() +
                       "\" is read as markup");
    // (A header shows the model of its view.)
    if (const auto* lView = qobject_cast<const QAbstractItemView*>(lWidget);
        lView && lView->model() && !qobject_cast<const QHeaderView*>(lView)) {
      int lBudget = 2000;  // items looked at, at most
      CheckItems(*lView, lView->rootIndex(), lBudget, lFound);
    }
  }
  return lFound;
}

// What a message box showed.
struct TqtnBoxSeen {
  Qt::TextFormat fFormat = Qt::AutoText;
  QString fText;                    // its main label's
  bool fNoPicture = false;          // qtnShowsNoPicture of that label
  std::vector<std::string> fMarkup;  // qtnMarkupShown of the box
};

// Records every modal message box as it shows, each once, and closes it
// (reject) at once, while it lives; a box's own loop runs it.
class TqtnShownBoxes {
 public:
  const std::vector<TqtnBoxSeen>& Seen() const { return fSeen; }
  void Clear() { fSeen.clear(); }

 private:
  void Look(QMessageBox& aBox) {
    const auto* lLabel = aBox.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    fSeen.push_back({aBox.textFormat(), lLabel ? lLabel->text() : QString(), lLabel && qtnShowsNoPicture(*lLabel),
                     qtnMarkupShown(aBox)});
    aBox.reject();
  }

  std::vector<TqtnBoxSeen> fSeen;
  TqtnBoxWatch fWatch{[this](QMessageBox& aBox) { Look(aBox); }};
};

}  // namespace qtn::test
