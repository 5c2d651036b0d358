/*
 * Keeps the count and capacity of a container and calls the container's resize callback whenever
 * the capacity changes. Add grows in steps, AddCount and EnsureCapacity jump straight to a
 * requested size, and Clear returns both to zero. SetCapacity runs the callback before it records
 * the new capacity, so the storage is resized first.
 */
#include "support/containers/grow_rec.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace yrn {
namespace {

[[noreturn]] void RaiseCanNotGrow() {
  throw std::runtime_error("TyrnGrowRec.Add: can not grow collection");
}

}  // namespace

TyrnGrowRec TyrnGrowRec::Create(TSetCapacity aSetCapacity, std::int32_t aInitialCapacity,
                                std::int32_t aGrowthDivisor) {
  TyrnGrowRec rec;
  rec.fSetCapacity = std::move(aSetCapacity);
  rec.fInitialCapacity = std::max<std::int32_t>(aInitialCapacity, 1);
  rec.fGrowthDivisor = aGrowthDivisor;
  rec.fCanGrow = aGrowthDivisor > 0;
  rec.fCount = 0;
  rec.fCapacity = 0;
  if (rec.fSetCapacity) rec.fSetCapacity(0);
  return rec;
}

void TyrnGrowRec::SetCapacity(std::int32_t aCapacity) {
  if (fSetCapacity) fSetCapacity(aCapacity);
  fCapacity = aCapacity;
}

void TyrnGrowRec::Add() {
  if (fCount >= fCapacity) {
    if (fCapacity == 0) {
      SetCapacity(fInitialCapacity);
    } else {
      if (!fCanGrow) RaiseCanNotGrow();
      // Example: capacity 100 with divisor 3 grows by 33 to 133; capacity 2 with divisor 3 gives a
      // step of 0, which is raised to 1.
      const std::int64_t step = std::max<std::int64_t>(fCapacity / fGrowthDivisor, 1);
      const std::int64_t grown = std::min<std::int64_t>(
          std::int64_t{fCapacity} + step, std::numeric_limits<std::int32_t>::max());
      // At the int32 maximum the clamp leaves grown equal to the capacity, so growth would add
      // nothing and raises instead.
      if (grown <= fCapacity) RaiseCanNotGrow();
      SetCapacity(static_cast<std::int32_t>(grown));
    }
  }
  ++fCount;
}

void TyrnGrowRec::AddCount(std::int32_t aCount) {
  if (aCount <= 0) return;
  if (fCount > 0 && fCount >= fCapacity && !fCanGrow) RaiseCanNotGrow();
  const std::int64_t wanted = std::int64_t{fCount} + aCount;
  if (wanted > std::numeric_limits<std::int32_t>::max()) RaiseCanNotGrow();
  // The capacity jumps to exactly the new count rather than growing by a step.
  EnsureCapacity(static_cast<std::int32_t>(wanted));
  fCount = static_cast<std::int32_t>(wanted);
}

void TyrnGrowRec::EnsureCapacity(std::int32_t aCapacity) {
  // Only ever grow: a smaller request must not cut storage still in use.
  if (aCapacity > fCapacity) SetCapacity(aCapacity);
}

void TyrnGrowRec::Clear() {
  fCount = 0;
  SetCapacity(0);
}

}  // namespace yrn
