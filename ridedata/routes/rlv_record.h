// One point of a route video: where the video is at which time, and the
// road's position, height, direction, grade and distance there.
#pragma once

#include <cstdint>

namespace qtn {

// One route point. The first seven fields (28 bytes) are what a route file
// stores; the other three are filled in memory.
struct TqtnRlvRecord {
  float VideoTime = 0.0f;  // seconds from the start of the video
  float Latitude = 0.0f;   // degrees
  float Longitude = 0.0f;  // degrees
  float Elevation = 0.0f;  // metres
  float Heading = 0.0f;    // degrees counter-clockwise from east, to the next point
  float Grade = 0.0f;      // per cent, positive uphill, up to the next point
  float Distance = 0.0f;   // metres from the start of the route
  std::int32_t Index = 0;  // -1 after Init; points read from a route file carry 0
  float SmoothedElevation = 0.0f;  // rolling mean of the stored elevations
  float VideoSpeed = 0.0f;         // metres of route per second of video (resampled routes)

  // Media time of the point in 100-ns units: Trunc(VideoTime * 1e7).
  std::int64_t VideoPosition() const;
  // Sets every float field to a.f + (b.f - a.f) * aT; Index is left alone.
  void Interpolate(const TqtnRlvRecord& aA, const TqtnRlvRecord& aB, float aT);
  // The seven stored fields 0 and Index -1; the other two are left alone.
  void Init();
};

// Bytes of one point in a route file.
inline constexpr int qtnRlvStoredRecordSize = 28;

}  // namespace qtn
