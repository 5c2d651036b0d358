// The engine on its real render thread (fake device, scripted player): the
// set-ride and set-presenter hand-overs, and the UI thread working the
// engine while the render thread ticks (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/engine/tests/engine_test_support.h"
#include "ridedata/events/renderer_events.h"

namespace qtn::test {
namespace {

using namespace std::chrono_literals;

// Runs the engine on its render thread, checking that SetRide and SetPresenter hand over
// synchronously, how Start, Stop and AddContext change the state, and that the UI thread can drive
// the engine while the render thread ticks. The hooks of TCountingPresenter run on the render
// thread while the test reads its counts, so TPresenterLog keeps them in atomics. Counting makes a
// factory that ties each presenter to the shared log.
struct TPresenterLog {
  std::atomic<int> fCreated{0};
  std::atomic<int> fReleased{0};
  std::atomic<int> fFrames{0};
  std::atomic<int> fRideNotices{0};
  std::atomic<int> fNullRides{0};
  std::atomic<int> fAlive{0};
};

class TCountingPresenter final : public TqtnG3dPresenter {
 public:
  TCountingPresenter(const TqtnOverlayLayoutRec& aData, TPresenterLog& aLog) : TqtnG3dPresenter(aData), fLog(aLog) {
    ++fLog.fAlive;
  }
  ~TCountingPresenter() override { --fLog.fAlive; }
  void CreateResources() override { ++fLog.fCreated; }
  void ReleaseResources() override { ++fLog.fReleased; }
  void PaintBehind() override {}
  void PaintFrame() override { ++fLog.fFrames; }
  void RideNotify(std::int32_t aPhase, const TqtnEventRlvSetRide_01& aEvent) override {
    // Only phase 0 is counted, so each SetRide adds exactly one notice.
    if (aPhase != 0) return;
    ++fLog.fRideNotices;
    if (!aEvent.Ride()) ++fLog.fNullRides;
  }

 private:
  TPresenterLog& fLog;
};

// aLog is captured by reference and must outlive every presenter made.
TqtnG3dPresenterClass Counting(TPresenterLog& aLog) {
  return [&aLog](const TqtnOverlayLayoutRec& aData) { return std::make_shared<TCountingPresenter>(aData, aLog); };
}

TEST(G3dThread, SetRideReturnsOnceTheRenderThreadTookIt) {
  TEngineRig lRig(true);
  std::atomic<int> lOpenedEvents{0};
  auto lEvents = lRig.fBus.CreateSubscriber();
  // Handlers run only when the test thread calls Dispatch, so the count is read after Dispatch.
  lEvents->Subscribe<TqtnEventVideoOpened>([&](const TqtnEventVideoOpened&) { ++lOpenedEvents; });

  const std::uint64_t lHandle = lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  ASSERT_EQ(lRig.Engine().State(), qtnG3dStateRendering);
  TPresenterLog lLog;
  lRig.Engine().SetPresenter(lHandle, TqtnOverlayLayoutRec{}, Counting(lLog));
  EXPECT_EQ(lLog.fCreated.load(), 1);  // installed and built before SetPresenter returned

  // Each SetRide returns after the render thread took the ride.
  auto lRide = lRig.MakeRide("0102_Up", 100);
  lRig.Engine().SetRide(lRide.get(), lRig.fSession, false);
  EXPECT_EQ(lLog.fRideNotices.load(), 1);
  EXPECT_EQ(lLog.fNullRides.load(), 0);
  std::int32_t lPositions = lRig.fPlayer->PositionCount();
  // Three more player positions show that the render thread keeps ticking with the ride; cWatchdog
  // bounds the wait.
  ASSERT_TRUE(lRig.fPlayer->WaitForPositions(lPositions + 3, cWatchdog));
  EXPECT_EQ(lRig.fPlayer->OpenCount(), 1);

  // The same ride, keeping the video: no reopen.
  lRig.Engine().SetRide(lRide.get(), lRig.fSession, true);
  EXPECT_EQ(lLog.fRideNotices.load(), 2);
  lPositions = lRig.fPlayer->PositionCount();
  ASSERT_TRUE(lRig.fPlayer->WaitForPositions(lPositions + 3, cWatchdog));
  EXPECT_EQ(lRig.fPlayer->OpenCount(), 1);

  // Not keeping it: one more open.
  lRig.Engine().SetRide(lRide.get(), lRig.fSession, false);
  lPositions = lRig.fPlayer->PositionCount();
  ASSERT_TRUE(lRig.fPlayer->WaitForPositions(lPositions + 3, cWatchdog));
  EXPECT_EQ(lRig.fPlayer->OpenCount(), 2);

  // A ride with a missing video is handed over as none.
  auto lBroken = lRig.MakeRide("0102_Up", 100);
  // The missing part makes the ride reach the presenter as null. This is the fourth notice, after
  // the three SetRide calls above.
  lBroken->AddMissingPartName("0199_Elsewhere");
  lRig.Engine().SetRide(lBroken.get(), lRig.fSession, false);
  EXPECT_EQ(lLog.fRideNotices.load(), 4);
  EXPECT_EQ(lLog.fNullRides.load(), 1);

  lRig.Engine().Stop();
  lEvents->Dispatch();
  // One open for the first SetRide and one for the SetRide that did not keep the video.
  EXPECT_EQ(lOpenedEvents.load(), 2);
  EXPECT_EQ(lLog.fAlive.load(), 0);  // the presenter went with its context
  lRig.fBus.RemoveSubscriber(lEvents);
}

TEST(G3dThread, StartAndAddContextOnARunningEngine) {
  TEngineRig lRig(true);
  lRig.Engine().Start(0);
  // Started with no context, the engine reports NoContexts; after Stop, Idle.
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateNoContexts);
  lRig.Engine().Stop();
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateIdle);
  lRig.Engine().AddContext(11, 640, 360);
  lRig.Engine().Start(0);
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateRendering);
  lRig.Engine().AddContext(12, 320, 200);
  EXPECT_EQ(lRig.Engine().State(), qtnG3dStateRendering);
  lRig.Engine().Stop();
}

// The UI thread writes the flags, sets rides and presenters, resizes and
// finally destroys the engine while the render thread ticks; a third thread
// writes request fields the tick does not own and loses none.
TEST(G3dThread, UiThreadWorksTheEngineWhileItTicks) {
  // Held by a unique_ptr so it can be destroyed while the engine is rendering.
  auto lRig = std::make_unique<TEngineRig>(true);
  lRig->SetTrainer(50, true);
  const std::uint64_t lHandle = lRig->Engine().AddContext(11, 640, 360);
  lRig->Engine().Start(0);
  ASSERT_EQ(lRig->Engine().State(), qtnG3dStateRendering);

  std::atomic<bool> lWriting{true};
  std::atomic<std::int32_t> lLastWritten{0};
  std::thread lWriter([&] {
    for (std::int32_t i = 1; lWriting.load(); ++i) {
      lRig->fSessions.UpdateTrainerRequest(lRig->fSession, [i](TqtnTrainerRequestRec& r) {
        r.CommandArgument = static_cast<float>(i);
        // The mask keeps the value within 0..127, so it fits in the uint8 field.
        r.DorvCalibrationCommand = static_cast<std::uint8_t>(i & 0x7F);
      });
      // Stored only after the update is done, so after join the request must hold this last value.
      lLastWritten.store(i);
      std::this_thread::yield();
    }
  });

  TPresenterLog lLog;
  auto lUp = lRig->MakeRide("0102_Up", 100);
  auto lDown = lRig->MakeRide("0101_Down", 300);
  auto lGone = lRig->MakeRide("0103_Gone", 300);
  // A fixed seed gives the same sequence of operations on every run.
  std::mt19937 lRandom(7);
  for (int i = 0; i < 60; ++i) {
    // These flags are written here while the render thread reads them.
    lRig->Engine().fGroupRide = (i % 3) == 0;
    lRig->Engine().fRideIdle = (i % 4) == 0;
    lRig->Engine().fVideoAcceleration = (i % 5) == 0;
    lRig->Engine().fAvatarMode = i % 3;
    switch (lRandom() % 6) {
      case 0: lRig->Engine().SetRide(lUp.get(), lRig->fSession, (i & 1) != 0); break;
      case 1: lRig->Engine().SetRide(lDown.get(), lRig->fSession, true); break;
      case 2: lRig->Engine().SetRide(lGone.get(), lRig->fSession, false); break;
      // An odd i installs a counting presenter; an even i removes the presenter.
      case 3: lRig->Engine().SetPresenter(lHandle, TqtnOverlayLayoutRec{}, (i & 1) ? Counting(lLog) : nullptr); break;
      // An odd i passes height 0, which keeps the current size.
      case 4: lRig->Engine().ResizeContext(lHandle, 600 + i, (i & 1) ? 0 : 300 + i); break;
      default: lRig->Engine().SetRideStats(TqtnRideStatsRec{}); break;
    }
    (void)lRig->Engine().GetRideDistance();
    (void)lRig->Engine().fRiderNear.load();
    (void)lRig->Engine().fVideoPosition.load();
    lRig->SetTrainer(50.0f + static_cast<float>(i), (i & 1) != 0);
  }
  lWriting = false;
  lWriter.join();
  const TqtnTrainerRequestRec lRequest = lRig->fSessions.GetTrainerRequest(lRig->fSession);
  EXPECT_FLOAT_EQ(lRequest.CommandArgument, static_cast<float>(lLastWritten.load()));
  EXPECT_EQ(lRequest.DorvCalibrationCommand, lLastWritten.load() & 0x7F);
  // The last SetTrainer call, with i = 59, passes true.
  EXPECT_EQ(lRequest.Simulate, 1);
  lRig.reset();  // destroyed while running
  EXPECT_EQ(lLog.fAlive.load(), 0);
}

}  // namespace
}  // namespace qtn::test
