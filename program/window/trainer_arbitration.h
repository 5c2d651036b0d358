// Which trainer serves, as a pure function of what the heartbeat reads: the
// CompuTrainer's link flag, the virtual trainer's test mode, the USB
// (Dorv) trainers and the ANT sensor snapshot. The heartbeat applies the
// answer (active session, CompuTrainer worker on or off, virtual trainer
// paused, the no-trainer flag).
#pragma once

#include <cstdint>
#include <optional>

namespace yrn {
struct TyrnAntSensorsState;
}

namespace qtn {

struct TqtnArbitrationInputs {
  bool ComputrainerLinked = false;
  bool TestMode = false;
  bool UsbTrainersPresent = false;
  std::int32_t VirtualSession = 0;
  std::int32_t ComputrainerSession = -1;
  std::int32_t FirstUsbSession = -1;
  // From the ANT snapshot.
  bool StickPresent = false;
  bool AntSourceConfigured = false;  // power, speed-cadence, speed, FE-C or smart trainer
  bool AntConfigHasTrainer = false;  // smart trainer or FE-C device number
};

struct TqtnArbitration {
  std::int32_t ActiveSession = 0;
  bool OtherTrainer = false;
  // Set only while the CompuTrainer is linked: its worker on or off.
  std::optional<bool> ComputrainerWorkerOn;
  bool PauseVirtual = false;
  bool NoTrainer = true;
  // The first USB trainer serves: the current user goes into its session.
  bool UsbTrainerServes = false;
  bool operator==(const TqtnArbitration&) const = default;
};

TqtnArbitration qtnArbitrate(const TqtnArbitrationInputs& aIn);

// The ANT part of the inputs from a snapshot.
void qtnArbitrationAntInputs(const yrn::TyrnAntSensorsState& aSnapshot, TqtnArbitrationInputs& aIn);

}  // namespace qtn
