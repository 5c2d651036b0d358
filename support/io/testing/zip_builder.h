// Builds zip archives for tests, with any entry name and any Unix mode (so
// that tests can make links, devices and unsafe names on purpose).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace yrn::test {

struct TyrnTestZipEntry {
  std::string fName;
  std::string fData;                 // a link's target for a link
  std::uint32_t fUnixMode = 0100644;  // type and permission bits
  bool fStored = false;               // not compressed (quick to write for many entries)
};

// Writes the entries, in order, as the archive aPath (replacing it).
// Raises std::runtime_error when libzip refuses.
void yrnWriteTestZip(const std::filesystem::path& aPath, const std::vector<TyrnTestZipEntry>& aEntries);

}  // namespace yrn::test
