/*
 * Loads and saves route point lists in encrypted binary route files. Loading reads the stream
 * whole, decrypts it, parses a little-endian header and fixed float records, then smooths
 * elevations and applies distance and elevation fixes or jump repair; version 0 files also get
 * elevations rebuilt from grades and headings from positions. Saving builds the same layout with
 * version 1, pads it to 16 bytes, encrypts it and replaces the file. Points live in fPoints, sized
 * by the growth record fGrow, while Count() bounds every read.
 */
#include "ridedata/routes/rlv_data.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/math/numeric.h"

namespace qtn {

namespace {

// Starting capacity and growth divisor handed to the growth record.
constexpr std::int32_t cInitialCapacity = 3600;
constexpr std::int32_t cGrowthDivisor = 3;
constexpr std::int64_t cFileVersion = 1;
// Bytes at the file's start that the reader skips.
constexpr std::size_t cFillerSize = 8;
// Points in the rolling average behind SmoothedElevation.
constexpr std::int32_t cSmoothingWindow = 300;
// Metres between neighbours above which a step counts as a jump to repair.
constexpr float cElevationJump = 10.0f;

// Little-endian field codec over a byte block.
class TPlainReader {
 public:
  explicit TPlainReader(std::span<const std::uint8_t> aData) : fData(aData) {}
  std::size_t Remaining() const { return fData.size() - fPos; }
  void Skip(std::size_t aCount) {
    Need(aCount);
    fPos += aCount;
  }
  // Assembles aBytes bytes lowest first, so 01 02 read as two bytes give 0x0201; Need throws
  // before any read past the end.
  std::uint64_t U(std::size_t aBytes) {
    Need(aBytes);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < aBytes; ++i) v |= std::uint64_t{fData[fPos + i]} << (8 * i);
    fPos += aBytes;
    return v;
  }
  std::int64_t I64() { return static_cast<std::int64_t>(U(8)); }
  // The two-step cast keeps the bit pattern, so 0xFFFFFFFF reads as -1.
  std::int32_t I32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(U(4))); }
  float F32() { return std::bit_cast<float>(static_cast<std::uint32_t>(U(4))); }

 private:
  void Need(std::size_t aCount) const {
    if (Remaining() < aCount) throw yrn::EyrnIo("Stream read error");
  }
  std::span<const std::uint8_t> fData;
  std::size_t fPos = 0;
};

// Writes the low byte first, matching TPlainReader::U.
void PutU(std::vector<std::uint8_t>& aOut, std::uint64_t aValue, std::size_t aBytes) {
  for (std::size_t i = 0; i < aBytes; ++i) aOut.push_back(static_cast<std::uint8_t>(aValue >> (8 * i)));
}
void PutF32(std::vector<std::uint8_t>& aOut, float aValue) {
  PutU(aOut, std::bit_cast<std::uint32_t>(aValue), 4);
}

std::vector<std::uint8_t> ReadWholeStream(yrn::TyrnStream& aStream) {
  const std::int64_t size = aStream.GetSize();
  // ReadBuffer takes an Int32 count, so larger and negative sizes are refused up front.
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max())
    throw yrn::EyrnIo("TqtnRlvData.LoadFromStream: route file too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  aStream.SetPosition(0);
  if (size > 0) aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(size));
  return bytes;
}

}  // namespace

TqtnRlvData::TqtnRlvData() {
  // The growth record calls back to resize fPoints to each new capacity, so fPoints.size() can
  // exceed the points in use.
  fGrow = yrn::TyrnGrowRec::Create(
      [this](std::int32_t aCapacity) { fPoints.resize(static_cast<std::size_t>(aCapacity)); },
      cInitialCapacity, cGrowthDivisor);
}

TqtnRlvData::~TqtnRlvData() = default;

void TqtnRlvData::Clear() {
  fGrow.Clear();
  fPoints.clear();
  fPoints.shrink_to_fit();
  fLoaded = true;
}

bool TqtnRlvData::LoadFromFile(const std::filesystem::path& aFileName,
                               const TqtnVideoFixList& aDistanceFixes,
                               const TqtnVideoFixList& aElevationFixes) {
  std::error_code ec;
  // Returns false rather than throwing when the file is missing or its companion exists.
  if (!std::filesystem::exists(aFileName, ec)) return false;
  // The companion's name is the file's name with its extension replaced by
  // "qtnd_01", dot included.
  std::filesystem::path companion = aFileName;
  // For example 0101_High.qtnd gives 0101_Highqtnd_01.
  companion.replace_filename(aFileName.stem().string() + "qtnd_01");
  if (std::filesystem::exists(companion, ec)) return false;
  yrn::TyrnReadOnlyCachedFileStream stream(aFileName);
  return LoadFromStream(stream, aDistanceFixes, aElevationFixes);
}

bool TqtnRlvData::LoadFromFileFixed(const std::filesystem::path& aFileName,
                                    std::span<const std::int32_t> aDistanceFixes,
                                    std::span<const std::int32_t> aElevationFixes) {
  return LoadFromFile(aFileName, TqtnVideoFixList(aDistanceFixes.begin(), aDistanceFixes.end()),
                      TqtnVideoFixList(aElevationFixes.begin(), aElevationFixes.end()));
}

bool TqtnRlvData::LoadFromStream(yrn::TyrnStream& aStream, const TqtnVideoFixList& aDistanceFixes,
                                 const TqtnVideoFixList& aElevationFixes) {
  return LoadFromStream(aStream, aDistanceFixes, aElevationFixes, qtnRouteFileKey());
}

bool TqtnRlvData::LoadFromStream(yrn::TyrnStream& aStream, const TqtnVideoFixList& aDistanceFixes,
                                 const TqtnVideoFixList& aElevationFixes,
                                 const TqtnRouteFileKey& aKey) {
  // Clearing first means nothing of the previous route survives a failed load; success returns
  // true and failures arrive as exceptions.
  Clear();
  const std::vector<std::uint8_t> cipher = ReadWholeStream(aStream);
  const std::vector<std::uint8_t> plain = qtnRouteFileDecrypt(cipher, aKey);
  LoadPlain(plain, aDistanceFixes, aElevationFixes);
  return true;
}

void TqtnRlvData::LoadPlain(std::span<const std::uint8_t> aPlain,
                            const TqtnVideoFixList& aDistanceFixes,
                            const TqtnVideoFixList& aElevationFixes) {
  TPlainReader reader(aPlain);
  // Header: 8 filler bytes, an Int64 version, an Int32 point count, then for version 1 an Int64 of
  // flags; the records follow.
  reader.Skip(cFillerSize);
  const std::int64_t version = reader.I64();
  const std::int32_t count = reader.I32();
  if (version == 0) {
    fFlags = 0;
  } else if (version == 1) {
    fFlags = reader.I64();
  }
  // Other versions: points right after the count, flags as they were.

  // The count comes from the file: check it against the bytes that are
  // really there before anything is allocated.
  if (count < 0 || static_cast<std::uint64_t>(count) * qtnRlvStoredRecordSize > reader.Remaining())
    throw yrn::EyrnIo("TqtnRlvData.LoadFromStream: point count " + std::to_string(count) +
                      " exceeds the route file");
  if (count == 0) throw yrn::EyrnIo("TqtnRlvData.LoadFromStream: the route has no points");

  // AddCount grows the store through the resize callback; each slot is reset before filling, so
  // fields the file lacks start from their defaults.
  fGrow.AddCount(count);
  for (std::int32_t i = 0; i < count; ++i) {
    TqtnRlvRecord& p = fPoints[static_cast<std::size_t>(i)];
    p = TqtnRlvRecord{};
    p.VideoTime = reader.F32();
    p.Latitude = reader.F32();
    p.Longitude = reader.F32();
    p.Elevation = reader.F32();
    p.Heading = reader.F32();
    p.Grade = reader.F32();
    p.Distance = reader.F32();
  }

  // Smoothing uses the elevations as read, before the grade rebuild and fixes below change them.
  ComputeSmoothedElevation();
  fLoaded = true;
  if (version == 0) {
    ElevationFromGrade();
    ComputeHeadings();
  }
  ApplyDistanceFixes(aDistanceFixes);
  // Elevation fixes need at least one pair; otherwise jumps are repaired instead, never both.
  if (aElevationFixes.size() >= 2) {
    ApplyElevationFixes(aElevationFixes);
  } else {
    RepairElevationJumps();
  }
}

void TqtnRlvData::ComputeSmoothedElevation() {
  yrn::TyrnRollingAverage average = yrn::TyrnRollingAverage::Create(cSmoothingWindow, 1);
  for (TqtnRlvRecord& p : Points()) p.SmoothedElevation = average.Push(p.Elevation, true);
}

void TqtnRlvData::ApplyDistanceFixes(const TqtnVideoFixList& aFixes) {
  // Pairs of distance and amount; a trailing unpaired value is ignored. Each pair lowers every
  // distance from point k on, so a later pair is looked up among already shifted distances.
  for (std::size_t f = 0; f + 1 < aFixes.size(); f += 2) {
    const std::int32_t k = IndexOfDistance(static_cast<float>(aFixes[f]));
    RangeCheck(k);  // a fix before the first point
    const float delta = static_cast<float>(aFixes[f + 1]);
    for (std::int32_t i = k; i < Count(); ++i) fPoints[static_cast<std::size_t>(i)].Distance -= delta;
  }
}

void TqtnRlvData::ApplyElevationFixes(const TqtnVideoFixList& aFixes) {
  // Pairs sorted by point index, summed while walking the points.
  std::vector<std::pair<std::int32_t, std::int64_t>> pairs;
  // For example {10, 5, 20, 3} leaves points 0..9, lowers 10..19 by 5 and every point from 20 by
  // 8; an index below 0 applies from the first point.
  for (std::size_t f = 0; f + 1 < aFixes.size(); f += 2) pairs.emplace_back(aFixes[f], aFixes[f + 1]);
  std::sort(pairs.begin(), pairs.end());
  std::size_t next = 0;
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < Count(); ++i) {
    while (next < pairs.size() && pairs[next].first <= i) sum += pairs[next++].second;
    fPoints[static_cast<std::size_t>(i)].Elevation -= static_cast<float>(sum);
  }
}

void TqtnRlvData::RepairElevationJumps() {
  // An empty route throws here.
  RangeCheck(Count() - 1);
  float offset = 0.0f;
  for (std::int32_t i = 0; i + 1 < Count(); ++i) {
    TqtnRlvRecord& p = fPoints[static_cast<std::size_t>(i)];
    p.Elevation = p.Elevation + offset;
    // With p already shifted, x works out to the raw step from p to the next point.
    const float x = fPoints[static_cast<std::size_t>(i) + 1].Elevation - p.Elevation + offset;
    // Each step over 10 m is cancelled from the next point on: raw 100, 100, 150, 151 become 100,
    // 100, 100, 101.
    if (std::fabs(x) > cElevationJump) offset = offset - x;
  }
  TqtnRlvRecord& last = fPoints[static_cast<std::size_t>(Count()) - 1];
  last.Elevation = last.Elevation + offset;
}

std::vector<std::uint8_t> TqtnRlvData::PlainFileText() const {
  std::vector<std::uint8_t> out;
  // 28 header bytes (8 + 8 + 4 + 8), the records and up to 16 bytes of padding.
  out.reserve(28 + static_cast<std::size_t>(Count()) * qtnRlvStoredRecordSize + 16);
  // Filler: a pseudo-random number, then four more bytes the reader skips.
  static thread_local std::uint32_t seed = 0x2545F491u;
  // A linear congruential step per call, so successive saves write different filler; thread_local
  // keeps threads off each other's seed.
  seed = seed * 1664525u + 1013904223u;
  PutU(out, seed, 4);
  // Four seed bytes and four zeros make the 8 the reader skips.
  PutU(out, 0, 4);
  // Always version 1 with flags, so saved files take the version 1 path on load.
  PutU(out, static_cast<std::uint64_t>(cFileVersion), 8);
  PutU(out, static_cast<std::uint32_t>(Count()), 4);
  PutU(out, static_cast<std::uint64_t>(fFlags), 8);
  for (const TqtnRlvRecord& p : Points()) {
    PutF32(out, p.VideoTime);
    PutF32(out, p.Latitude);
    PutF32(out, p.Longitude);
    PutF32(out, p.Elevation);
    PutF32(out, p.Heading);
    PutF32(out, p.Grade);
    PutF32(out, p.Distance);
  }
  while (out.size() % 16 != 0) out.push_back(0);
  return out;
}

void TqtnRlvData::SaveToStream(yrn::TyrnStream& aStream) const {
  SaveToStream(aStream, qtnRouteFileKey());
}

void TqtnRlvData::SaveToStream(yrn::TyrnStream& aStream, const TqtnRouteFileKey& aKey) const {
  const std::vector<std::uint8_t> cipher = qtnRouteFileEncrypt(PlainFileText(), aKey);
  // WriteBuffer takes an Int32 count.
  if (cipher.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw yrn::EyrnIo("TqtnRlvData.SaveToStream: route too large");
  aStream.WriteBuffer(cipher.data(), static_cast<std::int32_t>(cipher.size()));
}

std::vector<std::uint8_t> TqtnRlvData::FileBytes() const {
  return qtnRouteFileEncrypt(PlainFileText(), qtnRouteFileKey());
}

void TqtnRlvData::SaveToFile(const std::filesystem::path& aFileName) const {
  // Encrypts with the default key and hands the bytes to yrnSafeReplaceFile.
  yrn::yrnSafeReplaceFile(aFileName, FileBytes());
}

void TqtnRlvData::AddRecord(const TqtnRlvRecord& aPoint) {
  // Add raises the count, growing the store through the callback when needed, and the new last
  // slot takes the copy.
  fGrow.Add();
  fPoints[static_cast<std::size_t>(Count()) - 1] = aPoint;
}

TqtnRlvRecord& TqtnRlvData::GetRecord(std::int32_t aIndex) {
  RangeCheck(aIndex);
  return fPoints[static_cast<std::size_t>(aIndex)];
}

const TqtnRlvRecord& TqtnRlvData::GetRecord(std::int32_t aIndex) const {
  RangeCheck(aIndex);
  return fPoints[static_cast<std::size_t>(aIndex)];
}

void TqtnRlvData::RangeCheck(std::int32_t aIndex) const {
  // Checks against Count(), not the store's capacity, and throws std::runtime_error.
  if (aIndex < 0 || aIndex >= Count()) throw std::runtime_error("TqtnRlv.RangeCheck: invalid index");
}

void TqtnRlvData::ComputeHeadings() {
  const std::int32_t n = Count();
  if (n < 2) return;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    TqtnRlvRecord& p = fPoints[static_cast<std::size_t>(i)];
    const TqtnRlvRecord& q = fPoints[static_cast<std::size_t>(i) + 1];
    // Each heading is the bearing to the next point and the last repeats the one before; with
    // fewer than two points headings stay as they are.
    p.Heading = static_cast<float>(yrn::yrnGeoBearing(p.Latitude, p.Longitude, q.Latitude, q.Longitude));
  }
  fPoints[static_cast<std::size_t>(n) - 1].Heading = fPoints[static_cast<std::size_t>(n) - 2].Heading;
}

void TqtnRlvData::ElevationFromGrade() {
  for (std::int32_t i = 0; i + 1 < Count(); ++i) {
    const TqtnRlvRecord& p = fPoints[static_cast<std::size_t>(i)];
    TqtnRlvRecord& q = fPoints[static_cast<std::size_t>(i) + 1];
    // Integrates forward from the first point: 100 m with grade 5 and the next point 10 m on gives
    // 100 + 10 × 5 / 100 = 100.5; rounding accumulates along the route.
    q.Elevation = p.Elevation + (q.Distance - p.Distance) * p.Grade / 100.0f;
  }
}

std::int32_t TqtnRlvData::IndexOfDistanceFrom(std::int32_t aStart, float aD) const {
  RangeCheck(aStart);
  // Scans from aStart unless that point already lies past aD, then from 0, and returns the last
  // point at or below aD: distances 0, 10, 20, 30 with aD 15 give 1. With more than one point, a
  // first point beyond aD gives -1; reaching the last index returns it.
  std::int32_t i = fPoints[static_cast<std::size_t>(aStart)].Distance > aD ? 0 : aStart;
  const std::int32_t last = Count() - 1;
  for (;; ++i) {
    if (i == last) return last;
    if (fPoints[static_cast<std::size_t>(i)].Distance > aD) return i - 1;
  }
}

std::filesystem::path qtnDefaultRlvFolder(const std::filesystem::path& aDataFolder) {
  return aDataFolder / "RLV";
}

}  // namespace qtn
