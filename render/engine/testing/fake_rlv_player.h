// TqtnFakeRlvPlayer: a scripted route-video player for the engine tests.
//
// Open succeeds for every file name the test declared playable (with its
// size and duration) and fails for any other, posting TqtnEventVideoOpened
// on the process-wide bus either way, as the player does. Position moves
// the shown frame to the target at once (a new sample each time it moves)
// unless the test holds the video, then SetShownTime decides what is shown
// (no frame waits after it, unless the held video opened with one).
//
// The engine calls it on the render thread; the test reads it on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "render/video/rlv_play_interface.h"

namespace qtn {

class TqtnFakeRlvPlayer final : public IqtnRlvPlay {
 public:
  struct TCommand {
    std::string Kind;   // "open", "close"
    std::string FileName;
    std::int64_t Position = 0;
    bool UseHardware = false;
  };

  TqtnFakeRlvPlayer();

  // Test side.
  // aRotation: the display matrix's quarter turns (clockwise degrees) of a
  // video stored on its side.
  void AddVideo(const std::string& aFileName, std::int32_t aWidth, std::int32_t aHeight, std::int64_t aDuration,
                std::int32_t aRotation = 0);
  // Held: Position commands are stored but do not move the shown frame,
  // and a video opens showing aBehind (100 ns) before its start position,
  // with a frame waiting after it aWaitingBehind before the start position
  // (none: nothing waits; the status's NextFrameTime).
  void SetHeld(bool aHeld, std::int64_t aBehind = 0, std::optional<std::int64_t> aWaitingBehind = std::nullopt);
  void SetShownTime(std::int64_t aTime);
  std::vector<TCommand> Commands() const;
  std::int32_t OpenCount() const;
  std::int32_t CloseCount() const;
  std::int64_t LastTarget() const;
  std::int32_t PositionCount() const;
  bool DecodeForward() const;
  // The speed the engine told last (0: none).
  double RideSpeed() const;
  // Waits until at least aCount position commands arrived in all; false
  // when the watchdog ran out first.
  bool WaitForPositions(std::int32_t aCount, std::chrono::milliseconds aWatchdog) const;

  // IqtnRlvPlay.
  void Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) override;
  void Close() override;
  void Position(std::int64_t aTarget) override;
  void GetStatus(TqtnRlvPlayStatus& aStatus) const override;
  void SetDecodeForward(bool aDecodeForward) override;
  void SetRideSpeed(double aSpeed) override;

 private:
  struct TVideo {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int64_t Duration = 0;
    std::int32_t Rotation = 0;
  };
  void NewSample(std::int64_t aTime);

  mutable std::mutex fLock;
  mutable std::condition_variable fPositioned;
  std::map<std::string, TVideo> fVideos;
  std::vector<TCommand> fCommands;
  TqtnRlvPlayStatus fStatus;
  bool fHeld = false;
  std::int64_t fBehind = 0;
  std::optional<std::int64_t> fWaitingBehind;
  bool fDecodeForward = false;
  double fRideSpeed = 0;
  std::int64_t fLastTarget = -1;
  std::int32_t fPositions = 0;
};

}  // namespace qtn
