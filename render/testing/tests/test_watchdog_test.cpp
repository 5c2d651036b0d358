// The watchdog of the Qt test main: a hung test prints the stacks of its
// threads, the function it hangs in among them, and fails; a test that
// ends within the bound is left alone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct TRun {
  int Status = -1;
  std::string Output;
};

// The hanging test program with aArguments, standard error with its output;
// timeout(1) ends it should the watchdog not.
TRun RunHangingTests(const std::string& aArguments) {
  const std::string lCommand = std::string("timeout 120 '") + ZELVO_HANGING_TESTS + "' " + aArguments + " 2>&1";
  TRun lRun;
  FILE* lPipe = popen(lCommand.c_str(), "r");
  if (lPipe == nullptr) return lRun;
  std::array<char, 4096> lBuffer{};
  size_t lRead = 0;
  while ((lRead = std::fread(lBuffer.data(), 1, lBuffer.size(), lPipe)) > 0) lRun.Output.append(lBuffer.data(), lRead);
  const int lStatus = pclose(lPipe);
  lRun.Status = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
  return lRun;
}

TEST(TestWatchdog, AHungTestShowsWhereItHangsAndFails) {
  const TRun lRun = RunHangingTests("--gtest_filter=Hanging.NeverEnds --zelvo-stacks-after=1");
  EXPECT_EQ(lRun.Status, 1) << lRun.Output;
  EXPECT_NE(lRun.Output.find("Hanging.NeverEnds has run for over 1 s: it hangs"), std::string::npos) << lRun.Output;
  EXPECT_NE(lRun.Output.find("BlockUntilKilled"), std::string::npos) << lRun.Output;
  EXPECT_NE(lRun.Output.find("[  FAILED  ] Hanging.NeverEnds (hung)"), std::string::npos) << lRun.Output;
}

TEST(TestWatchdog, ATestThatEndsInTimeIsLeftAlone) {
  const TRun lRun = RunHangingTests("--gtest_filter=Hanging.EndsAtOnce --zelvo-stacks-after=1");
  EXPECT_EQ(lRun.Status, 0) << lRun.Output;
  EXPECT_EQ(lRun.Output.find("hangs"), std::string::npos) << lRun.Output;
}

}  // namespace
