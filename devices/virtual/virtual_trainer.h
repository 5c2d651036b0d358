// The ANT+ virtual trainer: the trainer controller of every ANT+ set-up (a
// classic trainer with a power meter or only a speed sensor, an FE-C
// trainer, a KICKR) and of the simulated rider (test mode).
//
// Its worker runs a cycle every 10 ms: it takes the latest sensor state
// (published by the ANT server, received by the worker's own subscriber),
// reads its session's request, decides whether the rider rides, smooths
// the power, moves the simulated rider with the power model, stores the
// trainer state in its session, posts TqtnEventTrainer at least every 0.1 s
// and a summary every second, and sends the ERG target or the simulation
// parameters to a controllable trainer.
//
// Threads: the worker owns the cycle, the sensor copy and the resistance
// curve. The paused and test-mode flags and the simulated power are atomics
// written by the UI thread. Commands to the trainer go straight into the
// ANT server's locked mailbox (SetTargetPower, SetSimulation) when the
// trainer is given the server, otherwise they are posted as
// TyrnEventAntTrainerControl, whose UI-thread handler does the same.
//
// Tests construct it without its thread and call RunCycle() in virtual time.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devices/ant/ant_sensors_state.h"
#include "ridedata/physics/power_model.h"
#include "ridedata/physics/trainer_resistance.h"
#include "ridedata/session/shared_session.h"
#include "support/events/event_subscriber.h"
#include "support/math/numeric.h"
#include "support/platform/clock.h"
#include "support/platform/stopwatch.h"

namespace yrn {
class TyrnAntServer;
}

namespace qtn {

// The simulated rider's power, W (process-wide; 200 at start).
std::int32_t qtnSimulatedPower();
void qtnSetSimulatedPower(std::int32_t aWatts);
// + 5 W up to 3700 W, - 5 W down to 0 W (the ride screen's '+' and '-').
void qtnSimulatedPowerIncrease();
void qtnSimulatedPowerDecrease();

inline constexpr std::int32_t cSimulatedPowerMax = 3700;

class TqtnBikeVirtualBikeTrainer {
 public:
  struct TOptions {
    const yrn::IyrnClock* fClock = nullptr;     // the system clock when null
    TqtnSharedSession* fSessions = nullptr;     // the process's table when null
    yrn::TyrnAntServer* fAntServer = nullptr;   // null: commands are posted as events
    bool fStartWorker = true;                   // false: tests call RunCycle()
    std::function<void(unsigned aMilliseconds)> fSleep;  // waits of the worker; default real
  };

  explicit TqtnBikeVirtualBikeTrainer(TOptions aOptions);
  TqtnBikeVirtualBikeTrainer() : TqtnBikeVirtualBikeTrainer(TOptions{}) {}
  ~TqtnBikeVirtualBikeTrainer();
  TqtnBikeVirtualBikeTrainer(const TqtnBikeVirtualBikeTrainer&) = delete;
  TqtnBikeVirtualBikeTrainer& operator=(const TqtnBikeVirtualBikeTrainer&) = delete;

  // Resets the totals and starts the worker (the calibration pages stop and
  // start it so that their commands are not overwritten).
  void Start();
  void Stop();

  // UI thread.
  void SetPaused(bool aPaused) { fPaused.store(aPaused); }
  bool Paused() const { return fPaused.load(); }
  void SetTestMode(bool aOn) { fTestMode.store(aOn); }
  bool TestMode() const { return fTestMode.load(); }
  bool Running() const { return fRunning.load(); }
  int SessionIndex() const { return fSessionIndex; }

  // One pass of the worker's loop: while paused only the subscriber is
  // dispatched; otherwise (after BeginRiding when the pause just ended) the
  // subscriber is dispatched, the request read and one cycle processed.
  // Returns the milliseconds the worker waits before the next pass.
  unsigned RunCycle();

  // Worker or test only.
  const TqtnTrainerStateRec& State() const { return fState; }
  const yrn::TyrnAntSensorsState& Sensors() const { return fSensors; }
  double DistanceMetres() const { return fDistance; }

 private:
  void WorkerLoop();
  void Subscribe();
  void Unsubscribe();
  void BeginRiding();
  bool MeasureCycle();
  void Process();
  void UpdateTotals();
  void ResetTotals();
  void ClearValues();
  void SendTrainerCommand();
  void Post(std::shared_ptr<const yrn::TyrnEvent> aEvent);

  const yrn::IyrnClock& fClock;
  TqtnSharedSession& fSessions;
  yrn::TyrnAntServer* fAntServer;
  TOptions fOptions;

  // Shared with the UI thread.
  std::atomic<bool> fRunning{false};
  std::atomic<bool> fPaused{true};
  std::atomic<bool> fTestMode{false};
  std::atomic<bool> fTerminated{false};
  std::mutex fWakeLock;
  std::condition_variable fWake;
  std::thread fWorker;
  bool fStarted = false;

  // Worker only.
  yrn::IyrnMessagePumpRef fSubscriber;
  bool fRidingBegun = false;
  yrn::TyrnAntSensorsState fSensors;
  TqtnTrainerStateRec fState;
  TqtnTrainerRequestRec fRequest;
  int fSessionIndex = 0;
  yrn::TyrnStopwatchRec fCycleStopwatch;
  bool fFirstCycleDone = false;
  yrn::TyrnFloatArray fCycleWindow;
  yrn::TyrnStopwatchRec fEventStopwatch;
  yrn::TyrnStopwatchRec fSummaryStopwatch;
  yrn::TyrnStopwatchRec fTimeClock;
  double fLastResistanceSend = -1e9;
  yrn::TyrnMinMaxMeanRec fSecondStatistics;
  std::int32_t fPowerCount = 1;
  double fPowerSum = 0;
  float fMaximumPower = 0;
  TqtnTrainerResistanceRec fResistanceCurve;
  TqtnVirtualSpeedRec fSpeedState;
  bool fSpeedStateInitialised = false;
  std::array<yrn::TyrnRollingAverage, 5> fPowerAverages;
  // Accumulated in double precision; the state gets them in its own types.
  double fDistance = 0;
  double fEnergy = 0;
  double fDistanceMark = 0;
  double fRidingTimeMark = 0;
  double fEnergyMark = 0;
};

}  // namespace qtn
