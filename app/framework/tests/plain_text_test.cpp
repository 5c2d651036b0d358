// Text shown as text: the label, message box and tooltip of plain_text.h
// and the program's message boxes show markup as it stands and load
// nothing it names; what is shown of a name is cut at a whole character;
// the tests' check finds each kind of widget that would read markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/message_sink.h"
#include "app/framework/plain_text.h"
#include "app/framework/testing/plain_text_check.h"

namespace qtn {
namespace {

using test::cqtnTestPictureSide;
using test::qtnMarkupShown;
using test::qtnPictureMarkup;
using test::qtnShowsNoPicture;
using test::TqtnBoxSeen;
using test::TqtnShownBoxes;

class PlainText : public ::testing::Test {
 protected:
  QTemporaryDir fDir;
  QString fPicture = qtnPictureMarkup(fDir.path());
  // Markup that loads a picture, markup that hides the rest, a tag.
  std::vector<QString> Texts() const {
    return {fPicture, fPicture + QStringLiteral(" and more"), QStringLiteral("<style>*{}</style>hidden"),
            QStringLiteral("<b>x</b>")};
  }
};

TEST(ShownText, ANameIsCutAfterItsCharactersAtAWholeCharacter) {
  const std::string lEighty(80, 'a');
  const QString lEightyQ(80, QLatin1Char('a'));
  const QString lCut = QString::fromUtf8("\u2026");
  struct TCase {
    std::string fText;
    std::size_t fMost;
    QString fShown;
  };
  const TCase lCases[] = {
      {"", 80, ""},
      {"Col du Tourmalet", 80, "Col du Tourmalet"},
      {lEighty, 80, lEightyQ},
      {lEighty + "b", 80, lEightyQ + lCut},
      // Two-, three- and four-byte characters count one each; a character
      // of two UTF-16 units is never split.
      {"\xC3\xA9t\xC3\xA9", 2, QString::fromUtf8("\u00E9t") + lCut},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 3, QString::fromUtf8("\u20AC\u20AC\u20AC")},
      {"a\xF0\x9F\x9A\xB2\xF0\x9F\x9A\xB2", 2, QString::fromUtf8("a\U0001F6B2") + lCut},
      // A stray byte shows as one replacement character.
      {"\xFF\xFF\xFFz", 3, QString(3, QChar(0xFFFD)) + lCut},
      // Cut where a character would have been cut.
      {std::string(12, '\xC3'), 2, QString(2, QChar(0xFFFD)) + lCut},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.fText);
    EXPECT_EQ(qtnShownText(c.fText, c.fMost), c.fShown);
    EXPECT_EQ(qtnShownText(QString::fromUtf8(c.fText), c.fMost), c.fShown);
  }
  // A name of 1 MB: 80 characters and the mark, the rest not read.
  const std::string lLong(1 << 20, 'n');
  EXPECT_EQ(qtnShownText(lLong), QString(80, QLatin1Char('n')) + lCut);
  EXPECT_EQ(qtnShownText(std::string_view(lLong).substr(0, 100), 2000), QString(100, QLatin1Char('n')));
  EXPECT_EQ(qtnShownText(QString::fromUtf8("\U0001F6B2\U0001F6B2"), 1), QString::fromUtf8("\U0001F6B2") + lCut);
}

TEST_F(PlainText, ALabelShowsMarkupAsItStands) {
  // The check itself: a label left to guess loads the picture.
  QLabel lGuessing(fPicture);
  ASSERT_GE(lGuessing.sizeHint().height(), cqtnTestPictureSide);
  for (const QString& lText : Texts()) {
    SCOPED_TRACE(lText.toStdString());
    std::unique_ptr<QLabel> lLabel(qtnNewLabel(lText));
    EXPECT_EQ(lLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(lLabel->text(), lText);
    EXPECT_TRUE(qtnShowsNoPicture(*lLabel));
    lLabel->setText(QStringLiteral("a name: ") + lText);
    EXPECT_TRUE(qtnShowsNoPicture(*lLabel));
    EXPECT_TRUE(qtnMarkupShown(*lLabel).empty());
  }
}

TEST_F(PlainText, ATooltipShowsMarkupAsItStands) {
  EXPECT_EQ(qtnPlainToolTip(QStringLiteral("Zoom in")), QStringLiteral("Zoom in"));
  EXPECT_EQ(qtnPlainToolTip(QString()), QString());
  for (const QString& lText : Texts()) {
    SCOPED_TRACE(lText.toStdString());
    const QString lTip = qtnPlainToolTip(lText);
    // As a tooltip shows it: markup, since Qt takes it so.
    ASSERT_TRUE(Qt::mightBeRichText(lTip));
    QTextDocument lShown;
    lShown.setHtml(lTip);
    EXPECT_EQ(lShown.toPlainText(), lText);
    EXPECT_LT(lShown.size().height(), cqtnTestPictureSide / 2);
  }
  // Lines stay lines.
  QTextDocument lLines;
  lLines.setHtml(qtnPlainToolTip(QStringLiteral("<b>x</b>\nsecond")));
  EXPECT_EQ(lLines.toPlainText(), QStringLiteral("<b>x</b>\nsecond"));
}

// Every box of the program's message sink, closed as soon as it shows.
TEST_F(PlainText, EveryBoxOfTheMessageSinkShowsItsTextAsItStands) {
  TqtnScopedMessageSink lSink(std::make_shared<TqtnQtMessageSink>());
  const std::vector<std::function<void(const std::string&)>> lBoxes = {
      [](const std::string& aText) { qtnMessageSink().ShowError(aText); },
      [](const std::string& aText) { qtnMessageSink().ShowInformation(aText); },
      [](const std::string& aText) { qtnMessageSink().ShowWarning("Input error", aText); },
      [](const std::string& aText) { EXPECT_FALSE(qtnMessageSink().AskQuestion(aText)); },
  };
  for (const QString& lText : Texts()) {
    for (std::size_t i = 0; i < lBoxes.size(); ++i) {
      SCOPED_TRACE(lText.toStdString() + " in box " + std::to_string(i));
      TqtnShownBoxes lShown;
      lBoxes[i](lText.toStdString());
      const std::vector<TqtnBoxSeen>& lSeen = lShown.Seen();
      ASSERT_EQ(lSeen.size(), 1u);
      EXPECT_EQ(lSeen[0].fFormat, Qt::PlainText);
      EXPECT_EQ(lSeen[0].fText, lText);
      EXPECT_TRUE(lSeen[0].fNoPicture);
      EXPECT_TRUE(lSeen[0].fMarkup.empty()) << lSeen[0].fMarkup.front();
    }
  }
}

TEST_F(PlainText, TheChecksFindEachWidgetThatWouldReadMarkup) {
  QWidget lWindow;
  lWindow.setObjectName(QStringLiteral("window"));
  qtnNewLabel(fPicture, &lWindow)->setToolTip(qtnPlainToolTip(fPicture));
  QLabel* lMarkup = qtnNewMarkupLabel(QStringLiteral("<b>%1</b>").arg(fPicture.toHtmlEscaped()), &lWindow);
  EXPECT_TRUE(qtnShowsNoPicture(*lMarkup));
  auto* lPicture = new QLabel(&lWindow);
  lPicture->setPixmap(QPixmap(4, 4));
  auto* lBox = new QMessageBox(QMessageBox::Information, QStringLiteral("Zelvo"), QString(), QMessageBox::Ok, &lWindow);
  lBox->setTextFormat(Qt::PlainText);
  lBox->setObjectName(QStringLiteral("box"));
  EXPECT_TRUE(qtnMarkupShown(lWindow).empty());

  auto* lGuessing = new QLabel(QStringLiteral("plain for now"), &lWindow);
  lGuessing->setObjectName(QStringLiteral("guessing"));
  lWindow.setToolTip(fPicture);
  lBox->setTextFormat(Qt::AutoText);
  auto* lTree = new QTreeWidget(&lWindow);
  lTree->setObjectName(QStringLiteral("tree"));
  auto* lItem = new QTreeWidgetItem(lTree, QStringList{QStringLiteral("a")});
  new QTreeWidgetItem(lItem, QStringList{QStringLiteral("b")});
  lItem->child(0)->setToolTip(0, QStringLiteral("<b>x</b>"));
  const std::vector<std::string> lFound = qtnMarkupShown(lWindow);
  ASSERT_EQ(lFound.size(), 5u) << testing::PrintToString(lFound);
  const auto lNames = [&](const char* aName) {
    for (const std::string& lLine : lFound)
      if (lLine.find(aName) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(lNames("QWidget \"window\": tooltip"));
  EXPECT_TRUE(lNames("QLabel \"guessing\": not plain text"));
  EXPECT_TRUE(lNames("QMessageBox \"box\": not plain text"));
  EXPECT_TRUE(lNames("QLabel \"qt_msgbox_label\": not plain text"));
  EXPECT_TRUE(lNames("QTreeWidget \"tree\" item 0,0: tooltip"));
}

}  // namespace
}  // namespace qtn
