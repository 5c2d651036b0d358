// The main window: the root page that creates the application object after
// its first show, hosts one page at a time, and runs the program's one
// timer, the 100 ms heartbeat. Each heartbeat forwards to the current page,
// picks the active trainer (qtnArbitrate), keeps the virtual trainer paused
// while another trainer serves, shows the status lamps and texts, drives
// the updates button, raises the emergency-stop window, supervises the race
// client and applies the idle rule. Tests call Heartbeat() directly.
//
// Pages open through the page framework's table (page indicator -> page
// class, main_pages.h) that the page areas fill with qtnRegisterMainPage; a
// page not registered yet is a plain placeholder that shows its name. The
// window is the pages' host (page_host.h): full screen and the bars.
//
// Threads: UI thread only. The arrival notices of the udev notifier and the
// HID monitor (set on their threads) and the single-instance notice (set on
// the listener's thread) are atomics that the heartbeat acts on.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/core/application.h"
#include "app/framework/main_pages.h"
#include "app/framework/page_host.h"
#include "app/framework/page_proto.h"
#include "app/update/bridge_program.h"
#include "app/update/update_shell.h"
#include "devices/ant/ant_sensors_state.h"
#include "program/window/trainer_arbitration.h"
#include "ridedata/model/data_types.h"
#include "ridedata/session/shared_session.h"

class QAction;
class QActionGroup;
class QToolButton;
class QFrame;
class QWindow;

namespace qtn {

class TTfrZelvoNetStatus;
class TfrAntStatus;
class TfrTrainerStatus;
class TqtnLamp;
class TqtnElidedLabel;

// The updates button's inputs and look.
struct TqtnUpdateButtonInputs {
  bool Busy = false;
  bool Error = false;
  bool ResultPending = false;
  bool ActionEnabled = false;
  bool Blink = false;
};
struct TqtnUpdateButtonLook {
  bool PanelVisible = false;
  bool ActionEnabled = false;
  QString Caption;
  bool LampRed = false;
  bool Bold = true;        // the normal style
  bool GreyText = false;   // the blinking font of a pending result
  bool Changed = true;     // false: the look stays as it was
};
TqtnUpdateButtonLook qtnUpdateButton(const TqtnUpdateButtonInputs& aIn);

// What the main window knows of the update installation; the default reads
// the update session's busy flag and installs nothing.
struct TqtnUpdateHooks {
  std::function<bool()> Busy;
  std::function<bool()> Error;
  std::function<bool()> ResultPending;     // updates ready to install
  std::function<bool()> SoftwareUpdateReady;
  std::function<void()> RequestFullUpdate;  // program, servers, rides, videos
  std::function<void()> Install;
  std::function<void()> Retry;
  // Each heartbeat: finishes an installation whose thread has ended.
  std::function<void()> FinishInstall;
};

// The two hidden codes for a time of day (seconds since midnight) and a
// key: empty when there is no key. The first toggles the admin flag, the
// second opens the tools page.
std::array<std::string, 2> qtnHiddenCodes(std::int32_t aSecondOfDay, const std::string& aKey);

// Whether a Qt event counts as the rider's input for the idle rule: keys
// and mouse buttons (also on the frame) do; moves and the wheel do not.
bool qtnIsIdleResetEvent(int aEventType);

class TfrmZelvo : public TfrmProto, public IqtnUpdateShell, public IqtnPageHost {
  Q_OBJECT

 public:
  // aContext builds the application object after the first show.
  explicit TfrmZelvo(TqtnAppContext aContext = {}, QWidget* aParent = nullptr);
  ~TfrmZelvo() override;

  // One heartbeat (the timer calls it every 100 ms).
  void Heartbeat();
  // Another start asked for this window (any thread).
  void RequestRaise() { fRaiseRequested.store(true); }
  // Brings the window to the front; a minimised window comes back as it
  // was before (maximised, full screen, or normal with its size and place).
  void RaiseWindow();
  // Opens a page by indicator (the actions use it).
  TfrmProto* OpenPage(std::uint8_t aIndicator);
  void OpenStartPage();
  // The full-screen toggle (F11, the "◊" button, a double click on the menu
  // bar or the video).
  void ToggleFullScreen() override;
  // Heartbeat step 12: the menu and status bars hidden on the ride screen
  // while it rides, shown on every other page; a change is a layout change
  // the page follows at once. The ride screen also calls it when it starts
  // or ends riding, so the bars go with its own layout change. True when
  // the bars changed.
  bool UpdateBars() override;
  // Whether the start-up placement (the first show's step 9) is still
  // being kept against late answers of the window manager.
  bool KeepingStartPlacement() const { return fPlacement.Active; }

  // What the update installation asks of the window.
  void ClosePage() override;
  void OpenSettingsPage() override;
  void Quit() override;

  // Update installation (issue of the updates): hooks for the button.
  void SetUpdateHooks(TqtnUpdateHooks aHooks);
  // Called instead of starting the FE-C bridge program (tests); returns
  // whether it started.
  void SetBridgeStarter(std::function<bool()> aStart) { fBridgeStarter = std::move(aStart); }
  void SetBridgeExists(bool aExists) { fBridgeExists = aExists; }

  // State the tests read.
  bool Ready() const { return fAppReady; }
  std::uint8_t PageIndicator() const { return fPageIndicator; }
  std::int32_t ActiveSession() const { return fActiveSession; }
  bool OtherTrainer() const { return fOtherTrainer; }
  bool BlinkOn() const;
  // The status bar's text, whole; the label shows it elided when the bar
  // is too narrow for it.
  QString StatusText() const;
  QLabel* StatusTextLabel() const;
  std::int64_t InputIdle() const { return fInputIdle; }
  std::int64_t RidingIdle() const { return fRidingIdle; }
  QAction* FecBridgeAction() const { return fAcFecBridge; }
  QAction* HardwareAction() const { return fAcHardware; }
  QAction* InstallUpdatesAction() const { return fAcInstallUpdates; }
  // The page buttons (About, Settings, DORV, Video, Workout), left to right.
  const QList<QToolButton*>& PageButtons() const { return fPageButtons; }
  QWidget* NetworkPanel() const { return fPnlNetwork; }
  QToolButton* InstallUpdatesButton() const { return fSpbInstallUpdates; }
  QToolButton* TriggerUpdatesButton() const { return fSpbTriggerUpdates; }
  TqtnLamp* NetworkActivityLamp() const { return fShpNetworkActivity; }
  TTfrZelvoNetStatus* NetStatusFrame() const { return fNetStatus; }
  TfrAntStatus* AntStatusFrame() const { return fAntStatus; }
  TfrTrainerStatus* TrainerStatusFrame() const { return fTrainerStatus; }
  QWidget* MenuBar() const { return fPnlMenu; }
  QWidget* StatusBar() const { return fPnlStatus; }
  QLabel* VersionLabel() const { return fPnlVersion; }
  QWidget* MainPanel() const { return fPnlMain; }
  QTimer& HeartbeatTimer() { return fTimer; }
  bool BridgeStarted() const { return fBridgeStarted; }
  std::int32_t PeriodicUpdateCount() const { return fPeriodicCount; }

 protected:
  void AfterFirstShow() override;
  void BeforeChildChange() override;
  void AfterChildChange() override;
  void CanClosePage(QObject* aSender, bool& aCanClose) override;
  bool PageKeyPress(QChar aKey) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool event(QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;

 private:
  void BuildUi();
  void Subscribe();
  void OnUserChanged(const TqtnEventOnUserChanged& aEvent);
  void OnTrainerChanged(const TqtnEventOnTrainerChanged& aEvent);
  void ArbitrateAndShow();
  void ApplyCalibration(std::int32_t aSession);
  void UpdateButton();
  void IdleRule();
  void CheckHiddenCodes();
  // Opens the tools page once its wait after the code is over.
  void OpenToolsPageWhenDue();
  std::int64_t NowMs() const;
  void StartBridge();
  void ReleaseApplication();
  std::uint8_t IndicatorOf(TfrmProto* aPage) const;
  // The page button's action of a page (null: the page has none).
  QAction* PageAction(std::uint8_t aIndicator) const;
  // Presses the open page's button and releases the others.
  void SyncPageButtons();
  void ShowPage(std::uint8_t aIndicator, bool aCloseFirst);
  // The first show's step 9 and its keeping: until the window has held
  // that place (or full screen) for cPlacementQuietBeats heartbeats, every
  // heartbeat and every geometry or state event that finds it elsewhere
  // applies it again (at most cPlacementTries times): a window manager's
  // late or reordered answers to the first show do not leave the window
  // where they put it. The rider's first key or click ends the keeping.
  // The current page follows a layout change of this window now.
  void FollowPageLayout();
  // A full-screen switch was asked of the window system: its resizes during
  // the next cLayoutFollowBeats heartbeats are the program's own.
  void ExpectWindowLayout();
  void ApplyStartPlacement();
  // The minimum size (710 x 610), capped at the available area of the
  // screen the window is on; followed when the window moves to another
  // screen or that area changes.
  void FitMinimumSize();
  void FollowScreen();
  void WatchScreen();
  bool AtStartPlacement() const;
  void KeepStartPlacement(bool aHeartbeat);

  struct TStartPlacement {
    bool Active = false;
    bool FullScreen = false;
    QRect Geometry;  // when not full screen
    std::int32_t QuietBeats = 0;
    std::int32_t Tries = 0;
  };
  static constexpr std::int32_t cPlacementQuietBeats = 20;
  static constexpr std::int32_t cPlacementTries = 50;
  static constexpr std::int32_t cLayoutFollowBeats = 10;

  TqtnAppContext fContext;
  TStartPlacement fPlacement;
  QPointer<QWindow> fFollowedWindow;
  QMetaObject::Connection fScreenWatch;
  std::int32_t fLayoutBeats = 0;  // heartbeats left in which a resize is the program's
  bool fAppReady = false;
  bool fClosing = false;
  bool fAppFreed = false;
  QTimer fTimer;
  std::atomic<bool> fRaiseRequested{false};
  // What a minimised window comes back to (RaiseWindow): the states and
  // the normal geometry it had while it was last shown.
  Qt::WindowStates fShownStates = Qt::WindowNoState;
  QRect fShownGeometry;

  QWidget* fPnlMenu = nullptr;
  QWidget* fPnlMain = nullptr;
  QWidget* fPnlStatus = nullptr;
  QWidget* fPnlNetwork = nullptr;
  QLabel* fPnlVersion = nullptr;
  TqtnElidedLabel* fStatusText = nullptr;
  TqtnLamp* fShpNetworkActivity = nullptr;
  QToolButton* fSpbInstallUpdates = nullptr;
  QToolButton* fSpbTriggerUpdates = nullptr;
  TTfrZelvoNetStatus* fNetStatus = nullptr;
  TfrAntStatus* fAntStatus = nullptr;
  TfrTrainerStatus* fTrainerStatus = nullptr;
  QActionGroup* fPageActions = nullptr;
  QList<QToolButton*> fPageButtons;
  QAction *fAcAbout, *fAcUser, *fAcHardware, *fAcRlvPlay, *fAcWorkout, *fAcMyData, *fAcFecBridge,
      *fAcInstallUpdates, *fAcToggleForm, *fAcExit;

  std::uint8_t fPageIndicator = 0;
  TqtnTrainerStateRec fTrainerState;
  std::int32_t fVirtualSession = 0;
  std::int32_t fComputrainerSession = -1;
  std::int32_t fActiveSession = 0;
  yrn::TyrnAntSensorsState fAntSnapshot;
  TqtnDataUser fUser;
  bool fFullScreen = false;
  bool fCalibrationApplied = false;
  bool fBridgeExists = false;
  bool fBridgeStarted = false;
  bool fOtherTrainer = false;
  bool fDamageReported = false;
  std::string fTyped;
  // When the tools page is due (its code was typed; the clock's
  // milliseconds), -1 when none is.
  std::int64_t fToolsPageDue = -1;
  std::int64_t fInputIdle = 0;
  std::int64_t fRidingIdle = 0;
  std::int32_t fPeriodicCount = 0;
  std::int32_t fBlinkCounter = 0;
  bool fBlink = false;
  TqtnUpdateHooks fUpdates;
  std::function<bool()> fBridgeStarter;
  TqtnBridgePlaces fBridgePlaces;
};

}  // namespace qtn
