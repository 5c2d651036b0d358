#include "support/platform/version_rec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yrn {
namespace {

TEST(VersionRec, CompareDecidesOnTheFirstDifferentField) {
  const auto v = TyrnVersionRec::Parse("3.2.0.41");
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
    fDir = std::filesystem::temp_directory_path() /
           ("version_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(fDir);
    fFile = fDir / "version.ini";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }
  void Write(const std::string& aText) { std::ofstream(fFile, std::ios::binary) << aText; }

  std::filesystem::path fDir;
  std::filesystem::path fFile;
};

TEST_F(VersionIni, ReadsKeysWithoutRegardToCaseAndBlanks) {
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
    EXPECT_EQ(v.Compare(TyrnVersionRec::Parse("0.0.0.1")), 0);
  }
}

}  // namespace
}  // namespace yrn
