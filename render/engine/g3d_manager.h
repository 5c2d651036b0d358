// TqtnG3dManager: the render engine. It shows the route video in one or
// more windows (contexts) and keeps it in step with the rider: a render
// thread ticks the ride once per frame (reads the trainer state, moves the
// video, writes the trainer request) and draws every context. The loop
// keeps to the device's refresh rate (60 passes a second when unknown),
// whether or not presenting waits for vertical sync, and hands new video
// frames to the device at no more than the video's own frame rate.
//
// The engine is device-neutral: the graphics device is an IqtnG3dDevice and
// the route-video player an IqtnRlvPlay, both given at construction.
//
// Threads. The UI thread calls the public operations; the render thread
// runs the loop, the event handlers, the frame tick and all drawing.
// Everything the UI thread asks of the running thread travels as an event
// through the bus (the render thread owns a thread subscriber and
// dispatches it once per pass). Shared with the UI thread: the flags below
// (atomics), the ride distance (under fLock), the user and bike handed over
// under fHandOverLock, and the state (atomic, changes signalled on
// fStateChanged). SetRide and SetPresenter wait until the render thread
// has taken their event, however slow its passes are: they give up only
// when the render loop has completed no pass for a long time (the stall
// limit, 30 s by the engine's clock), and then at once for every further
// hand-over until the loop completes a pass again. An event posted by a
// hand-over that gave up stays queued: a thread that comes back takes them
// all in order.
//
// States: 1 idle (no thread), 2 starting, 3 running without contexts (idle
// loop, no events handled), 4 rendering, 0 rendering stopped because the
// device was lost (events still handled, nothing drawn until Stop and
// Start).
//
// Tests can drive the loop pass by pass without the thread: construct with
// fStartThread false, Start, then RunBegin / RunStep / Stop on one thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "render/engine/g3d_device.h"
#include "render/video/rlv_play_interface.h"
#include "ridedata/model/data_types.h"
#include "ridedata/ridelog/ride_log_def.h"
#include "ridedata/ridelog/ride_stats.h"
#include "ridedata/session/shared_session.h"
#include "support/events/event.h"
#include "support/events/event_server.h"
#include "support/math/numeric.h"
#include "support/platform/clock.h"
#include "support/platform/stopwatch.h"

namespace qtn {

class TqtnG3dContext;
class TqtnG3dPresenter;
class TqtnRlvRide;
class TqtnRlvDirEntry;
class TqtnEventG3dContextResize;
class TqtnEventRlvSetRide_01;
class TqtnEventRlvStartRide_01;
class TqtnEventRlvRideStats_01;

using TqtnG3dPresenterRef = std::shared_ptr<TqtnG3dPresenter>;
// Makes a presenter from the presenter data (the overlay layout).
using TqtnG3dPresenterClass = std::function<TqtnG3dPresenterRef(const TqtnOverlayLayoutRec& aData)>;

// Engine states.
inline constexpr std::uint8_t qtnG3dStateDeviceLost = 0;
inline constexpr std::uint8_t qtnG3dStateIdle = 1;
inline constexpr std::uint8_t qtnG3dStateStarting = 2;
inline constexpr std::uint8_t qtnG3dStateNoContexts = 3;
inline constexpr std::uint8_t qtnG3dStateRendering = 4;

// Samples of the video-lag average. The lag (tenths of a second, each
// sample clamped to 0..60, 0 while the rider does not pedal) is how far the
// video's target lies past the time its next frame is due: the first frame
// the player decoded ahead (TqtnRlvPlayStatus::NextFrameTime), else the end
// of the frame shown. The trainers divide the ride speed by its mean, so a
// video that falls behind slows the rider; a pause of a variable-rate video
// whose last frame is shown, the frame after it waiting, does not.
inline constexpr std::int32_t qtnVideoLagSamples = 120;
// Passes a second of the render loop when the device knows no refresh rate.
inline constexpr double qtnDefaultRefreshRate = 60.0;
// New video frames go to the device at no more than the video's own frame
// rate (times this margin, for the jitter of the passes): a ride faster
// than the video skips frames rather than converting more frames a second
// than the video has. A frame costs the video time it moves the picture
// on (a frame duration at most), so at the video's own pace no frame is
// held back, however unevenly a variable-rate video's frames come.
inline constexpr double qtnVideoFrameRateMargin = 1.1;

// One frame drawn in one context, as a frame observer sees it.
struct TqtnG3dFrameRecord {
  std::uint64_t Pass = 0;     // the loop pass that drew it (see PassesBegun)
  std::uint64_t Context = 0;  // the context's handle
  std::int32_t PixelWidth = 0;
  std::int32_t PixelHeight = 0;
};
using TqtnG3dFrameObserver = std::function<void(const TqtnG3dFrameRecord&)>;

// A presenter for one context, handed to the render thread.
class TSetPresenterEvent final : public yrn::TyrnEvent {
 public:
  TSetPresenterEvent(std::uint64_t aHandle, TqtnG3dPresenterClass aClass, const TqtnOverlayLayoutRec& aData)
      : fHandle(aHandle), fClass(std::move(aClass)), fData(aData) {}
  const std::uint64_t fHandle;
  const TqtnG3dPresenterClass fClass;  // empty: no presenter
  const TqtnOverlayLayoutRec fData;
};

// A hand-over (SetRide, SetPresenter) that gave up: the render loop has
// completed no pass for the stall limit.
class EqtnRenderThreadNoAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TqtnG3dManager {
 public:
  struct TOptions {
    std::shared_ptr<IqtnG3dDevice> fDevice;        // required
    IqtnRlvPlayRef fPlayer;                        // required
    yrn::TyrnEventServerMainThreadBase* fServer = nullptr;  // null: the process-wide server
    const yrn::IyrnClock* fClock = nullptr;        // null: the system clock
    TqtnSharedSession* fSessions = nullptr;        // null: the process's table
    bool fStartThread = true;                      // false: a test drives the loop
    // Waits of the loop when no thread runs (a test advances its clock).
    std::function<void(unsigned aMilliseconds)> fSleep;
    // A hand-over gives up when the render loop has completed no pass for
    // this long (by fClock) since the later of the call and its last pass.
    std::chrono::milliseconds fStallLimit{30000};
  };

  explicit TqtnG3dManager(TOptions aOptions);
  // Stops the render thread, then frees the player and the contexts.
  ~TqtnG3dManager();
  TqtnG3dManager(const TqtnG3dManager&) = delete;
  TqtnG3dManager& operator=(const TqtnG3dManager&) = delete;

  // UI thread.
  // A context for a window of aWidth x aHeight logical pixels at
  // aPixelRatio device pixels each; restarts a running thread (which then
  // sees the new context). Returns its handle (1-based; a freed slot is
  // reused).
  std::uint64_t AddContext(std::uintptr_t aWindowHandle, std::int32_t aWidth, std::int32_t aHeight,
                           double aPixelRatio = 1.0);
  // The window's new size (and pixel ratio; 0 keeps the context's), applied
  // by the render thread before it draws its next frame.
  void ResizeContext(std::uint64_t aHandle, std::int32_t aWidth, std::int32_t aHeight, double aPixelRatio = 0);
  // Hands user and bike of the session over and, in state 1, starts the
  // thread and waits until it runs (state 3 or 4).
  void Start(std::uint8_t aMode);
  // In states 0, 3 and 4 stops the thread (its contexts are freed with it).
  void Stop();
  void Pause();
  void Resume();
  // Hands a clone of aRide (null: no ride; a ride with missing videos is
  // passed as none) to the render thread and returns once it took it.
  // Raises "TqtnG3dManager.SetRide: the render thread is not running" in
  // states 1 and 3, and EqtnRenderThreadNoAnswer "TqtnG3dManager.SetRide:
  // the render thread did not answer" when the loop completed no pass for
  // the stall limit (at once when an earlier hand-over gave up and the loop
  // has completed no pass since).
  void SetRide(const TqtnRlvRide* aRide, std::int32_t aSessionId, bool aKeepVideo);
  void SetRideStats(const TqtnRideStatsRec& aStats);
  void StartRide(const TqtnRideStatsRec& aStats);
  // Installs a presenter made by aClass (empty: none) in the context of
  // aHandle and returns once it is installed; raises as SetRide does, with
  // "TqtnG3dManager.SetPresenter".
  void SetPresenter(std::uint64_t aHandle, const TqtnOverlayLayoutRec& aData, TqtnG3dPresenterClass aClass);
  float GetRideDistance() const;

  // Passes of the render loop completed so far, a failing one included (any
  // thread): what a waiting hand-over counts as the thread's progress.
  std::uint64_t PassesDone() const { return fPassesDone.load(std::memory_order_acquire); }
  // Passes of the render loop begun so far (any thread). A pass handles the
  // events posted before it began (a resize among them) before it draws:
  // every frame of a later pass than the one read right after a
  // ResizeContext has the new size.
  std::uint64_t PassesBegun() const { return fPassesBegun.load(std::memory_order_acquire); }
  // Called on the render thread after each frame of each context (tests and
  // diagnostics; empty: none). Any thread.
  void SetFrameObserver(TqtnG3dFrameObserver aObserver);

  std::uint8_t State() const { return fState.load(std::memory_order_acquire); }
  std::uint8_t Mode() const { return fMode.load(std::memory_order_acquire); }
  std::int32_t ContextCount() const;

  // Written by the ride screen and the application, read by the render
  // thread each frame.
  std::atomic<bool> fGroupRide{false};
  std::atomic<bool> fRideIdle{false};
  std::atomic<bool> fVideoAcceleration{false};
  std::atomic<std::int32_t> fAvatarMode{0};
  // Written by the render thread each frame, read by the ride screen.
  std::atomic<bool> fRiderNear{false};
  std::atomic<std::int64_t> fVideoPosition{0};

  // The loop in pieces (the thread runs them; tests without the thread call
  // them on one thread). RunBegin returns false when the loop only idles.
  bool RunBegin();
  void RunStep();
  void RunEnd();
  // Events posted to the render thread and not yet handled (loop driven
  // by a test only).
  std::int32_t PendingEventCount() const { return fSubscriber ? fSubscriber->PendingCount() : 0; }

  // Render thread: what contexts and presenters read.
  TqtnG3dContext* ContextOf(std::uint64_t aHandle) const;
  IqtnG3dDevice& Device() const { return *fDevice; }
  const TqtnRlvRide* Ride() const { return fRide.get(); }
  const TqtnTrainerRequestRec& Request() const { return fRequest; }
  const TqtnTrainerStateRec& TrainerState() const { return fTrainerState; }
  const TqtnDataUser& User() const { return fUser; }
  const TqtnBikePhysicsRec& Bike() const { return fBike; }
  TqtnRideStatsRec& RideStats() { return fRideStats; }
  const TqtnRlvPlayStatus& PlayerStatus() const { return fPlayerStatus; }
  bool TexturesReady() const { return fTexturesReady; }
  bool VideoOpened() const { return fVideoOpened; }
  // The video picture as shown (turned as its display matrix says).
  std::int32_t FrameWidth() const { return fFrameWidth; }
  std::int32_t FrameHeight() const { return fFrameHeight; }
  std::uint8_t FrameFormat() const { return fFrameFormat; }
  bool Planar() const { return fPlanar; }
  const TqtnColourFix& ColourFix() const { return fColourFix; }
  float VideoLag() const { return fVideoLag; }
  double FrameTime() const { return fFrameTime; }
  std::int32_t RenderFps() const { return fRenderFps; }
  std::int32_t VideoFps() const { return fVideoFps; }
  std::int32_t FrameCount() const { return fFrameCount; }
  std::int32_t SessionId() const { return fSessionId; }

 private:
  struct THandOver {
    bool Pending = false;
    TqtnDataUser User;
    TqtnBikePhysicsRec Bike;
  };

  // UI thread.
  void HandUserOver();
  void PauseNested();
  void ResumeNested();
  void WaitForStateChange(std::uint8_t aFrom);
  void StopThread();
  void RaiseUnlessRunning(const char* aOperation) const;
  // Waits (holding aLock on fStateLock) until aTaken, or raises
  // EqtnRenderThreadNoAnswer for aOperation when the loop stalls.
  void WaitForHandOver(std::unique_lock<std::mutex>& aLock, const char* aOperation,
                       const std::function<bool()>& aTaken);
  // Render thread: a pass ended (or the loop began).
  void MarkProgress();

  // Render thread.
  void RenderThreadStarted();
  void RenderThreadStopped();
  void TakeUser();
  void UserFromSession();
  bool SessionValid() const;
  // Waits until the next pass is due: no more passes a second than the
  // device's refresh rate (a pass already late starts at once).
  void PaceFrame();
  void FrameTick();
  void CountFrame();
  void Sleep(unsigned aMilliseconds);
  void SleepNanoseconds(std::uint64_t aNanoseconds);
  void SleepDispatching(unsigned aMilliseconds);
  void SetState(std::uint8_t aState);
  void SetRideDistance(float aValue);
  void OpenVideo(const std::shared_ptr<const TqtnRlvDirEntry>& aEntry);
  void CloseVideo();
  void ReadPlayerStatus();
  // Whether the frame in the player status goes to the device this tick
  // (an unchanged frame always may: the device skips it itself).
  bool TakeVideoFrame();
  // The ride's speed (fRideSpeed) after a pass whose target is aTarget.
  void FollowRideSpeed(std::int64_t aTarget);
  bool VideoIsOpen() const { return fPlayerStatus.State == qtnRlvPlayOpen; }
  // The three steps of the ride frame tick; UpdateRide returns false when
  // the tick ends for this frame.
  bool UpdateRide();
  void UpdateRiderNear();
  void UpdateRequest();
  void OnContextResize(const TqtnEventG3dContextResize& aEvent);
  void OnSetRide(const TqtnEventRlvSetRide_01& aEvent);
  void OnStartRide(const TqtnEventRlvStartRide_01& aEvent);
  void OnRideStats(const TqtnEventRlvRideStats_01& aEvent);
  void OnSetPresenter(const TSetPresenterEvent& aEvent);

  const yrn::IyrnClock& fClock;
  TqtnSharedSession& fSessions;
  yrn::TyrnEventServerMainThreadBase* const fServerOverride;
  const bool fStartThread;
  const std::function<void(unsigned)> fSleepHook;
  const std::uint64_t fStallLimitNs;
  std::shared_ptr<IqtnG3dDevice> fDevice;
  IqtnRlvPlayRef fPlayer;

  // Shared with the UI thread.
  mutable std::mutex fLock;            // fRideDistance
  float fRideDistance = 0;
  std::mutex fHandOverLock;            // fHandOver
  THandOver fHandOver;
  std::mutex fStateLock;               // waits on fState and the hand-over counters
  std::condition_variable fStateChanged;
  std::atomic<std::uint8_t> fState{qtnG3dStateIdle};
  std::atomic<std::uint8_t> fMode{0};
  std::uint64_t fRidesPosted = 0;      // UI thread, under fStateLock
  std::uint64_t fRidesTaken = 0;       // under fStateLock
  std::atomic<bool> fPresenterPending{false};
  std::atomic<std::uint64_t> fPassesBegun{0};
  std::atomic<std::uint64_t> fPassesDone{0};
  std::atomic<std::uint64_t> fLastPassNs{0};  // fClock's time of the last pass's end (0: none)
  // UI thread: the passes done when a hand-over last gave up (none: no stall).
  std::uint64_t fStalledAtPass = cNoStall;
  static constexpr std::uint64_t cNoStall = ~std::uint64_t{0};
  std::mutex fObserverLock;            // fObserver
  TqtnG3dFrameObserver fObserver;
  std::int32_t fPauseDepth = 0;        // UI thread
  std::int32_t fUiSessionId = 0;       // UI thread: the session of the last SetRide
  bool fResumeAfterPause = false;      // UI thread
  bool fRunBegun = false;              // the loop ran RunBegin and not yet RunEnd

  // The contexts: slot i holds handle i + 1. Changed only while no thread
  // runs (UI thread) or by the render thread as it stops.
  std::vector<std::unique_ptr<TqtnG3dContext>> fContexts;

  // The thread.
  std::jthread fRenderThread;
  std::stop_source fStopSource;        // of the loop without a thread
  std::stop_token fStop;
  std::mutex fSleepLock;
  std::condition_variable_any fSleepWake;
  yrn::TyrnEventServerMainThreadBase* fServerInUse = nullptr;
  yrn::IyrnMessagePumpRef fSubscriber;

  // Render thread only.
  TqtnRlvPlayStatus fPlayerStatus;
  yrn::TyrnStopwatchRec fFrameWatch;
  double fFrameTime = 0;
  std::uint64_t fNextPassNs = 0;       // when the next pass is due (0: now)
  std::uint64_t fFpsMarkMs = 0;
  std::int32_t fFrameCountAtMark = 0;
  std::int32_t fFrameCount = 0;
  std::int64_t fDecodedAtMark = 0;
  std::int64_t fDecodedNow = 0;
  std::int32_t fRenderFps = 0;
  std::int32_t fVideoFps = 0;
  TqtnDataUser fUser;
  TqtnBikePhysicsRec fBike;
  TqtnTrainerStateRec fTrainerState;
  TqtnTrainerRequestRec fRequest;
  bool fVideoOpened = false;
  std::int32_t fSessionId = 0;
  std::unique_ptr<TqtnRlvRide> fRide;
  TqtnRideIdentity fRideIdentity{};
  bool fNewRide = false;
  bool fRideSetAgain = false;          // a ride was taken since the last open attempt
  std::shared_ptr<const TqtnRlvDirEntry> fOpenVideoEntry;
  TqtnRideStatsRec fRideStats;
  double fStatsTime = 0;
  std::uint8_t fFrameFormat = 0;
  std::int32_t fFrameWidth = 0;
  std::int32_t fFrameHeight = 0;
  bool fTexturesReady = false;
  bool fPlanar = false;
  TqtnColourFix fColourFix;
  float fVideoLag = 0;
  yrn::TyrnRollingAverage fVideoLagAverage;
  double fVideoFrameCredit = 0;        // video time (100 ns) the frames that go to the device may move on now
  std::int64_t fOfferedSamples = -1;   // second samples-read counter offered last
  std::int64_t fSeenFrameTime = -1;    // the time of the frame the last pass saw shown (-1: none)
  double fRideSpeed = 0;               // times the video's speed the target moves on (0: not known yet)
  std::int64_t fSpeedTarget = -1;      // the target of the last pass (-1: none since a video opened or jumped)
};

}  // namespace qtn
