// A simulated roller trainer of the maker, answering reports as the real
// one does: a roller with inertia, a motor that follows the commanded timer
// period while the drive is on, a rider pushing with a pulsing force, motor,
// circuit and ballast temperatures and the DC bus voltage.
//
// In virtual time (a manual clock given) every read moves the clock on by
// one report period, so a test drives the controller cycle by cycle without
// sleeping; without a clock reads sleep the report period in real time.
//
// Knobs: report period (0 = silent), rider force and pedal frequency, a
// stalled roller held at a speed, temperatures (overheating), DC bus reading
// and unplugging. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "devices/dorv/dorv_config.h"
#include "devices/usb/hid_device.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "support/platform/clock.h"

namespace qtn {

class TqtnSimDorvTrainer final : public yrn::IyrnHidDevice {
 public:
  explicit TqtnSimDorvTrainer(yrn::TyrnManualClock* aClock, std::int32_t aModel = 1);

  // A serial string of the maker for the model and the device class (1, a
  // trainer, unless given).
  static std::string Serial(std::int32_t aModel, std::int32_t aPart1 = 123456, std::int32_t aPart2 = 654321,
                            std::int32_t aClass = 1);
  // Puts the trainer into a simulated backend; returns its device number.
  int Attach(yrn::TyrnSimHidBackend& aBackend, const std::shared_ptr<TqtnSimDorvTrainer>& aSelf,
             const std::string& aPath, const std::string& aSerial);
  // Unplugs (reads and writes fail, the backend no longer lists it) or
  // plugs it in again.
  void SetPlugged(bool aPlugged);

  void SetReportPeriod(double aSeconds);
  void SetRiderForce(float aNewtons);
  void SetPedalFrequency(float aHertz);
  void SetStalled(bool aStalled, float aHeldSpeed = 0);
  void SetRollerSpeed(float aSpeed);
  void SetMotorTemperature(float aCelsius);
  void SetCircuitTemperature(float aCelsius);
  void SetDcBus(std::uint16_t aReading);
  void SetTorqueSamples(std::uint16_t aCount);

  float RollerSpeed() const;
  std::uint8_t Flags() const;
  std::uint16_t Period() const;
  std::uint8_t DriveLevel() const;
  int Reads() const;
  int Writes() const;
  std::array<std::uint8_t, qtnDorvReportSize> LastOutput() const;
  std::array<std::uint8_t, qtnDorvReportSize> LastInput() const;
  // The raw reading the trainer reports for a temperature.
  static std::uint16_t RawTemperature(float aCelsius);

  std::int32_t ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override;
  std::int32_t WriteReport(std::span<const std::uint8_t> aReport, std::int32_t aTimeoutMs) override;

 private:
  void Step(double aSeconds);
  void FillInput();
  void Wait(double aSeconds);

  mutable std::mutex fLock;
  yrn::TyrnManualClock* fClock;
  TqtnDorvConfig fConfig;
  yrn::TyrnSimHidBackend* fBackend = nullptr;
  int fDevice = -1;
  bool fPlugged = true;
  double fReportPeriod = 0.001;
  double fTime = 0;
  float fRiderForce = 0;
  float fPedalFrequency = 3.0f;
  bool fStalled = false;
  float fHeldSpeed = 0;
  float fSpeed = 0;
  float fMotorTemperature = 30;
  float fCircuitTemperature = 30;
  std::uint16_t fDcBus = 450;
  std::uint16_t fTorqueSamples = 8;
  int fReads = 0;
  int fWrites = 0;
  std::array<std::uint8_t, qtnDorvReportSize> fOutput{};
  std::array<std::uint8_t, qtnDorvReportSize> fInput{};
};

}  // namespace qtn
