// The Dorv page in the program's main window over the application object,
// with a simulated Dorv trainer whose controller runs on its own thread in
// real time: the Dorv action's page drives the roller in the offset
// calibration, and the idle rule's page switch and the program's end each
// withdraw the drive command and turn the safety check back on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/core/application.h"
#include "app/core/testing/recording_context.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/message_sink.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/recording_message_sink.h"
#include "devices/computrainer/computrainer.h"
#include "devices/dorv/dorv_safety_check.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "pages/calibration/calibration_app_host.h"
#include "pages/calibration/dorv_page.h"
#include "program/window/main_window.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

using test::qtnServeUntil;


namespace fs = std::filesystem;

class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

class DorvMainWindowTest : public ::testing::Test {
 protected:
  DorvMainWindowTest() {
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    fs::create_directories(fProgram.parent_path() / "data");
    fs::create_directories(fProgram.parent_path() / "tmp");
    qtnSetRiderId(0);
    qtnRegisterCalibrationPages();
  }
  ~DorvMainWindowTest() override {
    fWindow.reset();
    qtnFreeApplication();
    qtnSetDorvSafetyCheckEnabled(true);
  }

  TqtnAppContext Context() {
    TqtnAppContext lContext;
    lContext.AntProvider = std::make_shared<test::TqtnNoAntStick>();
    lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
    lContext.HidBackend = fHid;
    lContext.NewNotifier = [this] {
      auto lNotifier = std::make_unique<test::TqtnFakeNotifier>(fLog);
      fNotifier = lNotifier.get();
      return lNotifier;
    };
    lContext.StartHidMonitor = false;
    lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
    lContext.Sessions = &fSessions;
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    lContext.ProgramFile = fProgram;
    lContext.TempRoot = fProgram.parent_path() / "tmp";
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fLog); };
    lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fLog); };
    lContext.NewRaceClient = [this](std::uint8_t) { return std::make_unique<test::TqtnRecordingRaceClient>(fLog); };
    lContext.NewUpdateSession = [this](TqtnFolders&) { return std::make_unique<test::TqtnRecordingUpdateSession>(fLog); };
    return lContext;
  }

  // A heartbeat about every 10 ms until aDone (at most 10 s): few enough
  // beats that the idle rule (12000) stays out of it.
  bool BeatUntil(const std::function<bool()>& aDone) {
    for (int i = 0; i < 1000; ++i) {
      Beat();
      if (aDone()) return true;
      qtnServeUntil([] { return false; }, 10);
    }
    return aDone();
  }
  void Beat(int aCount = 1) {
    for (int i = 0; i < aCount; ++i) {
      fWindow->HeartbeatTimer().stop();
      fWindow->Heartbeat();
    }
  }

  // The main window with a Dorv trainer serving, the Dorv page open and in
  // the offset calibration's step 3 (the roller held at 2 m/s), the
  // controller in its calibration spin.
  TfrmDorv123* OpenInStepThree() {
    fWindow = std::make_unique<TfrmZelvo>(Context());
    fWindow->resize(1200, 800);
    fWindow->show();
    EXPECT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
    fWindow->HeartbeatTimer().stop();
    qtnServeUntil([] { return false; }, 30);
    fTrainer = std::make_shared<TqtnSimDorvTrainer>(nullptr, 1);
    fTrainer->Attach(*fHid, fTrainer, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(1, 100001, 1));
    const std::string lPath = "USB#VID_16C0&PID_0480#" + TqtnSimDorvTrainer::Serial(1, 100001, 1) + "#/sys/x";
    std::thread([&] { fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, lPath); }).join();
    TqtnApplication& lApp = *qtnApplication();
    EXPECT_TRUE(BeatUntil([&] { return lApp.UsbTrainersPresent(); }));
    if (!lApp.UsbTrainersPresent()) return nullptr;
    fSession = lApp.FirstUsbTrainerSession();
    EXPECT_TRUE(BeatUntil([&] { return fSessions.GetTrainerState(fSession).DeviceStatus == 2; }));
    // Leaving the first-run page posts its closing notice, whose handler
    // opens the start page: leave it first and let that settle.
    fWindow->OpenPage(qtnPageAbout);
    qtnServeUntil([] { return false; }, 100);
    EXPECT_NE(fWindow->PageIndicator(), qtnPageFirstRun);
    fWindow->OpenPage(qtnPageDorv);
    EXPECT_TRUE(qtnServeUntil([this] { return fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }));
    fWindow->HeartbeatTimer().stop();
    auto* lPage = dynamic_cast<TfrmDorv123*>(fWindow->ChildPage());
    if (lPage == nullptr) return nullptr;
    EXPECT_TRUE(BeatUntil([&] { return lPage->OffsetStep() == 1; }));
    EXPECT_TRUE(lPage->PageKeyPress(QChar('1')));
    fTrainer->SetStalled(true, 2.0f);
    EXPECT_TRUE(BeatUntil([&] {
      const TqtnTrainerStateRec s = fSessions.GetTrainerState(fSession);
      return lPage->OffsetStep() == 3 && s.Dorv.ControllerSubState == 8;
    })) << "step " << lPage->OffsetStep() << " sub-state " << int(fSessions.GetTrainerState(fSession).Dorv.ControllerSubState)
        << " speed " << fSessions.GetTrainerState(fSession).MeasuredSpeed << " status "
        << int(fSessions.GetTrainerState(fSession).DeviceStatus) << " page " << int(fWindow->PageIndicator()) << " messages " << fSink->fMessages.size() << (fSink->fMessages.empty() ? std::string() : fSink->fMessages.front().fText);
    EXPECT_EQ(fSessions.GetTrainerRequest(fSession).DorvCalibrationCommand, 1);
    EXPECT_FALSE(qtnDorvSafetyCheckEnabled());
    return lPage;
  }

  void ExpectWithdrawn() {
    const TqtnTrainerRequestRec lRequest = fSessions.GetTrainerRequest(fSession);
    EXPECT_EQ(lRequest.DorvCalibrationCommand, 0);
    EXPECT_EQ(lRequest.CommandArgument, 0.0f);
    EXPECT_EQ(lRequest.CalibrationView, 0);
    EXPECT_TRUE(qtnDorvSafetyCheckEnabled());
  }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  std::shared_ptr<yrn::TyrnSimHidBackend> fHid = std::make_shared<yrn::TyrnSimHidBackend>();
  std::shared_ptr<TqtnSimDorvTrainer> fTrainer;
  test::TqtnCallLog fLog;
  test::TqtnFakeNotifier* fNotifier = nullptr;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
  std::unique_ptr<TfrmZelvo> fWindow;
  std::int32_t fSession = -1;
};

TEST_F(DorvMainWindowTest, TheIdleRuleLeavesThePageAndTheRollerRunsDown) {
  TfrmDorv123* lPage = OpenInStepThree();
  ASSERT_NE(lPage, nullptr);
  ASSERT_EQ(fWindow->PageIndicator(), qtnPageDorv);
  Beat(12001);
  EXPECT_NE(fWindow->PageIndicator(), qtnPageDorv);
  ExpectWithdrawn();
  // The controller leaves its calibration spin and runs down.
  EXPECT_TRUE(qtnServeUntil([&] {
    const std::uint8_t lSub = fSessions.GetTrainerState(fSession).Dorv.ControllerSubState;
    return lSub == 9 || lSub == 5;
  }));
  EXPECT_TRUE(fSink->fMessages.empty());
}

TEST_F(DorvMainWindowTest, TheProgramsEndWithdrawsTheDrive) {
  TfrmDorv123* lPage = OpenInStepThree();
  ASSERT_NE(lPage, nullptr);
  fWindow.reset();
  ExpectWithdrawn();
  EXPECT_TRUE(fSink->fMessages.empty());
}

}  // namespace
}  // namespace qtn
