// The route-video player as the render engine sees it: blocking open and
// close, a non-blocking position per rendered frame, and a status snapshot.
//
// TqtnRlvPlay (rlv_play.h) plays on a thread of its own; a render-engine
// test may put its own implementation in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ridedata/media/video_frame_info.h"

namespace qtn {

// Player states.
inline constexpr std::uint8_t qtnRlvPlayNoVideo = 0;     // decoder started, nothing open
inline constexpr std::uint8_t qtnRlvPlayOpen = 2;        // a video is open
inline constexpr std::uint8_t qtnRlvPlayNoDecoder = 3;   // the decoder library did not start

struct TqtnRlvPlayStatus {
  std::uint8_t State = qtnRlvPlayNoVideo;
  // A copy of the decoder's frame description; its FrameLock guards the
  // frame buffer behind FrameData and the shared texture.
  yrn::TyrnVideoFrameInfo FrameInfo;
  // The time (100 ns) of the first frame decoded ahead and waiting after the
  // one shown; -1 when none waits (nothing decoded ahead yet, a decoder
  // behind, frames kept by the decoder). Inside a pause of a variable-rate
  // video it is the frame after the pause: the video lags only once the
  // target passes it (the frame tick, g3d_manager.h).
  std::int64_t NextFrameTime = -1;
};

class IqtnRlvPlay {
 public:
  virtual ~IqtnRlvPlay() = default;
  // Opens aFileName and moves to aStartPosition (100 ns; at or past the end:
  // the start). Returns once the player has handled it, opened or not; read
  // the status afterwards.
  virtual void Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) = 0;
  // Closes the video; returns once the player has handled it.
  virtual void Close() = 0;
  // The wanted video time (100 ns); replaces any pending target; returns at
  // once.
  virtual void Position(std::int64_t aTarget) = 0;
  virtual void GetStatus(TqtnRlvPlayStatus& aStatus) const = 0;
  // Decode one frame forward even when the target is less than one frame
  // ahead (set while the rider is not pedalling).
  virtual void SetDecodeForward(bool aDecodeForward) = 0;
  // How many times the video's own speed the target moves on (the render
  // thread's estimate over the last half second or so; 0: not known). A
  // ride much faster than the video outruns the picture, which shows no
  // more new frames a second than the video has.
  virtual void SetRideSpeed(double aSpeed) = 0;
};

using IqtnRlvPlayRef = std::shared_ptr<IqtnRlvPlay>;

}  // namespace qtn
