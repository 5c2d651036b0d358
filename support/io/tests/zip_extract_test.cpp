/*
 * Tests ZIP extraction that refuses dangerous archives. yrnExtractZipSafely unpacks an archive
 * built by the test zip writer into a destination folder, yrnCheckZipSafely applies the same
 * refusals without writing anything, and yrnIsSafeZipEntryName judges single names. The fixture
 * gives each test a fresh folder under /tmp, with "src" holding the archives and "temp" as the
 * destination. Tree lists everything except "src", so a result of just "temp" proves that a
 * refused archive wrote nothing. The tests cover bad names and entry types, count, size and name
 * limits, byte-exact output with modes, cleanup of temporary files, and links already present.
 */
#include "support/io/zip_extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/io/testing/zip_builder.h"

namespace yrn {
namespace {

using test::TyrnTestZipEntry;
namespace fs = std::filesystem;

class ZipExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-zip-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the created path afterwards; a failure
    // here stops the test.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
    fs::create_directories(fDir / "temp");
    fs::create_directories(fDir / "src");
  }
  // Removes everything each test created, the extracted files included.
  void TearDown() override { fs::remove_all(fDir); }

  // Every path below fDir except the archives' folder.
  std::vector<std::string> Tree() const {
    std::vector<std::string> lPaths;
    for (const auto& lEntry : fs::recursive_directory_iterator(fDir)) {
      const std::string lRelative = fs::relative(lEntry.path(), fDir).string();
      // rfind at position 0 is a prefix test, which drops "src" and everything below it.
      if (lRelative.rfind("src", 0) != 0) lPaths.push_back(lRelative);
    }
    // recursive_directory_iterator gives no set order, so the list is sorted before it is compared
    // with fixed vectors.
    std::sort(lPaths.begin(), lPaths.end());
    return lPaths;
  }
  static std::string Read(const fs::path& aPath) {
    std::ifstream lIn(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(lIn), {}};
  }
  static mode_t Mode(const fs::path& aPath) {
    // lstat reports a link itself rather than its target, and the mask keeps only the permission,
    // setuid, setgid and sticky bits.
    struct stat lStat {};
    EXPECT_EQ(::lstat(aPath.c_str(), &lStat), 0);
    return lStat.st_mode & 07777;
  }

  fs::path fDir;
};

// Each case pairs a harmless entry with one that could land outside the destination or create a
// non-regular file. The whole extraction must throw EyrnUnsafeArchive and leave "temp" empty, so
// even the harmless entry placed first is not unpacked. The third entry field is a st_mode:
// 0120777 is a symbolic link, 0020644 a character device and 0010644 a named pipe.
TEST_F(ZipExtract, RefusesUnsafeArchivesWritingNothing) {
  const std::string lAbsolute = (fDir / "abs.txt").string();
  struct TCase {
    const char* fWhat;
    std::vector<TyrnTestZipEntry> fEntries;
  };
  const std::vector<TCase> lCases = {
      {"parent component", {{"good.txt", "g"}, {"../x", "escape"}}},
      {"parent component inside", {{"a/../../x", "escape"}}},
      {"absolute name", {{"good.txt", "g"}, {lAbsolute, "escape"}}},
      {"backslashes", {{"a\\..\\b", "escape"}}},
      {"drive letter", {{"C:x", "escape"}}},
      {"symbolic link", {{"good.txt", "g"}, {"link", "../..", 0120777}}},
      {"character device", {{"dev", "", 0020644}}},
      {"named pipe", {{"fifo", "", 0010644}}},
      {"empty component", {{"a//b", "x"}}},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    // Every case overwrites the same archive path.
    const fs::path lArchive = fDir / "src" / "case.zip";
    test::yrnWriteTestZip(lArchive, lCase.fEntries);
    EXPECT_THROW(yrnExtractZipSafely(lArchive, fDir / "temp"), EyrnUnsafeArchive);
    EXPECT_EQ(Tree(), std::vector<std::string>{"temp"});
  }
}

// The bounds refuse the whole archive before its first file is written:
// entries (folders count), declared unpacked bytes in all, and names the
// caller does not allow. At the bound itself the archive unpacks.
TEST_F(ZipExtract, BoundsRefuseTheWholeArchiveBeforeAnythingIsWritten) {
  // Each helper sets one limit and leaves the others at their defaults.
  const auto lEntries = [](std::uint64_t aCount) {
    TyrnZipLimits lLimits;
    lLimits.fMaxEntries = aCount;
    return lLimits;
  };
  const auto lBytes = [](std::uint64_t aBytes) {
    TyrnZipLimits lLimits;
    lLimits.fMaxBytes = aBytes;
    return lLimits;
  };
  TyrnZipLimits lOnlyBridge;
  // fAllowName is asked about every name, folders included, as the "data/" case shows.
  lOnlyBridge.fAllowName = [](std::string_view aName) { return aName.starts_with("zelvo_bridge"); };
  struct TCase {
    const char* fWhat;
    std::vector<TyrnTestZipEntry> fEntries;
    TyrnZipLimits fLimits;
    bool fRefused;
  };
  // The folder "d/" counts as an entry, so three entries meet a bound of 3 and a fourth is
  // refused. Declared sizes are summed: 60+40 is exactly 100, while 60+41 is one over. A mebibyte
  // of zeros compresses to little, but its declared 1 << 20 bytes exceed 1 << 19.
  const std::vector<TCase> lCases = {
      {"three entries of three", {{"a", "a"}, {"d/", "", 0040755}, {"d/b", "b"}}, lEntries(3), false},
      {"four entries of three", {{"a", "a"}, {"d/", "", 0040755}, {"d/b", "b"}, {"c", "c"}}, lEntries(3),
       true},
      {"bytes at the bound", {{"a", std::string(60, 'a')}, {"b", std::string(40, 'b')}}, lBytes(100), false},
      {"a byte past the bound in all", {{"a", std::string(60, 'a')}, {"b", std::string(41, 'b')}},
       lBytes(100), true},
      {"one entry past the bound, well compressed", {{"a", "a"}, {"zeros", std::string(1 << 20, '\0')}},
       lBytes(1 << 19), true},
      {"allowed names", {{"zelvo_bridge", "b"}, {"zelvo_bridge_lib/x.so", "x"}}, lOnlyBridge, false},
      {"a name not allowed after allowed ones", {{"zelvo_bridge", "b"}, {"zelvo", "program"}},
       lOnlyBridge, true},
      {"a folder not allowed", {{"zelvo_bridge", "b"}, {"data/", "", 0040755}}, lOnlyBridge, true},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    // The destination is emptied so that each case's tree check sees only its own output.
    fs::remove_all(fDir / "temp");
    fs::create_directories(fDir / "temp");
    const fs::path lArchive = fDir / "src" / "case.zip";
    test::yrnWriteTestZip(lArchive, lCase.fEntries);
    if (lCase.fRefused) {
      EXPECT_THROW(yrnCheckZipSafely(lArchive, lCase.fLimits), EyrnUnsafeArchive);
      EXPECT_THROW(yrnExtractZipSafely(lArchive, fDir / "temp", lCase.fLimits), EyrnUnsafeArchive);
      EXPECT_EQ(Tree(), std::vector<std::string>{"temp"});
    } else {
      EXPECT_NO_THROW(yrnCheckZipSafely(lArchive, lCase.fLimits));
      EXPECT_NO_THROW(yrnExtractZipSafely(lArchive, fDir / "temp", lCase.fLimits));
      // More than just "temp" shows that something was unpacked.
      EXPECT_GT(Tree().size(), 1u);
    }
  }
}

// 20,000 tiny entries: refused by the default bound of 10,000 at once,
// nothing written.
TEST_F(ZipExtract, TwentyThousandEntriesAreRefusedByDefault) {
  std::vector<TyrnTestZipEntry> lEntries;
  for (int i = 0; i < 20000; ++i) lEntries.push_back({"f" + std::to_string(i), "x", 0100644, true});
  const fs::path lArchive = fDir / "src" / "many.zip";
  test::yrnWriteTestZip(lArchive, lEntries);
  EXPECT_THROW(yrnExtractZipSafely(lArchive, fDir / "temp"), EyrnUnsafeArchive);
  EXPECT_EQ(Tree(), std::vector<std::string>{"temp"});
}

TEST_F(ZipExtract, GoodArchiveExtractsByteForByte) {
  std::string lBinary;
  // 70,000 bytes of a varying pattern give a large non-text file for the byte-by-byte comparison.
  for (int i = 0; i < 70000; ++i) lBinary.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  const fs::path lArchive = fDir / "src" / "software.zip";
  test::yrnWriteTestZip(lArchive, {{"zelvo", lBinary, 0100755},
                                   {"docs/", "", 0040755},
                                   {"docs/readme.txt", "read me\r\n", 0100600},
                                   {"deep/er/file.bin", std::string("\0\1\2", 3), 0100644},
                                   {"empty.txt", ""}});
  // A stale file of the same name is replaced.
  std::ofstream(fDir / "temp" / "zelvo") << "old";
  // The count is 4 for five entries: the folder entry "docs/" is not counted, and "deep/er" is
  // created without an entry of its own.
  EXPECT_EQ(yrnExtractZipSafely(lArchive, fDir / "temp"), 4);
  EXPECT_EQ(Read(fDir / "temp" / "zelvo"), lBinary);
  EXPECT_EQ(Read(fDir / "temp" / "docs" / "readme.txt"), "read me\r\n");
  EXPECT_EQ(Read(fDir / "temp" / "deep" / "er" / "file.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(Read(fDir / "temp" / "empty.txt"), "");
  // The executable mode 0755 is kept, but readme, written as 0600, ends up as 0644.
  EXPECT_EQ(Mode(fDir / "temp" / "zelvo"), 0755u);
  EXPECT_EQ(Mode(fDir / "temp" / "docs" / "readme.txt"), 0644u);
  // No temporary or extra file remains beside the archive's contents, and the stale "zelvo" is
  // gone.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"temp", "temp/deep", "temp/deep/er", "temp/deep/er/file.bin",
                                              "temp/docs", "temp/docs/readme.txt", "temp/empty.txt",
                                              "temp/zelvo"}));
}

// Names that look like temporary files are an archive's own or the
// folder's: entries "x.tmp" then "x", an entry "y" over a folder holding
// "y.tmp". Everything is there afterwards and the count says how many of
// the archive's files are.
TEST_F(ZipExtract, NamesLikeTemporaryFilesAreKept) {
  std::ofstream(fDir / "temp" / "y.tmp") << "kept";
  const fs::path lArchive = fDir / "src" / "tmp-names.zip";
  test::yrnWriteTestZip(lArchive, {{"x.tmp", "first"},
                                   {"x", "second"},
                                   {"y", "why"},
                                   {"d/z.tmp", "z tmp"},
                                   {"d/z", "z"}});
  // Five files are counted, and the y.tmp already in the folder stays untouched while y is written
  // beside it.
  EXPECT_EQ(yrnExtractZipSafely(lArchive, fDir / "temp"), 5);
  EXPECT_EQ(Read(fDir / "temp" / "x.tmp"), "first");
  EXPECT_EQ(Read(fDir / "temp" / "x"), "second");
  EXPECT_EQ(Read(fDir / "temp" / "y"), "why");
  EXPECT_EQ(Read(fDir / "temp" / "y.tmp"), "kept");
  EXPECT_EQ(Read(fDir / "temp" / "d" / "z.tmp"), "z tmp");
  EXPECT_EQ(Read(fDir / "temp" / "d" / "z"), "z");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"temp", "temp/d", "temp/d/z", "temp/d/z.tmp", "temp/x", "temp/x.tmp",
                                              "temp/y", "temp/y.tmp"}));
}

// A killed unpack leaves its temporary files: the next unpack into their
// folder removes them, but not one that an unpack in progress holds locked,
// nor a name that only looks alike.
TEST_F(ZipExtract, LeftoversOfAKilledUnpackGoUnlessAnUnpackHoldsThem) {
  fs::create_directories(fDir / "temp" / "d");
  const auto make = [&](const fs::path& aFile) {
    std::ofstream(aFile) << "leftover";
    return aFile;
  };
  const fs::path lStale = make(fDir / "temp" / ".zelvo\\a1b2c3d4e5.part");
  const fs::path lStaleBelow = make(fDir / "temp" / "d" / ".zelvo\\zzzzzzzzzz.part");
  const fs::path lHeld = make(fDir / "temp" / ".zelvo\\held000000.part");
  const fs::path lLookAlike = make(fDir / "temp" / ".zelvo\\short.part");
  // An exclusive flock marks this file as in use by an unpack, and the cleanup must leave it
  // alone.
  const int lHolder = ::open(lHeld.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lHolder, 0);
  ASSERT_EQ(::flock(lHolder, LOCK_EX), 0);

  const fs::path lArchive = fDir / "src" / "again.zip";
  test::yrnWriteTestZip(lArchive, {{"a.txt", "a"}, {"d/b.txt", "b"}});
  EXPECT_EQ(yrnExtractZipSafely(lArchive, fDir / "temp"), 2);
  ::close(lHolder);
  EXPECT_FALSE(fs::exists(lStale));
  EXPECT_FALSE(fs::exists(lStaleBelow));
  EXPECT_TRUE(fs::exists(lHeld));
  EXPECT_TRUE(fs::exists(lLookAlike));
  EXPECT_EQ(Read(fDir / "temp" / "d" / "b.txt"), "b");
}

// "sub" already exists as a link to a folder outside "temp". Extracting "sub/x.txt" must fail with
// the general EyrnIo instead of writing through the link, and "outside" stays empty.
TEST_F(ZipExtract, NeverFollowsALinkAlreadyInTheFolder) {
  fs::create_directories(fDir / "outside");
  fs::create_directory_symlink(fDir / "outside", fDir / "temp" / "sub");
  const fs::path lArchive = fDir / "src" / "link.zip";
  test::yrnWriteTestZip(lArchive, {{"sub/x.txt", "escape"}});
  EXPECT_THROW(yrnExtractZipSafely(lArchive, fDir / "temp"), EyrnIo);
  EXPECT_TRUE(fs::is_empty(fDir / "outside"));
}

TEST_F(ZipExtract, DamagedOrMissingArchiveIsRefused) {
  // Starting with PK does not make a valid archive; that file and a missing one are both refused
  // as EyrnUnsafeArchive.
  std::ofstream(fDir / "src" / "bad.zip") << "PK this is no archive";
  EXPECT_THROW(yrnExtractZipSafely(fDir / "src" / "bad.zip", fDir / "temp"), EyrnUnsafeArchive);
  EXPECT_THROW(yrnExtractZipSafely(fDir / "src" / "missing.zip", fDir / "temp"), EyrnUnsafeArchive);
  EXPECT_EQ(Tree(), std::vector<std::string>{"temp"});
}

// A name is refused when it is empty or absolute, has "." or ".." as a whole component, contains a
// backslash, starts with a drive letter and colon, or holds a control character such as tab or
// DEL. ".." inside a longer component and a trailing slash for folders are accepted.
TEST(ZipEntryName, Rules) {
  EXPECT_TRUE(yrnIsSafeZipEntryName("a.txt"));
  EXPECT_TRUE(yrnIsSafeZipEntryName("dir/"));
  EXPECT_TRUE(yrnIsSafeZipEntryName("a/b..c/d"));
  EXPECT_TRUE(yrnIsSafeZipEntryName("ab:c"));  // a colon past the drive position is a plain character
  for (const char* lBad : {"", "/", "/a", "..", "../a", "a/..", "a/./b", "a\\b", "c:", "Z:/a", "a\tb", "a/\x7f"}) {
    EXPECT_FALSE(yrnIsSafeZipEntryName(lBad)) << lBad;
  }
}

}  // namespace
}  // namespace yrn
