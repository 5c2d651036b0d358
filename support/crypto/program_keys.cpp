/*
 * Serves named byte keys from a "name = hex" file, read lazily into one process-wide store guarded
 * by a mutex. Keys() loads the file on first use, from the override path or else the first file
 * FindKeyFile locates, and ReadKeyFile parses it line by line. yrnProgramKey and
 * yrnCheckProgramKeys both take the lock before reading, and yrnSetProgramKeyFile drops the loaded
 * map so the next request reads again. A load that throws stores nothing, so each later call
 * retries and throws again.
 */
#include "support/crypto/program_keys.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/text/ascii_text.h"
#include "support/text/message_excerpt.h"
#include "support/text/text_lines.h"

namespace yrn {

namespace {

struct TKey {
  std::vector<std::uint8_t> Bytes;
  // Line number within the file, so yrnCheckProgramKeys can point at the line defining a wrongly
  // sized key.
  int Line;  // in the key file, for the rider
};
using TKeys = std::map<std::string, TKey, std::less<>>;

// fOverride empty means search beside the executable; fKeys stays empty until a whole file parses;
// fLoadedFrom names that file in later messages.
struct TKeyStore {
  std::mutex fLock;
  std::filesystem::path fOverride;
  std::optional<TKeys> fKeys;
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

// Candidates in order: keys.ini and config/keys.ini beside the executable (skipped if
// /proc/self/exe cannot be resolved), then the ZELVO_SOURCE_DIR tree when that variable is set and
// non-empty.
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
    // A filesystem error on a candidate counts as not found; the search moves on and the path
    // joins the list in the final message.
    if (std::filesystem::is_regular_file(path, ec)) return path;
    names += (names.empty() ? "" : ", ") + path.string();
  }
  throw EyrnFileProblem("yrnProgramKey: key file not found (looked for " + names + ")",
        tried.empty() ? std::filesystem::path("keys.ini") : tried.front(), 0, "is missing");
}

void ReadKeyFile(const std::filesystem::path& aFile, TKeys& aKeys) {
  std::ifstream in(aFile, std::ios::binary);
  if (!in) throw EyrnFileProblem("yrnProgramKey: cannot read " + aFile.string(), aFile, 0, "cannot be read");
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Counts every line, blank and comment lines included, so the reported number matches an
  // editor's.
  int number = 0;
  for (const std::string_view line : yrnTextLines(whole)) {
    ++number;
    const std::string text(yrnTrimBlanks(line));
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    const auto bad = [&](const char* aWhy, const std::string& aReason) {
      throw EyrnFileProblem("yrnProgramKey: " + std::string(aWhy) + " in " + aFile.string() + " line " + std::to_string(number),
            aFile, number, "line " + std::to_string(number) + " " + aReason);
    };
    // Split at the first "="; any later "=" falls in the hex part and fails the digit check.
    const auto eq = text.find('=');
    if (eq == std::string::npos) bad("no \"name = hex\"", "is not of the form \"name = hexadecimal digits\"");
    const std::string name(yrnTrimBlanks(std::string_view(text).substr(0, eq)));
    const std::string hex(yrnTrimBlanks(std::string_view(text).substr(eq + 1)));
    if (name.empty()) bad("empty key name", "has no key name before \"=\"");
    if (hex.size() % 2 != 0) bad("odd number of hex digits", "has an odd number of hexadecimal digits");
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int hi = HexDigit(hex[2 * i]);
      const int lo = HexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) bad("invalid hex digit", "holds a character that is not a hexadecimal digit");
      // For example, "0A1b" gives 0x0A then 0x1B; case does not matter.
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // A repeated name leaves the first entry in the map, but the throw abandons the whole local
    // map anyway.
    if (!aKeys.emplace(name, TKey{std::move(bytes), number}).second)
      bad("duplicate key name", "names the key \"" + yrnMessageExcerpt(name) + "\" a second time");
  }
}

// The keys, read on first use; the store's lock is held.
const TKeys& Keys(TKeyStore& aStore) {
  // The map is filled locally and stored only after ReadKeyFile returns, so a parse failure leaves
  // fKeys empty and fLoadedFrom unchanged.
  if (!aStore.fKeys) {
    const std::filesystem::path file = aStore.fOverride.empty() ? FindKeyFile() : aStore.fOverride;
    TKeys keys;
    ReadKeyFile(file, keys);
    aStore.fKeys = std::move(keys);
    aStore.fLoadedFrom = file;
  }
  return *aStore.fKeys;
}

}  // namespace

std::vector<std::uint8_t> yrnProgramKey(std::string_view aName) {
  TKeyStore& store = Store();
  std::lock_guard guard(store.fLock);
  const TKeys& keys = Keys(store);
  const auto it = keys.find(aName);
  if (it == keys.end())
    throw std::runtime_error("yrnProgramKey: no key \"" + std::string(aName) + "\" in " +
                             store.fLoadedFrom.string());
  // Returned by copy, so callers never hold references into the map that yrnSetProgramKeyFile may
  // drop.
  return it->second.Bytes;
}

std::vector<std::uint8_t> yrnProgramKey(std::string_view aName, std::size_t aSize) {
  std::vector<std::uint8_t> key = yrnProgramKey(aName);
  if (key.size() != aSize)
    throw std::runtime_error("yrnProgramKey: key \"" + std::string(aName) + "\" has " +
                             std::to_string(key.size()) + " bytes, " + std::to_string(aSize) +
                             " expected");
  return key;
}

std::optional<TyrnFileProblem> yrnCheckProgramKeys(std::span<const TyrnNeededKey> aNeeded) {
  TKeyStore& store = Store();
  std::lock_guard guard(store.fLock);
  try {
    const TKeys& keys = Keys(store);
    for (const TyrnNeededKey& needed : aNeeded) {
      const auto it = keys.find(needed.Name);
      if (it == keys.end())
        return TyrnFileProblem{store.fLoadedFrom, 0, "has no line for the key \"" + std::string(needed.Name) + "\""};
      if (it->second.Bytes.size() != needed.Size) {
        const int line = it->second.Line;
        return TyrnFileProblem{store.fLoadedFrom, line,
                                  "line " + std::to_string(line) + " gives the key \"" + it->first + "\" " +
                                      std::to_string(it->second.Bytes.size()) + " bytes where it needs " +
                                      std::to_string(needed.Size)};
      }
    }
  } catch (const EyrnFileProblem& e) {
    // Only file problems become a result; other exceptions pass to the caller.
    return e.Problem();
  }
  return std::nullopt;
}

void yrnSetProgramKeyFile(const std::filesystem::path& aFile) {
  TKeyStore& store = Store();
  std::lock_guard guard(store.fLock);
  store.fOverride = aFile;
  // The old fLoadedFrom stays until the next successful load replaces it.
  store.fKeys.reset();
}

}  // namespace yrn
