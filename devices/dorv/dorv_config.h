// Hardware constants of the maker's motor-driven roller trainer (models V1
// and V2) with the conversions the controller needs, the output-report
// builder, and the torque bias calculator.
//
// Speeds are m/s at the roller surface, motor speeds rpm.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "support/math/numeric.h"

namespace qtn {

struct TqtnDorvOutputRec;

struct TqtnDorvConfig {
  float TimerClock = 16'000'000.0f;  // Hz of the motor timer
  float MotorPoles = 4.0f;
  float StepsPerCycle = 180.0f;  // timer periods per electrical revolution
  float RollerDiameter = 0.1518f;  // m
  float LargestTimerPeriod = 65535.0f;
  float HighestElectricalFrequency = 120.0f;  // Hz
  float NominalElectricalFrequency = 60.0f;  // Hz
  float HighestDriveLevel = 63.0f;
  float DriveBias = 0.1f;  // rewritten by every drive computation
  float PulsesPerRevolution = 1.0f;
  float RollerTickClock = 2'000'000.0f;  // Hz
  yrn::TyrnDataConversionTable TemperatureTable;
  float DefaultVoltsPerCount = 0.8089887f;  // 360 / 445
  std::int32_t Model = 1;
  float HighestMotorSpeed = 0;  // rpm
  float LowestMotorSpeed = 0;  // rpm
  float NominalMotorSpeed = 0;  // rpm
  float LowestRollerSpeed = 0;  // m/s
  float HighestRollerSpeed = 0;  // m/s
  float SpeedSlewRate = 2.7777778f;  // m/s per second
  float StartSpeed = 1.3888889f;  // m/s
  double ShortestCycleTime = 0.0005;  // s
  double LongestCycleTime = 0.01;  // s
  std::array<double, 4> StartUpSteps{0.2, 0.4, 0.6, 1.0};  // s
  float TorqueOffsetLowSpeed = 174.0f;
  float TorqueOffsetHighSpeed = 150.0f;
  float TorqueConstant = 0.0515281f;
  float TorquePeakDecay = 0.1f;

  static TqtnDorvConfig CreateV1();
  static TqtnDorvConfig CreateV2();

  float RpmToSpeed(float aRpm) const;
  float SpeedToRpm(float aSpeed) const;
  float PeriodToRpm(float aPeriod) const;
  std::int32_t RpmToPeriod(float aRpm) const;
  // aCount: the roller's revolution period in ticks of the roller clock.
  float RollerRpm(std::uint32_t aCount) const;
  float RollerSpeed(std::uint32_t aCount) const;
  float Temperature(float aRaw) const;
  // The drive computation: period and drive level for aSpeed into the
  // output's report; stores the clamped bias in DriveBias.
  void DriveOutput(float aSpeed, float aBias, TqtnDorvOutputRec& aOutput);
};

inline constexpr std::size_t qtnDorvReportSize = 64;

// Output flag bits (byte 1 of the output report).
inline constexpr std::uint8_t qtnDorvDriveOn = 0x01;
inline constexpr std::uint8_t qtnDorvReset = 0x02;
inline constexpr std::uint8_t qtnDorvStage1 = 0x04;
inline constexpr std::uint8_t qtnDorvStage2 = 0x08;
inline constexpr std::uint8_t qtnDorvCooling = 0x10;
inline constexpr std::uint8_t qtnDorvStage3 = 0x20;

// The 64-byte output report: [0] 3, [1] flags, [2..3] motor timer period
// (little-endian), [4] drive level, the rest 0.
struct TqtnDorvOutputRec {
  std::array<std::uint8_t, qtnDorvReportSize> Report{};
  TqtnDorvConfig* Config = nullptr;
  yrn::TyrnSlewLimiterRec Slew;

  // aConfig must outlive the record.
  static TqtnDorvOutputRec Create(TqtnDorvConfig& aConfig);
  void AssignFlags(std::uint8_t aBits) { Report[1] = aBits; }
  void SetFlags(std::uint8_t aBits) { Report[1] = static_cast<std::uint8_t>(Report[1] | aBits); }
  void ClearFlags(std::uint8_t aBits) { Report[1] = static_cast<std::uint8_t>(Report[1] & ~aBits); }
  bool TestFlags(std::uint8_t aBits) const { return (Report[1] & aBits) != 0; }
  std::uint8_t Flags() const { return Report[1]; }
  // Slews the commanded speed toward aSpeed and writes period and drive level.
  void SetSpeed(float aSpeed, float aBias, float aTimeStep);
  float CurrentSpeed() const { return Slew.Current; }
  std::uint16_t Period() const { return static_cast<std::uint16_t>(Report[2] | (Report[3] << 8)); }
  std::uint8_t DriveLevel() const { return Report[4]; }
  std::span<const std::uint8_t> ReportBytes() const { return Report; }
};

// The lowest median torque reading seen (held value creeps up slowly).
struct TqtnFTorqueBiasCalculator {
  yrn::TyrnRollingAverageMedian Median;
  std::int32_t Count = 0;
  double Minimum = 0;
  double Output = 0;

  static TqtnFTorqueBiasCalculator Create();
  double Push(double aReading);
};

}  // namespace qtn
