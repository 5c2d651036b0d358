#include "render/video/rlv_play.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "ridedata/events/renderer_events.h"
#include "support/events/event_server.h"
#include "support/platform/fpu_exceptions.h"

namespace qtn {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(100);
}

TqtnRlvPlay::TqtnRlvPlay(yrn::IyrnVideoFrameExtractorRef aExtractor, yrn::TyrnEventServerMainThreadBase* aEvents,
                         bool aStartThread)
    : fExtractor(std::move(aExtractor)), fEvents(aEvents) {
  fStatus.FrameInfo = fExtractor->FrameInfo();
  if (aStartThread) fThread = std::thread([this] { Execute(); });
}

TqtnRlvPlay::~TqtnRlvPlay() {
  {
    std::lock_guard lGuard(fCommandLock);
    fTerminated = true;
    fDone = true;
    fWake = true;
  }
  fDoneChanged.notify_all();
  fWakeChanged.notify_all();
  if (fThread.joinable()) fThread.join();
  if (fExtractor->FrameInfo().Open) fExtractor->Close();
  std::unique_lock lLock(fCommandLock);
  fDoneChanged.wait(lLock, [this] { return fWaiters == 0; });
}

void TqtnRlvPlay::Wait(std::unique_lock<std::mutex>& aLock) {
  ++fWaiters;
  fDoneChanged.wait(aLock, [this] { return fDone; });
  if (--fWaiters == 0) fDoneChanged.notify_all();
}

void TqtnRlvPlay::Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) {
  std::unique_lock lLock(fCommandLock);
  if (fTerminated) return;
  fDone = false;
  fPending = TCommand{qtnRlvCommandOpen, aFileName, aStartPosition, aUseHardware};
  fWake = true;
  fWakeChanged.notify_all();
  Wait(lLock);
}

void TqtnRlvPlay::Close() {
  std::unique_lock lLock(fCommandLock);
  if (fTerminated) return;
  fDone = false;
  fPending = TCommand{qtnRlvCommandClose, {}, 0, false};
  fWake = true;
  fWakeChanged.notify_all();
  Wait(lLock);
}

void TqtnRlvPlay::Position(std::int64_t aTarget) {
  std::lock_guard lGuard(fCommandLock);
  fPending = TCommand{qtnRlvCommandPosition, {}, aTarget, false};
  fWake = true;
  fWakeChanged.notify_all();
}

void TqtnRlvPlay::PostCommand(const TCommand& aCommand) {
  std::lock_guard lGuard(fCommandLock);
  if (aCommand.Kind == qtnRlvCommandOpen || aCommand.Kind == qtnRlvCommandClose) fDone = false;
  fPending = aCommand;
  fWake = true;
  fWakeChanged.notify_all();
}

TqtnRlvPlay::TCommand TqtnRlvPlay::PendingCommand() const {
  std::lock_guard lGuard(fCommandLock);
  return fPending;
}

bool TqtnRlvPlay::WakeSet() const {
  std::lock_guard lGuard(fCommandLock);
  return fWake;
}

std::int64_t TqtnRlvPlay::CommandsDone() const {
  std::lock_guard lGuard(fCommandLock);
  return fDoneCount;
}

void TqtnRlvPlay::GetStatus(TqtnRlvPlayStatus& aStatus) const {
  std::lock_guard lGuard(fStatusLock);
  aStatus = fStatus;
}

void TqtnRlvPlay::UpdateStatus() {
  std::lock_guard lStatus(fStatusLock);
  const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
  std::lock_guard lFrame(*lInfo.FrameLock);
  fStatus.FrameInfo = lInfo;
  if (!fExtractor->Started())
    fStatus.State = qtnRlvPlayNoDecoder;
  else
    fStatus.State = lInfo.Open ? qtnRlvPlayOpen : qtnRlvPlayNoVideo;
}

bool TqtnRlvPlay::Failed() const { return !fExtractor->Started() || fExtractor->LastResult() < 0; }

void TqtnRlvPlay::SignalDone() {
  {
    std::lock_guard lGuard(fCommandLock);
    fDone = true;
    ++fDoneCount;
  }
  fDoneChanged.notify_all();
}

void TqtnRlvPlay::HandleOpen(const TCommand& aCommand) {
  // Only a decoder library that never started stops an open: a failed seek
  // or read of the last video does not.
  if (!fExtractor->Started()) {
    UpdateStatus();
    SignalDone();
    return;
  }
  fSeekStands = false;
  fRecent.Clear();
  if (fExtractor->Open(aCommand.FileName, aCommand.UseHardware)) {
    const std::int64_t lDuration = fExtractor->FrameInfo().Duration;
    const std::int64_t lStart = std::min(aCommand.Position, lDuration);
    // A start beyond the end of a cut file's data shows its last frame.
    const bool lSought = SeekTo(lStart);
    const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
    const bool lLastFrame = fExtractor->LastResult() == yrn::yrnVideoResultDataEnds &&
                            (lInfo.FrameData != nullptr || lInfo.HardwareFrames);
    if (!lSought && !lLastFrame) {
      fExtractor->Close();
      fSeekStands = false;
      fRecent.Clear();
    }
  }
  UpdateStatus();
  SignalDone();
  TqtnRlvPlayStatus lStatus;
  GetStatus(lStatus);
  auto lEvent = std::make_shared<TqtnEventVideoOpened>(lStatus.FrameInfo);
  if (fEvents != nullptr)
    fEvents->Post(lEvent);
  else
    yrn::yrnPostEvent(lEvent);
}

bool TqtnRlvPlay::SeekTo(std::int64_t aTarget) {
  fSeekStands = true;
  fSeekTarget = aTarget;
  const bool lSought = fExtractor->Seek(aTarget);
  fRecent.Restart(fExtractor->FrameInfo().LastSampleTime);
  return lSought;
}

void TqtnRlvPlay::HandleClose() {
  fSeekStands = false;
  UpdateStatus();
  if (fExtractor->Started()) {
    fExtractor->Close();
    fExtractor->ClearError();
    UpdateStatus();
  }
  SignalDone();
}

void TqtnRlvPlay::HandlePosition(const TCommand& aCommand) {
  const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
  const std::int64_t lTarget = aCommand.Position;
  const std::int64_t lCurrent = lInfo.LastSampleTime;
  const std::int64_t lFrame = lInfo.FrameDuration;
  if (!fExtractor->Started() || !lInfo.Open || (fSeekStands && lTarget == fSeekTarget)) {
    UpdateStatus();
    return;
  }
  if (Failed()) {
    if (fExtractor->LastResult() == yrn::yrnVideoResultDataEnds && lTarget < lCurrent) SeekTo(lTarget);
    UpdateStatus();
    return;
  }
  if (lTarget >= lInfo.Duration) {
    UpdateStatus();
    return;
  }
  bool lTried = false;  // a read was tried (the last seek's picture no longer stands)
  bool lRead = false;
  if (fRecent.Count() == 0 || fRecent.Back(0) != lCurrent) fRecent.Restart(lCurrent);
  if (lTarget == lCurrent) {
    SeekTo(lTarget);
  } else if (lTarget > lCurrent) {
    if (lTarget - lCurrent > qtnRlvSeekAhead) {
      SeekTo(lTarget);
    } else if (lFrame > 0 && lTarget - lCurrent >= qtnRlvSkipBehind * lFrame) {
      // The first frame after T - F is the one that covers T.
      const std::int64_t lCovering = std::min(lTarget - lFrame + 1, lCurrent + qtnRlvCatchUpFrames * lFrame);
      lTried = true;
      lRead = fExtractor->ReadSample(lCovering, false);
      if (lRead) fRecent.Restart(lInfo.LastSampleTime);
    } else if (fDecodeForward || lTarget - lCurrent >= lFrame) {
      lTried = true;
      lRead = fExtractor->ReadSample(lTarget, true);
      if (lRead) fRecent.Next(lInfo.LastSampleTime);
    }
  } else if (qtnRlvSeeksBack(lTarget, lFrame, fRecent)) {
    SeekTo(lTarget);
  }
  if (lTried) fSeekStands = false;
  const std::int64_t lNow = lInfo.LastSampleTime;
  fBehind = lRead && lNow > lCurrent && lFrame > 0 && lTarget - lNow >= lFrame;
  UpdateStatus();
}

void TqtnRlvPlay::RunStartup() {
  yrn::yrnMaskFpuExceptions();
  fExtractor->Startup();
  {
    std::lock_guard lGuard(fCommandLock);
    fWake = true;
  }
  UpdateStatus();
}

bool TqtnRlvPlay::RunPass() {
  fBehind = false;
  TCommand lCommand;
  {
    std::lock_guard lGuard(fCommandLock);
    lCommand = fPending;
    if (fPending.Kind != qtnRlvCommandPosition) fPending = TCommand{};
    // Reset here rather than after handling: a command stored while this
    // pass runs wakes the next wait at once.
    fWake = false;
  }
  try {
    switch (lCommand.Kind) {
      case qtnRlvCommandOpen:
        HandleOpen(lCommand);
        break;
      case qtnRlvCommandPosition:
        HandlePosition(lCommand);
        break;
      case qtnRlvCommandClose:
        HandleClose();
        break;
      default:
        break;
    }
  } catch (...) {
    yrn::yrnReportEventError("TqtnRlvPlay.TPlayerThread", std::current_exception());
    if (lCommand.Kind == qtnRlvCommandOpen || lCommand.Kind == qtnRlvCommandClose) {
      bool lDone = false;
      {
        std::lock_guard lGuard(fCommandLock);
        lDone = fDone;
      }
      if (!lDone) SignalDone();
    }
  }
  std::lock_guard lGuard(fStatusLock);
  return fStatus.State == qtnRlvPlayOpen;
}

void TqtnRlvPlay::RunFinish() {
  try {
    fExtractor->Close();
    fExtractor->Shutdown();
  } catch (...) {
    yrn::yrnReportEventError("TqtnRlvPlay.TPlayerThread", std::current_exception());
  }
  yrn::yrnRestoreFpuExceptions();
}

void TqtnRlvPlay::Execute() {
  RunStartup();
  for (;;) {
    {
      std::lock_guard lGuard(fCommandLock);
      if (fTerminated) break;
    }
    RunPass();
    std::unique_lock lLock(fCommandLock);
    if (fTerminated) break;
    if (fBehind) continue;
    // With no video the thread polls every 100 ms; with one it waits for a
    // wake at most 100 ms. Open, Close and Position wake it in both cases.
    fWakeChanged.wait_for(lLock, kPoll, [this] { return fWake || fTerminated; });
  }
  RunFinish();
}

}  // namespace qtn
