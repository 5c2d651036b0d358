/*
 * Single-threaded tests of the session table. They cover the 16-session limit and its message,
 * index checks on the accessors, distance extrapolation under a manual clock, request updates that
 * keep each other's fields, whole copies of the user, and the minimum grade for each trainer kind.
 */
#include <gtest/gtest.h>

#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

TEST(SharedSession, SixteenSessionsAtMost) {
  TqtnSharedSession table;
  // Indexes are handed out in order, 0 to 15.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table.NewSession(), i);
  try {
    table.NewSession();
    // This line is reached only if the seventeenth call did not throw.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnSharedSession.NewSession: too many sessions");
  }
  // The rejected call leaves the count at 16.
  EXPECT_EQ(table.Count(), 16);
}

TEST(SharedSession, IndexesAreChecked) {
  TqtnSharedSession table;
  table.NewSession();
  // The cases are -1 below the range, 1 one past the only session, and 16 past the capacity.
  for (int bad : {-1, 1, 16}) {
    EXPECT_THROW(table.GetTrainerState(bad), std::out_of_range) << bad;
    EXPECT_THROW(table.SetTrainerRequest(bad, {}), std::out_of_range) << bad;
    EXPECT_THROW(table.GetUser(bad), std::out_of_range) << bad;
    EXPECT_THROW(table.GetRideLog(bad), std::out_of_range) << bad;
  }
  // Index 0 is valid, and a freshly made ride log reports that it is not appending.
  EXPECT_FALSE(table.GetRideLog(0).Appending());
}

TEST(SharedSession, ReadersExtrapolateTheDistance) {
  yrn::TyrnManualClock clock;
  TqtnSharedSession table(clock);
  const int index = table.NewSession();
  struct Case {
    std::uint8_t extrapolate;
    double ageSeconds;
    float distance;
  };
  // At 10 m/s with a cycle time of 0.02 s, an age of 0.01 s gives 100 + 10 × 0.01 = 100.1. An age
  // of 0.03 s reaches the cycle time, so the distance stays at 100. With the flag off, the
  // distance stays at 100 at any age.
  const Case cases[] = {{1, 0.01, 100.1f}, {1, 0.03, 100.0f}, {0, 0.01, 100.0f}, {0, 1000.0, 100.0f}};
  for (const Case& c : cases) {
    TqtnTrainerStateRec state;
    // The stamp is re-taken from the session's own stopwatch in each case, so the age equals just
    // this case's clock advance.
    state.TimeStamp = table.NowSeconds(index);
    state.Extrapolate = c.extrapolate;
    state.RideSpeed = 10.0f;
    state.CycleTime = 0.02;
    state.Distance = 100.0f;
    table.SetTrainerState(index, state);
    clock.AdvanceSeconds(c.ageSeconds);
    EXPECT_FLOAT_EQ(table.GetTrainerState(index).Distance, c.distance) << c.ageSeconds;
  }
}

TEST(SharedSession, RequestWritersKeepEachOthersFields) {
  TqtnSharedSession table;
  const int index = table.NewSession();
  // The application applies a stored Dorv calibration.
  table.UpdateTrainerRequest(index, [](TqtnTrainerRequestRec& r) {
    r.CalibrationPending = 1;
    r.TorqueLowSpeed = 1.5f;
    r.TorqueSlope = 0.25f;
  });
  // The renderer writes its own fields each frame.
  table.UpdateTrainerRequest(index, [](TqtnTrainerRequestRec& r) {
    r.TotalMass = 70.0f;
    r.CdA = 0.4f;
    r.PowerFactor = 1.0f;
    r.CalibrationView = 0;
  });
  // Fields written by the first update survive the second, which never touches them.
  const TqtnTrainerRequestRec r = table.GetTrainerRequest(index);
  EXPECT_EQ(r.CalibrationPending, 1);
  EXPECT_EQ(r.TorqueLowSpeed, 1.5f);
  EXPECT_EQ(r.TorqueSlope, 0.25f);
  EXPECT_EQ(r.TotalMass, 70.0f);
  // A change that raises stores nothing.
  EXPECT_THROW(table.UpdateTrainerRequest(index,
                                          [](TqtnTrainerRequestRec& x) {
                                            x.TotalMass = 1;
                                            throw std::runtime_error("x");
                                          }),
               std::runtime_error);
  // The throwing change set TotalMass to 1 only on a copy, so the stored value is still 70.
  EXPECT_EQ(table.GetTrainerRequest(index).TotalMass, 70.0f);
}

TEST(SharedSession, UserIsCopiedWhole) {
  TqtnSharedSession table;
  const int index = table.NewSession();
  TqtnDataUser user;
  // The value is one above the 32-bit unsigned range, so a narrowing copy would show up.
  user.ID = 4294967296;
  user.SignInName = "rider";
  table.SetUser(index, user);
  // Changing the local object after SetUser must not reach the stored copy.
  user.SignInName = "changed";
  EXPECT_EQ(table.GetUser(index).SignInName, "rider");
  EXPECT_EQ(table.GetUser(index).ID, 4294967296);
}

TEST(TrainerState, MinTrainerGrade) {
  struct Case {
    std::uint8_t kind;
    std::int32_t serial3;
    float grade;
  };
  // Only kind 5 looks at the serial part: 77 gives -2 and 76 gives 0. Kind 1 with 77 still gets
  // -45.
  const Case cases[] = {{0, 0, -45.0f}, {1, 77, -45.0f}, {2, 0, -45.0f}, {3, 0, -45.0f}, {4, 0, -45.0f},
                        {5, 76, 0.0f},  {5, 77, -2.0f},  {6, 0, -2.0f}};
  for (const Case& c : cases) {
    TqtnTrainerStateRec state;
    state.TrainerKind = c.kind;
    // The serial3 field goes into index 2, the third part.
    state.SerialParts[2] = c.serial3;
    EXPECT_EQ(state.MinTrainerGrade(), c.grade) << int(c.kind) << " " << c.serial3;
    // Over these cases, kind >= 5 matches exactly kinds 5 and 6.
    EXPECT_EQ(state.IsDorvTrainer(), c.kind >= 5);
  }
}

}  // namespace
}  // namespace qtn
