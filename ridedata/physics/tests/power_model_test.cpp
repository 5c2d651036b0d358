#include "ridedata/physics/power_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qtn {
namespace {

TEST(PowerModelForces, PublishedValues) {
  EXPECT_NEAR(qtnAeroDragForce(0.4f, 5.0f), 6.13f, 1e-5f);
  EXPECT_NEAR(qtnAeroDragForce(0.4f, -5.0f), -6.13f, 1e-5f);
  EXPECT_EQ(qtnAeroDragForce(0.4f, 0.0f), 0.0f);
  EXPECT_NEAR(qtnGradeForce(5.0f, 80.0f), 39.2266f, 1e-4f);
  EXPECT_NEAR(qtnGradeForce(-5.0f, 80.0f), -39.2266f, 1e-4f);
  EXPECT_NEAR(qtnRollingResistanceForce(0.004f, 70.0f), 2.745862f, 1e-5f);
}

TEST(PowerModelForces, PowerAtSpeedSumsForcesAtAirSpeed) {
  float climb = 0, air = 0, roll = 0;
  const float p = qtnPowerAtSpeed(10.0f, 2.0f, 3.0f, 80.0f, 0.004f, 0.3f, climb, air, roll);
  // Air force at 12 m/s: 0.613 * 0.3 * 144 = 26.4816 N.
  EXPECT_NEAR(air, 26.4816f, 1e-4f);
  EXPECT_NEAR(roll, 0.004f * 80.0f * 9.80665f, 1e-5f);
  EXPECT_NEAR(climb, 3.0f * 0.0980665f * 80.0f, 1e-4f);
  EXPECT_NEAR(p, (air + roll + climb) * 10.0f, 1e-3f);
  // A tail wind faster than the rider pushes.
  EXPECT_LT(qtnPowerAtSpeed(2.0f, -10.0f, 0.0f, 80.0f, 0.004f, 0.4f), 0.0f);
}

// Balance speeds worked out by hand from the model's equations: the speed
// where (0.613 CdA v^2 + Crr m g + grade m g/100) v equals the power, the
// grade limited to -20 %.
struct BalanceCase {
  const char* Label;
  float Power, Grade, Wind, Mass, Crr, CdA;
  float Balance;  // m/s
};

const BalanceCase cBalanceCases[] = {
    {"climb 5%", 200, 5, 0, 75, 0.004f, 0.4f, 4.4804f},
    {"flat", 200, 0, 0, 75, 0.004f, 0.4f, 8.9156f},
    {"flat low drag", 250, 0, 0, 80, 0.004f, 0.3f, 10.5647f},
    {"climb 8%", 300, 8, 0, 70, 0.005f, 0.35f, 4.7479f},
    {"steep climb 12%", 400, 12, 0, 90, 0.004f, 0.5f, 3.5315f},
    {"descent -3%", 150, -3, 0, 85, 0.004f, 0.4f, 11.8354f},
    {"head wind", 200, 0, 3, 75, 0.004f, 0.4f, 7.1240f},
    {"tail wind", 200, 0, -3, 75, 0.004f, 0.4f, 10.9187f},
    {"descent -20%", 100, -20, 0, 75, 0.004f, 0.4f, 24.5867f},
    {"descent -30% taken as -20%", 100, -30, 0, 75, 0.004f, 0.4f, 24.5867f},
};

class PowerModelBalance : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(PowerModelBalance, SearchFromNearBalanceFindsIt) {
  const BalanceCase& c = GetParam();
  const float grade = std::max(c.Grade, -20.0f);
  // The search from a speed close to the balance ends within its
  // resolution: it stops once the halved step is below 0.1 m/s, so the last
  // step it took was below 0.2 m/s.
  for (float offset : {-0.5f, 0.0f, 0.5f}) {
    TqtnVirtualSpeedRec rec;
    rec.Init(c.Balance + offset);
    EXPECT_NEAR(rec.TargetSpeed(c.Power, grade, c.Wind, c.Mass, c.Crr, c.CdA), c.Balance, 0.2f)
        << c.Label << " from " << c.Balance + offset;
  }
}

TEST_P(PowerModelBalance, ApproachFromRestIn10msSteps) {
  const BalanceCase& c = GetParam();
  TqtnVirtualSpeedRec rec = TqtnVirtualSpeedRec::Empty();
  float previous = 0.0f;
  double distance = 0.0;
  for (int i = 0; i < 30000; ++i) {  // 300 s
    rec.Step(0.01f, c.Power, c.Grade, c.Wind, c.Mass, c.Crr, c.CdA);
    ASSERT_GE(rec.Speed, 0.0f);
    ASSERT_GE(rec.StepDistance, 0.0f);
    // Far below the balance the speed only rises.
    if (rec.Speed < c.Balance - 0.2f) {
      ASSERT_GE(rec.Speed, previous) << c.Label << " step " << i;
    }
    previous = rec.Speed;
    distance += rec.StepDistance;
  }
  EXPECT_NEAR(rec.Speed, c.Balance, 0.1f) << c.Label;
  EXPECT_GT(distance, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerModelBalance, ::testing::ValuesIn(cBalanceCases));

TEST(PowerModelStep, ApproachFollowsTheGapScaledByPower) {
  // 200 W on 5 % (balance 4.4804 m/s): from rest the search walks up in
  // 0.1 m/s steps, passes the balance at 4.5, steps back to 4.4 and stops;
  // the acceleration is 0.2 x 4.4 x 200/200.
  TqtnVirtualSpeedRec rec;
  rec.Init(0.0f);
  rec.Step(0.01f, 200, 5, 0, 75, 0.004f, 0.4f);
  EXPECT_NEAR(rec.Acceleration, 0.2f * 4.4f, 1e-4f);
  EXPECT_NEAR(rec.Speed, rec.Acceleration * 0.01f, 1e-6f);
  EXPECT_NEAR(rec.StepDistance, rec.Speed * 0.01f * 0.5f, 1e-8f);
  // Toward a higher speed the acceleration is scaled by power / 200.
  for (float power : {200.0f, 100.0f, 50.0f}) {
    TqtnVirtualSpeedRec step;
    step.Init(2.0f);
    const float target = step.TargetSpeed(power, 0, 0, 75, 0.004f, 0.4f);
    ASSERT_GT(target, 2.0f);
    step.Step(0.01f, power, 0, 0, 75, 0.004f, 0.4f);
    EXPECT_FLOAT_EQ(step.Acceleration, (target - 2.0f) * 0.2f * power / 200.0f) << power;
  }
  // Toward a lower speed it is 0.2 x gap, unscaled.
  TqtnVirtualSpeedRec slow;
  slow.Init(12.0f);
  const float target = slow.TargetSpeed(100, 0, 0, 75, 0.004f, 0.4f);
  slow.Step(0.01f, 100, 0, 0, 75, 0.004f, 0.4f);
  EXPECT_FLOAT_EQ(slow.Acceleration, (target - 12.0f) * 0.2f);
}

TEST(PowerModelStep, AtBalanceDeceleratesByMinimum) {
  // Pick the power that the search at 8 m/s on the flat meets exactly: the
  // first evaluation is then a balance and moves down.
  const float power = qtnPowerAtSpeed(8.0f, 0, 0, 75, 0.004f, 0.4f);
  TqtnVirtualSpeedRec rec;
  rec.Init(8.0f);
  const float target = rec.TargetSpeed(power, 0, 0, 75, 0.004f, 0.4f);
  EXPECT_LE(target, 8.0f);
  EXPECT_GT(target, 7.8f);
  rec.Step(0.01f, power, 0, 0, 75, 0.004f, 0.4f);
  EXPECT_FLOAT_EQ(rec.Acceleration, -0.02f);
  EXPECT_FLOAT_EQ(rec.Speed, 8.0f - 0.02f * 0.01f);
}

TEST(PowerModelStep, SearchAtRestStartsWithTenthOfMetrePerSecond) {
  // From rest against a 0.25 m/s balance the search walks up in 0.1 m/s
  // steps, turns at 0.3 and stops once the step halves below 0.1.
  const float power = qtnPowerAtSpeed(0.25f, 0, 0, 75, 0.004f, 0.4f);
  TqtnVirtualSpeedRec rec;
  rec.Init(0.0f);
  EXPECT_NEAR(rec.TargetSpeed(power, 0, 0, 75, 0.004f, 0.4f), 0.2f, 1e-6f);
}

TEST(PowerModelStep, ZeroPowerNeverAccelerates) {
  for (float grade : {0.0f, -5.0f, -15.0f, -20.0f, -30.0f}) {
    for (float start : {0.0f, 3.0f, 12.0f}) {
      TqtnVirtualSpeedRec rec;
      rec.Init(start);
      for (int i = 0; i < 2000; ++i) {
        const float before = rec.Speed;
        rec.Step(0.01f, 0.0f, grade, 0.0f, 75.0f, 0.004f, 0.4f);
        ASSERT_LE(rec.Speed, before) << "grade " << grade << " start " << start;
        ASSERT_GE(rec.Speed, 0.0f);
        ASSERT_GE(rec.StepDistance, 0.0f);
      }
    }
  }
}

TEST(PowerModelStep, GradeBelowMinimumUsesMinimum) {
  TqtnVirtualSpeedRec a, b;
  a.Init(10.0f);
  b.Init(10.0f);
  for (int i = 0; i < 500; ++i) {
    a.Step(0.01f, 150, -30, 0, 75, 0.004f, 0.4f);
    b.Step(0.01f, 150, -20, 0, 75, 0.004f, 0.4f);
  }
  EXPECT_EQ(a.Speed, b.Speed);
  // A raised minimum model grade limits the descent further.
  qtnSetMinModelGrade(5.0f);
  TqtnVirtualSpeedRec c, d;
  c.Init(5.0f);
  d.Init(5.0f);
  c.Step(0.01f, 200, -10, 0, 75, 0.004f, 0.4f);
  d.Step(0.01f, 200, 5, 0, 75, 0.004f, 0.4f);
  qtnSetMinModelGrade(cDefaultMinModelGrade);
  EXPECT_EQ(c.Speed, d.Speed);
  EXPECT_EQ(qtnMinModelGrade(), -20.0f);
}

TEST(PowerModelStep, SpeedAndDistanceNeverNegative) {
  TqtnVirtualSpeedRec rec;
  rec.Init(0.05f);
  // A steep climb with no power: the speed falls to 0 and stays there.
  for (int i = 0; i < 100; ++i) rec.Step(0.5f, 0.0f, 20.0f, 0.0f, 80.0f, 0.004f, 0.4f);
  EXPECT_EQ(rec.Speed, 0.0f);
  EXPECT_EQ(rec.StepDistance, 0.0f);
}

}  // namespace
}  // namespace qtn
