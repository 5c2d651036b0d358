// The ride flow on the ride screen, offscreen: the application object on a
// temporary data folder, the engine on the fake graphics device, trainer
// events made on a manual clock.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QSlider>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "render/engine/g3d_manager.h"
#include "ridedata/catalogue/ride_filter.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/session/trainer_events.h"
#include "ridedata/ridelog/ride_log.h"
#include "support/events/event_server.h"
#include "devices/virtual/virtual_trainer.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "pages/ridebrowser/ride_tree_model.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(lIn), std::istreambuf_iterator<char>());
}

class RideFlow : public RideScreenFixture {
 protected:
  void SetUp() override { MakeApp(); }

  TfrmVideo_01& PageOnFlat() {
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    EXPECT_NE(lPage.Ride(), nullptr);
    return lPage;
  }
};

// Records the rides handed to the renderer (the force-new-ride flag of each
// ride that is not a clearing one).
struct TSetRideRecorder {
  explicit TSetRideRecorder(yrn::TyrnEventServerMainThreadBase& aServer) : fServer(aServer) {
    fServer.Subscribe(this, &TSetRideRecorder::OnSetRide);
  }
  ~TSetRideRecorder() { fServer.Unsubscribe(this); }
  void OnSetRide(const TqtnEventRlvSetRide_01& aEvent) {
    if (aEvent.Ride() != nullptr) fForceNew.push_back(aEvent.fForceNewRide);
  }
  yrn::TyrnEventServerMainThreadBase& fServer;
  std::vector<int> fForceNew;
};

TEST_F(RideFlow, ThePageOpensOnTheEngineWithItsContext) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  EXPECT_TRUE(lPage.Ready());
  EXPECT_NE(lPage.ContextHandle(), 0u);
  ASSERT_NE(lPage.Engine(), nullptr);
  EXPECT_EQ(lPage.Engine()->State(), qtnG3dStateRendering);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
  EXPECT_EQ(lPage.CurrentSession(), fTrainerSession);
  EXPECT_FALSE(lPage.Busy());
}

TEST_F(RideFlow, TenPointsSaveNothingElevenSaveTheRideItsTcxAndTheSegment) {
  for (const int lPoints : {10, 11}) {
    SCOPED_TRACE(lPoints);
    TfrmVideo_01& lPage = PageOnFlat();
    ASSERT_EQ(lPage.StartAbility(), 1);
    lPage.StartRide(false, false);
    ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
    ASSERT_TRUE(fs::exists(RideStateFile("0101_Flat")));
    Summaries(fTrainerSession, lPoints, true);
    EXPECT_EQ(lPage.SessionLog().PointCount(), lPoints);
    lPage.FinishRide(false, false);
    EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
    if (lPoints == 10) {
      EXPECT_TRUE(FilesIn(UserFolder("rides"), ".ride").empty());
      EXPECT_TRUE(FilesIn(UserFolder("export"), ".tcx").empty());
      EXPECT_TRUE(FilesIn(UserFolder("segperf"), ".spf").empty());
      // The short log stays as the ride state, which is offered again.
      EXPECT_TRUE(lPage.ResumeFlag() || !fs::exists(RideStateFile("0101_Flat")));
    } else {
      EXPECT_EQ(FilesIn(UserFolder("rides"), ".ride").size(), 1u);
      EXPECT_EQ(FilesIn(UserFolder("export"), ".tcx").size(), 1u);
      EXPECT_EQ(FilesIn(UserFolder("segperf"), ".spf").size(), 1u);
    }
    ClosePage();
    // The next round starts without a state.
    fs::remove(RideStateFile("0101_Flat"));
  }
}


TEST_F(RideFlow, ATestRideSavesNothingAndLeavesTheSavedStateAsItWas) {
  for (const bool lWithState : {false, true}) {
    SCOPED_TRACE(lWithState);
    const fs::path lState = RideStateFile("0101_Flat");
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    if (lWithState) WriteSavedState(lState, *CatalogueRide("0101_Flat"), 15);
    const std::string lBefore = lWithState ? Bytes(lState) : std::string();
    lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    EXPECT_EQ(lPage.ResumeFlag(), lWithState);
    lPage.StartRide(lPage.ResumeFlag(), true);
    ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
    EXPECT_TRUE(lPage.TestMode());
    // The log is fresh, in memory.
    EXPECT_EQ(lPage.SessionLog().PointCount(), 0);
    Summaries(lPage.CurrentSession(), 12, true);
    EXPECT_EQ(lPage.SessionLog().PointCount(), 12);
    EXPECT_EQ(fs::exists(lState), lWithState);
    lPage.FinishRide(false, false);
    EXPECT_FALSE(lPage.TestMode());
    EXPECT_TRUE(FilesIn(UserFolder("rides"), ".ride").empty());
    EXPECT_TRUE(FilesIn(UserFolder("export"), ".tcx").empty());
    EXPECT_TRUE(FilesIn(UserFolder("segperf"), ".spf").empty());
    ASSERT_EQ(fs::exists(lState), lWithState);
    if (lWithState) {
      EXPECT_EQ(Bytes(lState), lBefore);
      EXPECT_TRUE(lPage.ResumeFlag());
      EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Continue ride");
      EXPECT_EQ(lPage.SessionLog().PointCount(), 15);
    } else {
      EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Start ride");
    }
    ClosePage();
    fs::remove(lState);
  }
}

TEST_F(RideFlow, ContinuingASavedStateAppendsToItAndAResetSavesAndDeletesIt) {
  const fs::path lState = RideStateFile("0101_Flat");
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  WriteSavedState(lState, *CatalogueRide("0101_Flat"), 15);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  ASSERT_TRUE(lPage.ResumeFlag());
  EXPECT_NEAR(lPage.Ride()->Position(), 1.0f + 15 * 8.0f, 1.0f);
  lPage.StartRide(true, false);
  EXPECT_EQ(lPage.SessionLog().PointCount(), 15);
  Summaries(fTrainerSession, 5, true);
  EXPECT_EQ(lPage.SessionLog().PointCount(), 20);
  lPage.FinishRide(false, true);
  EXPECT_EQ(FilesIn(UserFolder("rides"), ".ride").size(), 1u);
  EXPECT_FALSE(fs::exists(lState));
  EXPECT_FALSE(lPage.ResumeFlag());
}

TEST_F(RideFlow, StoppingPedallingShowsTheLargeButtonAndWritesNoPoints) {
  TfrmVideo_01& lPage = PageOnFlat();
  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 3, true);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenRiding);
  EXPECT_FALSE(lPage.acRideDone->isVisible());
  Summaries(fTrainerSession, 2, false);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenStopped);
  EXPECT_TRUE(lPage.acRideDone->isVisible());
  EXPECT_TRUE(lPage.acRideDone->isEnabled());
  EXPECT_TRUE(lPage.btnRideAnother->isVisible());
  EXPECT_EQ(lPage.SessionLog().PointCount(), 3);
  Summaries(fTrainerSession, 1, true);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenRiding);
  EXPECT_FALSE(lPage.acRideDone->isVisible());
  EXPECT_EQ(lPage.SessionLog().PointCount(), 4);
  // The large button ends the ride.
  lPage.acRideDone->setEnabled(true);
  lPage.acRideDone->trigger();
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
}

// The size the render thread last gave the video context ("" before any).
std::string LastContextResize(const TqtnFakeG3dDevice& aDevice) {
  std::string lLast;
  for (const std::string& lCall : aDevice.Calls())
    if (lCall.rfind("ResizeContext ", 0) == 0) lLast = lCall.substr(lCall.rfind(' ') + 1);
  return lLast;
}

std::string SizeText(const QWidget& aWidget) {
  return std::to_string(aWidget.width()) + "x" + std::to_string(aWidget.height());
}

TEST_F(RideFlow, TheVideoContextFollowsTheLargeButtonWithoutWaitingForHeartbeats) {
  // Stopping pedalling shows the large button above the video, pedalling
  // again hides it: the video window changes size at once, and a context
  // left at the old size would draw the picture shifted in it. No heartbeat
  // runs here, so the debounced window resize cannot do it.
  TfrmVideo_01& lPage = PageOnFlat();
  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 2, true);
  ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
  const auto lWaitFor = [&](const std::string& aSize) {
    // A watchdog only: the render thread takes the resize on its next pass.
    const auto lGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LastContextResize(*fDevice) != aSize && std::chrono::steady_clock::now() < lGiveUp) Pump(5);
    return LastContextResize(*fDevice);
  };
  Pump(50);
  const std::string lRiding = SizeText(*lPage.pnlVideo);
  EXPECT_EQ(lWaitFor(lRiding), lRiding);

  Summaries(fTrainerSession, 1, false);
  ASSERT_EQ(lPage.ScreenState(), qtnScreenStopped);
  Pump(50);
  const std::string lStopped = SizeText(*lPage.pnlVideo);
  ASSERT_NE(lStopped, lRiding);  // the button took room from the video
  EXPECT_EQ(lWaitFor(lStopped), lStopped);

  Summaries(fTrainerSession, 1, true);
  ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
  Pump(50);
  EXPECT_EQ(SizeText(*lPage.pnlVideo), lRiding);
  EXPECT_EQ(lWaitFor(lRiding), lRiding);
}

TEST_F(RideFlow, TheRaceIntervalIsOneOnlyWhileRidingWithARiderNear) {
  TfrmVideo_01& lPage = PageOnFlat();
  const std::int16_t lSku = CatalogueRide("0101_Flat")->GetPart(0).Entry().SkuIndex();
  ASSERT_GT(lSku, 0);
  lPage.StartRide(false, false);
  // The render thread writes the near flag each frame: the page's rule is
  // tested with the thread stopped and the flag set by hand.
  lPage.Engine()->Stop();
  struct TCase {
    bool Riding;
    bool Near;
    int Interval;
  };
  for (const TCase& lCase : {TCase{true, true, 1}, TCase{true, false, 10}, TCase{false, true, 10}}) {
    SCOPED_TRACE(std::to_string(lCase.Riding) + " " + std::to_string(lCase.Near));
    lPage.Engine()->fRiderNear = lCase.Near;
    Summaries(fTrainerSession, 1, lCase.Riding, 9.0f);
    Cycle(fTrainerSession, lCase.Riding, 9.0f);  // a plain event after the summary
    EXPECT_EQ(fRace->Client().SendInterval(), lCase.Interval);
    const TqtnNetOwnStateRec lOwn = fRace->Client().GetOwnState();
    EXPECT_EQ(lOwn.OwnState, qtnOwnStateRideData);
    EXPECT_EQ(lOwn.SkuIndex, lSku);
    EXPECT_EQ(lOwn.Weight, 72.0f);
    EXPECT_EQ(lOwn.Speed, lCase.Riding ? 9.0f : 0.0f);
    // The main window leaves the race client to the riding page.
    EXPECT_TRUE(lPage.IsBusy());
  }
  // Choosing again: idle.
  lPage.FinishRide(false, false);
  lPage.SendRaceData(nullptr);
  EXPECT_EQ(fRace->Client().GetOwnState().OwnState, qtnOwnStateWatch);
  EXPECT_EQ(fRace->Client().SendInterval(), 10);
  EXPECT_FALSE(lPage.IsBusy());
}

TEST_F(RideFlow, StartPositions) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  TqtnRlvRide* lTour = CatalogueRide("GT01_Tour");
  ASSERT_NE(lTour, nullptr);
  // A part starts at its start, the whole ride at 1 m.
  lPage.SelectRide(lTour, 1, false, true);
  EXPECT_FLOAT_EQ(lPage.Ride()->Position(), lTour->GetPart(1).GetRideStartDistance());
  lPage.SelectRide(lTour, -1, false, false);
  EXPECT_FLOAT_EQ(lPage.Ride()->Position(), 1.0f);
  // The bar on the 40 km ride.
  lPage.SelectRide(CatalogueRide("0102_Long"), -1, false, false);
  const float lLength = lPage.Ride()->Length();
  ASSERT_NEAR(lLength, 40000.0f, 1.0f);
  lPage.tbrStartPos->setValue(5000);
  EXPECT_FLOAT_EQ(lPage.Ride()->Position(), 20000.0f);
  EXPECT_EQ(lPage.tbrStartPos->value(), 5000);  // the dragged bar stays
  lPage.tbrStartPos->setValue(10000);
  EXPECT_FLOAT_EQ(lPage.Ride()->Position(), lLength - 1.0f);
  // The spin button: 10 m back, 1 m forward, within 1 m .. the length.
  lPage.SetStartPosition(500, true, nullptr);
  lPage.SpinPosition(false);
  EXPECT_FLOAT_EQ(lPage.Ride()->StartOffset(), 490.0f);
  lPage.SpinPosition(true);
  EXPECT_FLOAT_EQ(lPage.Ride()->StartOffset(), 491.0f);
  lPage.SetStartPosition(5, true, nullptr);
  lPage.SpinPosition(false);
  EXPECT_FLOAT_EQ(lPage.Ride()->StartOffset(), 1.0f);
  lPage.SetStartPosition(lLength, true, nullptr);
  lPage.SpinPosition(true);
  EXPECT_LE(lPage.Ride()->StartOffset(), lLength);
}

TEST_F(RideFlow, TheSameRideAgainKeepsItsVideoAnotherDoesNot) {
  TSetRideRecorder lRecorder(fApp->EventServer());
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  Pump();
  lRecorder.fForceNew.clear();
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  lPage.SelectRide(CatalogueRide("0102_Long"), -1, false, false);
  Pump(100);
  EXPECT_EQ(lRecorder.fForceNew, (std::vector<int>{1, 0, 1}));
}

TEST_F(RideFlow, TestModeRidesOnTheVirtualTrainersSessionOnly) {
  TfrmVideo_01& lPage = PageOnFlat();
  const std::int32_t lVirtual = fApp->VirtualTrainer().SessionIndex();
  ASSERT_GE(lVirtual, 0);
  ASSERT_NE(lVirtual, fTrainerSession);
  lPage.StartRide(false, true);
  EXPECT_EQ(lPage.CurrentSession(), lVirtual);
  EXPECT_EQ(qtnSimulatedPower(), 250);
  Summaries(fTrainerSession, 3, true);
  EXPECT_EQ(lPage.SessionLog().PointCount(), 0);
  Summaries(lVirtual, 2, true);
  EXPECT_EQ(lPage.SessionLog().PointCount(), 2);
  lPage.FinishRide(false, false);
  // A normal start goes back to the session the page was given.
  lPage.StartRide(false, false);
  EXPECT_EQ(lPage.CurrentSession(), fTrainerSession);
  Summaries(lVirtual, 2, true);
  EXPECT_EQ(lPage.SessionLog().PointCount(), 0);
}

TEST_F(RideFlow, ResumeControlsAndRidesThatCannotBeRidden) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  WriteSavedState(RideStateFile("0101_Flat"), *CatalogueRide("0101_Flat"), 15);
  struct TCase {
    const char* Ride;
    bool Resume;
    const char* Continue;
    bool Start, Test, Reset, Bar, Spin;
  };
  for (const TCase& lCase : {TCase{"0101_Flat", true, "Continue ride", true, true, true, false, true},
                             TCase{"0102_Long", false, "Start ride", true, true, false, true, true},
                             TCase{"Missing", false, nullptr, false, false, false, true, true}}) {
    SCOPED_TRACE(lCase.Ride);
    TqtnRlvRide* lRide = CatalogueRide(lCase.Ride);
    ASSERT_NE(lRide, nullptr);
    lPage.SelectRide(lRide, -1, false, false);
    EXPECT_EQ(lPage.ResumeFlag(), lCase.Resume);
    if (lCase.Continue) {
      EXPECT_EQ(lPage.acRideContinue->text().toStdString(), lCase.Continue);
    }
    EXPECT_EQ(lPage.acRideContinue->isEnabled(), lCase.Start);
    EXPECT_EQ(lPage.acRideStartSim->isEnabled(), lCase.Test);
    EXPECT_EQ(lPage.acRideClear->isEnabled(), lCase.Reset);
    EXPECT_EQ(lPage.tbrStartPos->isEnabled(), lCase.Bar);
    EXPECT_EQ(lPage.spbPositionUp->isEnabled(), lCase.Spin);
    EXPECT_EQ(lPage.StartAbility(), lCase.Start ? 1 : 0);
  }
  // Play state 2: neither a start nor a test ride begins.
  lPage.StartRide(false, false);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
  lPage.StartRide(false, true);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
  // Without a trainer "Start ride" is off, the test ride stays on.
  fApp->NoTrainer = true;
  lPage.SelectRide(CatalogueRide("0102_Long"), -1, false, false);
  EXPECT_FALSE(lPage.acRideContinue->isEnabled());
  EXPECT_TRUE(lPage.acRideStartSim->isEnabled());
}

TEST_F(RideFlow, WithoutAGraphicsDeviceTheRideRunsWithoutVideo) {
  fApp.reset();
  MakeApp(false);
  TfrmVideo_01& lPage = PageOnFlat();
  EXPECT_EQ(lPage.ContextHandle(), 0u);
  EXPECT_EQ(lPage.VideoWindow(), nullptr);
  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 11, true);
  lPage.FinishRide(false, false);
  EXPECT_EQ(FilesIn(UserFolder("rides"), ".ride").size(), 1u);
}

TEST_F(RideFlow, PacersFromSimulatedRidesAndTheValidationRide) {
  TfrmVideo_01& lPage = PageOnFlat();
  lPage.CreatePacers(false);
  // The segment's performances of the five powers (the store names its
  // files by start time, so simulated rides of one second may share one).
  const std::size_t lCount = FilesIn(UserFolder("segperf"), ".spf").size();
  EXPECT_GE(lCount, 1u);
  EXPECT_LE(lCount, 5u);
  EXPECT_TRUE(FilesIn(UserFolder("rides"), ".ride").empty());
  // Again: the old ones go first.
  lPage.CreatePacers(false);
  EXPECT_LE(FilesIn(UserFolder("segperf"), ".spf").size(), 5u);
  lPage.CreatePacers(true);
  EXPECT_EQ(FilesIn(UserFolder("rides"), ".ride").size(), 1u);
  EXPECT_TRUE(FilesIn(UserFolder("segperf"), ".spf").empty());
  EXPECT_FALSE(fs::exists(RideStateFile("0101_Flat")));
}

TEST_F(RideFlow, LogPointsAreStampedInUtcAndCarryTheTrainerValues) {
  TfrmVideo_01& lPage = PageOnFlat();
  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 2, true, 8.0f);
  ASSERT_EQ(lPage.SessionLog().PointCount(), 2);
  const TqtnRideLogPoint& lPoint = lPage.SessionLog().GetPoint(1);
  const double lNowUtc =
      25569.0 + std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() / 86400.0;
  EXPECT_NEAR(lPoint.TimeStamp, lNowUtc, 5.0 / 86400.0);
  EXPECT_NEAR(lPoint.Speed, 8.0f, 1e-4);
  EXPECT_NEAR(lPoint.Power, 200.0f, 1e-3);
  EXPECT_NEAR(lPoint.Cadence, 90.0f, 1e-4);
  EXPECT_NEAR(lPoint.HeartRate, 130.0f, 1e-4);
  EXPECT_NEAR(lPage.SessionLog().TotalDistance(), 16.0f, 0.5f);
}

TEST_F(RideFlow, TheRendererIsLeftAloneWhileItDoesNotRun) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  // With the engine stopped, choosing, positioning and starting go on
  // without it (a hand-over would wait for a render thread that is not
  // there).
  lPage.Engine()->Stop();
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  lPage.SetStartPosition(50, true, nullptr);
  lPage.StartRide(false, false);
  Summaries(fTrainerSession, 1, true);
  lPage.FinishRide(false, false);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
  EXPECT_TRUE(fSink->Texts().empty());
}

TEST_F(RideFlow, TheTrainerChangedEventRefreshesTheActions) {
  TfrmVideo_01& lPage = PageOnFlat();
  EXPECT_TRUE(lPage.acRideContinue->isEnabled());
  fApp->NoTrainer = true;
  fApp->EventServer().Post(std::make_shared<TqtnEventOnTrainerChanged>());
  Pump(100);
  EXPECT_FALSE(lPage.acRideContinue->isEnabled());
}

TEST_F(RideFlow, ClosingThePageStoresTheRideFilterAndStopsTheRenderer) {
  TqtnDataUser lUser = fApp->MainData().User();
  lUser.PreserveRideList = true;
  lUser.RideListFilter.clear();
  fApp->MainData().StoreUser(lUser);
  TfrmVideo_01& lPage = PageOnFlat();
  TqtnRlvRideFilterRec lFilter = fApp->RideDir().Filter();
  lFilter.SetSearchText("flat");
  fApp->RideDir().ApplyFilter(lFilter);
  TqtnG3dManager* lEngine = lPage.Engine();
  ClosePage();
  EXPECT_NE(fApp->MainData().User().RideListFilter.find("FLAT"), std::string::npos);
  EXPECT_EQ(lEngine->State(), qtnG3dStateIdle);
}

// The rider switches GPS off in the chosen ride's row ("GPS off"), then
// rides it: the ride is saved as its row now says, its TCX without
// positions (the page takes its ride again from the row before a start).
TEST_F(RideFlow, ARideStartsAsItsRowIsNow) {
  WriteMyRides(fVideoFolder);
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  const std::vector<const TqtnRideTreeNode*> lRows = RowsNamed(lPage, "Morning loop");
  ASSERT_EQ(lRows.size(), 1u);
  lPage.RideList()->FocusNode(lRows.front());
  ASSERT_EQ(lPage.SourceRide(), lRows.front()->Data.Ride);
  auto* lEditor = dynamic_cast<TfrmRideNodeRide*>(lPage.RideList()->Editor());
  ASSERT_NE(lEditor, nullptr);
  lEditor->cbAsWorkout->setChecked(true);
  ASSERT_TRUE(lRows.front()->Data.Ride->GpsOff());
  lPage.StartRide(false, false);
  ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
  Summaries(fTrainerSession, 11, true);
  lPage.FinishRide(false, false);
  const std::vector<fs::path> lTcx = FilesIn(UserFolder("export"), ".tcx");
  ASSERT_EQ(lTcx.size(), 1u);
  const std::string lText = Bytes(lTcx.front());
  EXPECT_NE(lText.find("<Trackpoint>"), std::string::npos);
  EXPECT_EQ(lText.find("<Position>"), std::string::npos);
}

// A chosen ride renamed in its row offers at once what a fresh choice of
// it would: its unfinished ride stays with the old name, so "Continue
// ride" becomes "Start ride" from the ride's start, and the old file is
// left as it was; named back, it offers the ride again.
TEST_F(RideFlow, ARenamedChosenRideOffersWhatItsNameHoldsAtOnce) {
  WriteMyRides(fVideoFolder);
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  const std::vector<const TqtnRideTreeNode*> lRows = RowsNamed(lPage, "Morning loop");
  ASSERT_EQ(lRows.size(), 1u);
  const fs::path lState = RideStateFile("Morning loop");
  WriteSavedState(lState, *lRows.front()->Data.Ride, 15);
  const std::string lSaved = Bytes(lState);
  lPage.RideList()->FocusNode(lRows.front());
  ASSERT_TRUE(lPage.ResumeFlag());
  EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Continue ride");

  RenameRow(lPage, *lRows.front(), "Evening loop");
  EXPECT_FALSE(lPage.ResumeFlag());
  EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Start ride");
  EXPECT_NEAR(lPage.Ride()->Position(), 1.0f, 1.0f);
  lPage.acRideContinue->trigger();
  ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
  EXPECT_EQ(lPage.SessionLog().PointCount(), 0);
  lPage.FinishRide(false, false);
  EXPECT_EQ(Bytes(lState), lSaved);

  RenameRow(lPage, *lRows.front(), "Morning loop");
  ASSERT_TRUE(lPage.ResumeFlag());
  EXPECT_EQ(lPage.acRideContinue->text().toStdString(), "Continue ride");
  EXPECT_NEAR(lPage.Ride()->Position(), 1.0f + 15 * 8.0f, 1.0f);
}

// Rows of one name, each with an unfinished ride; one renamed in its row
// and the rides saved, which sets its ride aside. Reset ride on another
// row of the name (its own ride saved and dropped) leaves that row a fresh
// start: "Start ride", from the start, at once; the fresh ride is its own,
// also after a restart, and the ride set aside keeps its bytes, so no
// finished ride of the renamed row is written again. The rows: three
// alike lines of the rider's; a ride of the rider's named like the
// catalogue's video and over all of it; the alike lines with the save's
// moves still to be made (every move after the rides file failed).
TEST_F(RideFlow, ResetRideLeavesTheRowAFreshStartAndNeverTakesARideASaveSetAside) {
  struct TCase {
    const char* Title;
    std::string Name;
    int Lines;             // the rider's rides of the name
    std::size_t Renamed;   // rows in list order
    std::size_t Reset;
    bool Pending;
  };
  const TCase lCases[] = {
      {"three alike lines", "Same", 3, 0, 2, false},
      {"a ride of the rider's named like the catalogue's video", "0101_Flat", 1, 1, 0, false},
      {"three alike lines, the save's moves pending", "Same", 3, 0, 2, true},
  };
  OpenPage(fTrainerSession);
  ASSERT_NE(CatalogueRide("0101_Flat"), nullptr);
  const int lStop = static_cast<int>(std::lround(CatalogueRide("0101_Flat")->GetPart(0).Stop()));
  ClosePage();
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    std::string lText = R"(<?xml version="1.0" encoding="UTF-8"?><RIDES_DATABASE><VER>1</VER><RIDES_LIST>)";
    for (int i = 0; i < lCase.Lines; ++i)
      lText += R"(<RIDE RIDE_NAME=")" + lCase.Name + R"("><PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP=")" +
               std::to_string(lStop) + R"(" /></PARTS_LIST></RIDE>)";
    WriteText(fVideoFolder / qtnRlvUserRidesName, lText + "</RIDES_LIST></RIDES_DATABASE>");
    App().RideDir().Reload();
    TfrmVideo_01* lPage = &OpenPage(fTrainerSession);
    std::vector<const TqtnRideTreeNode*> lRows = RowsNamed(*lPage, lCase.Name);
    ASSERT_EQ(lRows.size(), 3u - (lCase.Lines == 1 ? 1u : 0u));
    // Each row's unfinished ride: 15, 20, 25 points, begun a day apart.
    for (std::size_t i = 0; i < lRows.size(); ++i)
      WriteSavedState(RideStateFile(lRows[i]->Data.Ride->LiveStateKey()), *lRows[i]->Data.Ride,
                      15 + 5 * static_cast<int>(i), 46000.5 + static_cast<double>(i));
    const fs::path lRenamedState = RideStateFile(lRows[lCase.Renamed]->Data.Ride->LiveStateKey());
    const std::string lRenamedBytes = Bytes(lRenamedState);
    const int lResetPoints = 15 + 5 * static_cast<int>(lCase.Reset);
    const TqtnRideTreeNode* lResetRow = lRows[lCase.Reset];
    RenameRow(*lPage, *lRows[lCase.Renamed], "Renamed");
    if (lCase.Pending) {
      App().RideDir().SetLiveStateSaveObserver([](TqtnLiveStateSaveStep aStep, const fs::path&) {
        if (aStep == TqtnLiveStateSaveStep::Place) throw std::runtime_error("injected failure");
      });
      EXPECT_THROW(App().RideDir().SaveUserRides(), EqtnRidesSavedMovesPending);
      App().RideDir().SetLiveStateSaveObserver({});
    } else {
      App().RideDir().SaveUserRides();
      ClosePage();
      App().RideDir().Reload();
      lPage = &OpenPage(fTrainerSession);
      lRows = RowsNamed(*lPage, lCase.Name);
      ASSERT_EQ(lRows.size(), 2u - (lCase.Lines == 1 ? 1u : 0u));
      lResetRow = lRows.back();
      if (lCase.Lines == 1) lResetRow = lRows.front();
    }
    lPage->RideList()->FocusNode(lResetRow);
    ASSERT_TRUE(lPage->ResumeFlag());
    EXPECT_EQ(lPage->SessionLog().PointCount(), lResetPoints);
    ASSERT_TRUE(lPage->acRideClear->isEnabled());
    lPage->acRideClear->trigger();
    EXPECT_FALSE(lPage->ResumeFlag());
    EXPECT_EQ(lPage->acRideContinue->text().toStdString(), "Start ride");
    EXPECT_NEAR(lPage->Ride()->Position(), 1.0f, 1.0f);
    lPage->acRideContinue->trigger();
    ASSERT_EQ(lPage->ScreenState(), qtnScreenRiding);
    EXPECT_EQ(lPage->SessionLog().PointCount(), 0);
    Summaries(fTrainerSession, 11, true);
    lPage->FinishRide(false, false);
    // The reset ride's finished copy and the fresh one's.
    EXPECT_EQ(FilesIn(UserFolder("rides"), ".ride").size(), 2u);
    // After a restart the row continues its own fresh ride.
    ClosePage();
    App().RideDir().Reload();
    lPage = &OpenPage(fTrainerSession);
    lRows = RowsNamed(*lPage, lCase.Name);
    lPage->RideList()->FocusNode(lCase.Lines == 1 ? lRows.front() : lRows.back());
    EXPECT_TRUE(lPage->ResumeFlag());
    EXPECT_EQ(lPage->SessionLog().PointCount(), 11);
    // The renamed row's ride is kept aside whole and offered to none.
    const std::vector<fs::path> lAside =
        FilesIn(UserFolder("state") / TqtnLiveStateSave::SetAsideFolderName, ".ride_state");
    ASSERT_EQ(lAside.size(), 1u);
    EXPECT_EQ(Bytes(lAside.front()), lRenamedBytes);
    for (const TqtnRideTreeNode* lRow : RowsNamed(*lPage, "Renamed")) {
      lPage->RideList()->FocusNode(lRow);
      EXPECT_FALSE(lPage->ResumeFlag());
    }
    ClosePage();
    fs::remove_all(UserFolder("state"));
    fs::remove_all(UserFolder("rides"));
    fs::remove_all(UserFolder("export"));
    fs::remove_all(UserFolder("segperf"));
  }
}

}  // namespace
}  // namespace qtn::test
