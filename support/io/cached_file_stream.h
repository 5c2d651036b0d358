// Buffered file streams used by every binary reader and writer.
//
// Both streams speak to the file only through absolute positioned reads and
// writes (pread/pwrite) of a whole buffer, so that the many small typed
// reads and writes of the file formats cost one system call per buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/io/stream.h"

namespace yrn {

// Default buffer of the cached streams.
constexpr std::int32_t yrnDefaultCacheSize = 16384;

// Last-error value after a cached read that got no bytes at the end of the
// file. Outside the range of errno values, so it never reads as one.
constexpr std::uint32_t yrnStreamErrorEndOfFile = 0x00010026;

class IyrnStreamErrorHandler {
 public:
  virtual ~IyrnStreamErrorHandler() = default;
  // Raises EyrnStreamError "<aPrefix>  <last error>" when the last error is
  // not 0.
  virtual void CheckLastError(const std::string& aPrefix) = 0;
};

class IyrnDisableStreamReadCache {
 public:
  virtual ~IyrnDisableStreamReadCache() = default;
  virtual void DisableReadCache() = 0;
  virtual void EnableReadCache() = 0;
};

// A file handle and one private buffer.
class TyrnBaseCachedFileStream : public TyrnStream, public IyrnStreamErrorHandler {
 public:
  ~TyrnBaseCachedFileStream() override;

  // The base moves no bytes: both raise EyrnAssertionFailed with the
  // operation's name.
  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override;
  // Never touches the file and is not limited to the file's size.
  std::int64_t Seek(std::int64_t aOffset, TyrnSeekOrigin aOrigin) override;
  std::int64_t GetSize() override { return GetFileSize(); }
  void SetSize(std::int64_t aNewSize) override;
  void CheckLastError(const std::string& aPrefix) override;

  std::uint32_t LastError() const { return fLastError; }
  const std::string& FileName() const { return fFileName; }
  std::int32_t BufferSize() const { return fBufferSize; }
  int Handle() const { return fHandle; }

 protected:
  // aHandle < 0: the stream opens the file itself (OpenHandle) and owns it.
  TyrnBaseCachedFileStream(std::string aFileName, std::int32_t aBufferSize, int aHandle);
  // Opens the file and returns a new handle; raises on failure.
  virtual int OpenHandle() = 0;
  virtual std::int64_t GetFileSize();
  // Finishes construction (cannot run in the base constructor because
  // OpenHandle is virtual).
  void InitHandle();
  // Raises EyrnStreamError: aFormat's "%s" replaced by the file name, two
  // blanks and aCode.
  [[noreturn]] void RaiseOs(const char* aFormat, int aCode) const;
  std::int64_t OsFileSize() const;

  int fHandle = -1;
  bool fOwnsHandle = false;
  std::vector<std::uint8_t> fBuffer;
  std::int32_t fBufferSize = 0;
  std::int64_t fPosition = 0;
  std::int64_t fBufferStart = 0;
  std::int64_t fBufferEnd = 0;
  std::string fFileName;
  std::uint32_t fLastError = 0;

 private:
  int fGivenHandle = -1;
};

// Reads an existing file through the buffer, within a view window.
class TyrnReadOnlyCachedFileStream final : public TyrnBaseCachedFileStream,
                                           public IyrnDisableStreamReadCache {
 public:
  explicit TyrnReadOnlyCachedFileStream(const std::filesystem::path& aFileName,
                                        std::int32_t aBufferSize = yrnDefaultCacheSize,
                                        int aHandle = -1);

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  void DisableReadCache() override { ++fCacheDisableCount; }
  void EnableReadCache() override { --fCacheDisableCount; }

  // Stream position 0 is file offset aOffset; the stream reports aLength as
  // its size. Raises EyrnAssertionFailed unless 0 <= aOffset and
  // aOffset + aLength <= the file's size.
  void SetViewWindow(std::int64_t aOffset, std::int64_t aLength);
  // Forgets the buffered bytes (the file changed underneath).
  void InvalidateBuffer() { fBufferStart = fBufferEnd = 0; }

  std::int64_t WindowOffset() const { return fWindowOffset; }
  std::int64_t WindowLength() const { return fWindowLength; }

 protected:
  int OpenHandle() override;
  std::int64_t GetFileSize() override { return fWindowLength; }

 private:
  std::int64_t fWindowOffset = 0;
  std::int64_t fWindowLength = 0;
  std::int32_t fCacheDisableCount = 0;
};

// Creates (or replaces) a file and writes it through the buffer.
//
// Bytes reach the file only at a flush. Commit() flushes, syncs the file to
// disk and raises on any failure, including one of an earlier flush; a
// writer destroyed without Commit still flushes but cannot report errors,
// so every writer whose result matters calls Commit.
class TyrnWriteCachedFileStream final : public TyrnBaseCachedFileStream,
                                        public IyrnDisableStreamReadCache {
 public:
  explicit TyrnWriteCachedFileStream(const std::filesystem::path& aFileName,
                                     std::int32_t aBufferSize = yrnDefaultCacheSize,
                                     int aHandle = -1);
  ~TyrnWriteCachedFileStream() override;

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override;
  void SetSize(std::int64_t aNewSize) override;
  void DisableReadCache() override;
  void EnableReadCache() override;

  // Writes the pending bytes; raises "FileWrite failed for %s.  <errno>".
  void Flush();
  // Flush, then fsync; raises on any failure of this or an earlier flush.
  void Commit();

  // Bytes written by the caller and not yet in the file.
  std::int64_t PendingBytes() const { return fBufferEnd - fBufferStart; }

 protected:
  int OpenHandle() override;
  std::int64_t GetFileSize() override { return fLogicalSize; }

 private:
  void EnsureReader();

  std::int64_t fLogicalSize = 0;
  std::unique_ptr<TyrnReadOnlyCachedFileStream> fReader;
  int fFailedErrno = 0;  // errno of the first failed flush, 0 when none
};

// Size of a named file without opening it; -1 when it can't be read.
std::int64_t yrnGetFileSize(const std::filesystem::path& aFileName);

}  // namespace yrn
