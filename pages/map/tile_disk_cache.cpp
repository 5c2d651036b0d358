#include "pages/map/tile_disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <span>
#include <system_error>
#include <tuple>
#include <vector>

#include "support/io/safe_file.h"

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

// The file's status without following a link; false when it is not there.
bool Status(const fs::path& aFile, struct stat& aStatus) { return ::lstat(aFile.c_str(), &aStatus) == 0; }

// A file descriptor closed with its owner.
struct TOpenFile {
  explicit TOpenFile(int aFd) : fFd(aFd) {}
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  ~TOpenFile() {
    if (fFd >= 0) ::close(fFd);
  }
  const int fFd;
};

bool IsTileName(const fs::path& aFile) { return aFile.extension() == ".tile"; }

struct TEntry {
  std::int64_t fUsed;
  std::int64_t fCharge;
  fs::path fFile;
};

// Every counted file: regular "*.tile" files in the folders one level down.
std::vector<TEntry> List(const fs::path& aFolder) {
  std::vector<TEntry> lEntries;
  std::error_code lError;
  for (fs::directory_iterator lServer(aFolder, lError), lEnd; !lError && lServer != lEnd; lServer.increment(lError)) {
    std::error_code lTypeError;
    if (!lServer->is_directory(lTypeError) || lServer->is_symlink(lTypeError)) continue;
    std::error_code lInner;
    for (fs::directory_iterator lFile(lServer->path(), lInner); !lInner && lFile != lEnd; lFile.increment(lInner)) {
      struct stat lStatus{};
      if (!IsTileName(lFile->path()) || !Status(lFile->path(), lStatus) || !S_ISREG(lStatus.st_mode)) continue;
      const std::int64_t lCharge = TqtnTileDiskCache::Charge(static_cast<std::uintmax_t>(lStatus.st_size));
      lEntries.push_back({Nanoseconds(lStatus.st_atim), lCharge, lFile->path()});
    }
  }
  return lEntries;
}

}  // namespace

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
  // One open file for the checks and the read: a name swapped in between
  // (a link, a larger file) is never read, and no more than aMaxBytes are.
  const TOpenFile lFile(::open(aFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int lFd = lFile.fFd;
  if (lFd < 0) {
    if (errno == ELOOP) RemoveLocked(aFile);  // a link is never a tile
    return std::nullopt;
  }
  struct stat lStatus{};
  if (::fstat(lFd, &lStatus) != 0) return std::nullopt;
  const std::int64_t lAgeSeconds = (Now() - Nanoseconds(lStatus.st_mtim)) / cNanosecondsASecond;
  const bool lUsable = S_ISREG(lStatus.st_mode) && static_cast<std::uintmax_t>(lStatus.st_size) <= aMaxBytes &&
                       lAgeSeconds < std::int64_t{86400} * std::max<std::int32_t>(aDays, 0);
  if (!lUsable) {
    RemoveLocked(aFile);
    return std::nullopt;
  }
  std::string lBytes(static_cast<std::size_t>(lStatus.st_size) + 1, '\0');
  std::size_t lRead = 0;
  while (lRead < lBytes.size()) {
    const ssize_t lGot = ::read(lFd, lBytes.data() + lRead, lBytes.size() - lRead);
    if (lGot < 0 && errno == EINTR) continue;
    if (lGot < 0) return std::nullopt;
    if (lGot == 0) break;
    lRead += static_cast<std::size_t>(lGot);
  }
  // Grown while read: the next use fetches it again.
  if (lRead > aMaxBytes || lRead > static_cast<std::size_t>(lStatus.st_size)) return std::nullopt;
  lBytes.resize(lRead);
  UseLocked(aFile);
  return lBytes;
}

void TqtnTileDiskCache::Store(const fs::path& aFile, std::string_view aBytes) {
  std::lock_guard lGuard(fLock);
  CountLocked();
  struct stat lOld{};
  const std::int64_t lOldCharge =
      Status(aFile, lOld) && S_ISREG(lOld.st_mode) ? Charge(static_cast<std::uintmax_t>(lOld.st_size)) : 0;
  try {
    fs::create_directories(aFile.parent_path());
    yrn::yrnSafeReplaceFile(aFile, std::span(reinterpret_cast<const std::uint8_t*>(aBytes.data()), aBytes.size()));
  } catch (const std::exception&) {
    return;  // the tile still shows; it is fetched again next time
  }
  fBytes += Charge(aBytes.size()) - lOldCharge;
  UseLocked(aFile);
  if (fBytes > fBound) TrimLocked(fBound - fBound / 8);
}

void TqtnTileDiskCache::Remove(const fs::path& aFile) {
  std::lock_guard lGuard(fLock);
  RemoveLocked(aFile);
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
  std::sort(lEntries.begin(), lEntries.end(),
            [](const TEntry& a, const TEntry& b) { return std::tie(a.fUsed, a.fFile) < std::tie(b.fUsed, b.fFile); });
  for (const TEntry& lEntry : lEntries) {
    if (fBytes <= aTarget) break;
    std::error_code lError;
    fs::remove(lEntry.fFile, lError);  // no error: it is gone (also when another got there first)
    if (!lError) fBytes -= lEntry.fCharge;
  }
}

std::int64_t TqtnTileDiskCache::NextStampLocked() {
  fLastStamp = std::max(Now(), fLastStamp + 1);
  return fLastStamp;
}

void TqtnTileDiskCache::UseLocked(const fs::path& aFile) {
  const std::int64_t lStamp = NextStampLocked();
  timespec lTimes[2];
  lTimes[0].tv_sec = static_cast<time_t>(lStamp / cNanosecondsASecond);
  lTimes[0].tv_nsec = static_cast<long>(lStamp % cNanosecondsASecond);
  lTimes[1].tv_sec = 0;
  lTimes[1].tv_nsec = UTIME_OMIT;  // the modification time stays the fetch time
  ::utimensat(AT_FDCWD, aFile.c_str(), lTimes, AT_SYMLINK_NOFOLLOW);
}

void TqtnTileDiskCache::RemoveLocked(const fs::path& aFile) {
  struct stat lStatus{};
  if (!Status(aFile, lStatus)) return;
  std::error_code lError;
  if (!fs::remove(aFile, lError)) return;
  if (fCounted && S_ISREG(lStatus.st_mode) && IsTileName(aFile))
    fBytes -= Charge(static_cast<std::uintmax_t>(lStatus.st_size));
}

}  // namespace qtn
