/*
 * Starts an opener process for the folder and returns at once. The process is owned by aOwner, and
 * two handlers watch it: each one shows the path message when opening fails and frees the process.
 */
#include "app/window/folder_opener.h"

#include <QProcess>
#include <QUrl>

#include "app/framework/message_sink.h"

namespace qtn {

std::string qtnFolderNotOpenedText(const std::filesystem::path& aFolder) {
  return "No program could open the folder here. Your files are in:\r\n" + aFolder.string();
}

void qtnOpenFolder(const std::filesystem::path& aFolder, QObject* aOwner, const QString& aProgram) {
  auto* lProcess = new QProcess(aOwner);
  lProcess->setProcessChannelMode(QProcess::ForwardedChannels);
  const std::string lText = qtnFolderNotOpenedText(aFolder);
  QObject::connect(lProcess, &QProcess::errorOccurred, lProcess, [lProcess, lText](QProcess::ProcessError aError) {
    // Only a failed start is handled here: Qt emits no finished signal then, while after the other
    // errors finished follows and does the reporting and the freeing.
    if (aError != QProcess::FailedToStart) return;
    qtnMessageSink().ShowInformation(lText);
    lProcess->deleteLater();
  });
  QObject::connect(lProcess, &QProcess::finished, lProcess,
                   [lProcess, lText](int aStatus, QProcess::ExitStatus aExit) {
                     if (aExit != QProcess::NormalExit || aStatus != 0) qtnMessageSink().ShowInformation(lText);
                     lProcess->deleteLater();
                   });
  // The folder is passed as one local file URL argument, so spaces in the path need no quoting.
  lProcess->start(aProgram, {QUrl::fromLocalFile(QString::fromStdString(aFolder.string())).toString()});
}

}  // namespace qtn
