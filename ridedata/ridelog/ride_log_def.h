// The definition of a ride in its log: the route parts it covers, and the
// 20-byte identity that tells one ride definition from another.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ridedata/race/sku_rec.h"

namespace qtn {

// One route part of a ride (20 bytes in the files).
struct TqtnRideLogDefPart {
  static constexpr std::size_t Size = 20;

  TqtnSkuRec Sku;
  float RouteLength = 0;  // m, the part's whole video route
  float Start = 0;        // m on that route
  float Stop = 0;         // m on that route
  float Length = 0;       // m, stop - start

  // Raises "TqtnSkuRec: invalid SKU length" unless the SKU text has four
  // characters in code page 1252.
  static TqtnRideLogDefPart Create(std::string_view aSkuText, float aRouteLength, float aStart, float aStop);

  void Write(std::uint8_t* aDst) const noexcept;
  static TqtnRideLogDefPart Read(const std::uint8_t* aSrc) noexcept;
};

using TqtnRideLogDefPartArray = std::vector<TqtnRideLogDefPart>;
using TqtnRideIdentity = std::array<std::uint8_t, 20>;

// Laps and part index of a distance along the ride.
struct TqtnRideLogLocation {
  int Laps = 0;
  int Part = 0;
};

class TqtnRideLogDef {
 public:
  TqtnRideLogDef() { fParts.reserve(9); }

  void SetParts(TqtnRideLogDefPartArray aParts);
  const TqtnRideLogDefPartArray& Parts() const noexcept { return fParts; }
  int PartCount() const noexcept { return static_cast<int>(fParts.size()); }
  // Sum of stop - start over the parts.
  float TotalLength() const noexcept { return fTotalLength; }
  // Raises "TqtnLogRideDef.getPart: index out of range" unless
  // 0 <= aIndex < PartCount.
  const TqtnRideLogDefPart& getPart(int aIndex) const;

  // SHA-1 of the parts' rows (SKU, then route length, start and stop
  // rounded to whole metres); 20 zero bytes without parts.
  static TqtnRideIdentity ComputeIdentity(const TqtnRideLogDefPartArray& aParts);
  TqtnRideIdentity Identity() const { return ComputeIdentity(fParts); }

  // Complete laps of the ride before aDistance and the part the rest falls
  // in (the last part when none holds it).
  TqtnRideLogLocation LocateDistance(float aDistance) const noexcept;

  // Bytes in the files: int32 count, then count parts.
  std::size_t ByteSize() const noexcept { return 4 + Size() * fParts.size(); }
  void Write(std::vector<std::uint8_t>& aOut) const;
  // Reads from aData; the count is bounded by the bytes present. Returns
  // the bytes taken, or 0 when the data does not hold a definition.
  std::size_t Read(std::span<const std::uint8_t> aData);

  void Clear();

 private:
  static constexpr std::size_t Size() { return TqtnRideLogDefPart::Size; }
  TqtnRideLogDefPartArray fParts;
  float fTotalLength = 0;
};

}  // namespace qtn
