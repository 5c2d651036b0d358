/*
 * Shared helpers for the route tests: a gtest global environment installs the test key as the
 * process's route-file key before any test runs, TScratchFolder makes a temporary folder and
 * removes it with its contents, and the remaining functions read and write byte files, parse hex
 * text and build route points.
 */
#include "ridedata/routes/tests/route_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qtn::test {

TqtnRouteFileKey TestKey() {
  TqtnRouteFileKey key;
  for (std::size_t i = 0; i < key.Key.size(); ++i) key.Key[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < key.Iv.size(); ++i) key.Iv[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

namespace {

class TTestKeyEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test, so every test sees the test key as the route-file key.
  void SetUp() override { qtnSetRouteFileKey(TestKey()); }
};

// The initialiser registers the environment during static initialisation, and gtest owns it from
// then on; only that side effect matters, so the pointer is never read.
[[maybe_unused]] ::testing::Environment* const gKeyEnvironment =
    ::testing::AddGlobalTestEnvironment(new TTestKeyEnvironment);

}  // namespace

TScratchFolder::TScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "routes-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fPath = pattern;
}

TScratchFolder::~TScratchFolder() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(fPath, ec);
}

void WriteFile(const std::filesystem::path& aPath, std::string_view aText) {
  std::ofstream out(aPath, std::ios::binary);
  out.write(aText.data(), static_cast<std::streamsize>(aText.size()));
  // The stream state is checked after writing, so a file that could not be opened is also
  // reported.
  if (!out) throw std::runtime_error("cannot write " + aPath.string());
}

void WriteBytes(const std::filesystem::path& aPath, const std::vector<std::uint8_t>& aBytes) {
  WriteFile(aPath, std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()));
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> FromHex(std::string_view aHex) {
  std::vector<std::uint8_t> out;
  // -1 means no high nibble is pending; characters that are not hex are skipped and a trailing odd
  // nibble is dropped, e.g. "0a 1B" gives 0x0a, 0x1b.
  int high = -1;
  for (char c : aHex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

TqtnRlvRecord Point(float aVideoTime, float aElevation, float aGrade, float aDistance) {
  TqtnRlvRecord p;
  p.VideoTime = aVideoTime;
  p.Elevation = aElevation;
  p.Grade = aGrade;
  p.Distance = aDistance;
  return p;
}

void FillRoute(TqtnRlvData& aData, float aLength, float aStep, float aGrade) {
  aData.Clear();
  // Distance is i * aStep rather than a running sum, so no rounding accumulates; FillRoute(d, 100,
  // 10) gives 11 points, 0 to 100 m, with video time i seconds.
  for (int i = 0;; ++i) {
    const float d = static_cast<float>(i) * aStep;
    if (d > aLength) break;
    aData.AddRecord(Point(static_cast<float>(i), d * aGrade / 100.0f, aGrade, d));
  }
}

}  // namespace qtn::test
