/*
 * Buffered file streams over POSIX descriptors. The base holds the descriptor, either given and
 * never closed or opened by the subclass's OpenHandle in InitHandle, plus fPosition and a buffer
 * whose contents cover file positions fBufferStart to fBufferEnd. The read-only stream fills its
 * buffer with pread at fPosition plus a view-window offset. The write stream gathers bytes in its
 * buffer and writes them with pwrite in Flush; to read, it flushes and hands the read to a
 * read-only stream it creates on its own descriptor, limited to the size written so far. OS
 * failures become EyrnStreamError carrying the file name and errno.
 */
#include "support/io/cached_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/io/io_error.h"

namespace yrn {

namespace {

// Replaces only the first "%s"; a format without one comes back unchanged. For example, "Cannot
// open %s." with "a.bin" gives "Cannot open a.bin.".
std::string FormatName(const char* aFormat, const std::string& aName) {
  std::string text(aFormat);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aName);
  return text;
}

}  // namespace

// ---- TyrnBaseCachedFileStream ----------------------------------------------

TyrnBaseCachedFileStream::TyrnBaseCachedFileStream(std::string aFileName, std::int32_t aBufferSize,
                                                   int aHandle)
    : fBufferSize(aBufferSize < 1 ? yrnDefaultCacheSize : aBufferSize),
      fFileName(std::move(aFileName)),
      fGivenHandle(aHandle) {}

// Called from the subclass constructors rather than the base's, since the virtual OpenHandle would
// not reach the subclass during base construction.
void TyrnBaseCachedFileStream::InitHandle() {
  if (fGivenHandle >= 0) {
    fHandle = fGivenHandle;
    fOwnsHandle = false;
  } else {
    fHandle = OpenHandle();
    fOwnsHandle = true;
  }
  fBuffer.resize(static_cast<std::size_t>(fBufferSize));
}

TyrnBaseCachedFileStream::~TyrnBaseCachedFileStream() {
  // Closes only a descriptor this object opened; -1 marks one already closed by a failed
  // constructor.
  if (fOwnsHandle && fHandle >= 0) ::close(fHandle);
}

void TyrnBaseCachedFileStream::RaiseOs(const char* aFormat, int aCode) const {
  // The message is the formatted text, two spaces, then the numeric code.
  throw EyrnStreamError(FormatName(aFormat, fFileName) + "  " + std::to_string(aCode));
}

std::int64_t TyrnBaseCachedFileStream::OsFileSize() const {
  struct stat st {};
  if (::fstat(fHandle, &st) != 0) RaiseOs("GetFileSizeEx failed for %s.", errno);
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t TyrnBaseCachedFileStream::GetFileSize() { return OsFileSize(); }

std::int32_t TyrnBaseCachedFileStream::Read(void*, std::int32_t) {
  throw EyrnAssertionFailed("TyrnBaseCachedFileStream.Read");
}

std::int32_t TyrnBaseCachedFileStream::Write(const void*, std::int32_t) {
  throw EyrnAssertionFailed("TyrnBaseCachedFileStream.Write");
}

// Moves only fPosition and makes no OS call; a negative position is accepted here, and the later
// read or flush raises EINVAL for it.
std::int64_t TyrnBaseCachedFileStream::Seek(std::int64_t aOffset, TyrnSeekOrigin aOrigin) {
  switch (aOrigin) {
    case TyrnSeekOrigin::Beginning: fPosition = aOffset; break;
    case TyrnSeekOrigin::Current: fPosition += aOffset; break;
    case TyrnSeekOrigin::End: fPosition = GetFileSize() + aOffset; break;
    default: throw EyrnAssertionFailed("TyrnBaseCachedFileStream.Seek");
  }
  return fPosition;
}

void TyrnBaseCachedFileStream::SetSize(std::int64_t aNewSize) {
  if (aNewSize < 0 || ::ftruncate(fHandle, aNewSize) != 0)
    RaiseOs("SetEndOfFile for %s.", aNewSize < 0 ? EINVAL : errno);
  // The buffer is emptied and the position moves to the new end.
  fBufferStart = fBufferEnd = 0;
  fPosition = aNewSize;
}

void TyrnBaseCachedFileStream::CheckLastError(const std::string& aPrefix) {
  // Turns the code that Read left in fLastError into an exception; zero means the last read
  // succeeded.
  if (fLastError != 0) throw EyrnStreamError(aPrefix + "  " + std::to_string(fLastError));
}

// ---- TyrnReadOnlyCachedFileStream ------------------------------------------

TyrnReadOnlyCachedFileStream::TyrnReadOnlyCachedFileStream(const std::filesystem::path& aFileName,
                                                           std::int32_t aBufferSize, int aHandle)
    : TyrnBaseCachedFileStream(aFileName.string(), aBufferSize, aHandle) {
  InitHandle();
  try {
    fWindowOffset = 0;
    fWindowLength = OsFileSize();
  } catch (...) {
    // The base part is already built, so its destructor runs after this throw; closing here and
    // setting -1 keeps it from closing the descriptor a second time.
    if (fOwnsHandle) ::close(fHandle);
    fHandle = -1;
    throw;
  }
}

int TyrnReadOnlyCachedFileStream::OpenHandle() {
  const int fd = ::open(fFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOs("Cannot open %s.", errno);
  return fd;
}

void TyrnReadOnlyCachedFileStream::SetViewWindow(std::int64_t aOffset, std::int64_t aLength) {
  // The window must lie inside the file's current size; positions after this count from the
  // window's start.
  if (aOffset < 0 || aLength < 0 || aOffset + aLength > OsFileSize())
    throw EyrnAssertionFailed("TyrnReadOnlyCachedFileStream.SetViewWindow");
  fWindowOffset = aOffset;
  fWindowLength = aLength;
  fPosition = 0;
  fBufferStart = fBufferEnd = 0;
}

std::int32_t TyrnReadOnlyCachedFileStream::Read(void* aBuffer, std::int32_t aCount) {
  if (aCount <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(aBuffer);
  // Uncached mode makes one pread per call and may return fewer bytes than asked, with errors left
  // in fLastError instead of raised.
  if (fCacheDisableCount > 0) {
    const std::int64_t at = fPosition + fWindowOffset;
    if (at < 0) RaiseOs("SetFilePointerEx failed for %s.", EINVAL);
    const ssize_t got = ::pread(fHandle, out, static_cast<std::size_t>(aCount), at);
    if (got < 0) {
      fLastError = static_cast<std::uint32_t>(errno);
      return 0;
    }
    fLastError = 0;
    fPosition += got;
    return static_cast<std::int32_t>(got);
  }
  std::int32_t done = 0;
  std::int32_t left = aCount;
  while (left > 0) {
    // Refills only when the position lies outside the buffer; with a 4096-byte buffer holding
    // positions 4096 to 8191, position 5000 is copied from buffer index 904.
    if (fPosition < fBufferStart || fPosition >= fBufferEnd) {
      fBufferStart = fPosition;
      fBufferEnd = fPosition;
      const std::int64_t at = fBufferStart + fWindowOffset;
      if (at < 0) RaiseOs("SetFilePointerEx failed for %s.", EINVAL);
      const ssize_t got = ::pread(fHandle, fBuffer.data(), fBuffer.size(), at);
      if (got < 0) {
        fLastError = static_cast<std::uint32_t>(errno);
        break;
      }
      // At end of file the loop stops and returns the bytes copied so far, with fLastError marking
      // the end.
      if (got == 0) {
        fLastError = yrnStreamErrorEndOfFile;
        break;
      }
      fLastError = 0;
      fBufferEnd = fBufferStart + got;
    }
    // Copies no more than is left in the buffer or in the request.
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(fBufferEnd - fPosition, left));
    std::memcpy(out, fBuffer.data() + (fPosition - fBufferStart), static_cast<std::size_t>(n));
    fPosition += n;
    out += n;
    left -= n;
    done += n;
  }
  return done;
}

// ---- TyrnWriteCachedFileStream ---------------------------------------------

TyrnWriteCachedFileStream::TyrnWriteCachedFileStream(const std::filesystem::path& aFileName,
                                                     std::int32_t aBufferSize, int aHandle)
    : TyrnBaseCachedFileStream(aFileName.string(), aBufferSize, aHandle) {
  // A descriptor that is not given is created here, truncating any existing file.
  InitHandle();
}

TyrnWriteCachedFileStream::~TyrnWriteCachedFileStream() {
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report: Commit() is the way to learn of failures.
  }
  // The reader shares this stream's descriptor without owning it, so it is released before the
  // base closes it.
  fReader.reset();
}

int TyrnWriteCachedFileStream::OpenHandle() {
  const int fd = ::open(fFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) RaiseOs("Cannot create %s.", errno);
  return fd;
}

void TyrnWriteCachedFileStream::Flush() {
  const std::int64_t pending = fBufferEnd - fBufferStart;
  if (pending > 0) {
    const std::int64_t start = fBufferStart;
    // The buffer is marked empty before writing, so after a throw below the destructor's Flush
    // does not write the same bytes again.
    fBufferStart = fBufferEnd = fPosition;
    if (start < 0) {
      // Only the first failure is kept, so Commit reports it even after the exception has been
      // caught.
      if (fFailedErrno == 0) fFailedErrno = EINVAL;
      RaiseOs("SetFilePointerEx failed for %s.", EINVAL);
    }
    std::int64_t written = 0;
    while (written < pending) {
      const ssize_t n = ::pwrite(fHandle, fBuffer.data() + written,
                                 static_cast<std::size_t>(pending - written), start + written);
      // A write interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that stores zero bytes is reported as ENOSPC.
        const int code = n < 0 ? errno : ENOSPC;
        fLastError = static_cast<std::uint32_t>(code);
        if (fFailedErrno == 0) fFailedErrno = code;
        RaiseOs("FileWrite failed for %s.", code);
      }
      written += n;
    }
    fLastError = 0;
    // The reader's buffer may hold stale bytes for the range just written.
    if (fReader) fReader->InvalidateBuffer();
  }
  fBufferStart = fBufferEnd = fPosition;
}

void TyrnWriteCachedFileStream::Commit() {
  Flush();
  // Any write failure since the stream was opened makes Commit raise, even one already raised by
  // an earlier Flush.
  if (fFailedErrno != 0) RaiseOs("FileWrite failed for %s.", fFailedErrno);
  if (::fsync(fHandle) != 0) {
    const int code = errno;
    // Character devices and pipes cannot be synced; nothing is lost there.
    if (code != EINVAL && code != EROFS) {
      fFailedErrno = code;
      RaiseOs("FileWrite failed for %s.", code);
    }
  }
}

std::int32_t TyrnWriteCachedFileStream::Write(const void* aBuffer, std::int32_t aCount) {
  if (aCount <= 0) return 0;
  auto* in = static_cast<const std::uint8_t*>(aBuffer);
  std::int32_t left = aCount;
  while (left > 0) {
    // Flushes when the position lies outside the buffered range or the buffer is full; a position
    // equal to fBufferEnd appends. For example, with 4096 bytes buffered from 0, position 4096
    // flushes and a new buffer starts at 4096.
    if (fPosition < fBufferStart || fPosition > fBufferEnd ||
        fPosition == fBufferStart + fBufferSize)
      Flush();
    const std::int32_t n = static_cast<std::int32_t>(
        std::min<std::int64_t>(fBufferSize - (fPosition - fBufferStart), left));
    std::memcpy(fBuffer.data() + (fPosition - fBufferStart), in, static_cast<std::size_t>(n));
    fPosition += n;
    in += n;
    left -= n;
    // fBufferEnd only grows, so overwriting earlier bytes in the buffer keeps the later buffered
    // bytes.
    fBufferEnd = std::max(fBufferEnd, fPosition);
  }
  fLogicalSize = std::max(fLogicalSize, fPosition);
  // Always reports the full count; failures come out of Flush as exceptions.
  return aCount;
}

void TyrnWriteCachedFileStream::EnsureReader() {
  if (!fReader)
    fReader = std::make_unique<TyrnReadOnlyCachedFileStream>(fFileName, yrnDefaultCacheSize, fHandle);
}

std::int32_t TyrnWriteCachedFileStream::Read(void* aBuffer, std::int32_t aCount) {
  Flush();
  EnsureReader();
  // Reads are limited to the furthest position written; resizing the window also resets the
  // reader's position and buffer.
  if (fLogicalSize != fReader->WindowLength()) fReader->SetViewWindow(0, fLogicalSize);
  fReader->SetPosition(fPosition);
  const std::int32_t got = fReader->Read(aBuffer, aCount);
  fLastError = fReader->LastError();
  fPosition += got;
  return got;
}

void TyrnWriteCachedFileStream::SetSize(std::int64_t aNewSize) {
  // Flushes first, so bytes still buffered are not written after the truncation.
  Flush();
  TyrnBaseCachedFileStream::SetSize(aNewSize);
  fLogicalSize = aNewSize;
  if (fReader) fReader->InvalidateBuffer();
}

void TyrnWriteCachedFileStream::DisableReadCache() {
  // Creates the reader if needed, so the uncached mode is already set when reads begin.
  EnsureReader();
  fReader->DisableReadCache();
}

void TyrnWriteCachedFileStream::EnableReadCache() {
  if (fReader) fReader->EnableReadCache();
}

std::int64_t yrnGetFileSize(const std::filesystem::path& aFileName) {
  struct stat st {};
  // Returns -1 when stat fails, rather than raising.
  if (::stat(aFileName.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace yrn
