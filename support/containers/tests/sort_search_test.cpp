/*
 * Tests the sort and binary-search routines over arrays of Rec pointers, each available with a
 * function, a callable or a bound method as comparer. Each Rec carries its original position in
 * seq, so a test can see how equal keys were reordered. Tables of sizes and shapes check that all
 * three quick sort forms give the same permutation and a correctly sorted result. Further tests
 * pin the size at which partitioning starts, the inclusive bounds of a sort on a sub-range, and
 * the index a search writes on a hit or a miss.
 */
#include "support/containers/sort_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace yrn {
namespace {

struct Rec {
  int key;
  int seq;  // original position, to see stability
};

// Gives -1, 0 or 1 by comparing the keys rather than subtracting them.
std::int32_t ByKey(const Rec* a, const Rec* b) { return (a->key > b->key) - (a->key < b->key); }

struct CountingComparer {
  // mutable because Compare is const, as the bound method form needs.
  mutable int calls = 0;
  std::int32_t Compare(const Rec* a, const Rec* b) const {
    ++calls;
    return ByKey(a, b);
  }
};

std::vector<Rec> MakeRecs(const std::vector<int>& aKeys) {
  std::vector<Rec> recs;
  for (std::size_t i = 0; i < aKeys.size(); ++i) recs.push_back({aKeys[i], static_cast<int>(i)});
  return recs;
}

std::vector<Rec*> Pointers(std::vector<Rec>& aRecs) {
  std::vector<Rec*> p;
  for (auto& r : aRecs) p.push_back(&r);
  return p;
}

std::vector<int> Keys(const std::vector<Rec*>& aItems) {
  std::vector<int> k;
  for (auto* r : aItems) k.push_back(r->key);
  return k;
}

enum class Shape { Random, Sorted, Reverse, Duplicates };

struct SortCase {
  int n;
  Shape shape;
};

// Random keys lie in 0..999, Duplicates in 0..2, Sorted is 0..n-1 and Reverse is n..1.
std::vector<int> MakeKeys(const SortCase& c) {
  std::vector<int> keys(c.n);
  // The seed depends only on the case, so every run gets the same keys. For example {17,
  // Duplicates} seeds with 17*7+3 = 122.
  std::mt19937 rng(static_cast<unsigned>(c.n * 7 + static_cast<int>(c.shape)));
  for (int i = 0; i < c.n; ++i) {
    switch (c.shape) {
      case Shape::Random: keys[i] = static_cast<int>(rng() % 1000); break;
      case Shape::Sorted: keys[i] = i; break;
      case Shape::Reverse: keys[i] = c.n - i; break;
      case Shape::Duplicates: keys[i] = static_cast<int>(rng() % 3); break;
    }
  }
  return keys;
}

class SortTable : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortTable, AllThreeFormsSortAlike) {
  const auto keys = MakeKeys(GetParam());
  auto expected = keys;
  std::sort(expected.begin(), expected.end());

  auto recsA = MakeRecs(keys);
  auto a = Pointers(recsA);
  if (!a.empty()) yrnQuickSortFunc(a.data(), 0, static_cast<std::int32_t>(a.size()) - 1, ByKey);
  // Only the keys are compared with std::sort, whose order among equal keys is not fixed.
  EXPECT_EQ(Keys(a), expected);

  auto recsB = MakeRecs(keys);
  auto b = Pointers(recsB);
  // For n = 0 this form is called with the range 0..-1 and no guard.
  yrnQuickSortIntf(b.data(), 0, static_cast<std::int32_t>(b.size()) - 1,
                   [](const Rec* x, const Rec* y) { return ByKey(x, y); });
  CountingComparer comparer;
  auto recsC = MakeRecs(keys);
  auto c = Pointers(recsC);
  yrnSortPointersMethod(c, yrnCompareMethod<&CountingComparer::Compare>(comparer));
  // Identical algorithms give identical orders, equal items included.
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->seq, b[i]->seq);
    EXPECT_EQ(a[i]->seq, c[i]->seq);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SortTable,
    ::testing::Values(SortCase{0, Shape::Random}, SortCase{1, Shape::Random},
                      SortCase{16, Shape::Random}, SortCase{17, Shape::Random},
                      SortCase{18, Shape::Random}, SortCase{1000, Shape::Random},
                      SortCase{1000, Shape::Sorted}, SortCase{1000, Shape::Reverse},
                      SortCase{1000, Shape::Duplicates}, SortCase{17, Shape::Duplicates},
                      SortCase{18, Shape::Duplicates}));

TEST(QuickSort, SeventeenItemsUseInsertionSortOnly) {
  // Insertion sort keeps equal items in their order; the partition step
  // of the quick sort does not (it swaps around the pivot).
  std::vector<int> keys;
  // Keys alternate 0,1, so equal keys are spread out and any partition has to swap them past each
  // other.
  for (int i = 0; i < 18; ++i) keys.push_back(i % 2);
  {
    auto recs = MakeRecs({keys.begin(), keys.begin() + 17});
    auto p = Pointers(recs);
    // The bounds 0..16 are inclusive, so 17 items.
    yrnQuickSortFunc(p.data(), 0, 16, ByKey);
    for (std::size_t i = 1; i < p.size(); ++i) {
      if (p[i]->key == p[i - 1]->key) {
        EXPECT_LT(p[i - 1]->seq, p[i]->seq) << i;
      }
    }
  }
  {
    auto recs = MakeRecs(keys);
    auto p = Pointers(recs);
    // The bounds 0..17 cover 18 items.
    yrnQuickSortFunc(p.data(), 0, 17, ByKey);
    bool stable = true;
    for (std::size_t i = 1; i < p.size(); ++i) {
      if (p[i]->key == p[i - 1]->key && p[i - 1]->seq > p[i]->seq) stable = false;
    }
    EXPECT_FALSE(stable) << "18 items are partitioned first";
    // Even when not stable, the keys must come out as nine 0s followed by nine 1s.
    EXPECT_EQ(Keys(p), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  }
}

TEST(QuickSort, SortsASubRangeOnly) {
  auto recs = MakeRecs({9, 8, 7, 6, 5, 4});
  auto p = Pointers(recs);
  // The inclusive range 1..4 turns 8 7 6 5 into 5 6 7 8, and 9 and 4 outside it stay put.
  yrnInsertionSortFunc(p.data(), 1, 4, ByKey);
  EXPECT_EQ(Keys(p), (std::vector<int>{9, 5, 6, 7, 8, 4}));
}

struct SearchCase {
  int key;
  bool found;
  std::int32_t index;
};

TEST(BinarySearch, HitsAndInsertionPoints) {
  auto recs = MakeRecs({10, 20, 30, 40});
  auto p = Pointers(recs);
  // A miss gives the insertion point: 5 goes before 10 (0), 25 between 20 and 30 (2), and 45 past
  // the end (4 = count).
  const SearchCase cases[] = {{5, false, 0},  {10, true, 0}, {25, false, 2},
                              {40, true, 3},  {45, false, 4}};
  for (const auto& c : cases) {
    Rec key{c.key, -1};
    // Starts at -7 so that a test can tell the index was written.
    std::int32_t index = -7;
    EXPECT_EQ(yrnBinarySearchFunc(&key, 4, p.data(), ByKey, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
    std::int32_t index2 = -7;
    EXPECT_EQ(yrnBinarySearchPointersFunc(&key, p, ByKey, index2), c.found);
    EXPECT_EQ(index2, c.index);
  }
  Rec key{1, -1};
  std::int32_t index = -7;
  // A count of 0 means no item is looked at, even though the array has four, and the insertion
  // point is 0.
  EXPECT_FALSE(yrnBinarySearchIntf(&key, 0, p.data(),
                                   [](const Rec* x, const Rec* y) { return ByKey(x, y); }, index));
  EXPECT_EQ(index, 0);
}

TEST(BinarySearch, FirstOfEqualItems) {
  auto recs = MakeRecs({1, 2, 2, 2, 2, 2, 2, 3});
  auto p = Pointers(recs);
  CountingComparer comparer;
  const auto method = yrnCompareMethod<&CountingComparer::Compare>(comparer);
  Rec key{2, -1};
  std::int32_t any = -1, first = -1;
  EXPECT_TRUE(yrnBinarySearchMethod(&key, 8, p.data(), method, any));
  EXPECT_TRUE(yrnBinarySearchFirstMethod(&key, 8, p.data(), method, first));
  // For n = 8 the first probe is at (0+7)/2 = 3, which already holds a 2.
  EXPECT_EQ(any, 3) << "the plain search stops at the first equal item it meets";
  // The first-of-run search keeps going left to index 1, the lowest 2.
  EXPECT_EQ(first, 1);
  EXPECT_GT(comparer.calls, 0);
}

}  // namespace
}  // namespace yrn
