// Keys and initialisation vectors of the program.
//
// They live in "keys.ini" shipped beside the program (one "name = hex" line
// each, "#" or ";" starts a comment line), never in the source. The file is
// read once, on first use, from the folder of the running executable
// ("keys.ini", then "config/keys.ini"); when neither exists there, from
// "$ZELVO_SOURCE_DIR/config/keys.ini" (test runs of the source tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace yrn {

// The bytes of the named key. Raises std::runtime_error when the file can't
// be found or read, holds a malformed line, or has no key of that name.
// Thread-safe.
std::vector<std::uint8_t> yrnProgramKey(std::string_view aName);

// The same, and raises unless the key has exactly aSize bytes.
std::vector<std::uint8_t> yrnProgramKey(std::string_view aName, std::size_t aSize);

// Reads keys from aFile from now on (tests); an empty path returns to the
// file beside the program. Drops the keys read so far.
void yrnSetProgramKeyFile(const std::filesystem::path& aFile);

}  // namespace yrn
