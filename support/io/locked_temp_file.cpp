/*
 * Creates and sweeps temporary files that a writer holds under an exclusive flock, in a folder
 * given as a descriptor. DrawName fills a pattern's random part from getrandom.
 * yrnCreateLockedTempFile creates such a name exclusively, locks it, and checks that the name
 * still exists. yrnRemoveUnlockedTempFiles lists the matching names first and then unlinks each
 * regular file whose lock it can take.
 */
#include "support/io/locked_temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace yrn {

namespace {

// These 62 characters must stay in step with IsLetterOrDigit, or Matches would reject names drawn
// here.
constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name of aPattern with fresh random letters; false (errno set) when no
// randomness could be had.
bool DrawName(const TyrnTempName& aPattern, std::string& aName) {
  std::vector<unsigned char> lRandom(aPattern.RandomCount);
  std::size_t lHave = 0;
  // getrandom may return fewer bytes than asked, so the loop runs until all are filled; EINTR
  // retries.
  while (lHave < lRandom.size()) {
    const ssize_t n = ::getrandom(lRandom.data() + lHave, lRandom.size() - lHave, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lHave += static_cast<std::size_t>(n);
  }
  aName = aPattern.Prefix;
  // Each byte picks a character by its value modulo 62, e.g. byte 70 gives index 8, so '8'.
  for (const unsigned char lByte : lRandom) aName.push_back(kLetters[lByte % kLetters.size()]);
  aName += aPattern.Suffix;
  return true;
}

}  // namespace

bool TyrnTempName::Matches(std::string_view aName) const {
  // The length check comes first so the substr below stays in range; e.g. prefix "a", six random
  // characters and suffix ".t" need exactly 9 characters.
  if (aName.size() != Prefix.size() + RandomCount + Suffix.size()) return false;
  if (!aName.starts_with(Prefix) || !aName.ends_with(Suffix)) return false;
  const std::string_view lRandom = aName.substr(Prefix.size(), RandomCount);
  return std::all_of(lRandom.begin(), lRandom.end(), IsLetterOrDigit);
}

int yrnCreateLockedTempFile(int aDir, const TyrnTempName& aPattern, std::string& aName) {
  for (int lAttempt = 0; lAttempt < 100; ++lAttempt) {
    std::string lName;
    if (!DrawName(aPattern, lName)) return -1;
    // O_EXCL fails on any existing name and O_NOFOLLOW refuses a link, so an existing entry is
    // never opened.
    const int lFd = ::openat(aDir, lName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lFd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    int lRc;
    do {
      lRc = ::flock(lFd, LOCK_EX);
    } while (lRc != 0 && errno == EINTR);
    struct stat lOwn {};
    if (lRc != 0 || ::fstat(lFd, &lOwn) != 0) {
      // Saves errno before unlinkat and close can overwrite it.
      const int lCode = errno;
      ::unlinkat(aDir, lName.c_str(), 0);
      ::close(lFd);
      errno = lCode;
      return -1;
    }
    // A link count of 0 means a sweep unlinked the name between creation and the lock.
    if (lOwn.st_nlink > 0) {
      aName = std::move(lName);
      return lFd;
    }
    // A sweep took it before the lock: made again under a new name.
    ::close(lFd);
  }
  // All 100 attempts met taken names.
  errno = EEXIST;
  return -1;
}

void yrnRemoveUnlockedTempFiles(int aDir, const TyrnTempName& aPattern) noexcept {
  try {
    // Opening "." lets fdopendir own a separate descriptor, which closedir closes, while aDir
    // stays open.
    const int lListFd = ::openat(aDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lListFd < 0) return;
    DIR* lList = ::fdopendir(lListFd);
    if (lList == nullptr) {
      ::close(lListFd);
      return;
    }
    // Names are gathered before any unlink, so removals never run while the folder is being read.
    std::vector<std::string> lFound;
    while (const dirent* lEntry = ::readdir(lList)) {
      if (aPattern.Matches(lEntry->d_name)) lFound.emplace_back(lEntry->d_name);
    }
    ::closedir(lList);
    for (const std::string& lName : lFound) {
      const int lFd = ::openat(aDir, lName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (lFd < 0) continue;
      struct stat lHeld {};
      struct stat lNamed {};
      // Only a regular file nobody holds, and only the one locked here
      // (the name still leads to it).
      if (::fstat(lFd, &lHeld) == 0 && S_ISREG(lHeld.st_mode) && ::flock(lFd, LOCK_EX | LOCK_NB) == 0 &&
          ::fstatat(aDir, lName.c_str(), &lNamed, AT_SYMLINK_NOFOLLOW) == 0 && lNamed.st_dev == lHeld.st_dev &&
          lNamed.st_ino == lHeld.st_ino) {
        ::unlinkat(aDir, lName.c_str(), 0);
      }
      ::close(lFd);
    }
  } catch (...) {
    // Left for a later sweep.
  }
}

}  // namespace yrn
