// Sorting and binary search over arrays of pointers.
//
// Every routine takes a comparison of two items returning a negative number
// when the first sorts before the second, 0 when equal and a positive number
// when after. Searches call it as comparison(item, key). Each routine comes
// in three forms that behave identically: a closure (Intf), a plain function
// (Func) and a method bound to an object (Method). lo and hi are inclusive.
//
// The quick sort hands ranges of 17 items or fewer (hi - lo <= 16) to the
// insertion sort; the insertion sort keeps equal items in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace yrn {

template <class T>
using TyrnCompareIntf = std::function<std::int32_t(const T* aLeft, const T* aRight)>;

template <class T>
using TyrnCompareFunc = std::int32_t (*)(const T* aLeft, const T* aRight);

// A comparison method bound to its object (code and object).
template <class T>
struct TyrnCompareMethod {
  const void* fObject = nullptr;
  std::int32_t (*fCode)(const void* aObject, const T* aLeft, const T* aRight) = nullptr;

  std::int32_t operator()(const T* aLeft, const T* aRight) const {
    return fCode(fObject, aLeft, aRight);
  }
  explicit operator bool() const { return fCode != nullptr; }
};

namespace detail {
template <class M>
struct TyrnCompareMethodTraits;
template <class C, class T>
struct TyrnCompareMethodTraits<std::int32_t (C::*)(const T*, const T*) const> {
  using Class = C;
  using Item = T;
};
template <class C, class T>
struct TyrnCompareMethodTraits<std::int32_t (C::*)(const T*, const T*)> {
  using Class = C;
  using Item = T;
};
}  // namespace detail

// Binds a comparison method to an object:
//   yrnCompareMethod<&TMyIndex::CompareByName>(index)
// The object must outlive every use of the result.
template <auto aMethod, class C>
auto yrnCompareMethod(C& aObject) {
  using Traits = detail::TyrnCompareMethodTraits<decltype(aMethod)>;
  using T = typename Traits::Item;
  static_assert(std::is_base_of_v<typename Traits::Class, std::remove_const_t<C>>);
  TyrnCompareMethod<T> result;
  result.fObject = &aObject;
  result.fCode = [](const void* aObj, const T* aLeft, const T* aRight) -> std::int32_t {
    return (static_cast<C*>(const_cast<void*>(aObj))->*aMethod)(aLeft, aRight);
  };
  return result;
}

namespace detail {

// The algorithms, over any random-access storage whose slots give their
// item pointer through aItem(slot).
template <class It, class Proj, class Cmp>
void InsertionSort(It aItems, std::int32_t aLo, std::int32_t aHi, Cmp& aCompare, Proj& aItem) {
  for (std::int32_t p = aLo + 1; p <= aHi; ++p) {
    auto moving = std::move(aItems[p]);
    std::int32_t j = p - 1;
    while (j >= aLo && aCompare(aItem(aItems[j]), aItem(moving)) > 0) {
      aItems[j + 1] = std::move(aItems[j]);
      --j;
    }
    aItems[j + 1] = std::move(moving);
  }
}

template <class It, class Proj, class Cmp>
void QuickSort(It aItems, std::int32_t aLo, std::int32_t aHi, Cmp& aCompare, Proj& aItem) {
  if (aHi - aLo <= 16) {
    InsertionSort(aItems, aLo, aHi, aCompare, aItem);
    return;
  }
  std::int32_t i;
  do {
    const auto* pivot = aItem(aItems[static_cast<std::int32_t>(
        (static_cast<std::int64_t>(aLo) + aHi) >> 1)]);
    i = aLo;
    std::int32_t j = aHi;
    do {
      while (aCompare(aItem(aItems[i]), pivot) < 0) ++i;
      while (aCompare(aItem(aItems[j]), pivot) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(aItems[i], aItems[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (aLo < j) QuickSort(aItems, aLo, j, aCompare, aItem);
    aLo = i;
  } while (i < aHi);
}

template <class It, class Proj, class Cmp, class K>
bool BinarySearch(const K* aKey, std::int32_t aCount, It aItems, Cmp& aCompare, Proj& aItem,
                  std::int32_t& aIndex) {
  std::int32_t lo = 0;
  std::int32_t hi = aCount - 1;
  bool found = false;
  while (lo <= hi) {
    const std::int32_t mid =
        static_cast<std::int32_t>((static_cast<std::int64_t>(lo) + hi) >> 1);
    const std::int32_t c = aCompare(aItem(aItems[mid]), aKey);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  aIndex = lo;
  return found;
}

template <class It, class Proj, class Cmp, class K>
bool BinarySearchFirst(const K* aKey, std::int32_t aCount, It aItems, Cmp& aCompare, Proj& aItem,
                       std::int32_t& aIndex) {
  const bool found = BinarySearch(aKey, aCount, aItems, aCompare, aItem, aIndex);
  if (found) {
    while (aIndex > 0 && aCompare(aItem(aItems[aIndex - 1]), aKey) == 0) --aIndex;
  }
  return found;
}

struct TyrnPlainItem {
  template <class P>
  P operator()(P aPointer) const {
    return aPointer;
  }
};

template <class T, class Cmp>
void QuickSortPointers(T** aItems, std::int32_t aLo, std::int32_t aHi, Cmp aCompare) {
  if (aHi <= aLo) return;
  TyrnPlainItem item;
  QuickSort(aItems, aLo, aHi, aCompare, item);
}

template <class T, class Cmp>
void InsertionSortPointers(T** aItems, std::int32_t aLo, std::int32_t aHi, Cmp aCompare) {
  if (aHi <= aLo) return;
  TyrnPlainItem item;
  InsertionSort(aItems, aLo, aHi, aCompare, item);
}

template <class T, class Cmp>
bool BinarySearchPointers(const T* aKey, std::int32_t aCount, T* const* aItems, Cmp aCompare,
                          std::int32_t& aIndex) {
  TyrnPlainItem item;
  return BinarySearch(aKey, aCount, aItems, aCompare, item, aIndex);
}

}  // namespace detail

template <class T>
using TyrnIdentity = std::type_identity_t<T>;

// Insertion sort of aItems[aLo..aHi].
template <class T>
void yrnInsertionSortIntf(T** aItems, std::int32_t aLo, std::int32_t aHi,
                          const TyrnIdentity<TyrnCompareIntf<T>>& aCompare) {
  detail::InsertionSortPointers(aItems, aLo, aHi, std::cref(aCompare));
}
template <class T>
void yrnInsertionSortFunc(T** aItems, std::int32_t aLo, std::int32_t aHi,
                          TyrnIdentity<TyrnCompareFunc<T>> aCompare) {
  detail::InsertionSortPointers(aItems, aLo, aHi, aCompare);
}
template <class T>
void yrnInsertionSortMethod(T** aItems, std::int32_t aLo, std::int32_t aHi,
                            const TyrnIdentity<TyrnCompareMethod<T>>& aCompare) {
  detail::InsertionSortPointers(aItems, aLo, aHi, aCompare);
}

// Quick sort of aItems[aLo..aHi].
template <class T>
void yrnQuickSortIntf(T** aItems, std::int32_t aLo, std::int32_t aHi,
                      const TyrnIdentity<TyrnCompareIntf<T>>& aCompare) {
  detail::QuickSortPointers(aItems, aLo, aHi, std::cref(aCompare));
}
template <class T>
void yrnQuickSortFunc(T** aItems, std::int32_t aLo, std::int32_t aHi,
                      TyrnIdentity<TyrnCompareFunc<T>> aCompare) {
  detail::QuickSortPointers(aItems, aLo, aHi, aCompare);
}
template <class T>
void yrnQuickSortMethod(T** aItems, std::int32_t aLo, std::int32_t aHi,
                        const TyrnIdentity<TyrnCompareMethod<T>>& aCompare) {
  detail::QuickSortPointers(aItems, aLo, aHi, aCompare);
}

// Sort a whole dynamic array.
template <class T>
void yrnSortPointersFunc(std::vector<T*>& aItems, TyrnIdentity<TyrnCompareFunc<T>> aCompare) {
  detail::QuickSortPointers(aItems.data(), 0, static_cast<std::int32_t>(aItems.size()) - 1,
                            aCompare);
}
template <class T>
void yrnSortPointersMethod(std::vector<T*>& aItems,
                           const TyrnIdentity<TyrnCompareMethod<T>>& aCompare) {
  detail::QuickSortPointers(aItems.data(), 0, static_cast<std::int32_t>(aItems.size()) - 1,
                            aCompare);
}

// Binary search of aKey among the first aCount sorted items. Returns found;
// aIndex is the first equal item the search met, or else the position where
// the key would be inserted.
template <class T>
bool yrnBinarySearchIntf(const T* aKey, std::int32_t aCount, T* const* aItems,
                         const TyrnIdentity<TyrnCompareIntf<T>>& aCompare, std::int32_t& aIndex) {
  return detail::BinarySearchPointers<T>(aKey, aCount, aItems, std::cref(aCompare), aIndex);
}
template <class T>
bool yrnBinarySearchFunc(const T* aKey, std::int32_t aCount, T* const* aItems,
                         TyrnIdentity<TyrnCompareFunc<T>> aCompare, std::int32_t& aIndex) {
  return detail::BinarySearchPointers<T>(aKey, aCount, aItems, aCompare, aIndex);
}
template <class T>
bool yrnBinarySearchMethod(const T* aKey, std::int32_t aCount, T* const* aItems,
                           const TyrnIdentity<TyrnCompareMethod<T>>& aCompare,
                           std::int32_t& aIndex) {
  return detail::BinarySearchPointers<T>(aKey, aCount, aItems, aCompare, aIndex);
}
// As yrnBinarySearchMethod, but aIndex is the first of several equal items.
template <class T>
bool yrnBinarySearchFirstMethod(const T* aKey, std::int32_t aCount, T* const* aItems,
                                const TyrnIdentity<TyrnCompareMethod<T>>& aCompare,
                                std::int32_t& aIndex) {
  detail::TyrnPlainItem item;
  auto compare = aCompare;
  return detail::BinarySearchFirst(aKey, aCount, aItems, compare, item, aIndex);
}
// Binary search over a whole dynamic array.
template <class T>
bool yrnBinarySearchPointersFunc(const T* aKey, const std::vector<T*>& aItems,
                                 TyrnIdentity<TyrnCompareFunc<T>> aCompare, std::int32_t& aIndex) {
  return detail::BinarySearchPointers<T>(aKey, static_cast<std::int32_t>(aItems.size()),
                                         aItems.data(), aCompare, aIndex);
}

}  // namespace yrn
