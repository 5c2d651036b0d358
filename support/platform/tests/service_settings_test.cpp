/*
 * Tests how service settings are read from a service.ini file in the form "name = value". The
 * fixture writes each text to a file in a temporary folder named after the process and points the
 * module at that file. TearDown clears the path again. yrnServiceSetting and yrnServiceSettingInt
 * give a setting or a default. yrnLoadServiceSettings checks the whole file and returns the first
 * problem it finds with its line number. After a failed load every setting reads as if there were
 * no file.
 */
#include "support/platform/service_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>

namespace yrn {
namespace {

class ServiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = std::filesystem::path(::testing::TempDir()) /
           ("service_settings_" + std::to_string(::getpid()));
    std::filesystem::create_directories(fDir);
  }
  void TearDown() override {
    // An empty path resets the module, so the next test does not read this test's file.
    yrnSetServiceSettingsFile({});
    std::filesystem::remove_all(fDir);
  }
  std::filesystem::path Write(const std::string& aText) {
    const auto file = fDir / "service.ini";
    // The file is written in binary mode so the CR, LF and byte-order-mark bytes reach the file
    // exactly as written.
    std::ofstream(file, std::ios::binary) << aText;
    yrnSetServiceSettingsFile(file);
    return file;
  }
  std::filesystem::path fDir;
};

TEST_F(ServiceSettingsTest, ReadsValuesCommentsAndDefaults) {
  // Covers in one text a byte-order mark, both comment markers (# and ;), spaces around the name
  // and value, a CR LF line end and an empty value.
  Write("\xEF\xBB\xBF# comment\n; other\n service_host = example.test:8080 \r\n"
        "service_scheme=http\nrace_server_address =\nrace_server_port = 7100\n");
  EXPECT_EQ(yrnServiceSetting("service_host"), "example.test:8080");
  EXPECT_EQ(yrnServiceSetting("service_scheme", "https"), "http");
  // An empty value is still a value: the default "x" is not used.
  EXPECT_EQ(yrnServiceSetting("race_server_address", "x"), "");
  EXPECT_EQ(yrnServiceSetting("map_tile_url", "none"), "none");
  // The last two arguments are the allowed range; 7100 lies inside 1..65535, so the file's value
  // is returned.
  EXPECT_EQ(yrnServiceSettingInt("race_server_port", 1, 1, 65535), 7100);
}

TEST_F(ServiceSettingsTest, IntegersOutsideTheirRangeOrNotNumbersTakeTheDefault) {
  // a and b fall outside 1..65535, c is not a whole number and d is empty, so each of them gives
  // the default 9. e is negative, but its range -10..10 allows it.
  Write("a = 0\nb = 70000\nc = 12x\nd =\ne = -5\n");
  EXPECT_EQ(yrnServiceSettingInt("a", 9, 1, 65535), 9);
  EXPECT_EQ(yrnServiceSettingInt("b", 9, 1, 65535), 9);
  EXPECT_EQ(yrnServiceSettingInt("c", 9, 1, 65535), 9);
  EXPECT_EQ(yrnServiceSettingInt("d", 9, 1, 65535), 9);
  EXPECT_EQ(yrnServiceSettingInt("e", 9, -10, 10), -5);
  EXPECT_EQ(yrnServiceSettingInt("missing", 9, 1, 65535), 9);
}

TEST_F(ServiceSettingsTest, MissingFileMeansEverySettingIsEmpty) {
  yrnSetServiceSettingsFile(fDir / "absent.ini");
  EXPECT_EQ(yrnServiceSetting("service_host"), "");
}

TEST_F(ServiceSettingsTest, MalformedLineRaises) {
  Write("service_host example\n");
  // A line with no "=" makes even a single lookup throw, not just fall back to the default.
  EXPECT_THROW(yrnServiceSetting("service_host"), std::runtime_error);
}

// The start-up's load: a damaged file is reported with its line, and every
// setting is then as without a file (every service off), with no error.
TEST_F(ServiceSettingsTest, ADamagedFileIsReportedAndLeavesEverySettingAsWithoutAFile) {
  const auto file = Write("service_host = example.test\nrace_server_port = 7200\n\ngarbage\n");
  const std::optional<TyrnFileProblem> problem = yrnLoadServiceSettings();
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->File, file);
  EXPECT_EQ(problem->Line, 4);
  EXPECT_EQ(problem->Reason, "line 4 is not of the form \"name = value\"");
  // The good first line is dropped too: after the problem service_host is empty and
  // race_server_port takes its default.
  EXPECT_EQ(yrnServiceSetting("service_host"), "");
  EXPECT_EQ(yrnServiceSettingInt("race_server_port", 7100, 1, 65535), 7100);

  std::filesystem::create_directories(fDir / "folder.ini");
  yrnSetServiceSettingsFile(fDir / "folder.ini");
  const auto unreadable = yrnLoadServiceSettings();
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(unreadable->Line, 0);
  EXPECT_EQ(unreadable->Reason, "cannot be read");
  EXPECT_EQ(yrnServiceSetting("service_host", "none"), "none");

  Write("service_host = example.test\n");
  // A good file written after a failed load loads with no problem, and its values replace the "no
  // file" state.
  EXPECT_FALSE(yrnLoadServiceSettings().has_value());
  EXPECT_EQ(yrnServiceSetting("service_host"), "example.test");
}

// service.ini as editors save it: any line end (LF, CR LF, a lone CR, or a
// mix), a byte-order mark, a comment on the first line as the shipped file
// has. The line at fault is the one the rider sees in the editor.
TEST_F(ServiceSettingsTest, EveryLineEndAndAByteOrderMarkReadAsTheEditorShowsThem) {
  const struct {
    const char* What;
    const char* Text;
    // Line is the line number the problem should report.
    int Line;  // 0: no problem, service_host and race_server_port read
  } cases[] = {
      {"LF", "# services\nservice_host = example.test\nrace_server_port = 7200\n", 0},
      {"CR LF", "# services\r\nservice_host = example.test\r\nrace_server_port = 7200\r\n", 0},
      {"lone CR", "# services\r# more\rservice_host = example.test\rrace_server_port = 7200\r", 0},
      {"mixed", "# services\n; more\r\n\rservice_host = example.test\rrace_server_port = 7200", 0},
      {"mark, comment first", "\xEF\xBB\xBF# services\nservice_host = example.test\nrace_server_port = 7200\n", 0},
      {"mark, setting first", "\xEF\xBB\xBFservice_host = example.test\r\nrace_server_port = 7200\r\n", 0},
      {"mark and lone CR", "\xEF\xBB\xBF# services\rservice_host = example.test\rrace_server_port = 7200\r", 0},
      {"LF: fault on line 3", "# services\nservice_host = example.test\ngarbage\n", 3},
      {"CR LF: fault on line 3", "# services\r\nservice_host = example.test\r\ngarbage\r\n", 3},
      {"lone CR: fault on line 3", "# services\rservice_host = example.test\rgarbage\r", 3},
      {"mixed: fault on line 5", "# services\nservice_host = example.test\r\n\r; x\ngarbage\r", 5},
      {"LF CR: two lines", "# services\n\rgarbage\n", 3},
      {"mark and lone CR: fault on line 2", "\xEF\xBB\xBF# services\rgarbage\r", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Write(c.Text);
    const std::optional<TyrnFileProblem> problem = yrnLoadServiceSettings();
    if (c.Line == 0) {
      // gtest builds the message only when the expectation fails, and that happens only when
      // problem holds a value, so problem is dereferenced only then.
      EXPECT_FALSE(problem.has_value()) << problem->Reason;
      EXPECT_EQ(yrnServiceSetting("service_host"), "example.test");
      EXPECT_EQ(yrnServiceSettingInt("race_server_port", 7100, 1, 65535), 7200);
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->Line, c.Line);
    // The reason text includes the same line number as the Line field.
    EXPECT_EQ(problem->Reason, "line " + std::to_string(c.Line) + " is not of the form \"name = value\"");
  }
}

TEST_F(ServiceSettingsTest, ShippedFileContactsNothing) {
  const char* source = std::getenv("ZELVO_SOURCE_DIR");
  // The file shipped with the source is found only through ZELVO_SOURCE_DIR, so without that
  // variable the test is skipped instead of failing.
  if (source == nullptr) GTEST_SKIP() << "ZELVO_SOURCE_DIR not set";
  yrnSetServiceSettingsFile(std::filesystem::path(source) / "config" / "service.ini");
  EXPECT_EQ(yrnServiceSetting("service_host"), "");
  EXPECT_EQ(yrnServiceSetting("race_server_address"), "");
  EXPECT_EQ(yrnServiceSetting("map_tile_url"), "");
  // With no default passed, the scheme is still "https", while the three service addresses stay
  // empty.
  EXPECT_EQ(yrnServiceSetting("service_scheme"), "https");
}

}  // namespace
}  // namespace yrn
