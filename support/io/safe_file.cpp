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
#include "support/io/file_descriptor.h"
#include "support/io/io_error.h"
#include "support/io/locked_temp_file.h"

namespace yrn {

namespace {

[[noreturn]] void Fail(const std::string& aWhat, const std::filesystem::path& aPath, int aCode) {
  throw EyrnIo("yrnSafeReplaceFile: " + aWhat + " " + aPath.string() + ": " + std::strerror(aCode) +
               " (" + std::to_string(aCode) + ")");
}

std::filesystem::path FolderOf(const std::filesystem::path& aTarget) {
  return aTarget.has_parent_path() ? aTarget.parent_path() : std::filesystem::path(".");
}

// ".<name>.tmp-" and six letters or digits: the temporary names of aTarget.
TyrnTempName TempName(const std::filesystem::path& aTarget) {
  return TyrnTempName{"." + aTarget.filename().string() + ".tmp-", 6, ""};
}

// The target's folder, opened; -1 with errno set when it cannot be.
int OpenFolder(const std::filesystem::path& aTarget) {
  return ::open(FolderOf(aTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A temporary file beside the target, locked while it is written and
// removed again unless committed.
class TTempFile {
 public:
  TTempFile(const std::filesystem::path& aTarget, std::optional<std::uint32_t> aMode) : fTarget(aTarget) {
    const int dir = OpenFolder(aTarget);
    if (dir < 0) Fail("cannot create a temporary file beside", aTarget, errno);
    std::string name;
    fFd = yrnCreateLockedTempFile(dir, TempName(aTarget), name);
    const int code = errno;
    ::close(dir);
    if (fFd < 0) Fail("cannot create a temporary file beside", aTarget, code);
    fPath = FolderOf(aTarget) / name;
    // The given permissions; else the old file's, and 0644 for a new file;
    // never write for group or others.
    struct stat st {};
    const mode_t mode = (aMode                                   ? static_cast<mode_t>(*aMode & 07777)
                         : ::stat(aTarget.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                               : 0644) &
                        ~mode_t{022};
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

// Writes all of aData to aFd: 0, or the error that stopped it.
int WriteAll(int aFd, std::span<const std::uint8_t> aData) {
  std::size_t written = 0;
  while (written < aData.size()) {
    const ssize_t n = ::write(aFd, aData.data() + written, aData.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

void WriteAll(TTempFile& aTemp, std::span<const std::uint8_t> aData) {
  if (const int code = WriteAll(aTemp.Fd(), aData); code != 0) Fail("cannot write", aTemp.Path(), code);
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
  const int dir = OpenFolder(aPath);
  if (dir < 0) return;  // left for a later save or load
  yrnRemoveUnlockedTempFiles(dir, TempName(aPath));
  ::close(dir);
}

void yrnSafeReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData,
                        std::optional<std::uint32_t> aMode) {
  yrnRemoveLeftoverTempFiles(aPath);
  TTempFile temp(aPath, aMode);
  WriteAll(temp, aData);
  temp.Commit();
}

void yrnSafeReplaceFileAt(int aFolder, const std::string& aName, std::span<const std::uint8_t> aData,
                          std::uint32_t aMode) {
  const TyrnTempName pattern = TempName(aName);
  yrnRemoveUnlockedTempFiles(aFolder, pattern);
  std::string temp;
  const TyrnFd file(yrnCreateLockedTempFile(aFolder, pattern, temp));
  if (!file.Valid()) Fail("cannot create a temporary file beside", aName, errno);
  // Removed while still locked, so no sweep ever sees it unlocked.
  const auto abandon = [&](const char* aWhat, int aCode) {
    ::unlinkat(aFolder, temp.c_str(), 0);
    Fail(aWhat, aName, aCode);
  };
  if (::fchmod(file.Get(), static_cast<mode_t>(aMode & 07777) & ~mode_t{022}) != 0)
    abandon("cannot set the permissions of", errno);
  if (const int code = WriteAll(file.Get(), aData); code != 0) abandon("cannot write", code);
  if (::fsync(file.Get()) != 0) abandon("cannot sync", errno);
  if (::renameat(aFolder, temp.c_str(), aFolder, aName.c_str()) != 0) abandon("cannot rename the new file over", errno);
  if (::fsync(aFolder) != 0 && errno != EINVAL) Fail("cannot sync the folder of", aName, errno);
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
