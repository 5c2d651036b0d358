#include "support/events/event_subscriber.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

class TSmokeEvent final : public TyrnEvent {};

TEST(EventSubscriber, Smoke) {
  TyrnEventSubscriber lSub;
  int lCalls = 0;
  lSub.Subscribe<TSmokeEvent>([&](const TSmokeEvent&) { ++lCalls; });
  lSub.Push(std::make_shared<TSmokeEvent>());
  lSub.Dispatch();
  EXPECT_EQ(lCalls, 1);
}

}  // namespace
}  // namespace yrn
