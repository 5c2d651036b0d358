// The controller of the maker's USB roller trainer (models V1 and V2) on its
// device controller thread.
//
// Every cycle it reads the session's request, exchanges one 64-byte input
// report and one 64-byte output report with the trainer, measures roller
// speed and torque, computes the rider's power and simulated road speed,
// commands the roller speed, publishes the trainer state and posts trainer
// events (every 0.1 s and a summary every second). A sub-state machine runs
// start-up (3 start, 4 settle, 5 idle, 6 power up), riding (7),
// calibration spin (8), run-down (9) and the stall stop (10).
//
// Stall protection has a timer of its own, started when the drive is
// switched on: a roller below 70 % of a commanded speed above 10 km/h, with
// the drive on for more than 5 s, stops the drive for 5 s (sub-state 10).
// It runs only while the process-wide safety check is on
// (qtnDorvSafetyCheckEnabled, dorv_safety_check.h).
//
// Everything runs on the controller thread, the ANT+ handler included (it is
// dispatched from the controller's own subscriber), so no field is locked.
// Tests drive the loop in virtual time through RunBegin, RunConnect,
// RunCycle and RunEnd with an injected clock and pause.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/ant/ant_events.h"
#include "devices/dorv/dorv_config.h"
#include "devices/usb/bike_controller.h"
#include "ridedata/physics/power_model.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"
#include "support/math/numeric.h"
#include "support/platform/stopwatch.h"

namespace qtn {

// What a controller uses of the rest of the program; every empty field
// takes the process-wide default.
struct TqtnDorvControllerContext {
  TqtnSharedSession* Sessions = nullptr;                  // the process table
  const yrn::IyrnClock* Clock = nullptr;                  // the system clock
  yrn::TyrnEventServerMainThreadBase* EventServer = nullptr;  // yrnEventServer()
  std::function<void(std::shared_ptr<const TqtnEventTrainer>)> Post;  // yrnPostEvent
  // Waits between connection attempts; empty: a real wait that a stop ends.
  std::function<void(std::uint32_t aMilliseconds)> Pause;
};

class TqtnDorvControllerUSB : public TqtnBikeControllerUSB {
 public:
  static constexpr std::int32_t kReportTimeoutMs = 200;

  explicit TqtnDorvControllerUSB(yrn::TyrnDeviceHandle& aHandle, TqtnDorvControllerContext aContext = {});
  ~TqtnDorvControllerUSB() override;

  void Execute() override;
  // Parses the serial string into the state's serial parts (all 0 when it
  // is not a serial string of the maker).
  void SetSerialNumber(const std::string& aSerial) override;
  // Defaults, run once at the start of Execute.
  virtual void Reset();

  // Execute in pieces. RunBegin: Reset and the ANT+ subscription.
  // RunConnect: one connection attempt (status 1, about 100 ms of
  // dispatching pauses, close, open); true when the device opened.
  // RunCycle: one Cycle with dispatch and publication; false when the
  // connection ended. RunEnd: status 0, publication, subscriber removed.
  void RunBegin();
  bool RunConnect();
  bool RunCycle();
  void RunEnd();
  // One report exchange with its sub-state handler; false ends the
  // connection.
  bool Cycle();

  // Read-only views for the owner's tests and pages (controller thread or
  // while the thread is stopped).
  const TqtnTrainerStateRec& State() const { return fState; }
  std::uint8_t SubState() const { return fSubState; }
  std::uint8_t ControllerState() const { return fControllerState; }
  const TqtnDorvOutputRec& Output() const { return fOutput; }
  const TqtnDorvConfig& Config() const { return fConfig; }
  double Distance() const { return fDistance; }
  double ErgGradeStep() const { return fErgGradeStep; }
  float SimulatedAcceleration() const { return fAcceleration; }
  float VoltsPerCount() const { return fVoltsPerCount; }
  float RollerSpeed() const { return fRollerSpeed; }
  float Power() const { return fPower; }
  std::int32_t AverageWindow() const { return fSamplesPerSecond; }

 protected:
  // Decodes the input report into the working state (both models alike).
  virtual void DecodeInput();
  // Stores the model's configuration and trainer kind.
  virtual void ApplyModel() = 0;
  void ApplyConfig(const TqtnDorvConfig& aConfig, std::uint8_t aTrainerKind);

 private:
  void Publish();
  void DispatchEvents();
  void OnAntSensors(const yrn::TyrnEventAntSensors& aEvent);
  void SetSubState(std::uint8_t aSubState);
  bool OnEntry() const { return fPrevSubState != fSubState; }
  bool WriteOutput();
  void FullMeasurement();
  void BuildFilters();
  void UpdateTiming();
  void Measure();
  void CommandSpeed(float aSpeed, bool aDrive);
  void SetDrive(bool aOn);
  bool CheckStall();
  bool IsPedalling();
  void UpdateTotals();
  void ResetTotals();
  void UpdateVoltScale();
  void UpdateCooling();
  // The torque offset between the low- and high-speed offsets at the last
  // roller speed.
  void UpdateTorqueOffset();
  void PostEvents();
  bool HandleSubState();

  TqtnDorvControllerContext fContext;
  TqtnSharedSession& fSessions;
  const yrn::IyrnClock& fClock;

  TqtnDorvConfig fConfig;
  TqtnDorvOutputRec fOutput;
  std::array<std::uint8_t, qtnDorvReportSize> fInput{};
  TqtnTrainerStateRec fState;
  TqtnTrainerRequestRec fRequest;

  yrn::TyrnStopwatchRec fCycleWatch;
  yrn::TyrnStopwatchRec fRideWatch;
  yrn::TyrnStopwatchRec fStampWatch;
  yrn::TyrnStopwatchRec fEventWatch;
  yrn::TyrnStopwatchRec fQuarterWatch;
  yrn::TyrnStopwatchRec fSummaryWatch;
  yrn::TyrnStopwatchRec fRunDownWatch;
  yrn::TyrnStopwatchRec fStallStopWatch;
  // Time since the drive was switched on; stopped while it is off.
  yrn::TyrnStopwatchRec fDriveOnWatch;

  yrn::IyrnMessagePumpRef fPump;

  yrn::TyrnFloatArray fCycleWindow;
  yrn::TyrnLowPassRec fDcBusFilter;
  yrn::TyrnLowPassRec fDcMotorFilter;
  yrn::TyrnRbjFilter fTorqueLowPass;
  yrn::TyrnRbjFilter fTorqueBandPass;
  yrn::TyrnFloatArray fTorqueHistory;

  std::uint8_t fCadenceForceStop = 0;
  float fTorqueLowSpeed = 174.0f;
  float fTorqueHighSpeed = 150.0f;
  float fTorqueOffset = 174.0f;
  float fTorqueConstant = 0.0515281f;
  float fTorqueSlope = 1.0f;
  double fCorrection = 0;
  double fPrevCorrection = 0;

  std::array<yrn::TyrnRollingAverage, 4> fTemperatureAverages;
  yrn::TyrnRollingAverage fBrake1s, fBrake2s;
  yrn::TyrnRollingAverage fPower1s, fPower3s, fPower5s, fPower10s, fPower30s, fUncorrected30s, fErg10s;
  yrn::TyrnRollingAverage fMeter1s, fMeter10s, fMeter30s, fDisplayAverage;
  std::int32_t fSamplesPerSecond = 0;

  TqtnVirtualSpeedRec fVirtualSpeed;
  bool fVirtualRunning = false;
  float fMass = 100, fWind = 0, fSpeedDivisor = 1, fCrr = 0.004f, fCdA = 0.45f;
  double fGrade = 0, fErgGradeStep = 0;
  bool fErgActive = false;

  yrn::TyrnPeakHoldRec fPeakHold;

  double fPowerSum = 0;
  std::int32_t fPowerCount = 0;
  float fMaximumPower = 0;
  yrn::TyrnMinMaxMeanRec fPowerMeanRec;
  double fQuarterSum = 0;
  std::int32_t fQuarterSamples = 0;
  double fSummaryDistance = 0, fSummaryRidingTime = 0;
  float fSummaryEnergy = 0;

  std::int64_t fVoltSum = 0, fVoltCount = 0;
  float fVoltsPerCount = 0;
  bool fModelApplied = false;

  std::uint8_t fMeterLive = 0;
  float fMeterPower = 0;
  std::uint8_t fHeartRateLive = 0;
  float fHeartRate = 0;
  float fCadence = 0;
  bool fCadenceLatch = false;
  bool fCadenceSeen = false;

  yrn::TyrnTimeoutRec fPedalTimeout;
  std::array<yrn::TyrnTimeoutRec, 4> fStartSteps;
  TqtnFTorqueBiasCalculator fBiasCalculator;

  std::uint8_t fPrevControllerState = 0, fControllerState = 0;
  std::uint8_t fPrevSubState = 0, fSubState = 0;
  std::uint8_t fTrainerKind = 0;

  // Working values of the cycle.
  double fDistance = 0;  // accumulated in double, published as float
  double fRidingTime = 0;
  double fLastCycleTime = 0.001;
  float fDcBus = 0, fDcMotor = 0, fTorqueReading = 0;
  std::uint32_t fRollerPeriod = 0;
  float fRollerSpeed = 0, fPrevRollerSpeed = 0, fRideSpeed = 0;
  float fCommandedSpeed = 0, fDriveBiasInput = 0;
  float fCorrectedTorque = 0, fPrevCorrectedTorque = 0, fUncorrectedTorque = 0;
  float fRollerForce = 0, fUncorrectedRollerForce = 0;
  float fPower = 0, fUncorrectedPower = 0, fSmoothedPower = 0, fAcceleration = 0;
  float fMotorTemp = 0, fCircuitTempTable = 0;
  bool fRiding = false, fPedalling = false, fPrevRiding = false;
};

class TqtnDorvControllerUSB_V1 final : public TqtnDorvControllerUSB {
 public:
  using TqtnDorvControllerUSB::TqtnDorvControllerUSB;
  ~TqtnDorvControllerUSB_V1() override { StopThread(); }

 protected:
  void ApplyModel() override;
};

class TqtnDorvControllerUSB_V2 final : public TqtnDorvControllerUSB {
 public:
  using TqtnDorvControllerUSB::TqtnDorvControllerUSB;
  ~TqtnDorvControllerUSB_V2() override { StopThread(); }

 protected:
  void ApplyModel() override;
};

}  // namespace qtn
