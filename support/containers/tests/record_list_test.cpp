/*
 * Tests the record lists, which store fixed-size records by value and can call a finalizer on each
 * record that DeleteRange removes. DeleteRange clips its range to the list and ignores one that
 * starts outside it. Destroying a list runs no finalizer. Records added after a delete start
 * zeroed, and the storage is kept. A range error names the concrete class.
 */
#include "support/containers/record_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace yrn {
namespace {

// The double field puts padding into the record, and RecordSize has to match sizeof(Rec) with that
// padding counted.
struct Rec {
  std::int32_t value;
  double pad;
};

std::vector<int> Values(const TyrnRecordListOf<Rec>& aList) {
  std::vector<int> v;
  for (std::int32_t i = 0; i < aList.Count(); ++i) v.push_back(aList.Item(i).value);
  return v;
}

struct DeleteCase {
  std::int32_t index, count;
  std::vector<int> left;
  std::vector<int> finalized;
};

TEST(RecordList, DeleteRangeTable) {
  // Each case is {index, count, items left, items finalized}. A range running past the end is cut
  // at Count (8,5 removes 8 and 9), a start of -1 or 10 removes nothing, and a count of 0 removes
  // nothing.
  const DeleteCase cases[] = {
      {3, 2, {0, 1, 2, 5, 6, 7, 8, 9}, {3, 4}},
      {8, 5, {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9}},
      {-1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {0, 10, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    std::vector<int> finalized;
    // A new list and a new finalized vector for each case, so the cases do not see each other's
    // calls.
    TyrnRecordListOf<Rec> list(4, 3, [&](Rec& r) { finalized.push_back(r.value); });
    for (int i = 0; i < 10; ++i) list.AddRecord(Rec{i, 0.5});
    list.DeleteRange(c.index, c.count);
    EXPECT_EQ(Values(list), c.left) << c.index << "," << c.count;
    EXPECT_EQ(finalized, c.finalized) << c.index << "," << c.count;
  }
}

TEST(RecordList, RangeErrorNamesTheClass) {
  TyrnRecordList list(8, nullptr, 128, 3);
  list.Add();
  // With one record, -1 and 1 are the nearest indexes out of range on each side.
  for (std::int32_t bad : {-1, 1}) {
    try {
      list.ItemPtr(bad);
      FAIL();
    } catch (const EyrnListRange& e) {
      EXPECT_STREQ(e.what(), "TyrnRecordList: range error");
    }
  }
  TyrnRecordListCustom custom(8, nullptr, 128, 3);
  try {
    // The custom list is empty, so even index 0 is out of range.
    custom.ItemPtr(0);
    FAIL();
  } catch (const EyrnListRange& e) {
    EXPECT_STREQ(e.what(), "TyrnRecordListCustom: range error");
  }
}

TEST(RecordList, DestroyingDoesNotFinalize) {
  int calls = 0;
  {
    TyrnRecordListOf<Rec> list(2, 3, [&](Rec&) { ++calls; });
    for (int i = 0; i < 5; ++i) list.AddRecord(Rec{i, 0});
  }
  EXPECT_EQ(calls, 0);
}

TEST(RecordList, NewRecordsStartZeroedAfterDeletes) {
  TyrnRecordListOf<Rec> list(4, 3);
  for (int i = 1; i <= 4; ++i) list.AddRecord(Rec{i, 1.0});
  list.DeleteRange(0, 4);
  // The slot last held {1, 1.0} and must come back as all zeros.
  const Rec& fresh = list.AddRecord();
  EXPECT_EQ(fresh.value, 0);
  EXPECT_EQ(fresh.pad, 0.0);
  EXPECT_EQ(list.Capacity(), 4) << "deleting keeps the storage";
}

TEST(RecordList, GrowsAndKeepsRecords) {
  TyrnRecordListOf<Rec> list(128, 3);
  for (int i = 0; i < 1000; ++i) list.AddRecord(Rec{i, 0});
  EXPECT_EQ(list.Count(), 1000);
  EXPECT_EQ(list.Item(999).value, 999);
  EXPECT_EQ(list.Item(0).value, 0);
  EXPECT_EQ(list.RecordSize(), static_cast<std::int32_t>(sizeof(Rec)));
  // A request below the current capacity does not shrink it.
  list.EnsureCapacity(10);
  EXPECT_GE(list.Capacity(), 1000);
}

}  // namespace
}  // namespace yrn
