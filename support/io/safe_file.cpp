#include "support/io/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"

namespace yrn {

namespace {

[[noreturn]] void Fail(const std::string& aWhat, const std::filesystem::path& aPath, int aCode) {
  throw EyrnIo("yrnSafeReplaceFile: " + aWhat + " " + aPath.string() + ": " + std::strerror(aCode) +
               " (" + std::to_string(aCode) + ")");
}

std::filesystem::path FolderOf(const std::filesystem::path& aTarget) {
  return aTarget.has_parent_path() ? aTarget.parent_path() : std::filesystem::path(".");
}

// ".<name>.tmp-": the start of every temporary name of aTarget.
std::string TempPrefix(const std::filesystem::path& aTarget) { return "." + aTarget.filename().string() + ".tmp-"; }

// mkostemp's six letters or digits after the prefix.
bool IsTempName(std::string_view aName, std::string_view aPrefix) {
  if (aName.size() != aPrefix.size() + 6 || !aName.starts_with(aPrefix)) return false;
  return std::all_of(aName.begin() + static_cast<std::ptrdiff_t>(aPrefix.size()), aName.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A temporary file beside the target, locked while it is written and
// removed again unless committed.
class TTempFile {
 public:
  TTempFile(const std::filesystem::path& aTarget, std::optional<std::uint32_t> aMode) : fTarget(aTarget) {
    // A sweep of another save may take a file between its creation and its
    // lock, and remove it: then it is made again.
    for (int attempt = 0;; ++attempt) {
      std::string pattern = (FolderOf(aTarget) / (TempPrefix(aTarget) + "XXXXXX")).string();
      fFd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fFd < 0) Fail("cannot create a temporary file beside", aTarget, errno);
      fPath = pattern;
      int rc;
      do {
        rc = ::flock(fFd, LOCK_EX);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) Fail("cannot lock", fPath, errno);
      struct stat own {};
      if (::fstat(fFd, &own) != 0) Fail("cannot read the state of", fPath, errno);
      if (own.st_nlink > 0) break;
      ::close(fFd);
      fFd = -1;
      if (attempt == 10) Fail("cannot keep a temporary file beside", aTarget, ENOENT);
    }
    // The given permissions; else the old file's, and 0644 for a new file.
    struct stat st {};
    const mode_t mode = aMode                                   ? static_cast<mode_t>(*aMode & 07777)
                        : ::stat(aTarget.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                              : 0644;
    if (::fchmod(fFd, mode) != 0) Fail("cannot set the permissions of", fPath, errno);
  }
  ~TTempFile() {
    // Removed while still locked, so no sweep ever sees it unlocked.
    if (!fCommitted && !fPath.empty()) ::unlink(fPath.c_str());
    if (fFd >= 0) ::close(fFd);
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fFd; }
  const std::filesystem::path& Path() const { return fPath; }

  // Syncs, renames over the target, closes (the lock goes with the name)
  // and syncs the folder.
  void Commit() {
    Sync();
    if (::rename(fPath.c_str(), fTarget.c_str()) != 0) Fail("cannot rename the new file over", fTarget, errno);
    fCommitted = true;
    Close();
    SyncFolder();
  }

  // Syncs and moves the file to aTarget unless that name is taken; false
  // (and nothing moved) when it is.
  bool CommitIfFree(const std::filesystem::path& aTarget) {
    if (!fSynced) Sync();
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(aTarget, ec))) return false;
    if (::renameat2(AT_FDCWD, fPath.c_str(), AT_FDCWD, aTarget.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      if (errno != EINVAL && errno != ENOSYS) Fail("cannot move the copy to", aTarget, errno);
      // No RENAME_NOREPLACE on this file system: the name was free a moment ago.
      if (::rename(fPath.c_str(), aTarget.c_str()) != 0) Fail("cannot move the copy to", aTarget, errno);
    }
    fCommitted = true;
    Close();
    SyncFolder();
    return true;
  }

 private:
  void Sync() {
    if (::fsync(fFd) != 0) Fail("cannot sync", fPath, errno);
    fSynced = true;
  }

  // After the rename: the data is on disk, so a late close error changes
  // nothing that was saved.
  void Close() {
    ::close(fFd);
    fFd = -1;
  }

  void SyncFolder() {
    const int dir = ::open(FolderOf(fTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail("cannot open the folder of", fTarget, errno);
    const int rc = ::fsync(dir);
    const int code = errno;
    ::close(dir);
    if (rc != 0 && code != EINVAL) Fail("cannot sync the folder of", fTarget, code);
  }

  std::filesystem::path fTarget;
  std::filesystem::path fPath;
  int fFd = -1;
  bool fSynced = false;
  bool fCommitted = false;
};

void WriteAll(TTempFile& aTemp, std::span<const std::uint8_t> aData) {
  std::size_t written = 0;
  while (written < aData.size()) {
    const ssize_t n = ::write(aTemp.Fd(), aData.data() + written, aData.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write", aTemp.Path(), n < 0 ? errno : ENOSPC);
    written += static_cast<std::size_t>(n);
  }
}

// True when aPath is a regular file holding exactly aData.
bool Holds(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(aPath, ec))) return false;
  if (std::filesystem::file_size(aPath, ec) != aData.size() || ec) return false;
  try {
    const std::vector<std::uint8_t> bytes = yrnReadWholeFile(aPath);
    return std::equal(bytes.begin(), bytes.end(), aData.begin(), aData.end());
  } catch (const EyrnIo&) {
    return false;
  }
}

}  // namespace

void yrnRemoveLeftoverTempFiles(const std::filesystem::path& aPath) noexcept {
  try {
    const std::filesystem::path folder = FolderOf(aPath);
    const std::string prefix = TempPrefix(aPath);
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (IsTempName(it->path().filename().string(), prefix)) found.push_back(it->path());
    }
    for (const std::filesystem::path& file : found) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held {};
      struct stat named {};
      // Only a regular file nobody holds, and only the one locked here
      // (the name still leads to it).
      if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          ::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        ::unlink(file.c_str());
      }
      ::close(fd);
    }
  } catch (...) {
    // Left for a later save or load.
  }
}

void yrnSafeReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData,
                        std::optional<std::uint32_t> aMode) {
  yrnRemoveLeftoverTempFiles(aPath);
  TTempFile temp(aPath, aMode);
  WriteAll(temp, aData);
  temp.Commit();
}

std::filesystem::path yrnKeepCopyFile(const std::filesystem::path& aBase, std::span<const std::uint8_t> aData) {
  yrnRemoveLeftoverTempFiles(aBase);
  TTempFile temp(aBase, std::nullopt);
  WriteAll(temp, aData);
  for (unsigned long n = 0;; ++n) {
    const std::filesystem::path target =
        n == 0 ? aBase : std::filesystem::path(aBase.string() + "." + std::to_string(n));
    if (Holds(target, aData)) return target;  // already kept
    if (temp.CommitIfFree(target)) return target;
  }
}

bool yrnCreateNewFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(aPath, ec))) return false;
  yrnRemoveLeftoverTempFiles(aPath);
  TTempFile temp(aPath, std::nullopt);
  WriteAll(temp, aData);
  return temp.CommitIfFree(aPath);
}

bool yrnCreateNewFile(const std::filesystem::path& aPath,
                      const std::function<void(const std::filesystem::path& aTemporary)>& aWrite) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(aPath, ec))) return false;
  yrnRemoveLeftoverTempFiles(aPath);
  TTempFile temp(aPath, std::nullopt);
  aWrite(temp.Path());
  // The writer wrote through its own descriptor of the same file: syncing
  // ours syncs its data.
  return temp.CommitIfFree(aPath);
}

void yrnSafeReplaceFile(const std::filesystem::path& aPath,
                        const std::function<void(TyrnStream&)>& aWriter, std::int32_t aBufferSize,
                        std::optional<std::uint32_t> aMode) {
  yrnRemoveLeftoverTempFiles(aPath);
  TTempFile temp(aPath, aMode);
  {
    TyrnWriteCachedFileStream stream(temp.Path(), aBufferSize, temp.Fd());
    aWriter(stream);
    try {
      stream.Commit();
    } catch (const EyrnIo& e) {
      throw EyrnIo(std::string("yrnSafeReplaceFile: cannot write ") + temp.Path().string() + ": " + e.what());
    }
  }
  temp.Commit();
}

std::vector<std::uint8_t> yrnReadWholeFile(const std::filesystem::path& aPath) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    throw EyrnIo("yrnReadWholeFile: cannot open " + aPath.string() + ": " + std::strerror(code) + " (" +
                 std::to_string(code) + ")");
  }
  std::vector<std::uint8_t> data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      throw EyrnIo("yrnReadWholeFile: cannot read " + aPath.string() + ": " + std::strerror(code) + " (" +
                   std::to_string(code) + ")");
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  ::close(fd);
  return data;
}

}  // namespace yrn
