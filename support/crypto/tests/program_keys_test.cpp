/*
 * Tests the reader of the program key file. Each test writes a keys.ini into a fresh temporary
 * folder, points yrnSetProgramKeyFile at it, then reads keys with yrnProgramKey or checks them
 * with yrnCheckProgramKeys. The cases cover hex values, comment and blank lines, every kind of
 * line end and a byte-order mark. They also cover the line numbers and reasons the check reports,
 * the cutting and escaping of key names in those reasons, caching until the file is set again,
 * reads from many threads, and the configuration file in the source tree.
 */
#include "support/crypto/program_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/text/message_excerpt.h"

namespace yrn {
namespace {

class ProgramKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the folder it
    // created.
    char pattern[] = "/tmp/zelvo-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  void TearDown() override {
    // The key file is pointed away, with an empty path, before the folder that held it is removed.
    yrnSetProgramKeyFile({});
    std::filesystem::remove_all(fDir);
  }
  std::filesystem::path Write(const std::string& aText) {
    const auto path = fDir / "keys.ini";
    std::ofstream(path, std::ios::binary) << aText;
    // Set after every write, because FileIsReadOnceUntilPointedElsewhere shows that reads are
    // cached until the file is set again.
    yrnSetProgramKeyFile(path);
    return path;
  }
  std::filesystem::path fDir;
};

TEST_F(ProgramKeys, ReadsHexValuesAndSkipsComments) {
  // Spaces and the CR around a value are ignored, and hex digits may be upper or lower case.
  Write("# comment\n; another\n\n  alpha = 00ff10Ab \r\nbeta=01\n");
  EXPECT_EQ(yrnProgramKey("alpha"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10, 0xAB}));
  // The second argument is the byte count required; 1 matches beta's single byte.
  EXPECT_EQ(yrnProgramKey("beta", 1), (std::vector<std::uint8_t>{0x01}));
}

TEST_F(ProgramKeys, MissingKeyWrongSizeAndBadLinesRaise) {
  Write("alpha = 0011\n");
  EXPECT_THROW(yrnProgramKey("gamma"), std::runtime_error);
  // alpha holds 2 bytes, so requiring 16 throws.
  EXPECT_THROW(yrnProgramKey("alpha", 16), std::runtime_error);
  // Each text breaks one rule: an odd digit count, a non-hex digit, no "=", an empty name, and a
  // name given twice.
  const char* bad[] = {"alpha = 001\n", "alpha = zz\n", "no equals sign\n", " = 00\n", "a = 00\na = 01\n"};
  for (const char* text : bad) {
    Write(text);
    EXPECT_THROW(yrnProgramKey("alpha"), std::runtime_error) << text;
  }
  yrnSetProgramKeyFile(fDir / "missing.ini");
  EXPECT_THROW(yrnProgramKey("alpha"), std::runtime_error);
}

// The start-up's check names the line at fault in plain words; a key the
// program needs must be there with its size.
TEST_F(ProgramKeys, TheCheckNamesTheLineAtFault) {
  // One needed key of 2 bytes; each case's text is checked against it.
  const TyrnNeededKey needed[] = {{"alpha", 2}};
  const struct {
    const char* Text;
    int Line;
    const char* Reason;
  } cases[] = {
      {"# keys\nalpha = 0011\n", 0, nullptr},
      {"alpha = 0011\n\ngarbage\n", 3, "line 3 is not of the form \"name = hexadecimal digits\""},
      {"alpha = 001\n", 1, "line 1 has an odd number of hexadecimal digits"},
      {"alpha = 00zz\n", 1, "line 1 holds a character that is not a hexadecimal digit"},
      {" = 00\nalpha = 0011\n", 1, "line 1 has no key name before \"=\""},
      {"alpha = 0011\n; x\nalpha = 0011\n", 3, "line 3 names the key \"alpha\" a second time"},
      {"beta = 00\n# alpha\nalpha = 001122\n", 3, "line 3 gives the key \"alpha\" 3 bytes where it needs 2"},
      {"beta = 00\n", 0, "has no line for the key \"alpha\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto path = Write(c.Text);
    const std::optional<TyrnFileProblem> problem = yrnCheckProgramKeys(needed);
    if (c.Reason == nullptr) {
      // The streamed Reason is only evaluated when the expectation fails, that is when problem
      // holds a value.
      EXPECT_FALSE(problem.has_value()) << problem->Reason;
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->File, path);
    EXPECT_EQ(problem->Line, c.Line);
    EXPECT_EQ(problem->Reason, c.Reason);
  }
  // A file that cannot be read is reported as a problem with the reason "cannot be read" rather
  // than thrown.
  yrnSetProgramKeyFile(fDir / "missing.ini");
  const auto missing = yrnCheckProgramKeys(needed);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Reason, "cannot be read");
}

// keys.ini as editors save it: any line end (LF, CR LF, a lone CR, or a
// mix), a byte-order mark, a comment on the first line as the shipped file
// has. The line at fault is the one the rider sees in the editor.
TEST_F(ProgramKeys, EveryLineEndAndAByteOrderMarkReadAsTheEditorShowsThem) {
  const TyrnNeededKey needed[] = {{"alpha", 2}};
  const struct {
    const char* What;
    const char* Text;
    int Line;  // 0: no problem, alpha reads 00 11
    const char* Reason;
  } cases[] = {
      {"LF", "# keys\nalpha = 0011\n", 0, nullptr},
      {"CR LF", "# keys\r\nalpha = 0011\r\n", 0, nullptr},
      {"lone CR", "# keys\r# more\ralpha = 0011\r", 0, nullptr},
      {"mixed", "# keys\n; more\r\n\ralpha = 0011", 0, nullptr},
      {"mark, comment first", "\xEF\xBB\xBF# keys\nalpha = 0011\n", 0, nullptr},
      {"mark, key first", "\xEF\xBB\xBF" "alpha = 0011\r\n", 0, nullptr},
      {"mark and lone CR", "\xEF\xBB\xBF# keys\ralpha = 0011\r", 0, nullptr},
      {"LF: fault on line 3", "# keys\nalpha = 0011\nbeta = 001\n", 3,
       "line 3 has an odd number of hexadecimal digits"},
      {"CR LF: fault on line 3", "# keys\r\nalpha = 0011\r\nbeta = 001\r\n", 3,
       "line 3 has an odd number of hexadecimal digits"},
      {"lone CR: fault on line 3", "# keys\ralpha = 0011\rbeta = 001\r", 3,
       "line 3 has an odd number of hexadecimal digits"},
      {"lone CR: the key's own line", "# keys\r\ralpha = 001122\r", 3,
       "line 3 gives the key \"alpha\" 3 bytes where it needs 2"},
      {"mixed: fault on line 5", "# keys\nalpha = 0011\r\n\r; x\ngarbage\r", 5,
       "line 5 is not of the form \"name = hexadecimal digits\""},
      {"LF CR: two lines", "# keys\n\rgarbage\n", 3, "line 3 is not of the form \"name = hexadecimal digits\""},
      {"mark: fault on line 2", "\xEF\xBB\xBF# keys\r\n = 00\r\n", 2, "line 2 has no key name before \"=\""},
      {"mark and lone CR: a missing key", "\xEF\xBB\xBF# keys\rbeta = 00\r", 0, "has no line for the key \"alpha\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Write(c.Text);
    const std::optional<TyrnFileProblem> problem = yrnCheckProgramKeys(needed);
    if (c.Reason == nullptr) {
      EXPECT_FALSE(problem.has_value()) << problem->Reason;
      if (!problem) {
        // The key is only read when the check passed, so a failing case reports the check alone.
        EXPECT_EQ(yrnProgramKey("alpha"), (std::vector<std::uint8_t>{0x00, 0x11}));
      }
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->Line, c.Line);
    EXPECT_EQ(problem->Reason, c.Reason);
  }
}

// A key name the rider is told of is cut to a readable length, and its
// control characters show as escapes.
TEST_F(ProgramKeys, AKeyNameInTheRidersWordsIsCutAndShowsItsControlCharacters) {
  const TyrnNeededKey needed[] = {{"alpha", 2}};
  // A 1 MiB name checks the cut: the reason shows yrnMessageExcerptChars of its characters
  // followed by "...".
  const std::string huge(1 << 20, 'k');
  const struct {
    std::string Name;
    std::string Shown;
  } cases[] = {
      {huge, std::string(yrnMessageExcerptChars, 'k') + "..."},
      {"be\x1B[2Jta\x07", "be\\x1B[2Jta\\x07"},
  };
  for (const auto& c : cases) {
    // Lone CR ends put the name's first line on 2 and its repeat on 4. The ESC and BEL bytes must
    // show as \x1B and \x07.
    Write("# keys\r" + c.Name + " = 00\ralpha = 0011\r" + c.Name + " = 01\r");
    const std::optional<TyrnFileProblem> problem = yrnCheckProgramKeys(needed);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->Line, 4);
    EXPECT_EQ(problem->Reason, "line 4 names the key \"" + c.Shown + "\" a second time");
  }
}

TEST_F(ProgramKeys, FileIsReadOnceUntilPointedElsewhere) {
  const auto path = Write("alpha = 01\n");
  EXPECT_EQ(yrnProgramKey("alpha")[0], 1);
  std::ofstream(path, std::ios::binary) << "alpha = 02\n";
  // The file on disk now says 02, yet the cached 01 is still returned.
  EXPECT_EQ(yrnProgramKey("alpha")[0], 1);
  // Setting the same path again discards the cache, so the new value is read.
  yrnSetProgramKeyFile(path);
  EXPECT_EQ(yrnProgramKey("alpha")[0], 2);
}

TEST_F(ProgramKeys, ManyThreadsSeeTheSameKey) {
  Write("alpha = 0102030405060708\n");
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint8_t>> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each of the 8 threads reads 100 times into its own slot; the slots are only compared after
      // every join.
      for (int k = 0; k < 100; ++k) got[static_cast<std::size_t>(i)] = yrnProgramKey("alpha");
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ProgramKeyFile, ShippedFileHoldsTheStringCipherIv) {
  // The environment must name the source folder; without it the test fails rather than skips.
  const char* source = std::getenv("ZELVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  yrnSetProgramKeyFile(std::filesystem::path(source) / "config" / "keys.ini");
  // 16 bytes, the size of an AES initialisation vector.
  EXPECT_EQ(yrnProgramKey("string_cipher_iv").size(), 16u);
  yrnSetProgramKeyFile({});
}

}  // namespace
}  // namespace yrn
