/*
 * Checks how a priority level from 0 to 255 becomes the process and thread values the priority
 * records report, and when applying them really changes the calling thread's nice value. The table
 * test only reads the values each record computes. The other two tests run in a thread of their
 * own and read that thread's nice value before and after. Whether a level is applied depends on a
 * per-thread elevated flag, and the last test switches that flag on and back off inside its
 * thread.
 */
#include "support/platform/priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace yrn {
namespace {

// One row of the expected mapping: the level, and the class, thread priority and nice value it
// should give.
struct LevelCase {
  std::uint8_t level;
  std::uint32_t priorityClass;
  int threadPriority;
  int nice;
};

TEST(Priority, LevelTable) {
  // Levels 4 and 255 give the same values as level 1, so every level above 3 falls back to that
  // row.
  const LevelCase cases[] = {
      {0, 0x40, -15, 19}, {1, 0x20, 0, 0},   {2, 0x80, 2, -10},
      {3, 0x100, 15, -20}, {4, 0x20, 0, 0}, {255, 0x20, 0, 0},
  };
  for (const auto& c : cases) {
    // The process record is built with false and the thread record with true, so both bool values
    // of CreateCurrent are covered.
    const auto process = TyrnProcessPriorityRec::CreateCurrent(c.level, false);
    const auto thread = TyrnThreadPriorityRec::CreateCurrent(c.level, true);
    EXPECT_EQ(process.PriorityClass(), c.priorityClass) << int(c.level);
    EXPECT_EQ(thread.PriorityValue(), c.threadPriority) << int(c.level);
    EXPECT_EQ(process.NiceValue(), c.nice) << int(c.level);
    EXPECT_EQ(thread.NiceValue(), c.nice) << int(c.level);
    EXPECT_EQ(process.Handle(), getpid());
    EXPECT_EQ(thread.Handle(), gettid());
    EXPECT_TRUE(thread.DisableBoost());
  }
}

// On Linux the nice value is kept per thread, so passing a thread id with PRIO_PROCESS reads that
// one thread's value.
int NiceOf(pid_t aThread) {
  // getpriority can return -1 as a real nice value, so errno is cleared first; only errno can then
  // tell a failure from a value of -1.
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(aThread));
}

TEST(Priority, ApplyAndUnelevatedSetLevelChangeNothing) {
  // In a thread of its own, so the test runner keeps its priority.
  std::thread([] {
    const int before = NiceOf(gettid());
    auto thread = TyrnThreadPriorityRec::CreateCurrent(0, false);
    auto process = TyrnProcessPriorityRec::CreateCurrent(0, false);
    EXPECT_FALSE(yrnThreadElevated());
    EXPECT_TRUE(thread.Apply());
    EXPECT_TRUE(process.Apply());
    EXPECT_TRUE(thread.SetLevel(0, true));
    EXPECT_TRUE(process.SetLevel(0, true));
    EXPECT_EQ(thread.Level(), 0);
    EXPECT_TRUE(thread.DisableBoost());
    // With the flag off, Apply and SetLevel report success but leave the thread's nice value where
    // it was.
    EXPECT_EQ(NiceOf(gettid()), before);
  }).join();
}

TEST(Priority, ElevatedSetLevelMapsToNiceWhereAllowed) {
  std::thread([] {
    yrnSetThreadElevated(true);
    auto thread = TyrnThreadPriorityRec::CreateCurrent(1, false);
    // Lowering the priority is always allowed.
    EXPECT_TRUE(thread.SetLevel(0, false));
    // Level 0 maps to nice 19, as in the table above.
    EXPECT_EQ(NiceOf(gettid()), 19);
    // Raising it again needs privileges: without them the result is false
    // and the thread stays as it is.
    const bool raised = thread.SetLevel(1, false);
    // Both outcomes are accepted, so the test passes with or without the privilege to lower the
    // nice value. Only the pairing is checked: true must give nice 0, false must leave 19.
    EXPECT_EQ(NiceOf(gettid()), raised ? 0 : 19);
    yrnSetThreadElevated(false);
  }).join();
  // This runs on the main thread after the join, so the flag set inside the worker thread must not
  // be seen here.
  EXPECT_FALSE(yrnThreadElevated()) << "the flag is per thread";
}

}  // namespace
}  // namespace yrn
