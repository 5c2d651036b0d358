#include "program/window/main_window.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "app/core/unsaved_rides.h"
#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "app/framework/plain_text.h"
#include "app/shell/about_page.h"
#include "app/shell/first_run_notice.h"
#include "app/shell/panic_window.h"
#include "app/update/update_operations.h"
#include "devices/ant/ant_events.h"
#include "devices/ant/ant_server.h"
#include "devices/computrainer/computrainer.h"
#include "devices/trainers/trainer_list.h"
#include "devices/virtual/virtual_trainer.h"
#include "network/update/service_contract.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/elided_label.h"
#include "program/window/folder_opener.h"
#include "program/window/status_frames.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/model/data_model.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/trainer_events.h"
#include "support/crypto/program_keys.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"
#include "support/platform/clock.h"
#include "support/platform/power_state.h"

namespace qtn {

namespace {

constexpr const char* kNoTrainersText =
    "N O   T R A I N E R S   A T T A C H E D (CHECK IF ANT+ STICK IS PRESENT)";
// The window's minimum size, unless the screen has less room.
constexpr int kMinimumWidth = 710;
constexpr int kMinimumHeight = 610;
// Between the status text and the version (beside the bar's spacing).
constexpr int kVersionGap = 8;
constexpr std::int64_t kIdleHeartbeats = 12000;
constexpr std::int32_t kPeriodicUpdateHeartbeats = 6000;
constexpr int kHiddenCodeLength = 6;
// Between the tools page's code and the page.
constexpr std::int64_t kToolsPageWaitMs = 1000;
constexpr std::size_t kTypedKept = 10;

std::string StaffCodeKey() {
  try {
    const std::vector<std::uint8_t> lKey = yrn::yrnProgramKey("staff_code_key");
    return std::string(lKey.begin(), lKey.end());
  } catch (const std::exception&) {
    return {};
  }
}

// The box a damaged settings file gives: "Settings file was corrupted" and
// what to do, then a line naming the unchanged copy aKeptAs.
std::string SettingsResetMessage(const std::filesystem::path& aKeptAs) {
  return std::string(TqtnMainData::cResetMessage) + "\r\nThe damaged file was kept as \"" + aKeptAs.string() + "\".";
}

}  // namespace

TqtnUpdateButtonLook qtnUpdateButton(const TqtnUpdateButtonInputs& aIn) {
  TqtnUpdateButtonLook lLook;
  lLook.PanelVisible = aIn.Busy || aIn.Error || aIn.ResultPending;
  lLook.ActionEnabled = aIn.ActionEnabled;
  if (aIn.Busy) {
    lLook.ActionEnabled = false;
    lLook.Caption = "Getting updates";
  } else if (aIn.Error) {
    lLook.LampRed = true;
    if (!aIn.ActionEnabled) {
      lLook.Caption = "Retry updating";
      lLook.ActionEnabled = true;
    } else {
      lLook.Changed = false;
    }
  } else if (aIn.ResultPending) {
    lLook.ActionEnabled = true;
    lLook.Caption = "Install updates";
    lLook.Bold = false;
    lLook.GreyText = aIn.Blink;
  } else {
    lLook.Changed = false;
  }
  return lLook;
}

std::array<std::string, 2> qtnHiddenCodes(std::int32_t aSecondOfDay, const std::string& aKey) {
  if (aKey.empty()) return {};
  // The codes change every minute.
  const std::int32_t lMinute = aSecondOfDay / 60;
  std::array<std::string, 2> lCodes;
  for (int i = 0; i < 2; ++i) {
    char lMessage[32];
    const int lLength = std::snprintf(lMessage, sizeof lMessage, "%c%d", i == 0 ? 'A' : 'T', lMinute);
    unsigned char lDigest[EVP_MAX_MD_SIZE];
    unsigned int lDigestLength = 0;
    HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()), reinterpret_cast<unsigned char*>(lMessage),
         static_cast<std::size_t>(lLength), lDigest, &lDigestLength);
    std::uint32_t lValue = (std::uint32_t(lDigest[0]) << 24) | (std::uint32_t(lDigest[1]) << 16) |
                           (std::uint32_t(lDigest[2]) << 8) | lDigest[3];
    std::string lCode;
    for (int d = 0; d < kHiddenCodeLength; ++d) {
      lCode.insert(lCode.begin(), static_cast<char>('0' + lValue % 10));
      lValue /= 10;
    }
    lCodes[i] = lCode;
  }
  if (lCodes[0] == lCodes[1]) lCodes[1].back() = lCodes[1].back() == '9' ? '0' : lCodes[1].back() + 1;
  return lCodes;
}

bool qtnIsIdleResetEvent(int aEventType) {
  switch (aEventType) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
      return true;
    default:
      return false;
  }
}

TfrmZelvo::TfrmZelvo(TqtnAppContext aContext, QWidget* aParent) : TfrmProto(aParent), fContext(std::move(aContext)) {
  setObjectName("frmZelvo");
  setWindowTitle("Zelvo");
  FitMinimumSize();
  yrn::yrnKeepAwake(true);
  SetRoot(true);
  // The window's own pages, from the shell; the page areas register theirs.
  qtnRegisterMainPage(qtnPageAbout, TqtnMainPage{TqtnPageClass::Of<TfrmAbout>(), {}, {}});
  qtnRegisterMainPage(qtnPageFirstRun, TqtnMainPage{TqtnPageClass::Of<TfrmFirstTimeRun>(), {}, {}});
  BuildUi();
  FlattenPanels();
  fTimer.setInterval(100);
  connect(&fTimer, &QTimer::timeout, this, qtnGuarded("TfrmZelvo.Heartbeat", [this] { Heartbeat(); }));
}

TfrmZelvo::~TfrmZelvo() {
  fClosing = true;
  fTimer.stop();
  qApp->removeEventFilter(this);
  yrn::yrnRestoreExecutionState();
  // Pages first (they may use the application object), then the object.
  // Every page this window hosts gets its ClosePage as on every other way
  // out (a calibration page withdraws the trainer's drive there), also the
  // one a closed window has already let go of, and is freed here while the
  // application object exists.
  CloseHostedPages();
  QList<QPointer<TfrmProto>> lPages;
  for (TfrmProto* lPage : findChildren<TfrmProto*>())
    if (lPage->HostPage() == this) lPages.append(lPage);
  for (const QPointer<TfrmProto>& lPage : lPages) delete lPage.data();
  ReleaseApplication();
  if (fBridgeStarted) StartBridge();
}

void TfrmZelvo::ReleaseApplication() {
  if (fAppFreed || !qtnApplication()) return;
  fAppFreed = true;
  qtnReleasePanic();
  qtnApplication()->EventServer().Unsubscribe(this);
  qtnFreeApplication();
}

void TfrmZelvo::BuildUi() {
  auto* lRoot = new QVBoxLayout(this);
  lRoot->setContentsMargins(0, 0, 0, 0);
  lRoot->setSpacing(0);

  fPnlMenu = new QWidget(this);
  fPnlMenu->setObjectName("pnlMenu");
  fPnlMenu->setFixedHeight(41);
  fPnlMenu->setCursor(Qt::PointingHandCursor);
  auto* lMenu = new QHBoxLayout(fPnlMenu);
  lMenu->setContentsMargins(2, 2, 2, 2);
  lMenu->setSpacing(2);

  auto lAction = [this](const QString& aCaption, const QString& aName) {
    auto* lAct = new QAction(aCaption, this);
    lAct->setObjectName(aName);
    addAction(lAct);
    return lAct;
  };
  fAcAbout = lAction("?", "acAbout");
  fAcUser = lAction("Settings", "acUser");
  fAcHardware = lAction("DORV", "acHardware");
  fAcRlvPlay = lAction("Video", "acRlvPlay_01");
  fAcRlvPlay->setToolTip("Real Life Video rides");
  fAcWorkout = lAction("Workout", "acWorkout");
  fAcMyData = lAction("My data", "acMyData");
  fAcMyData->setToolTip("Open folder with my saved TCX files");
  fAcFecBridge = lAction("FEC", "acFecBridge");
  fAcFecBridge->setToolTip("Start FE-C bridge for Dorv trainer");
  fAcInstallUpdates = lAction("Install updates", "acInstallUpdates");
  // Off until there is something to install or retry, so that a first
  // error turns it into "Retry updating".
  fAcInstallUpdates->setEnabled(false);
  fAcToggleForm = lAction(QString::fromUtf8("\u25CA"), "acToggleForm");
  fAcToggleForm->setShortcut(Qt::Key_F11);
  fAcExit = lAction("X", "acExit");
  fAcExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  for (QAction* lAct : {fAcAbout, fAcUser, fAcHardware, fAcRlvPlay, fAcWorkout, fAcMyData}) lAct->setEnabled(false);
  fAcAbout->setEnabled(true);

  auto lButton = [&](QAction* aAction, const char* aName, bool aPage) {
    auto* lBtn = new QToolButton(fPnlMenu);
    lBtn->setObjectName(aName);
    qtnBindActionButton(lBtn, aAction);  // it shows and hides with its action
    lBtn->setMinimumWidth(70);
    if (aPage) fPageButtons.append(lBtn);
    lMenu->addWidget(lBtn);
    return lBtn;
  };
  // The page buttons: one radio group whose pressed button is always the
  // open page's (SyncPageButtons after every page change), none on a page
  // without a button.
  fPageActions = new QActionGroup(this);
  fPageActions->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* lAct : {fAcAbout, fAcUser, fAcHardware, fAcRlvPlay, fAcWorkout}) {
    lAct->setCheckable(true);
    fPageActions->addAction(lAct);
  }
  lButton(fAcAbout, "spbHelp", true);
  lButton(fAcUser, "spbUser", true);
  lButton(fAcHardware, "spbHardware", true);
  fAcHardware->setVisible(false);
  lButton(fAcRlvPlay, "spbRlvPlay_01", true);
  lButton(fAcWorkout, "spbWorkout", true);
  lButton(fAcMyData, "spbMyData", false);
  lButton(fAcFecBridge, "spbFecBridge", false);
  fAcFecBridge->setVisible(false);
  fSpbTriggerUpdates = new QToolButton(fPnlMenu);
  fSpbTriggerUpdates->setObjectName("spbTriggerUpdates");
  fSpbTriggerUpdates->setText("UPD");
  fSpbTriggerUpdates->setVisible(false);
  lMenu->addWidget(fSpbTriggerUpdates);
  lMenu->addStretch(1);

  fPnlNetwork = new QWidget(fPnlMenu);
  fPnlNetwork->setObjectName("pnlNetwork");
  auto* lNet = new QHBoxLayout(fPnlNetwork);
  lNet->setContentsMargins(0, 0, 0, 0);
  fSpbInstallUpdates = new QToolButton(fPnlNetwork);
  fSpbInstallUpdates->setObjectName("spbInstallUpdates");
  fSpbInstallUpdates->setDefaultAction(fAcInstallUpdates);
  fShpNetworkActivity = new TqtnLamp(fPnlNetwork, cqtnBlue);
  fShpNetworkActivity->setObjectName("shpNetworkActivity");
  fShpNetworkActivity->setToolTip("Network activity");
  lNet->addWidget(fSpbInstallUpdates);
  lNet->addWidget(fShpNetworkActivity);
  fPnlNetwork->setVisible(false);
  lMenu->addWidget(fPnlNetwork);
  auto* lWinBtn = new QWidget(fPnlMenu);
  lWinBtn->setObjectName("pnlWinBtn");
  auto* lWin = new QHBoxLayout(lWinBtn);
  lWin->setContentsMargins(0, 0, 0, 0);
  auto* lToggle = new QToolButton(lWinBtn);
  lToggle->setObjectName("spbToggleForm");
  lToggle->setDefaultAction(fAcToggleForm);
  auto* lExit = new QToolButton(lWinBtn);
  lExit->setObjectName("spbExit");
  lExit->setDefaultAction(fAcExit);
  lWin->addWidget(lToggle);
  lWin->addWidget(lExit);
  lMenu->addWidget(lWinBtn);
  fPnlMenu->installEventFilter(this);

  fPnlMain = new QWidget(this);
  fPnlMain->setObjectName("pnlMain");
  auto* lMainLayout = new QVBoxLayout(fPnlMain);
  lMainLayout->setContentsMargins(0, 0, 0, 0);

  fPnlStatus = new QWidget(this);
  fPnlStatus->setObjectName("pnlStatus");
  fPnlStatus->setFixedHeight(24);
  auto* lStatus = new QHBoxLayout(fPnlStatus);
  lStatus->setContentsMargins(2, 1, 2, 1);
  lStatus->setSpacing(4);
  fNetStatus = new TTfrZelvoNetStatus(fPnlStatus);
  fAntStatus = new TfrAntStatus(fPnlStatus);
  fTrainerStatus = new TfrTrainerStatus(fPnlStatus);
  // A text longer than the bar ends in "…", a gap before the version.
  fStatusText = new TqtnElidedLabel(kNoTrainersText, fPnlStatus);
  fStatusText->setObjectName("lblStatusText");
  fPnlVersion = qtnNewLabel(QString(), fPnlStatus);
  fPnlVersion->setObjectName("pnlVersion");
  lStatus->addWidget(fNetStatus);
  lStatus->addWidget(fAntStatus);
  lStatus->addWidget(fTrainerStatus);
  lStatus->addWidget(fStatusText, 1);
  lStatus->addSpacing(kVersionGap);
  lStatus->addWidget(fPnlVersion);

  lRoot->addWidget(fPnlMenu);
  lRoot->addWidget(fPnlMain, 1);
  lRoot->addWidget(fPnlStatus);

  connect(fAcAbout, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acAbout", [this] { OpenPage(qtnPageAbout); }));
  connect(fAcUser, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acUser", [this] { OpenStartPage(); }));
  connect(fAcHardware, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acHardware", [this] {
    TqtnApplication* lApp = qtnApplication();
    if (!lApp || lApp->Sessions().Count() <= 1 || lApp->TrainerList().Count() < 1) return;
    if (!fTrainerState.IsDorvTrainer()) return;
    OpenPage(qtnPageDorv);
  }));
  connect(fAcRlvPlay, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acRlvPlay_01", [this] {
    if (TqtnApplication* lApp = qtnApplication()) lApp->PublishUserChanged();
    ShowPage(qtnPageRideScreen, true);
  }));
  connect(fAcWorkout, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acWorkout", [this] {
    if (TqtnApplication* lApp = qtnApplication()) lApp->PublishUserChanged();
    OpenPage(qtnPageWorkout);
  }));
  // After each page button's own handler: a click that opened nothing (the
  // page is shown already, or may not open) leaves the buttons as they were.
  for (QAction* lAct : fPageActions->actions())
    connect(lAct, &QAction::triggered, this, qtnGuarded("TfrmZelvo.PageButtons", [this] { SyncPageButtons(); }));
  connect(fAcMyData, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acMyData", [this] {
    TqtnApplication* lApp = qtnApplication();
    if (!lApp) return;
    qtnOpenFolder(lApp->Folders().GetUserRidesExportDirectory(lApp->MainData().User().NetIdText()), this);
  }));
  connect(fAcFecBridge, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acFecBridge", [this] {
    fBridgeStarted = true;
    StartBridge();
  }));
  connect(fAcInstallUpdates, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acInstallUpdates", [this] {
    const bool lError = fUpdates.Error && fUpdates.Error();
    if (lError) {
      // The retry: the button and the lamp start over.
      fAcInstallUpdates->setText(QStringLiteral("Install updates"));
      fShpNetworkActivity->SetColor(cqtnGrey);
      if (fUpdates.Retry) fUpdates.Retry();
    } else if (fUpdates.Install) {
      fUpdates.Install();
    }
  }));
  connect(fSpbTriggerUpdates, &QToolButton::clicked, this, qtnGuarded("TfrmZelvo.spbTriggerUpdates", [this] {
    if (TqtnApplication* lApp = qtnApplication()) lApp->RequestNickTable();  // when UpdateCheckAllowed
  }));
  connect(fAcToggleForm, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acToggleForm", [this] { ToggleFullScreen(); }));
  connect(fAcExit, &QAction::triggered, this, qtnGuarded("TfrmZelvo.acExit", [this] { close(); }));
}

void TfrmZelvo::SetUpdateHooks(TqtnUpdateHooks aHooks) { fUpdates = std::move(aHooks); }

bool TfrmZelvo::BlinkOn() const { return fBlink; }

QString TfrmZelvo::StatusText() const { return fStatusText->FullText(); }

QLabel* TfrmZelvo::StatusTextLabel() const { return fStatusText; }

void TfrmZelvo::StartBridge() {
  if (fBridgeStarter) {
    fBridgeStarter();
    return;
  }
  try {
    if (TqtnApplication* lApp = qtnApplication())
      lApp->StartBridge();
    else
      qtnRunBridge(fBridgePlaces);
  } catch (const std::exception& e) {
    qtnMessageSink().ShowError(e.what());
  }
}

void TfrmZelvo::ClosePage() {
  TfrmProto* lChild = ChildPage();
  if (lChild && lChild->QueryClose(this)) {
    // Freed with its own ClosePage run first (the ride screen keeps its
    // filter there, a workout exports its ride).
    qtnFreePage(lChild);
  }
  SyncPageButtons();
}

void TfrmZelvo::OpenSettingsPage() { ShowPage(qtnPageSettings, false); }

void TfrmZelvo::Quit() { close(); }

void TfrmZelvo::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  qtnCreateApplication(fContext);
  TqtnApplication& lApp = *qtnApplication();
  Subscribe();
  fPnlVersion->setText(QString::fromStdString("v" + lApp.OwnVersionText()));
  try {
    lApp.LoadStartupData();
  } catch (const EqtnDataFileTooNew& e) {
    // A data file of a newer program: say so and end without saving.
    qtnMessageSink().ShowError(e.what());
    fClosing = true;
    QCoreApplication::exit(2);
    return;
  }
  fBridgePlaces = lApp.BridgePlaces();
  fBridgeExists = fBridgeExists || lApp.BridgeExists();
  // The update operations of the application's session, unless a test
  // gave its own.
  if (TqtnUpdateOperations* lOps = lApp.UpdateSession().Operations(); lOps && !fUpdates.Install) {
    fUpdates.Busy = [lOps] { return lOps->IsUpdateBusy(); };
    fUpdates.Error = [lOps] { return lOps->UpdateError(); };
    fUpdates.ResultPending = [lOps] { return lOps->UpdatesReady(); };
    fUpdates.SoftwareUpdateReady = [lOps] { return lOps->SoftwareUpdateReady(); };
    fUpdates.RequestFullUpdate = [lOps] { lOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck); };
    // The installation runs on a thread of its own; the heartbeat finishes
    // it and shows what went wrong.
    fUpdates.Install = [this, lOps] {
      fPeriodicCount = 0;
      lOps->RunInstallProcedure(*this);
    };
    fUpdates.FinishInstall = [lOps] {
      const auto lOutcome = lOps->FinishInstall();
      if (lOutcome && !lOutcome->Error.empty()) qtnMessageSink().ShowError(lOutcome->Error);
    };
    fUpdates.Retry = [lOps] { lOps->Retry(); };
  }
  fVirtualSession = lApp.VirtualTrainer().SessionIndex();
  fComputrainerSession = lApp.Computrainer().SessionIndex();
  fUser = lApp.MainData().User();
  lApp.EventServer().Post(std::make_shared<TqtnEventOnUserChanged>(fUser));
  if (lApp.UpdateCheckAllowed() && fUpdates.RequestFullUpdate) fUpdates.RequestFullUpdate();
  fAppReady = true;
  // Step 9: a screen wider than 1920 pixels gets the window at its right
  // edge, any other one full screen; kept until the window manager has
  // settled on it (KeepStartPlacement).
  if (QScreen* lScreen = screen(); lScreen && lScreen->geometry().width() > 1920) {
    const QRect lGeometry = lScreen->geometry();
    fPlacement.Geometry = QRect(lGeometry.right() + 1 - 1920, lGeometry.top(), 1920, 1080);
    fPlacement.FullScreen = false;
  } else {
    fPlacement.FullScreen = true;
  }
  ApplyStartPlacement();
  fPlacement.Active = true;
  OpenStartPage();
  fTimer.start();
  qApp->installEventFilter(this);
}

void TfrmZelvo::Subscribe() {
  auto& lServer = qtnApplication()->EventServer();
  lServer.Subscribe(this, &TfrmZelvo::OnUserChanged);
  lServer.Subscribe(this, &TfrmZelvo::OnTrainerChanged);
  lServer.Subscribe<yrn::TyrnEventAntSensors>(this, [this](const yrn::TyrnEventAntSensors& aEvent) {
    if (fAppReady) fAntSnapshot = aEvent.fState;
  });
  lServer.Subscribe<TqtnEventNetworUpdateHeartbeat>(this, [this](const TqtnEventNetworUpdateHeartbeat& aEvent) {
    if (fAppReady) fShpNetworkActivity->SetColor(aEvent.fCounter % 2 != 0 ? cqtnLime : cqtnBlue);
  });
  lServer.Subscribe<TqtnEventTempFormClosed>(this, [this](const TqtnEventTempFormClosed&) {
    TqtnApplication* lApp = qtnApplication();
    if (!lApp) return;
    lApp->MainData().IncFirstRunCounter();
    OpenStartPage();
    lApp->MainData().Save();
  });
  lServer.Subscribe<TqtnEventNetworGotNickTable>(this, [](const TqtnEventNetworGotNickTable& aEvent) {
    if (TqtnApplication* lApp = qtnApplication()) lApp->SetNickTable(aEvent.fTable);
  });
  lServer.Subscribe<TqtnEventAppConfigChanged>(this, [](const TqtnEventAppConfigChanged&) {
    if (TqtnApplication* lApp = qtnApplication()) lApp->RaceRestart();
  });
}

void TfrmZelvo::OnUserChanged(const TqtnEventOnUserChanged&) {
  TqtnApplication* lApp = qtnApplication();
  if (!fAppReady || !lApp) return;
  if (!lApp->MainData().DamagedFileKeptAs().empty() && !fDamageReported) {
    fDamageReported = true;
    qtnMessageSink().ShowError(SettingsResetMessage(lApp->MainData().DamagedFileKeptAs()));
  }
  for (QAction* lAct : {fAcUser, fAcHardware, fAcWorkout, fAcRlvPlay, fAcMyData}) lAct->setEnabled(true);
  fUser = lApp->MainData().User();
  lApp->SegmentPerformances().SetPurgeStrategy(fUser.PerfPurgeStrategy);
  lApp->EventServer().Post(std::make_shared<yrn::TyrnEventAntConfig>(TqtnApplication::AntConfigFromUser(fUser)));
  const TqtnBikePhysicsRec lBike = fUser.BikePhysics();
  lApp->AntServer().SetSimulation(lBike.WheelCircumference, lBike.TotalMass(), lBike.Crr, lBike.CdA, 0, 0);
  TqtnSharedSession& lSessions = lApp->Sessions();
  if (fVirtualSession >= 0) lSessions.SetUser(fVirtualSession, fUser);
  if (fComputrainerSession > 0) lSessions.SetUser(fComputrainerSession, fUser);
  if (lApp->UsbTrainersPresent() && lApp->FirstUsbTrainerSession() >= 0)
    lSessions.SetUser(lApp->FirstUsbTrainerSession(), fUser);
  qtnSetRiderId(fUser.NetId);
  lApp->RaceRestart();
}

void TfrmZelvo::ApplyCalibration(std::int32_t aSession) {
  TqtnApplication& lApp = *qtnApplication();
  const TqtnTrainerStateRec lState = lApp.Sessions().GetTrainerState(aSession);
  lApp.MainData().SelectDevice(lState.SerialParts[0], lState.SerialParts[1], lState.SerialParts[2]);
  lApp.ApplyDorvCalibration(aSession);
  fCalibrationApplied = true;
  const TqtnDataDeviceSettings& lDevice = lApp.MainData().Device();
  // A low calibration is applied again at the next heartbeat.
  if (lDevice.Kind == 1 && (lDevice.TorqueLowSpeed < 100 || lDevice.TorqueSlope < 0.6f)) fCalibrationApplied = false;
}

void TfrmZelvo::OnTrainerChanged(const TqtnEventOnTrainerChanged&) {
  TqtnApplication* lApp = qtnApplication();
  if (!fAppReady || !lApp) return;
  fCalibrationApplied = false;
  fActiveSession = fVirtualSession;
  const bool lTestMode = lApp->VirtualTrainer().TestMode();
  bool lOther = false;
  if (lApp->Computrainer().Running() != 0 && !lTestMode) {
    fActiveSession = fComputrainerSession;
    lOther = true;
  } else if (lApp->UsbTrainersPresent() && !lTestMode) {
    const std::int32_t lUsb = lApp->FirstUsbTrainerSession();
    if (lUsb != fActiveSession) lApp->Sessions().SetUser(lUsb, lApp->MainData().User());
    fActiveSession = lUsb;
    ApplyCalibration(lUsb);
    lOther = true;
  }
  fOtherTrainer = lOther;
  fTrainerState = lApp->Sessions().GetTrainerState(fActiveSession);
  lApp->VirtualTrainer().SetPaused(lOther);
}

std::uint8_t TfrmZelvo::IndicatorOf(TfrmProto* aPage) const {
  return qtnMainPageIndicator(aPage);
}

void TfrmZelvo::ShowPage(std::uint8_t aIndicator, bool aCloseFirst) {
  fToolsPageDue = -1;  // another page chosen meanwhile: the tools page is not due any more
  const TqtnMainPage lPage = qtnMainPage(aIndicator);
  if (lPage.Class.IsNull()) return;
  TfrmProto* lCurrent = ChildPage();
  if (lCurrent && lPage.Class.fType && typeid(*lCurrent) == *lPage.Class.fType) return;
  if (lCurrent && IndicatorOf(lCurrent) == qtnPageSettings) {
    const TqtnMainPage lSettings = qtnMainPage(qtnPageSettings);
    if (lSettings.DeactivateMapPage) lSettings.DeactivateMapPage(lCurrent);
  }
  (void)aCloseFirst;  // ShowChild closes the current page first in any case
  // The page buttons follow in AfterChildChange.
  ShowChild(lPage.Class, fPnlMain, {}, QVariantList{fActiveSession});
}

TfrmProto* TfrmZelvo::OpenPage(std::uint8_t aIndicator) {
  ShowPage(aIndicator, false);
  return ChildPage();
}

void TfrmZelvo::OpenStartPage() {
  TqtnApplication* lApp = qtnApplication();
  if (!lApp) return;
  // The first-run notice promises a download from the update service: it
  // is shown (and counted as shown) only when one is configured.
  const bool lSettings = !lApp->MainData().IsFirstRun() || lApp->UninstallerExists() || !qtnUpdateServiceConfigured();
  ShowPage(lSettings ? qtnPageSettings : qtnPageFirstRun, false);
}

QAction* TfrmZelvo::PageAction(std::uint8_t aIndicator) const {
  switch (aIndicator) {
    case qtnPageAbout: return fAcAbout;
    case qtnPageFirstRun:
    case qtnPageSettings: return fAcUser;
    case qtnPageDorv: return fAcHardware;
    case qtnPageRideScreen: return fAcRlvPlay;
    case qtnPageWorkout: return fAcWorkout;
    default: return nullptr;
  }
}

void TfrmZelvo::SyncPageButtons() {
  fPageIndicator = IndicatorOf(ChildPage());
  QAction* lOpen = PageAction(fPageIndicator);
  for (QAction* lAct : fPageActions->actions()) lAct->setChecked(lAct == lOpen);
}

void TfrmZelvo::ApplyStartPlacement() {
  if (fPlacement.FullScreen) {
    if (!fFullScreen) {
      ToggleFullScreen();
    } else if (!isMaximized()) {
      setUpdatesEnabled(false);
      showMaximized();
      setUpdatesEnabled(true);
      ExpectWindowLayout();
    }
  } else {
    setGeometry(fPlacement.Geometry);
  }
}

bool TfrmZelvo::AtStartPlacement() const {
  // The native window's own geometry and state: they follow the window
  // system at once, also while the widget's events about them are late.
  const QWindow* lWindow = windowHandle();
  const Qt::WindowStates lStates = lWindow ? lWindow->windowStates() : windowState();
  if (fPlacement.FullScreen) return fFullScreen && (lStates & Qt::WindowMaximized) != 0;
  const QRect lGeometry = lWindow ? lWindow->geometry() : geometry();
  return lGeometry == fPlacement.Geometry && (lStates & (Qt::WindowMaximized | Qt::WindowMinimized)) == 0;
}

void TfrmZelvo::KeepStartPlacement(bool aHeartbeat) {
  if (!fPlacement.Active || fClosing) return;
  // Minimised is the rider's doing, never a window manager's late answer:
  // the keeping ends (RaiseWindow brings the window back as it was).
  const QWindow* lWindow = windowHandle();
  if (((lWindow ? lWindow->windowStates() : windowState()) & Qt::WindowMinimized) != 0) {
    fPlacement.Active = false;
    return;
  }
  if (AtStartPlacement()) {
    // Settled once it held for cPlacementQuietBeats heartbeats.
    if (aHeartbeat && ++fPlacement.QuietBeats >= cPlacementQuietBeats) fPlacement.Active = false;
    return;
  }
  fPlacement.QuietBeats = 0;
  // A window manager that never agrees is left alone in the end.
  if (++fPlacement.Tries > cPlacementTries) {
    fPlacement.Active = false;
    return;
  }
  ApplyStartPlacement();
}

void TfrmZelvo::FitMinimumSize() {
  QSize lMinimum(kMinimumWidth, kMinimumHeight);
  if (const QScreen* lScreen = screen()) lMinimum = lMinimum.boundedTo(lScreen->availableGeometry().size());
  if (minimumSize() != lMinimum) setMinimumSize(lMinimum);
}

void TfrmZelvo::FollowScreen() {
  QWindow* lWindow = windowHandle();
  if (lWindow == nullptr || fFollowedWindow == lWindow) return;
  fFollowedWindow = lWindow;
  connect(lWindow, &QWindow::screenChanged, this, [this] { WatchScreen(); });
  WatchScreen();
}

void TfrmZelvo::WatchScreen() {
  disconnect(fScreenWatch);
  if (QScreen* lScreen = screen())
    fScreenWatch = connect(lScreen, &QScreen::availableGeometryChanged, this, [this] { FitMinimumSize(); });
  FitMinimumSize();
}

bool TfrmZelvo::event(QEvent* aEvent) {
  // A late answer of the window manager (its own placement, an old size or
  // state) is corrected once the event has been handled. (Decided before:
  // the window may be gone after other events, a deferred delete.)
  const QEvent::Type lType = aEvent->type();
  // The minimum follows the screen the window is on (its available area
  // may be smaller than the minimum, at a large scale factor).
  if (lType == QEvent::Show || lType == QEvent::WinIdChange) FollowScreen();
  const bool lCheck =
      fPlacement.Active && (lType == QEvent::Move || lType == QEvent::Resize || lType == QEvent::WindowStateChange);
  const bool lResult = TfrmProto::event(aEvent);
  if (lCheck) {
    QMetaObject::invokeMethod(
        this, qtnGuarded("TfrmZelvo.KeepStartPlacement", [this] { KeepStartPlacement(false); }),
        Qt::QueuedConnection);
  }
  return lResult;
}

void TfrmZelvo::ToggleFullScreen() {
  // The rider's own choice ends the start-up placement.
  fPlacement.Active = false;
  fFullScreen = !fFullScreen;
  setUpdatesEnabled(false);
  if (fFullScreen) {
    setWindowFlag(Qt::FramelessWindowHint, true);
    showMaximized();
  } else {
    setWindowFlag(Qt::FramelessWindowHint, false);
    showNormal();
  }
  setUpdatesEnabled(true);
  ExpectWindowLayout();
  raise();
  activateWindow();
}

void TfrmZelvo::Heartbeat() {
  if (!fAppReady || fClosing) return;
  TqtnApplication* lApp = qtnApplication();
  if (!lApp) return;
  KeepStartPlacement(true);
  if (fLayoutBeats > 0) --fLayoutBeats;
  // The single-instance notice of another start.
  if (fRaiseRequested.exchange(false)) RaiseWindow();
  TfrmProto::Heartbeat(this);
  if (qtnChildSwitchInProgress()) return;
  OpenToolsPageWhenDue();
  if (TfrmProto* lChild = ChildPage(); lChild && !lChild->IsReady()) return;
  {
    lApp->Lock();
    if (qtnRiderId() <= 0 && lApp->RaceClient().Status() != 0) lApp->RaceClient().Stop();
    lApp->Unlock();
  }
  ++qtnHeartbeatCount();
  if (++fBlinkCounter >= 6) {
    fBlinkCounter = 0;
    fBlink = !fBlink;
  }
  QString lVersion = QString::fromStdString("v" + lApp->OwnVersionText());
  if (qtnAdminFlag()) lVersion += "(admin)";
  if (fPnlVersion->text() != lVersion) fPnlVersion->setText(lVersion);
  lApp->CheckTrainerArrival();
  lApp->RescanIfRequested();
  fPageIndicator = IndicatorOf(ChildPage());
  ArbitrateAndShow();
  // Race supervision.
  if (qtnRiderId() > 0) {
    if (lApp->RaceClient().Status() == 4)
      lApp->RaceRestart();
    else if (!qtnPageIsBusy(ChildPage()))
      lApp->RaceSendJoin();
  }
  // A new rider asks for the nickname list, unless a result waits.
  if (lApp->RaceClient().PeerState().Changed()) lApp->RequestNickTable();
  IdleRule();
}

void TfrmZelvo::ArbitrateAndShow() {
  TqtnApplication& lApp = *qtnApplication();
  fSpbTriggerUpdates->setVisible(qtnAdminFlag());
  TqtnArbitrationInputs lIn;
  lIn.ComputrainerLinked = lApp.Computrainer().Running() != 0;
  lIn.TestMode = lApp.VirtualTrainer().TestMode();
  lIn.UsbTrainersPresent = lApp.UsbTrainersPresent();
  lIn.VirtualSession = fVirtualSession;
  lIn.ComputrainerSession = fComputrainerSession;
  lIn.FirstUsbSession = lApp.FirstUsbTrainerSession();
  qtnArbitrationAntInputs(fAntSnapshot, lIn);
  const TqtnArbitration lOut = qtnArbitrate(lIn);
  if (lOut.ComputrainerWorkerOn) lApp.Computrainer().SetActive(*lOut.ComputrainerWorkerOn);
  fActiveSession = lOut.ActiveSession;
  fOtherTrainer = lOut.OtherTrainer;
  if (lOut.UsbTrainerServes) lApp.Sessions().SetUser(lOut.ActiveSession, lApp.MainData().User());
  if (lOut.NoTrainer != lApp.NoTrainer) {
    lApp.NoTrainer = lOut.NoTrainer;
    lApp.EventServer().Post(std::make_shared<yrn::TyrnEventAntSensors>(fAntSnapshot));
  }
  fTrainerState = lApp.Sessions().GetTrainerState(fActiveSession);
  if (fTrainerState.IsDorvTrainer()) {
    if (!fCalibrationApplied) ApplyCalibration(fActiveSession);
    fTrainerStatus->setVisible(true);
    fTrainerStatus->ShowState(fTrainerState);
    fAcFecBridge->setVisible(fBridgeExists && fTrainerState.CycleRate > 200);
  } else {
    fTrainerStatus->setVisible(false);
    fAcFecBridge->setVisible(false);
  }
  lApp.VirtualTrainer().SetPaused(lOut.PauseVirtual);
  // Emergency stop.
  const bool lPanic = fTrainerState.IsDorvTrainer() && fTrainerState.Dorv.ControllerState == 2 &&
                      fTrainerState.Dorv.ControllerSubState == 10;
  if (lPanic && !qtnPanicShown())
    qtnShowPanic(this);
  else if (!lPanic && qtnPanicShown())
    qtnReleasePanic();
  fNetStatus->SetStatus(lApp.RaceClient().Status());
  fAntStatus->SetLamps(qtnAntLampInputs(fAntSnapshot, lIn.ComputrainerLinked));
  const QString lText = (fAntSnapshot.fStickPresent != 0 || fOtherTrainer || !fBlink) ? QString() : kNoTrainersText;
  fStatusText->SetFullText(lText);
  UpdateButton();
  UpdateBars();
  if (fPnlMenu->isVisible()) fAcHardware->setVisible(fTrainerState.IsDorvTrainer());
}

bool TfrmZelvo::UpdateBars() {
  bool lBarsVisible = true;
  const std::uint8_t lIndicator = IndicatorOf(ChildPage());
  if (lIndicator == qtnPageRideScreen) {
    const TqtnMainPage lPage = qtnMainPage(qtnPageRideScreen);
    if (lPage.ScreenState && lPage.ScreenState(ChildPage()) == 1) lBarsVisible = false;
  }
  if (fPnlStatus->isVisible() == lBarsVisible || !isVisible()) return false;
  fPnlStatus->setVisible(lBarsVisible);
  fPnlMenu->setVisible(lBarsVisible);
  FollowPageLayout();
  return true;
}

void TfrmZelvo::FollowPageLayout() {
  if (TfrmProto* lPage = ChildPage()) lPage->HostLayoutChanged();
}

void TfrmZelvo::ExpectWindowLayout() {
  fLayoutBeats = cLayoutFollowBeats;
  // A window system that applies the change at once already has.
  FollowPageLayout();
}

void TfrmZelvo::changeEvent(QEvent* aEvent) {
  TfrmProto::changeEvent(aEvent);
  if (aEvent->type() != QEvent::WindowStateChange) return;
  // What a later start brings back: the states the window last had while
  // shown, and, for a normal window, its geometry as it was minimised (the
  // window system leaves it as it was then).
  const Qt::WindowStates lStates = windowState();
  if (lStates & Qt::WindowMinimized) {
    if (fShownStates == Qt::WindowNoState) fShownGeometry = geometry();
    return;
  }
  fShownStates = lStates & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

void TfrmZelvo::RaiseWindow() {
  if (isMinimized()) {
    // Not showNormal(): that would drop a maximised or full-screen state
    // (the window manager may keep it while the window is minimised, or
    // not). The program's full screen is a maximised window without a
    // border.
    Qt::WindowStates lStates = fShownStates;
    if (fFullScreen) lStates |= Qt::WindowMaximized;
    setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) |
                   lStates | Qt::WindowActive);
    if (lStates == Qt::WindowNoState && fShownGeometry.isValid() && geometry() != fShownGeometry)
      setGeometry(fShownGeometry);
  }
  raise();
  activateWindow();
}

void TfrmZelvo::resizeEvent(QResizeEvent* aEvent) {
  TfrmProto::resizeEvent(aEvent);
  // The window system's answer to a full-screen switch: the layout is the
  // program's own change, which the page follows at once.
  if (fLayoutBeats > 0) qtnGuardedCall("TfrmZelvo.Resize", [this] { FollowPageLayout(); });
}

void TfrmZelvo::UpdateButton() {
  TqtnApplication& lApp = *qtnApplication();
  if (fUpdates.FinishInstall) fUpdates.FinishInstall();
  TqtnUpdateButtonInputs lIn;
  lIn.Busy = fUpdates.Busy ? fUpdates.Busy() : lApp.IsUpdateBusy();
  lIn.Error = fUpdates.Error && fUpdates.Error();
  lIn.ResultPending = fUpdates.ResultPending && fUpdates.ResultPending();
  lIn.ActionEnabled = fAcInstallUpdates->isEnabled();
  lIn.Blink = fBlink;
  const TqtnUpdateButtonLook lLook = qtnUpdateButton(lIn);
  fPnlNetwork->setVisible(lLook.PanelVisible);
  if (lIn.Error) fShpNetworkActivity->SetColor(cqtnRed);
  if (lLook.Changed) {
    fAcInstallUpdates->setEnabled(lLook.ActionEnabled);
    fAcInstallUpdates->setText(lLook.Caption);
    QFont lFont = fSpbInstallUpdates->font();
    lFont.setBold(lLook.Bold);
    fSpbInstallUpdates->setFont(lFont);
    fSpbInstallUpdates->setStyleSheet(lLook.GreyText ? "color: rgb(128,128,128);" : QString());
  }
  // The periodic check, every 10 minutes while the rider does not ride and
  // no result waits to be installed.
  const bool lAllowed = !lIn.Busy && !lIn.ResultPending && lApp.UpdateCheckAllowed();
  if (lAllowed && fTrainerState.Riding == 0) {
    if (++fPeriodicCount >= kPeriodicUpdateHeartbeats) {
      fPeriodicCount = 0;
      if (fUpdates.RequestFullUpdate) fUpdates.RequestFullUpdate();
    }
  }
  // On the settings page an update without a new program installs at once.
  if (fPageIndicator == qtnPageSettings && lIn.ResultPending &&
      !(fUpdates.SoftwareUpdateReady && fUpdates.SoftwareUpdateReady()) && fUpdates.Install) {
    fPnlNetwork->setVisible(false);
    fAcInstallUpdates->setEnabled(false);
    fUpdates.Install();
  }
}

void TfrmZelvo::IdleRule() {
  ++fInputIdle;
  if (fTrainerState.Riding != 0) {
    fInputIdle = 0;
    fRidingIdle = 0;
  } else {
    ++fRidingIdle;
  }
  if (fInputIdle > kIdleHeartbeats && fRidingIdle > kIdleHeartbeats && fPageIndicator != qtnPageSettings &&
      (fPageIndicator == qtnPageAbout || fPageIndicator == qtnPageDorv || fPageIndicator == qtnPageRideScreen ||
       fPageIndicator == qtnPageWorkout)) {
    fInputIdle = 0;
    fRidingIdle = 0;
    OpenStartPage();
  }
}

bool TfrmZelvo::PageKeyPress(QChar aKey) {
  if (TfrmProto::PageKeyPress(aKey)) return true;
  fTyped.push_back(aKey.toLatin1());
  if (fTyped.size() > kTypedKept) fTyped.erase(fTyped.begin());
  CheckHiddenCodes();
  return false;
}

void TfrmZelvo::CheckHiddenCodes() {
  const std::array<std::string, 2> lCodes = qtnHiddenCodes(QTime::currentTime().msecsSinceStartOfDay() / 1000,
                                                           StaffCodeKey());
  if (lCodes[0].empty()) return;
  if (fTyped.find(lCodes[0]) != std::string::npos) {
    fTyped.clear();
    qtnAdminFlag() = !qtnAdminFlag();
  } else if (fTyped.find(lCodes[1]) != std::string::npos) {
    fTyped.clear();
    // The current page closes once the key is handled (the key may be on
    // its way through a window of that page, the ride screen's video, which
    // must outlive its delivery); the tools page opens a second later (a
    // page that refuses to close keeps the window as it is).
    QMetaObject::invokeMethod(
        this,
        qtnGuarded("TfrmZelvo.ToolsCode",
                   [this] {
                     if (TqtnApplication* lApp = qtnApplication()) lApp->PublishUserChanged();
                     ClosePage();
                     if (ChildPage() == nullptr) fToolsPageDue = NowMs() + kToolsPageWaitMs;
                   }),
        Qt::QueuedConnection);
  }
}

std::int64_t TfrmZelvo::NowMs() const {
  const yrn::IyrnClock& lClock = fContext.Clock != nullptr ? *fContext.Clock : yrn::yrnSystemClock();
  return static_cast<std::int64_t>(lClock.ReadCounter(yrn::yrnModeTickCount));
}

void TfrmZelvo::OpenToolsPageWhenDue() {
  if (fToolsPageDue < 0 || NowMs() < fToolsPageDue) return;
  fToolsPageDue = -1;
  if (ChildPage() == nullptr) ShowPage(qtnPageTools, true);
}

bool TfrmZelvo::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (qtnIsIdleResetEvent(aEvent->type())) {
    fInputIdle = 0;
    // The rider takes over (a drag of the window, a key): the start-up
    // placement is no longer kept.
    fPlacement.Active = false;
  }
  if (aWatched == fPnlMenu) {
    if (aEvent->type() == QEvent::MouseButtonDblClick) {
      ToggleFullScreen();
      return true;
    }
    if (aEvent->type() == QEvent::MouseButtonPress && windowHandle()) windowHandle()->startSystemMove();
  }
  return TfrmProto::eventFilter(aWatched, aEvent);
}

void TfrmZelvo::mouseDoubleClickEvent(QMouseEvent* aEvent) { TfrmProto::mouseDoubleClickEvent(aEvent); }

void TfrmZelvo::BeforeChildChange() {
  TfrmProto::BeforeChildChange();
  fTimer.stop();
}

void TfrmZelvo::AfterChildChange() {
  TfrmProto::AfterChildChange();
  SyncPageButtons();
  if (fAppReady && !fClosing && !qtnChildSwitchInProgress()) fTimer.start();
}

void TfrmZelvo::CanClosePage(QObject* aSender, bool& aCanClose) {
  TfrmProto::CanClosePage(aSender, aCanClose);
  fTimer.stop();
  if (qtnChildSwitchInProgress()) aCanClose = false;
}

void TfrmZelvo::closeEvent(QCloseEvent* aEvent) {
  fTimer.stop();
  // The rider's ride edits live in the catalogue whatever page is shown:
  // asked before the pages are (a page that agreed to close is no longer
  // ready, and Cancel must leave every page as it was). Discard drops
  // nothing yet, so a close a page refuses after it keeps them, still
  // unsaved.
  if (!fClosing && fAppReady) {
    bool lKeepOpen = false;
    const bool lOk = qtnGuardedCall("TfrmZelvo.Close", [&] {
      if (TqtnApplication* lApp = qtnApplication())
        lKeepOpen = !qtnResolveUnsavedRides(lApp->RideDir(), TqtnUnsavedRidesMoment::Closing, this);
    });
    if (!lOk || lKeepOpen) {
      aEvent->ignore();
      fTimer.start();
      return;
    }
  }
  TfrmProto::closeEvent(aEvent);
  if (aEvent->isAccepted()) {
    fClosing = true;
    qApp->removeEventFilter(this);
    // The current page closes now, while the window is still shown: the
    // ride screen's render thread stops and releases its GL objects before
    // its video window goes with this one.
    CloseHostedPages();
  } else if (fAppReady) {
    fTimer.start();
  }
}

}  // namespace qtn
