/*
 * Builds and queries a workout timeline. Steps arrive through Add, AddRec or AddFlat, and all of
 * them end in AddFlat, which places each step right after the previous one and keeps TotalMinutes
 * and MaxTarget current. TargetAt and SecondsLeftInStep scan the steps in order to find the one
 * holding an elapsed time. SetAllTargets and ScaleAll rewrite every step's targets within the
 * clamp, then rebuild MaxTarget.
 */
#include "pages/workouts/workout_flat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qtn {

namespace {

float ClampTarget(float aValue) {
  if (aValue < TqtnWorkoutFlat::cMinTarget) return TqtnWorkoutFlat::cMinTarget;
  if (aValue > TqtnWorkoutFlat::cMaxTarget) return TqtnWorkoutFlat::cMaxTarget;
  return aValue;
}

}  // namespace

TqtnWorkoutRecFlat TqtnWorkoutRecFlat::FromRec(const TqtnWorkoutRec& aRec) {
  TqtnWorkoutRecFlat step;
  step.Kind = aRec.Kind;
  step.Start = aRec.StartPercent;
  step.End = aRec.EndPercent;
  step.Minutes = aRec.Minutes;
  return step;
}

void TqtnWorkoutRecFlat::SetTarget(float aValue) {
  Start = ClampTarget(aValue);
  End = ClampTarget(aValue);
}

// Each target is multiplied, then clamped: a factor of 1.05 turns 140 into 147, while 0.1 turns 50
// into 5, which the clamp lifts to 10.
void TqtnWorkoutRecFlat::Scale(float aFactor) {
  Start = ClampTarget(Start * aFactor);
  End = ClampTarget(End * aFactor);
}

TqtnWorkoutFlat TqtnWorkoutFlat::CreateDefault() {
  TqtnWorkoutFlat flat;
  flat.LoadDefault();
  return flat;
}

void TqtnWorkoutFlat::Clear() {
  Items.clear();
  TotalMinutes = 0;
  MaxTarget = 0;
}

// Steps are timed in the order added: 0..5, 5..9, 9..10.75 and 10.75..12.75, then the 50-to-70
// ramp over 12.75..17.75, then the ten 140/50 pairs at one minute each.
void TqtnWorkoutFlat::LoadDefault() {
  Clear();
  Add(1, 50, 50, 5);
  Add(1, 63, 63, 4);
  Add(1, 76, 76, 1.75f);
  Add(1, 100, 100, 2);
  Add(1, 50, 70, 5);
  for (int i = 0; i < 10; ++i) {
    Add(1, 140, 140, 1);
    Add(1, 50, 50, 1);
  }
  Add(1, 50, 50, 4);
}

void TqtnWorkoutFlat::Add(std::uint8_t aKind, float aStartPercent, float aEndPercent, float aMinutes,
                          std::u16string aName) {
  AddRec(TqtnWorkoutRec{aKind, aStartPercent, aEndPercent, aMinutes, std::move(aName)});
}

void TqtnWorkoutFlat::AddRec(const TqtnWorkoutRec& aRec) { AddFlat(TqtnWorkoutRecFlat::FromRec(aRec)); }

void TqtnWorkoutFlat::AddFlat(const TqtnWorkoutRecFlat& aStep) {
  TqtnWorkoutRecFlat step = aStep;
  // Chaining on the last step's EndTime makes each step start where the previous one ended.
  step.StartTime = Items.empty() ? 0.0 : Items.back().EndTime;
  step.EndTime = step.StartTime + step.Minutes;
  TotalMinutes += step.Minutes;
  MaxTarget = std::max({MaxTarget, step.Start, step.End});
  Items.push_back(std::move(step));
}

void TqtnWorkoutFlat::Assign(const TqtnWorkoutFlat& aSource) {
  // Without this check, Clear would empty aSource.Items before the loop reads them.
  if (&aSource == this) return;
  Clear();
  Items.reserve(aSource.Items.size());
  // AddFlat recomputes each step's times from the chain; the totals are then taken from aSource as
  // they stand, not from the sums just built.
  for (const TqtnWorkoutRecFlat& step : aSource.Items) AddFlat(step);
  TotalMinutes = aSource.TotalMinutes;
  MaxTarget = aSource.MaxTarget;
}

const TqtnWorkoutRecFlat& TqtnWorkoutFlat::GetItem(std::int32_t aIndex) const {
  CheckRange(aIndex);
  return Items[static_cast<std::size_t>(aIndex)];
}

void TqtnWorkoutFlat::CheckRange(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw std::runtime_error("TqtnWorkoutFlat.CheckRange: " + std::to_string(aIndex));
}

float TqtnWorkoutFlat::TargetAt(double aSeconds) const {
  if (Items.empty()) return 0;
  const double t = aSeconds / 60.0;
  // Past TotalMinutes the last step's End is held, so a ride that runs over keeps its final
  // target.
  if (t > TotalMinutes) return Items.back().End;
  for (const TqtnWorkoutRecFlat& step : Items) {
    if (step.StartTime <= t && t <= step.EndTime) {
      // A step of no length holds only its start instant: 0/0 must never
      // reach a trainer request.
      if (!(step.Minutes > 0)) return step.Start;
      // Example: 900 s is 15 min, inside the default ramp at 12.75..17.75, giving 50 + 20 × (2.25
      // / 5) = 59.
      return static_cast<float>(step.Start + (step.End - step.Start) * ((t - step.StartTime) / step.Minutes));
    }
  }
  return 0;
}

std::int32_t TqtnWorkoutFlat::SecondsLeftInStep(double aSeconds) const {
  if (Items.empty()) return -1;
  const double t = aSeconds / 60.0;
  if (t > TotalMinutes) return 0;
  for (const TqtnWorkoutRecFlat& step : Items) {
    if (step.StartTime <= t && t <= step.EndTime) {
      // Example: 900 s in the ramp ending at 17.75 min leaves trunc(1065 − 900) = 165 seconds.
      const double left = std::trunc(step.EndTime * 60.0 - t * 60.0);
      // Steps read from a file may last longer than 32 bits of seconds.
      if (!(left < static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::max();
      return static_cast<std::int32_t>(left);
    }
  }
  return -1;
}

void TqtnWorkoutFlat::UpdateRange() {
  // With no steps, MaxTarget stays 0.
  MaxTarget = 0;
  for (const TqtnWorkoutRecFlat& step : Items) MaxTarget = std::max({MaxTarget, step.Start, step.End});
}

void TqtnWorkoutFlat::SetAllTargets(float aValue) {
  MaxTarget = 0;
  for (TqtnWorkoutRecFlat& step : Items) step.SetTarget(aValue);
  UpdateRange();
}

void TqtnWorkoutFlat::ScaleAll(float aFactor) {
  MaxTarget = 0;
  for (TqtnWorkoutRecFlat& step : Items) step.Scale(aFactor);
  UpdateRange();
}

}  // namespace qtn
