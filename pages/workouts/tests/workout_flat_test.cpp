/*
 * Tests TqtnWorkoutFlat, a timeline of steps in minutes that is queried in seconds. Add places
 * each step after the previous one and updates TotalMinutes and MaxTarget; TargetAt and
 * SecondsLeftInStep answer for a moment of the ride; ScaleAll and SetAllTargets clamp targets to
 * 10..1000; Assign copies a timeline; CreateDefault and LoadDefault give the 26-step default.
 */
#include "pages/workouts/workout_flat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qtn {
namespace {

// Steps start at 0, 1.5 and 2.25 and the last ends at 2.25 + 5 = 7.25; MaxTarget takes the highest
// start or end, here the second step's 100.
TEST(WorkoutFlat, AddTimesEachStepAfterTheLastAndTracksTotalAndMaximum) {
  TqtnWorkoutFlat flat = TqtnWorkoutFlat::Init();
  EXPECT_EQ(flat.Count(), 0);
  flat.Add(1, 60, 80, 1.5f, u"named");
  flat.Add(1, 100, 90, 0.75f);
  flat.Add(1, 50, 50, 5);
  ASSERT_EQ(flat.Count(), 3);
  EXPECT_DOUBLE_EQ(flat.GetItem(0).StartTime, 0);
  EXPECT_DOUBLE_EQ(flat.GetItem(0).EndTime, 1.5);
  EXPECT_DOUBLE_EQ(flat.GetItem(1).StartTime, 1.5);
  EXPECT_DOUBLE_EQ(flat.GetItem(2).StartTime, 2.25);
  EXPECT_DOUBLE_EQ(flat.GetItem(2).EndTime, 7.25);
  EXPECT_DOUBLE_EQ(flat.TotalMinutes, 7.25);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 100);
  // A step takes kind, targets and minutes from its record, not the name.
  EXPECT_TRUE(flat.GetItem(0).Name.empty());
  EXPECT_EQ(flat.GetItem(0).Kind, 1);
  // Adding applies no clamp.
  flat.Add(1, 5, 2000, 1);
  EXPECT_FLOAT_EQ(flat.GetItem(3).Start, 5);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 2000);
  // Clear resets both totals along with the steps.
  flat.Clear();
  EXPECT_EQ(flat.Count(), 0);
  EXPECT_EQ(flat.TotalMinutes, 0);
  EXPECT_EQ(flat.MaxTarget, 0);
}

TEST(WorkoutFlat, CheckRangeNamesTheIndex) {
  TqtnWorkoutFlat flat;
  flat.Add(1, 50, 50, 1);
  EXPECT_NO_THROW(flat.GetItem(0));
  // Index 1 is already one past the single step.
  for (int index : {-1, 1, 7}) {
    try {
      flat.GetItem(index);
      FAIL() << index;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "TqtnWorkoutFlat.CheckRange: " + std::to_string(index));
    }
  }
}

struct TTargetCase {
  const char* Name;
  double Seconds;
  float Target;
};

// Halfway through the ramp is 50 + (70 - 50) x 2.5 / 5 = 60. At 120 s, where two steps meet, the
// earlier step answers.
TEST(WorkoutFlat, TargetAtTable) {
  // 2 min at 100 %, 5 min ramping 50 -> 70 %, 1 min at 30 %.
  TqtnWorkoutFlat flat;
  flat.Add(1, 100, 100, 2);
  flat.Add(1, 50, 70, 5);
  flat.Add(1, 30, 30, 1);
  const TTargetCase cases[] = {
      {"start", 0, 100},
      {"halfway through the ramp", (2 + 2.5) * 60, 60},
      {"a boundary gives the earlier step's End", 2 * 60, 100},
      {"the next boundary", 7 * 60, 70},
      {"the very end", 8 * 60, 30},
      {"past the end gives the last End", 9 * 60, 30},
      {"before the start", -1, 0},
  };
  for (const TTargetCase& c : cases) EXPECT_FLOAT_EQ(flat.TargetAt(c.Seconds), c.Target) << c.Name;
  // An empty timeline gives 0.
  EXPECT_EQ(TqtnWorkoutFlat().TargetAt(30), 0);
}

// A step of no length answers with its Start instead of dividing by its length.
TEST(WorkoutFlat, ZeroLengthStepGivesItsStartNeverNaN) {
  TqtnWorkoutFlat flat;
  flat.Add(1, 80, 120, 0);
  flat.Add(1, 50, 50, 1);
  const float target = flat.TargetAt(0);
  EXPECT_FALSE(std::isnan(target));
  EXPECT_FLOAT_EQ(target, 80);
  EXPECT_FLOAT_EQ(flat.TargetAt(30), 50);
  // A timeline of one step of no length.
  TqtnWorkoutFlat single;
  single.Add(1, 70, 90, 0);
  EXPECT_FLOAT_EQ(single.TargetAt(0), 70);
  EXPECT_FLOAT_EQ(single.TargetAt(1), 90);  // past the end
  EXPECT_EQ(single.SecondsLeftInStep(0), 0);
}

TEST(WorkoutFlat, SecondsLeftInStep) {
  TqtnWorkoutFlat flat;
  flat.Add(1, 50, 50, 1.5f);
  flat.Add(1, 50, 50, 1);
  EXPECT_EQ(flat.SecondsLeftInStep(60), 30);
  // The first step ends at 90 s, so 60.7 leaves 29.3, truncated to 29; at 100 s the second step
  // ends at 150, leaving 50.
  EXPECT_EQ(flat.SecondsLeftInStep(60.7), 29);  // truncated toward zero
  EXPECT_EQ(flat.SecondsLeftInStep(90), 0);     // a boundary: the earlier step
  EXPECT_EQ(flat.SecondsLeftInStep(100), 50);
  EXPECT_EQ(flat.SecondsLeftInStep(200), 0);    // past the end
  EXPECT_EQ(flat.SecondsLeftInStep(-5), -1);
  EXPECT_EQ(TqtnWorkoutFlat().SecondsLeftInStep(60), -1);
  // Steps longer than 32 bits of seconds (read from a file) do not wrap.
  TqtnWorkoutFlat huge;
  huge.Add(1, 50, 50, 2147483647.0f);
  // 2147483647 minutes in seconds is far beyond int32, so the answer stops at the int32 maximum.
  EXPECT_EQ(huge.SecondsLeftInStep(0), std::numeric_limits<std::int32_t>::max());
}

TEST(WorkoutFlat, ScaleAndSetTargetsClampTo10And1000) {
  TqtnWorkoutFlat flat;
  flat.Add(1, 100, 100, 1);
  flat.Add(1, 400, 600, 1);
  // 100 x 0.05 = 5 is raised to 10, while 400 and 600 become 20 and 30. Scaling those by 100 then
  // gives 1000 and more, all cut to 1000.
  flat.ScaleAll(0.05f);
  EXPECT_FLOAT_EQ(flat.GetItem(0).Start, 10);
  EXPECT_FLOAT_EQ(flat.GetItem(0).End, 10);
  EXPECT_FLOAT_EQ(flat.GetItem(1).Start, 20);
  EXPECT_FLOAT_EQ(flat.GetItem(1).End, 30);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 30);
  flat.ScaleAll(100);
  EXPECT_FLOAT_EQ(flat.GetItem(1).End, 1000);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 1000);
  flat.SetAllTargets(1500);
  EXPECT_FLOAT_EQ(flat.GetItem(0).Start, 1000);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 1000);
  flat.SetAllTargets(200);
  EXPECT_FLOAT_EQ(flat.GetItem(1).End, 200);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 200);  // recomputed from 0, not kept at 1000
  TqtnWorkoutFlat empty;
  empty.ScaleAll(2);
  EXPECT_EQ(empty.MaxTarget, 0);
}

TEST(WorkoutFlat, AssignCopiesStepsAndTakesTheSourceTotals) {
  TqtnWorkoutFlat source;
  source.Add(1, 50, 70, 5);
  source.Add(1, 140, 140, 1);
  source.Items[1].Name = u"kept";
  source.TotalMinutes = 99;  // Assign takes these as they stand
  source.MaxTarget = 7;
  TqtnWorkoutFlat target;
  target.Add(1, 300, 300, 30);
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_DOUBLE_EQ(target.GetItem(1).StartTime, 5);
  EXPECT_EQ(target.GetItem(1).Name, u"kept");
  EXPECT_DOUBLE_EQ(target.TotalMinutes, 99);
  EXPECT_FLOAT_EQ(target.MaxTarget, 7);
  // Assigning a timeline to itself keeps its steps.
  target.Assign(target);
  EXPECT_EQ(target.Count(), 2);
}

// After a 4-step warm-up and a 50-70 ramp, indices 5 to 24 alternate 140 and 50 ten times, and a
// 4-minute step closes the workout.
TEST(WorkoutFlat, DefaultWorkoutHas26StepsOver41_75Minutes) {
  const TqtnWorkoutFlat flat = TqtnWorkoutFlat::CreateDefault();
  ASSERT_EQ(flat.Count(), 26);
  EXPECT_DOUBLE_EQ(flat.TotalMinutes, 41.75);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 140);
  EXPECT_FLOAT_EQ(flat.GetItem(2).Minutes, 1.75f);
  EXPECT_FLOAT_EQ(flat.GetItem(4).Start, 50);
  EXPECT_FLOAT_EQ(flat.GetItem(4).End, 70);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(flat.GetItem(5 + 2 * i).Start, 140) << i;
    EXPECT_FLOAT_EQ(flat.GetItem(6 + 2 * i).Start, 50) << i;
  }
  EXPECT_FLOAT_EQ(flat.GetItem(25).Minutes, 4);
  for (const TqtnWorkoutRecFlat& step : flat.Items) EXPECT_EQ(step.Kind, 1);
  TqtnWorkoutFlat reloaded;
  reloaded.Add(1, 999, 999, 99);
  // LoadDefault replaces whatever the timeline held.
  reloaded.LoadDefault();
  EXPECT_EQ(reloaded.Count(), 26);
  EXPECT_DOUBLE_EQ(reloaded.TotalMinutes, 41.75);
}

}  // namespace
}  // namespace qtn
