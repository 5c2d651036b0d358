// The CompuTrainer controller: a thread with events whose worker finds the
// trainer on a serial port by its handshake, reads its 7-byte frames,
// sends a 56-byte command every eleventh frame (an ERG target or a slope),
// fills the trainer state of its own session and posts trainer events.
// A paired ANT+ heart-rate monitor, cadence source or power meter fills in
// or replaces the trainer's values.
//
// States: 0 searching, 1 starting, 2 waiting for a steady frame rate,
// 3 running. The running flag is set exactly while the state is 3; any
// failed read, failed start command or lost port returns to 0.
//
// Probing writes the handshake only to ports that exist and that no other
// program holds (see TqtnSerialPort::Connect).
//
// Threads: everything runs on the worker (the ANT+ handler too, dispatched
// between loop steps); Running, ControllerState and SessionIndex may be
// read from any thread. Tests drive the worker in virtual time through
// RunBegin / RunStep / RunEnd with an injected clock, pause and port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/ant/ant_events.h"
#include "devices/ant/ant_sensors_state.h"
#include "devices/computrainer/computrainer_frames.h"
#include "devices/computrainer/serial_port.h"
#include "ridedata/physics/power_model.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/thread_with_events.h"
#include "support/math/numeric.h"
#include "support/platform/stopwatch.h"

namespace qtn {

// What the controller uses of the rest of the program; every empty field
// takes the process-wide default.
struct TqtnComputrainerContext {
  TqtnSharedSession* Sessions = nullptr;                      // the process table
  const yrn::IyrnClock* Clock = nullptr;                      // the system clock
  yrn::TyrnEventServerMainThreadBase* EventServer = nullptr;  // yrnEventServer() at each start
  std::function<void(std::shared_ptr<const TqtnEventTrainer>)> Post;  // yrnPostEvent
  // Waits while no trainer is found; empty: a wait that dispatches events.
  std::function<void(std::uint32_t aMilliseconds)> Pause;
  // The ports to probe; empty: the system's serial ports (with the
  // configured port first).
  std::shared_ptr<IqtnSerialPortLister> Ports;
  std::string ConfiguredPort;
  // A new unconnected port; empty: a termios port.
  std::function<std::unique_ptr<IqtnSerialPort>()> NewPort;
};

// Reads one whole frame into aWindow: seven bytes, then, while they are not
// one aligned frame, the window slides on by one byte. False when a read
// brings fewer bytes than asked for (time-out, error, hang-up) or aStop
// says so while sliding.
bool qtnComputrainerReceiveFrame(IqtnSerialPort& aPort, TqtnComputrainerFrameBytes& aWindow, std::int32_t aTimeoutMs,
                                 const std::function<bool()>& aStop = {});

class TqtnComputrainer : public yrn::TyrnThreadWithEvents {
 public:
  static constexpr std::int32_t kHandshakeTimeoutMs = 2000;
  static constexpr std::int32_t kFrameTimeoutMs = 1000;
  static constexpr std::int32_t kWriteTimeoutMs = 1000;
  static constexpr std::uint32_t kSearchPauseMs = 100;
  static constexpr std::int32_t kRateWindow = 100;

  // Takes a new session of the table (which raises when none is left).
  explicit TqtnComputrainer(TqtnComputrainerContext aContext = {});
  ~TqtnComputrainer() override;

  // Any thread.
  std::uint8_t Running() const { return fRunning.load(std::memory_order_acquire); }
  std::uint8_t ControllerState() const { return fStateByte.load(std::memory_order_acquire); }
  std::int32_t SessionIndex() const { return fSessionIndex; }

  // Called on the worker for every frame received (before it is used).
  // Set it while the worker is off.
  void SetOnFrame(std::function<void(const TqtnComputrainerFrame&)> aOnFrame) { fOnFrame = std::move(aOnFrame); }

  // Worker-thread views (or while the worker is off).
  const TqtnTrainerStateRec& TrainerState() const { return fState; }
  double Distance() const { return fDistance; }
  float FrameSpeed() const { return fFrameSpeed; }
  const std::string& PortName() const { return fPortName; }
  std::int32_t AverageWindow() const { return fAverageBase; }

 protected:
  void DoSubscribe() override;
  void DoLoop() override;
  void DoStart() override;
  void DoStop() override;

 private:
  void OnAntSensors(const yrn::TyrnEventAntSensors& aEvent);
  void SetState(std::uint8_t aState);
  void Pause(std::uint32_t aMilliseconds);
  void ClosePort();
  void Search();
  bool Probe(const std::string& aPort);
  bool SendCommand(const TqtnComputrainerCommand& aCommand);
  bool ReceiveFrame();
  void DecodeFrame(const TqtnComputrainerFrame& aFrame);
  bool ReceiveAndCommand();
  void RebuildAverages();
  void UpdateValues();
  void UpdateTotals();
  void ResetTotals();
  void PostEvents(bool aChanged);
  void Post(std::shared_ptr<const TqtnEventTrainer> aEvent);
  void Publish();

  TqtnComputrainerContext fContext;
  TqtnSharedSession& fSessions;
  const yrn::IyrnClock& fClock;
  std::shared_ptr<IqtnSerialPortLister> fPorts;

  std::int32_t fFrameCounter = 0;
  std::unique_ptr<IqtnSerialPort> fPort;
  std::string fPortName;
  std::atomic<std::uint8_t> fRunning{0};
  float fFrameSpeed = 0;
  bool fSimulationRunning = false;
  TqtnVirtualSpeedRec fVirtualSpeed;
  yrn::TyrnAntSensorsState fAnt;
  std::int32_t fSessionIndex = -1;
  TqtnTrainerStateRec fState;
  TqtnTrainerRequestRec fRequest;
  yrn::TyrnRequestRateMonitor fRateMonitor;
  yrn::TyrnStopwatchRec fEventWatch;
  yrn::TyrnStopwatchRec fSummaryWatch;
  std::uint8_t fPrevState = 0;
  std::uint8_t fControllerState = 0;
  std::atomic<std::uint8_t> fStateByte{0};

  // Totals.
  std::int32_t fSampleCount = 1;
  double fPowerSum = 0;
  float fMaximumPower = 0;
  yrn::TyrnMinMaxMeanRec fPowerMeanRec;
  std::array<yrn::TyrnRollingAverage, 4> fPowerAverages;
  std::int32_t fAverageBase = 0;
  double fSummaryDistance = 0;
  double fSummaryRidingTime = 0;
  float fSummaryEnergy = 0;

  // Working values.
  double fDistance = 0;  // accumulated in double, published as the record's float
  double fRidingTime = 0;
  std::uint8_t fTrainerHeartRate = 0;
  std::uint8_t fTrainerCadence = 0;
  std::uint8_t fCadenceFlag = 0;
  float fType9Value = 0;
  TqtnComputrainerFrameBytes fWindow{};
  std::function<void(const TqtnComputrainerFrame&)> fOnFrame;
};

}  // namespace qtn
