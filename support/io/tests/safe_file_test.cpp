#include "support/io/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <vector>

#include "support/io/io_error.h"
#include "support/io/stream.h"
#include "support/io/testing/save_kill.h"
#include "support/io/testing/unprivileged_user.h"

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

// Group and others never get write: not from the old file (as a session
// under umask 000 left it), nor from a given mode.
TEST_F(SafeFile, TheNewFileIsNeverWritableByGroupOrOthers) {
  const auto path = fDir / "rides.xml";
  const std::pair<std::optional<std::uint32_t>, unsigned> cases[] = {
      {std::nullopt, 0644u}, {0666u, 0644u}, {0620u, 0600u}, {0775u, 0755u}};
  for (const auto& [given, expected] : cases) {
    yrnSafeReplaceFile(path, Bytes("old"));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    yrnSafeReplaceFile(path, Bytes("new"), given);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, expected) << (given ? *given : 0u);
  }
}

// Relative to an open folder: a link at the name is replaced, never written
// through, and the file gets the mode asked less group and other write.
TEST_F(SafeFile, ReplacedInAnOpenFolderALinkIsReplacedNotFollowed) {
  std::ofstream(fDir / "target") << "the rider's";
  ASSERT_EQ(::symlink("target", (fDir / "tile").c_str()), 0);
  const int folder = ::open(fDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  yrnSafeReplaceFileAt(folder, "tile", Bytes("new"), 0666);
  ::close(folder);
  EXPECT_EQ(yrnReadWholeFile(fDir / "target"), Bytes("the rider's"));
  struct stat st {};
  ASSERT_EQ(::lstat((fDir / "tile").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(yrnReadWholeFile(fDir / "tile"), Bytes("new"));
  EXPECT_EQ(EntryCount(), 2u);  // no temporary file left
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
  const auto path = fDir / "zelvo.data";
  yrnSafeReplaceFile(path, Bytes("old"));
  test::yrnAsUnprivilegedUser(fDir, [&] {
    ASSERT_EQ(::chmod(fDir.c_str(), 0500), 0);
    try {
      yrnSafeReplaceFile(path, Bytes("new"));
      ADD_FAILURE() << "the save into a read-only folder did not raise";
    } catch (const EyrnIo& e) {
      EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
  });
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("old"));
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left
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
// A new file comes in once; a file or link already there is never written,
// also when it appears while the content is made.
TEST_F(SafeFile, NewFilesNeverReplaceOne) {
  const auto path = fDir / "ride.1080.mp4";
  // A writer that opens the temporary file itself (as a video encoder does).
  const auto write = [](const std::string& aText) {
    return [aText](const std::filesystem::path& aTemporary) {
      std::ofstream(aTemporary, std::ios::binary | std::ios::trunc) << aText;
    };
  };
  EXPECT_TRUE(yrnCreateNewFile(path, write("first")));
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("first"));
  bool lCalled = false;
  EXPECT_FALSE(yrnCreateNewFile(path, [&](const std::filesystem::path&) { lCalled = true; }));
  EXPECT_FALSE(lCalled) << "a taken name makes no content";
  EXPECT_FALSE(yrnCreateNewFile(path, Bytes("second")));
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("first"));
  // Taken while the content is made.
  const auto late = fDir / "late.mp4";
  EXPECT_FALSE(yrnCreateNewFile(late, [&](const std::filesystem::path& aTemporary) {
    yrnSafeReplaceFile(late, Bytes("the rider's"));
    write("ours")(aTemporary);
  }));
  EXPECT_EQ(yrnReadWholeFile(late), Bytes("the rider's"));
  ::symlink("elsewhere", (fDir / "link.mp4").c_str());
  EXPECT_FALSE(yrnCreateNewFile(fDir / "link.mp4", write("x")));
  // The bytes form.
  EXPECT_TRUE(yrnCreateNewFile(fDir / "route.qtnd", Bytes("route")));
  EXPECT_EQ(yrnReadWholeFile(fDir / "route.qtnd"), Bytes("route"));
  // A failing writer leaves nothing.
  EXPECT_THROW(yrnCreateNewFile(fDir / "failed.mp4", [](const std::filesystem::path&) { throw EyrnIo("no"); }),
               EyrnIo);
  EXPECT_EQ(EntryCount(), 4u);  // path, late, the link, the route: no temporary file left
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

// Leftovers of killed saves go at the next save or sweep; one that a save
// in progress holds (locked) stays, and so do names that only look alike.
TEST_F(SafeFile, LeftoverTemporaryFilesGoUnlessASaveHoldsThem) {
  const auto path = fDir / "zelvo.data";
  yrnSafeReplaceFile(path, Bytes("old"));
  const auto make = [&](const std::string& aName) {
    const auto file = fDir / aName;
    yrnSafeReplaceFile(file, Bytes("leftover"));  // a plain file of that name
    return file;
  };
  const auto stale1 = make(".zelvo.data.tmp-a1B2c3");
  const auto stale2 = make(".zelvo.data.tmp-ZZZZZZ");
  const auto held = make(".zelvo.data.tmp-HeLd00");
  const auto lookAlikes = {make(".zelvo.data.tmp-abc"), make(".zelvo.data.tmp-abcdefg"), make(".zelvo.data.tmp-ab.def"),
                           make(".other.data.tmp-a1B2c3"), make("zelvo.data.tmp-a1B2c3")};
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  yrnSafeReplaceFile(path, Bytes("new"));
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("new"));
  EXPECT_FALSE(std::filesystem::exists(stale1));
  EXPECT_FALSE(std::filesystem::exists(stale2));
  EXPECT_TRUE(std::filesystem::exists(held));
  for (const auto& file : lookAlikes) EXPECT_TRUE(std::filesystem::exists(file)) << file;

  // Released: the next sweep (a load, here) takes it.
  ::close(holder);
  yrnRemoveLeftoverTempFiles(path);
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_EQ(EntryCount(), 1u + lookAlikes.size());
  // A folder or a link of that pattern is never removed.
  std::filesystem::create_directory(fDir / ".zelvo.data.tmp-folder");
  ::symlink("zelvo.data", (fDir / ".zelvo.data.tmp-link00").c_str());
  yrnRemoveLeftoverTempFiles(path);
  EXPECT_TRUE(std::filesystem::exists(fDir / ".zelvo.data.tmp-folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(fDir / ".zelvo.data.tmp-link00"));
  yrnRemoveLeftoverTempFiles(fDir / "missing" / "x");  // a missing folder raises nothing
}

// While a save writes, its temporary file is locked: a sweep (another
// save of the same file) leaves it, and the first save still lands.
TEST_F(SafeFile, ASaveInProgressKeepsItsTemporaryFile) {
  const auto path = fDir / "zelvo.data";
  yrnSafeReplaceFile(path, Bytes("old"));
  yrnSafeReplaceFile(path, [&](TyrnStream& aStream) {
    aStream.WriteBuffer("first", 5);
    ASSERT_EQ(test::yrnCountTempFiles(path), 1);
    yrnSafeReplaceFile(path, Bytes("nested"));  // sweeps first
    EXPECT_EQ(test::yrnCountTempFiles(path), 1);
  }, 2);
  EXPECT_EQ(yrnReadWholeFile(path), Bytes("first"));
  EXPECT_EQ(test::yrnCountTempFiles(path), 0);
  // A kept copy sweeps its own name's leftovers as well.
  const auto base = fDir / "rides.xml.damaged";
  yrnSafeReplaceFile(fDir / ".rides.xml.damaged.tmp-000000", Bytes("x"));
  yrnKeepCopyFile(base, Bytes("copy"));
  EXPECT_EQ(test::yrnCountTempFiles(base), 0);
}

// A child saving in a loop, killed at random moments: the file is always
// one generation whole, at most one temporary file is left, and the next
// save leaves none. Both writer forms.
std::vector<std::uint8_t> Generation(std::int32_t aGeneration) {
  std::vector<std::uint8_t> bytes(256 * 1024 + static_cast<std::size_t>(aGeneration % 97) * 1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(aGeneration * 31 + i / 4096);
  std::memcpy(bytes.data(), &aGeneration, sizeof aGeneration);
  return bytes;
}

std::int32_t LoadGeneration(const std::filesystem::path& aFile) {
  const std::vector<std::uint8_t> bytes = yrnReadWholeFile(aFile);
  std::int32_t generation = 0;
  if (bytes.size() >= sizeof generation) std::memcpy(&generation, bytes.data(), sizeof generation);
  if (generation <= 0 || bytes != Generation(generation)) throw EyrnIo("not one generation whole");
  return generation;
}

TEST_F(SafeFile, SavesKilledAtRandomLeaveOneWholeFileAndAtMostOneTemporaryFile) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "stream writer" : "bytes");
    const auto path = fDir / (streamed ? "nckt.eav" : "zelvo.data");
    test::TyrnSaveKillPlan plan;
    plan.File = path;
    plan.Kills = 100;
    plan.Seed = streamed ? 7u : 11u;
    plan.Save = [&](std::int32_t aGeneration) {
      const std::vector<std::uint8_t> bytes = Generation(aGeneration);
      if (!streamed) {
        yrnSafeReplaceFile(path, bytes);
      } else {
        yrnSafeReplaceFile(path, [&](TyrnStream& aStream) {
          for (std::size_t at = 0; at < bytes.size(); at += 1000)
            aStream.WriteBuffer(bytes.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(1000, bytes.size() - at)));
        }, 4096);
      }
    };
    plan.Load = [&] { return LoadGeneration(path); };
    const test::TyrnSaveKillReport report = test::yrnRunSaveKills(plan);
    EXPECT_EQ(report.Problems(100), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace yrn
