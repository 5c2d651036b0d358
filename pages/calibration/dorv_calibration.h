// What the Dorv calibration page reads of the trainer state, and the pure
// rules of its torque slope calibration.
#pragma once

#include <cstdint>

#include "ridedata/session/shared_session.h"

namespace qtn {

// The page's view of a Dorv trainer state. qtnDorvPageValues maps the
// controller's published state onto it:
// - Connection: the device status (2 connected).
// - A: the trainer's 30-s power average, SpreadA the deviation of its 30-s
//   average; B: the power meter's 30-s average, SpreadB its deviation; C:
//   the trainer's 30-s power without the power-meter correction. The slope
//   calibration compares B with A.
// - DcBusRaw, DcMotorRaw: the low-passed DC bus and DC motor readings;
//   Scale: the controller's volts per count.
// - InstantTorque: the torque reading of the last report; AveragedTorque:
//   the low-passed torque reading; CurrentTorque: the 10-s mean of it.
// - Brake: the 1-s brake average (0..255).
// - CircuitTemp, MotorTemp, BallastTemp: degrees Celsius.
// - SlopeCorrection: the controller's power-meter correction.
// - SupplyFine: the power stage is off, so the supply values need no
//   watching (the torque, at rest, does).
struct TqtnDorvPageValues {
  std::uint8_t Connection = 0;
  std::uint8_t TrainerKind = 0;
  float MeasuredSpeed = 0;
  float A = 0, SpreadA = 0, B = 0, SpreadB = 0, C = 0;
  float DcBusRaw = 0, DcMotorRaw = 0, Scale = 0;
  float InstantTorque = 0, AveragedTorque = 0, CurrentTorque = 0;
  float Brake = 0;
  float CircuitTemp = 0, MotorTemp = 0, BallastTemp = 0;
  float SlopeCorrection = 0;
  bool SupplyFine = false;
};
TqtnDorvPageValues qtnDorvPageValues(const TqtnTrainerStateRec& aState);

// The slope calibration's current progress (0..1000) from A and B with
// their spreads: each power counts up to 250 at 150 W, each stability
// (1 - spread / power, clamped) up to 250; a spread within 0.1 of 0 or a
// power of 10 W or less counts no stability; 980 or more is 1000.
std::int32_t qtnDorvSlopeProgress(float aA, float aSpreadA, float aB, float aSpreadB);

// The slope calibration's lowest power for a sample, W.
inline constexpr float cDorvSlopeMinPower = 150.0f;
inline constexpr std::int32_t cDorvSlopeSamples = 30;

// The offset calibration's drive speeds (50 and 10 km/h) and phase times.
inline constexpr float cDorvHighSpeed = 13.888889f;
inline constexpr float cDorvLowSpeed = 2.7777779f;
inline constexpr std::int64_t cDorvSettleMs = 6000;
inline constexpr std::int64_t cDorvPhaseMs = 20000;

}  // namespace qtn
