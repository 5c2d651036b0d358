// TfrmVideo_01: the ride screen, the page on which the rider chooses a
// route and rides it. Before a ride it shows the ride list with its filter
// panel, the route-folder tree, the ride's description, its profile strip,
// the start-position bar with its readouts and a small video preview; while
// riding only the video with the ride overlays and, when the rider stops
// pedalling, one large button that ends the ride.
//
// The ride flow lives here too: the trainer session the page rides on,
// choosing a ride and its start, a saved ride state to continue, starting
// (normally or in test mode), the trainer events while riding (screen
// state, race data, one ride-log point a second), finishing, resetting and
// closing.
//
// Services: everything comes from the application object the page is made
// on (the process-wide one by default): session table, data model,
// catalogue, segment performances, ride operations, race client, virtual
// trainer and the render engine (none when the program has no graphics
// device: the page then works without video). The renderer is called only
// while the page's video context exists and the engine runs; the selection
// is handed over once the video panel opens.
//
// The page rides its own clone of the chosen catalogue row; whenever it
// looks for the ride's saved state (a start, a finish, the close) it takes
// the clone again from the row as it is then (renamed, or saved since), so
// it never resumes or finishes another row's unfinished ride.
//
// A test ride never touches the rider's ride state: its log starts in
// memory with no live file, the saved state is neither read nor replaced,
// and it is offered again afterwards.
//
// A render thread that is slow is waited for (a busy cursor shows while a
// ride starts). One that stops answering (the engine gives up) undoes the
// start: the screen goes back to choosing, the log of the ride that never
// began is dropped (a continued ride's state stays to be continued) and the
// rider is told. Outside a start such a renderer is only logged: the page
// goes on without video until the thread answers again. The stored screen
// state always matches what shows, so Esc ends every ride that shows.
//
// UI thread only.
#pragma once

#include <QChar>
#include <QPointer>
#include <QVariantList>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/framework/page_proto.h"

class QAction;
class QFileSystemModel;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QSlider;
class QSplitter;
class QToolButton;
class QTreeView;

namespace qtn {

class TfrmRideList;
class TfrmRideListFilter;
class TqtnApplication;
class TqtnEventOnTrainerChanged;
class TqtnEventOnUserChanged;
class TqtnEventTrainer;
class TqtnEventVideoOpened;
class TqtnG3dManager;
class TqtnLamp;
class TqtnRlvRide;
class TqtnRideLog;
struct TqtnRideBrowserContext;

// Screen states.
enum : std::uint8_t {
  qtnScreenChoosing = 0,
  qtnScreenRiding = 1,
  qtnScreenStopped = 2,
  qtnScreenClosing = 3,
};

class TfrmVideo_01 final : public TfrmProto {
  Q_OBJECT

 public:
  class TRideProfilePb;

  // On the process-wide application object; raises
  // "TfrmVideo_01.FormCreate: no application" without one.
  TfrmVideo_01();
  explicit TfrmVideo_01(TqtnApplication& aApp, QWidget* aParent = nullptr);
  ~TfrmVideo_01() override;

  // Page hooks.
  bool PageKeyPress(QChar aKey) override;
  // Esc while riding (Esc never reaches PageKeyPress: it is a dialog key).
  bool PageKeyDown(int& aKey, Qt::KeyboardModifiers aShift) override;
  bool PageKeyUp(int& aKey, Qt::KeyboardModifiers aShift) override;
  void InitPage(const QVariantList& aParams) override;
  void FirstShow() override;
  void AfterFirstShow() override;
  void CanClosePage(QObject* aSender, bool& aCanClose) override;
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override;
  void Heartbeat(QObject* aSender) override;
  // The main window's bars or full screen: FollowLayout.
  void HostLayoutChanged() override;
  bool IsBusy() override;

  // The ride flow.
  void SetSession(std::int32_t aIndex);
  // Looks for a saved ride state of the chosen ride, taken again from its
  // row as the catalogue has it now (RetakeChosenRide).
  void CheckSavedState();
  void SelectRide(TqtnRlvRide* aRide, std::int32_t aPartIndex, bool aByDrag, bool aAtStart);
  // The chosen ride's row was edited in the list (renamed, its GPS flag
  // changed): while choosing, the page takes it again and looks again for
  // its saved state, so that "Continue ride" is offered only for an
  // unfinished ride the row as it is now owns, as a fresh choice of it
  // would show.
  void ChosenRowEdited(const TqtnRlvRide& aRow);
  void SetStartPosition(float aDistance, bool aKeepVideo, QObject* aSender);
  void PostRideToRenderer(bool aKeepVideo, TqtnRlvRide* aRide);
  void StartRide(bool aResume, bool aTestMode);
  void FinishRide(bool aKeepView, bool aReset);
  void SetScreenState(std::uint8_t aState, bool aKeepControls = false);
  // aEvent null: without a trainer event (always idle).
  void SendRaceData(const TqtnEventTrainer* aEvent);
  void WriteLogPoint(const TqtnEventTrainer& aEvent);
  void CreatePacers(bool aValidate);
  void OnTrainer(const TqtnEventTrainer& aEvent);
  void UpdateControls(QObject* aSender = nullptr);
  // The start bar's change, as if the rider moved it.
  void ApplyStartBar();
  // The spin button: up one metre forward, down ten metres back.
  void SpinPosition(bool aUp);
  // Sets the route folder (a change of the folder tree's path). Unsaved
  // ride edits are asked for first; kept, the folder stays.
  void SetRouteFolder(const QString& aPath);
  // Alt+Ctrl+R. Unsaved ride edits are asked for first; kept, nothing is
  // read again.
  void ReloadRideList();
  void ToggleFolderPanel();

  // State.
  std::uint8_t ScreenState() const { return fScreenState; }
  TqtnRlvRide* Ride() const { return fRide.get(); }
  TqtnRlvRide* PositionRide() const { return fPositionRide.get(); }
  const TqtnRlvRide* SourceRide() const { return fSourceRide; }
  std::int32_t PartIndex() const { return fPartIndex; }
  std::uint8_t StartAbility() const { return fStartAbility; }
  bool ResumeFlag() const { return fResume; }
  bool TestMode() const { return fTestMode; }
  bool Ready() const { return fReady; }
  bool FirstShown() const { return fFirstShown; }
  bool Busy() const { return fBusy; }
  std::int32_t CurrentSession() const { return fCurrentSession; }
  std::int32_t InitialSession() const { return fInitialSession; }
  std::uint64_t ContextHandle() const { return fContextHandle; }
  bool ResizePending() const { return fResizePending; }
  // The size and pixel ratio last given to the render context.
  QSize ContextSize() const { return fContextSize; }
  double ContextPixelRatio() const { return fContextRatio; }
  // The program changed the layout (its own screen state, the main window's
  // bars or full screen) or the video window its screen: the render context
  // takes the video panel's new size and pixel ratio now, before the render
  // thread draws its next frame. A resize by the rider or the window
  // manager waits for six quiet heartbeats instead.
  void FollowLayout();
  std::int32_t ResizeCount() const { return fResizeCount; }
  std::int32_t ResizeDoneCount() const { return fResizeDone; }
  bool PresenterToggle() const { return fPresenterToggle; }
  // The engine (null without a graphics device).
  TqtnG3dManager* Engine() const;
  TqtnApplication& App() const { return fApp; }
  TqtnRideLog& SessionLog() const;

  // Process-wide: the remembered width of the left panel (0 until set).
  static int& RememberedLeftWidth();

  // Embedded forms and controls.
  TfrmRideList* RideList() const { return fRideList; }
  TfrmRideListFilter* FilterPanel() const { return fFilter; }
  TRideProfilePb* ProfileStrip() const { return fProfile; }
  QWindow* VideoWindow() const { return fVideoWindow; }
  QWidget* VideoContainer() const { return fVideoContainer; }

  QSplitter* splMain = nullptr;
  QFrame* pnlLeft = nullptr;
  QFrame* pnlMain = nullptr;
  QFrame* pnlRlvDirCap = nullptr;
  QLabel* pnlRlvDirPath = nullptr;
  QToolButton* spbToggleRlvDir = nullptr;
  QSplitter* splLeft = nullptr;
  QFrame* pnlRlvDir = nullptr;
  QTreeView* stvRlvDirTree = nullptr;
  QFileSystemModel* fDirModel = nullptr;
  QFrame* pnlRideListHost = nullptr;
  QFrame* pnlUseOnlineMode = nullptr;
  QToolButton* btOnlineMode = nullptr;
  TqtnLamp* shpOnlineVideoMode = nullptr;
  QLabel* pnlOnlineVideoStatus = nullptr;
  QToolButton* btnRideAnother = nullptr;
  QFrame* pnlVideo = nullptr;
  QFrame* pnlMainStatus = nullptr;
  QPlainTextEdit* mmRideDescription = nullptr;
  QFrame* pnlCurrentProfile = nullptr;
  QFrame* pnlStatusRideControl = nullptr;
  QSlider* tbrStartPos = nullptr;
  TqtnLamp* shpHwAccel = nullptr;
  QLabel* pnlRideInfoDistCap = nullptr;
  QLabel* pnlRideInfoDist = nullptr;
  QToolButton* spbPositionDown = nullptr;
  QToolButton* spbPositionUp = nullptr;
  QLabel* pnlRideInfoPosCap = nullptr;
  QLabel* pnlRideInfoPos = nullptr;
  QLabel* pnlTimeCode = nullptr;
  QLabel* pnlRideInfoAltCap = nullptr;
  QLabel* pnlRideInfoAlt = nullptr;
  QLabel* pnlRideInfoGradeCap = nullptr;
  QLabel* pnlRideInfoGrade = nullptr;
  QFrame* pnlStatusControl = nullptr;
  QToolButton* spbRideRecall = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  QToolButton* spbGroupRide = nullptr;
  TqtnLamp* shpGroupRide = nullptr;
  QToolButton* btnacRideStartSim = nullptr;
  QToolButton* spbRide = nullptr;
  TqtnLamp* shpAvatars = nullptr;
  QToolButton* btnTestOneRide = nullptr;
  QToolButton* btnTst = nullptr;

  QAction* acToggleRlvDir = nullptr;
  QAction* acGroupRide = nullptr;
  QAction* acAvatarsChange = nullptr;
  QAction* acRideStartSim = nullptr;
  QAction* acRideDone = nullptr;
  QAction* acRideClear = nullptr;
  QAction* acRideContinue = nullptr;
  QAction* acTestRide = nullptr;
  QAction* acValidateRide = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  class TBusy;

  void SetSessionChecked(std::int32_t aIndex, bool aCheckState);
  // The saved ride state of the page's ride as it is (its unfinished ride
  // into the session's log).
  void LoadSavedState();
  // The catalogue's row the chosen ride was taken from, found by the row's
  // number (which its clones keep, and neither a rename nor a save of the
  // rides changes); null when the catalogue has it no more.
  const TqtnRlvRide* ChosenRow() const;
  // The page's ride taken again from its row, keeping the rider's start:
  // since the page took its copy the row may have been renamed, given
  // another place among the rows of its name by a save, or had its GPS
  // flag changed, and the row as it is now names its ride-state file. So
  // what the page does with the ride-state files after a save (the close
  // after Save at the unsaved-rides question, a start) it does for the row
  // as saved. Nothing when the catalogue has no such row.
  void RetakeChosenRide();
  // Where a fresh choice of the chosen ride starts: its chosen part's start.
  float FreshStartDistance() const;
  bool RidingKey(QChar aKey);
  void FormCreate();
  void BuildForm();
  void FirstSetUp();
  void OpenVideoPanel();
  // The native windows the video window's container brings: cleared by
  // the X server when a layout change moves or resizes them.
  void ClearNativeWindowsOnGeometryChange();
  void HandleResize();
  void ResizeContextNow();
  // The video panel's device pixels per logical pixel (its screen's).
  double VideoPixelRatio() const;
  void SetPresenter(int aKind);
  // Runs a hand-over to the renderer: while a ride starts its failure
  // passes on (and undoes the start); otherwise a renderer that does not
  // answer is logged and left behind.
  void HandOver(const std::function<void()>& aCall);
  // Back to choosing after a start that failed (see the unit's header).
  void UndoStart(bool aDropLiveFile);
  bool RendererLive() const;
  void ClearRendererRide(bool aKeepVideo);
  void StoreUserAndSave();
  void SizeLeftPanel();
  // The configured route folder in the folder caption.
  void ShowRouteFolder();
  void ShowFilterPanel(QWidget* aSender);
  void FilterChanged(QWidget* aSender);
  void OnVideoOpened(const TqtnEventVideoOpened& aEvent);
  void OnTrainerChanged(const TqtnEventOnTrainerChanged& aEvent);
  void OnUserChanged(const TqtnEventOnUserChanged&) {}
  void VideoDoubleClicked();
  void RunExportKey(int aKey);
  void ShowFolder(const QString& aFolder);
  bool VideoWindowEvent(QEvent* aEvent);

  TqtnApplication& fApp;
  std::unique_ptr<TqtnRideBrowserContext> fBrowserContext;
  TfrmRideList* fRideList = nullptr;
  TfrmRideListFilter* fFilter = nullptr;
  TRideProfilePb* fProfile = nullptr;
  QPointer<QWindow> fVideoWindow;
  QWidget* fVideoContainer = nullptr;

  std::uint64_t fContextHandle = 0;
  std::int32_t fCurrentSession = -1;
  std::int32_t fInitialSession = -1;
  std::uint8_t fScreenState = qtnScreenChoosing;
  std::unique_ptr<TqtnRlvRide> fRide;
  std::unique_ptr<TqtnRlvRide> fPositionRide;
  const TqtnRlvRide* fSourceRide = nullptr;  // the catalogue ride the clones came from
  std::int32_t fPartIndex = -1;
  std::uint8_t fStartAbility = 0;
  bool fResume = false;
  bool fReady = false;
  bool fFirstShown = false;
  bool fBusy = false;
  bool fTestMode = false;
  bool fStarting = false;  // StartRide is handing the ride over
  bool fResizePending = false;
  std::int32_t fResizeCount = 0;
  std::int32_t fResizeDone = 0;
  QSize fContextSize;  // the size last given to the render context
  double fContextRatio = 1.0;  // and its pixel ratio
  std::int32_t fHeartbeatCount = 0;
  bool fPresenterToggle = false;
  bool fWidthTracking = false;
  bool fSubscribed = false;
  bool fClosed = false;
  std::uint8_t fRaceOwnState = 0;  // what the page last reported: 2 ride data, 3 idle
};

}  // namespace qtn
