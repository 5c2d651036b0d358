// Lists, sorting and stopwatch reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/containers/list.h"
#include "support/containers/record_list.h"
#include "support/containers/sort_search.h"
#include "support/platform/stopwatch.h"

namespace {

struct Item {
  int key;
};

// The comparison returns -1, 0 or 1 from two comparisons instead of a subtraction, so keys near
// the int limits cannot overflow; keys 5 and 9 give 0 - 1 = -1.
std::int32_t ByKey(const Item* a, const Item* b) { return (a->key > b->key) - (a->key < b->key); }

// Seed 42 gives every benchmark and every run the same keys; the unsigned generator values are
// cast to int, so keys can be negative.
std::vector<Item> RandomItems(std::size_t aCount) {
  std::mt19937 rng(42);
  std::vector<Item> items(aCount);
  for (auto& i : items) i.key = static_cast<int>(rng());
  return items;
}

void BM_ListAppend(benchmark::State& state) {
  auto items = RandomItems(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh list is built each iteration, so the time includes growing it from empty; it stores
    // pointers into items, which outlive the loop.
    yrn::TyrnList<Item> list(yrn::TyrnListItemKind::yrnItemObject, false);
    for (auto& i : items) list.AddObject(&i);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListAppend)->Arg(1000)->Arg(100000);

// The same appends into a plain std::vector of pointers, for comparison.
void BM_VectorAppendBaseline(benchmark::State& state) {
  auto items = RandomItems(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<Item*> list;
    for (auto& i : items) list.push_back(&i);
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorAppendBaseline)->Arg(1000)->Arg(100000);

void BM_QuickSortFunc(benchmark::State& state) {
  auto items = RandomItems(static_cast<std::size_t>(state.range(0)));
  std::vector<Item*> pointers;
  for (auto& i : items) pointers.push_back(&i);
  for (auto _ : state) {
    // Copying the pointer array is untimed, so every sort starts from the same unsorted order
    // instead of re-sorting data that is already sorted.
    state.PauseTiming();
    auto work = pointers;
    state.ResumeTiming();
    yrn::yrnSortPointersFunc(work, ByKey);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuickSortFunc)->Arg(1000)->Arg(100000);

void BM_StdSortSameData(benchmark::State& state) {
  auto items = RandomItems(static_cast<std::size_t>(state.range(0)));
  std::vector<Item*> pointers;
  for (auto& i : items) pointers.push_back(&i);
  for (auto _ : state) {
    state.PauseTiming();
    auto work = pointers;
    state.ResumeTiming();
    // The input matches BM_QuickSortFunc, but here a less-than lambda replaces the three-way
    // ByKey.
    std::sort(work.begin(), work.end(), [](const Item* a, const Item* b) { return a->key < b->key; });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSortSameData)->Arg(1000)->Arg(100000);

void BM_ListFindSorted(benchmark::State& state) {
  auto items = RandomItems(static_cast<std::size_t>(state.range(0)));
  yrn::TyrnList<Item> list(yrn::TyrnListItemKind::yrnItemObject, false);
  for (auto& i : items) list.AddObject(&i);
  const yrn::TyrnCompareIntf<Item> compare = ByKey;
  std::int32_t index = 0;
  // Sorting with the same compare that Find uses comes before the timed loop, so the order Find
  // expects is in place.
  list.Sort(compare);
  std::size_t n = 0;
  for (auto _ : state) {
    // Sorted already: each search is only the binary search.
    benchmark::DoNotOptimize(list.Find(compare, &items[n++ % items.size()], index));
  }
}
BENCHMARK(BM_ListFindSorted)->Arg(1000)->Arg(100000);

void BM_RecordListAppend(benchmark::State& state) {
  for (auto _ : state) {
    yrn::TyrnRecordListOf<Item> list(3600, 3);
    // Items are passed by value with keys 0 upward, so the list holds copies rather than pointers.
    for (int i = 0; i < state.range(0); ++i) list.AddRecord(Item{i});
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordListAppend)->Arg(100000);

void BM_StopwatchElapsedSeconds(benchmark::State& state) {
  // The argument is cast straight to the mode enum, so 0, 1 and 2 must be valid modes. The label
  // follows the mode the stopwatch reports: the time-stamp counter, or clock_gettime for any other
  // mode.
  auto sw = yrn::TyrnStopwatchRec::Create(static_cast<yrn::TyrnStopwatchMode>(state.range(0)));
  sw.Start();
  for (auto _ : state) benchmark::DoNotOptimize(sw.ElapsedSeconds());
  state.SetLabel(sw.Mode() == yrn::yrnModeTsc ? "time-stamp counter" : "clock_gettime");
}
BENCHMARK(BM_StopwatchElapsedSeconds)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
