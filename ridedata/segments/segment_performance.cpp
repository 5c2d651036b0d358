/*
 * Reads and writes segment performances in the little-endian layout described in the header, and
 * builds their file names. A record is a header followed by a TqtnPerformancePoints block.
 * ReadFromStream parses both into a temporary and assigns it only on success. WriteToStream and
 * SaveToFile skip records with two or fewer points. TqtnLoginField holds the user key as a length
 * byte plus 32 bytes, and ReadHeader uses it to turn a key stored as UTF-16LE back into UTF-8. All
 * integer and float packing goes through the byte helpers at the top, so the layout does not
 * depend on the host's byte order.
 */
#include "ridedata/segments/segment_performance.h"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/text/display_texts.h"
#include "support/text/unicode_text.h"

namespace qtn {
namespace {

// Stores the low byte first: 0x01020304 becomes the bytes 04 03 02 01, matching the little-endian
// file layout.
void PutU32(std::uint8_t* aAt, std::uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aAt[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}
void PutU64(std::uint8_t* aAt, std::uint64_t aValue) {
  for (int i = 0; i < 8; ++i) aAt[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}
// Walks from the last byte down, shifting left each time, so the bytes 04 03 02 01 give back
// 0x01020304.
std::uint32_t GetU32(const std::uint8_t* aAt) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | aAt[i];
  return value;
}
std::uint64_t GetU64(const std::uint8_t* aAt) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | aAt[i];
  return value;
}

// Two's-complement reinterpretation of the unsigned value: the bytes FF FF FF FF read as -1.
std::int32_t ReadI32(yrn::TyrnStream& aStream) {
  std::uint8_t bytes[4];
  aStream.ReadBuffer(bytes, 4);
  return static_cast<std::int32_t>(GetU32(bytes));
}

void WriteI32(yrn::TyrnStream& aStream, std::int32_t aValue) {
  std::uint8_t bytes[4];
  PutU32(bytes, static_cast<std::uint32_t>(aValue));
  aStream.WriteBuffer(bytes, 4);
}

}  // namespace

// --- TqtnPerformancePoints -------------------------------------------------

void TqtnPerformancePoints::SetCount(std::int32_t aCount) {
  // The negative check comes first so that the size_t casts below never turn a negative count into
  // a huge size.
  if (aCount < 0) throw std::out_of_range("TqtnPerformancePoints.SetCount: range error");
  // Both vectors are resized together and zeroed, keeping Points, Deltas and Count the same
  // length.
  Points.assign(static_cast<std::size_t>(aCount), 0.0f);
  Deltas.assign(static_cast<std::size_t>(aCount), 0.0f);
  Count = aCount;
}

void TqtnPerformancePoints::UpdateDeltas() {
  // Sized from Points, not Count. Example: points 0, 4, 9 give deltas 4, 4, 5; a single point
  // gives the one delta 0.
  Deltas.assign(Points.size(), 0.0f);
  for (std::size_t i = 1; i < Points.size(); ++i) Deltas[i] = Points[i] - Points[i - 1];
  if (Points.size() >= 2) Deltas[0] = Deltas[1];
}

void TqtnPerformancePoints::ReadFromStream(yrn::TyrnStream& aStream) {
  const std::int32_t count = ReadI32(aStream);
  if (count < 0) {
    throw yrn::EyrnIo("TqtnPerformancePoints.ReadFromStream: invalid point count " +
                      std::to_string(count));
  }
  // Computed in 64 bits so that a count near the i32 maximum cannot overflow before it is compared
  // with the remaining bytes.
  const std::int64_t needed = static_cast<std::int64_t>(count) * 4;
  if (needed > aStream.Remaining()) {
    throw yrn::EyrnIo("TqtnPerformancePoints.ReadFromStream: point count " +
                      std::to_string(count) + " exceeds the remaining " +
                      std::to_string(aStream.Remaining()) + " bytes");
  }
  // All point bytes are read before SetCount, so a read that raises leaves the existing points
  // untouched.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(needed));
  if (needed > 0) aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(needed));
  SetCount(count);
  for (std::int32_t i = 0; i < count; ++i) {
    // bit_cast keeps the exact IEEE bits of each stored float.
    Points[static_cast<std::size_t>(i)] =
        std::bit_cast<float>(GetU32(bytes.data() + static_cast<std::size_t>(i) * 4));
  }
  UpdateDeltas();
}

void TqtnPerformancePoints::WriteToStream(yrn::TyrnStream& aStream) const {
  WriteI32(aStream, Count);
  // An empty block is just the four count bytes.
  if (Count <= 0) return;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Count) * 4);
  for (std::int32_t i = 0; i < Count; ++i) {
    // at() raises std::out_of_range if Points holds fewer values than Count says.
    PutU32(bytes.data() + static_cast<std::size_t>(i) * 4,
           std::bit_cast<std::uint32_t>(Points.at(static_cast<std::size_t>(i))));
  }
  aStream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t TqtnPerformancePoints::IndexOf(float aX) const {
  // Also returns -1 when Points is shorter than Count, so the indexing below stays in range.
  if (Count < 2 || Points.size() < static_cast<std::size_t>(Count)) return -1;
  std::int32_t lo = 0;
  std::int32_t hi = Count - 1;
  std::int32_t mid = 0;
  // Example with points 0, 3, 7, 12 and aX 5: mid 1 (3 <= 5) sets lo to 1, mid 2 (7 > 5) sets hi
  // to 2, and the loop stops with mid 2.
  do {
    mid = (lo + hi) / 2;
    if (Points[static_cast<std::size_t>(mid)] > aX) {
      hi = mid;
    } else {
      lo = mid;
    }
  } while (hi - lo > 1);
  // The last mid may lie above aX, and stepping back one gives the lower bracket. In the example
  // this returns 1; aX 20 ends at mid 2 (count - 2) and aX -1 at 0.
  if (Points[static_cast<std::size_t>(mid)] > aX && mid > 0) return mid - 1;
  return mid;
}

// --- TqtnLoginField --------------------------------------------------------

TqtnLoginField TqtnLoginField::FromString(std::string_view aText) {
  // The limit counts bytes of the UTF-8 text, not characters.
  if (aText.size() > cCapacity) throw std::runtime_error("Login name is too long");
  TqtnLoginField field;
  field.fLength = static_cast<std::uint8_t>(aText.size());
  // Bytes past the length stay zero from the default-initialised array.
  for (std::size_t i = 0; i < aText.size(); ++i) field.fBytes[i] = static_cast<std::uint8_t>(aText[i]);
  return field;
}

TqtnLoginField TqtnLoginField::FromBytes(const std::uint8_t* aBytes) {
  // The length is checked before any byte is copied; all 32 data bytes are then copied as stored,
  // even those past the length.
  if (aBytes[0] > cCapacity) {
    throw yrn::EyrnIo("TqtnLoginField: key length " + std::to_string(aBytes[0]) +
                      " exceeds 32 bytes");
  }
  TqtnLoginField field;
  field.fLength = aBytes[0];
  for (std::size_t i = 0; i < cCapacity; ++i) field.fBytes[i] = aBytes[1 + i];
  return field;
}

void TqtnLoginField::ToBytes(std::uint8_t* aBytes) const {
  aBytes[0] = fLength;
  for (std::size_t i = 0; i < cCapacity; ++i) aBytes[1 + i] = fBytes[i];
}

std::string TqtnLoginField::AsString() const {
  // Only the first fLength bytes form the text.
  return std::string(reinterpret_cast<const char*>(fBytes.data()), fLength);
}

bool TqtnLoginField::LooksLikeUtf16() const {
  const std::size_t n = fLength;
  // An odd or too-short byte count cannot be whole UTF-16 code units.
  if (n < 2 || n % 2 != 0) return false;
  bool hasZeroByte = false;
  // A zero byte marks UTF-16: "ab" stored as UTF-16LE is 61 00 62 00, while its UTF-8 form 61 62
  // has none and is left alone.
  for (std::size_t i = 0; i < n; ++i) hasZeroByte = hasZeroByte || fBytes[i] == 0;
  if (!hasZeroByte) return false;
  for (std::size_t i = 0; i < n; i += 2) {
    // Little-endian unit: low byte first.
    const char16_t unit = static_cast<char16_t>(fBytes[i] | (fBytes[i + 1] << 8));
    // A zero unit would be a NUL character, so the bytes are not taken as UTF-16.
    if (unit == 0) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a low one right after it.
      if (i + 3 >= n) return false;
      const char16_t next = static_cast<char16_t>(fBytes[i + 2] | (fBytes[i + 3] << 8));
      if (next < 0xDC00 || next > 0xDFFF) return false;
      // Together with the loop's own step, this skips the low surrogate just checked.
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate without a high one before it is not well paired.
      return false;
    }
  }
  return true;
}

void TqtnLoginField::RepairUtf16() {
  if (!LooksLikeUtf16()) return;
  // Only the first fLength bytes are converted.
  const std::string_view bytes(reinterpret_cast<const char*>(fBytes.data()), fLength);
  const std::string text = yrn::yrnUtf16ToUtf8(yrn::yrnUtf16BytesToText(bytes, false));
  // A UTF-8 form that would not fit leaves the UTF-16 bytes in place instead of failing; past this
  // check FromString cannot raise.
  if (text.size() > cCapacity) return;
  *this = FromString(text);
}

// --- TqtnSegmentPerformance ------------------------------------------------

void TqtnSegmentPerformance::Init(std::string_view aSkuText, std::string_view aUserKey,
                                  std::int32_t aStart, std::int32_t aStop) {
  // Sku is assigned before the user key is checked.
  Sku = TqtnSkuRec::FromString(aSkuText);
  UserKey = TqtnLoginField::FromString(aUserKey);
  Start = aStart;
  Stop = aStop;
}

// One point per second, so 3600 points give 3600 / 86400 = 0.041666... days.
void TqtnSegmentPerformance::UpdateDuration() { Duration = static_cast<double>(Points.Count) / 86400.0; }

std::int64_t TqtnSegmentPerformance::Seconds() const {
  // Held points take precedence over Duration; with no points, a Duration of 0.5 gives 43200.
  if (Points.Count > 0) return Points.Count;
  const double seconds = Duration * 86400.0;
  // Non-finite, negative or huge durations give 0 rather than a value llround could not represent.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e15) return 0;
  return std::llround(seconds);
}

std::string TqtnSegmentPerformance::FileName() const {
  // The fields are joined with "_": date stamp, SKU, start, stop, seconds, user key; a start of
  // 120 becomes "00120".
  std::string name = qtnDateTimeToFileStamp(DateTime);
  name += '_';
  name += Sku.ToString();
  name += '_';
  name += qtnIntToZeroPadded(Start, 5);
  name += '_';
  name += qtnIntToZeroPadded(Stop, 5);
  name += '_';
  name += qtnIntToZeroPadded(Seconds(), 5);
  name += '_';
  name += UserKey.AsString();
  return name;
}

void TqtnSegmentPerformance::ReadHeader(yrn::TyrnStream& aStream) {
  // Checked up front so that a short stream raises a message with its byte count.
  if (aStream.Remaining() < cHeaderSize) {
    throw yrn::EyrnIo("TqtnSegmentPerformance.ReadHeader: " + std::to_string(aStream.Remaining()) +
                      " bytes are shorter than the header");
  }
  std::uint8_t bytes[cHeaderSize];
  aStream.ReadBuffer(bytes, cHeaderSize);
  // The key is parsed first, so a bad length byte raises before any field of this record is
  // assigned.
  TqtnLoginField key = TqtnLoginField::FromBytes(bytes + 12);
  key.RepairUtf16();
  Sku = TqtnSkuRec::FromBytes(bytes);
  // Stop comes before Start in the layout, at offset 4.
  Stop = static_cast<std::int32_t>(GetU32(bytes + 4));
  Start = static_cast<std::int32_t>(GetU32(bytes + 8));
  UserKey = key;
  // Offsets 45 to 72 follow the 33 key bytes that start at offset 12.
  DateTime = std::bit_cast<double>(GetU64(bytes + 45));
  Duration = std::bit_cast<double>(GetU64(bytes + 53));
  AveragePower = std::bit_cast<float>(GetU32(bytes + 61));
  Weight = std::bit_cast<float>(GetU32(bytes + 65));
  Factor = std::bit_cast<float>(GetU32(bytes + 69));
}

void TqtnSegmentPerformance::WriteHeader(yrn::TyrnStream& aStream) const {
  // Zero-filled, so key bytes past the length are written as zero.
  std::uint8_t bytes[cHeaderSize] = {};
  for (int i = 0; i < 4; ++i) bytes[i] = Sku.Bytes()[static_cast<std::size_t>(i)];
  PutU32(bytes + 4, static_cast<std::uint32_t>(Stop));
  PutU32(bytes + 8, static_cast<std::uint32_t>(Start));
  UserKey.ToBytes(bytes + 12);
  PutU64(bytes + 45, std::bit_cast<std::uint64_t>(DateTime));
  PutU64(bytes + 53, std::bit_cast<std::uint64_t>(Duration));
  PutU32(bytes + 61, std::bit_cast<std::uint32_t>(AveragePower));
  PutU32(bytes + 65, std::bit_cast<std::uint32_t>(Weight));
  PutU32(bytes + 69, std::bit_cast<std::uint32_t>(Factor));
  aStream.WriteBuffer(bytes, cHeaderSize);
}

void TqtnSegmentPerformance::ReadFromStream(yrn::TyrnStream& aStream) {
  // Read into a copy so that a failure leaves this record as it was.
  TqtnSegmentPerformance read;
  // If either read raises, this record is left unchanged.
  read.ReadHeader(aStream);
  read.Points.ReadFromStream(aStream);
  *this = std::move(read);
}

void TqtnSegmentPerformance::WriteToStream(yrn::TyrnStream& aStream) const {
  // Records with two or fewer points write nothing and leave the stream untouched.
  if (Points.Count <= 2) return;
  WriteHeader(aStream);
  Points.WriteToStream(aStream);
}

bool TqtnSegmentPerformance::LoadFromFile(const std::filesystem::path& aFileName) {
  std::error_code ec;
  // A missing path, a folder or a status error gives false without reading.
  if (!std::filesystem::is_regular_file(aFileName, ec)) return false;
  yrn::TyrnReadOnlyCachedFileStream stream(aFileName);
  TqtnSegmentPerformance read;
  read.ReadFromStream(stream);
  // The header and the declared points make up the file exactly: bytes
  // left over mean the count was damaged, and the file is not this record.
  if (stream.Remaining() != 0) {
    throw yrn::EyrnIo("TqtnSegmentPerformance.LoadFromFile: " + aFileName.string() + ": " +
                      std::to_string(stream.Remaining()) + " bytes after the " +
                      std::to_string(read.Points.Count) +
                      " declared points; the file size does not match its point count");
  }
  *this = std::move(read);
  return true;
}

bool TqtnSegmentPerformance::SaveToFile(const std::filesystem::path& aFileName) const {
  // The same limit as WriteToStream, checked before the file is touched, so an existing file is
  // never replaced by an empty one.
  if (Points.Count <= 2) return false;
  // yrnSafeReplaceFile calls the lambda with the stream for the new file content.
  yrn::yrnSafeReplaceFile(aFileName, [this](yrn::TyrnStream& aStream) { WriteToStream(aStream); });
  return true;
}

// --- helpers ---------------------------------------------------------------

std::string qtnIntToZeroPadded(std::int64_t aValue, std::int32_t aWidth) {
  std::string text = std::to_string(aValue);
  // A width of 0 or below, or a text already that long, is left as is: 42 at width 5 gives
  // "00042", while 123456 stays unchanged.
  if (aWidth > 0 && text.size() < static_cast<std::size_t>(aWidth)) {
    text.insert(0, static_cast<std::size_t>(aWidth) - text.size(), '0');
  }
  return text;
}

std::string qtnSkuFromFileName(std::string_view aFileName) {
  // Both "/" and "\" count as folder separators.
  const std::size_t slash = aFileName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? aFileName : aFileName.substr(slash + 1);
  const std::size_t underscore = name.find('_');
  if (underscore != std::string_view::npos) name = name.substr(0, underscore);
  // Called only for its check; the index it returns is discarded.
  TqtnSkuRec::StrToIndex(name);
  return std::string(name);
}

bool qtnDigestEqual(const yrn::TyrnSha1Digest& aA, const yrn::TyrnSha1Digest& aB) {
  return yrn::yrnSha1DigestEqual(aA, aB);
}

}  // namespace qtn
