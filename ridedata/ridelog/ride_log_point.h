// One recorded second of a ride (65 bytes in the ride-log files) and the
// rule that tells written records from blank ones.
#pragma once

#include <array>
#include <cstdint>

namespace qtn {

constexpr std::size_t qtnRideLogPointSize = 65;
using TqtnRideLogRecordBytes = std::array<std::uint8_t, qtnRideLogPointSize>;

struct TqtnRideLogPoint {
  std::uint8_t Marker = 0;       // 0 in a written point, 0xFF in a blank record
  double TimeStamp = 0;          // date-time, UTC (route rides) or local (workouts)
  double Elapsed = 0;            // s, cumulative riding time
  std::uint8_t Activity = 0;     // activity number
  std::uint16_t Reserved = 0;    // always 0
  float Distance = 0;            // m, cumulative since the start of the log
  float Grade = 0;               // %
  float Speed = 0;               // m/s
  float HeartRate = 0;           // bpm
  float Cadence = 0;             // rpm
  float Latitude = 0;            // degrees
  float Longitude = 0;           // degrees
  float Altitude = 0;            // m
  float Power = 0;               // W
  float Channel6 = 0;            // sixth channel, unused (written as 0)
  float Energy = 0;              // kJ, cumulative
  std::uint8_t TrailMarker = 0;  // 0 in a written point, 0xFF in a blank record

  void Encode(std::uint8_t* aDst) const noexcept;
  TqtnRideLogRecordBytes Encode() const noexcept;
  static TqtnRideLogPoint Decode(const std::uint8_t* aSrc) noexcept;
};

// What a 65-byte record of a live file holds.
enum class TqtnRideLogRecordKind {
  Written,  // both markers 0 and data that is not all 0xFF
  Blank,    // all 0xFF, or zero markers around 63 bytes of 0xFF
  Empty,    // all zero (space the file system added but never wrote)
  Torn,     // anything else: a point cut short while it was written
};

// The one rule for written and blank records, used by the check and by the
// resume of a live file.
TqtnRideLogRecordKind qtnClassifyRideLogRecord(const std::uint8_t* aRecord) noexcept;

// A blank record: 65 bytes of 0xFF.
const TqtnRideLogRecordBytes& qtnBlankRideLogRecord() noexcept;

}  // namespace qtn
