/*
 * Tests version parsing and comparison, and the INI reader on files written into a temporary
 * directory per test. The INI tests cover case-insensitive section and key lookup; missing files,
 * sections and keys; the line and size limits; and lines that start with a bracket.
 */
#include "support/platform/version_rec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yrn {
namespace {

TEST(VersionRec, CompareDecidesOnTheFirstDifferentField) {
  const auto v = TyrnVersionRec::Parse("3.2.0.41");
  // Expected values follow Compare's coding: 1 when v is greater, 0 when it is smaller, 2 when
  // both are equal. The last case has larger later fields but a smaller minor, so v is greater.
  struct Case {
    const char* other;
    int expected;
  } cases[] = {
      {"3.2.0.40", 1}, {"3.2.1.0", 0}, {"3.2.0.41", 2}, {"4.0.0.0", 0}, {"2.9.9.9", 1}, {"3.1.65535.65535", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v.Compare(TyrnVersionRec::Parse(c.other)), c.expected) << c.other;
  }
}

TEST(VersionRec, ParseTable) {
  // 70000 keeps its low 16 bits (70000 - 65536 = 4464). The eleven-digit part is longer than ten
  // digits and reads as 0, and a fifth part is dropped.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2.1", "2.1.0.0"},          {"", "0.0.0.0"},          {"1.x.3.4", "1.0.3.4"},
      {"70000.0.0.0", "4464.0.0.0"}, {"1.2.3.4.5", "1.2.3.4"}, {"1..3", "1.0.3.0"},
      {"3.2.0.41", "3.2.0.41"},    {"99999999999.1", "0.1.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TyrnVersionRec::Parse(c.text).ToString(), c.expected) << '"' << c.text << '"';
  }
}

TEST(VersionRec, ProgramVersionComesFromTheBuild) {
  EXPECT_FALSE(yrnGetProgramVersion().IsEmpty());
}

class VersionIni : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the run's random seed and the test name, so tests and runs do not
    // share a file; TearDown removes the directory whole.
    fDir = std::filesystem::temp_directory_path() /
           ("version_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(fDir);
    fFile = fDir / "version.ini";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }
  // Binary mode writes the text byte for byte, keeping the CR LF line breaks some tests use.
  void Write(const std::string& aText) { std::ofstream(fFile, std::ios::binary) << aText; }

  std::filesystem::path fDir;
  std::filesystem::path fFile;
};

TEST_F(VersionIni, ReadsKeysWithoutRegardToCaseAndBlanks) {
  // The [other] section also holds software, which must not be read. The wanted key has blanks
  // around it and differs in case from the request.
  Write("; versions offered\r\n[other]\r\nsoftware=9.9.9.9\r\n[ver]\r\n Software = 3.2.0.41 \r\nZELVO_BRIDGE=1.0.2.0\r\nrides=17\r\n");
  EXPECT_EQ(yrnReadVersionFromIni(fFile, "VER", "software").ToString(), "3.2.0.41");
  EXPECT_EQ(yrnReadVersionFromIni(fFile, "VER", "zelvo_bridge").ToString(), "1.0.2.0");
  EXPECT_EQ(yrnReadIniString(fFile, "VER", "rides", ""), "17");
}

TEST_F(VersionIni, MissingKeySectionOrFileGivesZeroWhichIsSmallerThanAnyVersion) {
  Write("[VER]\nsoftware=3.2.0.41\n");
  const auto lMissingKey = yrnReadVersionFromIni(fFile, "VER", "zelvo_bridge");
  const auto lMissingSection = yrnReadVersionFromIni(fFile, "OTHER", "software");
  const auto lMissingFile = yrnReadVersionFromIni(fDir / "absent.ini", "VER", "software");
  for (const auto& v : {lMissingKey, lMissingSection, lMissingFile}) {
    EXPECT_EQ(v.ToString(), "0.0.0.0");
    // Compare returns 0 when the left side is smaller, so the zero version lies below 0.0.0.1.
    EXPECT_EQ(v.Compare(TyrnVersionRec::Parse("0.0.0.1")), 0);
  }
}

// The file comes from outside: a line over 4 KiB is skipped whole (also a
// key hidden in its tail), nothing after the first MiB is read, and a last
// line without a line break counts.
TEST_F(VersionIni, LongLinesAreSkippedAndReadingStopsAtOneMebibyte) {
  // The first line is 8 + 5000 = 5008 bytes, beyond the line limit; the software key follows on a
  // line of its own.
  const std::string lLong = "ridesdb=" + std::string(5000, '9') + "\nsoftware=1.0.0.0";
  struct TCase {
    const char* fWhat;
    std::string fText;
    std::string fKey;
    std::string fValue;
  };
  // 'ridesdb=' is 8 bytes, so the first case's line is exactly 4096 bytes. In the exact-size case
  // '[VER]\n' is 6 bytes and 'video=3' is 7, so the newlines fill the file to yrnIniMaxBytes;
  // 'video=31' is one byte more, and the reader then drops its cut last line.
  const TCase lCases[] = {
      {"a line of 4096 bytes counts", "[VER]\nridesdb=" + std::string(4096 - 8, '7') + "\n", "ridesdb",
       std::string(4096 - 8, '7')},
      {"a longer line is skipped", "[VER]\n" + lLong + "\n", "ridesdb", "-"},
      {"the line after it counts", "[VER]\n" + lLong + "\n", "software", "1.0.0.0"},
      {"a key in a long line's tail", "[VER]\n" + std::string(5000, ' ') + "video=3\n", "video", "-"},
      {"last line without a break", "[VER]\nnetconfig=4", "netconfig", "4"},
      {"a key past the first MiB", "[VER]\n" + std::string(yrnIniMaxBytes, '\n') + "video=3\n", "video", "-"},
      {"a one-line file of 2 MiB", "[VER]ridesdb=" + std::string(2u << 20, '1'), "ridesdb", "-"},
      {"a file of exactly 1 MiB: its last line counts",
       "[VER]\n" + std::string(yrnIniMaxBytes - 6 - 7, '\n') + "video=3", "video", "3"},
      {"a file one byte longer: its last line is cut at the limit",
       "[VER]\n" + std::string(yrnIniMaxBytes - 6 - 7, '\n') + "video=31", "video", "-"},
  };
  for (const TCase& lCase : lCases) {
    Write(lCase.fText);
    EXPECT_EQ(yrnReadIniString(fFile, "VER", lCase.fKey, "-"), lCase.fValue) << lCase.fWhat;
  }
}

// Lines that start with '[': a section header when they hold a ']' (named
// up to the last one), else an ordinary line; either way as the bridge INI
// writer reads them.
TEST_F(VersionIni, LinesStartingWithABracket) {
  struct TCase {
    const char* fWhat;
    std::string fText;
    std::string fKey;
    std::string fValue;
  };
  // '[VER]x]' names a section 'VER]x', so the key after it is not found in VER; the UTF-8 mark is
  // skipped only when it opens the first line.
  const TCase lCases[] = {
      {"'[' without ']' stays in the section", "[VER]\n[note\nsoftware=1\n", "software", "1"},
      {"'[' without ']' with '=' is a key", "[VER]\n[rides = 5\n", "[rides", "5"},
      {"text after the ']' is ignored", "[VER] ; offered\nsoftware=2\n", "software", "2"},
      {"named up to the last ']'", "[VER]x]\nsoftware=3\n", "software", "-"},
      {"blanks inside the brackets", "  [ VER ]  \nsoftware=4\n", "software", "4"},
      {"a header with '=' is a header", "[VER=1]\n[VER]\nsoftware=5\n", "software", "5"},
      {"the UTF-8 mark before the first header", "\xEF\xBB\xBF[VER]\nsoftware=6\n", "software", "6"},
      {"the mark only on the first line", "\n\xEF\xBB\xBF[VER]\nsoftware=7\n", "software", "-"},
  };
  for (const TCase& lCase : lCases) {
    Write(lCase.fText);
    EXPECT_EQ(yrnReadIniString(fFile, "VER", lCase.fKey, "-"), lCase.fValue) << lCase.fWhat;
  }
}

}  // namespace
}  // namespace yrn
