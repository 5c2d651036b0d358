// The player's step-back rule, counted in the file's own frames.
#include "render/video/rlv_play_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace qtn {
namespace {

constexpr std::int64_t F = 333'667;
constexpr std::int64_t C = 300 * F;

struct TStepBackCase {
  const char* Name;
  std::vector<std::int64_t> Shown;  // frames shown one after the other, the last is C
  std::int64_t Target;
  bool Seeks;
};

TEST(PlayerStepBack, CountsTheFilesOwnFrames) {
  const TStepBackCase lCases[] = {
      // A constant rate, the frames before C known or not: the step rule of
      // two nominal frames.
      {"one frame behind", {C - 2 * F, C - F, C}, C - F, false},
      {"1.9 frames behind", {C - 2 * F, C - F, C}, C - 2 * F + 1, false},
      {"two frames behind", {C - 2 * F, C - F, C}, C - 2 * F, true},
      {"three frames behind", {C - 2 * F, C - F, C}, C - 3 * F, true},
      {"one frame behind, none known", {C}, C - F, false},
      {"1.9 frames behind, none known", {C}, C - 2 * F + 1, false},
      {"two frames behind, none known", {C}, C - 2 * F, true},
      {"1.9 frames behind, one known", {C - F, C}, C - 2 * F + 1, false},
      {"two frames behind, one known", {C - F, C}, C - 2 * F, true},
      {"ahead", {C - F, C}, C + F, false},
      {"on the frame", {C - F, C}, C, false},
      // After a gap of four frame times (C - 5 F to C): a target inside it
      // has the frame before the gap and C around it.
      {"in the gap, 3 frames before C", {C - 6 * F, C - 5 * F, C}, C - 3 * F, false},
      {"in the gap, just after its first frame", {C - 6 * F, C - 5 * F, C}, C - 5 * F + 1, false},
      {"on the frame before the gap", {C - 6 * F, C - 5 * F, C}, C - 5 * F, false},
      {"on the second frame before the gap", {C - 6 * F, C - 5 * F, C}, C - 6 * F, true},
      {"in the gap, the frame before it the only one known", {C - 5 * F, C}, C - 4 * F, false},
      {"before the gap, the frame before it the only one known", {C - 5 * F, C}, C - 6 * F, true},
  };
  for (const TStepBackCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    TqtnRlvRecentFrames lRecent;
    lRecent.Restart(c.Shown.front());
    for (std::size_t i = 1; i < c.Shown.size(); ++i) lRecent.Next(c.Shown[i]);
    EXPECT_EQ(qtnRlvSeeksBack(c.Target, F, lRecent), c.Seeks);
  }
}

TEST(PlayerStepBack, KeepsTheLastFramesShownOneAfterTheOther) {
  TqtnRlvRecentFrames lRecent;
  EXPECT_FALSE(qtnRlvSeeksBack(0, F, lRecent));  // nothing shown
  lRecent.Restart(10);
  for (const std::int64_t t : {20, 30, 40, 50}) lRecent.Next(t);
  ASSERT_EQ(lRecent.Count(), TqtnRlvRecentFrames::cKept);
  EXPECT_EQ(lRecent.Back(0), 50);
  EXPECT_EQ(lRecent.Back(1), 40);
  EXPECT_EQ(lRecent.Back(2), 30);
  // A frame that does not follow (a seek, a skip) starts again.
  lRecent.Restart(5);
  EXPECT_EQ(lRecent.Count(), 1u);
  EXPECT_EQ(lRecent.Back(0), 5);
  // So does a "next" frame that is not later.
  lRecent.Next(7);
  lRecent.Next(7);
  EXPECT_EQ(lRecent.Count(), 1u);
}

}  // namespace
}  // namespace qtn
