#include "support/io/others_write.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace yrn {

namespace fs = std::filesystem;

namespace {

constexpr int cMostLinks = 40;
// Users read from the database at most: a larger one cannot be told.
constexpr int cMostUsers = 1000000;
// A database entry's text at most.
constexpr std::size_t cMostEntryBytes = std::size_t{1} << 22;

std::mutex gUserDatabaseLock;

bool IsAnotherUser(uid_t aUser) { return aUser != ::geteuid() && aUser != 0; }

// True when a user other than this one and root has aGroup as primary
// group, or when the database could not be read to its end.
bool AnotherHasAsPrimaryGroup(gid_t aGroup) {
  ::setpwent();
  bool lFound = false;
  for (int lCount = 0;; ++lCount) {
    if (lCount == cMostUsers) {
      lFound = true;
      break;
    }
    errno = 0;
    const passwd* lUser = ::getpwent();
    if (lUser == nullptr) {
      lFound = errno != 0 && errno != ENOENT;  // an error: cannot be told
      break;
    }
    if (lUser->pw_gid == aGroup && IsAnotherUser(lUser->pw_uid)) {
      lFound = true;
      break;
    }
  }
  ::endpwent();
  return lFound;
}

// True when a member listed in aGroup is another user, names no user, or
// the group cannot be found.
bool AnotherIsListedIn(gid_t aGroup) {
  std::vector<char> lBuffer(16384);
  group lGroup{};
  group* lFound = nullptr;
  int lError = 0;
  while ((lError = ::getgrgid_r(aGroup, &lGroup, lBuffer.data(), lBuffer.size(), &lFound)) == ERANGE &&
         lBuffer.size() < cMostEntryBytes) {
    lBuffer.resize(lBuffer.size() * 2);
  }
  if (lError != 0 || lFound == nullptr) return true;
  std::vector<char> lUserBuffer(16384);
  for (char** lMember = lGroup.gr_mem; lMember != nullptr && *lMember != nullptr; ++lMember) {
    passwd lUser{};
    passwd* lUserFound = nullptr;
    while ((lError = ::getpwnam_r(*lMember, &lUser, lUserBuffer.data(), lUserBuffer.size(), &lUserFound)) ==
               ERANGE &&
           lUserBuffer.size() < cMostEntryBytes) {
      lUserBuffer.resize(lUserBuffer.size() * 2);
    }
    if (lError != 0 || lUserFound == nullptr || IsAnotherUser(lUser.pw_uid)) return true;
  }
  return false;
}

// Why others could write the name of status aStatus (not a link); empty
// when they cannot.
std::string OpenWhy(const struct stat& aStatus) {
  if ((aStatus.st_mode & S_IWOTH) != 0) return "others may write it";
  if ((aStatus.st_mode & S_IWGRP) != 0 && yrnGroupHoldsAnotherUser(aStatus.st_gid)) {
    return "its group (gid " + std::to_string(aStatus.st_gid) + ") may write it and holds another user";
  }
  return {};
}

// The walk from the root folder along the names still to go.
class TWalk {
 public:
  explicit TWalk(const fs::path& aAbsolute) { Push(aAbsolute.relative_path(), false); }

  std::optional<TyrnOthersWrite> Run() {
    if (auto lFound = Enter(fs::path("/"))) return lFound;
    while (!fRest.empty()) {
      const fs::path lPart = fRest.front();
      fRest.pop_front();
      if (lPart == "..") {
        if (auto lFound = Enter(fAt.parent_path())) return lFound;
        continue;
      }
      const fs::path lName = fAt / lPart;
      struct stat lStatus {};
      if (::lstat(lName.c_str(), &lStatus) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // nobody wrote it yet
        return TyrnOthersWrite{lName, std::string("it cannot be looked at: ") + std::strerror(errno)};
      }
      // In a folder others may write, only a sticky one's names of this
      // user's or root's stay as they are.
      if (!fOpenWhy.empty() && IsAnotherUser(lStatus.st_uid)) return TyrnOthersWrite{fAt, fOpenWhy};
      if (IsAnotherUser(lStatus.st_uid)) {
        return TyrnOthersWrite{lName, "it belongs to another user (uid " + std::to_string(lStatus.st_uid) + ")"};
      }
      if (S_ISLNK(lStatus.st_mode)) {
        if (++fLinks > cMostLinks) return TyrnOthersWrite{lName, "there are too many links on its way"};
        std::error_code lError;
        const fs::path lTarget = fs::read_symlink(lName, lError);
        if (lError) return TyrnOthersWrite{lName, "its link cannot be read: " + lError.message()};
        Push(lTarget.relative_path(), true);
        if (lTarget.is_absolute()) {
          if (auto lFound = Enter(fs::path("/"))) return lFound;
        }
        continue;
      }
      if (auto lFound = Judge(lName, lStatus)) return lFound;
      if (!S_ISDIR(lStatus.st_mode) && !fRest.empty()) return std::nullopt;  // no way on: names nothing
      fAt = lName;
    }
    return std::nullopt;
  }

 private:
  // The names of aParts before those still to go (the target of a link) or
  // after them.
  void Push(const fs::path& aParts, bool aInFront) {
    std::vector<fs::path> lParts;
    for (const fs::path& lPart : aParts) {
      if (!lPart.empty() && lPart != ".") lParts.push_back(lPart);
    }
    if (aInFront) {
      fRest.insert(fRest.begin(), lParts.begin(), lParts.end());
    } else {
      fRest.insert(fRest.end(), lParts.begin(), lParts.end());
    }
  }

  // Goes to aFolder (a folder already on the way, or the root folder) and
  // judges it again.
  std::optional<TyrnOthersWrite> Enter(const fs::path& aFolder) {
    struct stat lStatus {};
    if (::lstat(aFolder.c_str(), &lStatus) != 0) {
      return TyrnOthersWrite{aFolder, std::string("it cannot be looked at: ") + std::strerror(errno)};
    }
    if (IsAnotherUser(lStatus.st_uid)) {
      return TyrnOthersWrite{aFolder, "it belongs to another user (uid " + std::to_string(lStatus.st_uid) + ")"};
    }
    fAt = aFolder;
    return Judge(aFolder, lStatus);
  }

  // A name that is no link, of this user's or root's: others may write it
  // only as a sticky folder with more of the way below it.
  std::optional<TyrnOthersWrite> Judge(const fs::path& aName, const struct stat& aStatus) {
    std::string lWhy = OpenWhy(aStatus);
    const bool lGuarded = S_ISDIR(aStatus.st_mode) && (aStatus.st_mode & S_ISVTX) != 0 && !fRest.empty();
    if (!lWhy.empty() && !lGuarded) return TyrnOthersWrite{aName, lWhy};
    fOpenWhy = std::move(lWhy);
    return std::nullopt;
  }

  std::deque<fs::path> fRest;
  fs::path fAt;
  std::string fOpenWhy;  // why others may write fAt, a sticky folder; empty when they cannot
  int fLinks = 0;
};

}  // namespace

bool yrnGroupHoldsAnotherUser(gid_t aGroup) {
  const std::lock_guard lGuard(gUserDatabaseLock);
  return AnotherHasAsPrimaryGroup(aGroup) || AnotherIsListedIn(aGroup);
}

std::optional<TyrnOthersWrite> yrnOthersCouldHaveWritten(const fs::path& aPath) {
  std::error_code lError;
  const fs::path lAbsolute = fs::absolute(aPath, lError);
  if (lError || aPath.empty()) return TyrnOthersWrite{aPath, "its place cannot be told"};
  return TWalk(lAbsolute).Run();
}

}  // namespace yrn
