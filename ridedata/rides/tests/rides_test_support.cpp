/*
 * Builds on-disk test fixtures: a temporary folder emptied at creation and removed at destruction,
 * whole-file text helpers, and route files sampled from an elevation function and saved through
 * TqtnRlvData after headings are computed.
 */
#include "ridedata/rides/tests/rides_test_support.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qtn::test {

namespace fs = std::filesystem;

TScratch::TScratch() {
  static std::atomic<int> counter{0};
  // The process id plus a shared counter keeps folders of concurrent processes and of successive
  // instances apart.
  fPath = fs::temp_directory_path() /
          ("zelvo-rides-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::remove_all(fPath);
  fs::create_directories(fPath);
}

TScratch::~TScratch() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(fPath, ec);
}

void WriteText(const fs::path& aPath, std::string_view aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aText.data(), static_cast<std::streamsize>(aText.size()));
}

std::string ReadText(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteRoute(const fs::path& aFile, double aLength, const TElevationFn& aElevation, double aStep) {
  TqtnRlvData data;
  // Truncates, so points run from 0 to n*aStep: 10000/10 gives 1001 points, and a partial last
  // step is dropped.
  const int n = static_cast<int>(aLength / aStep);
  for (int i = 0; i <= n; ++i) {
    const double d = i * aStep;
    TqtnRlvRecord r;
    r.VideoTime = static_cast<float>(i);
    r.Distance = static_cast<float>(d);
    r.Elevation = static_cast<float>(aElevation(d));
    // Forward difference in percent, e.g. 200+0.05d with step 10 gives 0.5/10*100 = 5.
    r.Grade = static_cast<float>((aElevation(d + aStep) - aElevation(d)) / aStep * 100.0);
    r.Latitude = static_cast<float>(45.0 + d * 1e-5);
    r.Longitude = static_cast<float>(7.0 + d * 0.5e-5);
    data.AddRecord(r);
  }
  data.ComputeHeadings();
  fs::create_directories(aFile.parent_path());
  data.SaveToFile(aFile);
}

void WriteFlatRoute(const fs::path& aFile, double aLength, double aElevation) {
  WriteRoute(aFile, aLength, [aElevation](double) { return aElevation; });
}

}  // namespace qtn::test
