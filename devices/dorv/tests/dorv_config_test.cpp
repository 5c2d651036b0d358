// Configuration of the roller trainer: derived constants, conversions at
// their limits, the output report and the torque bias calculator.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/dorv/dorv_config.h"

namespace qtn {
namespace {

TEST(DorvConfigTest, DerivedConstantsOfBothModels) {
  for (const TqtnDorvConfig& c : {TqtnDorvConfig::CreateV1(), TqtnDorvConfig::CreateV2()}) {
    EXPECT_FLOAT_EQ(c.HighestMotorSpeed, 3600.0f);
    EXPECT_FLOAT_EQ(c.NominalMotorSpeed, 1800.0f);
    EXPECT_FLOAT_EQ(c.LowestMotorSpeed, 40.0f);
    EXPECT_NEAR(c.HighestRollerSpeed, 19.444444f, 1e-5f);
    EXPECT_NEAR(c.LowestRollerSpeed, 0.8333333f, 1e-6f);
  }
  const TqtnDorvConfig v1 = TqtnDorvConfig::CreateV1();
  const TqtnDorvConfig v2 = TqtnDorvConfig::CreateV2();
  EXPECT_EQ(v1.Model, 1);
  EXPECT_EQ(v2.Model, 2);
  EXPECT_FLOAT_EQ(v1.HighestDriveLevel, 63.0f);
  EXPECT_FLOAT_EQ(v2.HighestDriveLevel, 53.55f);
  EXPECT_FLOAT_EQ(v1.TorqueConstant, 0.0515281f);
  EXPECT_FLOAT_EQ(v2.TorqueConstant, 0.0460146f);
  EXPECT_FLOAT_EQ(v1.TorquePeakDecay, 0.1f);
  EXPECT_FLOAT_EQ(v2.TorquePeakDecay, 0.9f);
  EXPECT_FLOAT_EQ(v1.DriveBias, 0.1f);
  EXPECT_FLOAT_EQ(v2.DriveBias, 0.01f);
}

TEST(DorvConfigTest, SpeedsToTimerPeriodsAtTheirLimits) {
  const TqtnDorvConfig c = TqtnDorvConfig::CreateV1();
  struct TCase {
    float fKmh;
    std::int32_t fPeriod;
  };
  for (const TCase& t : {TCase{3.0f, 25433}, TCase{30.0f, 2542}, TCase{70.0f, 1089}}) {
    EXPECT_EQ(c.RpmToPeriod(c.SpeedToRpm(t.fKmh / 3.6f)), t.fPeriod) << t.fKmh;
  }
  EXPECT_EQ(c.RpmToPeriod(c.SpeedToRpm(c.LowestRollerSpeed)), 25433);
  EXPECT_EQ(c.RpmToPeriod(10000.0f), 739);  // clamped to 3600 rpm
  EXPECT_EQ(c.RpmToPeriod(3600.0f), 739);
  EXPECT_EQ(c.RpmToPeriod(1.0f), c.RpmToPeriod(40.0f));  // clamped to the lowest motor speed
  EXPECT_NEAR(c.PeriodToRpm(65535.0f), 40.69f, 0.01f);
  EXPECT_NEAR(c.SpeedToRpm(0.8333333f), 104.845f, 0.01f);
  EXPECT_NEAR(c.RpmToSpeed(c.SpeedToRpm(8.0f)), 8.0f, 1e-5f);
}

TEST(DorvConfigTest, RollerPeriodsToSpeed) {
  const TqtnDorvConfig c = TqtnDorvConfig::CreateV1();
  struct TCase {
    std::uint32_t fCount;
    float fRpm;
  };
  for (const TCase& t : {TCase{0, 0}, TCase{1, 0}, TCase{9999, 0}, TCase{10000, 12000}, TCase{100000, 1200},
                         TCase{1200000, 100}, TCase{1200001, 0}, TCase{0xFFFFFFFFu, 0}}) {
    EXPECT_FLOAT_EQ(c.RollerRpm(t.fCount), t.fRpm) << t.fCount;
  }
  EXPECT_NEAR(c.RollerSpeed(100000), 1200.0f * 3.14159265f / 60.0f * 0.1518f, 1e-4f);
}

TEST(DorvConfigTest, TemperatureTableHeldAtBothEnds) {
  const TqtnDorvConfig c = TqtnDorvConfig::CreateV2();
  struct TCase {
    float fRaw;
    float fCelsius;
  };
  for (const TCase& t : {TCase{95, 25}, TCase{957, 155}, TCase{2000, 155}, TCase{50, 25}, TCase{118, 30},
                         TCase{106.5f, 27.5f}, TCase{862, 127.5f}, TCase{386, 65}}) {
    EXPECT_NEAR(c.Temperature(t.fRaw), t.fCelsius, 1e-4f) << t.fRaw;
  }
}

TEST(DorvConfigTest, DriveLevelsAndBiasLimits) {
  struct TCase {
    int fModel;
    float fSpeed;
    float fBias;
    std::uint8_t fLevel;
    float fStoredBias;
  };
  const TCase cases[] = {
      {1, 0.8333333f, 0.0f, 6, 0.0f},        // Trunc(0.1 × 63): the minimum fraction
      {1, 19.444444f, 0.15f, 63, 0.15f},     // Trunc(min(1, 2446.4/1800 + 0.15) × 63)
      {1, 8.3333333f, 1.0f, 46, 0.15f},      // bias clamped to 0.15: (1048.45/1800 + 0.15) × 63 = 46.1
      {1, 8.3333333f, -1.0f, 36, 0.0f},      // bias clamped to 0: 1048.45/1800 × 63 = 36.7
      {2, 0.8333333f, 0.0f, 16, 0.0f},       // Trunc(0.3 × 53.55)
      {2, 8.3333333f, 0.5f, 44, 0.25f},      // (0.5825 + 0.25) × 53.55 = 44.6
      {2, 19.444444f, 0.0f, 53, 0.0f},
  };
  for (const TCase& t : cases) {
    TqtnDorvConfig c = t.fModel == 2 ? TqtnDorvConfig::CreateV2() : TqtnDorvConfig::CreateV1();
    TqtnDorvOutputRec out = TqtnDorvOutputRec::Create(c);
    c.DriveOutput(t.fSpeed, t.fBias, out);
    EXPECT_EQ(out.DriveLevel(), t.fLevel) << t.fModel << " " << t.fSpeed << " " << t.fBias;
    EXPECT_FLOAT_EQ(c.DriveBias, t.fStoredBias);
  }
}

TEST(DorvOutputTest, ReportLayoutByteByByte) {
  TqtnDorvConfig c = TqtnDorvConfig::CreateV1();
  TqtnDorvOutputRec out = TqtnDorvOutputRec::Create(c);
  std::array<std::uint8_t, 64> expected{};
  expected[0] = 3;
  EXPECT_EQ(out.Report, expected);
  EXPECT_FLOAT_EQ(out.CurrentSpeed(), c.LowestRollerSpeed);
  out.AssignFlags(qtnDorvDriveOn | qtnDorvStage3);
  out.SetFlags(qtnDorvCooling);
  out.ClearFlags(qtnDorvDriveOn);
  EXPECT_TRUE(out.TestFlags(qtnDorvStage3 | qtnDorvDriveOn));
  EXPECT_FALSE(out.TestFlags(qtnDorvDriveOn));
  // Held at 3 km/h: period 25433 = 0x6359 little-endian, level 6.
  out.SetSpeed(0.0f, 0.0f, 0.001f);
  expected[1] = 0x30;
  expected[2] = 0x59;
  expected[3] = 0x63;
  expected[4] = 6;
  EXPECT_EQ(out.Report, expected);
  out.AssignFlags(0);
  EXPECT_EQ(out.Flags(), 0);
}

TEST(DorvOutputTest, CommandedSpeedSlewsAtTenKmhPerSecond) {
  TqtnDorvConfig c = TqtnDorvConfig::CreateV1();
  TqtnDorvOutputRec out = TqtnDorvOutputRec::Create(c);
  // From 3 to 30 km/h in 1 ms steps: 27 km/h at 10 km/h per second is 2.7 s.
  int steps = 0;
  while (out.CurrentSpeed() < 8.3333f && steps < 10000) {
    out.SetSpeed(8.3333333f, 0.0f, 0.001f);
    ++steps;
  }
  EXPECT_NEAR(steps, 2700, 3);
  EXPECT_EQ(out.Period(), 2542);
  // Time steps are held to 0.5..10 ms: one 1 s step moves only 10 ms worth.
  TqtnDorvOutputRec other = TqtnDorvOutputRec::Create(c);
  other.SetSpeed(19.0f, 0.0f, 1.0f);
  EXPECT_NEAR(other.CurrentSpeed(), c.LowestRollerSpeed + 0.027777778f, 1e-5f);
  // Never below the lowest roller speed.
  other.SetSpeed(-5.0f, 0.0f, 0.01f);
  other.SetSpeed(-5.0f, 0.0f, 0.01f);
  EXPECT_FLOAT_EQ(other.CurrentSpeed(), c.LowestRollerSpeed);
}

TEST(TorqueBiasTest, LowReadingsAndTheHeldMinimum) {
  TqtnFTorqueBiasCalculator bias = TqtnFTorqueBiasCalculator::Create();
  EXPECT_DOUBLE_EQ(bias.Push(90), 200.0);
  // Steady readings of 170 become the bias once they are the window's median.
  double out = 0;
  for (int i = 0; i < 10; ++i) out = bias.Push(170);
  EXPECT_DOUBLE_EQ(out, 170.0);
  // A higher reading does not replace the minimum at once ...
  for (int i = 0; i < 10; ++i) out = bias.Push(172);
  EXPECT_DOUBLE_EQ(out, 170.0);
  // ... a lower one does.
  for (int i = 0; i < 10; ++i) out = bias.Push(160);
  EXPECT_DOUBLE_EQ(out, 160.0);
  // After 256 pushes without a new minimum the held value creeps up, so a
  // later, slightly higher minimum replaces it.
  for (int i = 0; i < 256 + 2000; ++i) out = bias.Push(165);
  EXPECT_DOUBLE_EQ(out, 160.0);
  EXPECT_GT(bias.Minimum, 160.1);
  for (int i = 0; i < 60000; ++i) out = bias.Push(165);
  EXPECT_DOUBLE_EQ(out, 165.0);
}

}  // namespace
}  // namespace qtn
