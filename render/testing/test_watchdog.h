// A test that hangs says where: once a test has run longer than its bound,
// the watchdog prints the stacks of every thread of the process (gdb,
// attached for a moment) and ends the process with a failure. ctest's own
// time-out kills a hung test without a word; this bound lies below it.
//
//   ::testing::UnitTest::GetInstance()->listeners().Append(new TqtnTestWatchdog(280));
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qtn::test {

class TqtnTestWatchdog final : public ::testing::EmptyTestEventListener {
 public:
  explicit TqtnTestWatchdog(int aSeconds);
  ~TqtnTestWatchdog() override;

  void OnTestStart(const ::testing::TestInfo& aTest) override;
  void OnTestEnd(const ::testing::TestInfo& aTest) override;

 private:
  void Watch();

  const std::chrono::seconds fBound;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fTest;  // the test that runs, empty between tests
  std::chrono::steady_clock::time_point fDeadline;
  bool fStop = false;
  std::thread fThread;
};

}  // namespace qtn::test
