/*
 * Stores fixed-size records back to back in one byte vector. The growth record's callback resizes
 * that vector to capacity times record size. Add takes the next slot and zeroes it, ItemPtr turns
 * a range-checked index into an address, and DeleteRange finalizes records, then shifts the later
 * records down.
 */
#include "support/containers/record_list.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace yrn {

TyrnRecordListCustom::TyrnRecordListCustom(std::int32_t aRecordSize, TFinalize aFinalize,
                                           std::int32_t aInitialCapacity,
                                           std::int32_t aGrowthDivisor)
    : fRecordSize(aRecordSize), fFinalize(std::move(aFinalize)) {
  if (aRecordSize < 1) throw std::invalid_argument("TyrnRecordListCustom.Create: record size");
  fGrow = TyrnGrowRec::Create(
      [this](std::int32_t aCapacity) {
        // Both sizes are widened to size_t before multiplying, so a large capacity times record
        // size cannot overflow int32.
        fStorage.resize(static_cast<std::size_t>(aCapacity) * static_cast<std::size_t>(fRecordSize));
      },
      aInitialCapacity, aGrowthDivisor);
}

std::int32_t TyrnRecordListCustom::Check(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) {
    // ClassName is virtual, so a derived list reports its own name in the message.
    throw EyrnListRange(std::string(ClassName()) + ": range error");
  }
  return aIndex;
}

void* TyrnRecordListCustom::Add() {
  fGrow.Add();
  std::uint8_t* record =
      fStorage.data() + static_cast<std::size_t>(Count() - 1) * static_cast<std::size_t>(fRecordSize);
  // A slot freed by DeleteRange keeps its old bytes, because capacity does not shrink, so each new
  // record is cleared here.
  std::memset(record, 0, static_cast<std::size_t>(fRecordSize));
  return record;
}

void* TyrnRecordListCustom::ItemPtr(std::int32_t aIndex) {
  return fStorage.data() +
         static_cast<std::size_t>(Check(aIndex)) * static_cast<std::size_t>(fRecordSize);
}

const void* TyrnRecordListCustom::ItemPtr(std::int32_t aIndex) const {
  return fStorage.data() +
         static_cast<std::size_t>(Check(aIndex)) * static_cast<std::size_t>(fRecordSize);
}

void TyrnRecordListCustom::DeleteRange(std::int32_t aIndex, std::int32_t aCount) {
  const std::int32_t count = Count();
  if (aIndex < 0 || aIndex >= count || aCount < 1) return;
  // Example: count 10, aIndex 8, aCount 5 gives n = 2, deleting records 8 and 9.
  const std::int32_t n = std::min(aCount, count - aIndex);
  const std::size_t size = static_cast<std::size_t>(fRecordSize);
  if (fFinalize) {
    for (std::int32_t i = aIndex; i < aIndex + n; ++i) {
      fFinalize(fStorage.data() + static_cast<std::size_t>(i) * size);
    }
  }
  std::uint8_t* dest = fStorage.data() + static_cast<std::size_t>(aIndex) * size;
  const std::uint8_t* src = dest + static_cast<std::size_t>(n) * size;
  // Bytes of the records after the deleted range; the ranges overlap, hence memmove. In the
  // example above this is 0, so nothing moves.
  const std::size_t tail = static_cast<std::size_t>(count - aIndex - n) * size;
  if (tail > 0) std::memmove(dest, src, tail);
  // The capacity and the bytes past the new count are left untouched.
  fGrow.SetCount(count - n);
}

}  // namespace yrn
