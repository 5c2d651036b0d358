// The engine's states, pass by pass on the fake device, and the set-ride
// hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "render/engine/g3d_context.h"
#include "render/engine/tests/engine_test_support.h"
#include "ridedata/events/renderer_events.h"

namespace qtn::test {
namespace {

using namespace std::chrono_literals;

// Runs aCall on a helper thread and fails when it has not returned within
// the watchdog (a wait without end would hang the test run otherwise).
template <class TCall>
void ExpectReturnsSoon(TCall aCall) {
  auto lFuture = std::async(std::launch::async, std::move(aCall));
  ASSERT_EQ(lFuture.wait_for(cWatchdog), std::future_status::ready) << "the call did not return";
  lFuture.get();
}

struct TStateCase {
  const char* fName;
  std::function<void(TEngineRig&)> fSteps;
  std::uint8_t fState;
  std::int32_t fContexts;
};

TEST(G3dEngine, StatesPassByPass) {
  const std::vector<TStateCase> lCases = {
      {"created", [](TEngineRig&) {}, qtnG3dStateIdle, 0},
      {"start without a context idles",
       [](TEngineRig& r) {
         r.Engine().Start(0);
         EXPECT_FALSE(r.Engine().RunBegin());
         r.Passes(3);
       },
       qtnG3dStateNoContexts, 0},
      {"stop after start without a context",
       [](TEngineRig& r) {
         r.Engine().Start(0);
         r.Engine().RunBegin();
         r.Engine().Stop();
       },
       qtnG3dStateIdle, 0},
      {"stop in state 1 does nothing",
       [](TEngineRig& r) {
         r.Engine().Stop();
         EXPECT_TRUE(r.fDevice->Calls().empty());
       },
       qtnG3dStateIdle, 0},
      {"resume without a pause that found it running",
       [](TEngineRig& r) {
         r.Engine().Resume();
         r.Engine().Pause();
         r.Engine().Resume();
       },
       qtnG3dStateIdle, 0},
      {"start with a context renders",
       [](TEngineRig& r) {
         r.Engine().AddContext(11, 640, 360);
         r.Engine().Start(0);
         EXPECT_TRUE(r.Engine().RunBegin());
         r.Passes(2);
         EXPECT_EQ(r.fDevice->RenderCount(), 2);
       },
       qtnG3dStateRendering, 1},
      {"contexts go with the thread",
       [](TEngineRig& r) {
         r.Engine().AddContext(11, 640, 360);
         r.Engine().Start(0);
         r.Engine().RunBegin();
         r.Engine().Stop();
       },
       qtnG3dStateIdle, 0},
      {"adding a context restarts a running engine",
       [](TEngineRig& r) {
         r.Engine().AddContext(11, 640, 360);
         r.Engine().Start(0);
         r.Engine().RunBegin();
         EXPECT_EQ(r.Engine().AddContext(12, 320, 200), 1u);  // the stop freed the first
         EXPECT_EQ(r.Engine().State(), qtnG3dStateStarting);
         EXPECT_TRUE(r.Engine().RunBegin());
       },
       qtnG3dStateRendering, 1},
      {"device lost: nothing drawn until stop and start, events still handled",
       [](TEngineRig& r) {
         r.Engine().AddContext(11, 640, 360);
         r.Engine().Start(0);
         r.Engine().RunBegin();
         r.Passes(1);
         r.fDevice->SetConnectFails(true);
         r.Passes(1);
         EXPECT_EQ(r.Engine().State(), qtnG3dStateDeviceLost);
         r.fDevice->SetConnectFails(false);
         r.Passes(5);
         EXPECT_EQ(r.fDevice->RenderCount(), 1);
         // Events are still handled: a ride is taken.
         auto lRide = r.MakeRide("0102_Up");
         r.SetRideDriven(lRide.get(), true);
         EXPECT_EQ(r.Engine().State(), qtnG3dStateDeviceLost);
         r.Engine().Stop();
         r.Engine().AddContext(11, 640, 360);
         r.Engine().Start(0);
         r.Engine().RunBegin();
         r.Passes(1);
         EXPECT_EQ(r.fDevice->RenderCount(), 2);
       },
       qtnG3dStateRendering, 1},
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fName);
    TEngineRig lRig(false);
    lCase.fSteps(lRig);
    EXPECT_EQ(lRig.Engine().State(), lCase.fState);
    EXPECT_EQ(lRig.Engine().ContextCount(), lCase.fContexts);
    lRig.Engine().Stop();
    EXPECT_EQ(lRig.Engine().State(), qtnG3dStateIdle);
  }
}

// The loop on the test thread with one window, riding 0102_Up from 100 m.
struct TRidingRig {
  TEngineRig Rig{false};
  std::unique_ptr<TqtnRlvRide> Ride;
  TRidingRig() {
    Rig.Engine().AddContext(11, 640, 360);
    Rig.Engine().Start(0);
    Rig.Engine().RunBegin();
    Ride = Rig.MakeRide("0102_Up", 100);
    Rig.SetRideDriven(Ride.get(), false);
  }
};

// The loop keeps to the display's refresh rate (60 passes a second when the
// device knows none), whether or not presenting waits: a quick pass waits
// for its beat, a slow one starts at once; it counts rendered and decoded
// frames per second.
TEST(G3dEngine, PacingAndFrameCounts) {
  TRidingRig lRiding;
  TEngineRig& lRig = lRiding.Rig;
  lRig.fSlept = 0;
  lRig.Passes(10);
  // Ten beats of 16.7 ms (the test's clock moves by whole milliseconds).
  EXPECT_GE(lRig.fSlept, 160u);
  EXPECT_LE(lRig.fSlept, 175u);
  const unsigned lQuick = lRig.fSlept;
  for (int i = 0; i < 5; ++i) {
    lRig.fClock.AdvanceMilliseconds(20);  // slow frames
    lRig.Passes(1);
  }
  EXPECT_EQ(lRig.fSlept, lQuick);
  // Over a second of quick passes, with the rider moving the video on.
  for (int i = 0; i < 110; ++i) {
    lRig.SetTrainer(static_cast<float>(i), false);
    lRig.Passes(1);
  }
  EXPECT_GE(lRig.Engine().RenderFps(), 57);
  EXPECT_LE(lRig.Engine().RenderFps(), 61);
  EXPECT_GT(lRig.Engine().VideoFps(), 40);  // a new sample whenever the target moved
  lRig.Engine().Stop();
}

// New frames go to the device at the video's own rate at most: a ride
// twice as fast as the video (a new sample every pass) skips frames; at
// the video's rate every new frame goes.
TEST(G3dEngine, NewFramesGoToTheDeviceAtTheVideosRateAtMost) {
  TRidingRig lRiding;
  TEngineRig& lRig = lRiding.Rig;
  // The fake shows a new sample whenever the target moves; its frames are
  // 333'667 (100 ns) long: 29.97 a second.
  float lDistance = 100;
  lRig.Passes(60);
  const std::int32_t lBefore = lRig.fDevice->UploadCount();
  for (int i = 0; i < 120; ++i) {  // two seconds, a new sample every pass
    lDistance += 0.5f;
    lRig.SetTrainer(lDistance, true);
    lRig.Passes(1);
  }
  const std::int32_t lFast = lRig.fDevice->UploadCount() - lBefore;
  EXPECT_GE(lFast, 2 * 29);
  EXPECT_LE(lFast, 2 * 34);
  for (int i = 0; i < 120; ++i) {  // two seconds, a new sample every other pass
    if (i % 2 == 0) lDistance += 0.5f;
    lRig.SetTrainer(lDistance, true);
    lRig.Passes(1);
  }
  // (The first may be the last sample of the fast part, held back.)
  EXPECT_NEAR(lRig.fDevice->UploadCount() - lBefore - lFast, 60, 1);
  lRig.Engine().Stop();
}

// A device that knows its display's refresh rate sets the beat.
TEST(G3dEngine, PacingFollowsTheRefreshRate) {
  TEngineRig lRig(false);
  lRig.fDevice->SetRefreshRate(30);
  lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  lRig.Engine().RunBegin();
  lRig.Passes(1);
  lRig.fSlept = 0;
  lRig.Passes(30);
  EXPECT_GE(lRig.fSlept, 995u);
  EXPECT_LE(lRig.fSlept, 1010u);
  lRig.Engine().Stop();
}

// Where no thread handles events, SetRide and SetPresenter fail at once.
TEST(G3dEngine, HandOverWithoutARunningThreadFailsAtOnce) {
  TEngineRig lRig(true);
  auto lRide = lRig.MakeRide("0102_Up");
  const auto lExpectNotRunning = [&](const char* aWhat) {
    ExpectReturnsSoon([&] {
      try {
        lRig.Engine().SetRide(lRide.get(), lRig.fSession, true);
        ADD_FAILURE() << aWhat << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TqtnG3dManager.SetRide: the render thread is not running") << aWhat;
      }
      try {
        lRig.Engine().SetPresenter(1, TqtnOverlayLayoutRec{}, nullptr);
        ADD_FAILURE() << aWhat << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TqtnG3dManager.SetPresenter: the render thread is not running") << aWhat;
      }
    });
  };
  lExpectNotRunning("before Start");
  lRig.Engine().Start(0);  // no context: state 3
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateNoContexts);
  lExpectNotRunning("without a context");
  lRig.Engine().Stop();
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateIdle);
}

// Moves the engine's clock on by aSeconds in steps of at most a second; a
// hand-over waiting on another thread looks at the time after each step
// (two reads: it has passed one whole check at that time).
void AdvanceWatched(TEngineRig& aRig, double aSeconds) {
  while (aSeconds > 0) {
    const double lStep = std::min(aSeconds, 1.0);
    aRig.fClock.AdvanceSeconds(lStep);
    aSeconds -= lStep;
    aRig.WaitForClockReads(2);
  }
}

// One context, rendering, one pass made; the loop driven by this thread.
void StartRendering(TEngineRig& aRig) {
  aRig.Engine().AddContext(11, 640, 360);
  aRig.Engine().Start(0);
  aRig.Engine().RunBegin();
  aRig.Passes(1);
}

// Until a hand-over on another thread has posted its event and read the
// time of its call (the clock moves only after that).
void WaitUntilPosted(TEngineRig& aRig) {
  const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
  while (aRig.Engine().PendingEventCount() == 0) {
    if (std::chrono::steady_clock::now() > lEnd) throw std::runtime_error("watchdog: nothing was posted");
    std::this_thread::yield();
  }
  aRig.WaitForClockReads(1);
}

std::string ErrorOf(std::future<void>& aCall) {
  if (aCall.wait_for(cWatchdog) != std::future_status::ready) return "the call did not return";
  try {
    aCall.get();
  } catch (const EqtnRenderThreadNoAnswer& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("another error: ") + e.what();
  }
  return "";
}

// A slow render thread is waited for, however long the call takes, as long
// as its loop completes a pass now and then: the hand-over comes while a
// pass draws for fPassSeconds, and the next pass takes it (building the
// presenter for fBuildSeconds). All in the engine's clock, pass by pass:
// this thread is the render loop, the caller waits on a helper thread.
struct TSlowCase {
  const char* fName;
  bool fPresenter;  // SetPresenter, else SetRide
  double fPassSeconds;
  double fBuildSeconds;
};

TEST(G3dEngine, HandOverWaitsForARenderThreadThatMakesPasses) {
  const std::vector<TSlowCase> lCases = {
      {"one pass past the old bound of 5 s", false, 5.5, 0},
      {"a slow pass, then a slow presenter: 8 s", true, 4, 4},
      {"passes go on for 50 s, longer than the stall limit", true, 25, 25},
  };
  for (const TSlowCase& c : lCases) {
    SCOPED_TRACE(c.fName);
    TEngineRig lRig(false);
    StartRendering(lRig);
    auto lRide = lRig.MakeRide("0102_Up");
    int lBuilt = 0;
    const TqtnG3dPresenterClass lSlowPresenter = [&](const TqtnOverlayLayoutRec&) -> TqtnG3dPresenterRef {
      ++lBuilt;
      AdvanceWatched(lRig, c.fBuildSeconds);
      return nullptr;
    };
    std::future<void> lCall;
    lRig.fDevice->SetDrawHook([&] {
      if (lCall.valid()) return;
      lCall = std::async(std::launch::async, [&] {
        if (c.fPresenter)
          lRig.Engine().SetPresenter(1, TqtnOverlayLayoutRec{}, lSlowPresenter);
        else
          lRig.Engine().SetRide(lRide.get(), lRig.fSession, true);
      });
      WaitUntilPosted(lRig);
      AdvanceWatched(lRig, c.fPassSeconds);
    });
    lRig.Passes(1);  // the slow pass: the call comes while it draws
    ASSERT_TRUE(lCall.valid());
    EXPECT_NE(lCall.wait_for(0s), std::future_status::ready) << "gave up on a thread that makes passes";
    lRig.fDevice->SetDrawHook(nullptr);
    lRig.Passes(1);  // takes the event
    EXPECT_EQ(ErrorOf(lCall), "");
    if (c.fPresenter)
      EXPECT_EQ(lBuilt, 1);
    else
      EXPECT_NE(lRig.Engine().Ride(), nullptr);
    lRig.Engine().Stop();
  }
}

// A render loop that completes no pass for the stall limit: the hand-over
// gives up (not a moment before), and so does every further one at once
// while the loop still makes no pass; the events stay queued, and a loop
// that comes back takes them in order and answers again.
TEST(G3dEngine, HandOverGivesUpWhenTheLoopMakesNoPassForTheStallLimit) {
  TEngineRig lRig(false);
  StartRendering(lRig);
  auto lRide = lRig.MakeRide("0102_Up");
  int lBuilt = 0;
  std::future<void> lRideCall;
  std::future<void> lPresenterCall;
  lRig.fDevice->SetDrawHook([&] {
    if (lRideCall.valid()) return;
    lRideCall = std::async(std::launch::async, [&] { lRig.Engine().SetRide(lRide.get(), lRig.fSession, true); });
    WaitUntilPosted(lRig);
    AdvanceWatched(lRig, 29.5);
    EXPECT_NE(lRideCall.wait_for(0s), std::future_status::ready) << "gave up before the stall limit";
    lRig.fClock.AdvanceSeconds(0.5);
    EXPECT_EQ(ErrorOf(lRideCall), "TqtnG3dManager.SetRide: the render thread did not answer");
    // The clock stands still: only a hand-over that does not wait again returns.
    lPresenterCall = std::async(std::launch::async, [&] {
      lRig.Engine().SetPresenter(1, TqtnOverlayLayoutRec{}, [&](const TqtnOverlayLayoutRec&) -> TqtnG3dPresenterRef {
        ++lBuilt;
        return nullptr;
      });
    });
    EXPECT_EQ(ErrorOf(lPresenterCall), "TqtnG3dManager.SetPresenter: the render thread did not answer");
  });
  lRig.Passes(1);  // the pass that stopped ends at last
  lRig.fDevice->SetDrawHook(nullptr);
  EXPECT_EQ(lRig.Engine().Ride(), nullptr);
  lRig.Passes(1);  // the loop is back: both events, in order
  EXPECT_NE(lRig.Engine().Ride(), nullptr);
  EXPECT_EQ(lBuilt, 1);
  // and hand-overs wait again.
  lRig.SetRideDriven(nullptr, false);
  EXPECT_EQ(lRig.Engine().Ride(), nullptr);
  lRig.Engine().Stop();
}

}  // namespace
}  // namespace qtn::test
