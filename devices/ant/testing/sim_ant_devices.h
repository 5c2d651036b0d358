// Simulated ANT+ devices for the simulated stick: each broadcasts the pages
// of its profile at its channel period, computed from its current readings
// (which a test changes at any time, from any thread).
//
// New profiles, and control pages for the trainers, plug in by deriving
// from TyrnSimAntDevice.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "ridedata/physics/power_model.h"

namespace yrn {

using TyrnSimAntPage = std::array<std::uint8_t, 8>;

class TyrnSimAntDevice {
 public:
  TyrnSimAntDevice(std::uint16_t aDeviceNumber, std::uint8_t aDeviceType, std::uint8_t aTransmissionType,
                   std::uint16_t aPeriod)
      : fDeviceNumber(aDeviceNumber), fDeviceType(aDeviceType), fTransmissionType(aTransmissionType),
        fPeriod(aPeriod) {}
  virtual ~TyrnSimAntDevice() = default;

  std::uint16_t DeviceNumber() const { return fDeviceNumber; }
  std::uint8_t DeviceType() const { return fDeviceType; }
  std::uint8_t TransmissionType() const { return fTransmissionType; }
  // Channel period in 1/32768 s.
  std::uint16_t Period() const { return fPeriod; }
  // Within reach of the stick (a strap that is not worn is out of range).
  bool InRange() const { return fInRange.load(); }
  void SetInRange(bool aValue) { fInRange.store(aValue); }

  // The page broadcast at aTime (seconds on the stick's clock). Called by
  // the stick once per period while a channel tracks this device.
  virtual TyrnSimAntPage NextPage(double aTime) = 0;
  // An acknowledged data page (0x4F) sent to this device; true when taken.
  virtual bool OnAcknowledged(const TyrnSimAntPage& aPage, double aTime);
  // A whole burst (0x50) sent to this device.
  virtual void OnBurst(std::span<const std::uint8_t> aData, double aTime);

  // Every acknowledged page and burst received, with its time (for tests).
  struct TReceived {
    double fTime;
    std::vector<std::uint8_t> fData;
    bool fBurst;
  };
  std::vector<TReceived> Received() const;

 protected:
  void Record(std::span<const std::uint8_t> aData, double aTime, bool aBurst);

 private:
  const std::uint16_t fDeviceNumber;
  const std::uint8_t fDeviceType;
  const std::uint8_t fTransmissionType;
  const std::uint16_t fPeriod;
  std::atomic<bool> fInRange{true};
  mutable std::mutex fReceivedLock;
  std::vector<TReceived> fReceived;
};

// Events at a steady rate: count and time of the last event, for the
// revolution and beat counters of the profiles.
struct TyrnSimEventCounter {
  double fCount = 0;          // events so far (fractional)
  double fLastEventTime = 0;  // time of the last whole event
  std::uint32_t fWhole = 0;   // whole events so far
  // Advances from aFrom to aTo at aRate events per second.
  void Advance(double aFrom, double aTo, double aRate);
};

// Device type 120: beat count (b6) and computed heart rate (b7).
class TyrnSimHeartRateStrap final : public TyrnSimAntDevice {
 public:
  explicit TyrnSimHeartRateStrap(std::uint16_t aDeviceNumber, std::uint8_t aBpm = 120)
      : TyrnSimAntDevice(aDeviceNumber, 120, 0x01, 8070), fBpm(aBpm) {}
  void SetBpm(std::uint8_t aBpm) { fBpm.store(aBpm); }
  TyrnSimAntPage NextPage(double aTime) override;

 private:
  std::atomic<std::uint8_t> fBpm;
  TyrnSimEventCounter fBeats;
  double fLastTime = -1;
  std::uint32_t fPageCount = 0;
};

// Device type 11: standard power (16) with wheel torque (17) or crank
// torque (18) interleaved, or crank torque frequency (32) with zero-offset
// calibration pages (1) while the crank stands still.
class TyrnSimPowerMeter final : public TyrnSimAntDevice {
 public:
  enum class Kind : std::uint8_t { PowerOnly, WheelTorque, CrankTorque, CrankTorqueFrequency };
  TyrnSimPowerMeter(std::uint16_t aDeviceNumber, Kind aKind, std::uint8_t aTransmissionType = 0x05)
      : TyrnSimAntDevice(aDeviceNumber, 11, aTransmissionType, 8182), fKind(aKind) {}
  void SetPower(std::uint16_t aWatts) { fPower.store(aWatts); }
  void SetCadence(std::uint8_t aRpm) { fCadence.store(aRpm); }
  void SetSpeed(double aMetresPerSecond) { fSpeed.store(aMetresPerSecond); }
  void SetWheelCircumference(std::uint16_t aMillimetres) { fWheel.store(aMillimetres); }
  // Crank torque frequency: zero offset (Hz) and slope (1/10 N·m/Hz).
  void SetOffset(std::uint16_t aHertz) { fOffset.store(aHertz); }
  void SetSlope(std::uint16_t aSlope) { fSlope.store(aSlope); }
  TyrnSimAntPage NextPage(double aTime) override;

 private:
  TyrnSimAntPage StandardPower();
  const Kind fKind;
  std::atomic<std::uint16_t> fPower{200};
  std::atomic<std::uint8_t> fCadence{90};
  std::atomic<double> fSpeed{8.0};
  std::atomic<std::uint16_t> fWheel{2096};
  std::atomic<std::uint16_t> fOffset{420};
  std::atomic<std::uint16_t> fSlope{200};
  double fLastTime = -1;
  std::uint32_t fPageCount = 0;
  std::uint8_t fPowerEvents = 0;
  std::uint16_t fAccumulatedPower = 0;
  TyrnSimEventCounter fWheelRevs;
  TyrnSimEventCounter fCrankRevs;
  double fTorqueTicks = 0;
  double fTorqueTicksAtEvent = 0;
};

// Device types 121 (combined), 122 (cadence) and 123 (speed).
class TyrnSimSpeedCadenceSensor final : public TyrnSimAntDevice {
 public:
  enum class Kind : std::uint8_t { Combined, Cadence, Speed };
  TyrnSimSpeedCadenceSensor(std::uint16_t aDeviceNumber, Kind aKind);
  void SetCadence(double aRpm) { fCadence.store(aRpm); }
  void SetSpeed(double aMetresPerSecond) { fSpeed.store(aMetresPerSecond); }
  void SetWheelCircumference(std::uint16_t aMillimetres) { fWheel.store(aMillimetres); }
  TyrnSimAntPage NextPage(double aTime) override;

 private:
  const Kind fKind;
  std::atomic<double> fCadence{90};
  std::atomic<double> fSpeed{8.0};
  std::atomic<std::uint16_t> fWheel{2096};
  double fLastTime = -1;
  std::uint32_t fPageCount = 0;
  TyrnSimEventCounter fCrank;
  TyrnSimEventCounter fWheelRevs;
};

// A rider on a trainer that obeys control: in ERG mode the trainer's power
// follows the target with a first-order lag; in simulation mode the rider
// pushes his own power against the grade, wind and resistances the trainer
// received, and the road model gives the speed. Shared by the simulated
// FE-C trainer and KICKR; not locked (its owner locks).
struct TyrnSimTrainerRider {
  enum class Mode : std::uint8_t { Free, Erg, Simulation };
  Mode fMode = Mode::Free;
  double fTarget = 0;            // W
  double fLag = 1.0;             // s, time constant of the ERG lag
  double fTrainerPower = 0;      // W, the power the trainer reports in ERG mode
  float fGrade = 0;              // %
  float fWind = 0;               // m/s
  float fRollingResistance = 0.004f;
  float fWindCoefficient = 0.51f;  // m²
  float fTotalWeight = 85.0f;    // kg
  float fWheelDiameter = 0;      // mm, as the trainer was told
  qtn::TqtnVirtualSpeedRec fRoad;

  // Moves on by aSeconds: the reported power and speed, from the rider's
  // power and his wheel speed when the trainer is free.
  void Advance(double aSeconds, double aRiderPower, double aFreeSpeed, double& aPower, double& aSpeed);
};

// What the simulated FE-C trainer and KICKR share: the rider's power and
// speed, and the rider on the trainer with the power the trainer reports,
// under the device's lock.
class TyrnSimControlledTrainer : public TyrnSimAntDevice {
 public:
  using TyrnSimAntDevice::TyrnSimAntDevice;
  // The rider's power (reported as is while no control came).
  void SetPower(std::uint16_t aWatts) { fPower.store(aWatts); }
  void SetSpeed(double aMetresPerSecond) { fSpeed.store(aMetresPerSecond); }
  void SetErgLag(double aSeconds);

  // What the trainer was told and what it does.
  TyrnSimTrainerRider Rider() const;
  double ReportedPower() const;

 protected:
  // Moves the rider on to aTime (with fLock held); returns the seconds since
  // the last call (0 on the first) and the speed in aSpeed.
  double AdvanceRider(double aTime, double& aSpeed);

  std::atomic<std::uint16_t> fPower{150};
  std::atomic<double> fSpeed{8.0};
  mutable std::mutex fLock;  // the rider and each trainer's own state
  TyrnSimTrainerRider fRider;
  double fReportedPower = 150;
  double fLastTime = -1;
};

// Device type 17: general FE data (16) and specific trainer data (25),
// manufacturer's identification (80) every 64 pages and on request (page
// 70). Obeys target power (49), wind (50) and track resistance (51), user
// configuration (55) and calibration (1: calibration in progress, page 2,
// from the set delay on for a second, then the result, page 1). Every
// control page is recorded with its time.
class TyrnSimFecTrainer : public TyrnSimControlledTrainer {
 public:
  explicit TyrnSimFecTrainer(std::uint16_t aDeviceNumber, std::uint8_t aTransmissionType = 0x05)
      : TyrnSimControlledTrainer(aDeviceNumber, 17, aTransmissionType, 8192) {}
  void SetCadence(std::uint8_t aRpm) { fCadence.store(aRpm); }
  void SetIdentity(std::uint16_t aManufacturer, std::uint16_t aModel, std::uint8_t aHardwareRevision) {
    fManufacturer.store(aManufacturer);
    fModel.store(aModel);
    fHardwareRevision.store(aHardwareRevision);
  }
  void SetUserConfigurationRequired(bool aValue) { fUserConfigRequired.store(aValue); }
  // Seconds from a calibration request until page 2 goes out.
  void SetCalibrationDelay(double aSeconds);
  // Seconds of the calibration in progress (page 2) that report the speed
  // as too low before the second that reports it correct (0 at first).
  void SetCalibrationSpeedLowTime(double aSeconds);
  // The calibration's result page reports a failure (both results 0xFFFF).
  void SetCalibrationFails(bool aFails);
  TyrnSimAntPage NextPage(double aTime) override;
  bool OnAcknowledged(const TyrnSimAntPage& aPage, double aTime) override;

 protected:
  // Queues a page to go out before the regular ones.
  void QueuePage(const TyrnSimAntPage& aPage);
  TyrnSimAntPage IdentityPage() const;

 private:
  std::atomic<std::uint8_t> fCadence{85};
  std::atomic<std::uint16_t> fManufacturer{89};
  std::atomic<std::uint16_t> fModel{2800};
  std::atomic<std::uint8_t> fHardwareRevision{3};
  std::atomic<bool> fUserConfigRequired{false};
  std::deque<TyrnSimAntPage> fQueued;  // under fLock, as the calibration
  double fCalibrationDelay = 0.5;
  double fCalibrationSpeedLow = 0;
  bool fCalibrationFails = false;
  double fCalibrationStart = -1;  // page 2 from then, for the low time and a second
  double fElapsed = 0;
  double fDistance = 0;
  std::uint32_t fPageCount = 0;
  std::uint8_t fEvents = 0;
  std::uint16_t fAccumulatedPower = 0;
};

// The KICKR: a power meter (device type 11, transmission type 0xA5) that
// takes its commands as three-packet bursts and acknowledges each in its
// status page 0x70 (unless told not to). The spin-down (0x49) frees the
// flywheel (the speed is the rider's again) and ends, after the spin-down
// delay, with a status 0x5A carrying the spin-down time and the
// temperature. With wheel pages on, the regular pages alternate between the
// standard power page (16) and the wheel-torque page (17) at the speed.
class TyrnSimKickr final : public TyrnSimControlledTrainer {
 public:
  explicit TyrnSimKickr(std::uint16_t aDeviceNumber) : TyrnSimControlledTrainer(aDeviceNumber, 11, 0xA5, 8182) {}
  void SetAcknowledging(bool aValue) { fAcknowledging.store(aValue); }
  void SetWheelPages(bool aValue) { fWheelPages.store(aValue); }
  void SetWheelCircumference(std::uint16_t aMillimetres) { fWheel.store(aMillimetres); }
  // Seconds from the spin-down command to its result (2 at first); a
  // negative delay waits for FinishSpindown.
  void SetSpindownDelay(double aSeconds);
  // The running spin-down reports its result with the next page.
  void FinishSpindown();
  TyrnSimAntPage NextPage(double aTime) override;
  void OnBurst(std::span<const std::uint8_t> aData, double aTime) override;

  struct TCommand {
    double fTime;
    std::uint8_t fId;
    std::uint8_t fSequence;
    std::array<std::uint16_t, 4> fValues;
  };
  // Every command received, in order.
  std::vector<TCommand> Commands() const;

 private:
  std::atomic<bool> fAcknowledging{true};
  std::atomic<bool> fWheelPages{false};
  std::atomic<std::uint16_t> fWheel{2096};
  std::vector<TCommand> fCommands;  // under fLock, as the status pages
  std::deque<TyrnSimAntPage> fStatus;
  TyrnSimEventCounter fWheelRevs;
  std::uint32_t fRegularCount = 0;
  double fSpindownDelay = 2.0;
  bool fSpindownRunning = false;
  double fSpindownEnd = -1;
  std::uint8_t fEvents = 0;
  std::uint16_t fAccumulatedPower = 0;
  std::uint32_t fPageCount = 0;
};

// Broadcasts a given list of pages in order, then repeats the last one.
class TyrnSimScriptedDevice final : public TyrnSimAntDevice {
 public:
  TyrnSimScriptedDevice(std::uint16_t aDeviceNumber, std::uint8_t aDeviceType, std::uint8_t aTransmissionType,
                        std::uint16_t aPeriod, std::vector<TyrnSimAntPage> aPages)
      : TyrnSimAntDevice(aDeviceNumber, aDeviceType, aTransmissionType, aPeriod), fPages(std::move(aPages)) {}
  TyrnSimAntPage NextPage(double aTime) override;
  std::size_t PagesSent() const { return fSent.load(); }

 private:
  const std::vector<TyrnSimAntPage> fPages;
  std::atomic<std::size_t> fSent{0};
};

}  // namespace yrn
