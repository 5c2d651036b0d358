// Shared helpers of the segment tests: a private temporary folder and
// small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qtn::test {

// A fresh folder below the system's temporary folder, removed with
// everything in it when the object goes.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& aFile);
void WriteBytes(const std::filesystem::path& aFile, const std::vector<std::uint8_t>& aBytes);
// Names of the regular files in a folder, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& aFolder);

}  // namespace qtn::test
