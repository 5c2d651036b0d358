#include "ridedata/ridelog/ride_log_point.h"

#include <bit>
#include <cstring>

namespace qtn {
namespace {

template <class T>
void Put(std::uint8_t* aDst, T aValue) noexcept {
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                                                   std::uint16_t>>;
  const U bits = std::bit_cast<U>(aValue);
  for (std::size_t i = 0; i < sizeof(T); ++i) aDst[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <class T>
T Get(const std::uint8_t* aSrc) noexcept {
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                                                   std::uint16_t>>;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(static_cast<U>(aSrc[i]) << (8 * i));
  return std::bit_cast<T>(bits);
}

}  // namespace

void TqtnRideLogPoint::Encode(std::uint8_t* aDst) const noexcept {
  aDst[0] = Marker;
  Put(aDst + 1, TimeStamp);
  Put(aDst + 9, Elapsed);
  aDst[17] = Activity;
  Put(aDst + 18, Reserved);
  Put(aDst + 20, Distance);
  Put(aDst + 24, Grade);
  Put(aDst + 28, Speed);
  Put(aDst + 32, HeartRate);
  Put(aDst + 36, Cadence);
  Put(aDst + 40, Latitude);
  Put(aDst + 44, Longitude);
  Put(aDst + 48, Altitude);
  Put(aDst + 52, Power);
  Put(aDst + 56, Channel6);
  Put(aDst + 60, Energy);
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
  p.TimeStamp = Get<double>(aSrc + 1);
  p.Elapsed = Get<double>(aSrc + 9);
  p.Activity = aSrc[17];
  p.Reserved = Get<std::uint16_t>(aSrc + 18);
  p.Distance = Get<float>(aSrc + 20);
  p.Grade = Get<float>(aSrc + 24);
  p.Speed = Get<float>(aSrc + 28);
  p.HeartRate = Get<float>(aSrc + 32);
  p.Cadence = Get<float>(aSrc + 36);
  p.Latitude = Get<float>(aSrc + 40);
  p.Longitude = Get<float>(aSrc + 44);
  p.Altitude = Get<float>(aSrc + 48);
  p.Power = Get<float>(aSrc + 52);
  p.Channel6 = Get<float>(aSrc + 56);
  p.Energy = Get<float>(aSrc + 60);
  p.TrailMarker = aSrc[64];
  return p;
}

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
  static const TqtnRideLogRecordBytes blank = [] {
    TqtnRideLogRecordBytes b;
    b.fill(0xFF);
    return b;
  }();
  return blank;
}

}  // namespace qtn
