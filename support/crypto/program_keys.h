// Keys and initialisation vectors of the program.
//
// They live in "keys.ini" shipped beside the program (one "name = hex" line
// each, "#" or ";" starts a comment line; lines end in LF, CR LF or a lone
// CR and a leading UTF-8 byte-order mark is passed over, as editors save
// them), never in the source. The file is read once, on first use, from the
// folder of the running executable ("keys.ini", then "config/keys.ini");
// when neither exists there, from "$ZELVO_SOURCE_DIR/config/keys.ini" (test
// runs of the source tree).
//
// Thread-safe (one lock around the keys read). A file that cannot be used
// leaves no keys: every later request reads it again and raises again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/io/file_problem.h"

namespace yrn {

// The bytes of the named key. Raises EyrnFileProblem when the file can't
// be found or read or holds a malformed line (what() is the developer's
// text: "yrnProgramKey: odd number of hex digits in ... line 3"),
// std::runtime_error when it has no key of that name.
std::vector<std::uint8_t> yrnProgramKey(std::string_view aName);

// The same, and raises unless the key has exactly aSize bytes.
std::vector<std::uint8_t> yrnProgramKey(std::string_view aName, std::size_t aSize);

// A key the program cannot do without, and its size in bytes.
struct TyrnNeededKey {
  std::string_view Name;
  std::size_t Size = 0;
};

// Reads the key file now (as the first request would) and checks that it
// can be used: every line well formed, and each of aNeeded present with its
// size. The first problem found, or none; its line is the one an editor
// shows.
std::optional<TyrnFileProblem> yrnCheckProgramKeys(std::span<const TyrnNeededKey> aNeeded);

// Reads keys from aFile from now on (tests); an empty path returns to the
// file beside the program. Drops the keys read so far.
void yrnSetProgramKeyFile(const std::filesystem::path& aFile);

}  // namespace yrn
