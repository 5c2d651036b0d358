// Segment performances: one ride over one route segment, kept to be beaten
// later. A performance is a fixed 73-byte header (which segment, which user,
// when, how long, how hard) followed by the rider's distance into the
// segment after each second. Each kept performance is one ".spf" file:
//
//   offset size  field
//        0    4  SKU of the video, four code page 1252 characters
//        4    4  i32 segment stop (metres, as the segment definition stores it)
//        8    4  i32 segment start (metres, as stored)
//       12   33  user key: length byte n (0..32), 32 bytes with n UTF-8 bytes
//       45    8  f64 date-time of the first second (days, UTC)
//       53    8  f64 duration in days (point count / 86400)
//       61    4  f32 average power, W
//       65    4  f32 rider weight, kg
//       69    4  f32 factor, written as 1.0
//       73    4  i32 point count N
//       77  4xN  f32 points
//
// All little-endian, no padding. A file is written only when N > 2.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/race/sku_rec.h"
#include "support/crypto/sha1.h"

namespace yrn {
class TyrnStream;
}

namespace qtn {

// Distance in metres from the segment start.
using TqtnPerfPoint = float;

// The rider's distance into the segment after each second: point i is the
// distance i seconds after the start (point 0 is 0). Delta i is point i -
// point i-1 (the distance of second i, m/s) and delta 0 equals delta 1 (0
// with fewer than two points); deltas are rebuilt on every read, never
// stored.
struct TqtnPerformancePoints {
  using TqtnPerfPointArray = std::vector<TqtnPerfPoint>;

  TqtnPerfPointArray Points;
  std::vector<float> Deltas;
  std::int32_t Count = 0;

  // Both arrays get aCount elements, every delta 0. A negative count raises
  // std::out_of_range "TqtnPerformancePoints.SetCount: range error".
  void SetCount(std::int32_t aCount);
  // Rebuilds the deltas from the points.
  void UpdateDeltas();

  // i32 count, then the points. The count is checked against the bytes the
  // stream still holds before anything is sized: a negative count or one
  // that needs more bytes than remain raises yrn::EyrnIo.
  void ReadFromStream(yrn::TyrnStream& aStream);
  // i32 count, then the points when the count is above 0.
  void WriteToStream(yrn::TyrnStream& aStream) const;

  // Binary search over the ascending points: -1 with fewer than two points;
  // else the largest i in 0..count-2 with point i <= aX (0 below point 0).
  // The last index is never returned, so i and i + 1 bracket aX.
  std::int32_t IndexOf(float aX) const;

  TqtnPerfPoint& GetPoint(std::int32_t aIndex) { return Points.at(static_cast<std::size_t>(aIndex)); }
  TqtnPerfPoint GetPoint(std::int32_t aIndex) const { return Points.at(static_cast<std::size_t>(aIndex)); }
  float GetDelta(std::int32_t aIndex) const { return Deltas.at(static_cast<std::size_t>(aIndex)); }
};

// The user key of a performance (the user's folder name): a length byte and
// 32 bytes holding that many UTF-8 bytes, the rest zero.
class TqtnLoginField {
 public:
  static constexpr std::size_t cCapacity = 32;
  static constexpr std::size_t cSize = 33;

  // Raises std::runtime_error "Login name is too long" above 32 UTF-8 bytes.
  static TqtnLoginField FromString(std::string_view aText);
  // The 33 stored bytes as they are; a length byte above 32 raises
  // yrn::EyrnIo "TqtnLoginField: key length <n> exceeds 32 bytes".
  static TqtnLoginField FromBytes(const std::uint8_t* aBytes);
  void ToBytes(std::uint8_t* aBytes) const;

  // The first n bytes (UTF-8).
  std::string AsString() const;
  std::uint8_t Length() const { return fLength; }

  // Keys written as UTF-16LE by an older writer back to UTF-8. The stored
  // bytes count as UTF-16 when their number is even, at least one of them
  // is zero (a NUL byte never appears in a UTF-8 key), no 16-bit unit is
  // zero and the units form well-paired UTF-16. A UTF-8 form longer than 32
  // bytes leaves the field as it was.
  void RepairUtf16();
  // True when the stored bytes pass the UTF-16 test above.
  bool LooksLikeUtf16() const;

  friend bool operator==(const TqtnLoginField&, const TqtnLoginField&) = default;

 private:
  std::uint8_t fLength = 0;
  std::array<std::uint8_t, cCapacity> fBytes{};
};

// One ride over one segment: the header fields and the points.
struct TqtnSegmentPerformance {
  static constexpr std::int32_t cHeaderSize = 73;

  TqtnSkuRec Sku;
  std::int32_t Stop = 0;   // as stored by the segment definition
  std::int32_t Start = 0;  // as stored
  TqtnLoginField UserKey;
  double DateTime = 0;   // days since 1899-12-30, UTC
  double Duration = 0;   // days: point count / 86400
  float AveragePower = 0;
  float Weight = 0;
  float Factor = 1.0f;
  TqtnPerformancePoints Points;

  // SKU from the text (raises as TqtnSkuRec::FromString), the user key
  // (raises "Login name is too long"), start and stop.
  void Init(std::string_view aSkuText, std::string_view aUserKey, std::int32_t aStart,
            std::int32_t aStop);

  // Duration := point count / 86400.
  void UpdateDuration();
  // Whole seconds of the performance: the point count when points are
  // held, else the duration in seconds rounded to the nearest second.
  std::int64_t Seconds() const;

  // "<yyyy_mm_dd_hh_mm_ss>_<SKU>_<start:5>_<stop:5>_<seconds:5>_<user key>"
  std::string FileName() const;

  // The 73 header bytes, then RepairUtf16 of the user key. A key length
  // above 32 raises yrn::EyrnIo; a short stream raises the stream's error.
  void ReadHeader(yrn::TyrnStream& aStream);
  void WriteHeader(yrn::TyrnStream& aStream) const;
  // Header and points.
  void ReadFromStream(yrn::TyrnStream& aStream);
  // Header and points, only when the point count exceeds 2.
  void WriteToStream(yrn::TyrnStream& aStream) const;

  // Reads the file when it exists; a missing file leaves the record as it
  // was. Returns true when the file was read. A file whose size does not
  // match its header and declared points raises and leaves the record.
  bool LoadFromFile(const std::filesystem::path& aFileName);
  // Only when the point count exceeds 2: replaces the file safely (a
  // temporary file synced and renamed over it). Returns true when written.
  bool SaveToFile(const std::filesystem::path& aFileName) const;
};

using TqtnSegmentPerformanceArray = std::vector<TqtnSegmentPerformance>;

// Decimal text of aValue with "0" put in front until it has at least aWidth
// characters; longer texts are not cut.
std::string qtnIntToZeroPadded(std::int64_t aValue, std::int32_t aWidth);

// The file name without its folder, up to the first "_"; raises as
// TqtnSkuRec::StrToIndex unless that text is a SKU (also without "_").
std::string qtnSkuFromFileName(std::string_view aFileName);

// Two ride identities (SHA-1 digests) are equal.
bool qtnDigestEqual(const yrn::TyrnSha1Digest& aA, const yrn::TyrnSha1Digest& aB);

}  // namespace qtn
