// Shared pieces of the route tests: the test key, a scratch folder and
// small builders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/route_file_key.h"

namespace qtn::test {

// Key 00 01 .. 1f, IV a0 a1 .. af. Installed as the process's route-file
// key before any test runs.
TqtnRouteFileKey TestKey();

// A fresh empty folder, removed with everything in it at destruction.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return fPath; }
  std::filesystem::path operator/(std::string_view aName) const { return fPath / aName; }

 private:
  std::filesystem::path fPath;
};

void WriteFile(const std::filesystem::path& aPath, std::string_view aText);
void WriteBytes(const std::filesystem::path& aPath, const std::vector<std::uint8_t>& aBytes);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& aPath);
std::vector<std::uint8_t> FromHex(std::string_view aHex);  // blanks ignored

// A point with the seven stored fields.
TqtnRlvRecord Point(float aVideoTime, float aElevation, float aGrade, float aDistance);
// Points every aStep metres from 0 to aLength (inclusive), one second of
// video per step, with the given grade and elevations following it.
void FillRoute(TqtnRlvData& aData, float aLength, float aStep, float aGrade = 0.0f);

}  // namespace qtn::test
