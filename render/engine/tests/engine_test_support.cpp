/*
 * Builds the engine rig: the test bus becomes the process-wide event server, three generated
 * routes form the catalogue, and a session gets a default rider. Then the engine is built on the
 * fake device with the given player or a scripted one. Without a render thread the test turns the
 * loop with RunStep, and blocking calls run on a helper thread meanwhile.
 */
#include "render/engine/tests/engine_test_support.h"

#include <stdexcept>
#include <thread>

namespace qtn::test {

namespace {
constexpr yrn::TDateTime cToday = 45000.0;
}

TEngineRig::TEngineRig(bool aThread, std::chrono::milliseconds aStallLimit, IqtnRlvPlayRef aPlayer) {
  yrn::yrnSetEventServer(&fBus);
  WriteRoute(fRoot / "def" / "0101_Down.qtnd", 4000, [](double d) { return 500 - 0.04 * d; });
  WriteRoute(fRoot / "def" / "0102_Up.qtnd", 4000, [](double d) { return 100 + 0.05 * d; });
  WriteFlatRoute(fRoot / "def" / "0103_Gone.qtnd", 4000, 100);
  fDir.SetStreamingBase("https://example.test/");
  fDir.SetDataFolder(fRoot / "def");
  fDir.SetPeerState(&fPeers);

  fSession = fSessions.NewSession();
  SetUser([](TqtnDataUser&) {});

  IqtnRlvPlayRef lPlayer = aPlayer;
  // fPlayer is set only here, so it stays null when the test passes its own player.
  if (!lPlayer) {
    auto lFake = std::make_shared<TqtnFakeRlvPlayer>();
    fPlayer = lFake.get();
    // Only these two get videos, so opening 0103_Gone fails.
    for (const char* lName : {"0101_Down", "0102_Up"})
      fPlayer->AddVideo(Entry(lName)->GetVideoFileName(), 640, 360, 400 * 10'000'000LL);
    lPlayer = lFake;
  }

  TqtnG3dManager::TOptions lOptions;
  lOptions.fDevice = fDevice;
  lOptions.fPlayer = std::move(lPlayer);
  lOptions.fServer = &fBus;
  lOptions.fClock = &fEngineClock;
  lOptions.fSessions = &fSessions;
  lOptions.fStartThread = aThread;
  lOptions.fStallLimit = aStallLimit;
  if (!aThread) {
    // Each wait the loop asks for adds to fSlept and moves the manual clock instead of sleeping.
    lOptions.fSleep = [this](unsigned aMs) {
      fSlept += aMs;
      fClock.AdvanceMilliseconds(aMs);
    };
  }
  fEngine = std::make_unique<TqtnG3dManager>(std::move(lOptions));
}

TEngineRig::~TEngineRig() {
  // The engine is destroyed before the peer state and event server are detached.
  fEngine.reset();
  fDir.SetPeerState(nullptr);
  yrn::yrnSetEventServer(nullptr);
}

TqtnRlvDirEntryPtr TEngineRig::Entry(const std::string& aName) const {
  std::int32_t i = 0;
  // Throws instead of returning null, so a wrong name fails the test at once.
  if (!fDir.FindEntryByName(aName, i)) throw std::runtime_error("no entry " + aName);
  return fDir.GetEntry(i);
}

std::unique_ptr<TqtnRlvRide> TEngineRig::MakeRide(const std::string& aEntry, float aDistance) {
  auto lRide = std::make_unique<TqtnRlvRide>(&fDir);
  lRide->SetSingleVideo(true);
  lRide->AddPart(Entry(aEntry));
  lRide->ResetLapStart();
  lRide->SetPosition(aDistance);
  return lRide;
}

void TEngineRig::SetUser(const std::function<void(TqtnDataUser&)>& aChange) {
  TqtnDataUser lUser = TqtnDataUser::MakeDefaults("Rider", cToday);
  lUser.Weight = 70;
  lUser.Ftp = 250;
  lUser.Bike1Mass = 9;
  lUser.Bike1CdA = 0.3f;
  lUser.Bike1Wheel = 2100;
  lUser.BikeIndex = 0;
  lUser.DoNotCoastTrainer = true;
  aChange(lUser);
  fSessions.SetUser(fSession, lUser);
}

void TEngineRig::SetTrainer(float aDistance, bool aRiding) {
  TqtnTrainerStateRec lState;
  lState.Distance = aDistance;
  lState.Riding = aRiding ? 1 : 0;
  fSessions.SetTrainerState(fSession, lState);
}

// Polls without blocking and runs a pass only when events are pending. It throws after cWatchdog
// if the call never returns; get rethrows any exception from the call.
void TEngineRig::RunWhile(std::future<void>& aCall) {
  const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
  // One pass for each event the call posts: the pass that takes it.
  while (aCall.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > lEnd) throw std::runtime_error("watchdog: the call never returned");
    if (fEngine->PendingEventCount() > 0) fEngine->RunStep();
    std::this_thread::yield();
  }
  aCall.get();
}

void TEngineRig::SetRideDriven(const TqtnRlvRide* aRide, bool aKeepVideo) {
  auto lCall = std::async(std::launch::async,
                          [this, aRide, aKeepVideo] { fEngine->SetRide(aRide, fSession, aKeepVideo); });
  RunWhile(lCall);
}

void TEngineRig::SetPresenterDriven(std::uint64_t aHandle, TqtnG3dPresenterClass aClass) {
  auto lCall = std::async(std::launch::async, [this, aHandle, lClass = std::move(aClass)] {
    fEngine->SetPresenter(aHandle, TqtnOverlayLayoutRec{}, lClass);
  });
  RunWhile(lCall);
}

void TEngineRig::WaitForClockReads(int aCount) {
  // The target counts only reads after this call; it polls every millisecond until they arrive or
  // the watchdog throws.
  const std::uint64_t lTarget = fEngineClock.Reads() + static_cast<std::uint64_t>(aCount);
  const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
  while (fEngineClock.Reads() < lTarget) {
    if (std::chrono::steady_clock::now() > lEnd) throw std::runtime_error("watchdog: the clock was not read");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TEngineRig::Passes(int aCount) {
  for (int i = 0; i < aCount; ++i) fEngine->RunStep();
}

}  // namespace qtn::test
