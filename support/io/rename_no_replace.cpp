#include "support/io/rename_no_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yrn {

namespace {

int SystemRenameNoReplace(const char* aFrom, const char* aTo) {
  return ::renameat2(AT_FDCWD, aFrom, AT_FDCWD, aTo, RENAME_NOREPLACE);
}
int SystemLink(const char* aFrom, const char* aTo) { return ::link(aFrom, aTo); }
int SystemUnlink(const char* aName) { return ::unlink(aName); }
int SystemRename(const char* aFrom, const char* aTo) { return ::rename(aFrom, aTo); }
bool SystemNameTaken(const char* aName) {
  struct stat st {};
  return ::lstat(aName, &st) == 0 || errno != ENOENT;
}

// The errors of a file system that has no such call (renameat2's flag, or
// hard links), as against a move that failed for a reason of its own.
bool NotSupported(int aError) { return aError == EINVAL || aError == ENOSYS || aError == EOPNOTSUPP || aError == EPERM; }

}  // namespace

const TyrnRenameCalls& yrnSystemRenameCalls() {
  static const TyrnRenameCalls calls{SystemRenameNoReplace, SystemLink, SystemUnlink, SystemRename,
                                     SystemNameTaken};
  return calls;
}

int yrnRenameNoReplace(const std::filesystem::path& aFrom, const std::filesystem::path& aTo,
                       const TyrnRenameCalls& aCalls) {
  if (aCalls.RenameNoReplace(aFrom.c_str(), aTo.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (aCalls.Link(aFrom.c_str(), aTo.c_str()) == 0) {
    if (aCalls.Unlink(aFrom.c_str()) == 0) return 0;
    const int error = errno;
    aCalls.Unlink(aTo.c_str());
    return error;
  }
  if (!NotSupported(errno)) return errno;
  // Neither: the name is looked at, then the file renamed.
  if (aCalls.NameTaken(aTo.c_str())) return EEXIST;
  return aCalls.Rename(aFrom.c_str(), aTo.c_str()) == 0 ? 0 : errno;
}

}  // namespace yrn
