#include "support/io/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/io/io_error.h"
#include "support/io/stream.h"

namespace yrn {
namespace {

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-safe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  void TearDown() override {
    ::chmod(fDir.c_str(), 0700);
    std::filesystem::remove_all(fDir);
  }
  std::size_t EntryCount() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fDir), {}));
  }
  std::filesystem::path fDir;
};

std::vector<std::uint8_t> Bytes(const std::string& aText) { return {aText.begin(), aText.end()}; }

TEST_F(SafeFile, CreatesAndReplacesLeavingNoTemporaryFile) {
  const auto path = fDir / "zelvo.data";
  yrnSafeReplaceFile(path, Bytes("first"));
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("first"));
  ::chmod(path.c_str(), 0600);
  yrnSafeReplaceFile(path, Bytes("second, longer"));
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("second, longer"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the old file's permissions stay
  yrnSafeReplaceFile(path, std::vector<std::uint8_t>{});
  EXPECT_TRUE(yrnReadWholeFile(path).empty());
  EXPECT_EQ(EntryCount(), 1u);
}

// A given mode holds for a new file and over a file of another mode, and
// the temporary file has it while the writer runs.
TEST_F(SafeFile, GivenModeReplacesTheOldFilesMode) {
  const auto path = fDir / "zelvo.data";
  auto modeOf = [](const std::filesystem::path& aPath) {
    struct stat st {};
    return ::stat(aPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000u;
  };
  yrnSafeReplaceFile(path, Bytes("first"), 0600u);
  EXPECT_EQ(modeOf(path), 0600u);
  ::chmod(path.c_str(), 0644);
  std::vector<unsigned> tempModes;
  yrnSafeReplaceFile(
      path,
      [&](TyrnStream& aStream) {
        for (const auto& entry : std::filesystem::directory_iterator(fDir)) {
          if (entry.path() != path) tempModes.push_back(modeOf(entry.path()));
        }
        aStream.WriteBuffer("second", 6);
      },
      16384, 0600u);
  EXPECT_EQ(tempModes, std::vector<unsigned>{0600u});
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("second"));
  // Without a mode the old file's stays.
  yrnSafeReplaceFile(path, Bytes("third"));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(SafeFile, StreamWriterFormAndItsFailureKeepsTheOldFile) {
  const auto path = fDir / "nckt.eav";
  yrnSafeReplaceFile(path, [](TyrnStream& aStream) { aStream.WriteBuffer("abc", 3); }, 2);
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("abc"));
  EXPECT_THROW(yrnSafeReplaceFile(path,
                                  [](TyrnStream& aStream) {
                                    aStream.WriteBuffer("xyz123", 6);
                                    throw EyrnIo("writer failed");
                                  }),
               EyrnIo);
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("abc"));
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(SafeFile, UnwritableFolderRaisesWithTheReasonAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const auto path = fDir / "zelvo.data";
  yrnSafeReplaceFile(path, Bytes("old"));
  ::chmod(fDir.c_str(), 0500);
  try {
    yrnSafeReplaceFile(path, Bytes("new"));
    ADD_FAILURE();
  } catch (const EyrnIo& e) {
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("old"));
}

TEST_F(SafeFile, KeptCopiesNeverReplaceAFile) {
  const auto base = fDir / "rides.xml.damaged";
  const auto numbered = [&base](int n) { return std::filesystem::path(base.string() + "." + std::to_string(n)); };
  EXPECT_EQ(yrnKeepCopyFile(base, Bytes("first")), base);
  EXPECT_EQ(yrnKeepCopyFile(base, Bytes("second")), numbered(1));
  // A link or folder in the way is skipped, never written through.
  std::filesystem::create_directory(numbered(2));
  ::symlink("elsewhere", numbered(3).c_str());
  EXPECT_EQ(yrnKeepCopyFile(base, Bytes("third")), numbered(4));
  // The same bytes again are not kept twice.
  EXPECT_EQ(yrnKeepCopyFile(base, Bytes("second")), numbered(1));
  EXPECT_EQ(yrnReadWholeFile(base), Bytes("first"));
  EXPECT_EQ(yrnReadWholeFile(numbered(1)), Bytes("second"));
  EXPECT_EQ(yrnReadWholeFile(numbered(4)), Bytes("third"));
  EXPECT_FALSE(std::filesystem::exists(fDir / "elsewhere"));
  EXPECT_EQ(EntryCount(), 5u);  // no temporary file left
  EXPECT_THROW(yrnKeepCopyFile(fDir / "missing" / "x.damaged", Bytes("x")), EyrnIo);
}

// A new file comes in once; a file or link already there is never written,
// also when it appears while the content is made.
TEST_F(SafeFile, NewFilesNeverReplaceOne) {
  const auto path = fDir / "ride.1080.mp4";
  const auto write = [](const std::string& aText) {
    return [aText](const std::filesystem::path& aTemporary) {
      // Writers open the temporary file themselves, or replace it.
      yrnSafeReplaceFile(aTemporary, Bytes(aText));
    };
  };
  EXPECT_TRUE(yrnCreateNewFile(path, write("first")));
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("first"));
  bool lCalled = false;
  EXPECT_FALSE(yrnCreateNewFile(path, [&](const std::filesystem::path&) { lCalled = true; }));
  EXPECT_FALSE(lCalled) << "a taken name makes no content";
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("first"));
  // Taken while the content is made.
  const auto late = fDir / "late.mp4";
  EXPECT_FALSE(yrnCreateNewFile(late, [&](const std::filesystem::path& aTemporary) {
    yrnSafeReplaceFile(late, Bytes("the rider's"));
    yrnSafeReplaceFile(aTemporary, Bytes("ours"));
  }));
  EXPECT_EQ(yrnReadWholeFile(late), Bytes("the rider's"));
  ::symlink("elsewhere", (fDir / "link.mp4").c_str());
  EXPECT_FALSE(yrnCreateNewFile(fDir / "link.mp4", write("x")));
  // A failing writer leaves nothing.
  EXPECT_THROW(yrnCreateNewFile(fDir / "failed.mp4", [](const std::filesystem::path&) { throw EyrnIo("no"); }),
               EyrnIo);
  EXPECT_EQ(EntryCount(), 3u);  // path, late, the link: no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SafeFile, MissingFolderRaises) {
  EXPECT_THROW(yrnSafeReplaceFile(fDir / "no" / "such.file", Bytes("x")), EyrnIo);
  EXPECT_THROW(yrnReadWholeFile(fDir / "missing"), EyrnIo);
}

TEST_F(SafeFile, WriterKilledHalfwayLeavesThePreviousFile) {
  const auto path = fDir / "zelvo.data";
  const std::vector<std::uint8_t> old(100000, 0x5A);
  yrnSafeReplaceFile(path, old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    yrnSafeReplaceFile(path, [](TyrnStream& aStream) {
      const std::vector<std::uint8_t> chunk(4096, 0xA5);
      for (int i = 0; i < 64; ++i) aStream.WriteBuffer(chunk.data(), 4096);
      ::raise(SIGKILL);
    }, 1000);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(yrnReadWholeFile(path), old);
}

}  // namespace
}  // namespace yrn
