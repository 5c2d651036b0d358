// The virtual trainer's real worker: the simulated rider rides on the real
// clock while the UI thread flips the pause and test-mode flags, and
// stopping the worker returns promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/virtual/virtual_trainer.h"

namespace qtn {
namespace {

TEST(VirtualTrainerThread, RidesWhileTheUiThreadFlipsItsFlags) {
  TqtnSharedSession lSessions;
  TqtnBikeVirtualBikeTrainer::TOptions lOptions;
  lOptions.fSessions = &lSessions;
  TqtnBikeVirtualBikeTrainer lTrainer(lOptions);
  const int lSession = lTrainer.SessionIndex();
  lTrainer.SetTestMode(true);
  lTrainer.SetPaused(false);
  const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lSessions.GetTrainerState(lSession).Riding == 0 && std::chrono::steady_clock::now() < lDeadline) {
    qtnSimulatedPowerIncrease();
    qtnSimulatedPowerDecrease();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const TqtnTrainerStateRec lState = lSessions.GetTrainerState(lSession);
  EXPECT_EQ(lState.Riding, 1);
  EXPECT_GT(lState.SmoothedPower, 0);
  EXPECT_TRUE(lTrainer.Running());
  lTrainer.SetPaused(true);
  const auto lStopStart = std::chrono::steady_clock::now();
  lTrainer.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - lStopStart, std::chrono::milliseconds(500));
  EXPECT_FALSE(lTrainer.Running());
  // Started again (as the calibration pages do) it runs anew.
  lTrainer.Start();
  const auto lRunDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!lTrainer.Running() && std::chrono::steady_clock::now() < lRunDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(lTrainer.Running());
}

}  // namespace
}  // namespace qtn
