// A route resampled every 10 m, with the video's speed at each point:
// record i lies at 10 * i metres, so a look-up at any distance is one
// multiplication and one interpolation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/rlv_record.h"

namespace qtn {

// An elevation profile over a stretch of route.
struct TqtnProfileRec {
  std::vector<float> Grades;     // per cent
  std::vector<float> Altitudes;  // metres
  std::int32_t Count = 0;
  float Length = 0.0f;  // metres profiled

  void Clear();
};

// The result of a ride-time estimate.
struct TqtnRideTimeRec {
  std::int32_t Seconds = 0;
  float VideoTimeStart = 0.0f;  // video time at the start position
  float VideoTimeEnd = 0.0f;    // video time at the end position
};

// Smallest and largest longitude and latitude of a route.
struct TqtnRlvBounds {
  float MinLongitude = 360.0f;
  float MinLatitude = 360.0f;
  float MaxLongitude = -360.0f;
  float MaxLatitude = -360.0f;
};

class TqtnRlvDataEq {
 public:
  // Spacing of the records in metres.
  static constexpr float cStep = 10.0f;
  // At most this many records (20,000 km): a damaged route file cannot ask
  // for an endless array.
  static constexpr std::int32_t cMaxRecords = 2'000'000;

  TqtnRlvDataEq() = default;

  // A new route built from a GPX file, owned by the caller. Raises when the
  // file cannot be imported or resampled. aImport (when given) receives
  // which track was read and the tracks left out, for the rider.
  static std::unique_ptr<TqtnRlvDataEq> CreateFromFile(const std::filesystem::path& aFileName,
                                                       TqtnGpxImport* aImport = nullptr);

  // No records, count 0, length 0, not valid.
  void Clear();
  // Resamples a loaded route every 10 m. Raises (leaving the route
  // invalid) when the route is too long.
  void Build(const TqtnRlvData& aData);
  // GPX routes: elevation and grade from a 25-record mean.
  void SmoothElevation();

  // Raises "Index: <i>/<count>" outside 0..count-1.
  TqtnRlvRecord& GetRecord(std::int32_t aIndex);
  const TqtnRlvRecord& GetRecord(std::int32_t aIndex) const;
  void CheckIndex(std::int32_t aIndex) const;
  // The route at a distance. Distances before the start give the first
  // record, distances beyond the last record the last one; a route without
  // records gives an empty record (Init).
  TqtnRlvRecord GetRecordAt(float aDistance) const;
  TqtnRlvBounds GetBounds() const;
  // aCount samples from aFrom, one every (aTo - aFrom) / aCount metres.
  void GetProfile(TqtnProfileRec& aProfile, float aFrom, float aTo, std::int32_t aCount) const;
  // Seconds to ride from aMetersStart to aMetersEnd at a constant power.
  TqtnRideTimeRec GetRideTimeInSeconds(float aMetersStart, float aMetersEnd, float aPowerW,
                                       float aTotalWeightKg) const;

  std::int32_t Count() const { return static_cast<std::int32_t>(fRecords.size()); }
  bool Valid() const { return fValid; }
  float Length() const { return fLength; }
  const std::vector<TqtnRlvRecord>& Records() const { return fRecords; }

 private:
  std::vector<TqtnRlvRecord> fRecords;
  bool fValid = false;
  float fLength = 0.0f;
};

}  // namespace qtn
