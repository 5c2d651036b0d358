/*
 * Spawns programs directly, without a shell, and checks the facts yrn reports about processes:
 * start time, owning user and whether a process has ended. The first test starts /bin/sh in a new
 * temporary folder whose name holds a space and a semicolon. The script writes its working folder
 * and its first argument to a file, which shows the folder was used and the argument was passed as
 * plain text.
 */
#include "support/platform/process_spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

TEST(ProcessSpawn, RunsWithoutAShellInTheGivenFolder) {
  char lPattern[] = "/tmp/zelvo-spawn-XXXXXX";
  ASSERT_NE(::mkdtemp(lPattern), nullptr);
  // A folder name holding a space and a semicolon would be split or cut short if a shell ever
  // parsed it.
  const fs::path lDir = fs::path(lPattern) / "a b;c";
  fs::create_directories(lDir);
  // Shell syntax in an argument stays text: /bin/echo prints it.
  const pid_t lPid = yrn::yrnSpawnProgram("/bin/sh", {"-c", "pwd > out; echo \"$0\" >> out", "$(touch x);"},
                                          {lDir, true});
  ASSERT_GT(lPid, 0);
  // The start time is read while the child may still be running, before the wait below reaps it.
  const auto lStart = yrn::yrnProcessStartTime(lPid);
  // The wait has a 20-second limit, so a child that hangs fails the test instead of blocking it.
  EXPECT_TRUE(yrn::yrnWaitProcessesEnded({lPid}, std::chrono::seconds(20)));
  std::ifstream lIn(lDir / "out");
  std::string lFolder, lArg;
  std::getline(lIn, lFolder);
  std::getline(lIn, lArg);
  EXPECT_EQ(lFolder, lDir.string());
  EXPECT_EQ(lArg, "$(touch x);");
  // No file x exists, so the command substitution in the argument was never run.
  EXPECT_FALSE(fs::exists(lDir / "x"));
  EXPECT_TRUE(lStart.has_value());
  EXPECT_FALSE(yrn::yrnProcessStartTime(lPid).has_value());  // reaped
  fs::remove_all(lPattern);
}

TEST(ProcessSpawn, RefusesWhatCannotRun) {
  EXPECT_THROW(yrn::yrnSpawnProgram("relative/program", {}), std::system_error);
  EXPECT_THROW(yrn::yrnSpawnProgram("/nonexistent/zelvo", {}), std::system_error);
  // Each of the three cases throws: a relative path, a path that does not exist, and a file
  // without execute permission.
  EXPECT_THROW(yrn::yrnSpawnProgram("/etc/hostname", {}), std::system_error);  // not executable
}

TEST(ProcessSpawn, OwnProcessFacts) {
  EXPECT_TRUE(yrn::yrnProcessStartTime(::getpid()).has_value());
  EXPECT_EQ(yrn::yrnProcessUser(::getpid()), ::getuid());
  EXPECT_FALSE(yrn::yrnProcessEnded(::getpid()));
}

}  // namespace
