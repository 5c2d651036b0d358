// The ANT sensor state: current readings, stick status and pairing, as the
// server publishes them. Consumers get copies and pick the best live source
// through the accessors.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devices/ant/ant_config.h"

namespace yrn {

struct TyrnAntSensorSlotState {
  TyrnAntSearchRec fDevice;
  std::uint8_t fLive = 0;
};

inline constexpr std::uint16_t yrnAntUnknownManufacturer = 0xFFFF;

struct TyrnAntSensorsState {
  std::uint8_t fStickPresent = 0;
  std::string fStatusText;
  std::uint8_t fSearching = 0;
  std::int64_t fSearchElapsed = 0;  // ms
  TyrnAntSearchList fFoundDevices;
  std::array<TyrnAntSensorSlotState, yrnAntSlotCount> fSlots{};
  std::uint8_t fHeartRate = 0;
  std::uint16_t fPowerMeterPower = 0;
  // Cadences reported with pages 16, 17, 18 and the crank-torque-frequency page.
  std::array<std::uint8_t, 4> fPowerMeterCadences{};
  std::uint8_t fPowerMeterHasCadence = 0;
  std::uint8_t fPowerMeterWheelSpeedValid = 0;
  float fPowerMeterWheelSpeed = 0;
  std::uint8_t fCtfSeen = 0;
  std::uint16_t fLearnedSrmOffset = yrnAntDefaultSrmOffset;
  std::uint16_t fSmartTrainerPower = 0;
  std::uint8_t fSmartTrainerWheelSpeedValid = 0;
  float fSmartTrainerWheelSpeed = 0;
  std::uint8_t fCombinedSpeedValid = 0;
  float fCombinedSpeed = 0;
  std::uint8_t fCombinedCadenceValid = 0;
  std::uint8_t fCombinedCadence = 0;
  std::uint8_t fCadenceSensorCadence = 0;
  float fSpeedSensorSpeed = 0;
  std::uint8_t fFecCadenceValid = 0;
  std::uint8_t fFecCadence = 0;
  float fFecSpeed = 0;
  std::uint8_t fFecSpeedValid = 0;
  std::uint16_t fFecPower = 0;
  std::uint16_t fFecManufacturerId = 0;
  std::uint16_t fFecModelNumber = 0;
  std::uint8_t fFecHardwareRevision = 0;
  std::uint8_t fFecSpeedCondition = 0;  // 0 n/a, 1 too low, 2 correct
  std::uint8_t fFecCalibrationRunning = 0;
  std::uint8_t fFecCalibrationResult = 0;  // 0 none, 1 finished, 2 failed
  TyrnAntConfigRec fConfig;

  // Indexes into fPowerMeterCadences.
  static constexpr std::size_t kCadencePage16 = 0;
  static constexpr std::size_t kCadencePage17 = 1;
  static constexpr std::size_t kCadencePage18 = 2;
  static constexpr std::size_t kCadenceCtf = 3;

  bool Live(TyrnAntSlot aSlot) const { return fSlots[aSlot].fLive != 0; }
  std::uint16_t DeviceNumber(TyrnAntSlot aSlot) const { return fSlots[aSlot].fDevice.fDeviceNumber; }

  // Readings from the stick present flag to the FE-C hardware revision
  // become 0 or empty, the learned offset 420; the found devices, the FE-C
  // calibration fields and the configuration copy stay.
  void Clear();
  std::uint16_t Power() const;
  bool HasPower() const;
  std::uint16_t PowerDeviceNumber() const;
  std::uint8_t Cadence() const;
  bool HasCadence(bool aOnlyDedicatedSensors) const;
  std::uint16_t CadenceDeviceNumber() const;
  std::uint8_t PowerMeterCadence() const;
  float Speed() const;
  bool HasSpeed(bool aOnlyDedicatedSensors) const;
  std::uint16_t SpeedDeviceNumber() const;
  bool HasTrainerIdentity() const { return fFecManufacturerId != 0 && fFecModelNumber != 0; }
  bool IsFecTrainer2800() const {
    return HasTrainerIdentity() && fFecManufacturerId == 89 && fFecModelNumber == 2800;
  }
  std::string TrainerCaption() const;
  void ClearPowerMeterCadences() { fPowerMeterCadences.fill(0); }
};

}  // namespace yrn
