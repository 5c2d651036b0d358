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
                         bool aStartThread, std::int32_t aAheadFrames, const yrn::IyrnClock* aClock)
    : fExtractor(std::move(aExtractor)),
      fEvents(aEvents),
      fClock(aClock != nullptr ? *aClock : yrn::yrnSystemClock()),
      fQueue(std::make_unique<TqtnRlvFrameQueue>(aAheadFrames)) {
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
  PostCommand(TCommand{qtnRlvCommandPosition, {}, aTarget, false});
  // The frame for this target, when it was decoded already.
  std::lock_guard lStatus(fStatusLock);
  TakeLocked(aTarget);
}

void TqtnRlvPlay::PostCommand(const TCommand& aCommand) {
  std::lock_guard lGuard(fCommandLock);
  if (aCommand.Kind == qtnRlvCommandOpen || aCommand.Kind == qtnRlvCommandClose) fDone = false;
  fPending = aCommand;
  if (aCommand.Kind == qtnRlvCommandPosition) ++fPositionsStored;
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
  // The caller reads this frame until its next call: the queue keeps it.
  if (aStatus.FrameInfo.FrameLock == fQueue->Lock()) fQueue->KeepShown();
}

void TqtnRlvPlay::UpdateStatus() {
  std::lock_guard lStatus(fStatusLock);
  UpdateStatusLocked();
}

void TqtnRlvPlay::UpdateStatusLocked() {
  const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
  bool lOpen = false;
  {
    std::lock_guard lFrame(*lInfo.FrameLock);
    lOpen = lInfo.Open;
    fStatus.FrameInfo = lInfo;
  }
  // The frame shown from the queue, while the video is open, and the first
  // one waiting after it.
  fStatus.NextFrameTime = -1;
  if (lOpen && fQueue->HasShown()) {
    fStatus.FrameInfo = fQueue->Shown();
    fStatus.FrameInfo.Open = true;
    fStatus.NextFrameTime = fQueue->NextTime();
  }
  if (!fExtractor->Started())
    fStatus.State = qtnRlvPlayNoDecoder;
  else
    fStatus.State = lOpen ? qtnRlvPlayOpen : qtnRlvPlayNoVideo;
}

void TqtnRlvPlay::TakeLocked(std::int64_t aTarget) {
  // Only the frame changes (the render thread may be the caller: the
  // decoder is the player thread's).
  if (fQueue->Take(aTarget, fDecodeForward.load())) {
    fStatus.FrameInfo = fQueue->Shown();
    fStatus.FrameInfo.Open = true;
  }
  // A frame put in (the player thread takes after each) or taken.
  if (fStatus.FrameInfo.FrameLock == fQueue->Lock()) fStatus.NextFrameTime = fQueue->NextTime();
}

std::int64_t TqtnRlvPlay::ShownTime() const {
  const std::int64_t lQueued = fQueue->ShownTime();
  return lQueued >= 0 ? lQueued : fExtractor->FrameInfo().LastSampleTime;
}

bool TqtnRlvPlay::OtherTargetPending(std::int64_t aTarget) const {
  std::lock_guard lGuard(fCommandLock);
  return fPending.Kind == qtnRlvCommandPosition && fPending.Position != aTarget;
}

bool TqtnRlvPlay::Outrun() {
  const double lSpeed = fRideSpeed.load();
  if (fDecodeForward || lSpeed <= 0 || lSpeed < fOutrunSpeed * qtnRlvOutrunSlowDown) ForgetOutrun();
  if (fOutrunFrom < 0) return false;
  // Every frame is decoded again after a while, once decoding got ahead of
  // the picture: whether it keeps up now. A decoder that never gets ahead
  // would only fall behind again, the picture standing meanwhile.
  const std::int64_t lDecoded = fExtractor->FrameInfo().LastSampleTime;
  if (lDecoded < fOutrunFrom) {
    ForgetOutrun();
  } else if (lDecoded - fOutrunFrom < qtnRlvOutrunTry) {
    fOutrunAhead = false;  // counted from then on
  } else if (fOutrunAhead && LongRead(fOutrunLongestRead)) {
    // Decoding every frame would leave the picture standing behind at such
    // a read: another while.
    fOutrunFrom = lDecoded;
    fOutrunLongestRead = 0;
    fOutrunAhead = false;
  } else if (fOutrunAhead) {
    fOutrunFrom = -1;
    fOutrunTried = true;
  }
  return fOutrunFrom >= 0;
}

void TqtnRlvPlay::FellBehind(std::int64_t aDecoded, bool aJumped) {
  const double lSpeed = fRideSpeed.load();
  if (fOutrunFrom >= 0 || fDecodeForward || lSpeed <= 0) return;
  if (lSpeed < qtnRlvOutrunSpeed && !fOutrunTried) {
    // Slower than that, only a decoder that stays behind the ride while it
    // decodes a while (not one catching up after a jump).
    if (fBehindFrom < 0 || aJumped || aDecoded < fBehindFrom) {
      fBehindFrom = aDecoded;
      fBehindAfterJump = aJumped;
      return;
    }
    if (fBehindAfterJump || aDecoded - fBehindFrom < qtnRlvBehindLong) return;
  }
  fOutrunFrom = aDecoded;
  fOutrunSpeed = lSpeed;
  fOutrunAhead = false;
  fOutrunLongestRead = 0;
  CaughtUp();
}

void TqtnRlvPlay::ForgetOutrun() {
  fOutrunFrom = -1;
  fOutrunSpeed = 0;
  fOutrunTried = false;
  fOutrunLongestRead = 0;
  CaughtUp();
}

void TqtnRlvPlay::CaughtUp() {
  fBehindFrom = -1;
  fBehindAfterJump = false;
}

void TqtnRlvPlay::ReadTook(std::uint64_t aStart) {
  const double lSpeed = fRideSpeed.load();
  const std::uint64_t lTook = yrn::yrnNanosecondsNow(fClock) - aStart;
  // Nanoseconds to 100 ns of the video at the ride's speed.
  const auto lRead = lSpeed > 0 ? static_cast<std::int64_t>(static_cast<double>(lTook) * lSpeed / 100) : 0;
  fOutrunLongestRead = std::max(fOutrunLongestRead, lRead);
}

bool TqtnRlvPlay::LongRead(std::int64_t aRead) const {
  const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
  const std::int64_t lFrame = qtnRlvFrame(lInfo.FrameDuration);
  const std::int64_t lAhead = TqtnRlvFrameQueue::Holds(lInfo) ? fQueue->Capacity(lInfo) : 0;
  return lFrame > 0 && aRead > (lAhead + qtnRlvSkipBehind - 1) * lFrame;
}

TqtnRlvPlay::TReadForward TqtnRlvPlay::ReadForward(std::int64_t aTarget, std::int64_t aFrom, std::int64_t aFrame) {
  TReadForward lRead;
  lRead.Skips = aFrame > 0 && aTarget - aFrom >= qtnRlvSkipBehind * aFrame;
  // Behind until decoding reaches the frame that covers the target: one or
  // two frames short of it still counts (a decoder that only keeps pace,
  // each key frame costing it more); the catching up after a jump ends
  // there.
  if (lRead.Skips)
    FellBehind(aFrom, false);
  else if (fBehindAfterJump || aFrame <= 0 || aTarget - aFrom < aFrame)
    CaughtUp();
  const bool lOutrun = Outrun();
  lRead.Restarts = lRead.Skips || lOutrun;
  const std::uint64_t lStart = yrn::yrnNanosecondsNow(fClock);
  if (lRead.Skips) {
    // The first frame after T - F is the one that covers T; the frames
    // before it no other frame leans on are skipped undecoded (outrun:
    // after it too), three frames at most a read.
    const std::int64_t lCovering = aTarget - aFrame + 1;
    lRead.Read = fExtractor->ReadSkipping(std::min(lCovering, aFrom + qtnRlvCatchUpFrames * aFrame),
                                          lOutrun ? INT64_MAX : lCovering);
  } else if (lOutrun) {
    lRead.Read = fExtractor->ReadSkipping(aFrom + 1, INT64_MAX);
  } else {
    lRead.Read = fExtractor->ReadSample(aTarget, true);
  }
  ReadTook(lStart);
  return lRead;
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
  fAtEnd = false;
  fJumpedTo = -1;
  ForgetOutrun();
  fLandTarget = -1;
  fLandedAt = -1;
  fTarget = -1;
  fTargetBefore = -1;
  fRecent.Clear();
  {
    std::lock_guard lStatus(fStatusLock);
    fQueue->Clear();
  }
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
      std::lock_guard lStatus(fStatusLock);
      fQueue->Clear();
    }
  }
  yrn::TyrnVideoFrameInfo lOpened;
  {
    std::lock_guard lStatus(fStatusLock);
    UpdateStatusLocked();
    lOpened = fStatus.FrameInfo;
  }
  SignalDone();
  auto lEvent = std::make_shared<TqtnEventVideoOpened>(lOpened);
  if (fEvents != nullptr)
    fEvents->Post(lEvent);
  else
    yrn::yrnPostEvent(lEvent);
}

bool TqtnRlvPlay::SeekTo(std::int64_t aTarget) {
  fJumpedTo = -1;
  ForgetOutrun();
  fSeekStands = true;
  fSeekTarget = aTarget;
  fAtEnd = false;
  std::int64_t lBefore = 0;
  {
    std::lock_guard lStatus(fStatusLock);
    lBefore = ShownTime();
  }
  const bool lLanded = fExtractor->Seek(aTarget);
  fRecent.Restart(fExtractor->FrameInfo().LastSampleTime);
  fLandTarget = lLanded ? aTarget : -1;
  fLandedAt = lLanded ? fExtractor->FrameInfo().LastSampleTime : -1;
  {
    std::lock_guard lStatus(fStatusLock);
    // While the seek ran the render thread may have moved the picture on
    // through the frames waiting (a newer target): a seek's frame before
    // that picture is late and does not replace it.
    const std::int64_t lNow = fQueue->ShownTime();
    if (lNow > lBefore && fExtractor->FrameInfo().LastSampleTime < lNow) {
      UpdateStatusLocked();
      return lLanded;
    }
    ShowDecoderFrameLocked();
  }
  // Landed before its target (the frame before a pause of a variable-rate
  // video, or the last frame): the next frame is decoded ahead at once, so
  // that the decoder stands where riding into the pause leaves it and a
  // target inside the pause asks for no seek nor jump. Decoded for the
  // frame shown (the decoder's own time): the very next frame, and the
  // seek's picture still stands. A target at the duration was a seek to the
  // start.
  if (lLanded && fLandedAt < aTarget && aTarget < fExtractor->FrameInfo().Duration && fQueue->HasShown()) {
    DecodeAhead(fLandedAt);
    fSeekStands = true;
  }
  return lLanded;
}

void TqtnRlvPlay::ShowDecoderFrame() {
  std::lock_guard lStatus(fStatusLock);
  ShowDecoderFrameLocked();
}

void TqtnRlvPlay::ShowDecoderFrameLocked() {
  // The decoder's buffer is this thread's: read without its frame lock.
  // Without a frame (a failed seek) or with one the queue cannot hold, the
  // status describes the decoder's.
  if (!fQueue->Show(fExtractor->FrameInfo(), fRecent)) fQueue->Clear();
  UpdateStatusLocked();
}

void TqtnRlvPlay::HandleClose() {
  fSeekStands = false;
  fAtEnd = false;
  fLandTarget = -1;
  fLandedAt = -1;
  fRecent.Clear();
  UpdateStatus();
  if (fExtractor->Started()) {
    fExtractor->Close();
    fExtractor->ClearError();
    std::lock_guard lStatus(fStatusLock);
    fQueue->Release();
    UpdateStatusLocked();
  }
  SignalDone();
}

void TqtnRlvPlay::HandlePosition(const TCommand& aCommand, std::uint64_t aStored) {
  const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
  const std::int64_t lTarget = aCommand.Position;
  const std::int64_t lFrame = qtnRlvFrame(lInfo.FrameDuration);
  fBehind = false;
  if (!fExtractor->Started() || !lInfo.Open || (fSeekStands && lTarget == fSeekTarget)) {
    UpdateStatus();
    return;
  }
  if (Failed()) {
    if (fExtractor->LastResult() == yrn::yrnVideoResultDataEnds) AtTheEndOfTheData(lTarget, lFrame);
    UpdateStatus();
    return;
  }
  if (lTarget >= lInfo.Duration) {
    UpdateStatus();
    return;
  }
  // The frame shown and whether a newer target came, read together:
  // Position stores its target before it takes frames for it under the
  // status lock, so a frame the render thread showed for a newer target is
  // never mistaken for one ahead of this older target (a step back and a
  // seek for a target already passed). The newer target is the next
  // pass's.
  std::int64_t lShown = 0;
  {
    std::lock_guard lStatus(fStatusLock);
    if (OtherTargetPending(lTarget)) return;
    lShown = ShownTime();
  }
  // Riding on: the target moved forward with its last position command (a
  // command handled again keeps its answer).
  if (aStored != fTargetStored) {
    fTargetStored = aStored;
    fTargetBefore = fTarget;
    fTarget = lTarget;
  }
  const bool lRidesOn = !fDecodeForward && lTarget > fTargetBefore;
  const std::int64_t lDecoded = lInfo.LastSampleTime;
  // While riding, with an index: the key frame a jump would land on.
  const std::int64_t lKey = lTarget > lShown && !fDecodeForward ? fExtractor->KeyFrameBefore(lTarget) : -1;
  const std::int64_t lJump = qtnRlvJumpFrames * lFrame;
  // The frames shown one after the other up to the one shown: the
  // queue's, else the decoder's own.
  const bool lQueued = fQueue->HasShown();
  if (!lQueued && (fRecent.Count() == 0 || fRecent.Back(0) != lShown)) fRecent.Restart(lShown);
  // A target between the last seek's target and the frame it landed on,
  // that frame shown: a seek would land on it again (no frame of the file
  // lies between them: a pause of a variable-rate video).
  const bool lLandedOn = fLandedAt >= 0 && lShown == fLandedAt && lTarget >= fLandTarget;
  if (lTarget == lShown && !lRidesOn) {
    SeekTo(lTarget);
  } else if (lTarget < lShown && lLandedOn) {
    // The frame shown serves it; the frames after it are decoded ahead.
    if (lQueued) fBehind = DecodeAhead(lTarget);
  } else if (lTarget < lShown) {
    if (qtnRlvSeeksBack(lTarget, lFrame, lQueued ? fQueue->ShownRecent() : fRecent)) SeekTo(lTarget);
  } else if (lKey >= 0 && lKey != fJumpedTo && lFrame > 0 && lTarget - lDecoded >= lJump &&
             lKey - lDecoded >= lJump) {
    fJumpedTo = lKey;
    JumpToKeyFrame(lTarget);
  } else if (lKey < 0 && lTarget - lDecoded > qtnRlvSeekAhead) {
    SeekTo(lTarget);
  } else if (lQueued) {
    {
      std::lock_guard lStatus(fStatusLock);
      TakeLocked(lTarget);
    }
    fBehind = DecodeAhead(lTarget);
  } else if (ReadWithoutQueue(lTarget, lShown, lFrame)) {
    fSeekStands = false;
    const std::int64_t lNow = fExtractor->FrameInfo().LastSampleTime;
    fBehind = lNow > lShown && lFrame > 0 && lTarget - lNow >= lFrame;
    // A frame the queue holds (the first after a failure without one):
    // decoding ahead starts from it.
    if (fQueue->Holds(fExtractor->FrameInfo())) ShowDecoderFrame();
  }
  UpdateStatus();
}

void TqtnRlvPlay::AtTheEndOfTheData(std::int64_t aTarget, std::int64_t aFrame) {
  // The frames decoded before the end wait in the queue: a target ahead of
  // the picture takes them in order, without a seek; a step back follows
  // the step-back rule (a seek clears the failure).
  std::int64_t lShown = 0;
  {
    std::lock_guard lStatus(fStatusLock);
    if (OtherTargetPending(aTarget)) return;
    lShown = ShownTime();
    if (aTarget >= lShown) {
      TakeLocked(aTarget);
      return;
    }
  }
  const bool lQueued = fQueue->HasShown();
  if (!lQueued && (fRecent.Count() == 0 || fRecent.Back(0) != lShown)) fRecent.Restart(lShown);
  if (qtnRlvSeeksBack(aTarget, aFrame, lQueued ? fQueue->ShownRecent() : fRecent)) SeekTo(aTarget);
}

void TqtnRlvPlay::JumpToKeyFrame(std::int64_t aTarget) {
  // Not a seek whose picture stands: the target moves on from it.
  fSeekStands = false;
  fAtEnd = false;
  const std::int64_t lShown = ShownTime();
  const std::uint64_t lStart = yrn::yrnNanosecondsNow(fClock);
  const bool lLanded = fExtractor->SeekKeyFrame(aTarget);
  ReadTook(lStart);
  const std::int64_t lLandedAt = fExtractor->FrameInfo().LastSampleTime;
  fRecent.Restart(lLandedAt);
  FellBehind(lLandedAt, true);
  // A key frame after the picture is shown; one before it (an index that
  // misled), or one past the frames the target asks for (stamped out of
  // line), is not: the picture never goes back nor comes early, decoding
  // goes on. A jump past the data of a file cut short lands on the last
  // frame there (the decoder says where the data ends).
  const std::int64_t lFrame = qtnRlvFrame(fExtractor->FrameInfo().FrameDuration);
  if (!lLanded || (lLandedAt > lShown && lLandedAt < aTarget + qtnRlvSkipBehind * lFrame)) ShowDecoderFrame();
  fBehind = true;
}

bool TqtnRlvPlay::DecodeAhead(std::int64_t aTarget) {
  const yrn::TyrnVideoFrameInfo& lInfo = fExtractor->FrameInfo();
  if (fAtEnd) return false;
  if (!fQueue->HasRoom(lInfo)) {
    if (fOutrunFrom >= 0) fOutrunAhead = true;
    return false;
  }
  fSeekStands = false;
  // Three frames or more behind the target, the picture skips towards the
  // frame that covers it (three frames at most a pass): the decoder skips
  // the frames before that one that no other frame leans on, undecoded,
  // and the first frame it decodes is shown.
  const TReadForward lForward =
      ReadForward(aTarget, lInfo.LastSampleTime, qtnRlvFrame(lInfo.FrameDuration));
  const bool lRead = lForward.Read;
  if (!lRead) {
    // The end of the video (or a failure, which stops decoding anyway). A
    // skip towards a target past the end delivers the last frame all the
    // same: it goes in as the last one.
    fAtEnd = true;
    if (!lForward.Skips || fExtractor->FrameInfo().FrameData == nullptr) return false;
  }
  if (lForward.Restarts)
    fRecent.Restart(fExtractor->FrameInfo().LastSampleTime);
  else
    fRecent.Next(fExtractor->FrameInfo().LastSampleTime);
  // A frame not after the last one in is dropped, decoding goes on (the
  // decoder behind the picture after a jump, or a frame stamped behind its
  // neighbours), unless the last one waiting stood ahead of its neighbours
  // (this one comes after the one before it): that one is dropped instead.
  if (!fQueue->FitsInLine(fExtractor->FrameInfo().LastSampleTime)) return lRead;
  // The copy into the queue leaves the status free for the render thread.
  const bool lPushed = fQueue->Push(fExtractor->FrameInfo(), fRecent);
  std::lock_guard lStatus(fStatusLock);
  if (!lPushed) {
    // A frame the queue cannot hold (its size or kind changed): shown as
    // it came.
    ShowDecoderFrameLocked();
    return false;
  }
  TakeLocked(aTarget);
  const bool lRoom = fQueue->HasRoom(fExtractor->FrameInfo());
  if (!lRoom && fOutrunFrom >= 0) fOutrunAhead = true;
  return lRead && lRoom;
}

bool TqtnRlvPlay::ReadWithoutQueue(std::int64_t aTarget, std::int64_t aShown, std::int64_t aFrame) {
  // A frame or more behind the target (or decoding forward), the next
  // frame for it; from three frames behind, skipping towards it.
  if (!fDecodeForward && aTarget - aShown < aFrame) return false;
  // No frames decoded ahead to wait for: every frame is tried again after
  // qtnRlvOutrunTry.
  fOutrunAhead = true;
  const TReadForward lForward = ReadForward(aTarget, aShown, aFrame);
  if (lForward.Read && lForward.Restarts)
    fRecent.Restart(fExtractor->FrameInfo().LastSampleTime);
  else if (lForward.Read)
    fRecent.Next(fExtractor->FrameInfo().LastSampleTime);
  return lForward.Read;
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
  std::uint64_t lStored = 0;
  {
    std::lock_guard lGuard(fCommandLock);
    lCommand = fPending;
    lStored = fPositionsStored;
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
        HandlePosition(lCommand, lStored);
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
