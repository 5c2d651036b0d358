// The emergency-stop window: a frameless window that stays on top of the
// main window while a Dorv trainer reports an emergency stop, one at most.
// It takes the main window's bounds when shown and keeps them.
//
// UI thread only.
#pragma once

#include <QWidget>

class QLabel;

namespace qtn {

class TfrmPanic final : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmPanic(QWidget* aParent = nullptr);
  QLabel* Message() const { return fMessage; }

 private:
  QLabel* fMessage = nullptr;
};

// Shows the window over aMainForm's bounds unless one is shown.
void qtnShowPanic(QWidget* aMainForm);
// Releases the shown window (freed after pending events).
void qtnReleasePanic();
bool qtnPanicShown();
// The shown window, null when none.
TfrmPanic* qtnPanicWindow();

}  // namespace qtn
