#include "render/video/rlv_play_rules.h"

namespace qtn {

void TqtnRlvRecentFrames::Restart(std::int64_t aTime) {
  fFirst = 0;
  fCount = 1;
  fTimes[0] = aTime;
}

void TqtnRlvRecentFrames::Next(std::int64_t aTime) {
  if (fCount > 0 && aTime <= Back(0)) {
    Restart(aTime);
  } else if (fCount < cKept) {
    fTimes[(fFirst + fCount) % cKept] = aTime;
    ++fCount;
  } else {
    fTimes[fFirst] = aTime;
    fFirst = (fFirst + 1) % cKept;
  }
}

bool qtnRlvSeeksBack(std::int64_t aTarget, std::int64_t aFrame, const TqtnRlvRecentFrames& aRecent) {
  if (aRecent.Count() == 0) return false;
  const std::int64_t lShown = aRecent.Back(0);
  if (aTarget >= lShown) return false;
  std::int64_t lFrames = 0;  // the file's frames in [aTarget, C)
  std::int64_t lEarliest = lShown;
  for (std::size_t i = 1; i < aRecent.Count(); ++i) {
    const std::int64_t lTime = aRecent.Back(i);
    // A known frame before the target: no frame lies between it and the one after.
    if (lTime < aTarget) return lFrames >= 2;
    if (++lFrames >= 2) return true;
    lEarliest = lTime;
  }
  // Before the earliest frame known: frames F apart.
  if (aFrame <= 0) return false;
  lFrames += (lEarliest - aTarget) / aFrame;
  return lFrames >= 2;
}

}  // namespace qtn
