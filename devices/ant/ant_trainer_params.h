// What a controllable trainer is asked to do: an ERG target, the parameters
// of a simulated road, or a calibration.
#pragma once

#include <cstdint>

namespace yrn {

inline constexpr std::uint8_t yrnAntTrainerModeErg = 0;
inline constexpr std::uint8_t yrnAntTrainerModeSimulation = 1;
inline constexpr std::uint8_t yrnAntTrainerModeCalibration = 2;

struct TyrnAntTrainerParams {
  std::uint8_t fMode = yrnAntTrainerModeErg;
  float fTargetOrWheel = 0;     // mode 0: target W; mode 1: wheel circumference mm
  float fTotalWeight = 0;       // kg, rider and bike
  float fRollingResistance = 0; // Crr
  float fWindCoefficient = 0;   // CdA, m²
  float fGrade = 0;             // %
  float fWind = 0;              // m/s, positive against the rider

  // Simulation of a flat road: wheel 2086 mm, 90 kg, Crr 0.003, CdA 0.45.
  void SetDefaults() {
    fMode = yrnAntTrainerModeSimulation;
    fTargetOrWheel = 2086.0f;
    fTotalWeight = 90.0f;
    fRollingResistance = 0.003f;
    fWindCoefficient = 0.45f;
    fGrade = 0;
    fWind = 0;
  }
  static TyrnAntTrainerParams TargetPower(float aWatts) {
    TyrnAntTrainerParams lParams;
    lParams.fTargetOrWheel = aWatts;
    return lParams;
  }
  static TyrnAntTrainerParams Simulation(float aWheelCircumference, float aTotalWeight,
                                         float aRollingResistance, float aWindCoefficient,
                                         float aGrade, float aWind) {
    return {yrnAntTrainerModeSimulation, aWheelCircumference, aTotalWeight, aRollingResistance,
            aWindCoefficient, aGrade, aWind};
  }
  static TyrnAntTrainerParams Calibration() {
    TyrnAntTrainerParams lParams;
    lParams.fMode = yrnAntTrainerModeCalibration;
    return lParams;
  }
  bool operator==(const TyrnAntTrainerParams&) const = default;
};

}  // namespace yrn
