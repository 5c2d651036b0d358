/*
 * Provides helpers for the segment tests. A temporary folder is made unique by mkdtemp and removed
 * with its contents on destruction. Files can be read or written whole as bytes, and a folder's
 * regular files can be listed by name in sorted order.
 */
#include "ridedata/segments/tests/segments_test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qtn::test {
namespace fs = std::filesystem;

TTempFolder::TTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "zelvo-segments-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a mutable buffer. On
  // failure the constructor throws before fPath is set.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  fPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(fPath, ec);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  // A file that cannot be opened yields an empty range, so the result is an empty vector rather
  // than an error.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& aFile, const std::vector<std::uint8_t>& aBytes) {
  std::ofstream out(aFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
  // Checking the stream after the write catches both a failed open and a short write.
  if (!out) throw std::runtime_error("cannot write " + aFile.string());
}

std::vector<std::string> FileNames(const fs::path& aFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Failure to open the folder is caught in ec, and the result is an empty list.
  for (const fs::directory_entry& entry : fs::directory_iterator(aFolder, ec)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // Sorting makes the result independent of the order in which the directory is enumerated.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qtn::test
