/*
 * Keeps at most one emergency-stop window through two file-level variables: a flag saying one is
 * shown and a guarded pointer to it. A show builds the window only while the flag is clear and
 * copies the main window's geometry once. A release hides the window, schedules its deletion and
 * clears both variables, so the next show builds a fresh one.
 */
#include "app/shell/panic_window.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/framework/plain_text.h"

namespace qtn {

namespace {

bool gShown = false;
// QPointer turns null by itself if the window is destroyed elsewhere, so release tests it before
// touching it.
QPointer<TfrmPanic> gWindow;

}  // namespace

TfrmPanic::TfrmPanic(QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  auto* lLayout = new QVBoxLayout(this);
  lLayout->setContentsMargins(0, 0, 0, 0);
  fMessage = qtnNewLabel(QString(), this);
  fMessage->setObjectName(QStringLiteral("pnlMessage"));
  fMessage->setAlignment(Qt::AlignCenter);
  fMessage->setWordWrap(true);
  fMessage->setAutoFillBackground(true);
  fMessage->setStyleSheet(QStringLiteral("background-color: red; color: yellow;"));
  QFont lFont(QStringLiteral("Tahoma"));
  lFont.setPixelSize(29);
  fMessage->setFont(lFont);
  lLayout->addWidget(fMessage);
}

void qtnShowPanic(QWidget* aMainForm) {
  // Repeated calls, such as one per heartbeat, stop here, so the bounds taken on the first call
  // are kept.
  if (gShown) return;
  gShown = true;
  auto* lWindow = new TfrmPanic();
  lWindow->setAttribute(Qt::WA_DeleteOnClose, false);
  if (aMainForm != nullptr) lWindow->setGeometry(aMainForm->geometry());
  lWindow->Message()->setText(QStringLiteral("Emergency stop. Do not ever use bike brakes !!!"));
  gWindow = lWindow;
  lWindow->show();
}

void qtnReleasePanic() {
  if (!gShown) return;
  if (gWindow) {
    gWindow->hide();
    gWindow->deleteLater();
  }
  gWindow = nullptr;
  gShown = false;
}

bool qtnPanicShown() { return gShown; }

TfrmPanic* qtnPanicWindow() { return gWindow; }

}  // namespace qtn
