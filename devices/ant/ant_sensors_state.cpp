/*
 * Chooses one value for power, cadence and speed out of the many readings the state holds. Each
 * accessor walks a fixed priority: the dedicated sensor first, then combined or power-meter
 * sources, then trainers. The device-number helpers report the first paired device in a similar
 * order. Clear resets the readings but keeps pairing search results and configuration.
 */
#include "devices/ant/ant_sensors_state.h"

#include <initializer_list>

namespace yrn {

namespace {

// Returns the first nonzero device number in the given order. Example: power meter 0 and smart
// trainer 1234 give 1234.
std::uint16_t FirstDeviceNumber(const TyrnAntSensorsState& aState, std::initializer_list<TyrnAntSlot> aSlots) {
  for (const TyrnAntSlot lSlot : aSlots) {
    if (aState.DeviceNumber(lSlot) != 0) return aState.DeviceNumber(lSlot);
  }
  return 0;
}

}  // namespace

// Any field not copied into lFresh takes its default, so a kept field must be listed here.
void TyrnAntSensorsState::Clear() {
  TyrnAntSensorsState lFresh;
  lFresh.fFoundDevices = std::move(fFoundDevices);
  lFresh.fFecSpeedCondition = fFecSpeedCondition;
  lFresh.fFecCalibrationRunning = fFecCalibrationRunning;
  lFresh.fFecCalibrationResult = fFecCalibrationResult;
  lFresh.fConfig = fConfig;
  *this = std::move(lFresh);
}

// The priority is power meter, then smart trainer, then FE-C trainer, each only while its slot is
// live.
std::uint16_t TyrnAntSensorsState::Power() const {
  if (Live(yrnAntSlotPowerMeter)) return fPowerMeterPower;
  if (Live(yrnAntSlotSmartTrainer)) return fSmartTrainerPower;
  if (Live(yrnAntSlotFecTrainer)) return fFecPower;
  return 0;
}

bool TyrnAntSensorsState::HasPower() const {
  return Live(yrnAntSlotPowerMeter) || Live(yrnAntSlotFecTrainer) || Live(yrnAntSlotSmartTrainer);
}

std::uint16_t TyrnAntSensorsState::PowerDeviceNumber() const {
  return FirstDeviceNumber(*this, {yrnAntSlotPowerMeter, yrnAntSlotSmartTrainer, yrnAntSlotFecTrainer});
}

std::uint8_t TyrnAntSensorsState::Cadence() const {
  if (Live(yrnAntSlotCadence)) return fCadenceSensorCadence;
  if (fCombinedCadenceValid != 0) return fCombinedCadence;
  if (Live(yrnAntSlotPowerMeter)) return PowerMeterCadence();
  if (fFecCadenceValid != 0) return fFecCadence;
  return 0;
}

// With aOnlyDedicatedSensors set, only the cadence sensor or a valid combined sensor counts.
bool TyrnAntSensorsState::HasCadence(bool aOnlyDedicatedSensors) const {
  if (Live(yrnAntSlotCadence) || fCombinedCadenceValid != 0) return true;
  return !aOnlyDedicatedSensors && (Live(yrnAntSlotPowerMeter) || fFecCadenceValid != 0);
}

std::uint16_t TyrnAntSensorsState::CadenceDeviceNumber() const {
  return FirstDeviceNumber(*this, {yrnAntSlotCadence, yrnAntSlotSpeedCadence, yrnAntSlotPowerMeter,
                                   yrnAntSlotSmartTrainer, yrnAntSlotFecTrainer});
}

// CTF is tried first, then pages 16 to 18. A reading of 0 counts as absent, so a true zero cadence
// falls through to the next source.
std::uint8_t TyrnAntSensorsState::PowerMeterCadence() const {
  for (const std::size_t lIndex : {kCadenceCtf, kCadencePage16, kCadencePage17, kCadencePage18}) {
    if (fPowerMeterCadences[lIndex] != 0) return fPowerMeterCadences[lIndex];
  }
  return 0;
}

// The wheel speeds of the power meter and smart trainer count only with their valid flags, but the
// FE-C speed counts whenever its slot is live.
float TyrnAntSensorsState::Speed() const {
  if (Live(yrnAntSlotSpeed)) return fSpeedSensorSpeed;
  if (fCombinedSpeedValid != 0) return fCombinedSpeed;
  if (fPowerMeterWheelSpeedValid != 0) return fPowerMeterWheelSpeed;
  if (fSmartTrainerWheelSpeedValid != 0) return fSmartTrainerWheelSpeed;
  if (Live(yrnAntSlotFecTrainer)) return fFecSpeed;
  return 0;
}

bool TyrnAntSensorsState::HasSpeed(bool aOnlyDedicatedSensors) const {
  if (Live(yrnAntSlotSpeed) || fCombinedSpeedValid != 0) return true;
  return !aOnlyDedicatedSensors && (fPowerMeterWheelSpeedValid != 0 ||
                                    fSmartTrainerWheelSpeedValid != 0 || fFecSpeedValid != 0);
}

std::uint16_t TyrnAntSensorsState::SpeedDeviceNumber() const {
  return FirstDeviceNumber(*this, {yrnAntSlotSpeed, yrnAntSlotSpeedCadence, yrnAntSlotPowerMeter,
                                   yrnAntSlotSmartTrainer, yrnAntSlotFecTrainer});
}

// Example: manufacturer 32 and model 100 give "ANT+™ Trainer (32/100)". If either is 0, only the
// plain name is used.
std::string TyrnAntSensorsState::TrainerCaption() const {
  std::string lCaption = "ANT+\u2122 Trainer";
  if (HasTrainerIdentity()) {
    lCaption += " (" + std::to_string(fFecManufacturerId) + "/" + std::to_string(fFecModelNumber) + ")";
  }
  return lCaption;
}

}  // namespace yrn
