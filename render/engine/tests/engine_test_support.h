// The engine on a fake device and a scripted player, a catalogue of three
// generated routes (descending 4 %, climbing 5 %, one whose video never
// opens), a session with a known rider, and a bus the test thread drives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "render/engine/g3d_manager.h"
#include "render/engine/testing/counting_clock.h"
#include "render/engine/testing/fake_g3d_device.h"
#include "render/engine/testing/fake_rlv_player.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/events/event_server.h"

namespace qtn::test {

// The bus without a relay thread.
class TTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TTestBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

inline constexpr std::chrono::seconds cWatchdog{20};

class TEngineRig {
 public:
  // aThread false: the test drives the loop pass by pass (each wait of the
  // loop moves the manual clock on).
  // aPlayer null: the scripted player (fPlayer); otherwise that player.
  explicit TEngineRig(bool aThread, std::chrono::milliseconds aStallLimit = std::chrono::seconds(30),
                      IqtnRlvPlayRef aPlayer = nullptr);
  ~TEngineRig();

  // A single-video ride on the named entry, placed at aDistance.
  std::unique_ptr<TqtnRlvRide> MakeRide(const std::string& aEntry, float aDistance = 0);
  TqtnRlvDirEntryPtr Entry(const std::string& aName) const;
  // The rider in the session (and the engine's copy at the next hand-over).
  void SetUser(const std::function<void(TqtnDataUser&)>& aChange);
  void SetTrainer(float aDistance, bool aRiding);

  // Pass by pass: SetRide (or SetPresenter) from a helper thread while this
  // thread runs passes until it returned.
  void SetRideDriven(const TqtnRlvRide* aRide, bool aKeepVideo);
  void SetPresenterDriven(std::uint64_t aHandle, TqtnG3dPresenterClass aClass);
  void Passes(int aCount);
  void RunWhile(std::future<void>& aCall);

  TqtnG3dManager& Engine() { return *fEngine; }
  // Waits until the engine has read its clock aCount more times (a hand-over
  // waiting on another thread, while this thread reads none).
  void WaitForClockReads(int aCount);
  // Milliseconds the loop waited (pass by pass only).
  unsigned fSlept = 0;

  yrn::TyrnManualClock fClock;
  TCountingClock fEngineClock{fClock};  // what the engine reads
  TTestBus fBus;
  TqtnSharedSession fSessions{fClock};
  std::int32_t fSession = 0;
  std::shared_ptr<TqtnFakeG3dDevice> fDevice = std::make_shared<TqtnFakeG3dDevice>();
  TqtnFakeRlvPlayer* fPlayer = nullptr;
  TScratch fRoot;
  TqtnClientPeerState fPeers{fClock};
  TqtnRlvDir fDir;
  std::unique_ptr<TqtnG3dManager> fEngine;
};

}  // namespace qtn::test
