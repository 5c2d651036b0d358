// What the render engine asks of the route-video player: blocking open and
// close, a non-blocking position command once per frame, a status snapshot
// and the forward-decoding flag. The program's player is TqtnRlvPlay
// (render/video); the engine tests also drive a scripted fake.
//
// Threads: the render thread calls everything; implementations are safe
// against their own decoding thread.
#pragma once

#include <cstdint>
#include <string>

#include "render/media/video_frame_info.h"

namespace qtn {

// The player's state codes.
inline constexpr std::uint8_t qtnRlvPlayNoVideo = 0;
inline constexpr std::uint8_t qtnRlvPlayOpen = 2;
inline constexpr std::uint8_t qtnRlvPlayNotStarted = 3;

struct TqtnG3dPlayerStatus {
  std::uint8_t State = qtnRlvPlayNoVideo;  // 0 no video, 2 open, 3 decoder not started
  yrn::TyrnVideoFrameInfo FrameInfo;

  bool IsOpen() const { return State == qtnRlvPlayOpen; }
};

class IqtnRlvPlayer {
 public:
  virtual ~IqtnRlvPlayer() = default;
  // Both return once the player has handled the command, opened or not.
  virtual void Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) = 0;
  virtual void Close() = 0;
  // The wanted video time (100 ns); returns at once.
  virtual void Position(std::int64_t aTarget) = 0;
  virtual TqtnG3dPlayerStatus GetStatus() const = 0;
  // Set before each Position: true while the rider is not pedalling.
  virtual void SetDecodeForward(bool aOn) = 0;
};

}  // namespace qtn
