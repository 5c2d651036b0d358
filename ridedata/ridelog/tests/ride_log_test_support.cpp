/*
 * Builds the fixtures the ride-log tests compare against: a scratch folder that is removed with
 * its contents on destruction, a one-part definition, and a fixed ride whose point i is stamped i
 * seconds after a base day. It also builds the bytes a live file of that ride should hold.
 * Expected records are assembled field by field with Place, while the file start is spelled out
 * byte by byte. ReadFile and WriteFile let tests inspect or alter files directly.
 */
#include "ridedata/ridelog/tests/ride_log_test_support.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

namespace qtn::test {

TScratchDir::TScratchDir() {
  std::random_device rd;
  // The process id plus a random number keeps parallel test runs in separate folders.
  fPath = std::filesystem::temp_directory_path() /
          ("ridelog-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(fPath);
}

TScratchDir::~TScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(fPath, ec);
}

TqtnRideLogDef OnePartDefinition() {
  TqtnRideLogDef def;
  def.SetParts({TqtnRideLogDefPart::Create("0169", 1000.0f, 100.0f, 900.0f)});
  return def;
}

void FillTestPoint(TqtnRideLogPoint& aPoint, int aIndex) {
  // Time is kept in days, so index 3 gives 45500 + 3/86400.
  aPoint.TimeStamp = 45500.0 + aIndex / 86400.0;
  aPoint.Elapsed = 1.0;
  aPoint.Distance = 5.0f;
  aPoint.Grade = 3.0f;
  aPoint.Speed = 5.0f;
  aPoint.HeartRate = 120.0f;
  aPoint.Cadence = 90.0f;
  aPoint.Latitude = 47.0f;
  aPoint.Longitude = 8.0f;
  aPoint.Altitude = 500.0f;
  aPoint.Power = 200.0f;
  aPoint.Channel6 = 7.0f;
  aPoint.Energy = 0.25f;
}

void CommitTestPoints(TqtnRideLog& aLog, int aFrom, int aTo) {
  for (int i = aFrom; i < aTo; ++i) {
    FillTestPoint(aLog.AddPoint(), i);
    aLog.CommitPoint();
  }
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& aFile, const std::vector<std::uint8_t>& aBytes) {
  std::ofstream out(aFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

namespace {
template <class T>
void Place(std::vector<std::uint8_t>& aOut, std::size_t aOffset, T aValue) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &aValue, sizeof(T));  // the test machine is little-endian
  for (std::size_t i = 0; i < sizeof(T); ++i) aOut[aOffset + i] = raw[i];
}
}  // namespace

std::vector<std::uint8_t> ExpectedWrittenRecord(int aIndex) {
  // Starts every byte at 0xAA, so a byte no Place call overwrites stands out in a comparison.
  std::vector<std::uint8_t> r(65, 0xAA);
  r[0] = 0;
  Place(r, 1, 45500.0 + aIndex / 86400.0);
  // Elapsed is cumulative, so index 2 expects 3.0 seconds.
  Place(r, 9, static_cast<double>(aIndex + 1));
  r[17] = 0;
  Place<std::uint16_t>(r, 18, 0);
  // Totals accumulate in single precision, as the log keeps them.
  float distance = 0, energy = 0;
  // The bound is inclusive, so index 0 expects 5 m and 0.25, and index 1 expects 10 m and 0.5.
  for (int i = 0; i <= aIndex; ++i) {
    distance += 5.0f;
    energy += 0.25f;
  }
  Place(r, 20, distance);
  Place(r, 24, 0.0f);  // the grade is not kept in the live file
  Place(r, 28, 5.0f);
  Place(r, 32, 120.0f);
  Place(r, 36, 90.0f);
  Place(r, 40, 47.0f);
  Place(r, 44, 8.0f);
  Place(r, 48, 500.0f);
  Place(r, 52, 200.0f);
  // This stays zero although FillTestPoint hands over 7.0.
  Place(r, 56, 0.0f);  // sixth channel
  Place(r, 60, energy);
  r[64] = 0;
  return r;
}

std::vector<std::uint8_t> ExpectedLiveFileStart() {
  return {
      0x03, 0x00,                    // version 3
      0x00, 0x00, 0x00, 0x00,        // point count 0
      0x00, 0x00, 0x48, 0x41,        // start offset 12.5
      0x01, 0x00, 0x00, 0x00,        // one part
      0x30, 0x31, 0x36, 0x39,        // "0169"
      0x00, 0x00, 0x7A, 0x44,        // route length 1000
      0x00, 0x00, 0xC8, 0x42,        // start 100
      0x00, 0x00, 0x61, 0x44,        // stop 900
      0x00, 0x00, 0x48, 0x44,        // length 800
  };
}

// Ignores its argument and always reports success.
int NoSync(int) { return 0; }

}  // namespace qtn::test
