// The Dorv calibration page on the simulated trainer with its controller in
// virtual time (every report moves the manual clock on by 1 ms; every
// 100 ms is a heartbeat of the page's host), and on hand-made states for
// the slope calibration and the unconnected trainer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "devices/dorv/dorv_controller.h"
#include "devices/dorv/dorv_safety_check.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/usb/raw_hid.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "pages/calibration/dorv_page.h"
#include "pages/calibration/testing/calibration_test_host.h"
#include "pages/calibration/value_box.h"
#include "support/events/event_server.h"
#include "support/text/units.h"

namespace qtn {
namespace {

class TTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TTestBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

// A page whose InitPage raises: the page switch to it fails after the old
// page was closed.
class TRaisingPage final : public TfrmProto {
 public:
  // Throws from InitPage, so the switch fails after the old page has already closed.
  void InitPage(const QVariantList&) override { throw std::runtime_error("TRaisingPage.InitPage: refused"); }
};

// The memo texts are stored with CRLF, and the memo shows LF.
QString Text(const char* aText) { return QString(aText).replace("\r\n", "\n"); }

class DorvPageTest : public ::testing::Test {
 public:
  void SetUp() override {
    yrn::yrnSetEventServer(&fBus);
    fSession = fHost.fSessions.NewSession();
    // Saved here, so that StoredDevice and Esc read these values back from the data file.
    fHost.fData->SelectDevice(1, 2, 345);  // stored: 166 / 153 / 30 / 1.0
    fHost.fData->Save();
    fRoot = std::make_unique<TfrmProto>();
    fRoot->SetRoot(true);
    fRoot->resize(1400, 800);
    fRoot->show();
  }
  // The page is freed first, so its withdrawal reaches the request while the controller still
  // exists. The controller goes before the handle it holds by reference. The safety check is
  // turned back on for the next test.
  void TearDown() override {
    if (fRoot) qtnFreePage(fRoot.release());
    if (fController) {
      fController->RunEnd();
      fController.reset();
    }
    fHandle.reset();
    yrn::yrnSetEventServer(nullptr);
    qtnSetDorvSafetyCheckEnabled(true);
  }

  // Builds one simulated trainer on a simulated HID backend and takes its only handle. In the
  // controller's context, Pause moves the manual clock instead of sleeping, and trainer events are
  // dropped. The connect has to succeed before any page opens.
  void StartController() {
    fBackend = std::make_shared<yrn::TyrnSimHidBackend>();
    fTrainer = std::make_shared<TqtnSimDorvTrainer>(&fHost.fClock, 1);
    fTrainer->Attach(*fBackend, fTrainer, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(1));
    yrn::TyrnRawHidHandleList list(yrn::yrnRawHidHandleClass<yrn::TyrnRawHidHandleKestovar>(fBackend), fBackend);
    list.Enumerate();
    ASSERT_EQ(list.Count(), 1);
    fHandle.reset(static_cast<yrn::TyrnRawHidHandle*>(list.Extract(0).release()));
    TqtnDorvControllerContext context;
    context.Sessions = &fHost.fSessions;
    context.Clock = &fHost.fClock;
    context.EventServer = &fBus;
    context.Post = [](std::shared_ptr<const TqtnEventTrainer>) {};
    context.Pause = [this](std::uint32_t aMs) { fHost.fClock.AdvanceMilliseconds(aMs); };
    fController = std::make_unique<TqtnDorvControllerUSB_V1>(*fHandle, context);
    fController->SetSessionIndex(fSession);
    fController->RunBegin();
    ASSERT_TRUE(fController->RunConnect());
  }

  // Processes events up to 50 times until the page is ready. It keeps the page in fPage for the
  // beat hook.
  TfrmDorv123* Open() {
    auto* page = fRoot->ShowChild<TfrmDorv123>(fRoot.get(), {}, {fSession});
    EXPECT_NE(page, nullptr);
    for (int i = 0; i < 50 && page != nullptr && !page->IsReady(); ++i) QApplication::processEvents();
    EXPECT_TRUE(page != nullptr && page->IsReady());
    fPage = page;
    return page;
  }

  std::int64_t Ms() const { return static_cast<std::int64_t>(fHost.fClock.Nanoseconds() / 1000000); }
  // One controller cycle (1 ms), or 1 ms without a controller; a heartbeat
  // when 100 ms passed.
  void Tick() {
    if (fController) {
      // With a controller, each RunCycle moves the clock itself; without one, the tick moves it by
      // 1 ms.
      ASSERT_TRUE(fController->RunCycle()) << "cycle failed in sub-state " << int(fController->SubState());
    } else {
      fHost.fClock.AdvanceMilliseconds(1);
    }
    // A heartbeat fires once 100 ms have passed since the last one, and the hook runs after the
    // page's heartbeat.
    if (Ms() - fLastBeat >= 100) {
      fLastBeat = Ms();
      fRoot->Heartbeat(fRoot.get());
      if (fOnBeat) fOnBeat();
    }
  }
  // Checks aDone after every tick. It returns false on a timeout or a fatal assertion, so callers
  // can ASSERT on the result.
  bool RunUntil(const std::function<bool()>& aDone, double aSeconds) {
    const std::int64_t end = Ms() + static_cast<std::int64_t>(aSeconds * 1000);
    while (Ms() < end) {
      Tick();
      if (HasFatalFailure()) return false;
      if (aDone()) return true;
    }
    return false;
  }
  void RunFor(double aSeconds) { RunUntil([] { return false; }, aSeconds); }
  TqtnTrainerRequestRec Request() const { return fHost.fSessions.GetTrainerRequest(fSession); }

  // Connected and idle, page at step 1, key "1", the rider spins the roller
  // until the motor engages, then stops: offset step 3 with the controller
  // in its calibration spin (sub-state 8).
  void DriveToStepThree() {
    StartController();
    TfrmDorv123* page = Open();
    // Sub-state 5 is the controller's idle, and the page has to reach step 1 too before "1" is
    // pressed.
    ASSERT_TRUE(RunUntil([&] { return fController->SubState() == 5 && page->OffsetStep() == 1; }, 2));
    EXPECT_EQ(page->MemoText(), Text(cDorvStartText));
    ASSERT_TRUE(page->PageKeyPress(QChar('1')));
    RunFor(0.15);
    EXPECT_EQ(page->OffsetStep(), 2);
    EXPECT_EQ(page->MemoText(), Text(cDorvSpinText));
    // Only the rider's force turns the roller until the motor engages. fStepThree marks step 3 as
    // the zero of all phase timing.
    fTrainer->SetRiderForce(40);
    ASSERT_TRUE(RunUntil([&] { return page->OffsetStep() == 3; }, 5));
    fStepThree = Ms();
    ASSERT_TRUE(RunUntil([&] { return fController->SubState() == 8; }, 5));
    // The rider stops only once the controller spins on its own, in sub-state 8.
    fTrainer->SetRiderForce(0);
    RunFor(0.2);
    EXPECT_EQ(page->MemoText(), Text(cDorvInProgressText));
    EXPECT_EQ(Request().DorvCalibrationCommand, 1);
    EXPECT_FALSE(qtnDorvSafetyCheckEnabled());
  }
  // The drive command is withdrawn: the controller leaves 8 within one
  // cycle and runs down (9, then 5); the safety check is on.
  void ExpectWithdrawnAndRunDown() {
    // All three fields of the withdrawal have to be back at 0, not just the command. On the next
    // cycle the controller leaves 8 for 9. The run-down to 5 is then expected to take 5 s ± 50 ms,
    // within a 6 s bound.
    const TqtnTrainerRequestRec request = Request();
    EXPECT_EQ(request.DorvCalibrationCommand, 0);
    EXPECT_EQ(request.CommandArgument, 0.0f);
    EXPECT_EQ(request.CalibrationView, 0);
    EXPECT_TRUE(qtnDorvSafetyCheckEnabled());
    ASSERT_TRUE(fController->RunCycle());
    EXPECT_EQ(fController->SubState(), 9);
    const std::int64_t from = Ms();
    std::int64_t end = from + 6000;
    while (Ms() < end && fController->SubState() != 5) ASSERT_TRUE(fController->RunCycle());
    EXPECT_EQ(fController->SubState(), 5);
    EXPECT_NEAR(static_cast<double>(Ms() - from), 5000, 50);
  }

  test::TqtnCalibrationTestHost fHost;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
  TTestBus fBus;
  std::int32_t fSession = 0;
  std::unique_ptr<TfrmProto> fRoot;
  TfrmDorv123* fPage = nullptr;
  std::shared_ptr<yrn::TyrnSimHidBackend> fBackend;
  std::shared_ptr<TqtnSimDorvTrainer> fTrainer;
  std::unique_ptr<yrn::TyrnRawHidHandle> fHandle;
  std::unique_ptr<TqtnDorvControllerUSB> fController;
  std::int64_t fLastBeat = 0;
  std::int64_t fStepThree = 0;
  std::function<void()> fOnBeat;
};

TEST_F(DorvPageTest, OffsetCalibrationEndToEnd) {
  // Every target change of the request, with its time after step 3 began.
  std::vector<std::pair<std::int64_t, float>> targets;
  std::vector<float> highSpeeds, lowSpeeds;
  fOnBeat = [&] {
    if (fPage == nullptr || fPage->OffsetStep() != 3) return;
    const TqtnTrainerRequestRec request = Request();
    if (request.DorvCalibrationCommand != 1) return;
    const float target = request.CommandArgument;
    if (targets.empty() || targets.back().second != target) targets.emplace_back(Ms(), target);
    // The roller in the middle of each phase.
    const std::int64_t inPhase = (Ms() - fStepThree) % 26100;
    if (inPhase > 15000 && inPhase < 15101) {
      (target > 10 ? highSpeeds : lowSpeeds).push_back(fTrainer->RollerSpeed());
    }
  };
  DriveToStepThree();
  TfrmDorv123* page = fPage;
  // Four phases of 26.1 s end at 104.4 s, hence the window from 104 to 105 s.
  ASSERT_TRUE(RunUntil([&] { return page->OffsetStep() == 4; }, 110));
  const double stepFour = (Ms() - fStepThree) / 1000.0;
  EXPECT_GT(stepFour, 104.0);
  EXPECT_LT(stepFour, 105.0);
  // 13.9, 2.8, 13.9, 2.8 m/s, 26 s each.
  ASSERT_GE(targets.size(), 4u);
  const float expected[] = {cDorvHighSpeed, cDorvLowSpeed, cDorvHighSpeed, cDorvLowSpeed};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(targets[i].second, expected[i]);
    // A change is seen only on the heartbeat after it, so the tolerance is 0.15 s.
    EXPECT_NEAR((targets[i].first - targets[0].first) / 1000.0, 26.1 * static_cast<double>(i), 0.15);
  }
  ASSERT_EQ(highSpeeds.size(), 2u);
  ASSERT_EQ(lowSpeeds.size(), 2u);
  for (float speed : highSpeeds) EXPECT_NEAR(speed, 13.89f, 0.3f);
  for (float speed : lowSpeeds) EXPECT_NEAR(speed, 2.78f, 0.2f);
  EXPECT_EQ(fController->SubState(), 8);  // the spin went on throughout
  RunFor(0.2);
  EXPECT_EQ(page->MemoText(), Text(cDorvCompletedText));
  EXPECT_EQ(page->gauProgressTotal->value(), 1000);
  EXPECT_TRUE(page->btSave->isVisible());
  EXPECT_EQ(Request().DorvCalibrationCommand, 0);
  // The simulated trainer reads 150 at 50 km/h and 174 at 10 km/h; samples
  // of the speed change would pull both means toward each other.
  EXPECT_NEAR(page->HighSpeedTorque(), 150.0f, 0.3f);
  EXPECT_NEAR(page->LowSpeedTorque(), 174.0f, 0.3f);
  // Each phase from 6.1 s to 26.0 s: 200 heartbeats; the heartbeat that
  // starts a phase adds nothing to it.
  EXPECT_EQ(page->HighSpeedSamples(), 400);
  EXPECT_EQ(page->LowSpeedSamples(), 400);
  EXPECT_EQ(page->lblCalTorqueHs->text(), "150");
  // The label shows the mean truncated to an integer.
  EXPECT_EQ(page->lblCalTorqueLs->text().toInt(), static_cast<int>(page->LowSpeedTorque()));
  EXPECT_NEAR(page->CalibrationTemperature(), 30.0f, 1.0f);
  // The check stays off after step 4 until the save withdraws the drive.
  EXPECT_FALSE(qtnDorvSafetyCheckEnabled());
  // Enter stores the keys through the data model, writes the data file and
  // hands them to the trainer.
  const int applied = fHost.fApplied;
  EXPECT_FALSE(page->PageKeyPress(QChar('\r')));
  // Saving calls ApplyDorvCalibration exactly once, and that call puts the stored values into the
  // request.
  EXPECT_EQ(fHost.fApplied, applied + 1);
  const TqtnDataDeviceSettings stored = fHost.StoredDevice(1, 2, 345);
  EXPECT_EQ(stored.TorqueHighSpeed, 150);
  EXPECT_EQ(stored.TorqueLowSpeed, 174);
  EXPECT_NEAR(stored.CalibrationTemperature, page->CalibrationTemperature(), 1e-4f);
  EXPECT_FLOAT_EQ(stored.TorqueSlope, 1.0f);
  TqtnTrainerRequestRec request = Request();
  EXPECT_EQ(request.CalibrationPending, 1);
  EXPECT_EQ(request.TorqueHighSpeed, 150.0f);
  EXPECT_EQ(request.TorqueLowSpeed, 174.0f);
  EXPECT_EQ(request.TorqueSlope, 1.0f);
  EXPECT_EQ(page->OffsetStep(), 0);
  RunFor(0.2);
  EXPECT_TRUE(qtnDorvSafetyCheckEnabled());
  // The controller spins down and idles with the new offsets; the page is
  // back at step 1 once the roller is below 1 m/s.
  ASSERT_TRUE(RunUntil([&] { return fController->SubState() == 5; }, 7));
  // The page returns to step 1 only after the controller idles and the roller has slowed.
  ASSERT_TRUE(RunUntil([&] { return page->OffsetStep() == 1; }, 2));
  request = Request();
  EXPECT_EQ(request.CalibrationPending, 1);
  EXPECT_EQ(request.DorvCalibrationCommand, 0);
}

TEST_F(DorvPageTest, EscAbortsToStepZeroAndReloadsTheStoredValues) {
  DriveToStepThree();
  TfrmDorv123* page = fPage;
  // Ten seconds into the first (high-speed) phase, so high-speed samples exist and have moved the
  // value off the stored 153.
  RunFor(10);  // high-speed samples taken
  EXPECT_NEAR(page->HighSpeedTorque(), 150.0f, 0.5f);
  EXPECT_TRUE(page->PageKeyPress(QChar(0x1B)));
  EXPECT_EQ(page->OffsetStep(), 0);
  // Esc throws away those samples and shows the stored 153 / 166 again.
  EXPECT_EQ(page->HighSpeedTorque(), 153.0f);
  EXPECT_EQ(page->LowSpeedTorque(), 166.0f);
  EXPECT_EQ(page->lblCalTorqueHs->text(), "153");
  EXPECT_EQ(page->lblCalTorqueLs->text(), "166");
  EXPECT_EQ(page->MemoText(), Text(cDorvStartText));
  RunFor(0.15);
  EXPECT_EQ(Request().DorvCalibrationCommand, 0);
  EXPECT_EQ(Request().CommandArgument, 0.0f);
  EXPECT_TRUE(qtnDorvSafetyCheckEnabled());
  // The withdrawal sends the controller into its run-down (9) within two heartbeats.
  ASSERT_TRUE(RunUntil([&] { return fController->SubState() == 9; }, 0.2));
}

// Every way out of the page in step 3 withdraws the drive in one step.
TEST_F(DorvPageTest, EveryWayOutWithdrawsTheDrive) {
  const std::vector<std::pair<const char*, std::function<void(DorvPageTest&)>>> ways = {
      {"close", [](DorvPageTest& t) { t.fPage->close(); }},
      {"page switch", [](DorvPageTest& t) { t.fRoot->ShowChild<TfrmProto>(t.fRoot.get()); }},
      {"a switch to a page that raises",
       [](DorvPageTest& t) {
         EXPECT_THROW(t.fRoot->ShowChild<TRaisingPage>(t.fRoot.get()), std::runtime_error);
       }},
      {"program end (the host goes)", [](DorvPageTest& t) { t.fRoot.reset(); }},
      {"freed without a close", [](DorvPageTest& t) { delete t.fPage; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    // Starts each way from a fresh host, clock and page. fLastBeat is reset because the new clock
    // starts again at 0.
    TearDown();
    SetUp();
    fPage = nullptr;
    fLastBeat = 0;
    DriveToStepThree();
    // A fatal failure inside the helper returns only from the helper, so the loop has to stop
    // here.
    if (HasFatalFailure()) return;
    RunFor(3);
    ASSERT_EQ(Request().DorvCalibrationCommand, 1);
    way.second(*this);
    QApplication::processEvents();
    // Several ways free the page, so the pointer must not be used after this point.
    fPage = nullptr;
    ExpectWithdrawnAndRunDown();
  }
}

TEST_F(DorvPageTest, SpeedInStepsZeroAndOneResets) {
  StartController();
  TfrmDorv123* page = Open();
  ASSERT_TRUE(RunUntil([&] { return page->OffsetStep() == 1; }, 1));
  // Any roller speed in steps 0 and 1 sends the page to step 0. Key "1" is refused there, and the
  // page returns to 1 only once the roller stops.
  fTrainer->SetStalled(true, 2.0f);  // the roller turns at 2 m/s
  RunFor(0.5);
  EXPECT_EQ(page->OffsetStep(), 0);
  EXPECT_FALSE(page->PageKeyPress(QChar('1')));
  RunFor(0.2);
  EXPECT_EQ(page->OffsetStep(), 0);
  fTrainer->SetStalled(true, 0.0f);
  RunFor(0.3);
  EXPECT_EQ(page->OffsetStep(), 1);
}

// ---- hand-made states ----------------------------------------------------------

class DorvSlopeTest : public DorvPageTest {
 protected:
  // Puts A, B and their spreads into the indices that qtnDorvPageValues reads, as the rules test
  // maps them.
  void SetState(float aA, float aSpreadA, float aB, float aSpreadB, std::uint8_t aConnection = 2) {
    TqtnTrainerStateRec state;
    state.DeviceStatus = aConnection;
    state.TrainerKind = 5;
    state.PowerAverages[3] = aA;
    state.DorvPower[0] = aSpreadA;
    state.DorvPower[3] = aB;
    state.DorvPower[4] = aSpreadB;
    state.Dorv.DcBusLowPassed = 450;
    state.Dorv.DcMotorLowPassed = 440;
    state.Dorv.VoltsPerCount = 0.8f;
    state.Dorv.TorqueLowPassed = 170;
    state.Dorv.BrakeAverage1s = 0;
    fHost.fSessions.SetTrainerState(fSession, state);
  }
};

TEST_F(DorvSlopeTest, UnsteadyPowersTakeNoSamples) {
  // A spread of 20 on 200 is a ratio of 0.1, which gives 950, below full, so no sample is taken.
  // The page asks for a 10 % grade.
  SetState(200, 20, 210, 21);
  TfrmDorv123* page = Open();
  RunFor(0.3);
  page->cbSlopeCalibration->setChecked(true);
  RunFor(5);
  EXPECT_TRUE(page->SlopeRunning());
  EXPECT_EQ(page->gauProgressCurr->value(), 950);
  EXPECT_EQ(page->SlopeSamples(), 0);
  EXPECT_EQ(page->MemoText(), Text(cDorvSlopePedalText).replace("%3u", "150"));
  EXPECT_FLOAT_EQ(Request().TrainerGrade, 10.0f);
  // Spreads of 0 count no stability, so progress drops to 500 at most.
  SetState(200, 0, 210, 0);
  RunFor(3);
  EXPECT_LE(page->gauProgressCurr->value(), 500);
  EXPECT_EQ(page->SlopeSamples(), 0);
  // "1" does nothing while the slope calibration runs.
  EXPECT_FALSE(page->PageKeyPress(QChar('1')));
  RunFor(0.2);
  EXPECT_EQ(page->OffsetStep(), 1);
}

TEST_F(DorvSlopeTest, FullProgressTakesThirtySamplesAndEnterSavesTheSlope) {
  // Spreads of 2 on 200 and 210 give 250 + 250 + 248 + 248 = 996, which reads as 1000.
  SetState(200, 2, 210, 2);
  TfrmDorv123* page = Open();
  RunFor(0.3);
  page->cbSlopeCalibration->setChecked(true);
  const std::int64_t started = Ms();
  RunFor(0.2);
  ASSERT_EQ(page->gauProgressCurr->value(), 1000);
  ASSERT_TRUE(RunUntil([&] { return page->SlopeSamples() == 1; }, 2));
  RunFor(0.1);
  EXPECT_EQ(page->MemoText(), Text(cDorvSlopeInProgressText));
  // One sample per second or slower, so 30 samples take more than 30 s. The count then stays at
  // 30.
  ASSERT_TRUE(RunUntil([&] { return page->SlopeSamples() == 30; }, 40));
  const double took = (Ms() - started) / 1000.0;
  EXPECT_GT(took, 30.0);  // more than a second apart
  EXPECT_LT(took, 35.0);
  RunFor(3);
  EXPECT_EQ(page->SlopeSamples(), 30);
  EXPECT_NEAR(page->SlopeFactor(), 1.05f, 1e-4f);
  // 210 / 200 in single precision is just below 1.05: truncated, 1049.
  EXPECT_EQ(page->tbTorqueSlope->value(), 1049);
  EXPECT_EQ(page->gauProgressTotal->value(), 1000);
  EXPECT_EQ(page->MemoText(), Text(cDorvSlopeCompletedText));
  EXPECT_EQ(page->lblSlopeAntCorrect->text().toStdString(), yrn::yrnFloatToFixedWidth(page->SlopeFactor(), 4));
  EXPECT_EQ(page->pnlTorqueAdjustCap->text().toStdString(),
            "TORQUE SLOPE ADJUSTMENT " + yrn::yrnFloatToFixedWidth(1.049 * 100, 4) + "%");
  // The label shows A, B and C, with the sample rule's mark at the end.
  EXPECT_EQ(page->lblSlopePwr->text(), "200/210/0/*");
  // Enter stores the slope in the data file and the request, and unchecks the box.
  EXPECT_FALSE(page->PageKeyPress(QChar('\r')));
  EXPECT_FALSE(page->cbSlopeCalibration->isChecked());
  EXPECT_NEAR(fHost.StoredDevice(1, 2, 345).TorqueSlope, 1.049f, 1e-6f);
  EXPECT_NEAR(Request().TorqueSlope, 1.049f, 1e-6f);
  EXPECT_EQ(Request().CalibrationPending, 1);
}

TEST_F(DorvSlopeTest, CannotStartInOffsetStepsTwoAndThree) {
  SetState(200, 2, 210, 2);
  TfrmDorv123* page = Open();
  RunFor(0.3);
  ASSERT_TRUE(page->PageKeyPress(QChar('1')));
  RunFor(0.2);
  ASSERT_EQ(page->OffsetStep(), 2);
  // During step 2 the page undoes the check and disables the box.
  page->cbSlopeCalibration->setChecked(true);
  RunFor(0.2);
  EXPECT_FALSE(page->SlopeRunning());
  EXPECT_FALSE(page->cbSlopeCalibration->isChecked());
  EXPECT_FALSE(page->cbSlopeCalibration->isEnabled());
  // "2" toggles only an enabled box.
  EXPECT_FALSE(page->PageKeyPress(QChar('2')));
  EXPECT_FALSE(page->cbSlopeCalibration->isChecked());
}

// A trainer whose connection byte is 0 or 1: both panels hidden, nothing
// written, also not when the page closes.
TEST_F(DorvSlopeTest, UnconnectedTrainerHidesThePanelsAndGetsNothing) {
  for (std::uint8_t connection : {0, 1}) {
    SCOPED_TRACE(int(connection));
    SetState(200, 2, 210, 2, connection);
    // The request is filled beforehand with values the page would change, so any write from the
    // page would show.
    TqtnTrainerRequestRec before;
    before.TotalMass = 12;
    before.DorvCalibrationCommand = 1;
    before.CommandArgument = 5;
    fHost.fSessions.SetTrainerRequest(fSession, before);
    TfrmDorv123* page = Open();
    RunFor(1);
    EXPECT_FALSE(page->pnlMain->isVisible());
    EXPECT_FALSE(page->pnlDeviceHealth->isVisible());
    fRoot->ShowChild<TfrmProto>(fRoot.get());
    const TqtnTrainerRequestRec after = Request();
    EXPECT_EQ(after.TotalMass, 12.0f);
    EXPECT_EQ(after.DorvCalibrationCommand, 1);
    EXPECT_EQ(after.CommandArgument, 5.0f);
    // CalibrationView 0 is the default of the record written above, so the page never set it.
    EXPECT_EQ(after.CalibrationView, 0);
  }
}

TEST_F(DorvSlopeTest, ConnectedRefreshShowsTheHealthValues) {
  SetState(200, 2, 210, 2);
  TfrmDorv123* page = Open();
  RunFor(0.3);
  EXPECT_TRUE(page->pnlMain->isVisible());
  EXPECT_TRUE(page->pnlDeviceHealth->isVisible());
  // The raw readings times the scale: 450 × 0.8 = 360 and 440 × 0.8 = 352.
  EXPECT_EQ(page->frDcBus->ValueText(), " 360");
  EXPECT_EQ(page->frDcBus->Lamp().Color, cValueLime);
  EXPECT_EQ(page->frDcMotor->ValueText(), " 352");
  EXPECT_EQ(page->lblDCBus->text(), "450/440/00.80");
  EXPECT_EQ(page->frTorque->ValueText(), " 170");
  EXPECT_EQ(page->frTorque->Lamp().Color, cValueLime);
  // Brake 0 is below the low bound of 1, so the lamp blinks red.
  EXPECT_EQ(page->frBrake->Lamp(), (TqtnValueBoxLamp{cValueRed, true}));
  EXPECT_EQ(page->lblCalSlope->text(), "0/0%");
  // The connected page has written the request with calibration view, simulate, reset, a mass of
  // 70 and a circumference of 2086, and with no drive command.
  const TqtnTrainerRequestRec r = Request();
  EXPECT_EQ(r.CalibrationView, 1);
  EXPECT_EQ(r.Simulate, 1);
  EXPECT_EQ(r.Reset, 1);
  EXPECT_EQ(r.TotalMass, 70.0f);
  EXPECT_EQ(r.WheelCircumference, 2086.0f);
  EXPECT_EQ(r.DorvCalibrationCommand, 0);
  // The 20 % test grade.
  page->pnlCalSlope->click();
  RunFor(0.2);
  EXPECT_EQ(Request().TrainerGrade, 20.0f);
  EXPECT_EQ(page->lblCalSlope->text(), "0/20%");
}

}  // namespace
}  // namespace qtn
