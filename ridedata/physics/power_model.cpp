/*
 * Computes air, rolling and climbing forces in double and rounds each to float. The power needed
 * for a speed is their sum times the speed. Step limits the grade to the shared minimum, asks
 * TargetSpeed for the balance speed, and moves the speed part way toward it. Positive acceleration
 * is scaled by power and deceleration has a floor, and speed and step distance are kept
 * non-negative. The minimum grade is a relaxed atomic, so only the value itself is shared, with no
 * ordering against other data.
 */
#include "ridedata/physics/power_model.h"

#include <atomic>

namespace qtn {

namespace {

std::atomic<float> gMinModelGrade{cDefaultMinModelGrade};

constexpr float cApproachFactor = 0.2f;
constexpr float cReferencePower = 200.0f;
constexpr float cMinDeceleration = -0.02f;
constexpr float cSearchEnd = 0.1f;
constexpr int cMaxEvaluations = 101;

}  // namespace

float qtnMinModelGrade() { return gMinModelGrade.load(std::memory_order_relaxed); }

void qtnSetMinModelGrade(float aGrade) { gMinModelGrade.store(aGrade, std::memory_order_relaxed); }

float qtnAeroDragForce(float aCdA, float aAirSpeed) {
  const double v = aAirSpeed;
  // Squaring loses the sign, so the sign of the air speed is applied afterwards and a tail wind
  // pushes the rider.
  const double f = cAirDensityFactor * static_cast<double>(aCdA) * v * v;
  return static_cast<float>(aAirSpeed < 0.0f ? -f : f);
}

float qtnRollingResistanceForce(float aCrr, float aMass) {
  const float crrMass = aCrr * aMass;
  return static_cast<float>(static_cast<double>(crrMass) * cGravity);
}

float qtnGradeForce(float aGradePercent, float aMass) {
  return static_cast<float>(static_cast<double>(aGradePercent) * cGradeFactor *
                            static_cast<double>(aMass));
}

float qtnPowerAtSpeed(float aSpeed, float aWind, float aGradePercent, float aMass, float aCrr,
                      float aCdA, float& aClimbForce, float& aAirForce, float& aRollForce) {
  aClimbForce = qtnGradeForce(aGradePercent, aMass);
  aAirForce = qtnAeroDragForce(aCdA, aSpeed + aWind);
  aRollForce = qtnRollingResistanceForce(aCrr, aMass);
  return (aAirForce + aRollForce + aClimbForce) * aSpeed;
}

float qtnPowerAtSpeed(float aSpeed, float aWind, float aGradePercent, float aMass, float aCrr,
                      float aCdA) {
  float climb, air, roll;
  return qtnPowerAtSpeed(aSpeed, aWind, aGradePercent, aMass, aCrr, aCdA, climb, air, roll);
}

void TqtnVirtualSpeedRec::Init(float aSpeed) {
  Speed = aSpeed;
  Acceleration = 0.0f;
  StepDistance = 0.0f;
}

float TqtnVirtualSpeedRec::TargetSpeed(float aPower, float aGradePercent, float aWind, float aMass,
                                       float aCrr, float aCdA) const {
  // The search starts with a step of 10% of the current speed, at least 0.1 m/s. From 10 m/s the
  // step is 1 and halves on each reversal: 0.5, 0.25, 0.125, then 0.0625, which stops the loop. At
  // most 101 evaluations run.
  float step = 0.1f * Speed;
  if (step < cSearchEnd) step = cSearchEnd;
  float v = Speed;
  bool previousUp = true;
  for (int evaluation = 1;; ++evaluation) {
    const float p = qtnPowerAtSpeed(v, aWind, aGradePercent, aMass, aCrr, aCdA);
    const bool up = p < aPower;  // an exact balance moves down
    v = up ? v + step : v - step;
    // previousUp starts true, so a first move downward halves the step at once.
    if (up != previousUp) step *= 0.5f;
    if (step < cSearchEnd || evaluation >= cMaxEvaluations) break;
    previousUp = up;
  }
  return v;
}

void TqtnVirtualSpeedRec::Step(float aDt, float aPower, float aGradePercent, float aWind,
                               float aMass, float aCrr, float aCdA) {
  const float minGrade = qtnMinModelGrade();
  if (aGradePercent < minGrade) aGradePercent = minGrade;
  const float u = Speed;
  const float target = TargetSpeed(aPower, aGradePercent, aWind, aMass, aCrr, aCdA);
  // The gap is closed at 20% per second. A positive value is scaled by power over 200 W, so at 100
  // W it is halved and at 0 W it becomes 0.
  float a = (target - u) * cApproachFactor;
  if (a > 0.0f) {
    a = a * aPower / cReferencePower;
  } else if (a > cMinDeceleration) {
    a = cMinDeceleration;
  }
  Acceleration = a;
  float speed = u + a * aDt;
  if (speed < 0.0f) speed = 0.0f;
  Speed = speed;
  // The distance is the trapezoid rule: the mean of the old and new speed times aDt.
  float distance = (speed + u) * aDt * 0.5f;
  if (distance < 0.0f) distance = 0.0f;
  StepDistance = distance;
}

}  // namespace qtn
