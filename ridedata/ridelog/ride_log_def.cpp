/*
 * Builds, writes and reads a ride definition: a count followed by parts of 20 bytes each (4 SKU
 * bytes, then route length, start, stop and length as little-endian floats). SetParts keeps the
 * cached total length in step with the parts, and Read installs parsed parts through it.
 * ComputeIdentity digests the parts' rounded values into a ride identity. LocateDistance maps a
 * distance to whole laps of the definition and the part it falls in.
 */
#include "ridedata/ridelog/ride_log_def.h"

#include <cmath>
#include <stdexcept>

#include "support/crypto/sha1.h"
#include "support/io/byte_order.h"
#include "support/text/code_page_1252.h"

namespace qtn {
namespace {

// Nearest integer, ties to even, as an int32 (saturating, NaN as 0).
std::int32_t RoundInt32(float aValue) noexcept {
  // NaN is handled first because converting NaN to an integer is undefined; out-of-range values
  // saturate, so 3e9 gives 2147483647.
  if (std::isnan(aValue)) return 0;
  const double r = std::nearbyint(static_cast<double>(aValue));
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

}  // namespace

TqtnRideLogDefPart TqtnRideLogDefPart::Create(std::string_view aSkuText, float aRouteLength, float aStart,
                                              float aStop) {
  TqtnRideLogDefPart part;
  // The SKU text is converted from UTF-8 to code page 1252 before it is stored.
  part.Sku.AssignAnsi(yrn::yrnUtf8ToCp1252(aSkuText));
  part.RouteLength = aRouteLength;
  part.Start = aStart;
  part.Stop = aStop;
  // Length is derived from the bounds: start 100 and stop 350 give 250.
  part.Length = aStop - aStart;
  return part;
}

void TqtnRideLogDefPart::Write(std::uint8_t* aDst) const noexcept {
  for (int i = 0; i < 4; ++i) aDst[i] = Sku.Bytes()[i];
  yrn::yrnPutLe<float>(aDst + 4, RouteLength);
  yrn::yrnPutLe<float>(aDst + 8, Start);
  yrn::yrnPutLe<float>(aDst + 12, Stop);
  yrn::yrnPutLe<float>(aDst + 16, Length);
}

TqtnRideLogDefPart TqtnRideLogDefPart::Read(const std::uint8_t* aSrc) noexcept {
  TqtnRideLogDefPart part;
  part.Sku = TqtnSkuRec::FromBytes(aSrc);
  part.RouteLength = yrn::yrnGetLe<float>(aSrc + 4);
  part.Start = yrn::yrnGetLe<float>(aSrc + 8);
  part.Stop = yrn::yrnGetLe<float>(aSrc + 12);
  part.Length = yrn::yrnGetLe<float>(aSrc + 16);
  return part;
}

void TqtnRideLogDef::SetParts(TqtnRideLogDefPartArray aParts) {
  fParts = std::move(aParts);
  double total = 0;
  // The sum is kept in double so that many parts do not lose precision in float.
  for (const auto& part : fParts) total += static_cast<double>(part.Stop - part.Start);
  fTotalLength = static_cast<float>(total);
}

const TqtnRideLogDefPart& TqtnRideLogDef::getPart(int aIndex) const {
  if (aIndex < 0 || aIndex >= PartCount()) throw std::runtime_error("TqtnLogRideDef.getPart: index out of range");
  return fParts[static_cast<std::size_t>(aIndex)];
}

TqtnRideIdentity TqtnRideLogDef::ComputeIdentity(const TqtnRideLogDefPartArray& aParts) {
  TqtnRideIdentity identity{};
  if (aParts.empty()) return identity;
  std::vector<std::uint8_t> rows(16 * aParts.size());
  for (std::size_t i = 0; i < aParts.size(); ++i) {
    std::uint8_t* row = &rows[16 * i];
    for (int b = 0; b < 4; ++b) row[b] = aParts[i].Sku.Bytes()[b];
    // Each 16-byte row holds the SKU and the route length, start and stop rounded to int32, and
    // Length is left out, so 99.6 and 100.4 both hash as 100.
    yrn::yrnPutLe<std::uint32_t>(row + 4, static_cast<std::uint32_t>(RoundInt32(aParts[i].RouteLength)));
    yrn::yrnPutLe<std::uint32_t>(row + 8, static_cast<std::uint32_t>(RoundInt32(aParts[i].Start)));
    yrn::yrnPutLe<std::uint32_t>(row + 12, static_cast<std::uint32_t>(RoundInt32(aParts[i].Stop)));
  }
  const auto digest = yrn::yrnSha1Buffer(rows.data(), static_cast<std::uint32_t>(rows.size()));
  std::copy(digest.begin(), digest.end(), identity.begin());
  return identity;
}

TqtnRideLogLocation TqtnRideLogDef::LocateDistance(float aDistance) const noexcept {
  TqtnRideLogLocation location;
  double total = 0;
  for (const auto& part : fParts) total += static_cast<double>(part.Stop - part.Start);
  double x = aDistance;
  // With a total of 1000 and a distance of 2500, floor gives 2 laps and a remainder of 500; the
  // checks below correct a remainder that double rounding leaves at total or below zero.
  if (total > 0 && x >= total) {
    // Whole laps at once: subtracting lap after lap in single precision
    // stops making progress when the lap is tiny against the distance.
    double laps = std::floor(x / total);
    x -= laps * total;
    if (x >= total) {
      x -= total;
      laps += 1;
    } else if (x < 0) {
      x += total;
      laps -= 1;
    }
    location.Laps = laps > 2147483647.0 ? 2147483647 : static_cast<int>(laps);
  }
  const float rest = static_cast<float>(x);
  double end = 0;
  for (std::size_t i = 0; i < fParts.size(); ++i) {
    const double length = static_cast<double>(fParts[i].Stop - fParts[i].Start);
    end += length;
    // Parts cover half-open ranges: with lengths 300 and 700, a rest of 300 falls in part 1.
    if (rest >= end - length && rest < end) {
      location.Part = static_cast<int>(i);
      return location;
    }
  }
  // A rest that matches no part (a negative distance, or parts of zero total length) maps to the
  // last part.
  location.Part = fParts.empty() ? 0 : PartCount() - 1;
  return location;
}

void TqtnRideLogDef::Write(std::vector<std::uint8_t>& aOut) const {
  const std::size_t at = aOut.size();
  aOut.resize(at + ByteSize());
  yrn::yrnPutLe<std::uint32_t>(&aOut[at], static_cast<std::uint32_t>(fParts.size()));
  for (std::size_t i = 0; i < fParts.size(); ++i) fParts[i].Write(&aOut[at + 4 + Size() * i]);
}

std::size_t TqtnRideLogDef::Read(std::span<const std::uint8_t> aData) {
  if (aData.size() < 4) return 0;
  const auto count = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(aData.data()));
  // A negative count, or one needing more bytes than aData holds, returns 0 and leaves the
  // definition unchanged.
  if (count < 0 || static_cast<std::uint64_t>(count) > (aData.size() - 4) / Size()) return 0;
  TqtnRideLogDefPartArray parts(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = TqtnRideLogDefPart::Read(&aData[4 + Size() * i]);
  SetParts(std::move(parts));
  // Returns the number of bytes consumed, so a caller can continue reading after the definition.
  return 4 + Size() * static_cast<std::size_t>(count);
}

void TqtnRideLogDef::Clear() {
  fParts.clear();
  fParts.reserve(9);
  fTotalLength = 0;
}

}  // namespace qtn
