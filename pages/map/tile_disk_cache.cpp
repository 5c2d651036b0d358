#include "pages/map/tile_disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "support/io/file_descriptor.h"
#include "support/io/folders.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/platform/program_log.h"
#include "support/text/message_excerpt.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t cNanosecondsASecond = 1000000000;

std::int64_t Nanoseconds(const timespec& aTime) {
  return static_cast<std::int64_t>(aTime.tv_sec) * cNanosecondsASecond + aTime.tv_nsec;
}

std::int64_t Now() {
  timespec lNow{};
  ::clock_gettime(CLOCK_REALTIME, &lNow);
  return Nanoseconds(lNow);
}

constexpr int cFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsTileName(std::string_view aName) { return aName.size() > 5 && aName.ends_with(".tile"); }

// One plain name: not empty, not "." or "..", no '/'.
bool IsPlainName(const std::string& aName) {
  return !aName.empty() && aName != "." && aName != ".." && aName.find('/') == std::string::npos;
}

// The folder aName in aParent (no link); made (private) when aCreate and
// it is missing.
yrn::TyrnFd OpenFolderAt(int aParent, const std::string& aName, bool aCreate) {
  yrn::TyrnFd lFolder(::openat(aParent, aName.c_str(), cFolderFlags));
  if (!lFolder.Valid() && aCreate && errno == ENOENT && ::mkdirat(aParent, aName.c_str(), 0700) == 0)
    lFolder = yrn::TyrnFd(::openat(aParent, aName.c_str(), cFolderFlags));
  return lFolder;
}

// The names of the folder open as aFolder.
std::vector<std::string> NamesIn(int aFolder) {
  std::vector<std::string> lNames;
  const int lListFd = ::openat(aFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lListFd < 0) return lNames;
  DIR* lList = ::fdopendir(lListFd);
  if (lList == nullptr) {
    ::close(lListFd);
    return lNames;
  }
  while (const dirent* lEntry = ::readdir(lList)) {
    const std::string lName = lEntry->d_name;
    if (lName != "." && lName != "..") lNames.push_back(lName);
  }
  ::closedir(lList);
  return lNames;
}

struct TEntry {
  std::int64_t fUsed;
  std::int64_t fCharge;
  std::string fServer;
  std::string fName;
};

// Every counted file: regular "*.tile" files in the folders one level
// below aFolder; links are passed over.
std::vector<TEntry> List(const fs::path& aFolder) {
  std::vector<TEntry> lEntries;
  const yrn::TyrnFd lRoot(::open(aFolder.c_str(), cFolderFlags));
  if (!lRoot.Valid()) return lEntries;
  for (const std::string& lServerName : NamesIn(lRoot.Get())) {
    const yrn::TyrnFd lServer = OpenFolderAt(lRoot.Get(), lServerName, false);
    if (!lServer.Valid()) continue;
    for (const std::string& lName : NamesIn(lServer.Get())) {
      struct stat lStatus {};
      if (!IsTileName(lName) || ::fstatat(lServer.Get(), lName.c_str(), &lStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(lStatus.st_mode))
        continue;
      const std::int64_t lCharge = TqtnTileDiskCache::Charge(static_cast<std::uintmax_t>(lStatus.st_size));
      lEntries.push_back({Nanoseconds(lStatus.st_atim), lCharge, lServerName, lName});
    }
  }
  return lEntries;
}

// The server folder of aFile (<aFolder>/<server>/<name>), opened without
// following a link at either name, made when aCreate and it is missing
// (aFolder too); aName is set to the file's name. Not valid when aFile is
// not a file of that form or the folder cannot be opened.
yrn::TyrnFd OpenServerFolder(const fs::path& aFolder, const fs::path& aFile, bool aCreate, std::string& aName) {
  const fs::path lRelative = aFile.lexically_normal().lexically_relative(aFolder.lexically_normal());
  std::vector<std::string> lParts;
  for (const fs::path& lPart : lRelative) lParts.push_back(lPart.string());
  if (lParts.size() != 2 || !IsPlainName(lParts[0]) || !IsPlainName(lParts[1])) return yrn::TyrnFd();
  yrn::TyrnFd lRoot(::open(aFolder.c_str(), cFolderFlags));
  if (!lRoot.Valid() && aCreate && errno == ENOENT) {
    try {
      yrn::yrnCreatePrivateFolders(aFolder);
    } catch (const std::exception&) {
      return yrn::TyrnFd();
    }
    lRoot = yrn::TyrnFd(::open(aFolder.c_str(), cFolderFlags));
  }
  if (!lRoot.Valid()) return yrn::TyrnFd();
  aName = lParts[1];
  return OpenFolderAt(lRoot.Get(), lParts[0], aCreate);
}

// The status of aName in aServer, not following a link; false when it is
// not there.
bool StatusAt(int aServer, const std::string& aName, struct stat& aStatus) {
  return ::fstatat(aServer, aName.c_str(), &aStatus, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes aBytes as aName in aServer (a safe file replace there), for its
// owner alone.
bool ReplaceAt(int aServer, const std::string& aName, std::string_view aBytes) {
  try {
    yrn::yrnSafeReplaceFileAt(aServer, aName,
                              std::span(reinterpret_cast<const std::uint8_t*>(aBytes.data()), aBytes.size()), 0600);
    return true;
  } catch (const yrn::EyrnIo&) {
    return false;
  }
}

}  // namespace

// The reason quoted in the log at most (it names paths from the
// environment).
constexpr std::size_t cMostWhyChars = 1000;

fs::path qtnTileCacheFolderOrMemory(const TqtnTileCacheFolder& aCache) {
  if (aCache.Folder.empty())
    yrn::yrnLog(yrn::TyrnLogLevel::Warning,
                "The map keeps its tiles in memory only: " + yrn::yrnMessageExcerpt(aCache.Why, cMostWhyChars));
  return aCache.Folder;
}

std::shared_ptr<TqtnTileDiskCache> TqtnTileDiskCache::Shared(const fs::path& aFolder, std::int64_t aBound) {
  static std::mutex sLock;
  static std::map<fs::path, std::weak_ptr<TqtnTileDiskCache>> sCaches;
  std::error_code lError;
  fs::path lKey = fs::absolute(aFolder, lError).lexically_normal();
  if (lError) lKey = aFolder.lexically_normal();
  std::lock_guard lGuard(sLock);
  for (auto lIt = sCaches.begin(); lIt != sCaches.end();)
    lIt = lIt->second.expired() ? sCaches.erase(lIt) : std::next(lIt);
  if (auto lCache = sCaches[lKey].lock()) {
    lCache->SetBound(aBound);
    return lCache;
  }
  auto lCache = std::make_shared<TqtnTileDiskCache>(aFolder, aBound);
  sCaches[lKey] = lCache;
  return lCache;
}

TqtnTileDiskCache::TqtnTileDiskCache(fs::path aFolder, std::int64_t aBound)
    : fFolder(std::move(aFolder)), fBound(std::max<std::int64_t>(aBound, 0)) {}

void TqtnTileDiskCache::SetBound(std::int64_t aBound) {
  std::lock_guard lGuard(fLock);
  fBound = std::max<std::int64_t>(aBound, 0);
}

std::int64_t TqtnTileDiskCache::Charge(std::uintmax_t aSize) {
  const auto lBlock = static_cast<std::uintmax_t>(cBlockBytes);
  return static_cast<std::int64_t>((aSize + lBlock - 1) / lBlock * lBlock);
}

std::optional<std::string> TqtnTileDiskCache::Read(const fs::path& aFile, std::int32_t aDays, std::size_t aMaxBytes) {
  std::lock_guard lGuard(fLock);
  CountLocked();
  std::string lName;
  const yrn::TyrnFd lServer = OpenServerFolder(fFolder, aFile, false, lName);
  if (!lServer.Valid()) return std::nullopt;
  // One open file for the checks and the read: a name swapped in between
  // (a link, a larger file) is never read, and no more than aMaxBytes are.
  // A link is never a tile, and is left as it is.
  const yrn::TyrnFd lFile(::openat(lServer.Get(), lName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!lFile.Valid()) return std::nullopt;
  struct stat lStatus{};
  if (::fstat(lFile.Get(), &lStatus) != 0 || !S_ISREG(lStatus.st_mode)) return std::nullopt;
  const std::int64_t lAgeSeconds = (Now() - Nanoseconds(lStatus.st_mtim)) / cNanosecondsASecond;
  const bool lUsable = static_cast<std::uintmax_t>(lStatus.st_size) <= aMaxBytes &&
                       lAgeSeconds < std::int64_t{86400} * std::max<std::int32_t>(aDays, 0);
  if (!lUsable) {
    RemoveLocked(lServer.Get(), lName);
    return std::nullopt;
  }
  std::string lBytes(static_cast<std::size_t>(lStatus.st_size) + 1, '\0');
  std::size_t lRead = 0;
  while (lRead < lBytes.size()) {
    const ssize_t lGot = ::read(lFile.Get(), lBytes.data() + lRead, lBytes.size() - lRead);
    if (lGot < 0 && errno == EINTR) continue;
    if (lGot < 0) return std::nullopt;
    if (lGot == 0) break;
    lRead += static_cast<std::size_t>(lGot);
  }
  // Grown while read: the next use fetches it again.
  if (lRead > aMaxBytes || lRead > static_cast<std::size_t>(lStatus.st_size)) return std::nullopt;
  lBytes.resize(lRead);
  UseLocked(lServer.Get(), lName);
  return lBytes;
}

void TqtnTileDiskCache::Store(const fs::path& aFile, std::string_view aBytes) {
  std::lock_guard lGuard(fLock);
  CountLocked();
  std::string lName;
  const yrn::TyrnFd lServer = OpenServerFolder(fFolder, aFile, true, lName);
  if (!lServer.Valid()) return;  // the tile still shows; it is fetched again next time
  struct stat lOld{};
  const std::int64_t lOldCharge = StatusAt(lServer.Get(), lName, lOld) && S_ISREG(lOld.st_mode)
                                      ? Charge(static_cast<std::uintmax_t>(lOld.st_size))
                                      : 0;
  if (!ReplaceAt(lServer.Get(), lName, aBytes)) return;
  fBytes += Charge(aBytes.size()) - lOldCharge;
  UseLocked(lServer.Get(), lName);
  if (fBytes > fBound) TrimLocked(fBound - fBound / 8);
}

void TqtnTileDiskCache::Remove(const fs::path& aFile) {
  std::lock_guard lGuard(fLock);
  std::string lName;
  const yrn::TyrnFd lServer = OpenServerFolder(fFolder, aFile, false, lName);
  if (lServer.Valid()) RemoveLocked(lServer.Get(), lName);
}

std::int64_t TqtnTileDiskCache::Bytes() {
  std::lock_guard lGuard(fLock);
  CountLocked();
  return fBytes;
}

void TqtnTileDiskCache::CountLocked() {
  if (fCounted) return;
  fCounted = true;
  TrimLocked(fBound - fBound / 8);  // counts; trims only a folder over the bound
}

void TqtnTileDiskCache::TrimLocked(std::int64_t aTarget) {
  // The files as they are now (others may have added or deleted some).
  std::vector<TEntry> lEntries = List(fFolder);
  fBytes = 0;
  for (const TEntry& lEntry : lEntries) {
    fBytes += lEntry.fCharge;
    fLastStamp = std::max(fLastStamp, lEntry.fUsed);
  }
  if (fBytes <= fBound) return;
  std::sort(lEntries.begin(), lEntries.end(), [](const TEntry& a, const TEntry& b) {
    return std::tie(a.fUsed, a.fServer, a.fName) < std::tie(b.fUsed, b.fServer, b.fName);
  });
  const yrn::TyrnFd lRoot(::open(fFolder.c_str(), cFolderFlags));
  if (!lRoot.Valid()) return;
  for (const TEntry& lEntry : lEntries) {
    if (fBytes <= aTarget) break;
    const yrn::TyrnFd lServer = OpenFolderAt(lRoot.Get(), lEntry.fServer, false);
    // No error: it is gone (also when another got there first).
    if (lServer.Valid() && (::unlinkat(lServer.Get(), lEntry.fName.c_str(), 0) == 0 || errno == ENOENT))
      fBytes -= lEntry.fCharge;
  }
}

std::int64_t TqtnTileDiskCache::NextStampLocked() {
  fLastStamp = std::max(Now(), fLastStamp + 1);
  return fLastStamp;
}

void TqtnTileDiskCache::UseLocked(int aServer, const std::string& aName) {
  const std::int64_t lStamp = NextStampLocked();
  timespec lTimes[2];
  lTimes[0].tv_sec = static_cast<time_t>(lStamp / cNanosecondsASecond);
  lTimes[0].tv_nsec = static_cast<long>(lStamp % cNanosecondsASecond);
  lTimes[1].tv_sec = 0;
  lTimes[1].tv_nsec = UTIME_OMIT;  // the modification time stays the fetch time
  ::utimensat(aServer, aName.c_str(), lTimes, AT_SYMLINK_NOFOLLOW);
}

void TqtnTileDiskCache::RemoveLocked(int aServer, const std::string& aName) {
  struct stat lStatus{};
  if (!StatusAt(aServer, aName, lStatus) || !S_ISREG(lStatus.st_mode)) return;  // links and the like stay
  if (::unlinkat(aServer, aName.c_str(), 0) != 0) return;
  if (fCounted && IsTileName(aName)) fBytes -= Charge(static_cast<std::uintmax_t>(lStatus.st_size));
}

}  // namespace qtn
