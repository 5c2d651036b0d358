// Growth policy shared by every container: capacity starts at the initial
// capacity and then grows by a fraction (capacity div divisor).
#pragma once

#include <cstdint>
#include <functional>

namespace yrn {

class TyrnGrowRec {
 public:
  // Called with a new capacity; the owning container resizes its storage.
  using TSetCapacity = std::function<void(std::int32_t aCapacity)>;

  TyrnGrowRec() = default;

  // Count and capacity 0; the callback is called once with 0.
  // An initial capacity below 1 is taken as 1. Each growth adds at least one
  // element, so a divisor larger than the capacity still grows.
  static TyrnGrowRec Create(TSetCapacity aSetCapacity, std::int32_t aInitialCapacity,
                            std::int32_t aGrowthDivisor);

  // One more element, growing first when full. Raises
  // "TyrnGrowRec.Add: can not grow collection" when full and growth is not
  // allowed (divisor 0 or less).
  void Add();
  // aCount more elements at once (same error as Add).
  void AddCount(std::int32_t aCount);
  // Capacity of at least aCapacity; never shrinks the storage.
  void EnsureCapacity(std::int32_t aCapacity);
  // Count and capacity 0, callback with 0.
  void Clear();

  // Sets the count directly (containers use it when they remove elements);
  // the capacity is left alone.
  void SetCount(std::int32_t aCount) { fCount = aCount; }

  std::int32_t Count() const { return fCount; }
  std::int32_t Capacity() const { return fCapacity; }
  std::int32_t InitialCapacity() const { return fInitialCapacity; }
  std::int32_t GrowthDivisor() const { return fGrowthDivisor; }
  bool CanGrow() const { return fCanGrow; }

 private:
  void SetCapacity(std::int32_t aCapacity);

  std::int32_t fCount = 0;
  std::int32_t fInitialCapacity = 1;
  std::int32_t fCapacity = 0;
  std::int32_t fGrowthDivisor = 0;
  TSetCapacity fSetCapacity;
  bool fCanGrow = false;
};

}  // namespace yrn
