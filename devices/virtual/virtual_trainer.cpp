/*
 * Implements a virtual bike trainer that turns the latest ANT sensor snapshot and the session's
 * trainer request into a trainer state, cycle by cycle. RunCycle is driven either by the worker
 * thread that Start spawns or by a caller when fStartWorker is false. Each cycle, Process times
 * itself, decides whether the rider is riding, takes power from a sensor, the resistance curve or
 * the simulated global, and derives ride speed from the physics model or the measured speed. It
 * then adds up the totals, stores the state in the shared session, posts regular and per-second
 * summary events, and sends resistance commands to controllable trainers.
 */
#include "devices/virtual/virtual_trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "devices/ant/ant_events.h"
#include "devices/ant/ant_server.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"

namespace qtn {

namespace {

// Process-wide simulated watts, used as raw power in test mode; atomic because the key functions
// may run on another thread while the worker reads it.
std::atomic<std::int32_t> gSimulatedPower{200};

// Cycle-time samples in the window; the first cycle only starts the stopwatch, so the window is
// full on the 151st cycle, about 1.5 s at 10 ms cycles.
constexpr std::int32_t kCycleSamples = 150;
// Window sizes for fPowerAverages in index order: index 0 gives the smoothed power, indices 1 to 4
// fill fState.PowerAverages[0] to [3].
constexpr std::array<std::int32_t, 5> kAverageSamples = {100, 300, 500, 1000, 3000};

}  // namespace

std::int32_t qtnSimulatedPower() { return gSimulatedPower.load(); }

// Values outside 0..cSimulatedPowerMax are clamped, e.g. -20 is stored as 0.
void qtnSetSimulatedPower(std::int32_t aWatts) { gSimulatedPower.store(std::clamp(aWatts, 0, cSimulatedPowerMax)); }

void qtnSimulatedPowerIncrease() {
  std::int32_t lOld = gSimulatedPower.load();
  // On failure compare_exchange_weak reloads lOld, so each retry adds 5 W to the current value,
  // capped at cSimulatedPowerMax.
  while (!gSimulatedPower.compare_exchange_weak(lOld, std::min(lOld + 5, cSimulatedPowerMax))) {
  }
}

void qtnSimulatedPowerDecrease() {
  std::int32_t lOld = gSimulatedPower.load();
  // Same loop as the increase, 5 W down with a floor of 0.
  while (!gSimulatedPower.compare_exchange_weak(lOld, std::max(lOld - 5, 0))) {
  }
}

// A null clock or session in the options falls back to the system clock or the process session;
// the constructor ends by calling Start.
TqtnBikeVirtualBikeTrainer::TqtnBikeVirtualBikeTrainer(TOptions aOptions)
    : fClock(aOptions.fClock != nullptr ? *aOptions.fClock : yrn::yrnSystemClock()),
      fSessions(aOptions.fSessions != nullptr ? *aOptions.fSessions : TqtnSharedSession::Process()),
      fAntServer(aOptions.fAntServer),
      fOptions(std::move(aOptions)) {
  fState.TrainerKind = 1;
  // Index 0 curve until a user-changed event supplies the user's own curve.
  fResistanceCurve = qtnTrainerResistanceByIndex(0);
  fSecondStatistics = yrn::TyrnMinMaxMeanRec::Create();
  fSessionIndex = fSessions.NewSession();
  fTimeClock = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fCycleStopwatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fEventStopwatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  fSummaryStopwatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  Start();
}

TqtnBikeVirtualBikeTrainer::~TqtnBikeVirtualBikeTrainer() { Stop(); }

// Calls Stop first so a second Start leaves no worker or subscriber behind, and clears
// fRidingBegun so the next unpaused cycle runs BeginRiding.
void TqtnBikeVirtualBikeTrainer::Start() {
  Stop();
  ResetTotals();
  Subscribe();
  fRidingBegun = false;
  fStarted = true;
  // Without a worker the caller must call RunCycle itself, as the tests do.
  if (!fOptions.fStartWorker) return;
  fTerminated.store(false);
  fWorker = std::thread([this] { WorkerLoop(); });
}

// Guarded by fStarted, so calling Stop twice, or the destructor after Stop, does nothing.
void TqtnBikeVirtualBikeTrainer::Stop() {
  if (!fStarted) return;
  if (fWorker.joinable()) {
    fTerminated.store(true);
    {
      // Taking and releasing the wait lock after setting the flag means the worker is either
      // before its predicate check or already waiting, so the notify cannot be lost.
      std::lock_guard lGuard(fWakeLock);
    }
    fWake.notify_all();
    fWorker.join();
  }
  Unsubscribe();
  fStarted = false;
}

// fRunning backs Running(); the wait wakes early when Stop sets fTerminated, which keeps Stop
// prompt.
void TqtnBikeVirtualBikeTrainer::WorkerLoop() {
  fRunning.store(true);
  while (!fTerminated.load()) {
    unsigned lWait = 10;
    try {
      // RunCycle returns the wait in ms: 5 while paused, 10 otherwise.
      lWait = RunCycle();
    } catch (...) {
      // A failing cycle is retried after the usual wait.
    }
    if (fOptions.fSleep) {
      fOptions.fSleep(lWait);
    } else {
      std::unique_lock lGuard(fWakeLock);
      fWake.wait_for(lGuard, std::chrono::milliseconds(lWait), [this] { return fTerminated.load(); });
    }
  }
  fRunning.store(false);
}

void TqtnBikeVirtualBikeTrainer::Subscribe() {
  if (fSubscriber) return;
  // Without an event server no subscriber is made, and fSensors and the curve keep their current
  // values.
  yrn::TyrnEventServerMainThreadBase* lServer = yrn::yrnEventServer();
  if (lServer == nullptr) return;
  fSubscriber = lServer->CreateSubscriber();
  // Each sensor snapshot replaces fSensors whole; handlers run on the thread that calls Dispatch,
  // which is the one inside RunCycle.
  fSubscriber->Subscribe<yrn::TyrnEventAntSensors>(
      [this](const yrn::TyrnEventAntSensors& aEvent) { fSensors = aEvent.fState; });
  fSubscriber->Subscribe<TqtnEventOnUserChanged>(
      [this](const TqtnEventOnUserChanged& aEvent) { fResistanceCurve = aEvent.fUser.TrainerResistance(); });
}

void TqtnBikeVirtualBikeTrainer::Unsubscribe() {
  if (!fSubscriber) return;
  // Pending events are dropped before removal so none reach the handlers after Stop.
  fSubscriber->DiscardPending();
  if (yrn::TyrnEventServerMainThreadBase* lServer = yrn::yrnEventServer()) lServer->RemoveSubscriber(fSubscriber);
  fSubscriber.reset();
}

unsigned TqtnBikeVirtualBikeTrainer::RunCycle() {
  // While paused the subscriber is still dispatched, and clearing fRidingBegun makes resuming
  // restart the cycle window, so state is stored again only once the window refills.
  if (fPaused.load()) {
    if (fSubscriber) fSubscriber->Dispatch();
    fRidingBegun = false;
    return 5;
  }
  if (!fRidingBegun) {
    BeginRiding();
    fRidingBegun = true;
  }
  if (fSubscriber) fSubscriber->Dispatch();
  fRequest = fSessions.GetTrainerRequest(fSessionIndex);
  Process();
  return 10;
}

// Recreates the cycle stopwatch, an empty 150-sample window and every power average, so no timing
// or power carries over from before a pause.
void TqtnBikeVirtualBikeTrainer::BeginRiding() {
  fSpeedStateInitialised = true;
  fCycleStopwatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fFirstCycleDone = false;
  fCycleWindow = yrn::TyrnFloatArray::Create(kCycleSamples, 1);
  fEventStopwatch.Start();
  fSummaryStopwatch.Start();
  fSpeedState = TqtnVirtualSpeedRec::Empty();
  for (std::size_t i = 0; i < fPowerAverages.size(); ++i) {
    fPowerAverages[i] = yrn::TyrnRollingAverage::Create(kAverageSamples[i], 1);
  }
}

bool TqtnBikeVirtualBikeTrainer::MeasureCycle() {
  if (!fFirstCycleDone) {
    fCycleStopwatch.Start();
    fFirstCycleDone = true;
    return false;
  }
  fCycleStopwatch.Stop();
  const double lElapsed = fCycleStopwatch.ElapsedSeconds();
  fCycleWindow.Push(static_cast<float>(lElapsed));
  fState.LastCycleTime = std::max(lElapsed, 0.0001);
  fState.CycleTime = std::max(static_cast<double>(fCycleWindow.Mean), 0.0001);
  fCycleStopwatch.Start();
  fState.CycleRate = 1.0 / fState.CycleTime;
  return fCycleWindow.Full;
}

void TqtnBikeVirtualBikeTrainer::Process() {
  double lScale = 1;
  // Video lag slows the ride only without a target: a VideoLag of 2 with a TargetPower below 10
  // gives a scale of 0.5, and a lag below 1 counts as 1.
  if (fRequest.TargetPower < 10) lScale = 1.0 / std::clamp<double>(fRequest.VideoLag, 1, 1000);
  const std::uint8_t lPreviousRiding = fState.Riding;
  const bool lTestMode = fTestMode.load();
  // Until the window is full nothing is stored or posted.
  if (!MeasureCycle()) return;
  fRequest = fSessions.GetTrainerRequest(fSessionIndex);
  if (fRequest.Reset != 0) {
    fState.RidingTime = 0;
    ResetTotals();
  }
  // With no stick and no test mode the cleared values are stored, and no event or command goes
  // out.
  if (fSensors.fStickPresent == 0 && !lTestMode) {
    ClearValues();
    fSessions.SetTrainerState(fSessionIndex, fState);
    return;
  }
  fState.Live = 1;
  fState.HeartRate = fSensors.Live(yrn::yrnAntSlotHeartRate) ? fSensors.fHeartRate : 0;
  const bool lFecLive = fSensors.Live(yrn::yrnAntSlotFecTrainer);
  // FE-C takes precedence (4), then a smart trainer (3); otherwise 1.
  fState.TrainerKind = lFecLive ? 4 : fSensors.Live(yrn::yrnAntSlotSmartTrainer) ? 3 : 1;
  const bool lControllable = fState.TrainerKind == 3 || fState.TrainerKind == 4;
  bool lRiding = true;
  // In test mode lRiding stays true.
  if (!lTestMode) {
    fState.MeasuredSpeed = fSensors.HasSpeed(false) ? fSensors.Speed() : 0.0f;
    fState.Cadence = fSensors.Cadence();
    // Index 1 is fed from the 500-sample average.
    const float lAverage500 = fState.PowerAverages[1];
    const bool lPowerRides = fSensors.Power() > 10 || lAverage500 > 10;
    if (lControllable) {
      // Later rules override earlier ones: the 2800 check, then DoNotCoast 0 (speed above 1 m/s)
      // or, when CTF was seen, power-meter power above 5 W.
      lRiding = fSensors.HasPower() ? lPowerRides : fState.MeasuredSpeed > 1.0f;
      if (fSensors.IsFecTrainer2800()) lRiding = fSensors.Speed() > 0 || fSensors.Power() > 1;
      if (fRequest.DoNotCoast == 0) {
        lRiding = fState.MeasuredSpeed > 1.0f;
      } else if (fSensors.fCtfSeen != 0) {
        lRiding = fSensors.fPowerMeterPower > 5;
      }
    } else {
      lRiding = fState.MeasuredSpeed > 1.0f || (fSensors.HasPower() && lPowerRides);
    }
  }
  fState.Riding = lRiding ? 1 : 0;
  fState.SmoothedPower = 0;
  if (lRiding) {
    fState.RidingTime += fState.CycleTime;
    // Sensor power if present, else the resistance curve at the measured speed; test mode replaces
    // both with the simulated watts.
    float lRawPower = fSensors.HasPower() ? static_cast<float>(fSensors.Power())
                                          : fResistanceCurve.PowerAtSpeed(fState.MeasuredSpeed);
    if (lTestMode) lRawPower = static_cast<float>(qtnSimulatedPower());
    // A 100-sample average: after a power step, 100 processed cycles replace every old sample.
    fPowerAverages[0].PushSubSampled(lRawPower, false);
    fState.SmoothedPower = fPowerAverages[0].Mean;
    fState.CurrentPower = fState.SmoothedPower;
    const auto lCycleTime = static_cast<float>(fState.CycleTime);
    if (lControllable) {
      // The physics runs when simulating, when route and trainer grade differ, or while FE-C is
      // live; otherwise the measured speed passes through and the model is re-seeded with the
      // measured speed on its next use.
      if (fRequest.Simulate != 0 || std::fabs(fRequest.RouteGrade - fRequest.TrainerGrade) > 0.0001f || lFecLive) {
        if (!fSpeedStateInitialised) {
          fSpeedState.Init(fState.MeasuredSpeed);
          fSpeedStateInitialised = true;
        }
        // PowerFactor is clamped to 0.1..10; test mode ignores it.
        const float lFactor = lTestMode ? 1.0f : std::clamp(fRequest.PowerFactor, 0.1f, 10.0f);
        fSpeedState.Step(lCycleTime, fState.SmoothedPower * lFactor, fRequest.RouteGrade, fRequest.Wind,
                         fRequest.TotalMass, fRequest.RollingResistance, fRequest.CdA);
        fState.RideSpeed = static_cast<float>(fSpeedState.Speed * lScale);
        fState.MeasuredSpeed = fState.RideSpeed;
      } else {
        fSpeedStateInitialised = false;
        fState.RideSpeed = static_cast<float>(fState.MeasuredSpeed * lScale);
      }
    } else {
      // Without a controllable trainer, speed always comes from the physics on the smoothed power.
      fSpeedState.Step(lCycleTime, fState.SmoothedPower, fRequest.RouteGrade, fRequest.Wind, fRequest.TotalMass,
                       fRequest.RollingResistance, fRequest.CdA);
      fState.RideSpeed = static_cast<float>(fSpeedState.Speed * lScale);
    }
    // Distance integrates speed over cycle time, e.g. 10 m/s over 0.01 s adds 0.1 m.
    fDistance += static_cast<double>(fState.RideSpeed) * fState.CycleTime;
    fState.Distance = static_cast<float>(fDistance);
    UpdateTotals();
  } else {
    fState.SmoothedPower = 0;
    fState.RideSpeed = 0;
    fSpeedState.Init(0);
  }
  // The longer averages are fed every cycle, with 0 while not riding, so they decay during stops.
  for (std::size_t i = 1; i < fPowerAverages.size(); ++i) {
    fPowerAverages[i].PushSubSampled(fState.SmoothedPower, false);
    fState.PowerAverages[i - 1] = fPowerAverages[i].Mean;
  }
  fState.DisplayPower = fState.SmoothedPower;
  fState.TimeStamp = fTimeClock.NowSeconds();
  fSessions.SetTrainerState(fSessionIndex, fState);

  const bool lChanged = fState.Riding != lPreviousRiding;
  // A regular event at least every 0.1 s, and at once when Riding flips, with the changed flag
  // set.
  if (fEventStopwatch.ElapsedSeconds() >= 0.1 || lChanged) {
    fEventStopwatch.Start();
    Post(std::make_shared<TqtnEventTrainer>(fSessionIndex, lChanged ? 1 : 0, 0.0f, fState, fRequest, 0, 0.0f, 0.0f));
  }
  // Once a second CurrentPower becomes that second's mean, and the deltas since the marks add up
  // to the running totals.
  if (fSummaryStopwatch.ElapsedSeconds() >= 1.0) {
    fState.CurrentPower = fSecondStatistics.Mean;
    fSecondStatistics.Reset();
    fSummaryStopwatch.Start();
    Post(std::make_shared<TqtnEventTrainer>(
        fSessionIndex, lChanged ? 1 : 0, static_cast<float>(fDistance - fDistanceMark), fState, fRequest, 1,
        static_cast<float>(fState.RidingTime - fRidingTimeMark), static_cast<float>(fEnergy - fEnergyMark)));
    fDistanceMark = fDistance;
    fRidingTimeMark = fState.RidingTime;
    fEnergyMark = fEnergy;
  }
  // A command at most every 0.25 s of timestamp, but on every processed cycle while FE-C is live.
  if (lControllable && (fState.TimeStamp - fLastResistanceSend > 0.25 || lFecLive)) {
    fLastResistanceSend = fState.TimeStamp;
    SendTrainerCommand();
  }
}

// A target above 10 W goes out as target power, otherwise as simulation parameters; without an ANT
// server both go out as trainer-control events.
void TqtnBikeVirtualBikeTrainer::SendTrainerCommand() {
  // The physics uses the route grade; the trainer is sent the rider's
  // effective grade.
  if (fRequest.TargetPower > 10) {
    if (fAntServer != nullptr) {
      fAntServer->SetTargetPower(fRequest.TargetPower);
    } else {
      Post(yrn::TyrnEventAntTrainerControl::CreateTargetPower(fRequest.TargetPower));
    }
    return;
  }
  if (fAntServer != nullptr) {
    fAntServer->SetSimulation(fRequest.WheelCircumference, fRequest.TotalMass, fRequest.RollingResistance,
                              fRequest.CdA, fRequest.TrainerGrade, fRequest.Wind);
  } else {
    Post(yrn::TyrnEventAntTrainerControl::CreateSimulation(fRequest.WheelCircumference, fRequest.TotalMass,
                                                           fRequest.RollingResistance, fRequest.CdA,
                                                           fRequest.TrainerGrade, fRequest.Wind));
  }
}

void TqtnBikeVirtualBikeTrainer::Post(std::shared_ptr<const yrn::TyrnEvent> aEvent) {
  yrn::yrnPostEvent(std::move(aEvent));
}

// The average power is the sum divided by the count; energy in kJ is that average times the riding
// time times 0.001, e.g. 200 W for 10 s gives 2 kJ. CurrentPower is zeroed below 10 W.
void TqtnBikeVirtualBikeTrainer::UpdateTotals() {
  fPowerSum += fState.SmoothedPower;
  ++fPowerCount;
  fState.AveragePower = static_cast<float>(fPowerSum / fPowerCount);
  fEnergy = static_cast<double>(fState.AveragePower) * fState.RidingTime * 0.001;
  fState.Energy = static_cast<float>(fEnergy);
  fSecondStatistics.Add(fState.SmoothedPower);
  if (fState.SmoothedPower < 10) fState.CurrentPower = 0;
  fMaximumPower = std::max(fMaximumPower, fState.SmoothedPower);
  fState.MaximumPower = fMaximumPower;
}

// Zeroes the sums, distance and summary marks, then runs UpdateTotals once so the state's average,
// energy and maximum fields are recomputed from the cleared values.
void TqtnBikeVirtualBikeTrainer::ResetTotals() {
  fSecondStatistics.Reset();
  fState.RidingTime = 0;
  fPowerSum = 0;
  fMaximumPower = 0;
  fDistance = 0;
  fState.Distance = 0;
  fDistanceMark = 0;
  fRidingTimeMark = 0;
  fEnergyMark = 0;
  fPowerCount = 1;
  UpdateTotals();
}

// RidingTime, Distance and the power averages are left as they are.
void TqtnBikeVirtualBikeTrainer::ClearValues() {
  fState.MeasuredSpeed = 0;
  fState.Cadence = 0;
  fState.HeartRate = 0;
  fState.Physics.fill(0);
  fState.SmoothedPower = 0;
  fState.MaximumPower = 0;
  fState.AveragePower = 0;
  fState.Energy = 0;
  fState.Riding = 0;
}

}  // namespace qtn
