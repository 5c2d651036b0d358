#include "support/platform/clock.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

TEST(ManualClock, ModesDeriveFromOneNanosecondValue) {
  TyrnManualClock clock(0);
  clock.AdvanceMilliseconds(1500);
  EXPECT_EQ(clock.ReadCounter(yrnModeTickCount), 1500u);
  EXPECT_EQ(clock.ReadCounter(yrnModePerfCounter), 1'500'000'000u);
  EXPECT_EQ(clock.Frequency(yrnModeTickCount), 1000u);
  EXPECT_EQ(clock.Frequency(yrnModeTsc), 1'000'000'000u);
}

TEST(SystemClock, IsMonotonic) {
  const IyrnClock& clock = yrnSystemClock();
  const auto a = clock.ReadCounter(yrnModePerfCounter);
  const auto b = clock.ReadCounter(yrnModePerfCounter);
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace yrn
