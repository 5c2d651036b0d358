/*
 * Checks the real tree against the layer table, then exercises the parser and both checks on small
 * trees built under the temp directory. The real-tree test takes its three paths from the
 * ZELVO_ARCHITECTURE_DOC, ZELVO_LIBRARY_LIST and ZELVO_SOURCE_ROOT macros. The fixture writes each
 * library as a single .cpp holding the given source and returns its TLibraryInfo directly, so
 * CheckLayering runs without a library list. OtherFile writes files that no library lists, for
 * CheckOtherFiles. Each fixture test starts from an empty folder and removes it afterwards.
 */
#include "layering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace zelvo_arch {
namespace {

namespace fs = std::filesystem;

// Indents each problem line for the failure message; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& aLines) {
  std::string out;
  for (const std::string& line : aLines) out += "  " + line + "\n";
  return out;
}

TEST(Layering, EveryLibraryKeepsToTheLayersOfArchitectureMd) {
  const std::vector<TLayerRule> rules = ParseLayerTable(ReadFile(ZELVO_ARCHITECTURE_DOC));
  const std::vector<TLibraryInfo> libraries =
      ParseLibraryList(ReadFile(ZELVO_LIBRARY_LIST), ZELVO_SOURCE_ROOT);
  // These lower bounds stop the test from passing on an empty or half-read library list, or when
  // the sources were not found.
  ASSERT_GT(libraries.size(), 20u);
  std::size_t files = 0;
  for (const TLibraryInfo& lib : libraries) files += lib.Files.size();
  ASSERT_GT(files, 100u);
  std::vector<std::string> problems = CheckLayering(rules, libraries);
  // Other-file problems are appended after the library problems, so one failure message lists
  // both.
  for (const std::string& problem : CheckOtherFiles(rules, libraries, ZELVO_SOURCE_ROOT)) problems.push_back(problem);
  EXPECT_TRUE(problems.empty()) << "Fix the code or docs/architecture.md:\n" << Join(problems);
}

// A small tree with one library per kind of fault.
class LayeringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes from sharing a folder, and remove_all clears
    // whatever an interrupted earlier run left.
    fRoot = fs::temp_directory_path() / ("zelvo-layering-" + std::to_string(::getpid()));
    fs::remove_all(fRoot);
  }
  void TearDown() override { fs::remove_all(fRoot); }
  TLibraryInfo Library(const std::string& aName, const std::string& aFolder,
                       const std::string& aSource, std::vector<std::string> aLinks = {}) {
    const fs::path dir = fRoot / aFolder;
    fs::create_directories(dir);
    const fs::path file = dir / (aName + ".cpp");
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // check reads it.
    std::ofstream(file) << aSource;
    // Files holds only the .cpp, because headers beside it would come only from ParseLibraryList.
    return {aName, aFolder, {file.string()}, std::move(aLinks)};
  }
  // A file no library lists (a test).
  void OtherFile(const std::string& aPath, const std::string& aSource) {
    fs::create_directories((fRoot / aPath).parent_path());
    std::ofstream(fRoot / aPath) << aSource;
  }
  fs::path fRoot;
  // This is parsed like the real table: backticks, a head row and a separator row, a two-folder
  // row, and text after the blank line that must not be read.
  const std::vector<TLayerRule> fRules = ParseLayerTable(
      "<!-- layer table -->\n"
      "| layer | folders | Qt, GL, FFmpeg |\n"
      "|---|---|---|\n"
      "| 1 | `support/*` | no |\n"
      "| 2 | `ridedata/*` | no |\n"
      "| 3 | `devices/*`, `network/*` | no |\n"
      "| 4 | `render/*` | yes |\n"
      "| 4 | `render/canvas` | no |\n"
      "| 6 | `pages/*` | yes |\n"
      "| 7 | `program/*` | yes |\n"
      "\n"
      "After the table.\n");
};

TEST_F(LayeringFixture, TableRowsAndAreaRowsWin) {
  // There are eight rules from seven data rows because the devices/network row splits into two;
  // index 3 is the second of those.
  ASSERT_EQ(fRules.size(), 8u);
  EXPECT_EQ(fRules[3].Folder, "network/*");
  EXPECT_EQ(fRules[3].Layer, 3);
  EXPECT_THROW(ParseLayerTable("no table here"), std::runtime_error);
}

TEST_F(LayeringFixture, CleanTreePasses) {
  const std::vector<TLibraryInfo> libs = {
      Library("support_text", "support/text", "#include <string>\n"),
      Library("ridedata_race", "ridedata/race", "#include \"support/text/x.h\"\n", {"support_text"}),
      Library("ridedata_rides", "ridedata/rides",
              "#include \"ridedata/race/p.h\"\n#include \"ridedata/media/m.h\"\n",
              {"ridedata_race", "ridedata_media"}),
      Library("ridedata_media", "ridedata/media", "#include <cstdint>\n"),
      Library("render_hosts", "render/hosts", "#include <QWidget>\n#include \"ridedata/rides/r.h\"\n",
              {"Qt6::Widgets", "ridedata_rides"}),
      Library("pages_settings", "pages/settings", "#include \"render/hosts/h.h\"\n", {"render_hosts"}),
      Library("program_window", "program/window", "#include \"pages/settings/s.h\"\n", {"pages_settings"}),
  };
  OtherFile("pages/settings/tests/settings_test.cpp",
            "#include \"pages/settings/s.h\"\n#include \"render/hosts/h.h\"\n");
  OtherFile("program/main.cpp", "#include \"program/window/w.h\"\n#include \"pages/settings/s.h\"\n");
  EXPECT_TRUE(CheckLayering(fRules, libs).empty()) << Join(CheckLayering(fRules, libs));
  const std::vector<std::string> others = CheckOtherFiles(fRules, libs, fRoot.string());
  EXPECT_TRUE(others.empty()) << Join(others);
}

TEST_F(LayeringFixture, EachFaultIsNamed) {
  const std::vector<TLibraryInfo> libs = {
      Library("support_text", "support/text", "#include <QString>\n", {"Qt6::Core"}),
      Library("render_canvas", "render/canvas", "#include <GL/gl.h>\n", {"avcodec"}),
      Library("render_canvas_testing", "render/canvas", "#include \"support/text/t.h\"\n"),
      Library("ridedata_rides", "ridedata/rides",
              "#include \"render/canvas/c.h\"\n#include \"render/canvas/testing/r.h\"\n",
              {"render_canvas", "render_canvas_testing"}),
      Library("app_main", "app", "#include <string>\n"),
      // A page reaching into the program above the pages: its library and
      // a test beside it.
      Library("pages_settings", "pages/settings", "#include \"program/window/main_window.h\"\n", {"program_window"}),
      Library("program_window", "program/window", "#include <QWidget>\n"),
  };
  // <QTest> gives no line, because CheckOtherFiles looks only at quoted includes.
  OtherFile("pages/settings/tests/settings_test.cpp", "#include <QTest>\n#include \"program/window/main_window.h\"\n");
  std::vector<std::string> problems = CheckLayering(fRules, libs);
  for (const std::string& problem : CheckOtherFiles(fRules, libs, fRoot.string())) problems.push_back(problem);
  const std::vector<std::string> want = {
      "support_text (layer 1) support_text.cpp includes <QString>: no Qt, GL or FFmpeg in support/text",
      "support_text (layer 1) links Qt6::Core: no Qt, GL or FFmpeg in support/text",
      "render_canvas (layer 4) render_canvas.cpp includes <GL/gl.h>: no Qt, GL or FFmpeg in render/canvas",
      "render_canvas (layer 4) links avcodec: no Qt, GL or FFmpeg in render/canvas",
      "ridedata_rides (layer 2) ridedata_rides.cpp includes \"render/canvas/c.h\" of layer 4",
      "ridedata_rides (layer 2) ridedata_rides.cpp includes test support \"render/canvas/testing/r.h\"",
      "ridedata_rides (layer 2) ridedata_rides.cpp includes \"render/canvas/testing/r.h\" of layer 4",
      "ridedata_rides (layer 2) links render_canvas of layer 4",
      "ridedata_rides (layer 2) links render_canvas_testing of layer 4",
      "ridedata_rides (layer 2) links test support render_canvas_testing",
      "app_main (app): no row in the layer table",
      "pages_settings (layer 6) pages_settings.cpp includes \"program/window/main_window.h\" of layer 7",
      "pages_settings (layer 6) links program_window of layer 7",
      "pages/settings/tests/settings_test.cpp (layer 6) includes \"program/window/main_window.h\" of layer 7",
  };
  // The order is exact: libraries in list order, each library's includes before its links, then
  // the other files.
  EXPECT_EQ(problems, want) << Join(problems);
}

TEST_F(LayeringFixture, LibraryListGivesFoldersSourcesHeadersAndLinks) {
  fs::create_directories(fRoot / "render/canvas");
  std::ofstream(fRoot / "render/canvas/canvas.cpp") << "";
  std::ofstream(fRoot / "render/canvas/canvas.h") << "";
  // The folder is absolute and is made relative to the root. moc_gone.cpp does not exist, so it is
  // dropped.
  const std::vector<TLibraryInfo> libs = ParseLibraryList(
      "library render_canvas\nfolder " + (fRoot / "render/canvas").string() +
          "\nsources canvas.cpp;moc_gone.cpp\nlinks support_uitypes;support_io\n",
      fRoot.string());
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_EQ(libs[0].Folder, "render/canvas");
  // canvas.cpp plus the canvas.h found beside it.
  ASSERT_EQ(libs[0].Files.size(), 2u);
  EXPECT_EQ(libs[0].Links, (std::vector<std::string>{"support_uitypes", "support_io"}));
}

}  // namespace
}  // namespace zelvo_arch
