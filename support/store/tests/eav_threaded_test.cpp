#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/store/eav_simple.h"

namespace yrn {
namespace {

// Adds, look-ups by ID (which sort the list) and walks by index run at the
// same time; every entity added is found and the walk never sees a hole.
TEST(EavCollectionThreads, ConcurrentAddGetAndIndexWalk) {
  TyrnEavCollectionSimple c;
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 300;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        const std::int64_t id = c.NewID();
        auto e = TyrnEavEntitySimple::Create(id);
        e->SetAttribute("0", TyrnVariant(std::int64_t{w}));
        c.Add(e);
        EXPECT_EQ(c.Get(id)->GetID(), id);
      }
    });
  std::thread walker([&] {
    while (!done.load()) {
      c.Lock();
      for (std::int32_t i = 0; i < c.Count(); ++i) EXPECT_NE(c.GetEntity(i), nullptr);
      c.Unlock();
      const std::int32_t n = c.Count();
      if (n > 0) {
        EXPECT_NE(c.GetEntity(n - 1), nullptr);
      }
      (void)c.FindIDs({TyrnVariant("0"), TyrnVariant(std::int64_t{1})});
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  walker.join();
  EXPECT_EQ(c.Count(), kWriters * kPerWriter);
  EXPECT_EQ(c.FindIDs({TyrnVariant("0"), TyrnVariant(std::int64_t{2})})->Count(), kPerWriter);
}

}  // namespace
}  // namespace yrn
