// Control of an ANT+ fitness-equipment (FE-C) trainer: the control pages it
// takes (target power, wind and track resistance, user configuration,
// calibration, the request for its identity) and the controller that sends
// them as acknowledged messages on the trainer's channel.
//
// Every value is clamped to its field before it is encoded, so nothing
// wraps: a trainer never reads a steep descent for a heavy rider.
//
// Runs on the ANT worker only.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/ant/ant_decoders.h"
#include "devices/ant/ant_low.h"

namespace yrn {

// What the controller sent last.
inline constexpr std::uint8_t yrnFecSentNone = 0;
inline constexpr std::uint8_t yrnFecSentPower = 2;       // target power or calibration
inline constexpr std::uint8_t yrnFecSentSimulation = 3;  // wind, track resistance, user configuration

// Highest target power the trainer takes, W.
inline constexpr std::int32_t yrnFecMaxTargetPower = 4000;
// Bicycle weight of the user configuration, kg.
inline constexpr float yrnFecBicycleWeight = 10.0f;

// The control pages, b0 the page number.
TyrnAntPage yrnFecPageRequestIdentity();   // 70, asking for page 80 once
TyrnAntPage yrnFecPageCalibration();       // 1, spin-down
TyrnAntPage yrnFecPageTargetPower(std::int32_t aWatts);  // 49, 0..4000 W
TyrnAntPage yrnFecPageWindResistance(float aWindCoefficient, float aWind, float aDrafting);  // 50
TyrnAntPage yrnFecPageTrackResistance(float aGrade, float aRollingResistance);              // 51
TyrnAntPage yrnFecPageUserConfiguration(float aTotalWeight, float aWheelDiameter);          // 55
// Grade in 0.01 % with offset 20000, the grade limited to -20..20 %.
std::uint16_t yrnFecGradeWord(float aGrade);

struct TyrnFecController {
  // The one stick of the server; its copy reads as closed once the stick is.
  std::shared_ptr<TyrnAntStick> fStick;
  std::uint8_t fChannelNumber = 0;
  std::uint8_t fCounter5051 = 0;
  std::uint8_t fCounter55 = 0;
  std::uint8_t fSentMode = yrnFecSentNone;
  std::uint8_t fModeChanged = 0;

  // Prepared for the trainer on aChannel of aStick.
  void Init(std::shared_ptr<TyrnAntStick> aStick, std::uint8_t aChannelNumber);
  // Unprepared: nothing is sent.
  void Clear() { *this = TyrnFecController{}; }
  bool Prepared() const { return fStick != nullptr; }
  void SetMode(std::uint8_t aMode);

  // Each sends one page; false when the stick is not open or the write failed.
  bool RequestIdentity();
  bool RequestCalibration();
  bool SendTargetPower(std::int32_t aWatts);
  // Page 55 when aForceUserConfiguration or at every 20th call, otherwise
  // pages 51 and 50 by turns, 51 first.
  bool SendSimulation(float aWind, float aDrafting, float aWindCoefficient, float aGrade,
                      float aRollingResistance, float aTotalWeight, float aWheelDiameter,
                      bool aForceUserConfiguration);

 private:
  bool Send(const TyrnAntPage& aPage);
};

}  // namespace yrn
