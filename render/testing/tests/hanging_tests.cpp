// A test program for the watchdog's own test: one test that never ends,
// one that ends at once (GoogleTest's main with the watchdog, as every Qt
// test program has it).
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

[[gnu::noinline]] void BlockUntilKilled() {
  for (;;) pause();
}

TEST(Hanging, NeverEnds) { BlockUntilKilled(); }

TEST(Hanging, EndsAtOnce) { SUCCEED(); }

}  // namespace
