// Fixtures of the catalogue and ride tests: scratch folders, route files
// made in code, and a catalogue over them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/routes/rlv_data.h"

namespace qtn::test {

// A fresh empty folder, removed with its content at destruction.
class TScratch {
 public:
  TScratch();
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  const std::filesystem::path& Path() const { return fPath; }
  std::filesystem::path operator/(std::string_view aName) const { return fPath / aName; }

 private:
  std::filesystem::path fPath;
};

void WriteText(const std::filesystem::path& aPath, std::string_view aText);
std::string ReadText(const std::filesystem::path& aPath);

// Elevation (m) at a distance along a route.
using TElevationFn = std::function<double(double aDistance)>;

// A route of aLength metres with a point every aStep metres, one second of
// video per point, elevation from aElevation, grade from its slope, and
// latitude/longitude along a line near 45 N 7 E.
void WriteRoute(const std::filesystem::path& aFile, double aLength, const TElevationFn& aElevation,
                double aStep = 10.0);
void WriteFlatRoute(const std::filesystem::path& aFile, double aLength, double aElevation = 100.0);

}  // namespace qtn::test
