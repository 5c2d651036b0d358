// Shared helpers of the ride-log tests: a scratch folder and a simple ride.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ridedata/ridelog/ride_log.h"

namespace qtn::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

// One part: SKU 0169, route 1000 m, from 100 m to 900 m.
TqtnRideLogDef OnePartDefinition();

// Point i of the test ride as handed to CommitPoint (increments): one
// second, 5 m and 0.25 kJ per point, fixed channel values.
void FillTestPoint(TqtnRideLogPoint& aPoint, int aIndex);

// Commits points [aFrom, aTo) of the test ride.
void CommitTestPoints(TqtnRideLog& aLog, int aFrom, int aTo);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& aFile);
void WriteFile(const std::filesystem::path& aFile, const std::vector<std::uint8_t>& aBytes);

// Expected bytes of point i of the test ride once written to a live file,
// placed field by field at the layout's offsets.
std::vector<std::uint8_t> ExpectedWrittenRecord(int aIndex);

// Header and definition bytes of a live file of the one-part ride with
// start offset 12.5 m, written out from the layout.
std::vector<std::uint8_t> ExpectedLiveFileStart();

// A log whose sync is a no-op, for tests that commit many points.
int NoSync(int);

}  // namespace qtn::test
