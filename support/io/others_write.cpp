#include "support/io/others_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// The binary form of a POSIX ACL in its extended attribute: a header
// (version 2) and entries of tag, permissions and id, little-endian.
constexpr std::uint32_t cAclVersion = 2;
constexpr std::uint16_t cAclUser = 0x02;
constexpr std::uint16_t cAclGroupObj = 0x04;
constexpr std::uint16_t cAclGroup = 0x08;
constexpr std::uint16_t cAclMask = 0x10;
constexpr std::uint16_t cAclOther = 0x20;
constexpr std::uint16_t cAclWrite = 0x02;

std::uint32_t LittleEndian(const unsigned char* aBytes, int aCount) {
  std::uint32_t lValue = 0;
  for (int i = aCount - 1; i >= 0; --i) lValue = (lValue << 8) | aBytes[i];
  return lValue;
}

// Why the ACL kept in aAttribute of aName (no link) gives write to another
// user or to a group that holds one, as its mask allows; empty when it
// does not or there is none (as on a file system without ACLs). aDefault:
// the default ACL, for what is made in the folder (its "other" entry
// counts too). aHasOne is set when there is an ACL.
std::string AclWhy(const fs::path& aName, const char* aAttribute, gid_t aOwningGroup, bool aDefault,
                   bool& aHasOne) {
  aHasOne = false;
  std::vector<unsigned char> lBytes;
  for (int lTry = 0;; ++lTry) {
    const ssize_t lSize = ::getxattr(aName.c_str(), aAttribute, nullptr, 0);
    if (lSize < 0 && (errno == ENODATA || errno == ENOTSUP)) return {};
    if (lSize < 0) return std::string("its ACL cannot be read: ") + std::strerror(errno);
    lBytes.resize(static_cast<std::size_t>(lSize));
    const ssize_t lGot = ::getxattr(aName.c_str(), aAttribute, lBytes.data(), lBytes.size());
    if (lGot >= 0) {
      lBytes.resize(static_cast<std::size_t>(lGot));
      break;
    }
    if (errno != ERANGE || lTry == 3) return std::string("its ACL cannot be read: ") + std::strerror(errno);
  }
  if (lBytes.size() < 4 || (lBytes.size() - 4) % 8 != 0 || LittleEndian(lBytes.data(), 4) != cAclVersion) {
    return "its ACL cannot be read (not in a known form)";
  }
  aHasOne = true;
  struct Entry {
    std::uint16_t Tag;
    std::uint16_t Perm;
    std::uint32_t Id;
  };
  std::vector<Entry> lEntries;
  std::uint16_t lMask = 07;
  for (std::size_t i = 4; i < lBytes.size(); i += 8) {
    const Entry lEntry{static_cast<std::uint16_t>(LittleEndian(&lBytes[i], 2)),
                       static_cast<std::uint16_t>(LittleEndian(&lBytes[i + 2], 2)), LittleEndian(&lBytes[i + 4], 4)};
    if (lEntry.Tag == cAclMask) lMask = lEntry.Perm;
    lEntries.push_back(lEntry);
  }
  const std::string lWhat = aDefault ? "its default ACL (for what is made in it)" : "its ACL";
  for (const Entry& lEntry : lEntries) {
    if ((lEntry.Perm & cAclWrite) == 0) continue;
    if (lEntry.Tag == cAclOther && aDefault) return lWhat + " lets others write";
    if ((lMask & cAclWrite) == 0) continue;
    if (lEntry.Tag == cAclUser && IsAnotherUser(lEntry.Id)) {
      return lWhat + " gives another user (uid " + std::to_string(lEntry.Id) + ") write";
    }
    if (lEntry.Tag == cAclGroupObj || lEntry.Tag == cAclGroup) {
      const gid_t lGroup = lEntry.Tag == cAclGroup ? lEntry.Id : aOwningGroup;
      if (yrnGroupHoldsAnotherUser(lGroup)) {
        return lWhat + " gives the group (gid " + std::to_string(lGroup) + ") write, and it holds another user";
      }
    }
  }
  return {};
}

// Why others could write the name aName of status aStatus (not a link):
// its mode, or its ACL (which then says what the owning group may do: the
// group bits of the mode are its mask); with aWhatIsMade, a folder's
// default ACL too. Empty when they cannot.
std::string OpenWhy(const fs::path& aName, const struct stat& aStatus, bool aWhatIsMade) {
  if ((aStatus.st_mode & S_IWOTH) != 0) return "others may write it";
  bool lHasAcl = false;
  if (std::string lWhy = AclWhy(aName, "system.posix_acl_access", aStatus.st_gid, false, lHasAcl); !lWhy.empty()) {
    return lWhy;
  }
  if (!lHasAcl && (aStatus.st_mode & S_IWGRP) != 0 && yrnGroupHoldsAnotherUser(aStatus.st_gid)) {
    return "its group (gid " + std::to_string(aStatus.st_gid) + ") may write it and holds another user";
  }
  if (aWhatIsMade && S_ISDIR(aStatus.st_mode)) {
    bool lHasDefault = false;
    return AclWhy(aName, "system.posix_acl_default", aStatus.st_gid, true, lHasDefault);
  }
  return {};
}

// The walk from the root folder along the names still to go.
class TWalk {
 public:
  TWalk(const fs::path& aAbsolute, bool aMakesWhatIsMissing) : fMakes(aMakesWhatIsMissing) {
    Push(aAbsolute.relative_path(), false);
  }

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
        if (errno != ENOENT && errno != ENOTDIR) {
          return TyrnOthersWrite{lName, std::string("it cannot be looked at: ") + std::strerror(errno)};
        }
        // Not made yet: in a sticky folder others may make it first,
        // unless the caller makes it itself (failing where it is) and
        // asks again; else what is made gets the folder's default ACL.
        if (!fOpenWhy.empty() && !fMakes) {
          return TyrnOthersWrite{fAt, fOpenWhy + " (sticky, and the next name on the way is not made yet)"};
        }
        struct stat lFolder {};
        if (::lstat(fAt.c_str(), &lFolder) != 0) {
          return TyrnOthersWrite{fAt, std::string("it cannot be looked at: ") + std::strerror(errno)};
        }
        bool lHasDefault = false;
        std::string lWhy = AclWhy(fAt, "system.posix_acl_default", lFolder.st_gid, true, lHasDefault);
        if (!lWhy.empty()) return TyrnOthersWrite{fAt, std::move(lWhy)};
        return std::nullopt;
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
    std::string lWhy = OpenWhy(aName, aStatus, fRest.empty());
    const bool lGuarded = S_ISDIR(aStatus.st_mode) && (aStatus.st_mode & S_ISVTX) != 0 && !fRest.empty();
    if (!lWhy.empty() && !lGuarded) return TyrnOthersWrite{aName, lWhy};
    fOpenWhy = std::move(lWhy);
    return std::nullopt;
  }

  std::deque<fs::path> fRest;
  fs::path fAt;
  std::string fOpenWhy;  // why others may write fAt, a sticky folder; empty when they cannot
  int fLinks = 0;
  bool fMakes = false;
};

// True when aName (a real path) is aFolder (one) or lies in it.
bool IsWithin(const std::string& aName, const std::string& aFolder) {
  return aName == aFolder || aFolder == "/" ||
         (aName.size() > aFolder.size() && aName.compare(0, aFolder.size(), aFolder) == 0 &&
          aName[aFolder.size()] == '/');
}

// The walk of a tree: each name in it judged, each link by the way to
// where it leads and, where that is a folder, by what is in it. Each real
// folder is walked once (the tree's, and each a link leads to that no
// earlier walk holds; an earlier one inside it left out); a link that leads
// to a folder holding it or the tree is a loop, and a folder reached
// through more than cMostLinks links counts.
class TTreeWalk {
 public:
  explicit TTreeWalk(const fs::path& aReal) : fTreeReal(aReal.string()) { fWalked.push_back(fTreeReal); }

  // The first name in the folder aFolder (shown by that name, where it
  // really is aReal; open as aFd, closed here) that another user could
  // have written; aLinks: the links the walk came through to reach it.
  std::optional<TyrnOthersWrite> Walk(const fs::path& aFolder, const fs::path& aReal, int aFd, int aLinks) {
    DIR* lDir = ::fdopendir(aFd);
    if (lDir == nullptr) {
      ::close(aFd);
      return TyrnOthersWrite{aFolder, "you cannot list it, so what is in it cannot be looked at"};
    }
    std::vector<std::string> lNames;
    errno = 0;
    while (const dirent* lEntry = ::readdir(lDir)) {
      const std::string_view lName = lEntry->d_name;
      if (lName != "." && lName != "..") lNames.emplace_back(lName);
      errno = 0;
    }
    const int lListError = errno;
    if (lListError != 0) {
      ::closedir(lDir);
      return TyrnOthersWrite{aFolder, std::string("it cannot be listed: ") + std::strerror(lListError)};
    }
    for (const std::string& lName : lNames) {
      if (auto lFound = Judge(::dirfd(lDir), aFolder / lName, aReal / lName, aReal, aLinks)) {
        ::closedir(lDir);
        return lFound;
      }
    }
    ::closedir(lDir);
    return std::nullopt;
  }

 private:
  // The name aPath (really aReal) in the folder open as aDirFd (really
  // aHere), and what is in it.
  std::optional<TyrnOthersWrite> Judge(int aDirFd, const fs::path& aPath, const fs::path& aReal,
                                       const fs::path& aHere, int aLinks) {
    const std::string lName = aPath.filename().string();
    struct stat lStatus {};
    if (::fstatat(aDirFd, lName.c_str(), &lStatus, AT_SYMLINK_NOFOLLOW) != 0) {
      return TyrnOthersWrite{aPath, std::string("it cannot be looked at: ") + std::strerror(errno)};
    }
    if (IsAnotherUser(lStatus.st_uid)) {
      return TyrnOthersWrite{aPath, "it belongs to another user (uid " + std::to_string(lStatus.st_uid) + ")"};
    }
    if (S_ISLNK(lStatus.st_mode)) {
      if (auto lFound = yrnOthersCouldHaveWritten(aPath)) return lFound;
      return ThroughLink(aPath, aHere, aLinks);
    }
    if (std::string lWhy = OpenWhy(aPath, lStatus, true); !lWhy.empty()) return TyrnOthersWrite{aPath, std::move(lWhy)};
    if (!S_ISDIR(lStatus.st_mode)) return std::nullopt;
    if (::faccessat(aDirFd, lName.c_str(), R_OK | X_OK, 0) != 0) {
      return TyrnOthersWrite{aPath, "you cannot list it, so what is in it cannot be looked at"};
    }
    // Walked already (by a walk through a link that leads into it).
    for (const std::string& lWalked : fWalked) {
      if (lWalked == aReal.string()) return std::nullopt;
    }
    const int lChild = ::openat(aDirFd, lName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lChild < 0) return TyrnOthersWrite{aPath, std::string("it cannot be listed: ") + std::strerror(errno)};
    return Walk(aPath, aReal, lChild, aLinks);
  }

  // The link aLink in the real folder aHere, whose way passed: where it
  // leads to a folder, what is in that folder.
  std::optional<TyrnOthersWrite> ThroughLink(const fs::path& aLink, const fs::path& aHere, int aLinks) {
    struct stat lTarget {};
    if (::stat(aLink.c_str(), &lTarget) != 0 || !S_ISDIR(lTarget.st_mode)) return std::nullopt;
    std::error_code lError;
    const std::string lReal = fs::canonical(aLink, lError).string();
    if (lError) return TyrnOthersWrite{aLink, "where it leads cannot be told: " + lError.message()};
    if (IsWithin(aHere.string(), lReal) || IsWithin(fTreeReal, lReal)) {
      return TyrnOthersWrite{aLink, "it leads back to a folder that holds it (a loop)"};
    }
    for (const std::string& lWalked : fWalked) {
      if (IsWithin(lReal, lWalked)) return std::nullopt;
    }
    if (aLinks + 1 > cMostLinks) return TyrnOthersWrite{aLink, "there are too many links on the way into it"};
    if (::access(lReal.c_str(), R_OK | X_OK) != 0) {
      return TyrnOthersWrite{lReal, "you cannot list it, so what is in it cannot be looked at"};
    }
    const int lFd = ::open(lReal.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lFd < 0) return TyrnOthersWrite{lReal, std::string("it cannot be listed: ") + std::strerror(errno)};
    fWalked.push_back(lReal);
    return Walk(lReal, lReal, lFd, aLinks + 1);
  }

  std::string fTreeReal;              // where the tree really is
  std::vector<std::string> fWalked;   // the real folders walked, with all in them
};

}  // namespace

bool yrnGroupHoldsAnotherUser(gid_t aGroup) {
  const std::lock_guard lGuard(gUserDatabaseLock);
  return AnotherHasAsPrimaryGroup(aGroup) || AnotherIsListedIn(aGroup);
}

std::optional<TyrnOthersWrite> yrnOthersCouldHaveWritten(const fs::path& aPath, bool aMakesWhatIsMissing) {
  std::error_code lError;
  const fs::path lAbsolute = fs::absolute(aPath, lError);
  if (lError || aPath.empty()) return TyrnOthersWrite{aPath, "its place cannot be told"};
  return TWalk(lAbsolute, aMakesWhatIsMissing).Run();
}

std::optional<TyrnOthersWrite> yrnOthersCouldHaveWrittenIn(const fs::path& aFolder) {
  if (auto lFound = yrnOthersCouldHaveWritten(aFolder)) return lFound;
  const fs::path lFolder = fs::absolute(aFolder);
  struct stat lStatus {};
  if (::stat(lFolder.c_str(), &lStatus) != 0 || !S_ISDIR(lStatus.st_mode)) return std::nullopt;
  if (::access(lFolder.c_str(), R_OK | X_OK) != 0) {
    return TyrnOthersWrite{lFolder, "you cannot list it, so what is in it cannot be looked at"};
  }
  std::error_code lError;
  const fs::path lReal = fs::canonical(lFolder, lError);
  if (lError) return TyrnOthersWrite{lFolder, "where it lies cannot be told: " + lError.message()};
  const int lFd = ::open(lFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lFd < 0) return TyrnOthersWrite{lFolder, std::string("it cannot be listed: ") + std::strerror(errno)};
  return TTreeWalk(lReal).Walk(lFolder, lReal, lFd, 0);
}

}  // namespace yrn
