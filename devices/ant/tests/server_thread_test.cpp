// The ANT server on its own worker thread: the thread runs the same cycles
// as the tests drive by hand; virtual time moves as the simulated stick
// reads. Observed from the test thread with bounded real waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_stick.h"

namespace yrn {
namespace {

// The same key the simulated stick is built with, so the server's set-up matches it.
const std::array<std::uint8_t, 8> kTestKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

// Polls aCondition every 2 ms for up to 10 s of real time, and returns false on timeout so that a
// check fails instead of hanging.
template <class TCondition>
bool WaitFor(TCondition aCondition) {
  const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < lDeadline) {
    if (aCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(AntServerThread, WorkerReadsSensorsAndStopsPromptly) {
  TyrnManualClock lClock;
  auto lSim = std::make_shared<TyrnSimAntStick>(lClock, kTestKey);
  auto lStrap = std::make_shared<TyrnSimHeartRateStrap>(321, 128);
  lSim->Attach(lStrap);
  auto lProvider = std::make_shared<TyrnSimAntStickProvider>(lSim);
  TyrnAntServer::TOptions lOptions;
  lOptions.fClock = &lClock;
  lOptions.fUseEventBus = false;
  // Yielding after each virtual sleep gives the test thread a chance to see updates from the
  // worker.
  lOptions.fSleep = [&lClock](unsigned aMs) {
    lClock.AdvanceMilliseconds(aMs);
    std::this_thread::yield();
  };
  auto lServer = std::make_unique<TyrnAntServer>(lProvider, kTestKey, lOptions);
  TyrnAntConfigRec lConfig = TyrnAntConfigRec::Default();
  lConfig.SetAllScanFlags(false);
  lConfig.fSlots[yrnAntSlotHeartRate].fScan = 1;
  lServer->ApplyConfig(lConfig);
  // Other threads hand trainer targets over at any time.
  std::thread lPoster([&lServer] {
    for (int i = 0; i < 200; ++i) lServer->SetTargetPower(static_cast<float>(i));
  });
  EXPECT_TRUE(WaitFor([&] { return lServer->GetSensorsState().fHeartRate == 128; }));
  // The worker keeps reading: a change in the strap's rate shows up without any cycle being driven
  // by the test.
  lStrap->SetBpm(90);
  EXPECT_TRUE(WaitFor([&] { return lServer->GetSensorsState().fHeartRate == 90; }));
  lPoster.join();
  const auto lStart = std::chrono::steady_clock::now();
  // Times the destruction of the server with its worker still running; it must take under 2 s of
  // real time.
  lServer.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(2));
}

TEST(AntServerThread, WithoutStickKeepsRetrying) {
  TyrnManualClock lClock;
  auto lProvider = std::make_shared<TyrnSimAntStickProvider>(nullptr);
  // Atomic because fNotify runs on the worker thread while the test thread reads the count.
  std::atomic<int> lNotFound{0};
  TyrnAntServer::TOptions lOptions;
  lOptions.fClock = &lClock;
  lOptions.fUseEventBus = false;
  // The 1 ms real sleep keeps the retry loop from spinning while the virtual clock jumps ahead.
  lOptions.fSleep = [&lClock](unsigned aMs) {
    lClock.AdvanceMilliseconds(aMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  lOptions.fNotify = [&lNotFound](TyrnAntServerNotice aKind, const TyrnAntSensorsState&) {
    if (aKind == TyrnAntServerNotice::StickNotFound) ++lNotFound;
  };
  // fStartWorker is left at its default here, and the notices arrive without any cycle being
  // driven by the test, so the worker runs from construction.
  TyrnAntServer lServer(lProvider, kTestKey, lOptions);
  EXPECT_TRUE(WaitFor([&] { return lNotFound.load() >= 3; }));
  EXPECT_TRUE(WaitFor([&] { return lServer.GetSensorsState().fStatusText == "NO ANT STICK"; }));
}

}  // namespace
}  // namespace yrn
