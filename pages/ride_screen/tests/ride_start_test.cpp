// Starting a ride on the ride screen while the render thread is slow or has
// stopped, offscreen: the application object with the real render thread on
// the fake graphics device, whose draw hook makes a pass slow or stops it
// there. The engine's clock is a manual clock that only the draw hook moves.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/render_services.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "render/engine/g3d_manager.h"
#include "render/engine/testing/counting_clock.h"
#include "ridedata/ridelog/ride_log.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto cWatchdog = 20s;

std::string Bytes(const fs::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(lIn), std::istreambuf_iterator<char>());
}

class RideStart : public RideScreenFixture {
 protected:
  // How the render thread's passes go (its draw hook).
  enum TMode : int {
    cNormal,
    cSlowOnce,  // the pass during which a hand-over comes takes fSlowSeconds, then normal
    cSlow,      // every pass during which something is posted takes fSlowSeconds
    cStopped,   // the pass stops in its drawing until the mode changes
  };

  void SetUp() override {
    fAdjustContext = [this](TqtnAppContext& aContext) {
      aContext.NewRenderer = [this] {
        return std::make_unique<TqtnEngineRenderer>(fDevice, fPlayer, &fSessions, nullptr, &fEngineClock);
      };
    };
    MakeApp();
    fEngine = fApp->Renderer().Engine();
    ASSERT_NE(fEngine, nullptr);
    fDevice->SetDrawHook([this] { Draw(); });
  }

  void TearDown() override {
    fMode = cNormal;  // the page stops the render thread as it closes
    ClosePage();
    fDevice->SetDrawHook(nullptr);
  }

  // On the render thread, in every pass.
  void Draw() {
    const int lMode = fMode.load();
    if (lMode == cSlowOnce || lMode == cSlow) {
      // A hand-over comes while this pass draws: it reads the time of its
      // call (nothing else reads the engine's clock while the render thread
      // is held here).
      const std::uint64_t lReads = fEngineClock.Reads();
      fHeld = true;
      const auto lEnd = std::chrono::steady_clock::now() + 5s;
      while (fEngineClock.Reads() == lReads && std::chrono::steady_clock::now() < lEnd && fMode.load() == lMode)
        std::this_thread::sleep_for(1ms);
      for (double lDone = 0; lDone < fSlowSeconds; lDone += 0.25) {
        fRenderClock.AdvanceSeconds(0.25);
        std::this_thread::sleep_for(1ms);  // the waiting page looks at the time now and then
      }
      if (lMode == cSlowOnce) fMode = cNormal;
      fHeld = false;
    } else if (lMode == cStopped) {
      fHeld = true;
      while (fMode.load() == cStopped) {
        fRenderClock.AdvanceSeconds(1);
        std::this_thread::sleep_for(2ms);
      }
      fHeld = false;
    }
  }

  // Switches the render thread to aMode and waits until a pass is held in
  // its drawing: the next hand-over comes while that pass draws.
  void HoldRenderThread(TMode aMode) {
    fMode = aMode;
    const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
    while (!fHeld.load()) {
      if (std::chrono::steady_clock::now() > lEnd) throw std::runtime_error("watchdog: the render thread drew nothing");
      std::this_thread::sleep_for(1ms);
    }
  }

  // Lets a stopped render thread go on and waits until it has completed a
  // pass.
  void Resume() {
    const std::uint64_t lPasses = fEngine->PassesDone();
    fMode = cNormal;
    const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
    while (fEngine->PassesDone() < lPasses + 2) {
      if (std::chrono::steady_clock::now() > lEnd) throw std::runtime_error("watchdog: the render thread made no pass");
      std::this_thread::sleep_for(1ms);
    }
  }

  void PressEsc(TfrmVideo_01& aPage) {
    QKeyEvent lEsc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(aPage.VideoWindow(), &lEsc);
  }

  // What shows agrees with the stored screen state.
  void ExpectShowing(TfrmVideo_01& aPage, std::uint8_t aState) {
    EXPECT_EQ(aPage.ScreenState(), aState);
    const bool lChoosing = aState == qtnScreenChoosing;
    EXPECT_EQ(aPage.pnlLeft->isVisibleTo(&aPage), lChoosing);
    EXPECT_EQ(aPage.pnlMainStatus->isVisibleTo(&aPage), lChoosing);
    if (lChoosing) {
      EXPECT_FALSE(App().Riding);
    }
  }

  yrn::TyrnManualClock fRenderClock;
  TCountingClock fEngineClock{fRenderClock};  // what the engine reads
  TqtnG3dManager* fEngine = nullptr;
  std::atomic<int> fMode{cNormal};
  std::atomic<bool> fHeld{false};  // a pass is held in its drawing
  double fSlowSeconds = 0;
};

std::vector<std::string> Errors(const TqtnRecordingMessageSink& aSink) {
  std::vector<std::string> lTexts;
  for (const auto& lMessage : aSink.fMessages)
    if (lMessage.fKind == TqtnRecordingMessageSink::TMessage::TKind::Error) lTexts.push_back(lMessage.fText);
  return lTexts;
}

// A slow render thread is waited for: the ride starts, however long past
// the old bound of 5 s the hand-overs take.
TEST_F(RideStart, ASlowRenderThreadIsWaitedFor) {
  struct TCase {
    const char* fName;
    TMode fMode;
    double fSeconds;
  };
  const std::vector<TCase> lCases = {
      {"one pass of 5.5 s", cSlowOnce, 5.5},
      {"every pass takes 4 s", cSlow, 4},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.fName);
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    fSlowSeconds = c.fSeconds;
    HoldRenderThread(c.fMode);
    const std::uint64_t lBefore = fRenderClock.Nanoseconds();
    lPage.acRideContinue->trigger();
    fMode = cNormal;
    EXPECT_GE(fRenderClock.Nanoseconds() - lBefore, static_cast<std::uint64_t>(c.fSeconds * 1e9));
    ExpectShowing(lPage, qtnScreenRiding);
    EXPECT_TRUE(fs::exists(RideStateFile("0101_Flat")));
    EXPECT_TRUE(Errors(*fSink).empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    PressEsc(lPage);
    ExpectShowing(lPage, qtnScreenChoosing);
    ClosePage();
    fs::remove(RideStateFile("0101_Flat"));
  }
}

// A render thread that has stopped: the start gives up after the stall
// limit and undoes itself. The screen is back to choosing, the log of the
// ride that never began is not kept (a continued ride's state stays as it
// was), the rider is told in plain words; once the thread is back a start
// goes ahead and Esc ends it.
TEST_F(RideStart, AStartOnAStoppedRenderThreadUndoesItself) {
  struct TCase {
    const char* fName;
    bool fTestMode;
    int fSavedPoints;  // a saved ride state to continue (0: none)
  };
  const std::vector<TCase> lCases = {
      {"a new ride", false, 0},
      {"a test ride", true, 0},
      {"a continued ride", false, 15},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.fName);
    fSink->fMessages.clear();
    const fs::path lState = RideStateFile("0101_Flat");
    if (c.fSavedPoints > 0) WriteSavedState(lState, *CatalogueRide("0101_Flat"), c.fSavedPoints);
    const std::string lStateBefore = c.fSavedPoints > 0 ? Bytes(lState) : std::string();
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    ASSERT_EQ(lPage.ResumeFlag(), c.fSavedPoints > 0);
    QAction* lStart = c.fTestMode ? lPage.acRideStartSim : lPage.acRideContinue;

    HoldRenderThread(cStopped);
    const std::uint64_t lBefore = fRenderClock.Nanoseconds();
    lStart->trigger();
    EXPECT_GE(fRenderClock.Nanoseconds() - lBefore, 30'000'000'000ull) << "gave up before the stall limit";
    ExpectShowing(lPage, qtnScreenChoosing);
    EXPECT_FALSE(lPage.TestMode());
    EXPECT_FALSE(lPage.acRideDone->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const std::vector<std::string> lErrors = Errors(*fSink);
    ASSERT_EQ(lErrors.size(), 1u);
    EXPECT_EQ(lErrors[0].rfind("The ride could not start: the video display stopped responding.", 0), 0u)
        << lErrors[0];
    EXPECT_EQ(lErrors[0].find("TqtnG3dManager"), std::string::npos) << lErrors[0];
    EXPECT_TRUE(FilesIn(UserFolder("rides"), ".ride").empty());
    EXPECT_TRUE(FilesIn(UserFolder("export"), ".tcx").empty());
    if (c.fSavedPoints > 0) {
      ASSERT_TRUE(fs::exists(lState));
      EXPECT_EQ(Bytes(lState), lStateBefore);
      EXPECT_TRUE(lPage.ResumeFlag());
      EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Continue ride");
    } else {
      EXPECT_FALSE(fs::exists(lState));
      EXPECT_EQ(lPage.SessionLog().PointCount(), 0);
      EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Start ride");
    }

    // The thread is back: the start goes ahead, and Esc ends the ride.
    Resume();
    lStart->trigger();
    ExpectShowing(lPage, qtnScreenRiding);
    EXPECT_EQ(lPage.TestMode(), c.fTestMode);
    PressEsc(lPage);
    ExpectShowing(lPage, qtnScreenChoosing);
    EXPECT_EQ(Errors(*fSink).size(), 1u);
    ClosePage();
    fs::remove(lState);
  }
}

// Esc ends a ride that shows also when the render thread has stopped: the
// screen goes back to choosing although the presenters cannot be handed
// over (the page only logs that), and the next start waits again once the
// thread is back.
TEST_F(RideStart, EscEndsARideWhoseRenderThreadHasStopped) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  lPage.acRideContinue->trigger();
  ExpectShowing(lPage, qtnScreenRiding);
  Summaries(fTrainerSession, 3, true);
  HoldRenderThread(cStopped);
  PressEsc(lPage);
  ExpectShowing(lPage, qtnScreenChoosing);
  EXPECT_TRUE(Errors(*fSink).empty());
  // Esc while choosing is not the page's.
  int lEsc = Qt::Key_Escape;
  EXPECT_FALSE(lPage.PageKeyDown(lEsc, Qt::NoModifier));
  Resume();
  lPage.acRideContinue->trigger();
  ExpectShowing(lPage, qtnScreenRiding);
  PressEsc(lPage);
  ExpectShowing(lPage, qtnScreenChoosing);
}

}  // namespace
}  // namespace qtn::test
