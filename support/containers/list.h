// TyrnList: a list of raw memory blocks, objects or shared interfaces, with
// lazy sorting and binary search.
//
// The list remembers only that it is sorted, not by which comparison: Find,
// FindBy, FindFirstBy and SelectEqual sort first only when the list is not
// marked sorted, so a list is sorted and searched with one and the same
// comparison between two changes. Adds, inserts and extracts (and puts, when
// "unsort on put" is set) clear the mark.
//
// No lock: the owner locks around it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/containers/grow_rec.h"
#include "support/containers/list_range_error.h"
#include "support/containers/sort_search.h"

namespace yrn {

// How the list disposes of and copies its items.
enum class TyrnListItemKind : std::uint8_t {
  yrnItemRaw = 0,        // memory block from std::malloc, freed with std::free
  yrnItemObject = 1,     // object made with new, destroyed with delete
  yrnItemInterface = 2,  // shared reference (std::shared_ptr)
};

inline constexpr std::int32_t yrnListInitialCapacity = 100;
inline constexpr std::int32_t yrnListGrowthDivisor = 3;

template <class T>
class TyrnList {
 public:
  using TItem = T;

  TyrnList(TyrnListItemKind aKind, bool aOwnsItems, bool aUnsortOnPut = false)
      : fKind(aKind), fOwnsItems(aOwnsItems), fUnsortOnPut(aUnsortOnPut) {
    if constexpr (std::is_void_v<T>) {
      if (aKind == TyrnListItemKind::yrnItemObject && aOwnsItems) {
        throw std::logic_error("TyrnList: an owning object list needs the item type");
      }
    }
    fGrow = TyrnGrowRec::Create([this](std::int32_t aCapacity) { fItems.resize(aCapacity); },
                                yrnListInitialCapacity, yrnListGrowthDivisor);
  }
  ~TyrnList() { Clear(); }
  TyrnList(const TyrnList&) = delete;
  TyrnList& operator=(const TyrnList&) = delete;

  TyrnListItemKind ItemKind() const { return fKind; }
  bool OwnsItems() const { return fOwnsItems; }
  bool UnsortOnPut() const { return fUnsortOnPut; }
  bool Sorted() const { return fSorted; }
  std::int32_t Count() const { return fGrow.Count(); }
  std::int32_t Capacity() const { return fGrow.Capacity(); }

  // Append; every add clears the sorted mark. Returns the new item's index.
  std::int32_t AddPointer(T* aItem) { return Append(Slot{aItem, nullptr}); }
  std::int32_t AddObject(T* aItem) { return Append(Slot{aItem, nullptr}); }
  std::int32_t AddInterface(std::shared_ptr<T> aItem) {
    T* raw = aItem.get();
    return Append(Slot{raw, std::move(aItem)});
  }

  // Insert before aIndex; an index at the count or beyond appends. A
  // negative index raises the range error.
  void Insert(std::int32_t aIndex, T* aItem) { InsertSlot(aIndex, Slot{aItem, nullptr}); }
  void InsertInterface(std::int32_t aIndex, std::shared_ptr<T> aItem) {
    T* raw = aItem.get();
    InsertSlot(aIndex, Slot{raw, std::move(aItem)});
  }

  T* GetPointer(std::int32_t aIndex) const { return fItems[Check(aIndex)].fPtr; }
  T* GetObject(std::int32_t aIndex) const { return fItems[Check(aIndex)].fPtr; }
  std::shared_ptr<T> GetInterface(std::int32_t aIndex) const {
    return fItems[Check(aIndex)].fRef;
  }
  T* operator[](std::int32_t aIndex) const { return GetPointer(aIndex); }

  // Replaces the item, releasing the old reference; clears the sorted mark
  // only when "unsort on put" is set.
  void PutInterface(std::int32_t aIndex, std::shared_ptr<T> aItem) {
    Slot& slot = fItems[Check(aIndex)];
    slot.fPtr = aItem.get();
    slot.fRef = std::move(aItem);
    if (fUnsortOnPut) fSorted = false;
  }

  // Returns the item and leaves nil in its slot; the count stays and
  // nothing is disposed of (the caller now owns the item). On a list of
  // interfaces use ExtractInterface, which hands over the reference.
  T* Extract(std::int32_t aIndex) {
    Slot& slot = fItems[Check(aIndex)];
    if (slot.fRef) throw std::logic_error("TyrnList.Extract: use ExtractInterface");
    T* result = slot.fPtr;
    slot.fPtr = nullptr;
    fSorted = false;
    return result;
  }
  std::shared_ptr<T> ExtractInterface(std::int32_t aIndex) {
    Slot& slot = fItems[Check(aIndex)];
    std::shared_ptr<T> result = std::move(slot.fRef);
    slot = Slot{};
    fSorted = false;
    return result;
  }

  // Disposes of the item when the list owns its items, then closes the gap.
  void Delete(std::int32_t aIndex) {
    Check(aIndex);
    Dispose(fItems[aIndex]);
    const std::int32_t count = Count();
    for (std::int32_t i = aIndex; i + 1 < count; ++i) fItems[i] = std::move(fItems[i + 1]);
    fItems[count - 1] = Slot{};
    fGrow.SetCount(count - 1);
  }

  // Index of the first item identical to aItem, or -1.
  std::int32_t IndexOf(const T* aItem) const {
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) {
      if (fItems[i].fPtr == aItem) return i;
    }
    return -1;
  }

  // Disposes of every item when the list owns them (nil items skipped),
  // releases the storage and clears the sorted mark.
  void Clear() {
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) Dispose(fItems[i]);
    fGrow.Clear();
    fItems.shrink_to_fit();
    fSorted = false;
  }

  // Sorts all items unless the list is marked sorted, then marks it sorted.
  void Sort(const TyrnCompareIntf<T>& aCompare) { SortWith(std::cref(aCompare)); }
  void SortBy(const TyrnCompareMethod<T>& aCompare) { SortWith(aCompare); }

  // Sorts as above, then searches aKey; aIndex as yrnBinarySearch gives it.
  bool Find(const TyrnCompareIntf<T>& aCompare, const T* aKey, std::int32_t& aIndex) {
    auto compare = std::cref(aCompare);
    SortWith(compare);
    ItemOf item;
    return detail::BinarySearch(aKey, Count(), fItems.data(), compare, item, aIndex);
  }
  bool FindBy(const TyrnCompareMethod<T>& aCompare, const T* aKey, std::int32_t& aIndex) {
    auto compare = aCompare;
    SortWith(compare);
    ItemOf item;
    return detail::BinarySearch(aKey, Count(), fItems.data(), compare, item, aIndex);
  }
  // As FindBy, but aIndex is the first of several equal items.
  bool FindFirstBy(const TyrnCompareMethod<T>& aCompare, const T* aKey, std::int32_t& aIndex) {
    auto compare = aCompare;
    SortWith(compare);
    ItemOf item;
    return detail::BinarySearchFirst(aKey, Count(), fItems.data(), compare, item, aIndex);
  }

  // A new list of the same kind, not owning its items, unsort on put off,
  // with every item equal to aKey in sorted order (empty when none).
  std::unique_ptr<TyrnList> SelectEqual(const TyrnCompareMethod<T>& aCompare, const T* aKey) {
    auto result = std::make_unique<TyrnList>(fKind, false, false);
    std::int32_t index = 0;
    if (FindFirstBy(aCompare, aKey, index)) {
      const std::int32_t count = Count();
      while (index < count && aCompare(fItems[index].fPtr, aKey) == 0) {
        result->Append(fItems[index]);
        ++index;
      }
    }
    return result;
  }

  // A new list of the same kind, not owning its items, unsort on put on,
  // with every non-nil item in order.
  std::unique_ptr<TyrnList> CloneAssigned() const {
    auto result = std::make_unique<TyrnList>(fKind, false, true);
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) {
      if (fItems[i].fPtr != nullptr) result->Append(fItems[i]);
    }
    return result;
  }

  // Appends item aIndex to aOther with the add of its kind.
  void CopyItemTo(TyrnList& aOther, std::int32_t aIndex) const {
    const Slot& slot = fItems[Check(aIndex)];
    if (aOther.fKind == TyrnListItemKind::yrnItemInterface) {
      aOther.Append(slot);
    } else {
      aOther.Append(Slot{slot.fPtr, nullptr});
    }
  }

 private:
  struct Slot {
    T* fPtr = nullptr;
    std::shared_ptr<T> fRef;  // set for interface items only
  };
  struct ItemOf {
    T* operator()(const Slot& aSlot) const { return aSlot.fPtr; }
  };

  std::int32_t Check(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) throw EyrnListRange("TyrnList: range error");
    return aIndex;
  }

  std::int32_t Append(Slot aSlot) {
    fGrow.Add();
    const std::int32_t index = Count() - 1;
    fItems[index] = std::move(aSlot);
    fSorted = false;
    return index;
  }

  void InsertSlot(std::int32_t aIndex, Slot aSlot) {
    if (aIndex < 0) throw EyrnListRange("TyrnList: range error");
    const std::int32_t count = Count();
    if (aIndex >= count) {
      Append(std::move(aSlot));
      return;
    }
    fGrow.Add();
    for (std::int32_t i = count; i > aIndex; --i) fItems[i] = std::move(fItems[i - 1]);
    fItems[aIndex] = std::move(aSlot);
    fSorted = false;
  }

  void Dispose(Slot& aSlot) {
    if (fOwnsItems && aSlot.fPtr != nullptr) {
      switch (fKind) {
        case TyrnListItemKind::yrnItemRaw:
          std::free(const_cast<void*>(static_cast<const volatile void*>(aSlot.fPtr)));
          break;
        case TyrnListItemKind::yrnItemObject:
          if constexpr (!std::is_void_v<T>) delete aSlot.fPtr;
          break;
        case TyrnListItemKind::yrnItemInterface:
          break;
      }
    }
    aSlot = Slot{};  // releases an interface reference
  }

  template <class Cmp>
  void SortWith(Cmp aCompare) {
    if (fSorted) return;
    ItemOf item;
    if (Count() > 1) detail::QuickSort(fItems.data(), 0, Count() - 1, aCompare, item);
    fSorted = true;
  }

  std::vector<Slot> fItems;  // length = capacity
  TyrnGrowRec fGrow;
  TyrnListItemKind fKind;
  bool fOwnsItems;
  bool fSorted = false;
  bool fUnsortOnPut;
};

}  // namespace yrn
