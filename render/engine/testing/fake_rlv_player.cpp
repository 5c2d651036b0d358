/*
 * Scripted player whose Open, Close and Position rewrite one status under a mutex. Every change of
 * the shown frame goes through NewSample, which bumps both sample counters so the device sees a
 * new picture. Open and Close are kept as commands for the test. Each Position call is counted and
 * wakes WaitForPositions.
 */
#include "render/engine/testing/fake_rlv_player.h"

#include "ridedata/events/renderer_events.h"
#include "support/events/event_server.h"

namespace qtn {

TqtnFakeRlvPlayer::TqtnFakeRlvPlayer() {
  fStatus.FrameInfo.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
  fStatus.FrameInfo.Reset();
}

void TqtnFakeRlvPlayer::AddVideo(const std::string& aFileName, std::int32_t aWidth, std::int32_t aHeight,
                                 std::int64_t aDuration, std::int32_t aRotation) {
  std::lock_guard lGuard(fLock);
  fVideos[aFileName] = TVideo{aWidth, aHeight, aDuration, aRotation};
}

// Offsets are kept only while held; releasing zeroes them, so a later Open shows its start
// position with no frame waiting.
void TqtnFakeRlvPlayer::SetHeld(bool aHeld, std::int64_t aBehind, std::optional<std::int64_t> aWaitingBehind) {
  std::lock_guard lGuard(fLock);
  fHeld = aHeld;
  fBehind = aHeld ? aBehind : 0;
  fWaitingBehind = aHeld ? aWaitingBehind : std::nullopt;
}

void TqtnFakeRlvPlayer::SetShownTime(std::int64_t aTime) {
  std::lock_guard lGuard(fLock);
  NewSample(aTime);
}

std::vector<TqtnFakeRlvPlayer::TCommand> TqtnFakeRlvPlayer::Commands() const {
  std::lock_guard lGuard(fLock);
  return fCommands;
}

std::int32_t TqtnFakeRlvPlayer::OpenCount() const {
  std::lock_guard lGuard(fLock);
  std::int32_t lCount = 0;
  for (const auto& lCommand : fCommands)
    if (lCommand.Kind == "open") ++lCount;
  return lCount;
}

std::int32_t TqtnFakeRlvPlayer::CloseCount() const {
  std::lock_guard lGuard(fLock);
  std::int32_t lCount = 0;
  for (const auto& lCommand : fCommands)
    if (lCommand.Kind == "close") ++lCount;
  return lCount;
}

std::int64_t TqtnFakeRlvPlayer::LastTarget() const {
  std::lock_guard lGuard(fLock);
  return fLastTarget;
}

std::int32_t TqtnFakeRlvPlayer::PositionCount() const {
  std::lock_guard lGuard(fLock);
  return fPositions;
}

bool TqtnFakeRlvPlayer::DecodeForward() const {
  std::lock_guard lGuard(fLock);
  return fDecodeForward;
}

// Callers hold fLock. Clearing NextFrameTime means no frame waits after the new one.
void TqtnFakeRlvPlayer::NewSample(std::int64_t aTime) {
  fStatus.NextFrameTime = -1;
  fStatus.FrameInfo.LastSampleTime = aTime;
  ++fStatus.FrameInfo.SamplesRead;
  ++fStatus.FrameInfo.SamplesRead2;
}

void TqtnFakeRlvPlayer::Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) {
  yrn::TyrnVideoFrameInfo lInfo;
  {
    std::lock_guard lGuard(fLock);
    fCommands.push_back(TCommand{"open", aFileName, aStartPosition, aUseHardware});
    fStatus.FrameInfo.Reset();
    fStatus.NextFrameTime = -1;
    fStatus.State = qtnRlvPlayNoVideo;
    const auto lFound = fVideos.find(aFileName);
    if (lFound != fVideos.end()) {
      fStatus.State = qtnRlvPlayOpen;
      fStatus.FrameInfo.Open = true;
      fStatus.FrameInfo.Width = lFound->second.Width;
      fStatus.FrameInfo.Height = lFound->second.Height;
      fStatus.FrameInfo.Rotation = lFound->second.Rotation;
      fStatus.FrameInfo.Duration = lFound->second.Duration;
      fStatus.FrameInfo.FrameFormat = 2;
      fStatus.FrameInfo.FrameDuration = 333'667;
      const std::int64_t lDuration = lFound->second.Duration;
      // A start at or past a known duration opens at 0: with a duration of 4000 and a start of
      // 4000 the video shows 0. A duration of 0 leaves the start as given.
      const std::int64_t lStart = lDuration > 0 && aStartPosition >= lDuration ? 0 : aStartPosition;
      // Start 1000 with fBehind 300 shows the sample at 700; with fWaitingBehind 100 a frame waits
      // at 900.
      NewSample(lStart - fBehind);
      if (fWaitingBehind) fStatus.NextFrameTime = lStart - *fWaitingBehind;
    }
    // The info is copied under the lock and posted after it is released, so subscribers never run
    // with fLock held. An unknown file posts the reset, closed info.
    lInfo = fStatus.FrameInfo;
  }
  yrn::yrnPostEvent(std::make_shared<TqtnEventVideoOpened>(lInfo));
}

void TqtnFakeRlvPlayer::Close() {
  std::lock_guard lGuard(fLock);
  fCommands.push_back(TCommand{"close", {}, 0, false});
  fStatus.FrameInfo.Reset();
  fStatus.NextFrameTime = -1;
  fStatus.State = qtnRlvPlayNoVideo;
}

bool TqtnFakeRlvPlayer::WaitForPositions(std::int32_t aCount, std::chrono::milliseconds aWatchdog) const {
  std::unique_lock lLock(fLock);
  // The predicate is rechecked on each wake, and the wait returns true at once if the count is
  // already reached.
  return fPositioned.wait_for(lLock, aWatchdog, [&] { return fPositions >= aCount; });
}

void TqtnFakeRlvPlayer::Position(std::int64_t aTarget) {
  std::lock_guard lGuard(fLock);
  fLastTarget = aTarget;
  ++fPositions;
  fPositioned.notify_all();
  // The target is recorded and counted before these checks, so held or closed calls still show up.
  // A target equal to the shown time makes no new sample.
  if (fHeld || fStatus.State != qtnRlvPlayOpen) return;
  if (aTarget >= fStatus.FrameInfo.Duration) return;
  if (aTarget != fStatus.FrameInfo.LastSampleTime) NewSample(aTarget);
}

void TqtnFakeRlvPlayer::GetStatus(TqtnRlvPlayStatus& aStatus) const {
  std::lock_guard lGuard(fLock);
  aStatus = fStatus;
}

void TqtnFakeRlvPlayer::SetDecodeForward(bool aDecodeForward) {
  std::lock_guard lGuard(fLock);
  fDecodeForward = aDecodeForward;
}

void TqtnFakeRlvPlayer::SetRideSpeed(double aSpeed) {
  std::lock_guard lGuard(fLock);
  fRideSpeed = aSpeed;
}

double TqtnFakeRlvPlayer::RideSpeed() const {
  std::lock_guard lGuard(fLock);
  return fRideSpeed;
}

}  // namespace qtn
