/*
 * Tests TyrnList, an indexed list whose item kind (object, raw pointer or shared interface) and
 * ownership flag decide what Delete, Clear and the destructor free. Items are live-counted and
 * TearDown expects zero, so a leak and a double delete both fail. The tests cover range errors,
 * appending Insert, binary searches that give insertion points, sorting that is skipped until the
 * list changes or unsortOnPut asks for it, Extract leaving nil slots, and derived lists
 * (SelectEqual, CloneAssigned, CopyItemTo) with their ownership rules.
 */
#include "support/containers/list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace yrn {
namespace {

// Counts live instances so tests see what the list destroyed.
struct Item {
  static inline int sLive = 0;
  int key;
  explicit Item(int aKey) : key(aKey) { ++sLive; }
  ~Item() { --sLive; }
};

// Nil items (left by Extract) sort first.
std::int32_t ByKey(const Item* a, const Item* b) {
  // Nil against nil gives 0, nil against an item gives -1, and an item against nil gives 1.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  // Gives -1, 0 or 1 by comparing the keys rather than subtracting them, so large keys cannot
  // overflow.
  return (a->key > b->key) - (a->key < b->key);
}
std::int32_t ByKeyDesc(const Item* a, const Item* b) { return ByKey(b, a); }

// Member comparers, bound through yrnCompareMethod, so the By forms are tested alongside plain
// function pointers.
struct Comparer {
  std::int32_t Asc(const Item* a, const Item* b) const { return ByKey(a, b); }
  std::int32_t Desc(const Item* a, const Item* b) const { return ByKeyDesc(a, b); }
};

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { Item::sLive = 0; }
  void TearDown() override { EXPECT_EQ(Item::sLive, 0) << "items leaked or destroyed twice"; }

  static void Fill(TyrnList<Item>& aList, std::initializer_list<int> aKeys) {
    for (int k : aKeys) aList.AddObject(new Item(k));
  }
  static std::string KeysOf(const TyrnList<Item>& aList) {
    std::string s;
    for (std::int32_t i = 0; i < aList.Count(); ++i) {
      Item* item = aList.GetObject(i);
      s += item ? std::to_string(item->key) : "nil";
      s += ' ';
    }
    return s;
  }
  Comparer comparer;
  // Declared after comparer, so the bound methods refer to a member that is already constructed.
  TyrnCompareMethod<Item> asc = yrnCompareMethod<&Comparer::Asc>(comparer);
  TyrnCompareMethod<Item> desc = yrnCompareMethod<&Comparer::Desc>(comparer);
};

// Every indexed accessor must reject -1 and any index at or past Count.
TEST_F(ListTest, RangeErrorsOnEveryIndexedCall) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  auto expectRange = [](auto&& aCall) {
    try {
      aCall();
      ADD_FAILURE() << "no range error";
    } catch (const EyrnListRange& e) {
      EXPECT_STREQ(e.what(), "TyrnList: range error");
    }
  };
  expectRange([&] { list.GetObject(0); });  // empty list
  Fill(list, {1, 2});
  for (std::int32_t bad : {-1, 2, 100}) {
    expectRange([&] { list.GetPointer(bad); });
    expectRange([&] { list.GetInterface(bad); });
    expectRange([&] { list.Delete(bad); });
    expectRange([&] { list.Extract(bad); });
    expectRange([&] { list.PutInterface(bad, nullptr); });
  }
  // Insert throws only for a negative index, because a large index appends (see the next test).
  expectRange([&] { list.Insert(-1, nullptr); });
  // No failed call removed or added anything.
  EXPECT_EQ(list.Count(), 2);
}

// From [1,2]: Insert(2) gives 1 2 3, Insert(50) gives 1 2 3 4, Insert(0) gives 0 1 2 3 4, and
// Insert(2) gives 0 1 9 2 3 4.
TEST_F(ListTest, InsertAtOrBeyondCountAppends) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  Fill(list, {1, 2});
  list.Insert(2, new Item(3));
  list.Insert(50, new Item(4));
  list.Insert(0, new Item(0));
  list.Insert(2, new Item(9));
  EXPECT_EQ(KeysOf(list), "0 1 9 2 3 4 ");
}

TEST_F(ListTest, GrowsPastInitialCapacity) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  for (int i = 0; i < 1000; ++i) list.AddObject(new Item(i));
  EXPECT_EQ(list.Count(), 1000);
  EXPECT_EQ(list.GetObject(999)->key, 999);
  // Delete shifts the later items down and deletes the owned item, so one fewer Item is alive.
  list.Delete(0);
  EXPECT_EQ(list.Count(), 999);
  EXPECT_EQ(list.GetObject(0)->key, 1);
  EXPECT_EQ(Item::sLive, 999);
}

TEST_F(ListTest, FindOnEmptyAndBeyondLargest) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  Item key(5);
  std::int32_t index = -1;
  EXPECT_FALSE(list.Find(ByKey, &key, index));
  // A miss gives the insertion point: 0 on an empty list.
  EXPECT_EQ(index, 0);
  Fill(list, {3, 1, 2});
  Item big(100);
  EXPECT_FALSE(list.FindBy(asc, &big, index));
  // A key above every item gives Count as the insertion point.
  EXPECT_EQ(index, list.Count());
  Item two(2);
  EXPECT_TRUE(list.FindBy(asc, &two, index));
  EXPECT_EQ(list.GetObject(index)->key, 2);
}

TEST_F(ListTest, FindFirstByReturnsLowestIndexOfRun) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  Fill(list, {7, 5, 5, 5, 5, 5, 5, 1});
  Item key(5);
  std::int32_t any = -1, first = -1;
  EXPECT_TRUE(list.FindBy(asc, &key, any));
  EXPECT_TRUE(list.FindFirstBy(asc, &key, first));
  EXPECT_EQ(first, 1);
  EXPECT_GE(any, first);
  // Key 1 at first-1 shows the search left the list sorted ascending, 1 5 5 5 5 5 5 7, with the
  // run of 5s starting at index 1.
  EXPECT_EQ(list.GetObject(first - 1)->key, 1);
}

TEST_F(ListTest, SortIsLazyUntilTheListChanges) {
  struct Change {
    const char* name;
    bool unsortOnPut;
    void (*apply)(TyrnList<Item>&);
    bool resorts;
  };
  const Change changes[] = {
      {"add", false, [](TyrnList<Item>& l) { l.AddObject(new Item(4)); }, true},
      {"insert", false, [](TyrnList<Item>& l) { l.Insert(0, new Item(4)); }, true},
      {"extract", false, [](TyrnList<Item>& l) { delete l.Extract(0); }, true},
      {"nothing", false, [](TyrnList<Item>&) {}, false},
  };
  // For each change: sort, try a second sort that must be skipped, apply the change, then
  // SortBy(desc), which runs only if the change cleared the sorted state.
  for (const auto& change : changes) {
    TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true, change.unsortOnPut);
    Fill(list, {2, 3, 1});
    list.Sort(ByKey);
    EXPECT_EQ(KeysOf(list), "1 2 3 ") << change.name;
    list.Sort(ByKeyDesc);
    EXPECT_EQ(KeysOf(list), "1 2 3 ") << "a second sort changes nothing: " << change.name;
    change.apply(list);
    // Sorted may stay true only for the change that does not require a re-sort.
    EXPECT_FALSE(list.Sorted() && change.resorts) << change.name;
    list.SortBy(desc);
    const Item* head = list.GetObject(0);
    if (change.resorts) {
      ASSERT_NE(head, nullptr);
      // Descending, add gives 4 3 2 1. After extract the list is 3 2 nil, because ByKeyDesc puts
      // nil last, so the head is at least 3.
      EXPECT_GE(head->key, 3) << change.name;
    } else {
      // Nothing changed, so the descending sort was skipped and the ascending order remains.
      EXPECT_EQ(head->key, 1) << change.name;
    }
    list.Clear();
  }
}

TEST_F(ListTest, PutInterfaceUnsortsOnlyWhenAsked) {
  for (bool unsortOnPut : {false, true}) {
    TyrnList<Item> list(TyrnListItemKind::yrnItemInterface, true, unsortOnPut);
    for (int k : {3, 1, 2}) list.AddInterface(std::make_shared<Item>(k));
    list.Sort(ByKey);
    // A weak_ptr watches the old item without keeping it alive.
    std::weak_ptr<Item> old = list.GetInterface(0);
    list.PutInterface(0, std::make_shared<Item>(9));
    EXPECT_TRUE(old.expired()) << "the old reference is released";
    EXPECT_EQ(list.Sorted(), !unsortOnPut);
    list.Sort(ByKey);
    // Slot 0 held key 1. Without unsortOnPut the list still counts as sorted and 9 stays first.
    // With it, the re-sort gives 2 3 9.
    EXPECT_EQ(list.GetObject(0)->key, unsortOnPut ? 2 : 9);
  }
}

TEST_F(ListTest, ExtractLeavesNilAndClearSkipsIt) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  Fill(list, {1, 2, 3});
  // The unique_ptr frees the extracted item at the end of the body, before TearDown counts.
  std::unique_ptr<Item> taken(list.Extract(1));
  EXPECT_EQ(taken->key, 2);
  // Extract leaves a nil slot and keeps Count.
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetObject(1), nullptr);
  EXPECT_EQ(Item::sLive, 3);
  // Clear deletes the owned items that remain, skips the nil slot, and drops capacity to 0.
  list.Clear();
  EXPECT_EQ(Item::sLive, 1) << "only the extracted item is left";
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST_F(ListTest, OwnershipByKind) {
  {
    TyrnList<Item> notOwning(TyrnListItemKind::yrnItemObject, false);
    Item a(1);
    notOwning.AddObject(&a);
    // A non-owning list drops only the pointer, so a stays alive.
    notOwning.Delete(0);
    EXPECT_EQ(Item::sLive, 1);
  }
  {
    TyrnList<void> raw(TyrnListItemKind::yrnItemRaw, true);
    raw.AddPointer(std::malloc(16));
    // A nil pointer in an owning raw list, which Delete and the destructor have to cope with.
    raw.AddPointer(nullptr);
    raw.AddPointer(std::malloc(32));
    raw.Delete(0);  // freed with std::free (the sanitizers check the pairing)
  }
  {
    auto shared = std::make_shared<Item>(5);
    {
      TyrnList<Item> list(TyrnListItemKind::yrnItemInterface, true);
      list.AddInterface(shared);
      EXPECT_EQ(shared.use_count(), 2);
      // ExtractInterface hands back the reference and leaves the slot nil.
      auto back = list.ExtractInterface(0);
      EXPECT_EQ(back, shared);
      EXPECT_EQ(list.GetInterface(0), nullptr);
      // The reference is put back so that the list's destructor is what releases it.
      list.PutInterface(0, shared);
    }
    EXPECT_EQ(shared.use_count(), 1) << "destroying the list releases it";
  }
  // A void list cannot hold objects, and the constructor rejects the mismatch.
  EXPECT_THROW(TyrnList<void>(TyrnListItemKind::yrnItemObject, true), std::logic_error);
}

TEST_F(ListTest, IndexOfFindsIdenticalPointer) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  Fill(list, {4, 4});
  Item other(4);
  // IndexOf matches by address, not by key. Both items have key 4, yet it gives 1, and an equal
  // key elsewhere gives -1.
  EXPECT_EQ(list.IndexOf(list.GetObject(1)), 1);
  EXPECT_EQ(list.IndexOf(&other), -1);
}

TEST_F(ListTest, SelectEqualAndCloneAssignedDoNotOwn) {
  TyrnList<Item> list(TyrnListItemKind::yrnItemObject, true);
  Fill(list, {3, 2, 9, 2, 1, 2});
  Item key(2);
  // The three items with key 2 are collected into a new list.
  auto equal = list.SelectEqual(asc, &key);
  EXPECT_EQ(KeysOf(*equal), "2 2 2 ");
  // The selection does not own, so freeing it leaves the source's items intact.
  EXPECT_FALSE(equal->OwnsItems());
  EXPECT_FALSE(equal->UnsortOnPut());
  EXPECT_EQ(equal->ItemKind(), TyrnListItemKind::yrnItemObject);
  Item none(4);
  EXPECT_EQ(list.SelectEqual(asc, &none)->Count(), 0);

  // Extract(0) leaves a nil slot among six, and CloneAssigned copies only the five assigned ones.
  delete list.Extract(0);
  const int liveBefore = Item::sLive;
  auto clone = list.CloneAssigned();
  EXPECT_EQ(clone->Count(), 5) << "nil items are left out";
  EXPECT_TRUE(clone->UnsortOnPut());
  EXPECT_FALSE(clone->OwnsItems());
  clone.reset();
  EXPECT_EQ(Item::sLive, liveBefore) << "freeing the clone frees no item";
}

// CopyItemTo adds through the target's own add, so the interface target takes its own reference
// and the item outlives source.Clear.
TEST_F(ListTest, CopyItemToUsesTheTargetsAdd) {
  TyrnList<Item> source(TyrnListItemKind::yrnItemInterface, true);
  source.AddInterface(std::make_shared<Item>(1));
  TyrnList<Item> target(TyrnListItemKind::yrnItemInterface, false);
  source.CopyItemTo(target, 0);
  source.Clear();
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(target.GetObject(0)->key, 1) << "the target holds its own reference";
}

}  // namespace
}  // namespace yrn
