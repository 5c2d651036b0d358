/*
 * Starts an external program on a folder's file URL without waiting for it. The program's stdout
 * and stderr go into a temporary file owned by the process. When the process ends, that output is
 * logged line by line. A failed start, a crash or a non-zero status shows the rider the folder's
 * path. Each outcome frees the process with deleteLater, which frees the file with it.
 */
#include "program/window/folder_opener.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <memory>

#include "app/framework/message_sink.h"
#include "support/platform/program_log.h"

namespace qtn {

namespace {

// The opener's output, a line at a time, into the program's log.
void LogOutput(const QString& aProgram, QTemporaryFile* aOutput) {
  // Null when no temporary file could be opened; reading starts at offset 0 because the process
  // appended everything from there.
  if (aOutput == nullptr || !aOutput->seek(0)) return;
  const QByteArray lText = aOutput->read(static_cast<qint64>(qtnFolderOpenerLogLimit));
  const std::string lName = QFileInfo(aProgram).fileName().toStdString();
  // Each non-blank line, trimmed, becomes one info entry prefixed with the program's file name,
  // e.g. "xdg-open: ...".
  for (const QByteArray& lLine : lText.split('\n')) {
    const QByteArray lTrimmed = lLine.trimmed();
    if (!lTrimmed.isEmpty()) yrn::yrnLog(yrn::TyrnLogLevel::Info, lName + ": " + lTrimmed.toStdString());
  }
}

}  // namespace

std::string qtnFolderNotOpenedText(const std::filesystem::path& aFolder) {
  return "No program could open the folder here. Your files are in:\r\n" + aFolder.string();
}

QString qtnFolderUrl(const std::filesystem::path& aFolder) {
  return QString::fromLatin1("file://" + QByteArray::fromStdString(aFolder.string()).toPercentEncoding("/"));
}

void qtnOpenFolder(const std::filesystem::path& aFolder, QObject* aOwner, const QString& aProgram) {
  auto* lProcess = new QProcess(aOwner);
  // The output file goes with the process.
  auto* lOutput = new QTemporaryFile(lProcess);
  if (lOutput->open()) {
    lProcess->setStandardOutputFile(lOutput->fileName(), QIODevice::Append);
    lProcess->setStandardErrorFile(lOutput->fileName(), QIODevice::Append);
  } else {
    // Without a file the output is discarded, and the null lOutput makes LogOutput return at once.
    delete lOutput;
    lOutput = nullptr;
    lProcess->setStandardOutputFile(QProcess::nullDevice());
    lProcess->setStandardErrorFile(QProcess::nullDevice());
  }
  const std::string lText = qtnFolderNotOpenedText(aFolder);
  const std::string lName = QFileInfo(aProgram).fileName().toStdString();
  QObject::connect(lProcess, &QProcess::errorOccurred, lProcess,
                   [lProcess, lText, lName](QProcess::ProcessError aError) {
                     // Other errors are left alone here; a crash still ends in finished, which
                     // reports it.
                     if (aError != QProcess::FailedToStart) return;
                     yrn::yrnLog(yrn::TyrnLogLevel::Info,
                                 lName + " did not start: " + lProcess->errorString().toStdString());
                     qtnMessageSink().ShowInformation(lText);
                     lProcess->deleteLater();
                   });
  QObject::connect(lProcess, &QProcess::finished, lProcess,
                   [lProcess, lOutput, lText, lName, aProgram](int aStatus, QProcess::ExitStatus aExit) {
                     LogOutput(aProgram, lOutput);
                     if (aExit != QProcess::NormalExit || aStatus != 0) {
                       yrn::yrnLog(yrn::TyrnLogLevel::Info,
                                   lName + (aExit == QProcess::NormalExit ? " ended with status " + std::to_string(aStatus)
                                                                          : std::string(" crashed")));
                       qtnMessageSink().ShowInformation(lText);
                     }
                     lProcess->deleteLater();
                   });
  lProcess->start(aProgram, {qtnFolderUrl(aFolder)});
}

}  // namespace qtn
