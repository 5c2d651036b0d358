#include "support/crypto/program_keys.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/text/ascii_text.h"

namespace yrn {

namespace {

struct TKeyStore {
  std::mutex fLock;
  std::filesystem::path fOverride;
  std::optional<std::map<std::string, std::vector<std::uint8_t>, std::less<>>> fKeys;
  std::filesystem::path fLoadedFrom;
};

TKeyStore& Store() {
  static TKeyStore store;
  return store;
}

int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

std::filesystem::path FindKeyFile() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> tried;
  if (!ec) {
    tried.push_back(exe.parent_path() / "keys.ini");
    tried.push_back(exe.parent_path() / "config" / "keys.ini");
  }
  if (const char* source = std::getenv("ZELVO_SOURCE_DIR"); source != nullptr && *source != '\0')
    tried.push_back(std::filesystem::path(source) / "config" / "keys.ini");
  std::string names;
  for (const auto& path : tried) {
    if (std::filesystem::is_regular_file(path, ec)) return path;
    names += (names.empty() ? "" : ", ") + path.string();
  }
  throw std::runtime_error("yrnProgramKey: key file not found (looked for " + names + ")");
}

std::map<std::string, std::vector<std::uint8_t>, std::less<>> ReadKeyFile(
    const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  if (!in) throw std::runtime_error("yrnProgramKey: cannot read " + aFile.string());
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> keys;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text(yrnTrimBlanks(line));
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    const auto bad = [&](const char* aWhy) {
      return std::runtime_error("yrnProgramKey: " + std::string(aWhy) + " in " + aFile.string() +
                                " line " + std::to_string(number));
    };
    const auto eq = text.find('=');
    if (eq == std::string::npos) throw bad("no \"name = hex\"");
    const std::string name(yrnTrimBlanks(std::string_view(text).substr(0, eq)));
    const std::string hex(yrnTrimBlanks(std::string_view(text).substr(eq + 1)));
    if (name.empty()) throw bad("empty key name");
    if (hex.size() % 2 != 0) throw bad("odd number of hex digits");
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int hi = HexDigit(hex[2 * i]);
      const int lo = HexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) throw bad("invalid hex digit");
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (!keys.emplace(name, std::move(bytes)).second) throw bad("duplicate key name");
  }
  return keys;
}

}  // namespace

std::vector<std::uint8_t> yrnProgramKey(std::string_view aName) {
  TKeyStore& store = Store();
  std::lock_guard guard(store.fLock);
  if (!store.fKeys) {
    const std::filesystem::path file = store.fOverride.empty() ? FindKeyFile() : store.fOverride;
    store.fKeys = ReadKeyFile(file);
    store.fLoadedFrom = file;
  }
  const auto it = store.fKeys->find(aName);
  if (it == store.fKeys->end())
    throw std::runtime_error("yrnProgramKey: no key \"" + std::string(aName) + "\" in " +
                             store.fLoadedFrom.string());
  return it->second;
}

std::vector<std::uint8_t> yrnProgramKey(std::string_view aName, std::size_t aSize) {
  std::vector<std::uint8_t> key = yrnProgramKey(aName);
  if (key.size() != aSize)
    throw std::runtime_error("yrnProgramKey: key \"" + std::string(aName) + "\" has " +
                             std::to_string(key.size()) + " bytes, " + std::to_string(aSize) +
                             " expected");
  return key;
}

void yrnSetProgramKeyFile(const std::filesystem::path& aFile) {
  TKeyStore& store = Store();
  std::lock_guard guard(store.fLock);
  store.fOverride = aFile;
  store.fKeys.reset();
}

}  // namespace yrn
