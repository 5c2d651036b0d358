// The step-back rule of the route-video player, counted in the file's own
// frames (rlv_play.h has the other rules).
//
// For a target T behind the frame shown (time C): the player seeks back
// only when at least two of the file's frames have times in [T, C). On a
// video of constant rate (frame duration F) that is C - T >= 2 F: one frame
// behind, nothing; two or three frames behind, a seek. In a gap of a
// variable-rate video (a phone's clip) the frame before C may lie before
// T: the frame shown stays without a seek, though T may be several
// nominal frames behind C.
//
// The frames before C are those the player saw shown one after the other
// (TqtnRlvRecentFrames); where it knows none, frames are taken to lie F
// apart before the earliest one it knows.
//
//   qtn::TqtnRlvRecentFrames lRecent;
//   lRecent.Restart(C0);            // after an open, a seek or a skip
//   lRecent.Next(C1);               // after one frame forward
//   if (qtnRlvSeeksBack(T, F, lRecent)) ...
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "render/video/video_extractor_interface.h"

namespace qtn {

// The times (100 ns) of the last frames shown one after the other, the
// latest (the frame shown) last.
class TqtnRlvRecentFrames {
 public:
  // Frames the rule looks at: the one shown and two before it.
  static constexpr std::size_t cKept = 3;

  // The frame shown follows no frame the player knows (an open, a seek, a
  // read that skipped frames).
  void Restart(std::int64_t aTime);
  // The frame shown is the very next frame of the file after the last one.
  void Next(std::int64_t aTime);
  // No frame known.
  void Clear() { fCount = 0; }

  std::size_t Count() const { return fCount; }
  // The i-th frame before the last (0: the last one), i < Count().
  std::int64_t Back(std::size_t i) const { return fTimes[(fFirst + fCount - 1 - i) % cKept]; }

 private:
  std::array<std::int64_t, cKept> fTimes{};
  std::size_t fFirst = 0;
  std::size_t fCount = 0;
};

// The frame duration the player works with: the decoder's (aDescribed),
// at most yrn::yrnVideoMostFrameDuration, so that its sums of a time and a
// few frame durations stay in range whatever a decoder describes; 0 where
// it describes none (0 or less).
inline std::int64_t qtnRlvFrame(std::int64_t aDescribed) {
  return std::clamp<std::int64_t>(aDescribed, 0, yrn::yrnVideoMostFrameDuration);
}

// Whether a target aTarget behind the frame shown (the last of aRecent)
// asks for a seek: two or more of the file's frames in [aTarget, C), the
// frames before the earliest known taken aFrame apart (aFrame <= 0: none).
// False when aRecent is empty or aTarget is not behind C.
bool qtnRlvSeeksBack(std::int64_t aTarget, std::int64_t aFrame, const TqtnRlvRecentFrames& aRecent);

}  // namespace qtn
