/*
 * Implements the base stream's exact-count helpers on top of its virtual calls, and a memory
 * stream whose 64-bit position indexes a byte vector. Seek never clamps: a negative position makes
 * Read and Write move nothing, and past the end Read returns 0 while Write first fills the gap.
 */
#include "support/io/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/io/io_error.h"

namespace yrn {

std::int64_t TyrnStream::Remaining() {
  const std::int64_t pos = GetPosition();
  const std::int64_t size = GetSize();
  // Position 10 in a 4-byte stream, or a negative position, gives 0 rather than a negative count.
  return pos >= 0 && pos < size ? size - pos : 0;
}

void TyrnStream::ReadBuffer(void* aBuffer, std::int32_t aCount) {
  if (aCount != 0 && Read(aBuffer, aCount) != aCount) throw EyrnIo("Stream read error");
}

void TyrnStream::WriteBuffer(const void* aBuffer, std::int32_t aCount) {
  if (aCount != 0 && Write(aBuffer, aCount) != aCount) throw EyrnIo("Stream write error");
}

std::int32_t TyrnMemoryStream::Read(void* aBuffer, std::int32_t aCount) {
  if (aCount <= 0 || fPosition < 0) return 0;
  const std::int64_t size = GetSize();
  if (fPosition >= size) return 0;
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(aCount, size - fPosition));
  std::memcpy(aBuffer, fData.data() + fPosition, static_cast<std::size_t>(n));
  fPosition += n;
  return n;
}

std::int32_t TyrnMemoryStream::Write(const void* aBuffer, std::int32_t aCount) {
  if (aCount <= 0 || fPosition < 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(aBuffer);
  const std::int64_t size = GetSize();
  // resize fills the gap with zero bytes: with size 4 and position 6, writing three bytes leaves
  // bytes 4 and 5 zero and the size 9.
  if (fPosition > size) fData.resize(static_cast<std::size_t>(fPosition));
  // Overwrite what lies inside, append the rest.
  const std::int64_t inside = std::min<std::int64_t>(aCount, std::max<std::int64_t>(GetSize() - fPosition, 0));
  // Size 10, position 8, five bytes: two overwrite bytes 8 and 9, three are appended, giving size
  // 13.
  if (inside > 0) std::memcpy(fData.data() + fPosition, in, static_cast<std::size_t>(inside));
  fData.insert(fData.end(), in + inside, in + aCount);
  fPosition += aCount;
  return aCount;
}

std::int64_t TyrnMemoryStream::Seek(std::int64_t aOffset, TyrnSeekOrigin aOrigin) {
  switch (aOrigin) {
    case TyrnSeekOrigin::Beginning: fPosition = aOffset; break;
    case TyrnSeekOrigin::Current: fPosition += aOffset; break;
    case TyrnSeekOrigin::End: fPosition = GetSize() + aOffset; break;
    default: throw EyrnAssertionFailed("TyrnMemoryStream.Seek");
  }
  return fPosition;
}

void TyrnMemoryStream::SetSize(std::int64_t aNewSize) {
  if (aNewSize < 0) throw EyrnIo("TyrnMemoryStream.SetSize: negative size");
  fData.resize(static_cast<std::size_t>(aNewSize));
  fPosition = aNewSize;
}

std::vector<std::uint8_t> TyrnMemoryStream::TakeData() {
  fPosition = 0;
  // Leaves the stream empty at position 0.
  return std::exchange(fData, {});
}

}  // namespace yrn
