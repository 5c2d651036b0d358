// TyrnHandleList: a table that hands out numeric handles for objects or
// shared interfaces. A handle is the 1-based slot number; 0 means no handle.
// Released slots are reused, the lowest first.
//
// No lock: the owner locks around it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "support/containers/grow_rec.h"

namespace yrn {

template <class T>
struct TyrnHandleRec {
  std::uint64_t fHandle = 0;  // 0 marks a free slot, otherwise slot index + 1
  bool fIsInterface = false;
  T* fObject = nullptr;
  std::shared_ptr<T> fInterface;
};

template <class T>
class TyrnHandleList {
 public:
  explicit TyrnHandleList(bool aOwnsItems) : fOwnsItems(aOwnsItems) {
    fGrow = TyrnGrowRec::Create([this](std::int32_t aCapacity) { fSlots.resize(aCapacity); },
                                100, 3);
  }
  ~TyrnHandleList() { Clear(); }
  TyrnHandleList(const TyrnHandleList&) = delete;
  TyrnHandleList& operator=(const TyrnHandleList&) = delete;

  // Number of slots in use or freed (walk HandleAt from 0 to Count() - 1).
  std::int32_t Count() const { return fGrow.Count(); }
  bool OwnsItems() const { return fOwnsItems; }

  std::uint64_t AddInterface(std::shared_ptr<T> aItem) {
    TyrnHandleRec<T>& slot = TakeSlot();
    slot.fIsInterface = true;
    slot.fInterface = std::move(aItem);
    return slot.fHandle;
  }
  std::uint64_t AddObject(T* aItem) {
    if constexpr (std::is_void_v<T>) {
      if (fOwnsItems) throw std::logic_error("TyrnHandleList: owned objects need the item type");
    }
    TyrnHandleRec<T>& slot = TakeSlot();
    slot.fIsInterface = false;
    slot.fObject = aItem;
    return slot.fHandle;
  }

  // The stored item, or nil for handle 0, a handle beyond the slots or a
  // released handle.
  std::shared_ptr<T> GetInterface(std::uint64_t aHandle) const {
    const TyrnHandleRec<T>* slot = Find(aHandle);
    return slot ? slot->fInterface : nullptr;
  }
  T* GetObject(std::uint64_t aHandle) const {
    const TyrnHandleRec<T>* slot = Find(aHandle);
    return slot ? slot->fObject : nullptr;
  }

  // Frees the slot (releasing or destroying the item when the list owns its
  // items) and sets aHandle to 0. Nothing happens for 0 or a free slot.
  void Release(std::uint64_t& aHandle) {
    TyrnHandleRec<T>* slot = const_cast<TyrnHandleRec<T>*>(Find(aHandle));
    aHandle = 0;
    if (slot == nullptr) return;
    FreeSlot(*slot);
  }

  // Handle of slot aSlotIndex (0 for a free slot or an index outside).
  std::uint64_t HandleAt(std::int32_t aSlotIndex) const {
    if (aSlotIndex < 0 || aSlotIndex >= Count()) return 0;
    return fSlots[aSlotIndex].fHandle;
  }

  // Releases the handles 1 to Count() in order, then drops the slots.
  void Clear() {
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) {
      if (fSlots[i].fHandle != 0) FreeSlot(fSlots[i]);
    }
    fGrow.Clear();
    fSlots.shrink_to_fit();
    fHasFreeSlots = false;
  }

 private:
  TyrnHandleRec<T>& TakeSlot() {
    if (fHasFreeSlots) {
      const std::int32_t count = Count();
      for (std::int32_t i = 0; i < count; ++i) {
        if (fSlots[i].fHandle == 0) {
          fSlots[i].fHandle = static_cast<std::uint64_t>(i) + 1;
          return fSlots[i];
        }
      }
      fHasFreeSlots = false;
    }
    fGrow.Add();
    TyrnHandleRec<T>& slot = fSlots[Count() - 1];
    slot = TyrnHandleRec<T>{};
    slot.fHandle = static_cast<std::uint64_t>(Count());
    return slot;
  }

  const TyrnHandleRec<T>* Find(std::uint64_t aHandle) const {
    if (aHandle == 0 || aHandle > static_cast<std::uint64_t>(Count())) return nullptr;
    const TyrnHandleRec<T>& slot = fSlots[aHandle - 1];
    return slot.fHandle == 0 ? nullptr : &slot;
  }

  void FreeSlot(TyrnHandleRec<T>& aSlot) {
    T* object = aSlot.fIsInterface ? nullptr : aSlot.fObject;
    std::shared_ptr<T> reference = std::move(aSlot.fInterface);
    aSlot = TyrnHandleRec<T>{};
    fHasFreeSlots = true;
    if (fOwnsItems) {
      if constexpr (!std::is_void_v<T>) delete object;
    }
    // An interface is always held as a counted reference: dropping it here
    // releases the list's share (whether or not the list owns its items).
    reference.reset();
  }

  std::vector<TyrnHandleRec<T>> fSlots;  // length = capacity
  TyrnGrowRec fGrow;
  bool fOwnsItems;
  bool fHasFreeSlots = false;
};

}  // namespace yrn
