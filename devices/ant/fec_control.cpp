/*
 * Builds the eight-byte FE-C control pages and sends them, one acknowledged message at a time, on
 * the trainer's channel. Each page builder clamps its inputs with TruncClamped or std::clamp
 * before Byte splits them into little-endian bytes, so NaN or out-of-range inputs land on a field
 * limit. The controller records which kind of page it sent last, and SendSimulation picks page 55,
 * 51 or 50 from two wrapping counters.
 */
#include "devices/ant/fec_control.h"

#include <algorithm>
#include <cmath>

namespace yrn {

namespace {

// Trunc(aValue) limited to aLow..aHigh (NaN gives aLow).
std::int64_t TruncClamped(double aValue, std::int64_t aLow, std::int64_t aHigh) {
  // The negated test also catches NaN, which fails every comparison: TruncClamped(NaN, 0, 186) and
  // TruncClamped(-3.2, 0, 186) both give 0.
  if (!(aValue >= static_cast<double>(aLow))) return aLow;
  if (aValue >= static_cast<double>(aHigh)) return aHigh;
  return static_cast<std::int64_t>(std::trunc(aValue));
}

std::uint8_t Byte(std::int64_t aValue) { return static_cast<std::uint8_t>(aValue & 0xFF); }

}  // namespace

TyrnAntPage yrnFecPageRequestIdentity() { return {0x46, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x50, 0x01}; }

TyrnAntPage yrnFecPageCalibration() { return {0x01, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }

TyrnAntPage yrnFecPageTargetPower(std::int32_t aWatts) {
  // Example: 250 W gives 1000 quarter-watts, sent as 0xE8 and 0x03 in bytes 6 and 7, while 5000 W
  // is first held at 4000 and sent as 16000.
  const std::int64_t lQuarters = std::clamp<std::int64_t>(aWatts, 0, yrnFecMaxTargetPower) * 4;
  return {0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, Byte(lQuarters), Byte(lQuarters >> 8)};
}

TyrnAntPage yrnFecPageWindResistance(float aWindCoefficient, float aWind, float aDrafting) {
  // Drag area times an air density of 1.275 kg/m³ in 0.01 kg/m (0..1.86).
  const std::int64_t lCoefficient = TruncClamped(aWindCoefficient * 127.49999999999999, 0, 186);
  // Wind in km/h with offset 127 (-127..127 km/h); an unknown wind is calm.
  const std::int64_t lWind = TruncClamped(std::isnan(aWind) ? 127.0 : std::trunc(aWind * 3.6) + 127, 0, 254);
  const std::int64_t lDrafting = TruncClamped(std::round(aDrafting * 100.0), 0, 100);
  // Example: a CdA of 0.5 gives 63 (63.75 cut off), a wind of 5 m/s gives 18 km/h plus 127, so
  // 145, and -5 m/s gives 109.
  return {0x32, 0xFF, 0xFF, 0xFF, 0xFF, Byte(lCoefficient), Byte(lWind), Byte(lDrafting)};
}

std::uint16_t yrnFecGradeWord(float aGrade) {
  const double lGrade = std::isnan(aGrade) ? 0.0 : std::clamp<double>(aGrade, -20.0, 20.0);
  const auto lHundredths = static_cast<std::int32_t>(std::trunc(std::fabs(lGrade) * 100.0));
  // Both 0 and -0 give 20000, 5 % gives 20500 and -3.5 % gives 19650, while 30 % is first held at
  // 20 %, so 22000.
  return static_cast<std::uint16_t>(lGrade > 0 ? 20000 + lHundredths : 20000 - lHundredths);
}

TyrnAntPage yrnFecPageTrackResistance(float aGrade, float aRollingResistance) {
  const std::uint16_t lGrade = yrnFecGradeWord(aGrade);
  // Rolling resistance in 0.00005 (0..0.0127).
  const std::int64_t lCrr = TruncClamped(aRollingResistance * 20000.0, 0, 254);
  return {0x33, 0xFF, 0xFF, 0xFF, 0xFF, Byte(lGrade), Byte(lGrade >> 8), Byte(lCrr)};
}

TyrnAntPage yrnFecPageUserConfiguration(float aTotalWeight, float aWheelDiameter) {
  // Rider weight in 0.01 kg (0..655.34 kg); the bicycle weighs 10 kg
  // (0x0C8 in 0.05 kg over the high nibble of b4 and b5).
  const std::int64_t lUser = TruncClamped((aTotalWeight - yrnFecBicycleWeight) * 100.0, 0, 0xFFFE);
  // Wheel diameter in mm: its last digit as the offset (b4 low nibble), its
  // tenth in 0.01 m (b6, 0..2.54 m).
  const std::int64_t lDiameter = TruncClamped(aWheelDiameter, 0, 2549);
  // Example: a 622 mm diameter puts offset 2 in the low nibble of byte 4 and 62 in byte 6, and a
  // 90 kg total makes the rider field 8000 (0x1F40).
  const auto lOffset = static_cast<std::uint8_t>(lDiameter % 10);
  const std::int64_t lTenths = TruncClamped(aWheelDiameter * 0.1, 0, 254);
  return {0x37, Byte(lUser), Byte(lUser >> 8), 0xFF, static_cast<std::uint8_t>(lOffset | 0x80), 0x0C,
          Byte(lTenths), 0x00};
}

// Assigning a default controller restarts both counters and fSentMode, so the SetMode call that
// follows leaves fModeChanged at 0.
void TyrnFecController::Init(std::shared_ptr<TyrnAntStick> aStick, std::uint8_t aChannelNumber) {
  *this = TyrnFecController{};
  fStick = std::move(aStick);
  fChannelNumber = aChannelNumber;
  SetMode(yrnFecSentNone);
}

void TyrnFecController::SetMode(std::uint8_t aMode) {
  // fModeChanged is 1 only on the call that switches kind, such as a target power after simulation
  // pages; the next call of the same kind sets it back to 0.
  fModeChanged = aMode != fSentMode ? 1 : 0;
  fSentMode = aMode;
}

bool TyrnFecController::Send(const TyrnAntPage& aPage) {
  if (!fStick || !fStick->IsOpen()) return false;
  return yrnAntSendAcknowledged(*fStick, fChannelNumber, aPage);
}

bool TyrnFecController::RequestIdentity() { return Send(yrnFecPageRequestIdentity()); }

bool TyrnFecController::RequestCalibration() {
  SetMode(yrnFecSentPower);
  return Send(yrnFecPageCalibration());
}

bool TyrnFecController::SendTargetPower(std::int32_t aWatts) {
  SetMode(yrnFecSentPower);
  return Send(yrnFecPageTargetPower(aWatts));
}

bool TyrnFecController::SendSimulation(float aWind, float aDrafting, float aWindCoefficient, float aGrade,
                                       float aRollingResistance, float aTotalWeight, float aWheelDiameter,
                                       bool aForceUserConfiguration) {
  SetMode(yrnFecSentSimulation);
  // fCounter55 advances on every call, forced or not, so calls 20, 40 and so on send page 55.
  // fCounter5051 advances only when page 55 is not sent, so the first call after Init gives 1 and
  // page 51, and the next gives 2 and page 50.
  fCounter55 = static_cast<std::uint8_t>(fCounter55 + 1);
  if (aForceUserConfiguration || fCounter55 % 20 == 0) {
    return Send(yrnFecPageUserConfiguration(aTotalWeight, aWheelDiameter));
  }
  fCounter5051 = static_cast<std::uint8_t>(fCounter5051 + 1);
  if (fCounter5051 % 2 == 0) return Send(yrnFecPageWindResistance(aWindCoefficient, aWind, aDrafting));
  return Send(yrnFecPageTrackResistance(aGrade, aRollingResistance));
}

}  // namespace yrn
