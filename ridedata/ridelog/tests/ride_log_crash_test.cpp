// A ride recorded by a child process that is killed at random moments:
// every resume must return exactly the points committed before the kill,
// and the next point must land right after them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "ridedata/ridelog/ride_log.h"
#include "ridedata/ridelog/tests/ride_log_test_support.h"
#include "support/io/testing/save_kill.h"

namespace qtn {
namespace {

using test::CommitTestPoints;
using test::ExpectedWrittenRecord;

constexpr std::size_t kStart = 34;
constexpr std::size_t kRecord = 65;
constexpr std::size_t kBlock = 10800 * kRecord;

// Where the child dies.
enum class TKill { None, BeforeWrite, AfterWrite, AfterSync, InReservation, FromParent };

struct TPlan {
  bool resumeBase;    // continue the prepared long ride, or start a new one
  int firstPoint;     // first point the child commits
  int lastPoint;      // the child stops after this point
  TKill kill;
  int killPoint;      // point (or reservation chunk) at which it dies
};

// Reports sent by the child through a pipe, one int32 each: n >= 0 when
// point n is committed; -1 just before it kills itself.
void ChildRide(const std::filesystem::path& aFile, const TPlan& aPlan, int aPipe) {
  try {
    TqtnRideLog log;  // the real data sync
    auto report = [&](std::int32_t aValue) {
      if (::write(aPipe, &aValue, sizeof aValue) != sizeof aValue) ::_exit(3);
    };
    auto die = [&] {
      report(-1);
      ::raise(SIGKILL);
    };
    log.SetWriteObserver([&](TqtnRideLogWriteStep aStep, std::int64_t aArg) {
      const bool here = aArg == aPlan.killPoint;
      switch (aStep) {
        case TqtnRideLogWriteStep::BeforePointWrite:
          if (aPlan.kill == TKill::BeforeWrite && here) die();
          break;
        case TqtnRideLogWriteStep::AfterPointWrite:
          if (aPlan.kill == TKill::AfterWrite && here) die();
          break;
        case TqtnRideLogWriteStep::AfterPointSync:
          if (aPlan.kill == TKill::AfterSync && here) die();
          break;
        case TqtnRideLogWriteStep::ReserveChunk:
          if (aPlan.kill == TKill::InReservation && here) die();
          break;
        case TqtnRideLogWriteStep::AfterReserveSync:
          break;
      }
    });
    if (aPlan.resumeBase) {
      if (!log.Resume(aFile)) ::_exit(4);
    } else {
      log.CreateFile(aFile, 12.5f, test::OnePartDefinition());
    }
    for (int i = aPlan.firstPoint; i <= aPlan.lastPoint; ++i) {
      CommitTestPoints(log, i, i + 1);
      report(i);
    }
    ::_exit(0);
  } catch (...) {
    ::_exit(2);
  }
}

TEST(RideLogCrash, ResumeReturnsExactlyTheCommittedPoints) {
  test::TScratchDir dir;
  const auto base = dir.Path() / "base.ride_state";
  const auto file = dir.Path() / "ride.ride_state";
  constexpr int kBasePoints = 10790;  // the block's last blank record is ten points away
  {
    TqtnRideLog log;
    log.SetSyncFunction(test::NoSync);
    log.CreateFile(base, 12.5f, test::OnePartDefinition());
    CommitTestPoints(log, 0, kBasePoints);
  }
  std::mt19937 rng(20240915);
  const TKill kills[] = {TKill::BeforeWrite, TKill::AfterWrite, TKill::AfterSync, TKill::InReservation,
                         TKill::FromParent};
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    TPlan plan{};
    plan.kill = kills[run % 5];
    plan.resumeBase = run % 3 != 0 || plan.kill == TKill::InReservation;
    plan.firstPoint = plan.resumeBase ? kBasePoints : 0;
    plan.lastPoint = plan.firstPoint + (plan.resumeBase ? 12 : 15);
    if (plan.kill == TKill::InReservation) {
      plan.killPoint = 1080 * std::uniform_int_distribution<int>(1, 10)(rng);  // after chunk n
    } else {
      // After the eleventh point.
      const int lo = plan.resumeBase ? plan.firstPoint : 11;
      plan.killPoint = std::uniform_int_distribution<int>(lo, plan.lastPoint)(rng);
    }
    SCOPED_TRACE("run " + std::to_string(run) + " kill " + std::to_string(static_cast<int>(plan.kill)) + " at " +
                 std::to_string(plan.killPoint));
    std::filesystem::remove(file);
    if (plan.resumeBase) std::filesystem::copy_file(base, file);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      ChildRide(file, plan, fds[1]);
    }
    ::close(fds[1]);
    if (plan.kill == TKill::FromParent) {
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
      ::kill(child, SIGKILL);
    }
    int lastCommitted = plan.firstPoint - 1;
    bool selfKilled = false;
    std::int32_t value = 0;
    while (::read(fds[0], &value, sizeof value) == sizeof value) {
      if (value < 0) {
        selfKilled = true;
      } else {
        lastCommitted = value;
      }
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status)) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    // What must be in the file.
    int expected = lastCommitted + 1;
    bool eitherOrNext = false;
    switch (plan.kill) {
      case TKill::BeforeWrite:
      case TKill::InReservation:
        if (selfKilled) {
          EXPECT_EQ(expected, plan.kill == TKill::BeforeWrite ? plan.killPoint : kBasePoints + 9);
        }
        break;
      case TKill::AfterWrite:
      case TKill::AfterSync:
        // The point's bytes were in the file when the child died.
        if (selfKilled) expected = plan.killPoint + 1;
        break;
      case TKill::FromParent:
        // Killed after a point was written but before it was reported.
        eitherOrNext = true;
        break;
      case TKill::None:
        break;
    }
    if (!plan.resumeBase && expected < TqtnRideLog::MinimumPoints && !eitherOrNext) {
      // Killed before the ride was worth keeping.
      continue;
    }
    TqtnRideLog resumed;
    resumed.SetSyncFunction(test::NoSync);
    if (!std::filesystem::exists(file)) {
      // The parent's kill came before the child created the file.
      EXPECT_TRUE(eitherOrNext && !plan.resumeBase && lastCommitted < 0);
      continue;
    }
    EXPECT_TRUE(resumed.CheckFile(file));
    const bool ok = resumed.Resume(file);
    if (!ok) {
      EXPECT_TRUE(eitherOrNext && !plan.resumeBase && expected <= TqtnRideLog::MinimumPoints);
      continue;
    }
    const int count = resumed.PointCount();
    if (eitherOrNext) {
      EXPECT_TRUE(count == expected || count == expected + 1) << count << " vs " << expected;
    } else {
      EXPECT_EQ(count, expected);
    }
    bool same = true;
    for (int i = 0; i < count && same; ++i) {
      const auto bytes = resumed.GetPoint(i).Encode();
      same = std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == ExpectedWrittenRecord(i);
      EXPECT_TRUE(same) << "point " << i;
    }
    EXPECT_EQ(resumed.TotalDistance(), resumed.GetPoint(count - 1).Distance);
    // The next point lands right after them, and a blank record follows.
    CommitTestPoints(resumed, count, count + 1);
    resumed.CloseFile();
    const auto after = test::ReadFile(file);
    ASSERT_GE(after.size(), kStart + (static_cast<std::size_t>(count) + 2) * kRecord);
    EXPECT_EQ((after.size() - kStart) % kBlock, 0u);
    const auto at = after.begin() + static_cast<std::ptrdiff_t>(kStart + count * kRecord);
    EXPECT_EQ(std::vector<std::uint8_t>(at, at + kRecord), ExpectedWrittenRecord(count));
    EXPECT_EQ(qtnClassifyRideLogRecord(&after[kStart + (count + 1) * kRecord]), TqtnRideLogRecordKind::Blank);
  }
}

// A finished ride saved (whole-file replace) by a child killed at random
// moments: the saved log always loads as one whole save, at most one
// temporary file is left beside it, and the next save leaves none.
TEST(RideLogCrash, SavesKilledAtRandomLeaveOneWholeLogAndAtMostOneTemporaryFile) {
  test::TScratchDir dir;
  const auto file = dir.Path() / "2024_05_01_10_00_00.ride";
  constexpr int kPoints = 3000;  // about 200 KB
  TqtnRideLog log;
  log.SetSyncFunction(test::NoSync);
  log.CreateFile(dir.Path() / "live.ride_state", 12.5f, test::OnePartDefinition());
  CommitTestPoints(log, 0, kPoints);
  log.CloseFile();
  yrn::test::TyrnSaveKillPlan plan;
  plan.File = file;
  plan.Kills = 100;
  plan.Seed = 20240916;
  plan.Save = [&](std::int32_t aGeneration) {
    log.SetStartOffset(static_cast<float>(aGeneration));  // the generation rides in the header
    log.SaveToFile(file);
  };
  plan.Load = [&] {
    TqtnRideLog loaded;
    loaded.LoadFromFile(file);
    if (loaded.PointCount() != kPoints) throw std::runtime_error("points missing");
    for (int i : {0, kPoints / 2, kPoints - 1}) {
      if (loaded.GetPoint(i).Encode() != log.GetPoint(i).Encode()) throw std::runtime_error("point differs");
    }
    return static_cast<std::int32_t>(loaded.StartOffset());
  };
  const yrn::test::TyrnSaveKillReport report = yrn::test::yrnRunSaveKills(plan);
  EXPECT_EQ(report.Problems(100), std::vector<std::string>{});
}

}  // namespace
}  // namespace qtn
