/*
 * Copies the parts of the trainer state that the Dorv page shows into one flat value record. It
 * also scores the slope calibration's progress: two power parts and two stability parts of up to
 * 250 each, summed and rounded up to 1000 near the end.
 */
#include "pages/calibration/dorv_calibration.h"

#include <algorithm>
#include <cmath>

namespace qtn {

TqtnDorvPageValues qtnDorvPageValues(const TqtnTrainerStateRec& aState) {
  const TqtnDorvStateBlock& d = aState.Dorv;
  TqtnDorvPageValues v;
  v.Connection = aState.DeviceStatus;
  v.TrainerKind = aState.TrainerKind;
  v.MeasuredSpeed = aState.MeasuredSpeed;
  v.A = aState.PowerAverages[3];
  v.SpreadA = aState.DorvPower[0];
  v.B = aState.DorvPower[3];
  v.SpreadB = aState.DorvPower[4];
  v.C = d.UncorrectedPower30s;
  v.DcBusRaw = d.DcBusLowPassed;
  v.DcMotorRaw = d.DcMotorLowPassed;
  v.Scale = d.VoltsPerCount;
  v.InstantTorque = d.TorqueReading;
  v.AveragedTorque = d.TorqueLowPassed;
  v.CurrentTorque = d.TorqueMean10s;
  v.Brake = d.BrakeAverage1s;
  v.CircuitTemp = d.CircuitTempTable;
  v.MotorTemp = d.MotorTemp;
  v.BallastTemp = d.BallastTemp;
  v.SlopeCorrection = d.Correction;
  // Any nonzero PowerStageOff value counts as off.
  v.SupplyFine = d.PowerStageOff != 0;
  return v;
}

namespace {

// 1 - stability: the spread relative to the power, or 1 when it cannot be
// judged.
double Unsteadiness(float aPower, float aSpread) {
  if (!std::isfinite(aPower) || !std::isfinite(aSpread)) return 1.0;
  // The spread is taken as a share of the power and clamped to 0..1. For example, 100 W with a
  // spread of 20 gives 0.2. A negative spread clamps to 0, which counts as full stability.
  if (std::fabs(aSpread) > 0.1f && aPower > 10.0f) return std::clamp(static_cast<double>(aSpread) / aPower, 0.0, 1.0);
  return 1.0;
}

std::int32_t Part(double aFraction) {
  if (!std::isfinite(aFraction)) return 0;
  // Rounds to the nearest point, so a whole fraction is worth 250 and a non-finite one is worth 0.
  return static_cast<std::int32_t>(std::lround(aFraction * 250.0));
}

}  // namespace

std::int32_t qtnDorvSlopeProgress(float aA, float aSpreadA, float aB, float aSpreadB) {
  const double rA = Unsteadiness(aA, aSpreadA);
  const double rB = Unsteadiness(aB, aSpreadB);
  // Worked example: A = 150 W with spread 15 gives 250 + 225. B = 75 W with spread 15 gives 125 +
  // 200. The progress is 800.
  std::int32_t lProgress = Part(std::clamp(aA / 150.0, 0.0, 1.0)) + Part(std::clamp(aB / 150.0, 0.0, 1.0)) +
                           Part(1.0 - rA) + Part(1.0 - rB);
  // Scores from 980 to 999 are reported as complete.
  if (lProgress >= 980) lProgress = 1000;
  return lProgress;
}

}  // namespace qtn
