// Moving a file to a name without ever replacing what is there, on every
// local file system: renameat2 with RENAME_NOREPLACE; where the file system
// has no such flag, a hard link made only where no file is, then the old
// name removed; where it has neither (some FUSE mounts, FAT), a plain
// rename once the name was seen free, as the project's other moves that
// never replace do. That last step alone is not atomic: it relies on no
// other writer making the name in between, which holds for the folders
// the program keeps for itself (the data folder is held by one instance).
//
// Threads: any (no state).
#pragma once

#include <filesystem>

namespace yrn {

// The system calls a move makes, so a test can stand in for a file system
// that lacks one of them (each returns -1 with errno set on failure, as the
// system call does).
struct TyrnRenameCalls {
  int (*RenameNoReplace)(const char* aFrom, const char* aTo);
  int (*Link)(const char* aFrom, const char* aTo);
  int (*Unlink)(const char* aName);
  int (*Rename)(const char* aFrom, const char* aTo);
  bool (*NameTaken)(const char* aName);
};

// The real system calls.
const TyrnRenameCalls& yrnSystemRenameCalls();

// Moves aFrom to aTo unless a name (a file, a folder or a link) is there.
// Returns 0, EEXIST when aTo is taken, or the errno of the failure; on any
// failure the file stays at aFrom.
int yrnRenameNoReplace(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       const TyrnRenameCalls& aCalls = yrnSystemRenameCalls());

}  // namespace yrn
