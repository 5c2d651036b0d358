#include "support/events/thread_with_events.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

TEST(ThreadWithEvents, Smoke) {
  TyrnThreadWithEvents lThread(nullptr);
  lThread.SetActive(true);
  lThread.SetActive(false);
  EXPECT_FALSE(lThread.Active());
}

}  // namespace
}  // namespace yrn
