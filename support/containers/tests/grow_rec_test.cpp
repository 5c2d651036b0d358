/*
 * Tests TyrnGrowRec, which tracks a count and a capacity and reports every new capacity to the
 * callback given to Create. GrowFixture records each reported capacity in order, so a test can
 * compare the whole run of storage requests. Covers stepwise growth by capacity/divisor, growth
 * turned off by a zero divisor, AddCount and EnsureCapacity asking for exact sizes, the floor of
 * one element per step, and Clear returning to the first block.
 */
#include "support/containers/grow_rec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace yrn {
namespace {

// The callback captures this, so the fixture has to stay where it was built for as long as rec can
// call back.
struct GrowFixture {
  std::vector<std::int32_t> calls;
  TyrnGrowRec rec;
  GrowFixture(std::int32_t aInitial, std::int32_t aDivisor) {
    rec = TyrnGrowRec::Create([this](std::int32_t c) { calls.push_back(c); }, aInitial, aDivisor);
  }
};

TEST(GrowRec, CreateCallsBackWithZero) {
  GrowFixture f(100, 3);
  EXPECT_EQ(f.calls, std::vector<std::int32_t>{0});
  EXPECT_EQ(f.rec.Count(), 0);
  EXPECT_EQ(f.rec.Capacity(), 0);
  EXPECT_TRUE(f.rec.CanGrow());
}

// Each step adds capacity/divisor with integer division: 100+33=133, 133+44=177, 177+59=236,
// 236+78=314.
TEST(GrowRec, CapacitiesRunByAThird) {
  GrowFixture f(100, 3);
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 314; ++i) {
    f.rec.Add();
    if (i == 100) {
      EXPECT_EQ(f.rec.Capacity(), 133) << "101st add";
    }
  }
  // The leading 0 comes from Create, and each later entry is one growth step.
  EXPECT_EQ(f.calls, (std::vector<std::int32_t>{0, 100, 133, 177, 236, 314}));
  EXPECT_EQ(f.rec.Count(), 314);
}

TEST(GrowRec, NoGrowthRaisesOnceFull) {
  // A divisor of 0 turns growth off. The first block of 2 is still taken, and the third Add
  // throws.
  GrowFixture f(2, 0);
  EXPECT_FALSE(f.rec.CanGrow());
  f.rec.Add();
  f.rec.Add();
  try {
    f.rec.Add();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TyrnGrowRec.Add: can not grow collection");
  }
  // The failed Add leaves the count where it was.
  EXPECT_EQ(f.rec.Count(), 2);
  EXPECT_THROW(f.rec.AddCount(1), std::runtime_error);
}

TEST(GrowRec, AddCountEnsuresCapacity) {
  GrowFixture f(100, 3);
  // AddCount asks for exactly the room it needs, 250, and does not go through the growth steps.
  f.rec.AddCount(250);
  EXPECT_EQ(f.rec.Count(), 250);
  EXPECT_EQ(f.rec.Capacity(), 250);
  // An empty record without growth may still take a first block.
  GrowFixture g(4, 0);
  g.rec.AddCount(10);
  EXPECT_EQ(g.rec.Count(), 10);
}

TEST(GrowRec, CapacityRequestsNeverShrink) {
  GrowFixture f(100, 3);
  f.rec.AddCount(50);
  // The request of 500 raises the capacity to that exact size, and both later requests lie below
  // it.
  f.rec.EnsureCapacity(500);
  const auto callsBefore = f.calls;
  f.rec.EnsureCapacity(10);
  f.rec.EnsureCapacity(499);
  EXPECT_EQ(f.rec.Capacity(), 500);
  EXPECT_EQ(f.calls, callsBefore) << "a smaller request must not reach the storage";
}

TEST(GrowRec, TinyCapacityStillGrows) {
  // A divisor larger than the capacity would add nothing: each growth adds
  // at least one element.
  GrowFixture f(1, 3);
  for (int i = 0; i < 5; ++i) f.rec.Add();
  EXPECT_EQ(f.calls, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  // With an initial capacity of 0, the first block is also raised to the one-element floor.
  GrowFixture g(0, 3);
  g.rec.Add();
  EXPECT_EQ(g.rec.Capacity(), 1);
}

TEST(GrowRec, ClearResets) {
  GrowFixture f(100, 3);
  f.rec.Add();
  f.rec.Clear();
  EXPECT_EQ(f.rec.Count(), 0);
  EXPECT_EQ(f.rec.Capacity(), 0);
  // Clear reports capacity 0 to the callback, and the next Add starts again from the initial 100.
  EXPECT_EQ(f.calls.back(), 0);
  f.rec.Add();
  EXPECT_EQ(f.rec.Capacity(), 100);
}

}  // namespace
}  // namespace yrn
