/*
 * Reads the layer table out of the Markdown and the library blocks out of the list CMake writes,
 * then checks each library's files and link entries, and separately every unlisted source file,
 * against those rules. ParseLayerTable and ParseLibraryList feed CheckLayering and
 * CheckOtherFiles. RuleOf is the one folder lookup both checks share, and ReadFile supplies every
 * file's text. Problems come back as readable lines in the order libraries and files are visited,
 * and parse or read errors surface as std::runtime_error. ParseLibraryList consults the file
 * system to resolve and list sources, so it has to run against the tree being checked.
 */
#include "layering.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace zelvo_arch {

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string aText) {
  const char* blanks = " \t\r`";
  aText.erase(0, aText.find_first_not_of(blanks));
  const std::size_t end = aText.find_last_not_of(blanks);
  aText.erase(end == std::string::npos ? 0 : end + 1);
  return aText;
}

// Empty parts between separators are kept, but a trailing separator adds none. For example, "| 1 |
// a | no |" gives "", " 1 ", " a ", " no ", so cell 1 is the layer, cell 2 the folders and cell 3
// the Qt column. An empty text gives no parts.
std::vector<std::string> Split(const std::string& aText, char aSeparator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(aText);
  while (std::getline(in, part, aSeparator)) parts.push_back(part);
  return parts;
}

bool EndsWith(const std::string& aText, const std::string& aTail) {
  return aText.size() >= aTail.size() &&
         aText.compare(aText.size() - aTail.size(), aTail.size(), aTail) == 0;
}

// The rule of a folder: its own row, else its subsystem's "*" row.
const TLayerRule* RuleOf(const std::vector<TLayerRule>& aRules, const std::string& aFolder) {
  for (const TLayerRule& rule : aRules) {
    if (rule.Folder == aFolder) return &rule;
  }
  const std::string subsystem = aFolder.substr(0, aFolder.find('/'));
  for (const TLayerRule& rule : aRules) {
    if (rule.Folder == subsystem + "/*" || rule.Folder == subsystem) return &rule;
  }
  return nullptr;
}

// Headers and libraries of Qt, OpenGL, EGL and FFmpeg.
const std::regex kGuiHeader(R"(^(Q[A-Za-z]+|Qt[A-Za-z]*/.*|GL/.*|GLES.*|EGL/.*|epoxy/.*|glad/.*|libav[a-z]*/.*|libsw[a-z]*/.*)$)");
// Link entries for Qt, OpenGL, EGL/GLX and the FFmpeg libraries, either as CMake imported targets
// or as bare library names. It is matched against the whole entry.
const std::regex kGuiLink(R"(^(Qt[0-9]?::.*|OpenGL::.*|GL|EGL|GLX|OpenGL|PkgConfig::(LIBAV.*|AV.*|FFMPEG.*|SWSCALE.*|EGL.*|GL.*)|av(codec|format|util|filter|device)|sw(scale|resample))$)");
// Group 1 is the opening bracket, which separates angle includes (checked against the Qt, GL and
// FFmpeg patterns) from quoted ones (checked against layers), and group 2 is the path. The pattern
// is anchored at the line start, so an include that follows other text on the line is not seen.
const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");

}  // namespace

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  // A missing or unreadable file stops the whole check with an exception rather than being
  // skipped.
  if (!in) throw std::runtime_error("cannot read " + aPath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<TLayerRule> ParseLayerTable(const std::string& aMarkdown) {
  // Only text from the marker on is read, so tables earlier in the document are ignored.
  const std::size_t marker = aMarkdown.find("<!-- layer table -->");
  if (marker == std::string::npos) throw std::runtime_error("no \"<!-- layer table -->\" line");
  std::vector<TLayerRule> rules;
  std::istringstream in(aMarkdown.substr(marker));
  std::string line;
  std::getline(in, line);  // the marker
  bool inTable = false;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    // Blank lines between the marker and the table are skipped, and the first blank line after a
    // row ends the table.
    if (trimmed.empty()) {
      if (inTable) break;
      continue;
    }
    // Any other line ends parsing, even before the first row. In that case the rules stay empty
    // and the throw below fires.
    if (trimmed.front() != '|') break;
    inTable = true;
    const std::vector<std::string> cells = Split(trimmed, '|');
    // The size check comes before the head test, so a row with fewer than three cells fails even
    // if it would have been skipped as a head.
    if (cells.size() < 4) throw std::runtime_error("unreadable layer row: " + line);
    const std::string layer = Trim(cells[1]);
    // The head row and the "|---|" separator have no leading digit and are skipped. std::stoi
    // reads only the leading digits of the layer.
    if (layer.empty() || !std::isdigit(static_cast<unsigned char>(layer.front()))) continue;  // head
    TLayerRule rule;
    rule.Layer = std::stoi(layer);
    const std::string gui = Trim(cells[3]);
    if (gui != "yes" && gui != "no") throw std::runtime_error("Qt column not yes or no: " + line);
    rule.Gui = gui == "yes";
    for (const std::string& folder : Split(cells[2], ',')) {
      rule.Folder = Trim(folder);
      if (!rule.Folder.empty()) rules.push_back(rule);
    }
  }
  if (rules.empty()) throw std::runtime_error("the layer table has no rows");
  return rules;
}

std::vector<TLibraryInfo> ParseLibraryList(const std::string& aText, const std::string& aRoot) {
  std::vector<TLibraryInfo> libraries;
  const fs::path root = fs::weakly_canonical(aRoot);
  std::istringstream in(aText);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    // A line without a space is a bare key with an empty value.
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "library") {
      libraries.push_back({});
      libraries.back().Name = value;
      continue;
    }
    // Lines before the first "library" line belong to no block and are ignored.
    if (libraries.empty()) continue;
    TLibraryInfo& lib = libraries.back();
    if (key == "folder") {
      // Stored relative to the root with forward slashes, the same form the table and the include
      // paths use.
      lib.Folder = fs::weakly_canonical(value).lexically_relative(root).generic_string();
    } else if (key == "sources") {
      std::set<std::string> files;
      for (const std::string& source : Split(value, ';')) {
        if (source.empty()) continue;
        fs::path path(source);
        // Relative sources are resolved against the library's folder, so the "folder" line must
        // come before the "sources" line of its block.
        if (path.is_relative()) path = root / lib.Folder / path;
        if (!fs::exists(path)) continue;  // generated (moc, resources)
        files.insert(path.string());
        // Every .h beside an existing source is added, without recursing into subfolders. The set
        // removes repeats when several sources share a folder and keeps Files sorted.
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
          if (entry.path().extension() == ".h") files.insert(entry.path().string());
        }
      }
      lib.Files.assign(files.begin(), files.end());
    } else if (key == "links") {
      for (const std::string& link : Split(value, ';')) {
        if (!link.empty()) lib.Links.push_back(link);
      }
    }
  }
  return libraries;
}

std::vector<std::string> CheckLayering(const std::vector<TLayerRule>& aRules,
                                       const std::vector<TLibraryInfo>& aLibraries) {
  std::vector<std::string> problems;
  // byName lets a link entry be recognised as one of the listed libraries.
  std::map<std::string, const TLibraryInfo*> byName;
  std::vector<std::string> folders;
  for (const TLibraryInfo& lib : aLibraries) {
    byName[lib.Name] = &lib;
    folders.push_back(lib.Folder);
  }
  // Longest folders first, so that "render/canvas/testing/x.h" finds
  // "render/canvas" and not "render".
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  for (const TLibraryInfo& lib : aLibraries) {
    const TLayerRule* own = RuleOf(aRules, lib.Folder);
    if (own == nullptr) {
      problems.push_back(lib.Name + " (" + lib.Folder + "): no row in the layer table");
      continue;
    }
    // Libraries whose names end in "_testing" may use test support, and all others may not.
    const bool product = !EndsWith(lib.Name, "_testing");
    const std::string who = lib.Name + " (layer " + std::to_string(own->Layer) + ")";
    for (const std::string& file : lib.Files) {
      std::istringstream text(ReadFile(file));
      std::string line;
      const std::string where = fs::path(file).filename().string();
      while (std::getline(text, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, kInclude)) continue;
        const std::string header = match[2];
        // Angle includes are checked only for Qt, GL and FFmpeg, never for layers.
        if (match[1] == "<") {
          if (!own->Gui && std::regex_match(header, kGuiHeader)) {
            problems.push_back(who + " " + where + " includes <" + header + ">: no Qt, GL or FFmpeg in " +
                               lib.Folder);
          }
          continue;
        }
        // Because the list is longest first, the first folder that prefixes the header followed by
        // '/' is the deepest matching library folder.
        const auto folder = std::find_if(folders.begin(), folders.end(), [&](const std::string& f) {
          return header.rfind(f + "/", 0) == 0;
        });
        if (folder == folders.end()) continue;  // generated or local
        // This is checked before the layer, so one include can give two lines, as
        // "render/canvas/testing/r.h" does.
        if (product && header.find("/testing/") != std::string::npos) {
          problems.push_back(who + " " + where + " includes test support \"" + header + "\"");
        }
        const TLayerRule* theirs = RuleOf(aRules, *folder);
        // Equal or lower layers pass; only a higher number breaks the rule.
        if (theirs != nullptr && theirs->Layer > own->Layer) {
          problems.push_back(who + " " + where + " includes \"" + header + "\" of layer " +
                             std::to_string(theirs->Layer));
        }
      }
    }
    for (const std::string& link : lib.Links) {
      const auto found = byName.find(link);
      // A link to a listed library is judged only by layer and test support, never against the Qt,
      // GL and FFmpeg patterns, which apply only to the other entries.
      if (found != byName.end()) {
        const TLayerRule* theirs = RuleOf(aRules, found->second->Folder);
        if (theirs != nullptr && theirs->Layer > own->Layer) {
          problems.push_back(who + " links " + link + " of layer " + std::to_string(theirs->Layer));
        }
        if (product && EndsWith(link, "_testing")) {
          problems.push_back(who + " links test support " + link);
        }
        continue;
      }
      if (!own->Gui && std::regex_match(link, kGuiLink)) {
        problems.push_back(who + " links " + link + ": no Qt, GL or FFmpeg in " + lib.Folder);
      }
    }
  }
  return problems;
}

std::vector<std::string> CheckOtherFiles(const std::vector<TLayerRule>& aRules,
                                         const std::vector<TLibraryInfo>& aLibraries, const std::string& aRoot) {
  const fs::path root = fs::weakly_canonical(aRoot);
  std::set<fs::path> listed;
  for (const TLibraryInfo& lib : aLibraries) {
    // Both sides use canonical paths, so a listed file is recognised however its path was spelled.
    for (const std::string& file : lib.Files) listed.insert(fs::weakly_canonical(file));
  }
  std::set<std::string> tops;
  for (const TLayerRule& rule : aRules) tops.insert(rule.Folder.substr(0, rule.Folder.find('/')));
  std::set<fs::path> files;
  for (const std::string& top : tops) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const fs::path extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const fs::path file = fs::weakly_canonical(entry.path());
      if (listed.count(file) == 0) files.insert(file);
    }
  }
  // A path's rule by its first two parts ("pages/settings/tests/x.cpp" is
  // under "pages/settings"); none for generated or local headers.
  const auto ruleOfPath = [&](const std::string& aPath) {
    const std::size_t second = aPath.find('/', aPath.find('/') + 1);
    return RuleOf(aRules, aPath.substr(0, second));
  };
  std::vector<std::string> problems;
  for (const fs::path& file : files) {
    const std::string relative = file.lexically_relative(root).generic_string();
    const TLayerRule* own = ruleOfPath(relative);
    // A file whose top folder has only area rows, and that lies outside those areas, has no rule
    // and is skipped.
    if (own == nullptr) continue;
    std::istringstream text(ReadFile(file.string()));
    std::string line;
    while (std::getline(text, line)) {
      std::smatch match;
      // Only quoted includes count here; this check applies no Qt or test-support rules.
      if (!std::regex_search(line, match, kInclude) || match[1] != "\"") continue;
      const std::string header = match[2];
      if (header.find('/') == std::string::npos) continue;  // local
      const TLayerRule* theirs = ruleOfPath(header);
      if (theirs != nullptr && theirs->Layer > own->Layer) {
        problems.push_back(relative + " (layer " + std::to_string(own->Layer) + ") includes \"" + header +
                           "\" of layer " + std::to_string(theirs->Layer));
      }
    }
  }
  return problems;
}

}  // namespace zelvo_arch
