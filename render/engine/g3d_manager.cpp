/*
 * Runs the render engine's thread and the hand-overs between it and the UI thread. UI-thread calls
 * (AddContext, SetRide, SetPresenter, ResizeContext) either pause the thread around device work or
 * post events to the event server; SetRide and SetPresenter then wait on fStateLock and
 * fStateChanged for a counter or flag that the render thread's handler sets. On the render thread,
 * RunBegin subscribes the handlers, each RunStep takes the user hand-over, dispatches events and
 * renders every context, and RunEnd unsubscribes and releases everything. The state moves from
 * Idle to Starting to NoContexts or Rendering, and to DeviceLost when ConnectDevice fails. Each
 * finished pass is recorded so that a waiting caller can tell a slow loop from a stalled one.
 */
#include "render/engine/g3d_manager.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn {

namespace {
// How often a waiting hand-over looks at the loop's progress (any clock).
constexpr std::chrono::milliseconds cHandOverPoll{20};
}  // namespace

// A missing clock or session set falls back to the system clock and the process sessions. A
// negative stall limit becomes 0. The constructor throws invalid_argument when the device or the
// player is missing.
TqtnG3dManager::TqtnG3dManager(TOptions aOptions)
    : fClock(aOptions.fClock ? *aOptions.fClock : yrn::yrnSystemClock()),
      fSessions(aOptions.fSessions ? *aOptions.fSessions : TqtnSharedSession::Process()),
      fServerOverride(aOptions.fServer),
      fStartThread(aOptions.fStartThread),
      fSleepHook(std::move(aOptions.fSleep)),
      fStallLimitNs(static_cast<std::uint64_t>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(aOptions.fStallLimit).count()))),
      fDevice(std::move(aOptions.fDevice)),
      fPlayer(std::move(aOptions.fPlayer)) {
  if (!fDevice || !fPlayer) throw std::invalid_argument("TqtnG3dManager.Create: a device and a player are needed");
  fRideStats.Clear();
  fVideoLagAverage = yrn::TyrnRollingAverage::Create(qtnVideoLagSamples, 1);
}

// Exceptions from Stop are swallowed because a destructor must not throw. The player is dropped
// before the contexts.
TqtnG3dManager::~TqtnG3dManager() {
  // The render thread calls the player: stop it before the player goes.
  try {
    Stop();
  } catch (...) {
  }
  fPlayer.reset();
  fContexts.clear();
}

// ---------------------------------------------------------------- UI thread

std::uint64_t TqtnG3dManager::AddContext(std::uintptr_t aWindowHandle, std::int32_t aWidth, std::int32_t aHeight,
                                         double aPixelRatio) {
  // Pausing stops the render thread, so CreateContext runs with the thread stopped, as the device
  // interface requires. On failure the pause is undone before rethrowing, which keeps the nesting
  // depth balanced.
  PauseNested();
  std::uint64_t lHandle = 0;
  try {
    auto lContext = std::make_unique<TqtnG3dContext>(*this, aWindowHandle, aWidth, aHeight, aPixelRatio);
    fDevice->CreateContext(*lContext);
    // The first empty slot is reused, and the handle is slot plus one, so 0 is never a handle.
    // Example: slots [A, empty, B] give slot 1 and handle 2.
    std::size_t lSlot = 0;
    while (lSlot < fContexts.size() && fContexts[lSlot]) ++lSlot;
    if (lSlot == fContexts.size()) fContexts.emplace_back();
    lHandle = lSlot + 1;
    lContext->SetHandle(lHandle);
    fContexts[lSlot] = std::move(lContext);
  } catch (...) {
    ResumeNested();
    throw;
  }
  ResumeNested();
  return lHandle;
}

void TqtnG3dManager::ResizeContext(std::uint64_t aHandle, std::int32_t aWidth, std::int32_t aHeight,
                                   double aPixelRatio) {
  // An out-of-range handle or a freed slot does nothing. Otherwise the resize is only posted, and
  // OnContextResize applies it on the render thread by matching the context pointer.
  const TqtnG3dContext* lContext = aHandle >= 1 && aHandle <= fContexts.size() ? fContexts[aHandle - 1].get() : nullptr;
  if (!lContext) return;
  yrn::TyrnEventServerMainThreadBase* lServer = fServerOverride ? fServerOverride : yrn::yrnEventServer();
  if (lServer) lServer->Post(std::make_shared<TqtnEventG3dContextResize>(lContext, aWidth, aHeight, aPixelRatio));
}

std::int32_t TqtnG3dManager::ContextCount() const {
  std::int32_t lCount = 0;
  for (const auto& lContext : fContexts)
    if (lContext) ++lCount;
  return lCount;
}

// With no valid UI session the hand-over still goes out as pending, carrying a default user and
// bike. The copy is built outside the lock, so only the move holds fHandOverLock.
void TqtnG3dManager::HandUserOver() {
  const std::int32_t lSession = fUiSessionId;
  THandOver lCopy;
  if (lSession >= 0 && lSession < fSessions.Count()) {
    lCopy.User = fSessions.GetUser(lSession);
    lCopy.Bike = lCopy.User.BikePhysics();
  }
  lCopy.Pending = true;
  std::lock_guard lGuard(fHandOverLock);
  fHandOver = std::move(lCopy);
}

// The mode is stored and the user handed over on every call. Only an Idle engine starts a thread.
// Start returns once RunBegin has left Starting.
void TqtnG3dManager::Start(std::uint8_t aMode) {
  fMode.store(aMode, std::memory_order_release);
  HandUserOver();
  if (State() != qtnG3dStateIdle) return;
  fFrameWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTsc, fClock);
  fFrameWatch.Start();
  SetState(qtnG3dStateStarting);
  if (!fStartThread) return;  // the test runs RunBegin itself
  fRenderThread = std::jthread([this](std::stop_token aStop) {
    fStop = aStop;
    if (RunBegin()) {
      while (!fStop.stop_requested()) {
        try {
          RunStep();
        } catch (...) {
          // A failing pass is reported and the loop goes on, without spinning.
          yrn::yrnReportEventError("TqtnG3dManager.RenderLoop", std::current_exception());
          Sleep(100);
        }
      }
    } else {
      // No context: idle until told to stop; no events, no device.
      std::unique_lock lLock(fSleepLock);
      // The predicate is never true, so only a stop request ends this wait.
      fSleepWake.wait(lLock, fStop, [] { return false; });
    }
    RunEnd();
  });
  WaitForStateChange(qtnG3dStateStarting);
}

// SetState stores under this same lock before notifying, so a change cannot slip between the check
// and the wait.
void TqtnG3dManager::WaitForStateChange(std::uint8_t aFrom) {
  std::unique_lock lLock(fStateLock);
  fStateChanged.wait(lLock, [&] { return fState.load(std::memory_order_acquire) != aFrom; });
}

void TqtnG3dManager::Stop() {
  const std::uint8_t lState = State();
  if (lState == qtnG3dStateIdle) return;
  // A starting thread is first allowed to settle its state, so RunBegin does not set a state after
  // Stop has set Idle.
  if (lState == qtnG3dStateStarting && fStartThread) WaitForStateChange(qtnG3dStateStarting);
  StopThread();
  SetState(qtnG3dStateIdle);
  fTexturesReady = false;  // ClearPlayback
  fVideoOpened = false;
}

// With a thread, request_stop wakes any sleep waiting on fStop before the join. Without one,
// RunEnd runs here, but only if RunBegin ran.
void TqtnG3dManager::StopThread() {
  if (fStartThread) {
    if (fRenderThread.joinable()) {
      fRenderThread.request_stop();
      fRenderThread.join();
      fRenderThread = std::jthread();
    }
  } else if (fRunBegun) {
    RunEnd();
  }
}

void TqtnG3dManager::Pause() {
  const std::uint8_t lState = State();
  if (lState == qtnG3dStateStarting && fStartThread) WaitForStateChange(qtnG3dStateStarting);
  // Only an engine that was rendering or had no contexts is restarted by Resume. One in DeviceLost
  // is not. Resume always restarts with mode 0.
  fResumeAfterPause = State() == qtnG3dStateNoContexts || State() == qtnG3dStateRendering;
  Stop();
}

void TqtnG3dManager::Resume() {
  if (!fResumeAfterPause) return;
  fResumeAfterPause = false;
  Start(0);
}

// Only the outermost pair pauses and resumes. Example: depth 0 pauses and becomes 1, a nested call
// makes 2, ResumeNested goes 2 to 1 and then 1 resumes and goes to 0. ResumeNested at 0 does
// nothing.
void TqtnG3dManager::PauseNested() {
  if (fPauseDepth == 0) Pause();
  ++fPauseDepth;
}

void TqtnG3dManager::ResumeNested() {
  if (fPauseDepth == 1) Resume();
  if (fPauseDepth > 0) --fPauseDepth;
}

// Starting, Rendering and DeviceLost pass; Idle and NoContexts throw.
void TqtnG3dManager::RaiseUnlessRunning(const char* aOperation) const {
  const std::uint8_t lState = State();
  if (lState == qtnG3dStateIdle || lState == qtnG3dStateNoContexts)
    throw std::runtime_error(std::string("TqtnG3dManager.") + aOperation + ": the render thread is not running");
}

void TqtnG3dManager::SetRide(const TqtnRlvRide* aRide, std::int32_t aSessionId, bool aKeepVideo) {
  RaiseUnlessRunning("SetRide");
  fUiSessionId = aSessionId;
  // A ride with missing parts is sent as no ride, which clears the current one.
  if (aRide && aRide->MissingPartCount() > 0) aRide = nullptr;
  // The event owns its clone of the ride until the render thread frees it.
  auto lEvent = std::make_shared<TqtnEventRlvSetRide_01>(aRide, aSessionId, aKeepVideo);
  std::uint64_t lNumber = 0;
  {
    std::lock_guard lGuard(fStateLock);
    // The ticket is numbered before posting. OnSetRide counts rides taken, and RunEnd marks every
    // posted ride taken. Without a server nothing is posted, so only RunEnd or the stall limit
    // ends the wait.
    lNumber = ++fRidesPosted;
  }
  yrn::TyrnEventServerMainThreadBase* lServer = fServerOverride ? fServerOverride : yrn::yrnEventServer();
  if (lServer) lServer->Post(lEvent);
  std::unique_lock lLock(fStateLock);
  WaitForHandOver(lLock, "SetRide", [&] { return fRidesTaken >= lNumber; });
}

// aLock must hold fStateLock. The render thread's progress marks do not notify, so the loop polls
// every 20 ms. Example: with a 2 s limit and a last pass 5 s before the call, the wait counts from
// the call and lasts the full 2 s unless a pass ends in between.
void TqtnG3dManager::WaitForHandOver(std::unique_lock<std::mutex>& aLock, const char* aOperation,
                                     const std::function<bool()>& aTaken) {
  const auto lGiveUp = [aOperation] {
    return EqtnRenderThreadNoAnswer(std::string("TqtnG3dManager.") + aOperation +
                                    ": the render thread did not answer");
  };
  if (aTaken()) {
    fStalledAtPass = cNoStall;
    return;
  }
  // An earlier hand-over gave up and the loop has made no pass since: the
  // same stall, no second wait.
  if (fStalledAtPass != cNoStall && PassesDone() == fStalledAtPass) throw lGiveUp();
  fStalledAtPass = cNoStall;
  // Slow passes are waited for, however long: only a loop that completes
  // no pass for the stall limit is given up on.
  const std::uint64_t lCall = yrn::yrnNanosecondsNow(fClock);
  while (!aTaken()) {
    const std::uint64_t lPasses = PassesDone();  // before the time of the last pass (see MarkProgress)
    const std::uint64_t lSince = std::max(lCall, fLastPassNs.load(std::memory_order_acquire));
    const std::uint64_t lNow = yrn::yrnNanosecondsNow(fClock);
    if (lNow > lSince && lNow - lSince >= fStallLimitNs) {
      fStalledAtPass = lPasses;
      throw lGiveUp();
    }
    fStateChanged.wait_for(aLock, cHandOverPoll);
  }
}

void TqtnG3dManager::MarkProgress() {
  // The time first: a reader that sees the new count sees this time too.
  fLastPassNs.store(yrn::yrnNanosecondsNow(fClock), std::memory_order_release);
  fPassesDone.fetch_add(1, std::memory_order_acq_rel);
}

void TqtnG3dManager::SetRideStats(const TqtnRideStatsRec& aStats) {
  yrn::TyrnEventServerMainThreadBase* lServer = fServerOverride ? fServerOverride : yrn::yrnEventServer();
  if (lServer) lServer->Post(std::make_shared<TqtnEventRlvRideStats_01>(aStats));
}

void TqtnG3dManager::StartRide(const TqtnRideStatsRec& aStats) {
  yrn::TyrnEventServerMainThreadBase* lServer = fServerOverride ? fServerOverride : yrn::yrnEventServer();
  if (lServer) lServer->Post(std::make_shared<TqtnEventRlvStartRide_01>(aStats));
}

// The pending flag is set before posting, so the handler's clear cannot be overwritten by this
// call afterwards.
void TqtnG3dManager::SetPresenter(std::uint64_t aHandle, const TqtnOverlayLayoutRec& aData,
                                  TqtnG3dPresenterClass aClass) {
  RaiseUnlessRunning("SetPresenter");
  HandUserOver();
  {
    std::lock_guard lGuard(fStateLock);
    fPresenterPending.store(true, std::memory_order_release);
  }
  yrn::TyrnEventServerMainThreadBase* lServer = fServerOverride ? fServerOverride : yrn::yrnEventServer();
  if (lServer) lServer->Post(std::make_shared<TSetPresenterEvent>(aHandle, std::move(aClass), aData));
  std::unique_lock lLock(fStateLock);
  WaitForHandOver(lLock, "SetPresenter", [&] { return !fPresenterPending.load(std::memory_order_acquire); });
}

// RunStep holds fObserverLock while calling the observer, so a replacement waits for a running
// call. An observer that calls this method would deadlock on the non-recursive mutex.
void TqtnG3dManager::SetFrameObserver(TqtnG3dFrameObserver aObserver) {
  std::lock_guard lGuard(fObserverLock);
  fObserver = std::move(aObserver);
}

// fLock guards the distance written by the render thread.
float TqtnG3dManager::GetRideDistance() const {
  std::lock_guard lGuard(fLock);
  return fRideDistance;
}

// ------------------------------------------------------------ render thread

void TqtnG3dManager::SetState(std::uint8_t aState) {
  {
    std::lock_guard lGuard(fStateLock);
    fState.store(aState, std::memory_order_release);
  }
  fStateChanged.notify_all();
}

void TqtnG3dManager::SetRideDistance(float aValue) {
  std::lock_guard lGuard(fLock);
  fRideDistance = aValue;
}

TqtnG3dContext* TqtnG3dManager::ContextOf(std::uint64_t aHandle) const {
  if (aHandle == 0 || aHandle > fContexts.size()) return nullptr;
  return fContexts[aHandle - 1].get();
}

// Without a thread, the engine makes its own stop source so that fStop is valid. With no contexts
// nothing is subscribed, and RunStep just sleeps 100 ms a pass.
bool TqtnG3dManager::RunBegin() {
  fRunBegun = true;
  if (!fStartThread) {
    fStopSource = std::stop_source();
    fStop = fStopSource.get_token();
  }
  if (ContextCount() < 1) {
    SetState(qtnG3dStateNoContexts);
    return false;
  }
  fServerInUse = fServerOverride ? fServerOverride : yrn::yrnEventServer();
  fSubscriber = fServerInUse ? fServerInUse->CreateSubscriber() : std::make_shared<yrn::TyrnEventSubscriber>();
  RenderThreadStarted();
  // Progress is marked before subscribing, so a hand-over posted during start-up measures its
  // stall from now.
  MarkProgress();  // a loop that has just begun is not stalled
  fSubscriber->Subscribe(this, &TqtnG3dManager::OnContextResize);
  fSubscriber->Subscribe(this, &TqtnG3dManager::OnSetRide);
  fSubscriber->Subscribe(this, &TqtnG3dManager::OnStartRide);
  fSubscriber->Subscribe(this, &TqtnG3dManager::OnRideStats);
  fSubscriber->Subscribe(this, &TqtnG3dManager::OnSetPresenter);
  SetState(qtnG3dStateRendering);
  return true;
}

// Passes are numbered from 1. TPassEnd marks progress on every exit, including an exception.
void TqtnG3dManager::RunStep() {
  const std::uint64_t lPass = fPassesBegun.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Every end of a pass is progress, a failing pass's too: the thread lives.
  struct TPassEnd {
    TqtnG3dManager& fEngine;
    ~TPassEnd() { fEngine.MarkProgress(); }
  } lPassEnd{*this};
  if (!fSubscriber) {  // idle loop without contexts
    Sleep(100);
    return;
  }
  TakeUser();
  // Events are dispatched before the device check, so SetRide and SetPresenter are still answered
  // while the device is lost.
  fSubscriber->Dispatch();
  if (!fDevice->ConnectDevice()) {
    SetState(qtnG3dStateDeviceLost);
    SleepDispatching(100);
    return;
  }
  if (State() != qtnG3dStateDeviceLost) {
    PaceFrame();
    FrameTick();
    bool lAny = false;
    for (const auto& lContext : fContexts) {
      if (!lContext) continue;
      lAny = true;
      fDevice->RenderContext(*lContext);
      std::lock_guard lGuard(fObserverLock);
      if (fObserver) fObserver({lPass, lContext->Handle(), lContext->PixelWidth(), lContext->PixelHeight()});
    }
    // One frame is counted per pass, however many contexts were drawn. With no context the 10 ms
    // sleep keeps the loop from spinning.
    CountFrame();
    if (!lAny) Sleep(10);
  } else {
    Sleep(10);
  }
}

// fRunBegun makes a second call do nothing. A run with a subscriber releases its contexts in
// RenderThreadStopped; a run without one clears them here.
void TqtnG3dManager::RunEnd() {
  if (!fRunBegun) return;
  fRunBegun = false;
  if (fSubscriber) {
    fSubscriber->DiscardPending();
    if (fServerInUse) fServerInUse->RemoveSubscriber(fSubscriber);
    fSubscriber.reset();
    fServerInUse = nullptr;
    RenderThreadStopped();
  } else {
    fContexts.clear();  // contexts belong to one run of the thread
  }
  // Rides posted to this run and never taken: their callers stop waiting.
  {
    // Marking everything taken and clearing the pending presenter releases every caller still in
    // WaitForHandOver.
    std::lock_guard lGuard(fStateLock);
    fRidesTaken = fRidesPosted;
    fPresenterPending.store(false, std::memory_order_release);
  }
  fStateChanged.notify_all();
}

void TqtnG3dManager::RenderThreadStarted() {
  // A zero beat makes the first PaceFrame start a new beat. Forgetting the entry makes the next
  // ride open its video afresh.
  fNextPassNs = 0;
  fOpenVideoEntry.reset();
  fRideStats.Clear();
  fFpsMarkMs = fClock.ReadCounter(yrn::yrnModeTickCount);
  fDevice->RenderThreadStarted();
}

void TqtnG3dManager::RenderThreadStopped() {
  for (auto& lContext : fContexts) {
    if (!lContext) continue;
    // Presenters are released before the contexts are destroyed. The device closes its video
    // before the player does.
    lContext->SetPresenter(nullptr);
    lContext->ReleasePresenter();
  }
  fContexts.clear();
  fDevice->VideoClosed();
  if (fTexturesReady) fDevice->FreeVideoTextures();
  fTexturesReady = false;
  fPlayer->Close();
  fOpenVideoEntry.reset();
  fRide.reset();
  fDevice->RenderThreadStopped();
}

void TqtnG3dManager::TakeUser() {
  std::lock_guard lGuard(fHandOverLock);
  // Each hand-over is applied at most once.
  if (!fHandOver.Pending) return;
  fUser = fHandOver.User;
  fBike = fHandOver.Bike;
  fHandOver.Pending = false;
}

bool TqtnG3dManager::SessionValid() const { return fSessionId >= 0 && fSessionId < fSessions.Count(); }

void TqtnG3dManager::UserFromSession() {
  if (!SessionValid()) return;
  // OnSetRide calls this, so a ride's session user replaces whatever the last hand-over carried.
  fUser = fSessions.GetUser(fSessionId);
  fBike = fUser.BikePhysics();
}

void TqtnG3dManager::Sleep(unsigned aMilliseconds) {
  SleepNanoseconds(static_cast<std::uint64_t>(aMilliseconds) * 1'000'000ull);
}

void TqtnG3dManager::SleepNanoseconds(std::uint64_t aNanoseconds) {
  if (!fStartThread) {
    // The test's hook advances its clock by whole milliseconds.
    if (fSleepHook) fSleepHook(static_cast<unsigned>((aNanoseconds + 999'999) / 1'000'000));
    return;
  }
  std::unique_lock lLock(fSleepLock);
  // Waiting on fStop lets Stop cut the sleep short.
  fSleepWake.wait_for(lLock, fStop, std::chrono::nanoseconds(aNanoseconds), [] { return false; });
}

void TqtnG3dManager::PaceFrame() {
  const double lRate = fDevice->RefreshRate();
  // Rates outside 1 to 1000 use the default. Example at 60 Hz: the period is 16,666,666 ns. If the
  // pass is due at T+16.7 ms and now is T+10 ms, it sleeps 6.7 ms. If now is T+20 ms, it does not
  // sleep, and the next pass is due at T+33.3 ms. If now is T+34 ms, a new beat starts.
  const double lHz = lRate >= 1.0 && lRate <= 1000.0 ? lRate : qtnDefaultRefreshRate;
  const auto lPeriod = static_cast<std::uint64_t>(1e9 / lHz);
  std::uint64_t lNow = yrn::yrnNanosecondsNow(fClock);
  // Passes keep to a fixed beat, so a wait that oversleeps a little is made
  // up by the next one; a pass a whole period late starts a new beat.
  if (fNextPassNs == 0 || lNow >= fNextPassNs + lPeriod) {
    fNextPassNs = lNow;
  } else if (lNow < fNextPassNs) {
    SleepNanoseconds(fNextPassNs - lNow);
  }
  fNextPassNs += lPeriod;
}

void TqtnG3dManager::SleepDispatching(unsigned aMilliseconds) {
  // Events are dispatched every 10 ms while waiting, so hand-overs are answered during a lost
  // device. Example: 100 ms gives ten rounds, fewer if a stop is requested.
  for (unsigned lWaited = 0; lWaited < aMilliseconds && !fStop.stop_requested(); lWaited += 10) {
    if (fSubscriber) fSubscriber->Dispatch();
    Sleep(10);
  }
}

void TqtnG3dManager::FrameTick() {
  // The frame time is the time since the previous tick. Only mode 0 updates the ride, and
  // UpdateRide returning false skips the rest of the tick.
  fFrameWatch.Stop();
  fFrameTime = fFrameWatch.ElapsedSeconds();
  fFrameWatch.Start();
  if (Mode() == 0 && UpdateRide()) {
    UpdateRiderNear();
    UpdateRequest();
  }
}

void TqtnG3dManager::CountFrame() {
  ++fFrameCount;
  const std::uint64_t lNow = fClock.ReadCounter(yrn::yrnModeTickCount);
  // Once per second or more of tick count, the video rate is the samples decoded since the last
  // mark and the render rate is the passes since the last mark.
  if (lNow - fFpsMarkMs >= 1000) {
    fFpsMarkMs = lNow;
    fDecodedNow = fPlayerStatus.FrameInfo.SamplesRead;
    fVideoFps = static_cast<std::int32_t>(fDecodedNow - fDecodedAtMark);
    fDecodedAtMark = fDecodedNow;
    fRenderFps = fFrameCount - fFrameCountAtMark;
    fFrameCountAtMark = fFrameCount;
  }
}

void TqtnG3dManager::OnContextResize(const TqtnEventG3dContextResize& aEvent) {
  // Events from before Rendering are ignored. Matching by pointer skips a context that is no
  // longer held.
  if (State() != qtnG3dStateRendering) return;
  for (auto& lContext : fContexts) {
    if (lContext && lContext.get() == aEvent.fContext) {
      // The surface in device pixels (a side of 0 stays 0: kept).
      const double lRatio = aEvent.fPixelRatio > 0 ? aEvent.fPixelRatio : lContext->PixelRatio();
      fDevice->ResizeContext(*lContext, TqtnG3dContext::DevicePixels(aEvent.fWidth, lRatio),
                             TqtnG3dContext::DevicePixels(aEvent.fHeight, lRatio));
      lContext->Resize(aEvent.fWidth, aEvent.fHeight, aEvent.fPixelRatio);
      return;
    }
  }
}

void TqtnG3dManager::OnSetRide(const TqtnEventRlvSetRide_01& aEvent) {
  fSessionId = aEvent.fSessionIndex;
  UserFromSession();
  if (const TqtnRlvRide* lRide = aEvent.Ride()) {
    fRide = lRide->Clone();
    // A ride is new when its identity changed or the event forces it. Clearing the ride counts as
    // new only if one was set. fRideSetAgain lets UpdateRide retry a video that failed to open.
    fNewRide = fRide->Identity() != fRideIdentity || aEvent.fForceNewRide != 0;
    fRideIdentity = fRide->Identity();
    fRideSetAgain = true;
    fStatsTime = 0;
  } else {
    fNewRide = fRide != nullptr;
    fRide.reset();
  }
  fRideStats.Clear();
  for (auto& lContext : fContexts)
    if (lContext) lContext->RideChanged(aEvent);
  {
    std::lock_guard lGuard(fStateLock);
    // This count is what SetRide's caller waits for.
    ++fRidesTaken;
  }
  fStateChanged.notify_all();
}

void TqtnG3dManager::OnStartRide(const TqtnEventRlvStartRide_01& aEvent) { fRideStats = aEvent.fStats; }

void TqtnG3dManager::OnRideStats(const TqtnEventRlvRideStats_01& aEvent) {
  fRideStats = aEvent.fStats;
  // Elapsed becomes the time that UpdatePacers is given.
  fStatsTime = aEvent.fStats.Elapsed;
}

void TqtnG3dManager::OnSetPresenter(const TSetPresenterEvent& aEvent) {
  try {
    if (TqtnG3dContext* lContext = ContextOf(aEvent.fHandle)) {
      // A null class leaves the context without a presenter. An unknown handle builds nothing but
      // is still acknowledged.
      lContext->SetPresenter(aEvent.fClass ? aEvent.fClass(aEvent.fData) : nullptr);
      // Rebuilt at the context's own size.
      lContext->ReleasePresenter();
      lContext->BuildPresenter();
    }
  } catch (...) {
    {
      // The flag is cleared and waiters are woken before rethrowing, so the caller is not left
      // waiting for the stall limit.
      std::lock_guard lGuard(fStateLock);
      fPresenterPending.store(false, std::memory_order_release);
    }
    fStateChanged.notify_all();
    throw;
  }
  {
    std::lock_guard lGuard(fStateLock);
    fPresenterPending.store(false, std::memory_order_release);
  }
  fStateChanged.notify_all();
}

}  // namespace qtn
