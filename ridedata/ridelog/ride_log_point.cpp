/*
 * Converts a ride-log point to its 65-byte little-endian record and back, sorts raw records into
 * written, blank, empty or torn, and provides one shared all-0xFF blank record. Encode and Decode
 * use the same fixed offsets: the marker at 0, two doubles at 1 and 9, the activity byte at 17, a
 * 16-bit field at 18, eleven floats from 20 to 60, and the trail marker at 64.
 */
#include "ridedata/ridelog/ride_log_point.h"

#include <cstring>

#include "support/io/byte_order.h"

namespace qtn {
// aDst must have room for 65 bytes. The offsets are packed with no padding, so they do not follow
// the struct's in-memory layout.
void TqtnRideLogPoint::Encode(std::uint8_t* aDst) const noexcept {
  aDst[0] = Marker;
  yrn::yrnPutLe(aDst + 1, TimeStamp);
  yrn::yrnPutLe(aDst + 9, Elapsed);
  aDst[17] = Activity;
  yrn::yrnPutLe(aDst + 18, Reserved);
  yrn::yrnPutLe(aDst + 20, Distance);
  yrn::yrnPutLe(aDst + 24, Grade);
  yrn::yrnPutLe(aDst + 28, Speed);
  yrn::yrnPutLe(aDst + 32, HeartRate);
  yrn::yrnPutLe(aDst + 36, Cadence);
  yrn::yrnPutLe(aDst + 40, Latitude);
  yrn::yrnPutLe(aDst + 44, Longitude);
  yrn::yrnPutLe(aDst + 48, Altitude);
  yrn::yrnPutLe(aDst + 52, Power);
  yrn::yrnPutLe(aDst + 56, Channel6);
  yrn::yrnPutLe(aDst + 60, Energy);
  aDst[64] = TrailMarker;
}

TqtnRideLogRecordBytes TqtnRideLogPoint::Encode() const noexcept {
  TqtnRideLogRecordBytes bytes;
  Encode(bytes.data());
  return bytes;
}

TqtnRideLogPoint TqtnRideLogPoint::Decode(const std::uint8_t* aSrc) noexcept {
  TqtnRideLogPoint p;
  p.Marker = aSrc[0];
  p.TimeStamp = yrn::yrnGetLe<double>(aSrc + 1);
  p.Elapsed = yrn::yrnGetLe<double>(aSrc + 9);
  p.Activity = aSrc[17];
  p.Reserved = yrn::yrnGetLe<std::uint16_t>(aSrc + 18);
  p.Distance = yrn::yrnGetLe<float>(aSrc + 20);
  p.Grade = yrn::yrnGetLe<float>(aSrc + 24);
  p.Speed = yrn::yrnGetLe<float>(aSrc + 28);
  p.HeartRate = yrn::yrnGetLe<float>(aSrc + 32);
  p.Cadence = yrn::yrnGetLe<float>(aSrc + 36);
  p.Latitude = yrn::yrnGetLe<float>(aSrc + 40);
  p.Longitude = yrn::yrnGetLe<float>(aSrc + 44);
  p.Altitude = yrn::yrnGetLe<float>(aSrc + 48);
  p.Power = yrn::yrnGetLe<float>(aSrc + 52);
  p.Channel6 = yrn::yrnGetLe<float>(aSrc + 56);
  p.Energy = yrn::yrnGetLe<float>(aSrc + 60);
  p.TrailMarker = aSrc[64];
  return p;
}

// The order of the tests decides overlapping cases. All 0xFF, or zero markers around 0xFF data, is
// Blank before the Written test is reached. All zero is Empty. Zero markers around any other data
// is Written. Anything else is Torn, for example a marker of 0 with a trail of 0xFF, or 0xFF
// markers around non-0xFF data.
TqtnRideLogRecordKind qtnClassifyRideLogRecord(const std::uint8_t* aRecord) noexcept {
  bool dataAllFF = true;
  bool allZero = aRecord[0] == 0 && aRecord[64] == 0;
  for (std::size_t i = 1; i < 64; ++i) {
    if (aRecord[i] != 0xFF) dataAllFF = false;
    if (aRecord[i] != 0) allZero = false;
  }
  const bool markersFF = aRecord[0] == 0xFF && aRecord[64] == 0xFF;
  const bool markersZero = aRecord[0] == 0 && aRecord[64] == 0;
  if (dataAllFF && (markersFF || markersZero)) return TqtnRideLogRecordKind::Blank;
  if (allZero) return TqtnRideLogRecordKind::Empty;
  if (markersZero) return TqtnRideLogRecordKind::Written;
  return TqtnRideLogRecordKind::Torn;
}

const TqtnRideLogRecordBytes& qtnBlankRideLogRecord() noexcept {
  // The record is built once, on the first call, and then returned by reference, so every caller
  // shares the same bytes.
  static const TqtnRideLogRecordBytes blank = [] {
    TqtnRideLogRecordBytes b;
    b.fill(0xFF);
    return b;
  }();
  return blank;
}

}  // namespace qtn
