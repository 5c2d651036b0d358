#include "ridedata/routes/rlv_data_eq.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ridedata/physics/power_model.h"

namespace qtn {

namespace {

constexpr float cMinLastDistance = 1.0f;  // trailing records at or below this are dropped
constexpr std::int32_t cSmoothBefore = 10;
constexpr std::int32_t cSmoothAfter = 14;
constexpr float cRideRollingResistance = 0.003f;
constexpr float cRideDragArea = 0.4f;
// A ride-time estimate gives up beyond this many seconds (about 115 days).
constexpr std::int32_t cMaxRideSeconds = 10'000'000;

[[noreturn]] void RideTimeError(const char* aReason) {
  throw std::runtime_error(std::string(aReason) + "\r\n TqtnRlvDataEq.GetRideTimeInSeconds");
}

}  // namespace

void TqtnProfileRec::Clear() {
  Grades.clear();
  Altitudes.clear();
  Count = 0;
  Length = 0.0f;
}

std::unique_ptr<TqtnRlvDataEq> TqtnRlvDataEq::CreateFromFile(const std::filesystem::path& aFileName,
                                                             TqtnGpxImport* aImport) {
  auto result = std::make_unique<TqtnRlvDataEq>();
  TqtnRlvData data;
  TqtnGpxImport import = data.LoadFromGpx(aFileName);
  result->Build(data);
  if (aImport) *aImport = std::move(import);
  return result;
}

void TqtnRlvDataEq::Clear() {
  fRecords.clear();
  fRecords.shrink_to_fit();
  fValid = false;
  fLength = 0.0f;
}

void TqtnRlvDataEq::Build(const TqtnRlvData& aData) {
  Clear();
  const std::int32_t n = aData.Count();
  // An empty route raises the route data's range error here.
  std::int32_t b = std::max(aData.IndexOfDistance(0.0f), 0);
  const double wanted = static_cast<double>(aData.GetRecord(n - 1).Distance) * 0.1;
  const std::int64_t count =
      wanted >= 0.0 ? static_cast<std::int64_t>(std::min(wanted, 1e15)) : 0;  // NaN gives 0
  // The loop below ends once a look-up reaches the last point, that is at
  // the latest when 10 i passes the farthest of the other points: that
  // bounds the records it can make, before anything is allocated.
  float reach = 0.0f;
  for (std::int32_t k = 0; k + 1 < n; ++k) reach = std::max(reach, aData.GetRecord(k).Distance);
  const std::int64_t made =
      std::min<std::int64_t>(count, static_cast<std::int64_t>(std::min(reach * 0.1, 1e15)) + 2);
  if (made > cMaxRecords)
    throw std::runtime_error("TqtnRlvDataEq.Build: route longer than " +
                             std::to_string(cMaxRecords / 100) + " km");
  fRecords.reserve(static_cast<std::size_t>(made));

  // Records are made one by one while the source reaches them. Records the
  // source does not reach would stay empty (distance 0) and be dropped at
  // the end anyway, so they are never allocated.
  std::int64_t i = 0;
  while (i < count && b < n - 1) {
    if (i >= cMaxRecords) {
      Clear();
      throw std::runtime_error("TqtnRlvDataEq.Build: route longer than " +
                               std::to_string(cMaxRecords / 100) + " km");
    }
    const TqtnRlvRecord& p = aData.GetRecord(b);
    const TqtnRlvRecord& q = aData.GetRecord(b + 1);
    const float at = static_cast<float>(cStep * static_cast<double>(i));
    const float span = q.Distance - p.Distance;
    // A zero span (two points at one distance) takes its first point.
    const float t = span != 0.0f ? (at - p.Distance) / span : 0.0f;
    TqtnRlvRecord& r = fRecords.emplace_back();
    r.Init();
    r.Interpolate(p, q, t);
    b = aData.IndexOfDistanceFrom(b, static_cast<float>(cStep * static_cast<double>(i + 1)));
    ++i;
  }
  if (i == count && count > 0) {
    // The last record is the source's last point at the record's distance.
    TqtnRlvRecord& last = fRecords.back();
    const float distance = last.Distance;
    last = aData.GetRecord(n - 1);
    last.Distance = distance;
  }
  while (!fRecords.empty() && !(fRecords.back().Distance > cMinLastDistance)) fRecords.pop_back();
  if (fRecords.empty()) return;  // too short: stays invalid
  fLength = fRecords.back().Distance;
  fValid = true;

  const std::size_t m = fRecords.size();
  for (std::size_t j = 1; j < m; ++j) {
    const float dt = fRecords[j].VideoTime - fRecords[j - 1].VideoTime;
    fRecords[j].VideoSpeed =
        dt > 0.001f ? (fRecords[j].Distance - fRecords[j - 1].Distance) / dt : 0.0f;
  }
  fRecords[0].VideoSpeed = m > 1 ? fRecords[1].VideoSpeed : 0.0f;

  if (aData.HasFlag(qtnRlvFlagFromGpx)) SmoothElevation();
}

void TqtnRlvDataEq::SmoothElevation() {
  const std::int32_t n = Count();
  if (n == 0) return;
  const auto clamp = [n](std::int32_t aIndex) {
    return static_cast<std::size_t>(std::clamp(aIndex, 0, n - 1));
  };
  std::vector<float> smoothed(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::int32_t k = i - cSmoothBefore; k <= i + cSmoothAfter; ++k) sum += fRecords[clamp(k)].Elevation;
    smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(cSmoothBefore + cSmoothAfter + 1);
  }
  for (std::int32_t i = 0; i < n; ++i) {
    TqtnRlvRecord& r = fRecords[static_cast<std::size_t>(i)];
    r.Elevation = smoothed[static_cast<std::size_t>(i)];
    r.Grade = (smoothed[clamp(i + 1)] - smoothed[clamp(i - 1)]) * 100.0f / 20.0f;
  }
}

void TqtnRlvDataEq::CheckIndex(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw std::runtime_error("Index: " + std::to_string(aIndex) + "/" + std::to_string(Count()));
}

TqtnRlvRecord& TqtnRlvDataEq::GetRecord(std::int32_t aIndex) {
  CheckIndex(aIndex);
  return fRecords[static_cast<std::size_t>(aIndex)];
}

const TqtnRlvRecord& TqtnRlvDataEq::GetRecord(std::int32_t aIndex) const {
  CheckIndex(aIndex);
  return fRecords[static_cast<std::size_t>(aIndex)];
}

TqtnRlvRecord TqtnRlvDataEq::GetRecordAt(float aDistance) const {
  if (fRecords.empty()) {
    TqtnRlvRecord empty;
    empty.Init();
    return empty;
  }
  if (!(aDistance > 0.0f)) return fRecords.front();  // before the start (or NaN)
  const std::size_t last = fRecords.size() - 1;
  const double k = std::trunc(static_cast<double>(aDistance) * 0.1);
  if (k >= static_cast<double>(last)) return fRecords[last];
  const std::size_t i = static_cast<std::size_t>(k);
  TqtnRlvRecord r = fRecords[i];
  r.Interpolate(fRecords[i], fRecords[i + 1],
                static_cast<float>((aDistance - fRecords[i].Distance) * 0.1));
  return r;
}

TqtnRlvBounds TqtnRlvDataEq::GetBounds() const {
  TqtnRlvBounds b;
  for (const TqtnRlvRecord& r : fRecords) {
    b.MinLongitude = std::min(b.MinLongitude, r.Longitude);
    b.MinLatitude = std::min(b.MinLatitude, r.Latitude);
    b.MaxLongitude = std::max(b.MaxLongitude, r.Longitude);
    b.MaxLatitude = std::max(b.MaxLatitude, r.Latitude);
  }
  return b;
}

void TqtnRlvDataEq::GetProfile(TqtnProfileRec& aProfile, float aFrom, float aTo,
                               std::int32_t aCount) const {
  aProfile.Clear();
  if (aCount <= 0) return;
  aProfile.Count = aCount;
  aProfile.Grades.resize(static_cast<std::size_t>(aCount));
  aProfile.Altitudes.resize(static_cast<std::size_t>(aCount));
  aProfile.Length = aTo - aFrom;
  const float width = (aTo - aFrom) / static_cast<float>(aCount);
  float x = aFrom;
  for (std::size_t i = 0; i < static_cast<std::size_t>(aCount); ++i) {
    const TqtnRlvRecord r = GetRecordAt(x);
    aProfile.Grades[i] = r.Grade;
    aProfile.Altitudes[i] = r.Elevation;
    x = x + width;
  }
}

TqtnRideTimeRec TqtnRlvDataEq::GetRideTimeInSeconds(float aMetersStart, float aMetersEnd,
                                                    float aPowerW, float aTotalWeightKg) const {
  const auto within = [](float aValue, float aLow, float aHigh) {
    return aValue >= aLow && aValue <= aHigh;
  };
  if (!within(aMetersStart, 0.0f, fLength)) RideTimeError("aMetersStart: out of range");
  if (!within(aMetersEnd, 0.0f, fLength)) RideTimeError("aMetersEnd: out of range");
  if (aMetersStart >= aMetersEnd - 10.0f) RideTimeError("Distance is too short");
  if (!within(aPowerW, 10.0f, 1000.0f)) RideTimeError("aPowerW out of range 10-1000");
  if (!within(aTotalWeightKg, 10.0f, 200.0f)) RideTimeError("aTotalWeightKg out of range 10-200");

  TqtnRideTimeRec result;
  TqtnVirtualSpeedRec speed = TqtnVirtualSpeedRec::Empty();
  // The position is summed in double: at 200 km a float no longer takes
  // steps of a few centimetres.
  double x = aMetersStart;
  for (bool first = true;; first = false) {
    const TqtnRlvRecord r = GetRecordAt(static_cast<float>(x));
    if (first) result.VideoTimeStart = r.VideoTime;
    result.VideoTimeEnd = r.VideoTime;
    const float before = speed.Speed;
    speed.Step(1.0f, aPowerW, r.Grade, 0.0f, aTotalWeightKg, cRideRollingResistance, cRideDragArea);
    x += speed.StepDistance;
    if (x > aMetersEnd) return result;
    // Standing still at the same place repeats the same step for ever.
    if (before == 0.0f && speed.Speed == 0.0f) RideTimeError("Speed stays 0");
    if (result.Seconds >= cMaxRideSeconds) RideTimeError("Ride takes too long");
    ++result.Seconds;
  }
}

}  // namespace qtn
