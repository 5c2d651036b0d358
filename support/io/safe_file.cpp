#include "support/io/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  explicit TTempFile(const std::filesystem::path& aTarget) : fTarget(aTarget) {
    const std::filesystem::path folder =
        aTarget.has_parent_path() ? aTarget.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + aTarget.filename().string() + ".tmp-XXXXXX")).string();
    fFd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fFd < 0) Fail("cannot create a temporary file beside", aTarget, errno);
    fPath = pattern;
    // The new file keeps the old one's permissions; a new file gets 0644.
    struct stat st {};
    const mode_t mode = ::stat(aTarget.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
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
    if (::fsync(fFd) != 0) Fail("cannot sync", fPath, errno);
    const int fd = fFd;
    fFd = -1;
    if (::close(fd) != 0) Fail("cannot close", fPath, errno);
    if (::rename(fPath.c_str(), fTarget.c_str()) != 0) Fail("cannot rename the new file over", fTarget, errno);
    fCommitted = true;
    const std::filesystem::path folder =
        fTarget.has_parent_path() ? fTarget.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail("cannot open the folder of", fTarget, errno);
    const int rc = ::fsync(dir);
    const int code = errno;
    ::close(dir);
    if (rc != 0 && code != EINVAL) Fail("cannot sync the folder of", fTarget, code);
  }

 private:
  std::filesystem::path fTarget;
  std::filesystem::path fPath;
  int fFd = -1;
  bool fCommitted = false;
};

}  // namespace

void yrnSafeReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData) {
  TTempFile temp(aPath);
  std::size_t written = 0;
  while (written < aData.size()) {
    const ssize_t n = ::write(temp.Fd(), aData.data() + written, aData.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write", temp.Path(), n < 0 ? errno : ENOSPC);
    written += static_cast<std::size_t>(n);
  }
  temp.Commit();
}

void yrnSafeReplaceFile(const std::filesystem::path& aPath,
                        const std::function<void(TyrnStream&)>& aWriter, std::int32_t aBufferSize) {
  TTempFile temp(aPath);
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
