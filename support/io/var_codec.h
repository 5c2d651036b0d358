// The tagged variant: one tag byte and a fixed little-endian payload.
//
//   0  Int64 (8 bytes)        integers of every width
//   1  double (8 bytes)       single and double floats
//   2  Int32 n, n bytes UTF-8 texts (n < 1: empty, no bytes follow)
//   3  1 byte, 0 false        Booleans (written as 1)
//   4  double (8 bytes)       date-time, days since 1899-12-30
//   5  Int64 (8 bytes)        currency, the amount times 10000
#pragma once

#include <cstdint>

#include "support/io/stream.h"
#include "support/io/variant.h"

namespace yrn {

constexpr std::uint8_t yrnVarTagInt64 = 0;
constexpr std::uint8_t yrnVarTagDouble = 1;
constexpr std::uint8_t yrnVarTagText = 2;
constexpr std::uint8_t yrnVarTagBoolean = 3;
constexpr std::uint8_t yrnVarTagDateTime = 4;
constexpr std::uint8_t yrnVarTagCurrency = 5;

// Writes the tag and the payload. A kind without a tag (unassigned, null,
// unsupported, an unsigned 64-bit value beyond the Int64 range) raises
// EyrnIo "yrnVarToStream: invalid data type".
void yrnVarToStream(TyrnStream& aStream, const TyrnVariant& aValue);

// Reads one tagged variant. A tag above 5 raises EyrnIo
// "yrnVarToStream: invalid data type"; data that ends early or a text
// length beyond the end of the data raises EyrnIo naming the reason.
TyrnVariant yrnVarFromStream(TyrnStream& aStream);

}  // namespace yrn
