/*
 * Tests TyrnHandleList, which hands out 1-based handles for stored objects or shared interfaces. A
 * live handle at slot index i is i+1, and a released slot reads 0 through HandleAt. The next add
 * reuses a released slot before it appends a new one. Release zeroes the caller's handle variable,
 * and an owning list deletes the objects it drops.
 */
#include "support/containers/handle_list.h"

#include <gtest/gtest.h>

#include <memory>

namespace yrn {
namespace {

// Counts live instances. The counter is static and shared by all tests, so each test that checks
// it resets it first.
struct Thing {
  static inline int sLive = 0;
  Thing() { ++sLive; }
  ~Thing() { --sLive; }
};

TEST(HandleList, ReleasedHandlesAreReused) {
  Thing::sLive = 0;
  TyrnHandleList<Thing> list(true);
  EXPECT_EQ(list.AddObject(new Thing), 1u);
  std::uint64_t two = list.AddObject(new Thing);
  EXPECT_EQ(two, 2u);
  EXPECT_EQ(list.AddObject(new Thing), 3u);
  list.Release(two);
  // Release takes the handle by reference and sets it to 0.
  EXPECT_EQ(two, 0u);
  EXPECT_EQ(Thing::sLive, 2);
  // Index 1 is the slot of handle 2, which is now free.
  EXPECT_EQ(list.HandleAt(1), 0u);
  // The freed slot 2 is filled first, so only the next add appends slot 4.
  EXPECT_EQ(list.AddObject(new Thing), 2u);
  EXPECT_EQ(list.AddObject(new Thing), 4u);
  EXPECT_EQ(list.Count(), 4);
  list.Clear();
  EXPECT_EQ(Thing::sLive, 0);
}

TEST(HandleList, LookupsOfNoHandleGiveNil) {
  TyrnHandleList<Thing> list(true);
  auto item = std::make_shared<Thing>();
  std::uint64_t h = list.AddInterface(item);
  EXPECT_EQ(list.GetInterface(h), item);
  // A slot filled through AddInterface gives nil when read as an object.
  EXPECT_EQ(list.GetObject(h), nullptr) << "an interface slot has no object";
  std::uint64_t copy = h;
  // The values are 0, which is never a handle, 2, just past the only slot, and 1000, far past it.
  for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{2}, std::uint64_t{1000}}) {
    EXPECT_EQ(list.GetInterface(bad), nullptr);
    EXPECT_EQ(list.GetObject(bad), nullptr);
  }
  list.Release(h);
  EXPECT_EQ(item.use_count(), 1) << "released reference";
  EXPECT_EQ(list.GetInterface(copy), nullptr) << "released handle";
  // copy still holds 1. Releasing a slot that is already free changes no item but does zero the
  // variable.
  list.Release(copy);  // a free slot: nothing happens
  std::uint64_t zero = 0;
  list.Release(zero);
  EXPECT_EQ(copy, 0u);
}

TEST(HandleList, NotOwningKeepsObjectsAlive) {
  Thing::sLive = 0;
  Thing a;
  {
    // false: the list does not own, so it must not delete the stack object a.
    TyrnHandleList<Thing> list(false);
    std::uint64_t h = list.AddObject(&a);
    EXPECT_EQ(list.GetObject(h), &a);
    list.Release(h);
  }
  EXPECT_EQ(Thing::sLive, 1);
}

TEST(HandleList, WalkLiveHandles) {
  TyrnHandleList<Thing> list(true);
  std::uint64_t h[5];
  for (auto& x : h) x = list.AddInterface(std::make_shared<Thing>());
  list.Release(h[1]);
  list.Release(h[3]);
  int live = 0;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    if (list.HandleAt(i) != 0) {
      // Each live slot still carries handle index+1 after its neighbours were released.
      EXPECT_EQ(list.HandleAt(i), static_cast<std::uint64_t>(i) + 1);
      ++live;
    }
  }
  EXPECT_EQ(live, 3);
}

}  // namespace
}  // namespace yrn
