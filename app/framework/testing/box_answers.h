// Watches for the program's modal message boxes in tests (TqtnBoxWatch),
// and answers them as the rider would (TqtnBoxAnswers):
// each box, as it shows, is recorded once (its name, text, informative text
// and buttons) and answered by a click on the button of the name the test
// chose, or rejected (Escape, the window's close button) when none was
// chosen or the box has no such button. A box's own loop runs the watch,
// so the call that shows it returns with the answer. UI thread only.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace qtn::test {

struct TqtnBoxAsked {
  QString fName;      // the box's object name
  QString fText;      // its main label's
  QString fQuestion;  // its informative label's
  QStringList fButtons;  // the object names of its buttons, sorted
};

// Calls aSeen with each modal message box as it shows, once, while it
// lives; a box's own loop runs the watch.
class TqtnBoxWatch {
 public:
  explicit TqtnBoxWatch(std::function<void(QMessageBox&)> aSeen) : fSeen(std::move(aSeen)) {
    fWatch.setInterval(5);
    QObject::connect(&fWatch, &QTimer::timeout, [this] {
      auto* lBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (lBox == nullptr || lBox == fLast) return;
      fLast = lBox;
      fSeen(*lBox);
    });
    fWatch.start();
  }

 private:
  std::function<void(QMessageBox&)> fSeen;
  QTimer fWatch;
  QPointer<QMessageBox> fLast;
};

class TqtnBoxAnswers {
 public:
  TqtnBoxAnswers() = default;
  // The button to click on every box from now on ("btnSave", ...); empty:
  // reject the box.
  void Answer(const QString& aButton) { fButton = aButton; }
  const std::vector<TqtnBoxAsked>& Asked() const { return fAsked; }
  void Clear() { fAsked.clear(); }

 private:
  void Look(QMessageBox& aBox) {
    TqtnBoxAsked lAsked;
    lAsked.fName = aBox.objectName();
    if (const auto* lLabel = aBox.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) lAsked.fText = lLabel->text();
    if (const auto* lLabel = aBox.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      lAsked.fQuestion = lLabel->text();
    QPushButton* lClick = nullptr;
    for (QAbstractButton* lButton : aBox.buttons()) {
      lAsked.fButtons.append(lButton->objectName());
      if (!fButton.isEmpty() && lButton->objectName() == fButton) lClick = qobject_cast<QPushButton*>(lButton);
    }
    lAsked.fButtons.sort();
    fAsked.push_back(lAsked);
    if (lClick != nullptr)
      lClick->click();
    else
      aBox.reject();
  }

  QString fButton;
  std::vector<TqtnBoxAsked> fAsked;
  TqtnBoxWatch fWatch{[this](QMessageBox& aBox) { Look(aBox); }};
};

}  // namespace qtn::test
