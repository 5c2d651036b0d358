// Opens a folder in the desktop's file manager ("xdg-open"); where that
// fails (no opener installed, or none for folders), the rider is shown the
// folder's path instead, so that "My data" never does nothing.
//
// What the opener writes (xdg-open lists every opener it tried and did not
// find) goes to the program's log at the info level, below the default: a
// rider's terminal stays quiet. It is written into a temporary file, not a
// pipe, so that a file manager the opener leaves running may go on writing
// after the opener has ended; at most qtnFolderOpenerLogLimit bytes of it
// are read.
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <string>

namespace qtn {

inline constexpr std::size_t qtnFolderOpenerLogLimit = 64 * 1024;

// The message shown when the folder cannot be opened.
std::string qtnFolderNotOpenedText(const std::filesystem::path& aFolder);

// The local file URL of aFolder, its path's bytes as they are, each one
// that is not plain ASCII percent-encoded: a folder name need not be UTF-8
// (a Latin-1 "dat\xE9n" is "file:///.../dat%E9n"), and the file manager
// reads the bytes back from the URL.
QString qtnFolderUrl(const std::filesystem::path& aFolder);

// Starts aProgram with the folder (qtnFolderUrl) and returns at once;
// when the program cannot be started or ends with a status other than 0,
// the message sink shows qtnFolderNotOpenedText. The process belongs to
// aOwner.
void qtnOpenFolder(const std::filesystem::path& aFolder, QObject* aOwner, const QString& aProgram = "xdg-open");

}  // namespace qtn
