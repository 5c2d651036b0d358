// The shared session table: one session per trainer controller, carrying
// what the trainer measured (state), what it is asked to simulate
// (request), the rider and the ride log. State, request and rider each sit
// under their own lock and are copied whole, so a reader always sees one
// complete record as one writer stored it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ridedata/model/data_types.h"
#include "ridedata/ridelog/ride_log.h"
#include "support/platform/clock.h"
#include "support/platform/stopwatch.h"

namespace qtn {

// Health, calibration and control values of a Dorv trainer.
struct TqtnDorvStateBlock {
  float ValueA = 0, ValueB = 0, DcBus = 0, DcMotor = 0, VoltsPerCount = 0, TorqueReading = 0, TorqueBias = 0,
        LowCadenceOffset = 0, CircuitTempReading = 0, MotorTempReading = 0, BallastTempReading = 0,
        CircuitTempReading2 = 0, BrakeLevel = 0, RollerPeriod = 0, ValueF = 0, ValueG = 0, ValueH = 0;
  std::uint8_t ControllerState = 0, ControllerSubState = 0, CoolingLatch1 = 0, CoolingLatch2 = 0, CoolingFlag = 0;
  float DcBusLowPassed = 0, DcMotorLowPassed = 0, CircuitTemp = 0, MotorTemp = 0, BallastTemp = 0,
        CircuitTempTable = 0, BrakeAverage1s = 0, BrakeAverage2s = 0, TorqueMean10s = 0;
  float TorqueLowPassed = 0, TorqueBandPassed = 0, Correction = 0, PreviousCorrection = 0, CorrectionAtSummary = 0,
        PreviousCorrectionAtSummary = 0;
  std::uint8_t PowerStageOff = 0;
  float CommandedSpeed = 0, DriveBiasInput = 0, CorrectedTorque = 0, UncorrectedTorque = 0, UncorrectedRollerForce = 0;
  std::uint8_t PowerMeterLive = 0;
  std::uint16_t QuarterPowerSum = 0;
  std::uint8_t QuarterCount = 0;
  float SimulatedGrade = 0;
  // 30-s average of the power without the power-meter correction, at
  // least 0.
  float UncorrectedPower30s = 0;
};

// A trainer's last measured and computed state (plain data, copied whole).
struct TqtnTrainerStateRec {
  double TimeStamp = 0;          // s, process-wide stopwatch
  std::uint8_t DeviceStatus = 0; // Dorv: 1 connecting, 2 open
  std::uint8_t Live = 0;
  std::uint8_t Extrapolate = 0;  // readers may extrapolate the distance
  double RidingTime = 0;         // s
  float Distance = 0;            // m
  double LastCycleTime = 0;      // s
  double CycleTime = 0;          // s, filtered; longest extrapolation age
  double CycleRate = 0;          // 1/s
  float MeasuredSpeed = 0;       // m/s
  float RideSpeed = 0;           // m/s
  float Cadence = 0;             // rpm
  std::uint8_t HeartRate = 0;    // bpm
  std::array<float, 6> Physics{};
  float CurrentPower = 0;
  float SmoothedPower = 0;
  std::array<float, 4> PowerAverages{};
  std::array<float, 5> DorvPower{};
  float DisplayPower = 0;
  float MaximumPower = 0;
  float AveragePower = 0;
  float Energy = 0;              // kJ
  std::uint8_t Riding = 0;
  std::uint8_t TrainerKind = 0;  // 0 none, 1 sensor, 2 CompuTrainer, 3 KICKR, 4 FE-C, 5 Dorv V1, 6 Dorv V2
  std::array<std::int32_t, 4> SerialParts{};
  TqtnDorvStateBlock Dorv;

  bool IsDorvTrainer() const noexcept { return TrainerKind == 5 || TrainerKind == 6; }
  // Lowest grade (%) the trainer may be asked to simulate.
  float MinTrainerGrade() const noexcept;
};

// What a trainer is asked to simulate (plain data, copied whole).
struct TqtnTrainerRequestRec {
  float TotalMass = 0;        // kg
  float CdA = 0;              // m²
  float RouteGrade = 0;       // %
  float TrainerGrade = 0;     // %
  float Wind = 0;             // m/s, positive = head wind
  float VideoLag = 0;         // 0.1 s
  float RollingResistance = 0;
  std::uint8_t Reset = 0;
  float TargetPower = 0;      // W, 0 = none
  float WheelCircumference = 0;  // mm
  std::uint8_t Simulate = 0;
  float PowerFactor = 0;
  std::uint8_t DoNotCoast = 0;
  std::uint8_t DorvCalibrationCommand = 0;
  float CommandArgument = 0;  // m/s
  std::uint8_t CalibrationPending = 0;
  std::uint8_t CadenceHardStop = 0;
  float TorqueLowSpeed = 0;
  float TorqueHighSpeed = 0;
  float CalibrationTemperature = 0;
  float TorqueSlope = 0;
  std::uint8_t CalibrationView = 0;
};

// The table of ride sessions (at most 16). Sessions are never removed.
class TqtnSharedSession {
 public:
  static constexpr int MaxSessions = 16;

  explicit TqtnSharedSession(const yrn::IyrnClock& aClock = yrn::yrnSystemClock());
  ~TqtnSharedSession();
  TqtnSharedSession(const TqtnSharedSession&) = delete;
  TqtnSharedSession& operator=(const TqtnSharedSession&) = delete;

  // The process-wide table.
  static TqtnSharedSession& Process();

  // Index of a new session. Raises "TqtnSharedSession.NewSession: too many
  // sessions" when 16 exist. Called from the UI thread only.
  int NewSession();
  int Count() const noexcept { return fCount.load(std::memory_order_acquire); }

  // Every accessor raises std::out_of_range for an index NewSession did
  // not return.
  // A copy of the state, its distance moved on by ride speed × age when the
  // extrapolate flag is set and the age is below the cycle time.
  TqtnTrainerStateRec GetTrainerState(int aIndex) const;
  void SetTrainerState(int aIndex, const TqtnTrainerStateRec& aState);
  TqtnTrainerRequestRec GetTrainerRequest(int aIndex) const;
  void SetTrainerRequest(int aIndex, const TqtnTrainerRequestRec& aRequest);
  // Changes some fields of the request in one step under its lock, so that
  // no other writer's fields are lost. Writers that own only a few fields
  // use this rather than Get and Set.
  void UpdateTrainerRequest(int aIndex, const std::function<void(TqtnTrainerRequestRec&)>& aChange);
  TqtnDataUser GetUser(int aIndex) const;
  void SetUser(int aIndex, const TqtnDataUser& aUser);
  // The session's ride log: UI thread only, no lock.
  TqtnRideLog& GetRideLog(int aIndex);
  // Seconds of the session's stopwatch (the time base of the state's stamps).
  double NowSeconds(int aIndex) const;
  // Releases every session; only after every worker has stopped.
  void FreeAll();

 private:
  struct TSession {
    explicit TSession(const yrn::IyrnClock& aClock);
    yrn::TyrnStopwatchRec fStopwatch;
    mutable std::mutex fStateLock;
    mutable std::mutex fRequestLock;
    mutable std::mutex fUserLock;
    TqtnTrainerStateRec fState;
    TqtnTrainerRequestRec fRequest;
    TqtnDataUser fUser;
    TqtnRideLog fRideLog;
  };
  TSession& Session(int aIndex) const;

  const yrn::IyrnClock& fClock;
  std::array<std::unique_ptr<TSession>, MaxSessions> fSessions;
  std::atomic<int> fCount{0};
};

}  // namespace qtn
