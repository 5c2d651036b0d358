// Opens a folder in the desktop's file manager ("xdg-open"); where that
// fails (no opener installed, or none for folders), the rider is shown the
// folder's path instead, so that "My data" never does nothing.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>

namespace qtn {

// The message shown when the folder cannot be opened.
std::string qtnFolderNotOpenedText(const std::filesystem::path& aFolder);

// Starts aProgram with the folder (a local file URL) and returns at once;
// when the program cannot be started or ends with a status other than 0,
// the message sink shows qtnFolderNotOpenedText. The process belongs to
// aOwner.
void qtnOpenFolder(const std::filesystem::path& aFolder, QObject* aOwner, const QString& aProgram = "xdg-open");

}  // namespace qtn
