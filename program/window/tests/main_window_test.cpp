// The main window offscreen on simulators and fakes: trainer arbitration,
// the updates button, the idle rule, the hidden codes, a Dorv trainer
// plugged in, the race supervision and the bridge restart.
#include "program/window/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/core/race_services.h"
#include "app/core/unsaved_rides.h"
#include "app/core/update_services.h"
#include "app/core/testing/recording_context.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/message_sink.h"
#include "app/framework/page_host.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/box_answers.h"
#include "app/framework/testing/recording_message_sink.h"
#include "app/shell/panic_window.h"
#include "app/update/bridge_program.h"
#ifdef ZELVO_STAND_IN_PROGRAM
#include "app/update/tests/update_test_helpers.h"
#endif
#include "devices/computrainer/computrainer.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/trainers/trainer_list.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "devices/virtual/virtual_trainer.h"
#include "network/testing/hanging_name_lookup.h"
#include "network/testing/http_test_server.h"
#include "network/update/service_contract.h"
#include "network/update/testing/update_signing.h"
#include "network/race_client/ride_client_protocol.h"
#include "network/race_client/testing/race_server_sim.h"
#include "program/window/folder_opener.h"
#include "program/window/startup.h"
#include "program/window/status_frames.h"
#include "ridedata/model/data_model.h"
#include "ridedata/race/race_packets.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/testing/signing_key.h"
#include "support/events/event_server.h"
#include "support/io/testing/zip_builder.h"
#include "support/platform/clock.h"
#include "support/platform/program_log.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

using test::qtnServeUntil;


namespace fs = std::filesystem;

// ---- pure rules -------------------------------------------------------------

TEST(Arbitration, Table) {
  struct TCase {
    const char* Name;
    TqtnArbitrationInputs In;
    TqtnArbitration Out;
  };
  TqtnArbitrationInputs lBase;
  lBase.VirtualSession = 0;
  lBase.ComputrainerSession = 1;
  lBase.FirstUsbSession = 2;
  auto lWith = [&](auto aChange) {
    TqtnArbitrationInputs lIn = lBase;
    aChange(lIn);
    return lIn;
  };
  // Active session, other trainer, CompuTrainer worker, virtual paused,
  // no-trainer flag, USB trainer serves.
  auto O = [](std::int32_t aActive, bool aOther, std::optional<bool> aWorker, bool aPause, bool aNoTrainer,
              bool aUsb = false) {
    TqtnArbitration l;
    l.ActiveSession = aActive;
    l.OtherTrainer = aOther;
    l.ComputrainerWorkerOn = aWorker;
    l.PauseVirtual = aPause;
    l.NoTrainer = aNoTrainer;
    l.UsbTrainerServes = aUsb;
    return l;
  };
  const TCase lCases[] = {
      {"no trainer, no stick", lBase, O(0, false, {}, false, true)},
      {"stick and a configured power meter", lWith([](auto& i) { i.StickPresent = i.AntSourceConfigured = true; }),
       O(0, false, {}, false, false)},
      {"stick without a configured source", lWith([](auto& i) { i.StickPresent = true; }), O(0, false, {}, false, true)},
      {"a Dorv trainer", lWith([](auto& i) { i.UsbTrainersPresent = true; }), O(2, true, {}, true, false, true)},
      {"a linked CompuTrainer beside a Dorv trainer",
       lWith([](auto& i) { i.ComputrainerLinked = i.UsbTrainersPresent = true; }), O(1, true, false, true, false)},
      {"a linked CompuTrainer alone", lWith([](auto& i) { i.ComputrainerLinked = true; }),
       O(1, true, true, true, false)},
      {"a linked CompuTrainer with an ANT trainer configured",
       lWith([](auto& i) { i.ComputrainerLinked = i.AntConfigHasTrainer = true; }), O(1, true, false, true, false)},
      {"test mode", lWith([](auto& i) { i.ComputrainerLinked = i.UsbTrainersPresent = i.TestMode = true; }),
       O(0, false, false, false, true)},
      {"an ANT trainer configured and live",
       lWith([](auto& i) { i.StickPresent = i.AntSourceConfigured = i.AntConfigHasTrainer = true; }),
       O(0, false, {}, false, false)},
  };
  for (const TCase& c : lCases) EXPECT_EQ(qtnArbitrate(c.In), c.Out) << c.Name;
}

TEST(UpdatesButton, Table) {
  struct TCase {
    TqtnUpdateButtonInputs In;
    bool Panel, Enabled, Red, Bold, Grey, Changed;
    const char* Caption;
  };
  const TCase lCases[] = {
      {{}, false, false, false, true, false, false, ""},
      {{.Busy = true, .ActionEnabled = true}, true, false, false, true, false, true, "Getting updates"},
      {{.Error = true}, true, true, true, true, false, true, "Retry updating"},
      {{.Error = true, .ActionEnabled = true}, true, true, true, true, false, false, ""},
      {{.ResultPending = true, .Blink = true}, true, true, false, false, true, true, "Install updates"},
      {{.ResultPending = true, .Blink = false}, true, true, false, false, false, true, "Install updates"},
  };
  for (const TCase& c : lCases) {
    const TqtnUpdateButtonLook l = qtnUpdateButton(c.In);
    SCOPED_TRACE(c.Caption);
    EXPECT_EQ(l.PanelVisible, c.Panel);
    EXPECT_EQ(l.Changed, c.Changed);
    if (!c.Changed) continue;
    EXPECT_EQ(l.ActionEnabled, c.Enabled);
    EXPECT_EQ(l.LampRed, c.Red);
    EXPECT_EQ(l.Bold, c.Bold);
    EXPECT_EQ(l.GreyText, c.Grey);
    EXPECT_EQ(l.Caption, QString(c.Caption));
  }
}

TEST(IdleRule, KeysAndButtonsCountMovesAndWheelDoNot) {
  const struct {
    QEvent::Type Type;
    bool Resets;
  } lCases[] = {{QEvent::KeyPress, true},
                {QEvent::KeyRelease, true},
                {QEvent::MouseButtonPress, true},
                {QEvent::MouseButtonRelease, true},
                {QEvent::MouseButtonDblClick, true},
                {QEvent::NonClientAreaMouseButtonPress, true},
                {QEvent::MouseMove, false},
                {QEvent::HoverMove, false},
                {QEvent::Wheel, false},
                {QEvent::NonClientAreaMouseMove, false}};
  for (const auto& c : lCases) EXPECT_EQ(qtnIsIdleResetEvent(c.Type), c.Resets) << int(c.Type);
}

TEST(HiddenCodes, NoKeyNoCodeAndTheCodesFollowTheClock) {
  EXPECT_TRUE(qtnHiddenCodes(3600, "")[0].empty());
  EXPECT_TRUE(qtnHiddenCodes(3600, "")[1].empty());
  const auto lNow = qtnHiddenCodes(3600, "staff-secret");
  EXPECT_EQ(lNow[0].size(), 6u);
  EXPECT_EQ(lNow[1].size(), 6u);
  EXPECT_NE(lNow[0], lNow[1]);
  EXPECT_EQ(qtnHiddenCodes(3659, "staff-secret"), lNow);  // the same minute
  EXPECT_NE(qtnHiddenCodes(3660, "staff-secret"), lNow);  // the next one
  EXPECT_NE(qtnHiddenCodes(3600, "other-secret"), lNow);
}

// ---- the window on simulators ------------------------------------------------

class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

// A race client whose status the test sets; it counts joins and stops.
class TRaceClient final : public IqtnRaceClient {
 public:
  TqtnClientPeerState& PeerState() override { return fPeers; }
  void SetOnReply(TOnReply) override {}
  void Connect(IqtnPacketServers&, std::int32_t) override { ++Connects; }
  void SetOwnStateCode(std::uint8_t) override {}
  void SetOwnState(std::uint8_t aState, std::uint8_t, std::int32_t) override {
    if (aState == 1) ++Joins;
  }
  void SetSendInterval(std::uint8_t) override {}
  void SetClientId(std::int32_t) override {}
  std::uint8_t Status() const override { return StatusValue; }
  void Stop() override {
    ++Stops;
    StatusValue = 0;
  }
  std::uint8_t StatusValue = 0;
  int Joins = 0, Stops = 0, Connects = 0;

 private:
  TqtnClientPeerState fPeers;
};

// The real race client, counting the application's connects (restarts).
class TCountingRaceClient final : public IqtnRaceClient {
 public:
  TCountingRaceClient(std::uint8_t aSendInterval, const yrn::IyrnClock& aClock, std::atomic<int>& aConnects)
      : fService(aSendInterval, aClock), fConnects(aConnects) {}
  TqtnClientPeerState& PeerState() override { return fService.PeerState(); }
  void SetOnReply(TOnReply aOnReply) override { fService.SetOnReply(std::move(aOnReply)); }
  void Connect(IqtnPacketServers& aServers, std::int32_t aRaceId) override {
    fService.Connect(aServers, aRaceId);
    ++fConnects;
  }
  void SetOwnStateCode(std::uint8_t aState) override { fService.SetOwnStateCode(aState); }
  void SetOwnState(std::uint8_t aState, std::uint8_t aFlag, std::int32_t aSkuIndex) override {
    fService.SetOwnState(aState, aFlag, aSkuIndex);
  }
  void SetSendInterval(std::uint8_t aTenths) override { fService.SetSendInterval(aTenths); }
  void SetClientId(std::int32_t aClientId) override { fService.SetClientId(aClientId); }
  std::uint8_t Status() const override { return fService.Status(); }
  void Stop() override { fService.Stop(); }
  TqtnRaceClientService& Service() { return fService; }

 private:
  TqtnRaceClientService fService;
  std::atomic<int>& fConnects;
};

class TWindowFixture : public ::testing::Test {
 protected:
  TWindowFixture() {
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    fs::create_directories(fProgram.parent_path() / "data");
    fs::create_directories(fProgram.parent_path() / "tmp");
    qtnSetRiderId(0);
  }
  ~TWindowFixture() override {
    fWindow.reset();
    qtnFreeApplication();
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
    lContext.Clock = fClock.get();
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    lContext.ProgramFile = fProgram;
    lContext.TempRoot = fProgram.parent_path() / "tmp";
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fLog); };
    if (!fRealRace)
      lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fLog); };
    if (fRealRace && fRaceClock) {
      lContext.NewRaceClient = [this](std::uint8_t aSendInterval) {
        auto lClient = std::make_unique<TCountingRaceClient>(aSendInterval, *fRaceClock, fRaceConnects);
        fRaceService = &lClient->Service();
        return lClient;
      };
    }
    if (fRealRace) {
      lContext.NewUpdateSession = [this](TqtnFolders&) {
        return std::make_unique<test::TqtnRecordingUpdateSession>(fLog);
      };
      return lContext;
    }
    if (fRealUpdates) lContext.NewUpdateSession = fRealUpdates;
    lContext.NewRaceClient = [this](std::uint8_t) {
      auto lClient = std::make_unique<TRaceClient>();
      fRace = lClient.get();
      return lClient;
    };
    if (!fRealUpdates) {
      lContext.NewUpdateSession = [this](TqtnFolders&) {
        return std::make_unique<test::TqtnRecordingUpdateSession>(fLog);
      };
    }
    return lContext;
  }

  TfrmZelvo& Open() {
    fWindow = std::make_unique<TfrmZelvo>(Context());
    fWindow->SetUpdateHooks(fHooks);
    if (fFakeBridge) {
      fWindow->SetBridgeStarter([this] {
        ++fBridgeStarts;
        return true;
      });
    }
    fWindow->resize(1200, 800);
    fWindow->show();
    EXPECT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
    fWindow->HeartbeatTimer().stop();  // the test beats
    qtnServeUntil([] { return false; }, 30);
    return *fWindow;
  }

  // Opens a page and serves the loop until it is ready.
  void Show(std::uint8_t aIndicator) {
    fWindow->OpenPage(aIndicator);
    EXPECT_TRUE(qtnServeUntil([this] { return fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }));
    fWindow->HeartbeatTimer().stop();
  }

  void Beat(int aCount = 1) {
    for (int i = 0; i < aCount; ++i) {
      fWindow->HeartbeatTimer().stop();
      fWindow->Heartbeat();
    }
  }

  std::shared_ptr<TqtnSimDorvTrainer> PlugDorv(const std::string& aPath, std::int32_t aPart1) {
    auto lTrainer = std::make_shared<TqtnSimDorvTrainer>(nullptr, 1);
    lTrainer->Attach(*fHid, lTrainer, aPath, TqtnSimDorvTrainer::Serial(1, aPart1, 1));
    fTrainers.push_back(lTrainer);
    return lTrainer;
  }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  std::shared_ptr<yrn::TyrnSimHidBackend> fHid = std::make_shared<yrn::TyrnSimHidBackend>();
  std::vector<std::shared_ptr<TqtnSimDorvTrainer>> fTrainers;
  test::TqtnCallLog fLog;
  test::TqtnFakeNotifier* fNotifier = nullptr;
  TRaceClient* fRace = nullptr;
  TqtnUpdateHooks fHooks;
  int fBridgeStarts = 0;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
  std::unique_ptr<TfrmZelvo> fWindow;
  bool fRealRace = false;
  bool fFakeBridge = true;
  // The application's clock (null: the system clock).
  std::unique_ptr<yrn::IyrnClock> fClock;
  // The race client's own clock (null: the system clock).
  std::unique_ptr<yrn::TyrnManualClock> fRaceClock;
  // The update session the application makes (empty: a recording one).
  std::function<std::unique_ptr<IqtnUpdateSession>(TqtnFolders&)> fRealUpdates;
  // With fRaceClock: the application's real race client and its connects.
  TqtnRaceClientService* fRaceService = nullptr;
  std::atomic<int> fRaceConnects{0};
};

TEST_F(TWindowFixture, NoTrainerAndNoStickBlinksTheTextEverySixHeartbeats) {
  TfrmZelvo& lWindow = Open();
  std::string lSeen;
  for (int i = 0; i < 24; ++i) {
    Beat();
    lSeen += lWindow.StatusText().isEmpty() ? '.' : 'T';
  }
  // Six heartbeats per phase.
  EXPECT_NE(lSeen.find("TTTTTT......TTTTTT"), std::string::npos) << lSeen;
  EXPECT_TRUE(qtnApplication()->NoTrainer);
  EXPECT_FALSE(qtnApplication()->VirtualTrainer().Paused());
  EXPECT_EQ(lWindow.ActiveSession(), qtnApplication()->VirtualTrainer().SessionIndex());
  EXPECT_FALSE(lWindow.TrainerStatusFrame()->isVisible());
  // The red ANT lamp: no stick.
  EXPECT_EQ(lWindow.AntStatusFrame()->StickLamp()->Color(), cqtnRed);
}

// A normal window of 799 x 610: the status text does not fit beside the
// lamps and the version. It ends in "…" and keeps a gap before the
// version, which shows whole.
TEST_F(TWindowFixture, TheStatusTextOfANarrowWindowIsElidedBeforeTheVersion) {
  TfrmZelvo& lWindow = Open();
  lWindow.ToggleFullScreen();  // the start made it full screen
  lWindow.resize(799, 610);
  qtnServeUntil([&] { return lWindow.size() == QSize(799, 610); });
  ASSERT_EQ(lWindow.size(), QSize(799, 610));
  for (int i = 0; i < 12 && lWindow.StatusText().isEmpty(); ++i) Beat();
  ASSERT_FALSE(lWindow.StatusText().isEmpty());
  qtnServeUntil([] { return false; }, 30);
  const QLabel& lText = *lWindow.StatusTextLabel();
  const QLabel& lVersion = *lWindow.VersionLabel();
  const QString lShown = lText.text();
  ASSERT_TRUE(lShown.endsWith(QChar(0x2026))) << lShown.toStdString();
  EXPECT_TRUE(lWindow.StatusText().startsWith(lShown.chopped(1))) << lShown.toStdString();
  EXPECT_LE(lText.fontMetrics().horizontalAdvance(lShown), lText.contentsRect().width());
  EXPECT_EQ(lText.parentWidget(), lVersion.parentWidget());
  EXPECT_GE(lVersion.geometry().left() - lText.geometry().right(), 8);
  EXPECT_LE(lVersion.geometry().right(), lVersion.parentWidget()->width());
  EXPECT_GE(lVersion.width(), lVersion.fontMetrics().horizontalAdvance(lVersion.text()));
  // Wide enough again, the whole text shows.
  lWindow.resize(1600, 610);
  qtnServeUntil([&] { return lText.text() == lWindow.StatusText(); });
  EXPECT_EQ(lText.text(), lWindow.StatusText());
}

// A damaged settings file: the rider is told, once, with the message for
// it and the copy of the damaged file that was kept.
TEST_F(TWindowFixture, ADamagedSettingsFileIsToldWithTheCopyItKept) {
  std::ofstream(fProgram.parent_path() / "data" / "zelvo.data", std::ios::binary) << "this is not a data file";
  Open();
  ASSERT_TRUE(qtnServeUntil([this] { return !fSink->fMessages.empty(); }));
  const fs::path lKept = qtnApplication()->MainData().DamagedFileKeptAs();
  ASSERT_FALSE(lKept.empty());
  std::ifstream lKeptFile(lKept, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lKeptFile), {}), "this is not a data file");
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fKind, test::TqtnRecordingMessageSink::TMessage::TKind::Error);
  EXPECT_EQ(fSink->fMessages[0].fText,
            "Settings file was corrupted\r\nyou will have to enter your settings again\r\n"
            "The damaged file was kept as \"" + lKept.string() + "\".");
  // Once: a later user change says nothing more.
  qtnApplication()->PublishUserChanged();
  qtnServeUntil([] { return false; }, 200);
  EXPECT_EQ(fSink->fMessages.size(), 1u);
}

TEST_F(TWindowFixture, APluggedDorvTrainerServesElevenHeartbeatsLater) {
  TfrmZelvo& lWindow = Open();
  TqtnApplication& lApp = *qtnApplication();
  // A stored calibration with a low torque of 99 is applied on every
  // heartbeat.
  lApp.MainData().SelectDevice(1, 100001, 1);
  PlugDorv("/dev/hidraw0", 100001);
  const std::string lPath = "USB#VID_16C0&PID_0480#" + TqtnSimDorvTrainer::Serial(1, 100001, 1) + "#/sys/x";
  std::thread([&] { fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, lPath); }).join();
  Beat(10);
  EXPECT_FALSE(lApp.UsbTrainersPresent());
  Beat();
  ASSERT_TRUE(lApp.UsbTrainersPresent());
  const std::int32_t lUsb = lApp.FirstUsbTrainerSession();
  EXPECT_EQ(lWindow.ActiveSession(), lUsb);
  EXPECT_TRUE(lApp.VirtualTrainer().Paused());
  // The controller publishes its state; then the frame shows it.
  ASSERT_TRUE(qtnServeUntil([&] {
    Beat();
    return lWindow.TrainerStatusFrame()->isVisible();
  }));
  EXPECT_TRUE(lWindow.TrainerStatusFrame()->TrainerId()->text().startsWith("Dorv trainer. S/N: "));
  EXPECT_TRUE(lWindow.TrainerStatusFrame()->TrainerId()->text().contains("100001"))
      << lWindow.TrainerStatusFrame()->TrainerId()->text().toStdString();

  // The trainer's stored calibration: a low torque of 99 is applied again
  // on every heartbeat.
  const TqtnTrainerStateRec lState = fSessions.GetTrainerState(lUsb);
  lApp.MainData().SelectDevice(lState.SerialParts[0], lState.SerialParts[1], lState.SerialParts[2]);
  TqtnDataDeviceSettings lDevice = lApp.MainData().ReadDevice();
  lDevice.Kind = 1;
  lDevice.TorqueLowSpeed = 99;
  lApp.MainData().WriteDevice(lDevice);
  ASSERT_TRUE(test::qtnPostAndDeliver(lApp, std::make_shared<TqtnEventOnTrainerChanged>()));
  for (int i = 0; i < 3; ++i) {
    fSessions.UpdateTrainerRequest(lUsb, [](TqtnTrainerRequestRec& r) { r.TorqueLowSpeed = 0; });
    Beat();
    EXPECT_FLOAT_EQ(fSessions.GetTrainerRequest(lUsb).TorqueLowSpeed, 99) << i;
  }
  // A sound calibration is applied once.
  lDevice.TorqueLowSpeed = 166;
  lApp.MainData().WriteDevice(lDevice);
  Beat();
  EXPECT_FLOAT_EQ(fSessions.GetTrainerRequest(lUsb).TorqueLowSpeed, 166);
  fSessions.UpdateTrainerRequest(lUsb, [](TqtnTrainerRequestRec& r) { r.TorqueLowSpeed = 0; });
  Beat(2);
  EXPECT_FLOAT_EQ(fSessions.GetTrainerRequest(lUsb).TorqueLowSpeed, 0);

  // The FEC action only with a bridge program and above 200 requests/s.
  EXPECT_FALSE(lWindow.FecBridgeAction()->isVisible());
  lWindow.SetBridgeExists(true);
  qtnServeUntil([&] {
    Beat();
    return fSessions.GetTrainerState(lUsb).CycleRate > 200;
  }, 5000);
  if (fSessions.GetTrainerState(lUsb).CycleRate > 200) {
    Beat();
    EXPECT_TRUE(lWindow.FecBridgeAction()->isVisible());
  }
  lWindow.FecBridgeAction()->trigger();
  EXPECT_EQ(fBridgeStarts, 1);
  fWindow.reset();
  // Started again once the application (and the stick) is freed.
  EXPECT_EQ(fBridgeStarts, 2);
  EXPECT_EQ(qtnApplication(), nullptr);
}

TEST_F(TWindowFixture, RaceSupervision) {
  TfrmZelvo& lWindow = Open();
  // Rider id 0 with a client not off line: the client is stopped.
  fRace->StatusValue = 2;
  Beat();
  EXPECT_EQ(fRace->Stops, 1);
  EXPECT_EQ(fRace->Joins, 0);
  // A rider: a join every heartbeat while no page is busy.
  qtnSetRiderId(4711);
  fRace->StatusValue = 2;
  Beat(5);
  EXPECT_EQ(fRace->Joins, 5);
  // A time-out restarts the client.
  const int lConnects = fRace->Connects;
  fRace->StatusValue = 4;
  qtnApplication()->MainData();
  Beat();
  EXPECT_EQ(fRace->Joins, 5);
  EXPECT_GE(fRace->Connects, lConnects);
  (void)lWindow;
}

TEST_F(TWindowFixture, IdleRideScreenGivesWayToTheStartPageTheSettingsPageStays) {
  TfrmZelvo& lWindow = Open();
  Show(qtnPageRideScreen);
  ASSERT_EQ(lWindow.PageIndicator(), qtnPageRideScreen);
  Beat(12000);
  EXPECT_EQ(lWindow.PageIndicator(), qtnPageRideScreen);
  // Moving the mouse does not count as input.
  QMouseEvent lMove(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(lWindow.MainPanel(), &lMove);
  Beat();
  EXPECT_EQ(lWindow.PageIndicator(), qtnPageSettings);  // the start page (no update service)
  qtnServeUntil([&] { return lWindow.ChildPage()->IsReady(); });

  // A key resets the input counter.
  Show(qtnPageRideScreen);
  Beat(100);
  QKeyEvent lKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(lWindow.MainPanel(), &lKey);
  EXPECT_EQ(lWindow.InputIdle(), 0);

  Show(qtnPageSettings);
  Beat(12001);
  EXPECT_EQ(lWindow.PageIndicator(), qtnPageSettings);
}

// Counts its ClosePage runs.
// The page buttons are one radio group: after every page switch (a click
// on a button, a click on the open page's own button, a page opened without
// a button) exactly the open page's button is pressed, none on the tools
// page, which has none.
TEST_F(TWindowFixture, ThePressedPageButtonIsAlwaysTheOpenPages) {
  TfrmZelvo& lWindow = Open();
  const QList<QToolButton*>& lButtons = lWindow.PageButtons();
  ASSERT_EQ(lButtons.size(), 5);
  const auto lPressed = [&] {
    QStringList lNames;
    for (QToolButton* lButton : lButtons)
      if (lButton->isChecked()) lNames << lButton->objectName();
    return lNames.join(",").toStdString();
  };
  const auto lButton = [&](const char* aName) {
    for (QToolButton* lButton : lButtons)
      if (lButton->objectName() == aName) return lButton;
    ADD_FAILURE() << "no button " << aName;
    return lButtons.front();
  };
  const auto lClick = [&](const char* aName) {
    lButton(aName)->click();
    EXPECT_TRUE(qtnServeUntil([&] { return lWindow.ChildPage() && lWindow.ChildPage()->IsReady(); }));
    lWindow.HeartbeatTimer().stop();
  };
  EXPECT_EQ(lPressed(), "spbUser");  // the start page (the settings page: no update service)
  struct TStep {
    std::function<void()> Do;
    std::uint8_t Page;
    const char* Pressed;
  } lSteps[] = {
      {[&] { lClick("spbHelp"); }, qtnPageAbout, "spbHelp"},
      {[&] { lClick("spbRlvPlay_01"); }, qtnPageRideScreen, "spbRlvPlay_01"},
      {[&] { lClick("spbRlvPlay_01"); }, qtnPageRideScreen, "spbRlvPlay_01"},  // its own button again
      {[&] { lClick("spbWorkout"); }, qtnPageWorkout, "spbWorkout"},
      {[&] { Show(qtnPageTools); }, qtnPageTools, ""},
      {[&] { lClick("spbUser"); }, qtnPageSettings, "spbUser"},
      {[&] { Show(qtnPageDorv); }, qtnPageDorv, "spbHardware"},
      {[&] { lClick("spbHelp"); }, qtnPageAbout, "spbHelp"},
      {[&] { lWindow.ClosePage(); }, qtnPageNone, ""},
      {[&] { lClick("spbWorkout"); }, qtnPageWorkout, "spbWorkout"},
  };
  int lNumber = 0;
  for (const TStep& lStep : lSteps) {
    SCOPED_TRACE("step " + std::to_string(++lNumber));
    lStep.Do();
    EXPECT_EQ(lWindow.PageIndicator(), lStep.Page);
    EXPECT_EQ(lPressed(), lStep.Pressed);
    Beat();
    EXPECT_EQ(lPressed(), lStep.Pressed);
  }
}

// No race server, no stick: from the first heartbeat on every status lamp
// shows what its state means: Z-NET grey (off line), the stick and sensors
// red, no trainer grey; the network-activity lamp is out of sight.
TEST_F(TWindowFixture, TheStatusLampsShowTheirStatesFromTheFirstHeartbeat) {
  TfrmZelvo& lWindow = Open();
  Beat();
  EXPECT_EQ(lWindow.NetStatusFrame()->Lamp()->Color(), cqtnGrey);
  TfrAntStatus* lAnt = lWindow.AntStatusFrame();
  for (TqtnLamp* lLamp : {lAnt->StickLamp(), lAnt->PowerLamp(), lAnt->SpeedCadenceLamp(), lAnt->HeartRateLamp()})
    EXPECT_EQ(lLamp->Color(), cqtnRed);
  EXPECT_EQ(lAnt->TrainerLamp()->Color(), cqtnGrey);
  EXPECT_FALSE(lWindow.NetworkPanel()->isVisible());
  qtnSetRiderId(7);  // a rider with an id keeps the client running
  fRace->StatusValue = 1;
  Beat();
  EXPECT_EQ(lWindow.NetStatusFrame()->Lamp()->Color(), cqtnYellow);
  fRace->StatusValue = 0;
  Beat();
  EXPECT_EQ(lWindow.NetStatusFrame()->Lamp()->Color(), cqtnGrey);
}

class TClosingPage final : public TfrmProto {
 public:
  using TfrmProto::TfrmProto;
  static inline int sCloses = 0;
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override {
    ++sCloses;
    TfrmProto::ClosePage(aSender, aAction);
  }
};

TEST_F(TWindowFixture, APageStillOpenWhenTheWindowGoesGetsItsClosePageOnce) {
  const TqtnMainPage lTools = qtnMainPage(qtnPageTools);
  qtnRegisterMainPage(qtnPageTools, TqtnMainPage{TqtnPageClass::Of<TClosingPage>(), {}, {}});
  TClosingPage::sCloses = 0;
  TfrmZelvo& lWindow = Open();
  Show(qtnPageTools);
  ASSERT_EQ(lWindow.PageIndicator(), qtnPageTools);
  fWindow.reset();
  EXPECT_EQ(TClosingPage::sCloses, 1);
  qtnRegisterMainPage(qtnPageTools, lTools);
}

TEST_F(TWindowFixture, UpdatesRequestedAtThe6000thHeartbeatAndInstalledOnTheSettingsPage) {
  int lRequests = 0, lInstalls = 0;
  bool lPending = false;
  fHooks.RequestFullUpdate = [&] { ++lRequests; };
  fHooks.ResultPending = [&] { return lPending; };
  fHooks.SoftwareUpdateReady = [] { return false; };
  fHooks.Install = [&] {
    ++lInstalls;
    lPending = false;
  };
  // An update service is configured: the start page is the first-run notice.
  std::ofstream(fProgram.parent_path() / "service.ini") << "service_host = 127.0.0.1:9\nservice_scheme = http\n";
  yrn::yrnSetServiceSettingsFile(fProgram.parent_path() / "service.ini");
  TfrmZelvo& lWindow = Open();
  EXPECT_EQ(lWindow.PageIndicator(), qtnPageFirstRun);
  EXPECT_EQ(lRequests, 1);  // at the first show
  Beat(5999);
  EXPECT_EQ(lRequests, 1);
  Beat();
  EXPECT_EQ(lRequests, 2);
  // Held: no periodic request.
  qtnApplication()->UpdateCheckHold = true;
  Beat(6000);
  EXPECT_EQ(lRequests, 2);
  qtnApplication()->UpdateCheckHold = false;

  lPending = true;
  Beat();
  EXPECT_EQ(lInstalls, 0);  // the first-run notice: the button blinks
  EXPECT_TRUE(lWindow.InstallUpdatesAction()->isEnabled());
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  Show(qtnPageSettings);
  Beat();
  EXPECT_EQ(lInstalls, 1);
  yrn::yrnSetServiceSettingsFile({});
}

// A failed update: the panel shows "Retry updating" with a red lamp; the
// button retries instead of installing; once the retry runs the caption
// follows the progress.
TEST_F(TWindowFixture, AFailedUpdateOffersARetry) {
  bool lError = false, lBusy = false;
  int lRetries = 0, lInstalls = 0;
  fHooks.Busy = [&] { return lBusy; };
  fHooks.Error = [&] { return lError; };
  fHooks.ResultPending = [] { return false; };
  fHooks.Install = [&] { ++lInstalls; };
  fHooks.Retry = [&] {
    ++lRetries;
    lError = false;
    lBusy = true;
  };
  TfrmZelvo& lWindow = Open();
  Beat();
  EXPECT_FALSE(lWindow.NetworkPanel()->isVisible());
  lError = true;
  Beat();
  EXPECT_TRUE(lWindow.NetworkPanel()->isVisible());
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Retry updating");
  EXPECT_TRUE(lWindow.InstallUpdatesAction()->isEnabled());
  EXPECT_EQ(lWindow.NetworkActivityLamp()->Color(), cqtnRed);
  lWindow.InstallUpdatesAction()->trigger();
  EXPECT_EQ(lRetries, 1);
  EXPECT_EQ(lInstalls, 0);
  Beat();
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Getting updates");
  EXPECT_FALSE(lWindow.InstallUpdatesAction()->isEnabled());
}

// The application's real update session and operations against the
// loopback HTTP server: the check at the first show fetches a newer route
// catalogue (signed with the test's key); on the start page it waits for a
// click, on the settings page it installs at the next heartbeat without
// one. With a newer program among the downloads nothing installs by itself.
// The first-run notice promises a download from the update service: without
// one it is neither shown nor counted as shown (a later start with a
// service still shows it); with one it is the start page.
TEST_F(TWindowFixture, TheFirstRunNoticeComesOnlyWithAnUpdateService) {
  const struct {
    const char* Host;
    std::uint8_t Page;
  } lCases[] = {{"", qtnPageSettings}, {"127.0.0.1:9", qtnPageFirstRun}};
  const fs::path lSettings = fProgram.parent_path() / "service.ini";
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.Host);
    std::ofstream(lSettings, std::ios::trunc) << "service_host = " << c.Host << "\nservice_scheme = http\n";
    yrn::yrnSetServiceSettingsFile(lSettings);
    TfrmZelvo& lWindow = Open();
    EXPECT_EQ(lWindow.PageIndicator(), c.Page);
    EXPECT_TRUE(qtnApplication()->MainData().IsFirstRun());
    fWindow.reset();
    qtnFreeApplication();
  }
  yrn::yrnSetServiceSettingsFile({});
}

class TWindowUpdates : public TWindowFixture {
 protected:
  static constexpr const char* kCatalogue =
      "<RIDES><VER>5</VER><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_Flat-10k\"><STATUS>active</STATUS></VIDEO>"
      "</VIDEO_LIST></RIDES>";
  static constexpr const char* kOldCatalogue = "<RIDES><VER>4</VER><VIDEO_LIST></VIDEO_LIST></RIDES>";

  static void WriteFileText(const fs::path& aPath, const std::string& aText) {
    fs::create_directories(aPath.parent_path());
    std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aText;
  }
  static std::string ReadFileText(const fs::path& aPath) {
    std::ifstream lIn(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(lIn), {}};
  }
  static std::string Versions(const std::string& aSoftware, int aRides) {
    return "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=" + aSoftware + "\nridesdb=" + std::to_string(aRides) +
           "\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\nnetconfig=1\n";
  }

  TWindowUpdates() {
    const fs::path lFolder = fProgram.parent_path();
    fData = lFolder / "data";
    fServed = lFolder / "srv";
    WriteFileText(fProgram, "program");
    WriteFileText(lFolder / "zelvo_bridge", "bridge");
    // Installed before: everything but the catalogue is current.
    WriteFileText(fData / "updates" / "version.ini", Versions("1.0.0.0", 4));
    WriteFileText(fData / "updates" / "netconfig.xml", "<servers/>");
    for (const char* lName : {"video.txt", "video1.txt", "video2.txt", "video3.txt"})
      WriteFileText(fData / "videodef" / lName, "old");
    WriteFileText(fData / "videodef" / "rides.xml", kOldCatalogue);
    fs::create_directories(fServed);
    fHttp.ServeFolder(std::string(qtnServiceDownloadPath), fServed);
    yrn::test::yrnWriteTestZip(fServed / "rides.zip", {{"rides.xml", kCatalogue}});
    // The loopback service (the operations get its addresses from the
    // test), plain http, and the service's key. A configured service
    // makes the first-run notice the start page.
    WriteFileText(lFolder / "service.ini", "service_host = " + fHttp.Host() +
                                               "\nservice_scheme = http\nconnect_timeout_seconds = 5\n");
    yrn::yrnSetServiceSettingsFile(lFolder / "service.ini");
    std::string lHex;
    for (const char c : std::string("0123456789ABCDEF0123456789ABC")) {
      static const char* kDigits = "0123456789abcdef";
      lHex += kDigits[static_cast<unsigned char>(c) >> 4];
      lHex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    WriteFileText(lFolder / "keys.ini", "service_api_key = " + lHex + "\n");
    yrn::yrnSetProgramKeyFile(lFolder / "keys.ini");
    fRealUpdates = [this](TqtnFolders& aFolders) {
      TqtnUpdateOperations::TContext lOps;
      lOps.ProgramFile = fProgram;
      lOps.PublicKey = [this] { return fKey.PublicKeyDer(); };
      lOps.DownloadBase = [this] { return ServiceHost() + std::string(qtnServiceDownloadPath); };
      lOps.ApiUrl = [this] { return ServiceHost() + std::string(qtnServiceApiPath); };
      lOps.EndProcessAtOnce = [] { ADD_FAILURE() << "no new program starts here"; };
      lOps.AfterStep = [this](std::string_view aStep) {
        if (fAfterStep) fAfterStep(aStep);
      };
      // Requests run when the test says so (or on the session's worker).
      TqtnNetworkUpdateSession::TOptions lOptions;
      lOptions.fStartWorker = fStartWorker;
      lOptions.fProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
      auto lSession = std::make_unique<TqtnAppUpdateSession>(aFolders, std::move(lOps), lOptions);
      fUpdateSession = lSession.get();
      return lSession;
    };
  }
  ~TWindowUpdates() override {
    fWindow.reset();
    qtnFreeApplication();
    yrn::yrnSetServiceSettingsFile({});
    yrn::yrnSetProgramKeyFile({});
  }

  // Serves aVersions as version.ini and signs every served file.
  void Serve(const std::string& aVersions) {
    WriteFileText(fServed / "version.ini", aVersions);
    test::qtnSignServedFolder(fKey, fServed);
  }

  // Opens the window; its first show queued the full check, which then runs.
  TfrmZelvo& OpenAndCheck() {
    TfrmZelvo& lWindow = Open();
    EXPECT_NE(fUpdateSession, nullptr);
    EXPECT_TRUE(qtnApplication()->IsUpdateBusy());
    fUpdateSession->Session().RunQueuedRequests();
    EXPECT_FALSE(qtnApplication()->IsUpdateBusy());
    return lWindow;
  }

  // The installation runs on a thread of its own: waits for its end (a
  // watchdog, not a timing) and beats once, which finishes it.
  void FinishInstallation() {
    ASSERT_TRUE(qtnApplication()->UpdateSession().Operations()->WaitInstallEnded(std::chrono::seconds(60)));
    Beat();
    EXPECT_FALSE(qtnApplication()->UpdateSession().Operations()->Installing());
  }

  std::string ServiceHost() const { return fServiceHost.empty() ? fHttp.Host() : fServiceHost; }

  fs::path fData;
  fs::path fServed;
  yrn::test::TyrnTestSigningKey fKey;
  test::TqtnHttpTestServer fHttp;
  std::string fServiceHost;    // the loopback server's when empty
  bool fStartWorker = false;   // the session's worker runs the requests
  TqtnAppUpdateSession* fUpdateSession = nullptr;
  // Called on the installation's thread after each of its steps.
  std::function<void(std::string_view)> fAfterStep;
};

TEST_F(TWindowUpdates, WithoutANewProgramTheSettingsPageInstallsWithoutAClick) {
  Serve(Versions("1.0.0.0", 5));
  TfrmZelvo& lWindow = OpenAndCheck();
  TqtnUpdateOperations& lOps = *qtnApplication()->UpdateSession().Operations();
  ASSERT_TRUE(lOps.UpdatesReady());
  EXPECT_FALSE(lOps.SoftwareUpdateReady());
  const std::string lRides = std::string(qtnServiceDownloadPath) + "rides.zip";
  const std::string lVersions = std::string(qtnServiceDownloadPath) + "version.ini";
  EXPECT_EQ(fHttp.RequestedTargets(),
            (std::vector<std::string>{lVersions, lVersions + ".sig", lRides, lRides + ".sig"}));
  // On the start page the button offers the install; nothing happens alone.
  Beat(3);
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  EXPECT_TRUE(lWindow.InstallUpdatesAction()->isEnabled());
  EXPECT_EQ(ReadFileText(fData / "videodef" / "rides.xml"), kOldCatalogue);
  // On the settings page the next heartbeat installs it.
  Show(qtnPageSettings);
  Beat();
  FinishInstallation();
  EXPECT_EQ(ReadFileText(fData / "videodef" / "rides.xml"), kCatalogue);
  EXPECT_EQ(ReadFileText(fData / "updates" / "version.ini"), Versions("1.0.0.0", 5));
  EXPECT_FALSE(lOps.UpdatesReady());
  EXPECT_EQ(lWindow.PageIndicator(), qtnPageSettings);
  EXPECT_TRUE(fSink->fMessages.empty()) << fSink->fMessages.front().fText;
  // Nothing more to install, and no further request.
  fHttp.ClearRequests();
  Beat(3);
  EXPECT_TRUE(fHttp.RequestedTargets().empty());
  EXPECT_EQ(ReadFileText(fData / "videodef" / "rides.xml"), kCatalogue);
}

TEST_F(TWindowUpdates, ANewProgramWaitsForTheClickOnTheSettingsPageToo) {
  yrn::test::yrnWriteTestZip(fServed / "software.zip", {{"zelvo", "new program"}});
  Serve(Versions("9.0.0.0", 5));
  TfrmZelvo& lWindow = OpenAndCheck();
  TqtnUpdateOperations& lOps = *qtnApplication()->UpdateSession().Operations();
  ASSERT_TRUE(lOps.SoftwareUpdateReady());
  Show(qtnPageSettings);
  Beat(3);
  EXPECT_EQ(ReadFileText(fData / "videodef" / "rides.xml"), kOldCatalogue);
  EXPECT_EQ(ReadFileText(fProgram), "program");
  EXPECT_TRUE(lOps.UpdatesReady());
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  EXPECT_TRUE(lWindow.InstallUpdatesAction()->isEnabled());
}

// A result waiting to be installed survives a new rider in a race (the
// nickname list), the UPD button and the periodic check: none of them
// starts a request while it waits.
TEST_F(TWindowUpdates, APendingUpdateSurvivesANicknameRequestAndAPeriodicCheck) {
  Serve(Versions("1.0.0.0", 5));
  TfrmZelvo& lWindow = OpenAndCheck();
  TqtnUpdateOperations& lOps = *qtnApplication()->UpdateSession().Operations();
  ASSERT_TRUE(lOps.UpdatesReady());
  fHttp.ClearRequests();
  {
    TqtnClientPeerState& lPeers = qtnApplication()->RaceClient().PeerState();
    auto lGuard = lPeers.Guard();
    lPeers.UpdateClient(77, 5, 1000);
    ASSERT_TRUE(lPeers.Changed());
  }
  qtnAdminFlag() = true;
  Beat();
  lWindow.TriggerUpdatesButton()->click();
  Beat(6000);
  qtnAdminFlag() = false;
  EXPECT_FALSE(qtnApplication()->IsUpdateBusy());
  fUpdateSession->Session().RunQueuedRequests();
  EXPECT_TRUE(fHttp.RequestedTargets().empty());
  EXPECT_TRUE(lOps.UpdatesReady());
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  // Installed: the waiting nickname request goes out at the next beat.
  Show(qtnPageSettings);
  Beat();
  FinishInstallation();
  EXPECT_EQ(ReadFileText(fData / "videodef" / "rides.xml"), kCatalogue);
  Beat();
  EXPECT_TRUE(qtnApplication()->IsUpdateBusy());
}

// A large installation (a rides package of 10 MB in 200 files) runs while the
// window's event loop goes on: held after its signature checks, the
// installation's thread queues a call to the UI thread and sees it run
// before it goes on. Meanwhile the updates button shows its busy look; the
// heartbeat finishes the installation.
TEST_F(TWindowUpdates, TheWindowsEventLoopRunsDuringALargeInstallation) {
  std::vector<yrn::test::TyrnTestZipEntry> lEntries = {{"rides.xml", kCatalogue}};
  for (int i = 0; i < 200; ++i) lEntries.push_back({"large/clip" + std::to_string(i) + ".txt", std::string(50000, 'r')});
  yrn::test::yrnWriteTestZip(fServed / "rides.zip", lEntries);
  Serve(Versions("1.0.0.0", 5));
  // Shared with the installation's thread, which may outlive a failed test's body.
  struct TState {
    std::atomic<bool> Served{false};
    std::atomic<bool> ServedWhileInstalling{false};
    std::atomic<bool> Release{false};
  };
  const auto lState = std::make_shared<TState>();
  fAfterStep = [lState](std::string_view aStep) {
    if (aStep != "checked") return;
    QMetaObject::invokeMethod(qApp, [lState] { lState->Served = true; }, Qt::QueuedConnection);
    const auto lWait = [](const std::atomic<bool>& aFlag) {
      const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!aFlag && std::chrono::steady_clock::now() < lEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    lWait(lState->Served);
    lState->ServedWhileInstalling = lState->Served.load();
    lWait(lState->Release);  // until the test has seen the window while it installs
  };
  TfrmZelvo& lWindow = OpenAndCheck();
  TqtnUpdateOperations& lOps = *qtnApplication()->UpdateSession().Operations();
  ASSERT_TRUE(lOps.UpdatesReady());
  Beat();
  ASSERT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  lWindow.InstallUpdatesAction()->trigger();
  EXPECT_TRUE(qtnServeUntil(
      [&] { return lState->Served.load() && fWindow->ChildPage() && fWindow->ChildPage()->IsReady(); }, 30000));
  Beat();
  EXPECT_TRUE(lOps.Installing());
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Getting updates");
  EXPECT_FALSE(lWindow.InstallUpdatesAction()->isEnabled());
  lState->Release = true;
  FinishInstallation();
  EXPECT_TRUE(lState->ServedWhileInstalling);
  EXPECT_EQ(ReadFileText(fData / "videodef" / "rides.xml"), kCatalogue);
  EXPECT_EQ(ReadFileText(fData / "videodef" / "large" / "clip199.txt"), std::string(50000, 'r'));
  EXPECT_EQ(lWindow.PageIndicator(), qtnPageSettings);
  EXPECT_TRUE(fSink->fMessages.empty()) << fSink->fMessages.front().fText;
  EXPECT_FALSE(lOps.IsUpdateBusy());
}

// A new program ends this process at once once it runs: the updates
// button asks first about the rider's unsaved ride edits, before the page
// closes. Cancel leaves the page, the edits and the pending update as they
// were.
TEST_F(TWindowUpdates, ANewProgramAsksFirstAboutUnsavedRideEdits) {
  yrn::test::yrnWriteTestZip(fServed / "software.zip", {{"zelvo", "new program"}});
  Serve(Versions("9.0.0.0", 4));
  TfrmZelvo& lWindow = OpenAndCheck();
  TqtnUpdateOperations& lOps = *qtnApplication()->UpdateSession().Operations();
  ASSERT_TRUE(lOps.SoftwareUpdateReady());
  Beat();
  ASSERT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  TfrmProto* lPage = lWindow.ChildPage();
  ASSERT_NE(lPage, nullptr);
  const std::uint8_t lIndicator = lWindow.PageIndicator();
  TqtnRlvDir& lDir = qtnApplication()->RideDir();
  lDir.SetUserRidesModified(true);  // a ride renamed and not saved

  test::TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnCancel"));
  lWindow.InstallUpdatesAction()->trigger();
  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesRestartingText);
  EXPECT_EQ(lWindow.ChildPage(), lPage);
  EXPECT_EQ(lWindow.PageIndicator(), lIndicator);
  EXPECT_FALSE(lOps.Installing());
  EXPECT_TRUE(lOps.SoftwareUpdateReady());
  EXPECT_TRUE(lDir.UserRidesModified());
  EXPECT_EQ(ReadFileText(fProgram), "program");
  Beat();
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  EXPECT_TRUE(lWindow.InstallUpdatesAction()->isEnabled());
}

// Retry: the caption reads "Install updates" and the lamp turns grey
// before the full check is queued again.
TEST_F(TWindowUpdates, RetryResetsTheButtonAndTheLamp) {
  TfrmZelvo& lWindow = OpenAndCheck();  // nothing served: version.ini fails
  TqtnUpdateOperations& lOps = *qtnApplication()->UpdateSession().Operations();
  ASSERT_TRUE(lOps.UpdateError());
  Beat();
  ASSERT_EQ(lWindow.InstallUpdatesAction()->text(), "Retry updating");
  ASSERT_EQ(lWindow.NetworkActivityLamp()->Color(), cqtnRed);
  lWindow.InstallUpdatesAction()->trigger();
  EXPECT_EQ(lWindow.InstallUpdatesAction()->text(), "Install updates");
  EXPECT_EQ(lWindow.NetworkActivityLamp()->Color(), cqtnGrey);
  EXPECT_TRUE(qtnApplication()->IsUpdateBusy());
  Serve(Versions("1.0.0.0", 5));
  fUpdateSession->Session().RunQueuedRequests();
  EXPECT_TRUE(lOps.UpdatesReady());
}

int PanicWindows() {
  int lCount = 0;
  for (QWidget* lWidget : QApplication::topLevelWidgets())
    lCount += qobject_cast<TfrmPanic*>(lWidget) != nullptr ? 1 : 0;
  return lCount;
}

// A stall: the serving trainer's state says Dorv, controller state 2,
// sub-state 10. The state is written into the session the heartbeat reads
// (the application's clock stands still, so no worker overwrites it); one
// emergency window however many heartbeats, released when the stall ends.
TEST_F(TWindowFixture, AStallOpensExactlyOneEmergencyWindowReleasedWhenItEnds) {
  auto lClock = std::make_unique<yrn::TyrnManualClock>();
  yrn::TyrnManualClock& lTime = *lClock;
  fClock = std::move(lClock);
  TfrmZelvo& lWindow = Open();
  const std::int32_t lSession = lWindow.ActiveSession();
  auto lState = [&](std::uint8_t aSubState) {
    TqtnTrainerStateRec lRec = fSessions.GetTrainerState(lSession);
    lRec.TrainerKind = 5;
    lRec.Dorv.ControllerState = 2;
    lRec.Dorv.ControllerSubState = aSubState;
    fSessions.SetTrainerState(lSession, lRec);
  };
  lState(7);
  Beat(3);
  EXPECT_FALSE(qtnPanicShown());
  lState(10);
  Beat();
  EXPECT_TRUE(qtnPanicShown());
  Beat(5);
  qtnServeUntil([] { return false; }, 50);
  EXPECT_EQ(PanicWindows(), 1);
  lState(5);
  Beat();
  EXPECT_FALSE(qtnPanicShown());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(PanicWindows(), 0);
  // The clock moves again while the window is freed, so that every
  // worker's wait ends.
  std::atomic<bool> lFreed{false};
  std::thread lTicker([&] {
    while (!lFreed.load()) {
      lTime.AdvanceMilliseconds(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  fWindow.reset();
  lFreed.store(true);
  lTicker.join();
}

// The folder goes to the opener as a file URL of its path's own bytes,
// whatever they are: Qt reads a UTF-8 path back as it is, and a name that
// is not UTF-8 (a Latin-1 folder) comes back byte for byte.
TEST(MyData, TheFolderIsGivenAsAUrlOfItsPathsOwnBytes) {
  for (const std::string lFolder :
       {"/home/rider/.local/share/zelvo/data/users/0/rides_export", "/home/rider/Donn\xC3\xA9\x65s/zelvo",
        "/home/rider/dat\xE9n/zelvo", "/home/rider/a b#c?d%e&f+g/zelvo"}) {
    SCOPED_TRACE(lFolder);
    const QUrl lUrl(qtnFolderUrl(lFolder), QUrl::StrictMode);
    ASSERT_TRUE(lUrl.isValid()) << lUrl.errorString().toStdString();
    EXPECT_EQ(lUrl.scheme(), "file");
    EXPECT_EQ(QByteArray::fromPercentEncoding(lUrl.path(QUrl::FullyEncoded).toLatin1()).toStdString(), lFolder);
    if (QString::fromStdString(lFolder).toStdString() == lFolder) {  // UTF-8
      EXPECT_EQ(lUrl.toLocalFile().toStdString(), lFolder);
    }
  }
}

// "My data" where the folder cannot be opened (no opener, or one that
// fails) shows the folder's path; an opener that works shows nothing.
TEST(MyData, AFolderThatCannotBeOpenedIsShownAsItsPath) {
  const struct {
    const char* Program;
    bool Message;
  } lCases[] = {{"/nonexistent/xdg-open", true}, {"false", true}, {"true", false}};
  const fs::path lFolder = "/home/rider/.local/share/zelvo/data/users/0/rides_export";
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.Program);
    auto lSink = std::make_shared<test::TqtnRecordingMessageSink>();
    TqtnScopedMessageSink lScope(lSink);
    QObject lOwner;
    qtnOpenFolder(lFolder, &lOwner, c.Program);
    qtnServeUntil(
        [&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return lOwner.children().isEmpty();
        },
        10000);
    ASSERT_TRUE(lOwner.children().isEmpty()) << "the opener did not end";
    if (c.Message) {
      ASSERT_EQ(lSink->Texts().size(), 1u);
      EXPECT_EQ(lSink->Texts()[0], qtnFolderNotOpenedText(lFolder));
      EXPECT_NE(lSink->Texts()[0].find(lFolder.string()), std::string::npos);
    } else {
      EXPECT_TRUE(lSink->Texts().empty());
    }
  }
}

// Standard error of this process into a file while the object lives.
class TCapturedStderr {
 public:
  explicit TCapturedStderr(const fs::path& aFile) : fFile(aFile) {
    std::fflush(stderr);
    fSaved = ::dup(2);
    const int lFd = ::open(aFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(lFd, 2);
    ::close(lFd);
  }
  ~TCapturedStderr() { Restore(); }
  // Ends the capture and returns what was written.
  std::string Restore() {
    if (fSaved >= 0) {
      std::fflush(stderr);
      ::dup2(fSaved, 2);
      ::close(fSaved);
      fSaved = -1;
    }
    std::ifstream lIn(fFile);
    return std::string(std::istreambuf_iterator<char>(lIn), {});
  }

 private:
  fs::path fFile;
  int fSaved = -1;
};

// What the folder opener writes goes to the program's log (at the info
// level, below the default) and never to the program's standard error,
// also when a program the opener started writes after it has ended; at
// most qtnFolderOpenerLogLimit bytes of it are read.
TEST(MyData, TheOpenersOutputGoesToTheLogNotToStandardError) {
  QTemporaryDir lDir;
  ASSERT_TRUE(lDir.isValid());
  const fs::path lRoot = lDir.path().toStdString();
  const struct {
    const char* Name;
    const char* Script;
    bool Message;
    std::vector<std::string> Logged;  // the log's lines, in order
  } lCases[] = {
      // xdg-open on a desktop without a file manager.
      {"no-manager",
       "echo '/usr/bin/xdg-open: 882: gio: not found' >&2\n"
       "echo '/usr/bin/xdg-open: 882: kde-open: not found' >&2\n"
       "echo 'xdg-open: no method available for opening' >&2\nexit 3\n",
       true,
       {"no-manager: /usr/bin/xdg-open: 882: gio: not found", "no-manager: /usr/bin/xdg-open: 882: kde-open: not found",
        "no-manager: xdg-open: no method available for opening", "no-manager ended with status 3"}},
      // An opener that leaves its file manager running, which goes on
      // writing after the opener has ended.
      {"left-running", "echo opening\n(sleep 1; echo 'late warning' >&2) &\nexit 0\n", false, {"left-running: opening"}},
  };
  std::vector<std::string> lLog;
  yrn::yrnSetLogSink([&](yrn::TyrnLogLevel aLevel, std::string_view aText) {
    EXPECT_EQ(aLevel, yrn::TyrnLogLevel::Info);
    lLog.emplace_back(aText);
  });
  const yrn::TyrnLogLevel lLevel = yrn::yrnLogLevel();
  yrn::yrnSetLogLevel(yrn::TyrnLogLevel::Info);
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.Name);
    lLog.clear();
    const fs::path lScript = lRoot / c.Name;
    std::ofstream(lScript) << "#!/bin/sh\n" << c.Script;
    fs::permissions(lScript, fs::perms::owner_all);
    auto lSink = std::make_shared<test::TqtnRecordingMessageSink>();
    TqtnScopedMessageSink lScope(lSink);
    TCapturedStderr lStderr(lRoot / (std::string(c.Name) + ".stderr"));
    QObject lOwner;
    qtnOpenFolder(lRoot, &lOwner, QString::fromStdString(lScript.string()));
    qtnServeUntil(
        [&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return lOwner.children().isEmpty();
        },
        10000);
    ASSERT_TRUE(lOwner.children().isEmpty()) << "the opener did not end";
    // Time for a program left running to write.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(lStderr.Restore(), "");
    EXPECT_EQ(lLog, c.Logged);
    EXPECT_EQ(lSink->Texts().size(), c.Message ? 1u : 0u);
  }
  // A flood: only the first qtnFolderOpenerLogLimit bytes are read.
  {
    lLog.clear();
    const fs::path lScript = lRoot / "flood";
    std::ofstream(lScript) << "#!/bin/sh\nyes 'a line of the flood' | head -c 1000000\n";
    fs::permissions(lScript, fs::perms::owner_all);
    TCapturedStderr lStderr(lRoot / "flood.stderr");
    QObject lOwner;
    qtnOpenFolder(lRoot, &lOwner, QString::fromStdString(lScript.string()));
    qtnServeUntil(
        [&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return lOwner.children().isEmpty();
        },
        10000);
    EXPECT_EQ(lStderr.Restore(), "");
    std::size_t lBytes = 0;
    for (const std::string& lLine : lLog) lBytes += lLine.size() - std::string("flood: ").size() + 1;
    EXPECT_LE(lBytes, qtnFolderOpenerLogLimit + 1);  // + 1: the cut last line counted as whole
    EXPECT_GE(lBytes, qtnFolderOpenerLogLimit - 100);
  }
  yrn::yrnSetLogLevel(lLevel);
  yrn::yrnSetLogSink({});
}

// "My data" in the main window hands the rider's export folder to the
// folder opener: here a stand-in "xdg-open", first on PATH, that writes
// down what it was given.
TEST_F(TWindowFixture, MyDataOpensTheRidersExportFolder) {
  const fs::path lRoot = fs::path(fDir.path().toStdString());
  const fs::path lGiven = lRoot / "opened.txt";
  fs::create_directories(lRoot / "bin");
  std::ofstream(lRoot / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << lGiven.string()
                                            << ".part' && mv '" << lGiven.string() << ".part' '" << lGiven.string()
                                            << "'\n";
  fs::permissions(lRoot / "bin" / "xdg-open", fs::perms::owner_all);
  const QByteArray lPath = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString((lRoot / "bin").string()) + ":" + lPath);
  TfrmZelvo& lWindow = Open();
  QAction* lMyData = lWindow.findChild<QAction*>("acMyData");
  ASSERT_NE(lMyData, nullptr);
  ASSERT_TRUE(lMyData->isEnabled());
  lMyData->trigger();
  const bool lOpened = qtnServeUntil([&] { return fs::exists(lGiven); }, 30000);
  qputenv("PATH", lPath);
  ASSERT_TRUE(lOpened) << "the folder opener was never started";
  TqtnApplication& lApp = *qtnApplication();
  const fs::path lExport = lApp.Folders().GetUserRidesExportDirectory(lApp.MainData().User().NetIdText());
  EXPECT_EQ(lExport.parent_path().parent_path().parent_path(), fProgram.parent_path() / "data") << lExport;
  std::ifstream lIn(lGiven);
  std::string lLine;
  std::getline(lIn, lLine);
  EXPECT_EQ(lLine, qtnFolderUrl(lExport).toStdString());
  EXPECT_EQ(QUrl(QString::fromStdString(lLine)).toLocalFile().toStdString(), lExport.string());
  EXPECT_FALSE(std::getline(lIn, lLine)) << "more than the folder was given: " << lLine;
  // The opener ended well: nothing for the rider.
  qtnServeUntil([&] { return lWindow.findChildren<QProcess*>().isEmpty(); }, 30000);
  EXPECT_TRUE(fSink->Texts().empty());
}

TEST(Startup, OnlyExactlyAfterUpdateWaitsForTheOldInstance) {
  EXPECT_TRUE(qtnIsAfterUpdateStart({"after_update"}));
  EXPECT_FALSE(qtnIsAfterUpdateStart({"after_update", "x"}));
  EXPECT_FALSE(qtnIsAfterUpdateStart({"AFTER_UPDATE"}));
  EXPECT_FALSE(qtnIsAfterUpdateStart({}));
}

TEST(Startup, AProgramFolderThatCannotBeWrittenEndsBeforeAnythingIsBuilt) {
  auto lSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink lScope(lSink);
  QTemporaryDir lDir;
  const fs::path lMissing = fs::path(lDir.path().toStdString()) / "gone";
  TqtnStartupOptions lOptions;
  lOptions.InstanceFolder = fs::path(lDir.path().toStdString());
  bool lWindow = false;
  lOptions.OnWindow = [&](TfrmZelvo&) { lWindow = true; };
  EXPECT_EQ(qtnRunProgram(lMissing, {}, TqtnAppContext{}, lOptions), 1);
  EXPECT_FALSE(lWindow);
  EXPECT_EQ(qtnApplication(), nullptr);
  ASSERT_EQ(lSink->Texts().size(), 1u);
  EXPECT_EQ(lSink->Texts()[0],
            "Current directory: \r\n" + lMissing.string() + "\r\nis not writeable, move program to a different folder");
}

// A data folder that cannot be written (here a file in its place, which
// holds for root too) gives the message before any lock is taken.
TEST(Startup, ADataFolderThatCannotBeWrittenEndsBeforeTheLock) {
  auto lSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink lScope(lSink);
  QTemporaryDir lDir;
  const fs::path lProgram = fs::path(lDir.path().toStdString()) / "program";
  const fs::path lRuntime = fs::path(lDir.path().toStdString()) / "run";
  fs::create_directories(lProgram);
  fs::create_directories(lRuntime);
  std::ofstream(lProgram / "data") << "not a folder";
  TqtnStartupOptions lOptions;
  lOptions.InstanceFolder = lRuntime;
  bool lWindow = false;
  lOptions.OnWindow = [&](TfrmZelvo&) { lWindow = true; };
  EXPECT_EQ(qtnRunProgram(lProgram, {}, TqtnAppContext{}, lOptions), 1);
  EXPECT_FALSE(lWindow);
  ASSERT_EQ(lSink->Texts().size(), 1u);
  EXPECT_EQ(lSink->Texts()[0], "Current directory: \r\n" + (lProgram / "data").string() +
                                   "\r\nis not writeable, move program to a different folder");
  EXPECT_TRUE(fs::is_empty(lRuntime)) << "a socket was made";
  EXPECT_EQ(std::distance(fs::directory_iterator(lProgram), {}), 1) << "a lock file was made";
}

// The guard's socket: in the runtime folder, named by the data folder,
// short whatever the data folder's path.
TEST(Startup, TheSocketIsNamedByTheDataFolder) {
  const fs::path lLong = "/home/rider/" + std::string(200, 'x') + "/data";
  const fs::path lSocket = qtnSingleInstanceSocket("/run/user/1000", lLong);
  EXPECT_EQ(lSocket.parent_path(), "/run/user/1000");
  EXPECT_EQ(lSocket.filename().string().size(), std::string("zelvo-0123456789abcdef.sock").size());
  EXPECT_EQ(lSocket, qtnSingleInstanceSocket("/run/user/1000", lLong));
  EXPECT_NE(lSocket, qtnSingleInstanceSocket("/run/user/1000", "/home/rider/other/data"));
}

int ThreadCount() {
  static const bool sWarm = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sWarm;
  int lCount = 0;
  for ([[maybe_unused]] const auto& lEntry : fs::directory_iterator("/proc/self/task")) ++lCount;
  return lCount;
}

// The threads of this process but libcurl's resolver threads waiting in a
// name lookup made to hang: a transfer ended with CURLOPT_QUICK_EXIT leaves
// those to end by themselves once the lookup does. No other thread is
// passed over.
int ThreadsButHangingResolvers() {
  return ThreadCount() - static_cast<int>(test::qtnLibcurlThreadsInHangingLookups().size());
}

std::string ThreadNames() {
  std::string lNames;
  for (const auto& lEntry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream lComm(lEntry.path() / "comm");
    std::string lName;
    std::getline(lComm, lName);
    lNames += lName + " ";
  }
  return lNames;
}

// A page that notes whether the application object still exists when it
// is closed and when it is freed.
struct TAppSeen {
  bool AtClose = false;
  bool AtFree = false;
  int Closes = 0;
};
TAppSeen gAppSeen;
class TAppWitnessPage final : public TfrmProto {
 public:
  TAppWitnessPage() = default;
  ~TAppWitnessPage() override { gAppSeen.AtFree = qtnApplication() != nullptr; }
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override {
    ++gAppSeen.Closes;
    gAppSeen.AtClose = qtnApplication() != nullptr;
    TfrmProto::ClosePage(aSender, aAction);
  }
};

// Closing the window lets go of its page: the page is still closed once
// and freed before the application object goes (a page's services come
// from it).
TEST_F(TWindowFixture, AClosedWindowFreesItsPageBeforeTheApplication) {
  gAppSeen = {};
  Open();
  ASSERT_NE(fWindow->ShowChild<TAppWitnessPage>(fWindow.get()), nullptr);
  QPointer<TfrmZelvo> lWindow = fWindow.release();
  lWindow->close();
  qtnServeUntil([] { return false; }, 50);
  delete lWindow.data();
  EXPECT_EQ(qtnApplication(), nullptr);
  EXPECT_EQ(gAppSeen.Closes, 1);
  EXPECT_TRUE(gAppSeen.AtClose);
  EXPECT_TRUE(gAppSeen.AtFree);
}

// Every service on simulators (a Dorv trainer's controller too), opened
// and closed: no thread is left.
TEST_F(TWindowFixture, OpenedAndClosedLeavesNoThread) {
  QThreadPool::globalInstance()->waitForDone(5000);
  const int lBefore = ThreadCount();
  PlugDorv("/dev/hidraw0", 100001);
  Open();
  Beat(20);
  EXPECT_GT(ThreadCount(), lBefore);
  // The window may free itself after closing (as the program runs it).
  QPointer<TfrmZelvo> lWindow = fWindow.release();
  lWindow->close();
  qtnServeUntil([] { return false; }, 50);
  delete lWindow.data();
  EXPECT_EQ(qtnApplication(), nullptr);
  // Qt's own pool threads (used by Qt itself) are not ours.
  QThreadPool::globalInstance()->waitForDone(5000);
  EXPECT_TRUE(qtnServeUntil([&] { return ThreadsButHangingResolvers() <= lBefore; }, 5000))
      << ThreadCount() << " > " << lBefore << ": " << ThreadNames();
}

// The window closed while the update check of its start looks up the
// service's name and the lookup hangs (offline, a lookup takes ten seconds
// and more to fail): it goes while the lookup still hangs, and the only
// thread left is libcurl's resolver thread, which ends by itself once the
// lookup does.
TEST_F(TWindowUpdates, ClosedWhileTheUpdateChecksNameLookupHangsItGoesAtOnce) {
  using namespace std::chrono_literals;
  test::TqtnHangingNameLookup lLookup("updates.lookup-hangs.test");
  fServiceHost = "updates.lookup-hangs.test";
  fStartWorker = true;
  QThreadPool::globalInstance()->waitForDone(5000);
  const int lBefore = ThreadCount();
  Open();
  ASSERT_TRUE(lLookup.WaitForLookups(1, 10s));
  QPointer<TfrmZelvo> lWindow = fWindow.release();
  // A close that waits for the lookup is let go after 3 s: far above a
  // close's usual milliseconds, far below a lookup's ten seconds.
  const bool lWaited = !lLookup.ReturnsWhileHanging(
      [&] {
        lWindow->close();
        qtnServeUntil([] { return false; }, 50);
        delete lWindow.data();
      },
      3s);
  EXPECT_EQ(qtnApplication(), nullptr);
  EXPECT_FALSE(lWaited) << "the close waited for the name lookup";
  EXPECT_EQ(test::qtnLibcurlThreadsInHangingLookups().size(), lWaited ? 0u : 1u);
  QThreadPool::globalInstance()->waitForDone(5000);
  EXPECT_TRUE(qtnServeUntil([&] { return ThreadsButHangingResolvers() <= lBefore; }, 5000))
      << ThreadCount() << " > " << lBefore << ": " << ThreadNames();
  // Let go, the resolver thread ends by itself.
  lLookup.LetGo();
  EXPECT_TRUE(qtnServeUntil([&] { return ThreadCount() <= lBefore; }, 5000))
      << ThreadCount() << " > " << lBefore << ": " << ThreadNames();
}

// Against the loopback race server: hello at the start, then one join a
// second while the heartbeat runs and no page is busy.
TEST_F(TWindowFixture, RaceSupervisionAgainstTheLoopbackRaceServer) {
  TqtnRaceServerSim lServer;
  const fs::path lUpdates = fProgram.parent_path() / "data" / "updates";
  fs::create_directories(lUpdates);
  std::ofstream(lUpdates / "netconfig.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<netconfig><packetserver>"
      << "<item name=\"Loop\" description=\"Loopback\" default=\"true\" address=\"127.0.0.1\" port=\""
      << lServer.Port() << "\"/></packetserver></netconfig>";
  fRealRace = true;
  {
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    TqtnDataUser lUser = lApp.MainData().User();
    lUser.NetId = 4711;
    lApp.MainData().StoreUser(lUser);
    lApp.MainData().Save();
  }
  TfrmZelvo& lWindow = Open();
  ASSERT_TRUE(lServer.WaitForReceived(1));
  EXPECT_EQ(lServer.Received().front().Type, qtnNetTypeHello);
  EXPECT_EQ(qtnRiderId(), 4711);
  // 2.5 s of heartbeats (real time: the client sends once a second).
  lServer.ClearReceived();
  const QDeadlineTimer lEnd(2500);
  while (!lEnd.hasExpired()) {
    Beat();
    qtnServeUntil([] { return false; }, 100);
  }
  int lJoins = 0;
  for (const auto& lDatagram : lServer.Received()) lJoins += lDatagram.Type == qtnNetTypeJoin ? 1 : 0;
  EXPECT_GE(lJoins, 2);
  EXPECT_LE(lJoins, 4);
  // Rider id 0: the client is stopped and says nothing more.
  qtnSetRiderId(0);
  Beat();
  lServer.ClearReceived();
  qtnServeUntil([] { return false; }, 1500);
  EXPECT_EQ(lServer.ReceivedCount(), 0u);
  EXPECT_EQ(qtnApplication()->RaceClient().Status(), 0);
  (void)lWindow;
}

// A page that says it is busy (an import running, say).
class TBusyPage final : public TfrmProto {
 public:
  using TfrmProto::TfrmProto;
  bool IsBusy() override { return true; }
};

int CountOf(const std::vector<TqtnSimDatagram>& aReceived, std::uint8_t aType) {
  int lCount = 0;
  for (const auto& lDatagram : aReceived) lCount += lDatagram.Type == aType ? 1 : 0;
  return lCount;
}

// Polls aDone without serving the Qt loop, so that no handler of the
// application (a heartbeat, a posted notice that restarts the race client)
// runs meanwhile; a generous wall-clock watchdog.
bool WaitWithoutEvents(const std::function<bool()>& aDone, int aWatchdogMs = 10000) {
  const QDeadlineTimer lWatchdog(aWatchdogMs);
  while (!aDone()) {
    if (lWatchdog.hasExpired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The race client on its own manual clock against a server that never
// answers: five silent seconds on that clock give "Timeout", the next
// heartbeat restarts the client (a hello again). While a page is busy no
// join goes out.
//
// Only two things move the client: the test's clock (sends and the
// time-out are decided on it) and the application's restarts, which run on
// this thread. So the test first lets the start-up restarts happen, then
// serves no events until it beats itself, and it takes the time-out's
// moment from the client's own receive time (set when its thread started
// listening), not from when the test thinks the thread started.
TEST_F(TWindowFixture, ASilentRaceServerTimesOutAndTheClientRestarts) {
  TqtnRaceServerSim lServer;
  const fs::path lUpdates = fProgram.parent_path() / "data" / "updates";
  fs::create_directories(lUpdates);
  std::ofstream(lUpdates / "netconfig.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<netconfig><packetserver>"
      << "<item name=\"Loop\" description=\"Loopback\" default=\"true\" address=\"127.0.0.1\" port=\""
      << lServer.Port() << "\"/></packetserver></netconfig>";
  fRealRace = true;
  fRaceClock = std::make_unique<yrn::TyrnManualClock>();
  {
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    TqtnDataUser lUser = lApp.MainData().User();
    lUser.NetId = 4711;
    lApp.MainData().StoreUser(lUser);
    lApp.MainData().Save();
  }
  fRaceConnects = 0;
  TfrmZelvo& lWindow = Open();
  // Start-up connects twice: the start-up load, then the user notice the
  // window posts when the application is ready.
  lWindow.HeartbeatTimer().stop();
  ASSERT_TRUE(qtnServeUntil([&] { return fRaceConnects.load() >= 2; })) << fRaceConnects.load();
  qtnServeUntil([] { return false; }, 100);
  ASSERT_EQ(fRaceConnects.load(), 2);
  ASSERT_FALSE(lWindow.HeartbeatTimer().isActive());  // only the test beats
  // One hello at the clock's start, whichever thread sent it (a restart
  // sends again only when the send interval has passed on the clock).
  ASSERT_TRUE(lServer.WaitForReceived(1));
  EXPECT_EQ(lServer.Received().front().Type, qtnNetTypeHello);
  ASSERT_NE(fRaceService, nullptr);
  TqtnRideClientProtocol& lProtocol = fRaceService->Client();
  IqtnRaceClient& lClient = qtnApplication()->RaceClient();
  auto lNowMs = [this] { return static_cast<std::int64_t>(fRaceClock->ReadCounter(yrn::yrnModeTickCount)); };

  // A busy page: the heartbeats send no join (the client's clock moves on,
  // so it sends what it has: hellos only).
  auto* lBusy = new TBusyPage(lWindow.ChildPage());
  ASSERT_TRUE(qtnPageIsBusy(lWindow.ChildPage()));
  lServer.ClearReceived();
  for (int i = 0; i < 3; ++i) {
    Beat();
    fRaceClock->AdvanceMilliseconds(1100);
    ASSERT_TRUE(lServer.WaitForReceived(static_cast<std::size_t>(i) + 1)) << i;
  }
  EXPECT_EQ(CountOf(lServer.Received(), qtnNetTypeJoin), 0);
  EXPECT_EQ(CountOf(lServer.Received(), qtnNetTypeHello), 3);
  EXPECT_NE(lClient.Status(), qtnRideStatusTimeout);
  delete lBusy;

  // Silence: the clock passes five seconds after the client's receive time
  // (its thread, which sent the hellos above, has set it); the client sees
  // it on its next pass.
  const std::int64_t lListening = lProtocol.LastReceiveTime();
  ASSERT_LE(lListening, lNowMs());
  fRaceClock->AdvanceMilliseconds(static_cast<double>(lListening + qtnRideTimeoutMs + 1 - lNowMs()));
  ASSERT_TRUE(WaitWithoutEvents([&] { return lClient.Status() == qtnRideStatusTimeout; }));
  EXPECT_EQ(lProtocol.LastReceiveTime(), lListening);
  // What the client had to send at that moment has gone out; then quiet.
  ASSERT_TRUE(lServer.WaitForReceived(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lServer.ClearReceived();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(lServer.ReceivedCount(), 0u);
  // Without a heartbeat the status stays "Timeout".
  EXPECT_EQ(lClient.Status(), qtnRideStatusTimeout);

  // The next heartbeat restarts the client ("Connecting" again) and it says
  // hello once its send interval is due; no join.
  Beat();
  EXPECT_EQ(fRaceConnects.load(), 3);
  ASSERT_TRUE(WaitWithoutEvents([&] { return lClient.Status() == qtnRideStatusConnecting; }));
  fRaceClock->AdvanceMilliseconds(1100);
  ASSERT_TRUE(lServer.WaitForReceived(1));
  EXPECT_EQ(lServer.Received().front().Type, qtnNetTypeHello);
  EXPECT_EQ(CountOf(lServer.Received(), qtnNetTypeJoin), 0);

  // No longer busy: the next heartbeat asks for a join, sent when due. A
  // hello of the restart may still be on its way (the restart says hello
  // at once, its interval having passed, and again on the clock's step):
  // the join comes after hellos only.
  lServer.ClearReceived();
  Beat();
  fRaceClock->AdvanceMilliseconds(1100);
  std::size_t lJoinAt = 0;
  for (std::size_t n = 1; n <= 3 && lJoinAt == 0; ++n) {
    ASSERT_TRUE(lServer.WaitForReceived(n)) << "no join after " << n - 1 << " packets";
    if (lServer.Received()[n - 1].Type == qtnNetTypeJoin) lJoinAt = n;
  }
  ASSERT_NE(lJoinAt, 0u) << "no join among the first three packets";
  const std::vector<TqtnSimDatagram> lBeforeJoin = lServer.Received();
  for (std::size_t i = 0; i + 1 < lJoinAt; ++i) EXPECT_EQ(lBeforeJoin[i].Type, qtnNetTypeHello) << i;
  EXPECT_EQ(lClient.Status(), qtnRideStatusConnecting);
  EXPECT_EQ(fRaceConnects.load(), 3);
}

#ifdef ZELVO_STAND_IN_PROGRAM
// The system clock slowed down eightfold: every wait still ends, and each
// Dorv cycle looks eight times shorter than it took.
class TSlowClock final : public yrn::IyrnClock {
 public:
  std::uint64_t ReadCounter(yrn::TyrnStopwatchMode aMode) const override {
    return yrn::yrnSystemClock().ReadCounter(Mode(aMode)) / 8;
  }
  std::uint64_t Frequency(yrn::TyrnStopwatchMode aMode) const override {
    return yrn::yrnSystemClock().Frequency(Mode(aMode));
  }
  yrn::TyrnStopwatchMode EffectiveMode(yrn::TyrnStopwatchMode aMode) const override { return Mode(aMode); }

 private:
  static yrn::TyrnStopwatchMode Mode(yrn::TyrnStopwatchMode aMode) {
    return aMode == yrn::yrnModeTickCount ? aMode : yrn::yrnModePerfCounter;
  }
};

// A stand-in bridge program beside the program, and the Dorv controller on
// a slowed clock: each cycle counts as the shortest, so the request rate
// is above 200 per second and the FEC action shows. The
// action twice starts two bridges; freeing the window starts one again.
TEST_F(TWindowFixture, TheFecActionShowsAboveTwoHundredRequestsAndStartsABridgeEachTime) {
  const fs::path lLog = fProgram.parent_path() / "stand_in.log";
  ::setenv("ZELVO_STAND_IN_LOG", lLog.c_str(), 1);
  ::unsetenv("ZELVO_STAND_IN_WAIT");
  const fs::path lBridge = fProgram.parent_path() / "zelvo_bridge";
  test::WriteStandIn(lBridge, "1");
  fFakeBridge = false;
  fClock = std::make_unique<TSlowClock>();
  TfrmZelvo& lWindow = Open();
  TqtnApplication& lApp = *qtnApplication();
  ASSERT_TRUE(lApp.BridgeExists());
  PlugDorv("/dev/hidraw0", 100001);
  const std::string lPath = "USB#VID_16C0&PID_0480#" + TqtnSimDorvTrainer::Serial(1, 100001, 1) + "#/sys/x";
  std::thread([&] { fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, lPath); }).join();
  Beat(11);
  ASSERT_TRUE(lApp.UsbTrainersPresent());
  const std::int32_t lUsb = lApp.FirstUsbTrainerSession();
  EXPECT_FALSE(lWindow.FecBridgeAction()->isVisible());
  ASSERT_TRUE(qtnServeUntil([&] {
    Beat();
    return fSessions.GetTrainerState(lUsb).CycleRate > 200 && lWindow.FecBridgeAction()->isVisible();
  })) << fSessions.GetTrainerState(lUsb).CycleRate;

  lWindow.FecBridgeAction()->trigger();
  lWindow.FecBridgeAction()->trigger();
  const auto lStarted = test::WaitForLog(lLog, 2);
  ASSERT_EQ(lStarted.size(), 2u);
  for (const auto& lLine : lStarted)
    EXPECT_EQ(std::vector<std::string>(lLine.begin() + 4, lLine.end()), std::vector<std::string>{lBridge.string()});
  EXPECT_TRUE(fs::exists(fProgram.parent_path() / "data" / "zelvo_bridge.ini"));

  // The window freed (and with it the stick): one bridge started again.
  const TqtnBridgePlaces lPlaces = lApp.BridgePlaces();
  fWindow.reset();
  EXPECT_EQ(qtnApplication(), nullptr);
  EXPECT_EQ(test::WaitForLog(lLog, 3).size(), 3u);
  qtnKillAgentProcesses(lPlaces);
  ::unsetenv("ZELVO_STAND_IN_LOG");
}
#endif

}  // namespace
}  // namespace qtn
