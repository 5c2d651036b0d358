/*
 * Simulates the maker's roller trainer as an HID device for tests. ReadReport waits one report
 * period, either by moving the manual clock on or by sleeping. It then advances the physics by
 * that period in Step under fLock and returns the freshly built input report behind a zero report
 * id. WriteReport keeps the payload of each accepted output report in fOutput, and the next Step
 * reads its flags, timer period and drive level from there, so the controller's commands shape
 * what it reads back. Attach records the backend and device number that SetPlugged later uses to
 * list or hide the device.
 */
#include "devices/dorv/testing/sim_dorv_trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "devices/usb/raw_hid.h"

namespace qtn {

namespace {

// Raw temperature readings in 5 °C steps: entry k is the reading for 25 + 5k °C, so the table
// spans 25 to 155 °C.
constexpr std::array<float, 27> kRaw{95,  118, 145, 177, 213, 248, 289, 336, 386, 434, 473, 548, 582, 628,
                                     668, 713, 749, 783, 814, 840, 861, 863, 901, 918, 933, 945, 957};
constexpr double kPi = 3.14159265358979323846;
constexpr float kRollerMass = 4.0f;        // kg at the roller surface
// Step uses this as a first-order lag: at 1 ms steps the roller closes 1/30 of the gap to the
// commanded speed per step.
constexpr double kMotorTimeConstant = 0.03;  // s

// Writes the low 16 bits of aValue little-endian, low byte first; higher bits are dropped, and aAt
// + 1 must lie inside the report.
void Put16(std::array<std::uint8_t, qtnDorvReportSize>& aReport, std::size_t aAt, std::uint32_t aValue) {
  aReport[aAt] = static_cast<std::uint8_t>(aValue & 0xFF);
  aReport[aAt + 1] = static_cast<std::uint8_t>((aValue >> 8) & 0xFF);
}

// Two little-endian halves, low half first, so 0x11223344 lands as bytes 44 33 22 11.
void Put32(std::array<std::uint8_t, qtnDorvReportSize>& aReport, std::size_t aAt, std::uint32_t aValue) {
  Put16(aReport, aAt, aValue & 0xFFFF);
  Put16(aReport, aAt + 2, aValue >> 16);
}

}  // namespace

// Model 2 selects the V2 configuration and any other value V1.
TqtnSimDorvTrainer::TqtnSimDorvTrainer(yrn::TyrnManualClock* aClock, std::int32_t aModel)
    : fClock(aClock), fConfig(aModel == 2 ? TqtnDorvConfig::CreateV2() : TqtnDorvConfig::CreateV1()) {
  // WriteReport only accepts reports whose first payload byte is 3, so the stored output starts
  // out in that same form.
  fOutput[0] = 3;
}

// Class, model and the two parts are zero-padded to 4, 4, 6 and 6 digits after the marker. The
// defaults give "<marker>_0001-0001-123456-654321", which the controller test expects to parse as
// {1, 1, 123456, 654321}. snprintf truncates anything past 63 characters.
std::string TqtnSimDorvTrainer::Serial(std::int32_t aModel, std::int32_t aPart1, std::int32_t aPart2,
                                       std::int32_t aClass) {
  char text[64];
  std::snprintf(text, sizeof text, "%s_%04d-%04d-%06d-%06d", std::string(yrn::yrnKestovarSerialMarker).c_str(), aClass,
                aModel, aPart1, aPart2);
  return text;
}

// The backend is handed aSelf for the device entry. The device number it returns is stored under
// fLock together with the backend, because SetPlugged needs both.
int TqtnSimDorvTrainer::Attach(yrn::TyrnSimHidBackend& aBackend, const std::shared_ptr<TqtnSimDorvTrainer>& aSelf,
                               const std::string& aPath, const std::string& aSerial) {
  yrn::TyrnHidDeviceInfo info;
  info.fPath = aPath;
  info.fVendorId = yrn::yrnKestovarVendorId;
  info.fProductId = yrn::yrnKestovarProductId;
  info.fUsagePage = 0xFFAB;
  info.fUsage = 0x0200;
  info.fSerialNumber = aSerial;
  info.fProduct = "Roller trainer";
  info.fManufacturer = "Kestovar";
  const int device = aBackend.AddDevice(info, aSelf);
  std::lock_guard lock(fLock);
  fBackend = &aBackend;
  fDevice = device;
  return device;
}

// The flag is changed and the backend pointer copied under fLock, and the backend is called only
// after the lock is released. Before Attach the backend is null, so only reads and writes are
// affected.
void TqtnSimDorvTrainer::SetPlugged(bool aPlugged) {
  yrn::TyrnSimHidBackend* backend = nullptr;
  int device = -1;
  {
    std::lock_guard lock(fLock);
    fPlugged = aPlugged;
    backend = fBackend;
    device = fDevice;
  }
  if (backend != nullptr) {
    backend->SetPresent(device, aPlugged);
  }
}

// Each knob only stores its value under fLock; the next Step, run by the next read, picks it up.
void TqtnSimDorvTrainer::SetReportPeriod(double aSeconds) { std::lock_guard l(fLock); fReportPeriod = aSeconds; }
void TqtnSimDorvTrainer::SetRiderForce(float aNewtons) { std::lock_guard l(fLock); fRiderForce = aNewtons; }
void TqtnSimDorvTrainer::SetPedalFrequency(float aHertz) { std::lock_guard l(fLock); fPedalFrequency = aHertz; }
void TqtnSimDorvTrainer::SetStalled(bool aStalled, float aHeldSpeed) {
  std::lock_guard l(fLock);
  fStalled = aStalled;
  fHeldSpeed = aHeldSpeed;
}
void TqtnSimDorvTrainer::SetRollerSpeed(float aSpeed) { std::lock_guard l(fLock); fSpeed = aSpeed; }
void TqtnSimDorvTrainer::SetMotorTemperature(float aCelsius) { std::lock_guard l(fLock); fMotorTemperature = aCelsius; }
void TqtnSimDorvTrainer::SetCircuitTemperature(float aCelsius) {
  std::lock_guard l(fLock);
  fCircuitTemperature = aCelsius;
}
void TqtnSimDorvTrainer::SetDcBus(std::uint16_t aReading) { std::lock_guard l(fLock); fDcBus = aReading; }
void TqtnSimDorvTrainer::SetTorqueSamples(std::uint16_t aCount) { std::lock_guard l(fLock); fTorqueSamples = aCount; }

float TqtnSimDorvTrainer::RollerSpeed() const { std::lock_guard l(fLock); return fSpeed; }
// The getters return fields of the last accepted output report: byte 1 holds the flags, bytes 2
// and 3 the little-endian timer period, and byte 4 the drive level.
std::uint8_t TqtnSimDorvTrainer::Flags() const { std::lock_guard l(fLock); return fOutput[1]; }
std::uint16_t TqtnSimDorvTrainer::Period() const {
  std::lock_guard l(fLock);
  return static_cast<std::uint16_t>(fOutput[2] | (fOutput[3] << 8));
}
std::uint8_t TqtnSimDorvTrainer::DriveLevel() const { std::lock_guard l(fLock); return fOutput[4]; }
int TqtnSimDorvTrainer::Reads() const { std::lock_guard l(fLock); return fReads; }
int TqtnSimDorvTrainer::Writes() const { std::lock_guard l(fLock); return fWrites; }
std::array<std::uint8_t, qtnDorvReportSize> TqtnSimDorvTrainer::LastOutput() const {
  std::lock_guard l(fLock);
  return fOutput;
}
std::array<std::uint8_t, qtnDorvReportSize> TqtnSimDorvTrainer::LastInput() const {
  std::lock_guard l(fLock);
  return fInput;
}

// Linear interpolation between table entries, held at both ends. For example, 27.5 °C gives index
// 0.5, so 95 + 0.5 × 23 = 106.5, which lround rounds to 107. 30 °C gives exactly 118, and anything
// at or above 155 °C gives 957.
std::uint16_t TqtnSimDorvTrainer::RawTemperature(float aCelsius) {
  const float index = (aCelsius - 25.0f) / 5.0f;
  if (index <= 0) return static_cast<std::uint16_t>(kRaw.front());
  if (index >= static_cast<float>(kRaw.size() - 1)) return static_cast<std::uint16_t>(kRaw.back());
  const auto k = static_cast<std::size_t>(index);
  const float f = index - static_cast<float>(k);
  return static_cast<std::uint16_t>(std::lround(kRaw[k] + f * (kRaw[k + 1] - kRaw[k])));
}

// Runs with fLock held by ReadReport. It moves the roller speed on by aSeconds in one of three
// ways, then rebuilds fInput from the new state.
void TqtnSimDorvTrainer::Step(double aSeconds) {
  fTime += aSeconds;
  // The rider force swings sinusoidally between 0.1 and 1.9 times fRiderForce, averaging
  // fRiderForce; std::max keeps it from going negative. With a pedal frequency of 0 the force
  // stays constant.
  const double pulse = fPedalFrequency > 0 ? std::sin(2.0 * kPi * fPedalFrequency * fTime) : 0.0;
  const auto riderForce = static_cast<float>(std::max(0.0, fRiderForce * (1.0 + 0.9 * pulse)));
  // A stalled roller is pinned to the held speed whatever the drive or the rider does.
  if (fStalled) {
    fSpeed = fHeldSpeed;
  } else if ((fOutput[1] & qtnDorvDriveOn) != 0) {
    // With the drive on, the speed follows the timer period in output bytes 2 and 3, passed as
    // period + 1. The lag factor is capped at 1, so a step longer than 30 ms jumps straight to the
    // target.
    const std::uint16_t period = static_cast<std::uint16_t>(fOutput[2] | (fOutput[3] << 8));
    const float target = fConfig.RpmToSpeed(fConfig.PeriodToRpm(static_cast<float>(period) + 1.0f));
    fSpeed += static_cast<float>((target - fSpeed) * std::min(1.0, aSeconds / kMotorTimeConstant));
  } else {
    // Coasting: friction is 1 N plus 0.3 N per m/s, and the net force accelerates the 4 kg roller.
    // For example, 20 N at rest gives 19 / 4 = 4.75 m/s² on average. Speed is floored at 0.
    const float friction = 1.0f + 0.3f * fSpeed;
    fSpeed = std::max(0.0f, fSpeed + static_cast<float>((riderForce - friction) / kRollerMass * aSeconds));
  }
  // The torque the rider puts into the roller, in reading counts above the
  // trainer's zero offset.
  const float v = std::clamp(fSpeed, 2.7777778f, 13.888889f);
  // The zero offset falls linearly from 174 at 10 km/h (2.78 m/s) to 150 at 50 km/h (13.89 m/s)
  // and is held outside that range, so a roller at rest reads 174.
  const float offset = 174.0f + (v - 2.7777778f) * (150.0f - 174.0f) / 11.111111f;
  // Torque is force times roller radius, converted to reading counts through the torque constant;
  // the reading is floored at 0.
  const float torque = riderForce * fConfig.RollerDiameter / 2.0f;
  const float reading = std::max(0.0f, offset + torque / fConfig.TorqueConstant);
  const std::uint16_t samples = fTorqueSamples;
  // The field carries the reading summed over the sample count, capped at 65535 to fit 16 bits. A
  // count of 0 sums as one sample but is still reported as 0. For example, 174 over 8 samples
  // gives 1392.
  const auto sum = static_cast<std::uint32_t>(std::min(65535.0f, std::round(reading * std::max<std::uint16_t>(1, samples))));
  fInput.fill(0);
  // Bytes 0–2, 5–6 and 27–35 carry fixed values that never follow the simulated state.
  Put16(fInput, 0, 0x1234);
  fInput[2] = 0x56;
  Put16(fInput, 3, fDcBus);
  Put16(fInput, 5, 100);
  Put16(fInput, 7, sum);
  Put16(fInput, 9, samples);
  // The third temperature field always reports the raw value for 30 °C.
  Put16(fInput, 11, RawTemperature(fCircuitTemperature));
  Put16(fInput, 13, RawTemperature(fMotorTemperature));
  Put16(fInput, 15, RawTemperature(30.0f));
  // Byte 22 echoes back the drive level last written in output byte 4.
  fInput[22] = fOutput[4];
  std::uint32_t ticks = 0;
  // The roller period is sent as clock ticks per revolution, clock × 60 / rpm, with rpm taken from
  // the speed and the roller circumference. Below 0.01 m/s it is 0, and it is capped at 4e9 to fit
  // 32 bits.
  if (fSpeed > 0.01f) {
    const double rpm = fSpeed * 60.0 / (fConfig.RollerDiameter * kPi);
    ticks = static_cast<std::uint32_t>(std::min(4.0e9, fConfig.RollerTickClock * 60.0 / rpm));
  }
  Put32(fInput, 23, ticks);
  fInput[27] = 0x9A;
  Put32(fInput, 28, 0x11223344);
  Put32(fInput, 32, 0x55667788);
}

// With a manual clock the wait only moves virtual time, so a test runs thousands of cycles without
// sleeping.
void TqtnSimDorvTrainer::Wait(double aSeconds) {
  if (fClock != nullptr) {
    fClock->AdvanceSeconds(aSeconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(aSeconds));
  }
}

// Returns -1 while unplugged. A silent trainer (period ≤ 0) waits the whole timeout and returns 0
// bytes. Otherwise the call waits one period, steps the physics by exactly that period, and
// returns the report behind a zero id.
std::int32_t TqtnSimDorvTrainer::ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  double period = 0;
  {
    std::lock_guard lock(fLock);
    if (!fPlugged) {
      return -1;
    }
    // The period is copied under the lock so that Wait runs with fLock released, letting knobs and
    // writes go ahead during the wait.
    period = fReportPeriod;
  }
  if (period <= 0) {
    Wait(aTimeoutMs / 1000.0);
    return 0;
  }
  Wait(period);
  // The device is checked again because SetPlugged may have unplugged it during the wait.
  std::lock_guard lock(fLock);
  if (!fPlugged) {
    return -1;
  }
  Step(period);
  ++fReads;
  // An empty buffer still steps the physics and counts as a read, but returns 0.
  if (aBuffer.empty()) {
    return 0;
  }
  aBuffer[0] = 0;  // report id
  // The payload is truncated to the space after the id byte. A buffer one byte longer than the
  // report gets all of it, and the call returns the report size + 1.
  const std::size_t n = std::min(aBuffer.size() - 1, fInput.size());
  std::copy_n(fInput.begin(), n, aBuffer.begin() + 1);
  return static_cast<std::int32_t>(n + 1);
}

// The call accepts only a report of exactly qtnDorvReportSize + 1 bytes with id 0 and first
// payload byte 3; anything else returns -1 and leaves fOutput unchanged. The timeout is ignored.
std::int32_t TqtnSimDorvTrainer::WriteReport(std::span<const std::uint8_t> aReport, std::int32_t /*aTimeoutMs*/) {
  std::lock_guard lock(fLock);
  if (!fPlugged || aReport.size() != qtnDorvReportSize + 1 || aReport[0] != 0 || aReport[1] != 3) {
    return -1;
  }
  std::copy(aReport.begin() + 1, aReport.end(), fOutput.begin());
  ++fWrites;
  return static_cast<std::int32_t>(aReport.size());
}

}  // namespace qtn
