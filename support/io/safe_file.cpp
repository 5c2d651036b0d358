#include "support/io/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"

namespace yrn {

namespace {

[[noreturn]] void Fail(const std::string& aWhat, const std::filesystem::path& aPath, int aCode) {
  throw EyrnIo("yrnSafeReplaceFile: " + aWhat + " " + aPath.string() + ": " + std::strerror(aCode) +
               " (" + std::to_string(aCode) + ")");
}

// A temporary file beside the target, removed again unless committed.
class TTempFile {
 public:
  TTempFile(const std::filesystem::path& aTarget, std::optional<std::uint32_t> aMode) : fTarget(aTarget) {
    const std::filesystem::path folder =
        aTarget.has_parent_path() ? aTarget.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + aTarget.filename().string() + ".tmp-XXXXXX")).string();
    fFd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fFd < 0) Fail("cannot create a temporary file beside", aTarget, errno);
    fPath = pattern;
    // The given permissions; else the old file's, and 0644 for a new file.
    struct stat st {};
    const mode_t mode = aMode                                   ? static_cast<mode_t>(*aMode & 07777)
                        : ::stat(aTarget.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                              : 0644;
    if (::fchmod(fFd, mode) != 0) Fail("cannot set the permissions of", fPath, errno);
  }
  ~TTempFile() {
    if (fFd >= 0) ::close(fFd);
    if (!fCommitted) ::unlink(fPath.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fFd; }
  const std::filesystem::path& Path() const { return fPath; }

  // Syncs, closes, renames over the target and syncs the folder.
  void Commit() {
    SyncAndClose();
    if (::rename(fPath.c_str(), fTarget.c_str()) != 0) Fail("cannot rename the new file over", fTarget, errno);
    fCommitted = true;
    SyncFolder();
  }

  // Syncs, closes and moves the file to aTarget unless that name is taken;
  // false (and nothing moved) when it is. With aReopen the file is synced
  // under its name (a writer may have replaced it meanwhile).
  bool CommitIfFree(const std::filesystem::path& aTarget, bool aReopen = false) {
    if (aReopen && fFd >= 0) {
      ::close(fFd);
      fFd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fFd < 0) Fail("cannot open", fPath, errno);
    }
    if (fFd >= 0) SyncAndClose();
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(aTarget, ec))) return false;
    if (::renameat2(AT_FDCWD, fPath.c_str(), AT_FDCWD, aTarget.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      if (errno != EINVAL && errno != ENOSYS) Fail("cannot move the copy to", aTarget, errno);
      // No RENAME_NOREPLACE on this file system: the name was free a moment ago.
      if (::rename(fPath.c_str(), aTarget.c_str()) != 0) Fail("cannot move the copy to", aTarget, errno);
    }
    fCommitted = true;
    SyncFolder();
    return true;
  }

 private:
  void SyncAndClose() {
    if (::fsync(fFd) != 0) Fail("cannot sync", fPath, errno);
    const int fd = fFd;
    fFd = -1;
    if (::close(fd) != 0) Fail("cannot close", fPath, errno);
  }

  void SyncFolder() {
    const std::filesystem::path folder =
        fTarget.has_parent_path() ? fTarget.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail("cannot open the folder of", fTarget, errno);
    const int rc = ::fsync(dir);
    const int code = errno;
    ::close(dir);
    if (rc != 0 && code != EINVAL) Fail("cannot sync the folder of", fTarget, code);
  }

  std::filesystem::path fTarget;
  std::filesystem::path fPath;
  int fFd = -1;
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

void yrnSafeReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData,
                        std::optional<std::uint32_t> aMode) {
  TTempFile temp(aPath, aMode);
  WriteAll(temp, aData);
  temp.Commit();
}

std::filesystem::path yrnKeepCopyFile(const std::filesystem::path& aBase, std::span<const std::uint8_t> aData) {
  TTempFile temp(aBase, std::nullopt);
  WriteAll(temp, aData);
  for (unsigned long n = 0;; ++n) {
    const std::filesystem::path target =
        n == 0 ? aBase : std::filesystem::path(aBase.string() + "." + std::to_string(n));
    if (Holds(target, aData)) return target;  // already kept
    if (temp.CommitIfFree(target)) return target;
  }
}

bool yrnCreateNewFile(const std::filesystem::path& aPath,
                      const std::function<void(const std::filesystem::path& aTemporary)>& aWrite) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(aPath, ec))) return false;
  TTempFile temp(aPath, std::nullopt);
  aWrite(temp.Path());
  return temp.CommitIfFree(aPath, true);
}

void yrnSafeReplaceFile(const std::filesystem::path& aPath,
                        const std::function<void(TyrnStream&)>& aWriter, std::int32_t aBufferSize,
                        std::optional<std::uint32_t> aMode) {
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
