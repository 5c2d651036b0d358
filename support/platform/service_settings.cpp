/*
 * Reads the "name = value" settings file once into a map kept in a mutex-guarded function-local
 * store. The file is found beside the executable or under ZELVO_SOURCE_DIR, unless a test path
 * overrides it. yrnServiceSetting loads the file on first use and throws on a bad one.
 * yrnLoadServiceSettings loads it at once and turns a bad file into an empty map plus a reported
 * problem. Changing the path drops the cached map, so the next read loads the file again.
 */
#include "support/platform/service_settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/text/ascii_text.h"
#include "support/text/text_lines.h"

namespace yrn {

namespace {

using TSettings = std::map<std::string, std::string, std::less<>>;

// An unset fSettings means not read yet; an empty map means read and holding no settings.
struct TSettingsStore {
  std::mutex fLock;
  std::filesystem::path fOverride;
  std::optional<TSettings> fSettings;
};

TSettingsStore& Store() {
  static TSettingsStore store;
  return store;
}

// The settings file beside the program or in the source tree; empty when
// there is none.
std::filesystem::path FindSettingsFile() {
  std::error_code ec;
  std::vector<std::filesystem::path> tried;
  // Without /proc the executable's folder is skipped, and only the source-tree path is tried.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    tried.push_back(exe.parent_path() / "service.ini");
    tried.push_back(exe.parent_path() / "config" / "service.ini");
  }
  if (const char* source = std::getenv("ZELVO_SOURCE_DIR"); source != nullptr && *source != '\0')
    tried.push_back(std::filesystem::path(source) / "config" / "service.ini");
  for (const auto& path : tried)
    if (std::filesystem::is_regular_file(path, ec)) return path;
  return {};
}

TSettings ReadSettingsFile(const std::filesystem::path& aFile) {
  TSettings settings;
  std::error_code ec;
  // A missing file is no error: an empty map makes every lookup return its default.
  if (aFile.empty() || !std::filesystem::exists(aFile, ec)) return settings;
  std::ifstream in(aFile, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(aFile, ec))
    throw EyrnFileProblem("yrnServiceSetting: cannot read " + aFile.string(), aFile, 0, "cannot be read");
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int number = 0;
  // Line numbers count every line, comments and blank lines included, so they match an editor's.
  for (const std::string_view line : yrnTextLines(whole)) {
    ++number;
    const std::string_view text = yrnTrimBlanks(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
      throw EyrnFileProblem("yrnServiceSetting: no \"name = value\" in " + aFile.string() + " line " + std::to_string(number), aFile,
            number, "line " + std::to_string(number) + " is not of the form \"name = value\"");
    std::string name(yrnTrimBlanks(text.substr(0, eq)));
    std::string value(yrnTrimBlanks(text.substr(eq + 1)));
    // A name given twice keeps its last value.
    settings.insert_or_assign(std::move(name), std::move(value));
  }
  return settings;
}

}  // namespace

std::string yrnServiceSetting(std::string_view aName, std::string_view aDefault) {
  TSettingsStore& store = Store();
  std::lock_guard guard(store.fLock);
  // A throw here leaves fSettings unset, so every later call reads the file again and throws
  // again.
  if (!store.fSettings)
    store.fSettings =
        ReadSettingsFile(store.fOverride.empty() ? FindSettingsFile() : store.fOverride);
  const auto it = store.fSettings->find(aName);
  if (it == store.fSettings->end()) return std::string(aDefault);
  return it->second;
}

std::int64_t yrnServiceSettingInt(std::string_view aName, std::int64_t aDefault,
                                  std::int64_t aMin, std::int64_t aMax) {
  const std::string text = yrnServiceSetting(aName);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // For "12x", from_chars stops at 'x', so ptr != end and the default is returned.
  if (text.empty() || ec != std::errc() || ptr != end || value < aMin || value > aMax)
    return aDefault;
  return value;
}

std::optional<TyrnFileProblem> yrnLoadServiceSettings() {
  TSettingsStore& store = Store();
  std::lock_guard guard(store.fLock);
  try {
    store.fSettings = ReadSettingsFile(store.fOverride.empty() ? FindSettingsFile() : store.fOverride);
  } catch (const EyrnFileProblem& e) {
    // An empty map rather than an unset one, so that later reads find no settings instead of
    // meeting the bad file again.
    store.fSettings = TSettings{};
    return e.Problem();
  }
  return std::nullopt;
}

void yrnSetServiceSettingsFile(const std::filesystem::path& aFile) {
  TSettingsStore& store = Store();
  std::lock_guard guard(store.fLock);
  store.fOverride = aFile;
  store.fSettings.reset();
}

}  // namespace yrn
