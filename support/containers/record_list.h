// TyrnRecordListCustom / TyrnRecordList: fixed-size records stored back to
// back in one block that grows by the growth policy.
//
// The address Add or ItemPtr returns stays valid only until the next Add:
// growing moves the storage. Records are raw bytes (no constructors run);
// new records start zeroed.
//
// No lock: the owner locks around it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/containers/grow_rec.h"
#include "support/containers/list_range_error.h"

namespace yrn {

class TyrnRecordListCustom {
 public:
  // Called with a record's address before it is deleted by DeleteRange.
  using TFinalize = std::function<void(void* aRecord)>;

  TyrnRecordListCustom(std::int32_t aRecordSize, TFinalize aFinalize,
                       std::int32_t aInitialCapacity, std::int32_t aGrowthDivisor);
  // Releases the storage without calling the finalize callback.
  virtual ~TyrnRecordListCustom() = default;
  TyrnRecordListCustom(const TyrnRecordListCustom&) = delete;
  TyrnRecordListCustom& operator=(const TyrnRecordListCustom&) = delete;

  // Class name used in the range error text.
  virtual const char* ClassName() const { return "TyrnRecordListCustom"; }

  // Address of the new last record (zeroed), for the caller to fill.
  void* Add();
  // Address of record aIndex; raises EyrnListRange "<class>: range error".
  void* ItemPtr(std::int32_t aIndex);
  const void* ItemPtr(std::int32_t aIndex) const;
  std::int32_t Count() const { return fGrow.Count(); }
  std::int32_t Capacity() const { return fGrow.Capacity(); }
  std::int32_t RecordSize() const { return fRecordSize; }

  // Deletes aCount records from aIndex (cut to the end); nothing happens
  // when aIndex is outside or aCount is below 1. The finalize callback runs
  // for each deleted record in index order.
  void DeleteRange(std::int32_t aIndex, std::int32_t aCount);

  // Capacity of at least aCapacity records (never shrinks).
  void EnsureCapacity(std::int32_t aCapacity) { fGrow.EnsureCapacity(aCapacity); }

 private:
  std::int32_t Check(std::int32_t aIndex) const;

  TyrnGrowRec fGrow;
  std::vector<std::uint8_t> fStorage;  // capacity x record size bytes
  std::int32_t fRecordSize;
  TFinalize fFinalize;
};

class TyrnRecordList : public TyrnRecordListCustom {
 public:
  using TyrnRecordListCustom::TyrnRecordListCustom;
  const char* ClassName() const override { return "TyrnRecordList"; }
};

// Typed view over a record list of trivially copyable records R.
template <class R>
class TyrnRecordListOf : public TyrnRecordList {
  static_assert(std::is_trivially_copyable_v<R>, "records are moved as raw bytes");

 public:
  explicit TyrnRecordListOf(std::int32_t aInitialCapacity = 128, std::int32_t aGrowthDivisor = 3,
                            std::function<void(R&)> aFinalize = nullptr)
      : TyrnRecordList(static_cast<std::int32_t>(sizeof(R)), Wrap(std::move(aFinalize)),
                       aInitialCapacity, aGrowthDivisor) {}

  R& AddRecord() { return *static_cast<R*>(Add()); }
  R& AddRecord(const R& aValue) { return AddRecord() = aValue; }
  R& Item(std::int32_t aIndex) { return *static_cast<R*>(ItemPtr(aIndex)); }
  const R& Item(std::int32_t aIndex) const { return *static_cast<const R*>(ItemPtr(aIndex)); }

 private:
  static TFinalize Wrap(std::function<void(R&)> aFinalize) {
    if (!aFinalize) return nullptr;
    return [f = std::move(aFinalize)](void* aRecord) { f(*static_cast<R*>(aRecord)); };
  }
};

}  // namespace yrn
