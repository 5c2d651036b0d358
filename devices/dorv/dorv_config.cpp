/*
 * Builds the settings for the two roller-trainer models and converts between motor rpm, motor
 * timer periods, roller tick counts and roller speed. CreateCommon derives the speed limits from
 * the electrical and timer constants; CreateV1 and CreateV2 then set each model's drive and torque
 * values. The output record keeps a pointer to its config: SetSpeed slews the requested speed and
 * then asks the config to write the period and drive level into the report. The torque bias
 * calculator keeps the lowest plausible median of the readings, which rises slowly once no lower
 * median comes.
 */
#include "devices/dorv/dorv_config.h"

#include <algorithm>
#include <cmath>

#include "support/text/units.h"

namespace qtn {

namespace {

// Raw reading to degrees Celsius, 27 points from 25 °C in steps of 5.
constexpr std::array<float, 27> kTemperatureRaw{95,  118, 145, 177, 213, 248, 289, 336, 386,
                                                434, 473, 548, 582, 628, 668, 713, 749, 783,
                                                814, 840, 861, 863, 901, 918, 933, 945, 957};

// Interleaves each raw value with its temperature: pairs[0..1] = 95, 25 and pairs[52..53] = 957,
// 155.
yrn::TyrnDataConversionTable TemperatureTable() {
  std::array<float, 54> pairs{};
  for (std::size_t i = 0; i < kTemperatureRaw.size(); ++i) {
    pairs[2 * i] = kTemperatureRaw[i];
    pairs[2 * i + 1] = 25.0f + 5.0f * static_cast<float>(i);
  }
  return yrn::TyrnDataConversionTable::Create(pairs);
}

TqtnDorvConfig CreateCommon() {
  TqtnDorvConfig c;
  c.TemperatureTable = TemperatureTable();
  // Electrical Hz × 120 / poles: with the defaults, 120 Hz gives 3600 rpm and the nominal 60 Hz
  // gives 1800 rpm.
  c.HighestMotorSpeed = c.HighestElectricalFrequency * 120.0f / c.MotorPoles;
  c.NominalMotorSpeed = c.NominalElectricalFrequency * 120.0f / c.MotorPoles;
  // The longest timer period gives 16e6 / 65535 / 180 × 120 / 4 ≈ 40.69 rpm, truncated to 40.
  c.LowestMotorSpeed = std::trunc(c.PeriodToRpm(c.LargestTimerPeriod));
  constexpr float kLowest = 0.8333333f;
  constexpr float kHighest = 19.444444f;
  // The roller speeds derived from the motor limits are held between kLowest and kHighest.
  c.HighestRollerSpeed = std::clamp(c.RpmToSpeed(c.HighestMotorSpeed), kLowest, kHighest);
  c.LowestRollerSpeed = std::clamp(c.RpmToSpeed(c.LowestMotorSpeed), kLowest, kHighest);
  return c;
}

}  // namespace

// Everything except the drive level, bias, model number and torque values comes from CreateCommon.
TqtnDorvConfig TqtnDorvConfig::CreateV1() {
  TqtnDorvConfig c = CreateCommon();
  c.HighestDriveLevel = 63.0f;
  c.DriveBias = 0.1f;
  c.Model = 1;
  c.TorqueConstant = 0.0515281f;
  c.TorquePeakDecay = 0.1f;
  return c;
}

TqtnDorvConfig TqtnDorvConfig::CreateV2() {
  TqtnDorvConfig c = CreateCommon();
  c.HighestDriveLevel = 53.55f;
  c.DriveBias = 0.01f;
  c.Model = 2;
  c.TorqueConstant = 0.0460146f;
  c.TorquePeakDecay = 0.9f;
  return c;
}

float TqtnDorvConfig::RpmToSpeed(float aRpm) const { return yrn::yrnRpmToSpeed(aRpm, RollerDiameter); }

float TqtnDorvConfig::SpeedToRpm(float aSpeed) const { return yrn::yrnSpeedToRpm(aSpeed, RollerDiameter); }

float TqtnDorvConfig::PeriodToRpm(float aPeriod) const {
  // Timer clock / period gives steps per second; / StepsPerCycle gives electrical Hz; × 120 /
  // poles gives rpm.
  return TimerClock / aPeriod / StepsPerCycle * 120.0f / MotorPoles;
}

std::int32_t TqtnDorvConfig::RpmToPeriod(float aRpm) const {
  const float rpm = std::clamp(aRpm, LowestMotorSpeed, HighestMotorSpeed);
  // This inverts PeriodToRpm after clamping to the motor's speed range. For example, 1800 rpm → 60
  // Hz → 10800 steps/s → 16e6 / 10800 ≈ 1481.5, truncated to 1481, minus 1 gives 1480.
  return static_cast<std::int32_t>(std::trunc(TimerClock / ((rpm * MotorPoles / 120.0f) * StepsPerCycle))) - 1;
}

float TqtnDorvConfig::RollerRpm(std::uint32_t aCount) const {
  // A zero count becomes 1, which falls below the lower bound and returns 0, so there is no
  // division by zero. For example, 100,000 ticks at 2 MHz is 20 rev/s, which is 1200 rpm.
  const std::uint32_t count = aCount == 0 ? 1 : aCount;
  if (count > 1'200'000 || count < 10'000) {
    return 0.0f;
  }
  return RollerTickClock / static_cast<float>(count) * 60.0f / PulsesPerRevolution;
}

float TqtnDorvConfig::RollerSpeed(std::uint32_t aCount) const { return RpmToSpeed(RollerRpm(aCount)); }

float TqtnDorvConfig::Temperature(float aRaw) const { return TemperatureTable.Convert(aRaw); }

void TqtnDorvConfig::DriveOutput(float aSpeed, float aBias, TqtnDorvOutputRec& aOutput) {
  const float minimumDrive = Model == 2 ? 0.3f : 0.1f;
  const float rpm = SpeedToRpm(aSpeed);
  const auto period = static_cast<std::uint32_t>(RpmToPeriod(rpm));
  aOutput.Report[2] = static_cast<std::uint8_t>(period & 0xFF);
  aOutput.Report[3] = static_cast<std::uint8_t>((period >> 8) & 0xFF);
  // The caller's bias is clamped by model and overwrites the stored DriveBias.
  DriveBias = std::clamp(aBias, 0.0f, Model == 2 ? 0.25f : 0.15f);
  // For example, V1 at 900 rpm with bias 0.1: 0.5 + 0.1 = 0.6, and 0.6 × 63 = 37.8, stored as 37.
  // At the nominal speed the sum 1.1 is clamped to 1.0, giving 63.
  const float fraction = std::clamp(rpm / NominalMotorSpeed + DriveBias, minimumDrive, 1.0f);
  aOutput.Report[4] = static_cast<std::uint8_t>(std::trunc(fraction * HighestDriveLevel));
}

TqtnDorvOutputRec TqtnDorvOutputRec::Create(TqtnDorvConfig& aConfig) {
  TqtnDorvOutputRec r;
  r.Report.fill(0);
  r.Report[0] = 3;
  r.Config = &aConfig;
  // Passes the config's slew rate, cycle-time bounds and roller-speed bounds, with the lowest
  // roller speed given twice.
  r.Slew = yrn::TyrnSlewLimiterRec::Create(aConfig.SpeedSlewRate, static_cast<float>(aConfig.ShortestCycleTime),
                                           static_cast<float>(aConfig.LongestCycleTime), aConfig.LowestRollerSpeed,
                                           aConfig.HighestRollerSpeed, aConfig.LowestRollerSpeed, false);
  return r;
}

void TqtnDorvOutputRec::SetSpeed(float aSpeed, float aBias, float aTimeStep) {
  Slew.SetTarget(aTimeStep, aSpeed);
  // The drive is computed from the slewed speed, so the report follows the limited speed and not
  // the requested one.
  Config->DriveOutput(Slew.Current, aBias, *this);
}

TqtnFTorqueBiasCalculator TqtnFTorqueBiasCalculator::Create() {
  TqtnFTorqueBiasCalculator r;
  r.Median = yrn::TyrnRollingAverageMedian::Create(7, 6);
  return r;
}

double TqtnFTorqueBiasCalculator::Push(double aReading) {
  double reading = aReading;
  // A reading under 100, or a Minimum under 100 (such as the 0 of a new calculator), sets Minimum
  // and Output to 200 and pushes 200 instead. So the first push always takes this path.
  if (reading < 100.0 || Minimum < 100.0) {
    Minimum = 200.0;
    Output = 200.0;
    reading = 200.0;
  }
  Median.Push(static_cast<float>(reading));
  const double m = Median.Median;
  // Medians below 100 come only from the zeroed window before it holds
  // four readings: they are not torque readings and never become the bias.
  if (m >= 100.0 && Minimum > m) {
    Minimum = m;
    Output = m;
    Count = 0;
  }
  ++Count;
  // After 256 pushes without a new low, Minimum rises by 0.0001 per push. This lets a slightly
  // higher median replace it later; Output holds its value until then.
  if (Count > 256) {
    Minimum += 0.0001;
  }
  return Output;
}

}  // namespace qtn
