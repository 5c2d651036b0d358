// A workout as a timeline of steps: each step ramps its target linearly from
// Start to End over its minutes. Targets are per cent of FTP while a workout
// is edited; the workout ride page turns them into watts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtn {

// One step before it is placed on a timeline.
struct TqtnWorkoutRec {
  std::uint8_t Kind = 0;
  float StartPercent = 0;
  float EndPercent = 0;
  float Minutes = 0;  // fractional minutes
  std::u16string Name;
};

// One step on the timeline; times are minutes from the start of the workout.
struct TqtnWorkoutRecFlat {
  std::uint8_t Kind = 0;
  float Start = 0;
  float End = 0;
  float Minutes = 0;
  double StartTime = 0;
  double EndTime = 0;
  std::u16string Name;

  // Kind, start, end and minutes of aRec (not the name; the times are set
  // when the step is appended).
  static TqtnWorkoutRecFlat FromRec(const TqtnWorkoutRec& aRec);
  // Start and End become aValue, then the clamp to 10..1000.
  void SetTarget(float aValue);
  // Start and End times aFactor, then the clamp to 10..1000.
  void Scale(float aFactor);
};

class TqtnWorkoutFlat {
 public:
  using TRecList = std::vector<TqtnWorkoutRecFlat>;

  // Lowest and highest target after SetTarget and Scale.
  static constexpr float cMinTarget = 10;
  static constexpr float cMaxTarget = 1000;

  // An empty timeline.
  static TqtnWorkoutFlat Init() { return {}; }
  // A timeline holding the default workout.
  static TqtnWorkoutFlat CreateDefault();

  void Clear();
  // Clear, then the default workout: 26 steps, 41.75 minutes.
  void LoadDefault();

  void Add(std::uint8_t aKind, float aStartPercent, float aEndPercent, float aMinutes,
           std::u16string aName = {});
  void AddRec(const TqtnWorkoutRec& aRec);
  // Appends a copy of aStep, timed after the last step.
  void AddFlat(const TqtnWorkoutRecFlat& aStep);
  // Every step of aSource, then its TotalMinutes and MaxTarget.
  void Assign(const TqtnWorkoutFlat& aSource);

  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  const TqtnWorkoutRecFlat& GetItem(std::int32_t aIndex) const;
  // Raises std::runtime_error "TqtnWorkoutFlat.CheckRange: <index>" outside
  // 0..Count-1.
  void CheckRange(std::int32_t aIndex) const;

  // Target at an elapsed time: the ramp of the first step holding the time
  // (the earlier step at a boundary), the last step's End past the end, 0
  // on an empty timeline or before the start. A step of no length gives its
  // Start.
  float TargetAt(double aSeconds) const;
  // Whole seconds left in the step holding the elapsed time; 0 past the
  // end, -1 on an empty timeline or before the start.
  std::int32_t SecondsLeftInStep(double aSeconds) const;

  // MaxTarget from every Start and End, starting at 0.
  void UpdateRange();
  void SetAllTargets(float aValue);
  void ScaleAll(float aFactor);

  TRecList Items;
  double TotalMinutes = 0;
  float MaxTarget = 0;
};

}  // namespace qtn
