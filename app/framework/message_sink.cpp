/*
 * Holds the process-wide message sink behind a mutex and implements the Qt sink as modal
 * QMessageBox boxes. When no sink is installed, the first request creates a Qt sink.
 * qtnSetMessageSink(nullptr) empties the slot, so the next qtnMessageSink call creates a fresh Qt
 * sink.
 */
#include "app/framework/message_sink.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>

#include "app/framework/plain_text.h"

namespace qtn {

namespace {

const QString kTitle = QStringLiteral("Zelvo");

QString ToQt(const std::string& aText) { return QString::fromStdString(aText); }

std::mutex gSinkLock;
std::shared_ptr<IqtnMessageSink> gSink;

// Returns a copy taken under the lock, so a concurrent swap cannot free the sink between the check
// and the copy.
std::shared_ptr<IqtnMessageSink> CurrentSink() {
  std::lock_guard lGuard(gSinkLock);
  if (!gSink) gSink = std::make_shared<TqtnQtMessageSink>();
  return gSink;
}

}  // namespace

namespace {

// A modal box over the active window; its text is shown as it stands.
QMessageBox::StandardButton ShowBox(QMessageBox::Icon aIcon, const QString& aTitle, const std::string& aText,
                                    QMessageBox::StandardButtons aButtons) {
  // The box is owned here and deleted when ShowBox returns; exec blocks in a nested event loop
  // until it is dismissed.
  const std::unique_ptr<QMessageBox> lBox =
      qtnNewMessageBox(aIcon, aTitle, ToQt(aText), aButtons, QApplication::activeWindow());
  // exec returns the pressed standard button as an int, which is cast back for the caller's
  // comparison.
  return static_cast<QMessageBox::StandardButton>(lBox->exec());
}

}  // namespace

void TqtnQtMessageSink::ShowError(const std::string& aText) {
  ShowBox(QMessageBox::Critical, kTitle, aText, QMessageBox::Ok);
}

void TqtnQtMessageSink::ShowInformation(const std::string& aText) {
  ShowBox(QMessageBox::Information, kTitle, aText, QMessageBox::Ok);
}

void TqtnQtMessageSink::ShowWarning(const std::string& aTitle, const std::string& aText) {
  ShowBox(QMessageBox::Warning, ToQt(aTitle), aText, QMessageBox::Ok);
}

bool TqtnQtMessageSink::AskQuestion(const std::string& aText) {
  // Any result but Yes counts as no.
  return ShowBox(QMessageBox::Question, kTitle, aText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

IqtnMessageSink& qtnMessageSink() {
  // The reference stays valid while the caller runs: sinks are swapped on
  // the UI thread only, between calls.
  return *CurrentSink();
}

std::shared_ptr<IqtnMessageSink> qtnSetMessageSink(std::shared_ptr<IqtnMessageSink> aSink) {
  std::lock_guard lGuard(gSinkLock);
  // The previous sink may be null if none was ever created; TqtnScopedMessageSink restoring null
  // just brings the lazy Qt sink back.
  std::shared_ptr<IqtnMessageSink> lPrevious = std::move(gSink);
  gSink = std::move(aSink);
  return lPrevious;
}

}  // namespace qtn
