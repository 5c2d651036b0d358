// Cycling power model: the forces on a rider on a road, the power needed to
// hold a speed, and a stepper that moves a speed toward the speed at which
// the needed power equals the rider's power.
#pragma once

namespace qtn {

// Half the air density in kg/m^3: air force = 0.613 * CdA * v^2.
inline constexpr double cAirDensityFactor = 0.613;
// Standard gravity in m/s^2 (rolling force).
inline constexpr double cGravity = 9.80665;
// Gravity / 100, for a grade given in per cent.
inline constexpr double cGradeFactor = 0.0980665;
// Lowest grade the stepper uses when the program starts.
inline constexpr float cDefaultMinModelGrade = -20.0f;

// The process-wide minimum model grade. Trainer workers read it while the
// renderer writes it, so it is kept in an atomic.
float qtnMinModelGrade();
void qtnSetMinModelGrade(float aGrade);
// The same value under the name the ride screen uses: the route's lowest
// grade, -20 % unless set for the route being ridden.
inline float qtnRouteMinGrade() { return qtnMinModelGrade(); }
inline void qtnSetRouteMinGrade(float aGrade) { qtnSetMinModelGrade(aGrade); }

// Air force in N: 0.613 * CdA * airSpeed^2, negative when the air speed is
// (a tail wind faster than the rider pushes). Double precision, rounded to
// float.
float qtnAeroDragForce(float aCdA, float aAirSpeed);
// Rolling force in N: (Crr * mass, in float) * 9.80665, rounded to float.
float qtnRollingResistanceForce(float aCrr, float aMass);
// Climbing force in N: grade% * 0.0980665 * mass (small-angle form).
float qtnGradeForce(float aGradePercent, float aMass);
// Power in W needed to hold aSpeed: (air + rolling + climbing) * speed, the
// air force taken at speed + wind. The three forces are returned too.
float qtnPowerAtSpeed(float aSpeed, float aWind, float aGradePercent, float aMass, float aCrr,
                      float aCdA, float& aClimbForce, float& aAirForce, float& aRollForce);
float qtnPowerAtSpeed(float aSpeed, float aWind, float aGradePercent, float aMass, float aCrr,
                      float aCdA);

// The simulated speed of one controller or simulation.
struct TqtnVirtualSpeedRec {
  float Speed = 0.0f;         // m/s, never negative
  float Acceleration = 0.0f;  // m/s^2 applied in the last step
  float StepDistance = 0.0f;  // m covered in the last step, never negative

  static TqtnVirtualSpeedRec Empty() { return {}; }
  void Init(float aSpeed);
  // Advances the speed by aDt seconds at aPower watts.
  void Step(float aDt, float aPower, float aGradePercent, float aWind, float aMass, float aCrr,
            float aCdA);
  // The balance speed the step aims at (the bisection of one step), from
  // the current speed; the grade is already limited by the minimum grade.
  float TargetSpeed(float aPower, float aGradePercent, float aWind, float aMass, float aCrr,
                    float aCdA) const;
};

}  // namespace qtn
