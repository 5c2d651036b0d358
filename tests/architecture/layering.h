// The layering guard: the layer table of docs/architecture.md against what
// every library truly includes and links.
//
// The table is the Markdown table that follows the line
// "<!-- layer table -->": one row per folder ("support/*" for every area of
// a subsystem, or one area), its layer (1 at the bottom) and whether Qt, GL
// and FFmpeg may appear there ("yes" or "no"). An area's own row wins over
// its subsystem's "*" row.
//
// A library breaks the rules when it includes a header of, or links, a
// library of a higher layer; when Qt, GL or FFmpeg headers or libraries
// appear where its row says "no"; when a product library includes or links
// test support (a "testing/" header or a "_testing" library); or when its
// folder has no row. Every other file under a folder of the table (tests,
// header-only test support, the programs' sources) keeps to the layers
// too: it includes no header of a higher layer, so that no page (or page
// test) reaches into the program above the pages.
#pragma once

#include <string>
#include <vector>

namespace zelvo_arch {

struct TLayerRule {
  std::string Folder;  // "support/*" or "render/canvas"
  int Layer = 0;
  bool Gui = false;  // Qt, GL and FFmpeg allowed
};

struct TLibraryInfo {
  std::string Name;
  std::string Folder;              // relative to the source root ("render/canvas")
  std::vector<std::string> Files;  // sources and the headers beside them (absolute)
  std::vector<std::string> Links;  // link-line entries as CMake has them
};

// Raises std::runtime_error when the table is missing or a row is unreadable.
std::vector<TLayerRule> ParseLayerTable(const std::string& aMarkdown);

// The blocks CMake writes ("library", "folder", "sources", "links" lines);
// headers (*.h) in the folders of the sources are added to Files.
std::vector<TLibraryInfo> ParseLibraryList(const std::string& aText, const std::string& aRoot);

// One line per broken rule; empty when the tree keeps its layers.
std::vector<std::string> CheckLayering(const std::vector<TLayerRule>& aRules,
                                       const std::vector<TLibraryInfo>& aLibraries);

// The same for the include lines of every *.h and *.cpp file under aRoot's
// folders of the table that no library lists: one line per include of a
// higher layer (paths relative to aRoot).
std::vector<std::string> CheckOtherFiles(const std::vector<TLayerRule>& aRules,
                                         const std::vector<TLibraryInfo>& aLibraries, const std::string& aRoot);

std::string ReadFile(const std::string& aPath);

}  // namespace zelvo_arch
