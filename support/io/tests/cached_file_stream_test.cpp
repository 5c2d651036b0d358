/*
 * Tests the cached file streams against real files in a fresh temporary folder. They cover reads
 * that cross buffer refills and the end of the file, a view window, uncached reads, and the exact
 * error texts for misuse and for OS failures. They also check when a writer sends its pending
 * bytes to disk, how it overwrites and reads back bytes that are still pending, and that a flush
 * error on a full device is raised again by a second Commit. ErrorText turns a thrown exception
 * into its text so that the messages can be compared.
 */
#include "support/io/cached_file_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "support/io/io_error.h"

namespace yrn {
namespace {

class CachedStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, making each test's folder unique.
    char pattern[] = "/tmp/zelvo-stream-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  // A file of aSize bytes with byte i = i mod 251.
  std::filesystem::path MakeFile(std::size_t aSize) {
    const auto path = fDir / "data.bin";
    std::ofstream out(path, std::ios::binary);
    // The pattern repeats every 251 bytes, not at any power-of-two buffer size, so a byte taken
    // from the wrong offset shows up as a wrong value.
    for (std::size_t i = 0; i < aSize; ++i) out.put(static_cast<char>(i % 251));
    return path;
  }
  std::filesystem::path fDir;
};

template <typename TFn>
std::string ErrorText(TFn aFn) {
  try {
    aFn();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so a missing error fails the comparison with a readable
  // value.
  return "<no error>";
}

TEST_F(CachedStream, ReadsAcrossBufferRefillsAndAtTheEnd) {
  const auto path = MakeFile(1000);
  struct TCase {
    std::int64_t fStart;
    std::int32_t fAsk, fGot;
  } cases[] = {{0, 10, 10}, {0, 1000, 1000}, {95, 30, 30}, {990, 50, 10}, {1000, 5, 0}, {5000, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fStart);
    // With a 64-byte buffer, the 1000-byte read needs many refills.
    TyrnReadOnlyCachedFileStream stream(path, 64);
    stream.SetPosition(c.fStart);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(c.fAsk));
    EXPECT_EQ(stream.Read(buf.data(), c.fAsk), c.fGot);
    for (std::int32_t i = 0; i < c.fGot; ++i) ASSERT_EQ(buf[static_cast<std::size_t>(i)], (c.fStart + i) % 251);
    EXPECT_EQ(stream.GetPosition(), c.fStart + c.fGot);
    if (c.fGot < c.fAsk) {
      EXPECT_EQ(stream.LastError(), yrnStreamErrorEndOfFile);
      EXPECT_NE(stream.LastError(), static_cast<std::uint32_t>(ENOSYS));
      // A short read leaves the end-of-file code as the last error, and CheckLastError turns it
      // into "Read", two spaces and the code.
      EXPECT_EQ(ErrorText([&] { stream.CheckLastError("Read"); }), "Read  " + std::to_string(yrnStreamErrorEndOfFile));
    } else {
      EXPECT_EQ(stream.LastError(), 0u);
      EXPECT_NO_THROW(stream.CheckLastError("Read"));
    }
  }
}

TEST_F(CachedStream, ViewWindowAndUncachedReads) {
  const auto path = MakeFile(1000);
  TyrnReadOnlyCachedFileStream stream(path);
  EXPECT_EQ(stream.GetSize(), 1000);
  stream.SetViewWindow(100, 50);
  EXPECT_EQ(stream.GetSize(), 50);
  // The window covers file bytes 100 to 149. Position 40 in it is file byte 140.
  EXPECT_EQ(stream.Seek(-10, TyrnSeekOrigin::End), 40);
  std::uint8_t b = 0;
  EXPECT_EQ(stream.Read(&b, 1), 1);
  EXPECT_EQ(b, 140 % 251);
  stream.DisableReadCache();
  stream.SetPosition(0);
  std::uint8_t two[2] = {};
  EXPECT_EQ(stream.Read(two, 2), 2);
  // Even with the cache off, position 0 is the start of the window, which is file byte 100.
  EXPECT_EQ(two[0], 100);
  stream.EnableReadCache();
  // Each of these windows starts before the file or ends past its 1000 bytes.
  for (auto window : {std::pair<std::int64_t, std::int64_t>{-1, 10}, {0, 1001}, {999, 2}}) {
    EXPECT_EQ(ErrorText([&] { stream.SetViewWindow(window.first, window.second); }),
              "TyrnReadOnlyCachedFileStream.SetViewWindow");
  }
  // An empty window exactly at the end of the file is allowed.
  EXPECT_NO_THROW(stream.SetViewWindow(1000, 0));
}

TEST_F(CachedStream, MisuseAndOsFailuresRaiseTheirTexts) {
  const auto path = MakeFile(10);
  TyrnReadOnlyCachedFileStream reader(path);
  EXPECT_EQ(ErrorText([&] { reader.Write("x", 1); }), "TyrnBaseCachedFileStream.Write");
  EXPECT_EQ(ErrorText([&] { reader.Seek(0, static_cast<TyrnSeekOrigin>(3)); }), "TyrnBaseCachedFileStream.Seek");
  const std::string missing = (fDir / "missing.bin").string();
  // 2 is the errno for a missing file.
  EXPECT_EQ(ErrorText([&] { TyrnReadOnlyCachedFileStream s(missing); }), "Cannot open " + missing + ".  2");
  const std::string noFolder = (fDir / "no" / "file.bin").string();
  EXPECT_EQ(ErrorText([&] { TyrnWriteCachedFileStream s(noFolder); }), "Cannot create " + noFolder + ".  2");
  EXPECT_EQ(ErrorText([&] { reader.SetSize(5); }), "SetEndOfFile for " + path.string() + ".  " + std::to_string(EINVAL));
  EXPECT_EQ(yrnGetFileSize(path), 10);
  EXPECT_EQ(yrnGetFileSize(missing), -1);
}

TEST_F(CachedStream, WriterKeepsBytesPendingUntilTheBufferMustGo) {
  const auto path = fDir / "out.bin";
  // The buffer holds exactly the 65280 bytes written, so nothing is written to the file until the
  // next byte arrives.
  TyrnWriteCachedFileStream writer(path, 65280);
  std::vector<std::uint8_t> data(65280);
  std::iota(data.begin(), data.end(), 0);
  EXPECT_EQ(writer.Write(data.data(), 65280), 65280);
  EXPECT_EQ(writer.PendingBytes(), 65280);
  EXPECT_EQ(yrnGetFileSize(path), 0);
  EXPECT_EQ(writer.Write("!", 1), 1);  // the full buffer goes out first
  EXPECT_EQ(yrnGetFileSize(path), 65280);
  EXPECT_EQ(writer.PendingBytes(), 1);
  writer.Commit();
  EXPECT_EQ(yrnGetFileSize(path), 65281);
}

TEST_F(CachedStream, WriterSeeksInsideAndBeyondItsPendingRange) {
  const auto path = fDir / "out.bin";
  {
    TyrnWriteCachedFileStream writer(path, 100);
    writer.WriteBuffer("abcdefghij", 10);
    writer.SetPosition(2);
    writer.WriteBuffer("XY", 2);  // overwrites pending bytes in the buffer
    EXPECT_EQ(writer.PendingBytes(), 10);
    EXPECT_EQ(yrnGetFileSize(path), 0);
    // Position 20 lies past the pending bytes 0 to 9, so those bytes are flushed before Z is kept.
    writer.SetPosition(20);
    writer.WriteBuffer("Z", 1);  // beyond the pending range: flush first
    EXPECT_EQ(yrnGetFileSize(path), 10);
    writer.SetPosition(4);
    writer.WriteBuffer("q", 1);
    EXPECT_EQ(writer.GetSize(), 21);  // highest position written
    writer.Commit();
  }
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The unwritten bytes 10 to 19 read back as zeros.
  EXPECT_EQ(content, std::string("abXYqfghij") + std::string(10, '\0') + "Z");
}

TEST_F(CachedStream, WriterReadsBackPendingAndFlushedBytes) {
  const auto path = fDir / "out.bin";
  TyrnWriteCachedFileStream writer(path, 8);
  // With an 8-byte buffer, part of the 13 bytes reaches the file while the rest stays pending, so
  // the read below spans both.
  writer.WriteBuffer("0123456789abc", 13);
  writer.SetPosition(3);
  char got[20] = {};
  EXPECT_EQ(writer.Read(got, 20), 10);
  EXPECT_EQ(std::string(got, 10), "3456789abc");
  EXPECT_EQ(writer.GetPosition(), 13);
  writer.WriteBuffer("de", 2);
  writer.SetPosition(11);
  EXPECT_EQ(writer.Read(got, 4), 4);
  // "bc" were written first and "de" later, and one read returns them together.
  EXPECT_EQ(std::string(got, 4), "bcde");
  writer.DisableReadCache();
  writer.SetPosition(0);
  EXPECT_EQ(writer.Read(got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "01");
  writer.EnableReadCache();
}

TEST_F(CachedStream, DestructorFlushesWithoutCommit) {
  const auto path = fDir / "out.bin";
  { TyrnWriteCachedFileStream(path).WriteBuffer("abc", 3); }
  EXPECT_EQ(yrnGetFileSize(path), 3);
}

TEST_F(CachedStream, CommitOnAFullDiskRaisesAndKeepsRaising) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TyrnWriteCachedFileStream writer("/dev/full");
  writer.WriteBuffer("abc", 3);
  // 28 is ENOSPC. The second Commit failing the same way shows the flush error is not forgotten
  // after it has been raised once.
  EXPECT_EQ(ErrorText([&] { writer.Commit(); }), "FileWrite failed for /dev/full.  28");
  EXPECT_EQ(ErrorText([&] { writer.Commit(); }), "FileWrite failed for /dev/full.  28");
}

}  // namespace
}  // namespace yrn
