#include "layering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace zelvo_arch {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::string>& aLines) {
  std::string out;
  for (const std::string& line : aLines) out += "  " + line + "\n";
  return out;
}

TEST(Layering, EveryLibraryKeepsToTheLayersOfArchitectureMd) {
  const std::vector<TLayerRule> rules = ParseLayerTable(ReadFile(ZELVO_ARCHITECTURE_DOC));
  const std::vector<TLibraryInfo> libraries =
      ParseLibraryList(ReadFile(ZELVO_LIBRARY_LIST), ZELVO_SOURCE_ROOT);
  ASSERT_GT(libraries.size(), 20u);
  std::size_t files = 0;
  for (const TLibraryInfo& lib : libraries) files += lib.Files.size();
  ASSERT_GT(files, 100u);
  const std::vector<std::string> problems = CheckLayering(rules, libraries);
  EXPECT_TRUE(problems.empty()) << "Fix the code or docs/architecture.md:\n" << Join(problems);
}

// A small tree with one library per kind of fault.
class LayeringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = fs::temp_directory_path() / ("zelvo-layering-" + std::to_string(::getpid()));
    fs::remove_all(fRoot);
  }
  void TearDown() override { fs::remove_all(fRoot); }
  TLibraryInfo Library(const std::string& aName, const std::string& aFolder,
                       const std::string& aSource, std::vector<std::string> aLinks = {}) {
    const fs::path dir = fRoot / aFolder;
    fs::create_directories(dir);
    const fs::path file = dir / (aName + ".cpp");
    std::ofstream(file) << aSource;
    return {aName, aFolder, {file.string()}, std::move(aLinks)};
  }
  fs::path fRoot;
  const std::vector<TLayerRule> fRules = ParseLayerTable(
      "<!-- layer table -->\n"
      "| layer | folders | Qt, GL, FFmpeg |\n"
      "|---|---|---|\n"
      "| 1 | `support/*` | no |\n"
      "| 2 | `network/packets`, `render/media` | no |\n"
      "| 3 | `ridedata/*` | no |\n"
      "| 5 | `render/*` | yes |\n"
      "| 5 | `render/canvas` | no |\n"
      "\n"
      "After the table.\n");
};

TEST_F(LayeringFixture, TableRowsAndAreaRowsWin) {
  ASSERT_EQ(fRules.size(), 6u);
  EXPECT_EQ(fRules[2].Folder, "render/media");
  EXPECT_EQ(fRules[2].Layer, 2);
  EXPECT_THROW(ParseLayerTable("no table here"), std::runtime_error);
}

TEST_F(LayeringFixture, CleanTreePasses) {
  const std::vector<TLibraryInfo> libs = {
      Library("support_text", "support/text", "#include <string>\n"),
      Library("network_packets", "network/packets", "#include \"support/text/x.h\"\n",
              {"support_text"}),
      Library("ridedata_rides", "ridedata/rides",
              "#include \"network/packets/p.h\"\n#include \"render/media/m.h\"\n",
              {"network_packets"}),
      Library("render_media", "render/media", "#include <cstdint>\n"),
      Library("render_hosts", "render/hosts", "#include <QWidget>\n#include \"ridedata/rides/r.h\"\n",
              {"Qt6::Widgets", "ridedata_rides"}),
  };
  EXPECT_TRUE(CheckLayering(fRules, libs).empty()) << Join(CheckLayering(fRules, libs));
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
  };
  const std::vector<std::string> problems = CheckLayering(fRules, libs);
  const std::vector<std::string> want = {
      "support_text (layer 1) support_text.cpp includes <QString>: no Qt, GL or FFmpeg in support/text",
      "support_text (layer 1) links Qt6::Core: no Qt, GL or FFmpeg in support/text",
      "render_canvas (layer 5) render_canvas.cpp includes <GL/gl.h>: no Qt, GL or FFmpeg in render/canvas",
      "render_canvas (layer 5) links avcodec: no Qt, GL or FFmpeg in render/canvas",
      "ridedata_rides (layer 3) ridedata_rides.cpp includes \"render/canvas/c.h\" of layer 5",
      "ridedata_rides (layer 3) ridedata_rides.cpp includes test support \"render/canvas/testing/r.h\"",
      "ridedata_rides (layer 3) ridedata_rides.cpp includes \"render/canvas/testing/r.h\" of layer 5",
      "ridedata_rides (layer 3) links render_canvas of layer 5",
      "ridedata_rides (layer 3) links render_canvas_testing of layer 5",
      "ridedata_rides (layer 3) links test support render_canvas_testing",
      "app_main (app): no row in the layer table",
  };
  EXPECT_EQ(problems, want) << Join(problems);
}

TEST_F(LayeringFixture, LibraryListGivesFoldersSourcesHeadersAndLinks) {
  fs::create_directories(fRoot / "render/canvas");
  std::ofstream(fRoot / "render/canvas/canvas.cpp") << "";
  std::ofstream(fRoot / "render/canvas/canvas.h") << "";
  const std::vector<TLibraryInfo> libs = ParseLibraryList(
      "library render_canvas\nfolder " + (fRoot / "render/canvas").string() +
          "\nsources canvas.cpp;moc_gone.cpp\nlinks support_uitypes;support_io\n",
      fRoot.string());
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_EQ(libs[0].Folder, "render/canvas");
  ASSERT_EQ(libs[0].Files.size(), 2u);
  EXPECT_EQ(libs[0].Links, (std::vector<std::string>{"support_uitypes", "support_io"}));
}

}  // namespace
}  // namespace zelvo_arch
