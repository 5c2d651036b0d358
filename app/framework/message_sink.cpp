#include "app/framework/message_sink.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <mutex>
#include <utility>

namespace qtn {

namespace {

const QString kTitle = QStringLiteral("Zelvo");

QString ToQt(const std::string& aText) { return QString::fromStdString(aText); }

std::mutex gSinkLock;
std::shared_ptr<IqtnMessageSink> gSink;

std::shared_ptr<IqtnMessageSink> CurrentSink() {
  std::lock_guard lGuard(gSinkLock);
  if (!gSink) gSink = std::make_shared<TqtnQtMessageSink>();
  return gSink;
}

}  // namespace

void TqtnQtMessageSink::ShowError(const std::string& aText) {
  QMessageBox::critical(QApplication::activeWindow(), kTitle, ToQt(aText));
}

void TqtnQtMessageSink::ShowInformation(const std::string& aText) {
  QMessageBox::information(QApplication::activeWindow(), kTitle, ToQt(aText));
}

void TqtnQtMessageSink::ShowWarning(const std::string& aTitle, const std::string& aText) {
  QMessageBox::warning(QApplication::activeWindow(), ToQt(aTitle), ToQt(aText));
}

bool TqtnQtMessageSink::AskQuestion(const std::string& aText) {
  return QMessageBox::question(QApplication::activeWindow(), kTitle, ToQt(aText),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

IqtnMessageSink& qtnMessageSink() {
  // The reference stays valid while the caller runs: sinks are swapped on
  // the UI thread only, between calls.
  return *CurrentSink();
}

std::shared_ptr<IqtnMessageSink> qtnSetMessageSink(std::shared_ptr<IqtnMessageSink> aSink) {
  std::lock_guard lGuard(gSinkLock);
  std::shared_ptr<IqtnMessageSink> lPrevious = std::move(gSink);
  gSink = std::move(aSink);
  return lPrevious;
}

}  // namespace qtn
