/*
 * Writes a TyrnVariant to a stream as one tag byte and a little-endian payload, and reads one
 * back. Writing folds kinds together: every integer width goes under the Int64 tag, and Single and
 * Double both go under the double tag, so a read gives back an Int64 or Double kind, not the width
 * it was written with. PutU64 and GetU64 fix the byte order whatever the host order is.
 * WriteTagged64 writes the nine-byte records, and ReadExact turns any short read into EyrnIo.
 */
#include "support/io/var_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "support/io/io_error.h"

namespace yrn {

namespace {

// Least significant byte first: 0x0102 is written as 02 01 followed by six zero bytes.
void PutU64(std::uint8_t* aOut, std::uint64_t aValue) {
  for (int i = 0; i < 8; ++i) aOut[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}

std::uint64_t GetU64(const std::uint8_t* aIn) {
  std::uint64_t v = 0;
  // The loop runs from byte 7 down, so byte 0 ends up in the low bits, the inverse of PutU64.
  for (int i = 7; i >= 0; --i) v = v << 8 | aIn[i];
  return v;
}

[[noreturn]] void InvalidType() { throw EyrnIo("yrnVarToStream: invalid data type"); }

void ReadExact(TyrnStream& aStream, void* aBuffer, std::int32_t aCount) {
  if (aStream.Read(aBuffer, aCount) != aCount)
    throw EyrnIo("yrnVarFromStream: unexpected end of data");
}

void WriteTagged64(TyrnStream& aStream, std::uint8_t aTag, std::uint64_t aPayload) {
  std::uint8_t buf[9];
  buf[0] = aTag;
  PutU64(buf + 1, aPayload);
  aStream.WriteBuffer(buf, 9);
}

}  // namespace

void yrnVarToStream(TyrnStream& aStream, const TyrnVariant& aValue) {
  switch (aValue.Kind()) {
    case TyrnVarKind::Int8: case TyrnVarKind::Int16: case TyrnVarKind::Int32: case TyrnVarKind::Int64:
    case TyrnVarKind::UInt8: case TyrnVarKind::UInt16: case TyrnVarKind::UInt32:
      // Unsigned kinds up to UInt32 are already held widened in fInt, so the value is kept.
      // Negative values keep their two's complement bits, and the int64 cast in the reader
      // restores them.
      WriteTagged64(aStream, yrnVarTagInt64, static_cast<std::uint64_t>(aValue.RawInt()));
      return;
    case TyrnVarKind::UInt64:
      // Above INT64_MAX the value would read back as negative, so 2^63, for example, is refused.
      if (aValue.RawUInt() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) InvalidType();
      WriteTagged64(aStream, yrnVarTagInt64, aValue.RawUInt());
      return;
    case TyrnVarKind::Single: case TyrnVarKind::Double:
      // A Single is held widened in fDouble, so the payload is the bits of that double.
      WriteTagged64(aStream, yrnVarTagDouble, std::bit_cast<std::uint64_t>(aValue.RawDouble()));
      return;
    case TyrnVarKind::DateTime:
      WriteTagged64(aStream, yrnVarTagDateTime, std::bit_cast<std::uint64_t>(aValue.RawDouble()));
      return;
    case TyrnVarKind::Currency:
      // Currency stays scaled: 1.5 is written as 15000.
      WriteTagged64(aStream, yrnVarTagCurrency, static_cast<std::uint64_t>(aValue.RawInt()));
      return;
    case TyrnVarKind::Boolean: {
      const std::uint8_t buf[2] = {yrnVarTagBoolean, static_cast<std::uint8_t>(aValue.RawBool() ? 1 : 0)};
      aStream.WriteBuffer(buf, 2);
      return;
    }
    case TyrnVarKind::Text: {
      const std::string& text = aValue.RawText();
      // The reader takes the four length bytes as an int32 and treats values below 1 as empty, so
      // the length must fit in a positive int32.
      if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EyrnIo("yrnVarToStream: text too long");
      const auto n = static_cast<std::uint32_t>(text.size());
      // The length goes low byte first: 300 is written as 2C 01 00 00.
      const std::uint8_t head[5] = {yrnVarTagText, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
      aStream.WriteBuffer(head, 5);
      aStream.WriteBuffer(text.data(), static_cast<std::int32_t>(n));
      return;
    }
    default:
      InvalidType();
  }
}

TyrnVariant yrnVarFromStream(TyrnStream& aStream) {
  std::uint8_t tag = 0;
  ReadExact(aStream, &tag, 1);
  std::uint8_t buf[8];
  switch (tag) {
    case yrnVarTagInt64:
      ReadExact(aStream, buf, 8);
      return TyrnVariant(static_cast<std::int64_t>(GetU64(buf)));
    case yrnVarTagDouble:
      ReadExact(aStream, buf, 8);
      return TyrnVariant(std::bit_cast<double>(GetU64(buf)));
    case yrnVarTagText: {
      ReadExact(aStream, buf, 4);
      const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(buf[0]) | static_cast<std::uint32_t>(buf[1]) << 8 |
                                               static_cast<std::uint32_t>(buf[2]) << 16 |
                                               static_cast<std::uint32_t>(buf[3]) << 24);
      // A length with the top bit set turns negative here. Like zero, it gives an empty text, and
      // no further bytes are read.
      if (n < 1) return TyrnVariant(std::string());
      // Bound the length by the bytes that remain before allocating.
      if (n > aStream.Remaining()) throw EyrnIo("yrnVarFromStream: text length beyond the end of the data");
      std::string text(static_cast<std::size_t>(n), '\0');
      ReadExact(aStream, text.data(), n);
      return TyrnVariant(std::move(text));
    }
    case yrnVarTagBoolean:
      ReadExact(aStream, buf, 1);
      // Any nonzero byte reads as true, not only the 1 the writer emits.
      return TyrnVariant(buf[0] != 0);
    case yrnVarTagDateTime:
      ReadExact(aStream, buf, 8);
      // DateTime and Currency go through the factories because no constructor creates those kinds.
      return TyrnVariant::DateTime(std::bit_cast<double>(GetU64(buf)));
    case yrnVarTagCurrency:
      ReadExact(aStream, buf, 8);
      return TyrnVariant::CurrencyScaled(static_cast<std::int64_t>(GetU64(buf)));
    default:
      InvalidType();
  }
}

}  // namespace yrn
