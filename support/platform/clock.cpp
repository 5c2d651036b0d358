#include "support/platform/clock.h"

#include "support/platform/tsc.h"

namespace yrn {

const IyrnClock& yrnSystemClock() {
  // Never destroyed: stopwatches in other static objects may read it late.
  static const IyrnClock* const clock = yrnMakeCounterClock(yrnTscCalibrator()).release();
  return *clock;
}

}  // namespace yrn
