// Timer resolution requests. Linux timers are already fine-grained, so the
// begin and end requests change nothing and report success.
#pragma once

#include <cstdint>

namespace yrn {

// The finest timer period in whole milliseconds (at least 1); 0 when the
// clock resolution cannot be read.
std::uint32_t yrnTimerMinPeriod();
bool yrnTimerBeginPeriod(std::uint32_t aPeriod);
bool yrnTimerEndPeriod(std::uint32_t aPeriod);

}  // namespace yrn
