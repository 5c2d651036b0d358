// Events of the ANT server: the stick and sensor notices it posts, and the
// configuration, search and trainer-control commands it receives.
#pragma once

#include "devices/ant/ant_config.h"
#include "devices/ant/ant_sensors_state.h"
#include "devices/ant/ant_trainer_params.h"
#include "support/events/event.h"

namespace yrn {

// Posted by the worker while the USB library cannot start.
class TyrnEventNoUsbLib final : public TyrnEvent {};
// Posted by the worker once the USB library started.
class TyrnEventUsbLibLoaded final : public TyrnEvent {};
// Posted by the worker after a failed attempt to open the stick.
class TyrnEventGarminStickNotFound final : public TyrnEvent {};
// Posted by the worker after it opened the stick.
class TyrnEventGarminStickFound final : public TyrnEvent {};

// A publication of the sensor state (a copy, owned by the event).
class TyrnEventAntSensors final : public TyrnEvent {
 public:
  explicit TyrnEventAntSensors(const TyrnAntSensorsState& aState) : fState(aState) {}
  const TyrnAntSensorsState fState;
};

// Posted when a search ends, with the published state.
class TyrnEventAntSearchStopReceipt final : public TyrnEvent {
 public:
  explicit TyrnEventAntSearchStopReceipt(const TyrnAntSensorsState& aState) : fState(aState) {}
  const TyrnAntSensorsState fState;
};

// Received: a new sensor configuration.
class TyrnEventAntConfig final : public TyrnEvent {
 public:
  explicit TyrnEventAntConfig(const TyrnAntConfigRec& aConfig) : fConfig(aConfig) {}
  const TyrnAntConfigRec fConfig;
};

// Received: start or stop the search for sensors.
class TyrnEventAntSearchStart final : public TyrnEvent {};
class TyrnEventAntSearchStop final : public TyrnEvent {};

// Received: a new trainer target.
class TyrnEventAntTrainerControl final : public TyrnEvent {
 public:
  explicit TyrnEventAntTrainerControl(const TyrnAntTrainerParams& aParams) : fParams(aParams) {}
  static std::shared_ptr<TyrnEventAntTrainerControl> CreateTargetPower(float aWatts) {
    return std::make_shared<TyrnEventAntTrainerControl>(TyrnAntTrainerParams::TargetPower(aWatts));
  }
  static std::shared_ptr<TyrnEventAntTrainerControl> CreateSimulation(
      float aWheelCircumference, float aTotalWeight, float aRollingResistance, float aWindCoefficient,
      float aGrade, float aWind) {
    return std::make_shared<TyrnEventAntTrainerControl>(TyrnAntTrainerParams::Simulation(
        aWheelCircumference, aTotalWeight, aRollingResistance, aWindCoefficient, aGrade, aWind));
  }
  static std::shared_ptr<TyrnEventAntTrainerControl> CreateCalibration() {
    return std::make_shared<TyrnEventAntTrainerControl>(TyrnAntTrainerParams::Calibration());
  }
  const TyrnAntTrainerParams fParams;
};

}  // namespace yrn
