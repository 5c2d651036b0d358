// The KICKR and FE-C calibration pages on the simulated ANT stick with a
// simulated trainer, the virtual trainer riding it, in virtual time: every
// 10 ms step runs the stick's due pages, the UI thread's bus pass and one
// trainer cycle; every tenth step is a heartbeat of the page's host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_devices.h"
#include "devices/ant/testing/sim_ant_stick.h"
#include "devices/virtual/virtual_trainer.h"
#include "pages/calibration/testing/calibration_test_host.h"
#include "pages/calibration/trsetup_fec.h"
#include "pages/calibration/trsetup_kickr.h"
#include "pages/settings/testing/settings_fixture.h"
#include "support/events/event_server.h"
#include "support/text/display_texts.h"

namespace qtn {
namespace {

// The bus without a relay: the test thread plays the UI thread.
class TTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  // Destroy runs here in the derived destructor, while this class's EventPosted override is still
  // in place.
  ~TTestBus() override { Destroy(); }

 protected:
  // Nothing relays posted events; Step calls fBus.Dispatch itself, so events reach subscribers
  // only at that point of each step.
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

// Wires a simulated stick, the ANT server, the virtual trainer and a root page together and drives
// them all from one virtual clock.
class TrSetupAntTest : public ::testing::Test {
 protected:
  // The stick and the server are given the same kKey.
  static constexpr std::array<std::uint8_t, 8> kKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};
  // The simulated device is created with this number, and the slot's search record looks for the
  // same number.
  static constexpr std::uint16_t kDevice = 4242;

  // The page is freed first and the trainer before the server, because the trainer holds
  // fServer.get(). The global services and event server are cleared last, so later tests find no
  // stale pointers.
  void TearDown() override {
    if (fRoot) qtnFreePage(fRoot.release());
    fTrainer.reset();
    fServer.reset();
    qtnSetSettingsServices(nullptr);
    yrn::yrnSetEventServer(nullptr);
  }

  // The stick with aDevice in aSlot, the server past its set-up, the
  // virtual trainer riding for 3 s with a grade.
  void Build(std::shared_ptr<yrn::TyrnSimAntDevice> aDevice, yrn::TyrnAntSlot aSlot, std::uint8_t aKind) {
    // Both globals are set before the server, the trainer or any page can use them.
    yrn::yrnSetEventServer(&fBus);
    qtnSetSettingsServices(&fServices);
    fSim = std::make_shared<yrn::TyrnSimAntStick>(fHost.fClock, kKey);
    fSim->Attach(aDevice);
    yrn::TyrnAntServer::TOptions options;
    options.fClock = &fHost.fClock;
    // With no worker thread the test calls RunCycle itself, and fSleep moves the virtual clock
    // instead of blocking, so the server's waits cost no real time.
    options.fStartWorker = false;
    options.fSleep = [this](unsigned aMs) { fHost.fClock.AdvanceMilliseconds(aMs); };
    fServer = std::make_unique<yrn::TyrnAntServer>(std::make_shared<yrn::TyrnSimAntStickProvider>(fSim), kKey, options);
    yrn::TyrnAntConfigRec config = yrn::TyrnAntConfigRec::Default();
    // Only aSlot searches, and only for kDevice of kind aKind.
    config.SetAllScanFlags(false);
    config.fSlots[aSlot].fScan = 1;
    config.fSlots[aSlot].fDevice = yrn::TyrnAntSearchRec::Create(kDevice, 0, aKind);
    fServer->ApplyConfig(config);
    // The loop body only calls RunCycle, so the loop ends only because the cycles move the virtual
    // clock, for example through fSleep.
    const double end = Seconds() + 3;
    while (Seconds() < end) fServer->RunCycle();

    TqtnBikeVirtualBikeTrainer::TOptions trainerOptions;
    trainerOptions.fClock = &fHost.fClock;
    trainerOptions.fSessions = &fHost.fSessions;
    trainerOptions.fAntServer = fServer.get();
    // As with the server, there is no worker; Step runs one trainer cycle per 10 ms.
    trainerOptions.fStartWorker = false;
    fTrainer = std::make_unique<TqtnBikeVirtualBikeTrainer>(trainerOptions);
    // The test host hands these raw pointers on to the pages, so they must stay valid while a page
    // is open.
    fHost.fTrainer = fTrainer.get();
    fHost.fAnt = fServer.get();
    // A loaded rider on a 3 % grade, so the trainer sends control traffic before any page opens;
    // both test classes check that traffic first.
    fHost.fSessions.UpdateTrainerRequest(fTrainer->SessionIndex(), [](TqtnTrainerRequestRec& r) {
      r.TotalMass = 85;
      r.CdA = 0.4f;
      r.RollingResistance = 0.004f;
      r.RouteGrade = 3;
      r.TrainerGrade = 3;
      r.VideoLag = 1;
      r.PowerFactor = 1;
      r.WheelCircumference = 2086;
    });
    // Three seconds of riding fill the device's command log before Open.
    fTrainer->SetPaused(false);
    RunFor(3);
    // The root page receives the heartbeats and hosts the calibration page as its child.
    fRoot = std::make_unique<TfrmProto>();
    fRoot->SetRoot(true);
    fRoot->resize(1200, 700);
    fRoot->show();
  }

  // The page as the settings page opens it: sub-page flag set, the user
  // record as the parameter, shown and past its AfterFirstShow.
  template <class TPage>
  TPage* Open() {
    // The sub-page flag is set here, as the settings page sets it; the tests check that closing
    // the page clears it.
    fServices.fSubPage = true;
    // The page receives the user record as a raw address packed in a quintptr, so fUser must
    // outlive the page.
    auto* page = fRoot->ShowChild<TPage>(fRoot.get(), {}, {QVariant::fromValue(reinterpret_cast<quintptr>(&fUser))});
    EXPECT_NE(page, nullptr);
    // Up to 50 event-loop passes until the page is ready; virtual time does not move while this
    // loop runs.
    for (int i = 0; i < 50 && page != nullptr && !page->IsReady(); ++i) QApplication::processEvents();
    EXPECT_TRUE(page != nullptr && page->IsReady());
    // Anything the device logs at or after this stick time counts as sent while the page was open.
    fOpened = fSim->Time();
    return page;
  }

  // For example, 3 500 000 000 ns gives 3.5 s.
  double Seconds() const { return static_cast<double>(fHost.fClock.Nanoseconds()) / 1e9; }
  void Step() {
    fHost.fClock.AdvanceMilliseconds(10);
    while (fSim->DataWaiting()) fServer->RunCycle();
    fBus.Dispatch();
    fTrainer->RunCycle();
    // Every tenth step, that is every 100 ms of virtual time, but only once fRoot exists; Build's
    // riding runs before the root is made.
    if (++fSteps % 10 == 0 && fRoot) fRoot->Heartbeat(fRoot.get());
  }
  void RunFor(double aSeconds) {
    // Rounds to whole 10 ms steps: 0.1 s gives 10 steps and 3 s gives 300.
    const auto steps = static_cast<int>(std::lround(aSeconds * 100));
    for (int i = 0; i < steps; ++i) Step();
  }
  template <class TDone>
  bool RunUntil(TDone aDone, double aSeconds) {
    const double end = Seconds() + aSeconds;
    while (Seconds() < end) {
      Step();
      if (aDone()) return true;
    }
    return false;
  }

  test::TqtnCalibrationTestHost fHost;
  // Constructed from fHost.fData, so fHost must be declared above it.
  test::TqtnFakeSettingsServices fServices{*fHost.fData};
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
  TTestBus fBus;
  std::shared_ptr<yrn::TyrnSimAntStick> fSim;
  std::unique_ptr<yrn::TyrnAntServer> fServer;
  std::unique_ptr<TqtnBikeVirtualBikeTrainer> fTrainer;
  std::unique_ptr<TfrmProto> fRoot;
  TqtnDataUser fUser = TqtnDataUser::MakeDefaults("Rider", 45000);
  // Virtual stick time recorded by Open.
  double fOpened = 0;
  // Counts every step, including those in Build, so heartbeat steps are the multiples of 10.
  int fSteps = 0;
};

// ---- KICKR -------------------------------------------------------------------

class KickrPageTest : public TrSetupAntTest {
 protected:
  void SetUp() override {
    fKickr = std::make_shared<yrn::TyrnSimKickr>(kDevice);
    // The KICKR sends wheel pages and uses the default wheel circumference.
    fKickr->SetWheelPages(true);
    fKickr->SetWheelCircumference(yrn::yrnAntDefaultWheelCircumference);
    fKickr->SetSpindownDelay(-1);  // the result comes when the test says
    fKickr->SetSpeed(8.0);
    // A metric user, so the threshold caption is in metric units.
    fUser.Metric = true;
    Build(fKickr, yrn::yrnAntSlotSmartTrainer, yrn::yrnAntKindSmartTrainer);
  }
  // Commands the KICKR received since aSince (virtual seconds).
  std::vector<std::uint8_t> CommandsSince(double aSince) const {
    std::vector<std::uint8_t> ids;
    for (const auto& command : fKickr->Commands())
      if (command.fTime >= aSince) ids.push_back(command.fId);
    return ids;
  }
  std::shared_ptr<yrn::TyrnSimKickr> fKickr;
};

TEST_F(KickrPageTest, SpeedThresholdResultRestartAndClose) {
  ASSERT_FALSE(CommandsSince(0).empty()) << "the virtual trainer drove the KICKR before";
  auto* page = Open<TfrmTrSetupKickr>();
  ASSERT_NE(page, nullptr);
  // Opening the page paused the virtual trainer.
  EXPECT_TRUE(fTrainer->Paused());
  RunFor(3);
  EXPECT_EQ(page->pnlKickrCalibrationCaption->text(),
            "BEGIN PEDALING UNTIL SPEED EXCEEDS " + QString::fromStdString(qtnSpeedToText(11.62304f, false)));
  EXPECT_FALSE(page->spbRestart->isVisible());
  // 11.6 m/s keeps state 0.
  fKickr->SetSpeed(11.6);
  RunFor(4);
  EXPECT_NEAR(page->Speed(), 11.6f, 0.02f);
  EXPECT_EQ(page->State(), 0);
  EXPECT_EQ(page->pnlCurrentSpeedValue->text().toStdString(), qtnSpeedToText(page->Speed(), false));
  // 11.7 m/s: "STOP PEDALING".
  fKickr->SetSpeed(11.7);
  ASSERT_TRUE(RunUntil([&] { return page->State() == 1; }, 4));
  // The extra 0.1 s is ten steps and so includes one heartbeat, which the caption needs before it
  // changes.
  RunFor(0.1);
  EXPECT_EQ(page->pnlKickrCalibrationCaption->text(), "STOP PEDALING");
  EXPECT_EQ(page->pnlSpindownValue->text(), "");
  // The flywheel runs down; the result.
  fKickr->SetSpeed(3.0);
  RunFor(3);
  EXPECT_EQ(page->State(), 1);
  // State 1 holds while the flywheel slows until the result arrives.
  EXPECT_NEAR(page->Speed(), 3.0f, 0.05f);
  fKickr->FinishSpindown();
  ASSERT_TRUE(RunUntil([&] { return page->State() == 2; }, 3));
  RunFor(0.1);
  EXPECT_EQ(page->pnlKickrCalibrationCaption->text(), "SPINDOWN TEST COMPLETED");
  EXPECT_EQ(page->pnlSpindownValue->text(), " Time: 2500 Temp: 25 Offset: 0");
  EXPECT_TRUE(page->spbRestart->isVisible());
  // Only the spin-down reached the trainer while the page was open.
  const auto whileOpen = CommandsSince(fOpened);
  ASSERT_FALSE(whileOpen.empty());
  // Every command logged while the page was open has id 0x49.
  for (std::uint8_t id : whileOpen) EXPECT_EQ(id, 0x49);
  // "Restart" asks again from state 0.
  const std::size_t spindowns = whileOpen.size();
  // The click sets state 0 at once; the caption follows on a later heartbeat.
  page->spbRestart->click();
  EXPECT_EQ(page->State(), 0);
  RunFor(0.2);
  EXPECT_EQ(page->pnlKickrCalibrationCaption->text().left(34), "BEGIN PEDALING UNTIL SPEED EXCEEDS");
  EXPECT_FALSE(page->spbRestart->isVisible());
  RunFor(2);
  // After Restart the log grows past the earlier count.
  EXPECT_GT(CommandsSince(fOpened).size(), spindowns) << "no new spin-down command";
  // "Ok" closes: the virtual trainer runs again and drives the KICKR, the
  // sub-page flag is cleared.
  page->spbOk->click();
  QApplication::processEvents();
  // Ok closes the page: the root has no child, the sub-page flag is cleared and the trainer runs
  // again.
  EXPECT_EQ(fRoot->ChildPage(), nullptr);
  EXPECT_FALSE(fServices.fSubPage);
  EXPECT_FALSE(fTrainer->Paused());
  const double closed = fSim->Time();
  RunFor(4);
  const auto after = CommandsSince(closed);
  // Some command id other than 0x49 shows that the trainer took over again.
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](std::uint8_t id) { return id != 0x49; }))
      << "no control command after the page closed";
}

// In imperial units the same threshold is about 26 mph: 11.62304 × 3600 / 1609.344 ≈ 26.0.
TEST_F(KickrPageTest, ResultStraightFromStateZeroAndImperialThreshold) {
  fUser.Metric = false;
  auto* page = Open<TfrmTrSetupKickr>();
  ASSERT_NE(page, nullptr);
  RunFor(2);
  EXPECT_TRUE(page->pnlKickrCalibrationCaption->text().endsWith("mph"));
  EXPECT_NE(page->pnlKickrCalibrationCaption->text().indexOf("26"), -1);
  EXPECT_EQ(page->State(), 0);
  // The state goes straight from 0 to 2 when the result comes without the speed ever reaching the
  // threshold.
  fKickr->FinishSpindown();
  ASSERT_TRUE(RunUntil([&] { return page->State() == 2; }, 3));
  RunFor(0.1);
  EXPECT_EQ(page->pnlKickrCalibrationCaption->text(), "SPINDOWN TEST COMPLETED");
  EXPECT_EQ(page->pnlSpindownValue->text(), " Time: 2500 Temp: 25 Offset: 0");
}

// ---- FE-C --------------------------------------------------------------------

class FecPageTest : public TrSetupAntTest {
 protected:
  void SetUp() override {
    fFec = std::make_shared<yrn::TyrnSimFecTrainer>(kDevice);
    fFec->SetPower(180);
    Build(fFec, yrn::yrnAntSlotFecTrainer, yrn::yrnAntKindFecTrainer);
  }
  // Control pages (target, wind, track resistance) since aSince.
  int ControlPagesSince(double aSince) const {
    int count = 0;
    for (const auto& page : fFec->Received())
      if (page.fTime >= aSince && page.fData.size() == 8 && (page.fData[0] == 0x31 || page.fData[0] == 0x32 || page.fData[0] == 0x33))
        ++count;
    return count;
  }
  // Counts received 8-byte pages whose first byte is 0x01.
  int CalibrationRequestsSince(double aSince) const {
    int count = 0;
    for (const auto& page : fFec->Received())
      if (page.fTime >= aSince && page.fData.size() == 8 && page.fData[0] == 0x01) ++count;
    return count;
  }
  // The states and bar colours of every heartbeat until aState, in order
  // without repeats.
  std::vector<std::pair<int, QColor>> RunToState(TfrmTrSetupFEC* aPage, std::uint8_t aState) {
    std::vector<std::pair<int, QColor>> seen;
    RunUntil(
        [&] {
          if (fSteps % 10 == 0) {
            const std::pair<int, QColor> look{aPage->State(), aPage->BarColor()};
            if (seen.empty() || seen.back().first != look.first) seen.push_back(look);
          }
          return aPage->State() == aState && fSteps % 10 == 0;
        },
        15);
    return seen;
  }
  std::shared_ptr<yrn::TyrnSimFecTrainer> fFec;
};

TEST_F(FecPageTest, SpeedLowThenOkThenSuccessWithTheBarsAndNothingElseSent) {
  ASSERT_GT(ControlPagesSince(0), 0) << "the virtual trainer drove the trainer before";
  // The simulator reports speed low for 2 s and then, after a 1 s delay, the result. That order
  // gives the states 0, 1, 2 and 3.
  fFec->SetCalibrationDelay(1.0);
  fFec->SetCalibrationSpeedLowTime(2.0);
  auto* page = Open<TfrmTrSetupFEC>();
  ASSERT_NE(page, nullptr);
  const auto seen = RunToState(page, 3);
  const std::vector<std::pair<int, QColor>> expected = {
      {0, QColor(128, 128, 128)}, {1, QColor(255, 255, 0)}, {2, QColor(0, 0, 255)}, {3, QColor(0, 255, 0)}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(page->pnlMain->text(), "SUCCESS");
  // Final: more snapshots change nothing.
  RunFor(3);
  EXPECT_EQ(page->State(), 3);
  // The page sends calibration requests and no control pages while it is open.
  EXPECT_EQ(ControlPagesSince(fOpened), 0);
  EXPECT_GT(CalibrationRequestsSince(fOpened), 0);
  // Close triggers the page's close(), which leaves the root with no child and clears the sub-page
  // flag.
  page->SpeedButton1->click();
  QApplication::processEvents();
  EXPECT_EQ(fRoot->ChildPage(), nullptr);
  EXPECT_FALSE(fServices.fSubPage);
  const double closed = fSim->Time();
  RunFor(3);
  EXPECT_GT(ControlPagesSince(closed), 0) << "the virtual trainer's control pages resume";
}

TEST_F(FecPageTest, FailedResultIsRedAndFinal) {
  fFec->SetCalibrationFails(true);
  fFec->SetCalibrationSpeedLowTime(1.0);
  auto* page = Open<TfrmTrSetupFEC>();
  ASSERT_NE(page, nullptr);
  const auto seen = RunToState(page, 4);
  std::vector<int> states;
  for (const auto& look : seen) states.push_back(look.first);
  // State 3 never appears: from state 2 a failed result goes straight to 4.
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(page->BarColor(), QColor(255, 0, 0));
  EXPECT_EQ(page->pnlMain->text(), "TEST FAILED");
  RunFor(3);
  EXPECT_EQ(page->State(), 4);
}

// A page switch away from the open page restarts the trainer as well.
TEST_F(FecPageTest, PageSwitchRestartsTheVirtualTrainer) {
  auto* page = Open<TfrmTrSetupFEC>();
  ASSERT_NE(page, nullptr);
  RunFor(1);
  EXPECT_TRUE(fTrainer->Paused());
  // Showing another child replaces the calibration page; it has the same effect as closing it.
  fRoot->ShowChild<TfrmProto>(fRoot.get());
  EXPECT_FALSE(fTrainer->Paused());
  EXPECT_FALSE(fServices.fSubPage);
  const double switched = fSim->Time();
  RunFor(3);
  EXPECT_GT(ControlPagesSince(switched), 0);
}

}  // namespace
}  // namespace qtn
