/*
 * The ride screen page: it builds its widgets in code, embeds the ride browser (list and filter)
 * and a native video window drawn by the render engine, and runs the ride flow: choosing a ride
 * and a start position, starting it (fresh, continued or as a test), following trainer events
 * while riding, and finishing. fScreenState (choosing, riding, stopped) decides which panels show
 * and which presenter the renderer uses. fRide is the page's own clone of the chosen catalogue row
 * (fSourceRide), and fPositionRide a second clone that follows the trainer's distance for the
 * log's positions. fBusy, set through TBusy, silences the slider and folder-tree handlers while
 * the page changes them itself; calls to the render thread go through HandOver, which lets a
 * no-answer error out only during a start so the start can undo itself.
 */
#include "pages/ride_screen/ride_screen_page.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/core/application.h"
#include "app/core/ride_operations.h"
#include "app/core/unsaved_rides.h"
#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "app/framework/page_host.h"
#include "app/framework/plain_text.h"
#include "devices/virtual/virtual_trainer.h"
#include "pages/ride_screen/ride_screen_profile.h"
#include "pages/ridebrowser/ride_browser_context.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_list_filter.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/lamp.h"
#include "render/engine/g3d_manager.h"
#include "render/gl/qt_gl_platform.h"
#include "render/overlays/presenters.h"
#include "ridedata/catalogue/ride_filter.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/media/media_utils.h"
#include "ridedata/model/data_model.h"
#include "ridedata/physics/power_model.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"
#include "support/platform/program_log.h"
#include "support/text/date_time.h"
#include "support/text/display_texts.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// The slider's resolution: a value v stands for the distance length * v / 10000.
constexpr int cStartBarMax = 10000;
constexpr int cResizeHeartbeats = 5;  // the resize runs once the count exceeds this
// Send intervals given to the race client: 10 while the rider is alone or idle, 1 while riding
// with another rider near.
constexpr std::uint8_t cIntervalIdle = 10;
constexpr std::uint8_t cIntervalNear = 1;
// The page's own race states; state 2 makes IsBusy true.
constexpr std::uint8_t qtnRaceOwnRideData = 2;
constexpr std::uint8_t qtnRaceOwnIdle = 3;

// Presenter kinds.
enum : int { cPresenterNone = 0, cPresenterEdit = 1, cPresenterBasic = 2, cPresenterUniversal = 3 };

// The "\r\n" puts the large button's caption on two lines.
const char* const cCaptionDone = "START PEDALING\r\nOR CLICK HERE TO GO BACK AND SELECT ANOTHER RIDE";
const char* const cNoVideo = "No video opened";
const char* const cStartFailed =
    "The ride could not start: the video display stopped responding.\n\n"
    "Your computer may be too busy. Close other programs, then start the ride again. "
    "If this keeps happening, restart Zelvo.";

QFrame* Panel(const char* aName, QWidget* aParent) {
  auto* lPanel = new QFrame(aParent);
  lPanel->setObjectName(aName);
  return lPanel;
}

QLabel* Label(const char* aName, const QString& aText, QWidget* aParent) {
  auto* lLabel = qtnNewLabel(aText, aParent);
  lLabel->setObjectName(aName);
  return lLabel;
}

// Text-only; with aFollowVisible the button also shows and hides with its action.
QToolButton* Button(const char* aName, QWidget* aParent, QAction* aAction = nullptr, bool aFollowVisible = false) {
  auto* lButton = new QToolButton(aParent);
  lButton->setObjectName(aName);
  lButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  if (aAction) {
    // A button that shows and hides with its action, or one that only takes
    // its text, hint and enabled state.
    if (aFollowVisible)
      qtnBindActionButton(lButton, aAction);
    else
      lButton->setDefaultAction(aAction);
  }
  return lButton;
}

// A null lamp is ignored.
void SetLamp(TqtnLamp* aLamp, const QColor& aColor, const QString& aHint) {
  if (!aLamp) return;
  aLamp->SetColor(aColor);
  aLamp->setToolTip(aHint);
}

// The UTC time now, read directly from the system clock.
yrn::TDateTime UtcNow() {
  // TDateTime counts days from 30 December 1899, so 25569 days in milliseconds are added to the
  // Unix milliseconds: the Unix epoch itself becomes 2,209,161,600,000 ms, day 25569.
  const auto lMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // 25569 days from 30 December 1899 to 1 January 1970.
  return yrn::yrnMillisecondsToDateTime(lMs + 25569LL * 86400000LL);
}

// When aLow exceeds aHigh, aLow wins: Clamp(5, 1, 0.5) is 1, so a ride shorter than 1 still gets
// position 1.
float Clamp(float aValue, float aLow, float aHigh) { return std::max(aLow, std::min(aValue, aHigh)); }

}  // namespace

// Sets busy for a scope and clears it on every way out.
class TfrmVideo_01::TBusy {
 public:
  // The earlier value is restored, so a nested TBusy leaves the page busy until the outer one
  // ends, on a throw as well.
  explicit TBusy(TfrmVideo_01& aPage) : fPage(aPage), fWas(aPage.fBusy) { fPage.fBusy = true; }
  ~TBusy() { fPage.fBusy = fWas; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  TfrmVideo_01& fPage;
  bool fWas;
};

// One width for every page of the process; 0 until SizeLeftPanel first picks one.
int& TfrmVideo_01::RememberedLeftWidth() {
  static int sWidth = 0;
  return sWidth;
}

// Throws before the page is built when there is no application.
static TqtnApplication& ProcessApplication() {
  TqtnApplication* lApp = qtnApplication();
  if (lApp == nullptr) throw std::runtime_error("TfrmVideo_01.FormCreate: no application");
  return *lApp;
}

TfrmVideo_01::TfrmVideo_01() : TfrmVideo_01(ProcessApplication()) {}

// FormCreate builds and wires everything here, so the page is complete once constructed.
TfrmVideo_01::TfrmVideo_01(TqtnApplication& aApp, QWidget* aParent) : TfrmProto(aParent), fApp(aApp) {
  FormCreate();
}

// Child widgets would be deleted by QWidget's destructor only after the members, fBrowserContext
// among them, are gone; the ride list and filter hold that context, so they are deleted here
// first, after their callbacks into this page are cut. The engine is stopped before the video
// window goes.
TfrmVideo_01::~TfrmVideo_01() {
  if (fSubscribed && yrn::yrnEventServer() != nullptr) yrn::yrnEventServer()->Unsubscribe(this);
  // The render thread must let go of the window before it goes.
  if (fContextHandle != 0) {
    if (TqtnG3dManager* lEngine = Engine()) lEngine->Stop();
    fContextHandle = 0;
  }
  if (fVideoWindow) fVideoWindow->removeEventFilter(this);
  // The embedded forms hold the browser context: they go before it does.
  if (fRideList) {
    fRideList->OnRideSelected = nullptr;
    fRideList->OnRideChanged = nullptr;
  }
  delete fRideList;
  fRideList = nullptr;
  delete fFilter;
  fFilter = nullptr;
}

// Null when the application has no engine; every caller checks.
TqtnG3dManager* TfrmVideo_01::Engine() const { return fApp.Renderer().Engine(); }

// Throws without a session, so callers inside a try undo or report instead.
TqtnRideLog& TfrmVideo_01::SessionLog() const {
  if (fCurrentSession < 0) throw std::runtime_error("TfrmVideo_01: no session");
  return fApp.Sessions().GetRideLog(fCurrentSession);
}

// ---- creation ----------------------------------------------------------------

void TfrmVideo_01::BuildForm() {
  // The object names match the field names.
  setObjectName("frmVideo_01");
  auto* lLayout = new QHBoxLayout(this);
  lLayout->setContentsMargins(0, 0, 0, 0);
  splMain = new QSplitter(Qt::Horizontal, this);
  splMain->setObjectName("splMain");
  splMain->setHandleWidth(16);
  // Neither splitter panel can be dragged down to nothing.
  splMain->setChildrenCollapsible(false);
  lLayout->addWidget(splMain);

  // Actions.
  auto lAction = [this](const char* aName) {
    auto* lAct = new QAction(this);
    lAct->setObjectName(aName);
    return lAct;
  };
  acToggleRlvDir = lAction("acToggleRlvDir");
  acGroupRide = lAction("acGroupRide");
  acAvatarsChange = lAction("acAvatarsChange");
  acRideStartSim = lAction("acRideStartSim");
  acRideDone = lAction("acRideDone");
  acRideClear = lAction("acRideClear");
  acRideContinue = lAction("acRideContinue");
  acTestRide = lAction("acTestRide");
  acValidateRide = lAction("acValidateRide");

  // The left panel.
  pnlLeft = Panel("pnlLeft", splMain);
  pnlLeft->setAutoFillBackground(true);
  QPalette lPalette = pnlLeft->palette();
  lPalette.setColor(QPalette::Window, QColor(243, 243, 243));
  pnlLeft->setPalette(lPalette);
  auto* lLeft = new QVBoxLayout(pnlLeft);
  lLeft->setContentsMargins(0, 0, 0, 0);
  lLeft->setSpacing(0);
  pnlRlvDirCap = Panel("pnlRlvDirCap", pnlLeft);
  pnlRlvDirCap->setFixedHeight(32);
  auto* lCap = new QHBoxLayout(pnlRlvDirCap);
  lCap->setContentsMargins(6, 0, 0, 0);
  pnlRlvDirPath = Label("pnlRlvDirPath", QString(), pnlRlvDirCap);
  // A long folder is cut by the panel, not widening it (the whole folder
  // in its tooltip).
  pnlRlvDirPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lCap->addWidget(pnlRlvDirPath, 1);
  spbToggleRlvDir = Button("spbToggleRlvDir", pnlRlvDirCap, acToggleRlvDir);
  lCap->addWidget(spbToggleRlvDir);
  // A click released on the folder caption or path toggles the folder panel (see eventFilter).
  pnlRlvDirCap->installEventFilter(this);
  pnlRlvDirPath->installEventFilter(this);
  lLeft->addWidget(pnlRlvDirCap);

  splLeft = new QSplitter(Qt::Vertical, pnlLeft);
  splLeft->setObjectName("splLeft");
  splLeft->setHandleWidth(7);
  splLeft->setChildrenCollapsible(false);
  lLeft->addWidget(splLeft, 1);
  pnlRlvDir = Panel("pnlRlvDir", splLeft);
  pnlRlvDir->setMinimumHeight(100);
  auto* lDir = new QVBoxLayout(pnlRlvDir);
  lDir->setContentsMargins(0, 0, 0, 0);
  stvRlvDirTree = new QTreeView(pnlRlvDir);
  stvRlvDirTree->setObjectName("stvRlvDirTree");
  // Directories only, from the file-system root.
  fDirModel = new QFileSystemModel(this);
  fDirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  fDirModel->setRootPath("/");
  stvRlvDirTree->setModel(fDirModel);
  stvRlvDirTree->setRootIndex(fDirModel->index("/"));
  stvRlvDirTree->setRootIsDecorated(false);
  stvRlvDirTree->setHeaderHidden(true);
  // Only the name column is shown.
  for (int i = 1; i < fDirModel->columnCount(); ++i) stvRlvDirTree->hideColumn(i);
  lDir->addWidget(stvRlvDirTree);
  pnlRideListHost = Panel("pnlRideListHost", splLeft);
  auto* lHost = new QVBoxLayout(pnlRideListHost);
  lHost->setContentsMargins(0, 0, 0, 0);
  lHost->setSpacing(0);
  pnlUseOnlineMode = Panel("pnlUseOnlineMode", pnlRideListHost);
  auto* lOnline = new QHBoxLayout(pnlUseOnlineMode);
  lOnline->setContentsMargins(4, 2, 4, 2);
  btOnlineMode = Button("btOnlineMode", pnlUseOnlineMode);
  btOnlineMode->setText("Streaming");
  btOnlineMode->setToolTip("Play video from Internet");
  shpOnlineVideoMode = new TqtnLamp(pnlUseOnlineMode, cqtnLime);
  shpOnlineVideoMode->setObjectName("shpOnlineVideoMode");
  pnlOnlineVideoStatus = Label("pnlOnlineVideoStatus", QString(), pnlUseOnlineMode);
  lOnline->addWidget(btOnlineMode);
  lOnline->addWidget(shpOnlineVideoMode);
  lOnline->addWidget(pnlOnlineVideoStatus, 1);
  // Extra height goes to the ride list, not the folder tree.
  splLeft->setStretchFactor(0, 0);
  splLeft->setStretchFactor(1, 1);

  // The main panel.
  pnlMain = Panel("pnlMain", splMain);
  auto* lMain = new QVBoxLayout(pnlMain);
  lMain->setContentsMargins(0, 0, 0, 0);
  lMain->setSpacing(0);
  // Shown and hidden with acRideDone, so the large button appears exactly when that action is
  // visible.
  btnRideAnother = Button("btnRideAnother", pnlMain, acRideDone, true);
  btnRideAnother->setFixedHeight(60);
  btnRideAnother->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QFont lBig = btnRideAnother->font();
  lBig.setBold(true);
  lBig.setPointSize(14);
  btnRideAnother->setFont(lBig);
  lMain->addWidget(btnRideAnother);
  pnlVideo = Panel("pnlVideo", pnlMain);
  pnlVideo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* lVideo = new QVBoxLayout(pnlVideo);
  lVideo->setContentsMargins(0, 0, 0, 0);
  // pnlVideo's Resize events mark a context resize pending.
  pnlVideo->installEventFilter(this);
  lMain->addWidget(pnlVideo, 1);

  pnlMainStatus = Panel("pnlMainStatus", pnlMain);
  pnlMainStatus->setFixedHeight(415);
  pnlMainStatus->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* lStatus = new QVBoxLayout(pnlMainStatus);
  lStatus->setContentsMargins(0, 0, 0, 0);
  lStatus->setSpacing(2);
  mmRideDescription = new QPlainTextEdit(pnlMainStatus);
  mmRideDescription->setObjectName("mmRideDescription");
  mmRideDescription->setReadOnly(true);
  mmRideDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Focus and hover on the description hide the profile (see eventFilter).
  mmRideDescription->installEventFilter(this);
  lStatus->addWidget(mmRideDescription, 1);
  pnlCurrentProfile = Panel("pnlCurrentProfile", pnlMainStatus);
  pnlCurrentProfile->setFixedHeight(192);
  lStatus->addWidget(pnlCurrentProfile);

  pnlStatusRideControl = Panel("pnlStatusRideControl", pnlMainStatus);
  auto* lRideControl = new QVBoxLayout(pnlStatusRideControl);
  lRideControl->setContentsMargins(4, 2, 4, 2);
  tbrStartPos = new QSlider(Qt::Horizontal, pnlStatusRideControl);
  tbrStartPos->setObjectName("tbrStartPos");
  tbrStartPos->setRange(0, cStartBarMax);
  tbrStartPos->setTickPosition(QSlider::NoTicks);
  lRideControl->addWidget(tbrStartPos);
  // The readouts in two rows (distance and position above altitude and
  // grade), each caption and value at their own width: the main panel needs
  // no more width than its buttons.
  auto* lReadouts = new QGridLayout();
  lReadouts->setContentsMargins(0, 0, 0, 0);
  lReadouts->setVerticalSpacing(0);
  lRideControl->addLayout(lReadouts);
  shpHwAccel = new TqtnLamp(pnlStatusRideControl, cqtnSilver);
  shpHwAccel->setObjectName("shpHwAccel");
  shpHwAccel->setFixedSize(14, 14);
  // A green value label at least 90 px wide, starting at "0".
  auto lValue = [&](const char* aName) {
    QLabel* lLabel = Label(aName, "0", pnlStatusRideControl);
    QPalette lValuePalette = lLabel->palette();
    lValuePalette.setColor(QPalette::WindowText, QColor(0, 160, 0));
    lLabel->setPalette(lValuePalette);
    lLabel->setMinimumWidth(90);
    return lLabel;
  };
  pnlRideInfoDistCap = Label("pnlRideInfoDistCap", QString(), pnlStatusRideControl);
  pnlRideInfoDist = lValue("pnlRideInfoDist");
  spbPositionDown = Button("spbPositionDown", pnlStatusRideControl);
  spbPositionDown->setArrowType(Qt::DownArrow);
  spbPositionDown->setToolButtonStyle(Qt::ToolButtonIconOnly);
  spbPositionUp = Button("spbPositionUp", pnlStatusRideControl);
  spbPositionUp->setArrowType(Qt::UpArrow);
  spbPositionUp->setToolButtonStyle(Qt::ToolButtonIconOnly);
  pnlRideInfoPosCap = Label("pnlRideInfoPosCap", QString(), pnlStatusRideControl);
  pnlRideInfoPos = lValue("pnlRideInfoPos");
  pnlTimeCode = lValue("pnlTimeCode");
  pnlTimeCode->hide();
  pnlRideInfoAltCap = Label("pnlRideInfoAltCap", QString(), pnlStatusRideControl);
  pnlRideInfoAlt = lValue("pnlRideInfoAlt");
  pnlRideInfoGradeCap = Label("pnlRideInfoGradeCap", QString(), pnlStatusRideControl);
  pnlRideInfoGrade = lValue("pnlRideInfoGrade");
  auto* lSpin = new QHBoxLayout();
  lSpin->setContentsMargins(0, 0, 0, 0);
  lSpin->setSpacing(2);
  lSpin->addWidget(spbPositionDown);
  lSpin->addWidget(spbPositionUp);
  // Row 0 holds the lamp, distance, position arrows, position and time code; row 1 puts altitude
  // and grade under the distance and position columns; column 7 takes the spare width.
  lReadouts->addWidget(shpHwAccel, 0, 0);
  lReadouts->addWidget(pnlRideInfoDistCap, 0, 1);
  lReadouts->addWidget(pnlRideInfoDist, 0, 2);
  lReadouts->addLayout(lSpin, 0, 3);
  lReadouts->addWidget(pnlRideInfoPosCap, 0, 4);
  lReadouts->addWidget(pnlRideInfoPos, 0, 5);
  lReadouts->addWidget(pnlTimeCode, 0, 6);
  lReadouts->addWidget(pnlRideInfoAltCap, 1, 1);
  lReadouts->addWidget(pnlRideInfoAlt, 1, 2);
  lReadouts->addWidget(pnlRideInfoGradeCap, 1, 4);
  lReadouts->addWidget(pnlRideInfoGrade, 1, 5);
  lReadouts->setColumnStretch(7, 1);
  lStatus->addWidget(pnlStatusRideControl);

  pnlStatusControl = Panel("pnlStatusControl", pnlMainStatus);
  pnlStatusControl->setFixedHeight(32);
  auto* lControl = new QHBoxLayout(pnlStatusControl);
  lControl->setContentsMargins(4, 0, 4, 0);
  spbRideRecall = Button("spbRideRecall", pnlStatusControl, acRideContinue);
  SpeedButton2 = Button("SpeedButton2", pnlStatusControl, acRideClear);
  spbRide = Button("spbRide", pnlStatusControl, acAvatarsChange);
  shpAvatars = new TqtnLamp(pnlStatusControl, cqtnBlue);
  shpAvatars->setObjectName("shpAvatars");
  btnTestOneRide = Button("btnTestOneRide", pnlStatusControl);
  btnTestOneRide->setText("MakeTCX");
  btnTst = Button("btnTst", pnlStatusControl);
  spbGroupRide = Button("spbGroupRide", pnlStatusControl, acGroupRide);
  shpGroupRide = new TqtnLamp(pnlStatusControl, cqtnGrey);
  shpGroupRide->setObjectName("shpGroupRide");
  // Shown and hidden with acRideStartSim.
  btnacRideStartSim = Button("btnacRideStartSim", pnlStatusControl, acRideStartSim, true);
  lControl->addWidget(spbRideRecall);
  lControl->addWidget(SpeedButton2);
  lControl->addWidget(spbRide);
  lControl->addWidget(shpAvatars);
  lControl->addWidget(btnTestOneRide);
  lControl->addWidget(btnTst);
  lControl->addStretch(1);
  lControl->addWidget(spbGroupRide);
  lControl->addWidget(shpGroupRide);
  lControl->addWidget(btnacRideStartSim);
  // These are built and wired but not shown.
  for (QWidget* lHidden : std::initializer_list<QWidget*>{spbRide, shpAvatars, btnTst}) lHidden->hide();
  lStatus->addWidget(pnlStatusControl);
  lMain->addWidget(pnlMainStatus);

  // When the window grows the left panel keeps its width and the main panel takes the rest.
  splMain->setStretchFactor(0, 0);
  splMain->setStretchFactor(1, 1);
}

void TfrmVideo_01::FormCreate() {
  BuildForm();
  // 1.
  FlattenPanels({});
  fFirstShown = false;
  SetLamp(shpHwAccel, cqtnSilver, cNoVideo);

  // The services of the ride browser.
  fBrowserContext = std::make_unique<TqtnRideBrowserContext>();
  // The context must exist before the filter and the list, which take it by reference; its
  // services point into the application.
  fBrowserContext->Dir = &fApp.RideDir();
  fBrowserContext->PeerState = &fApp.RaceClient().PeerState();
  fBrowserContext->Events = &fApp.EventServer();
  fBrowserContext->MainData = &fApp.MainData();
  // Read from the current user at every call, so a change of units shows without rebuilding the
  // browser.
  fBrowserContext->Metric = [this] { return fApp.MainData().User().Metric; };
  fBrowserContext->RideStateFolder =
      fApp.Folders().GetUserRideStateDirectory(fApp.MainData().User().NetIdText());

  // 2. The filter panel over the main panel.
  fFilter = new TfrmRideListFilter(*fBrowserContext, pnlMain);
  // The filter is a child of pnlMain outside any layout: hidden at the top left until
  // ShowFilterPanel raises and sizes it over the main panel.
  fFilter->move(0, 0);
  fFilter->hide();
  fFilter->OnFilterChanged = [this](QWidget* aSender) { FilterChanged(aSender); };

  // 3. The ride list.
  fRideList = new TfrmRideList(*fBrowserContext, pnlRideListHost);
  // pnlUseOnlineMode was made without a layout slot; added after the list it sits below it.
  static_cast<QVBoxLayout*>(pnlRideListHost->layout())->addWidget(fRideList, 1);
  static_cast<QVBoxLayout*>(pnlRideListHost->layout())->addWidget(pnlUseOnlineMode);
  fRideList->OnRideSelected = [this](TfrmRideList&, TqtnRlvRide* aRide, std::int32_t aPartIndex, bool aByDrag,
                                     bool aAtStart) {
    qtnGuardedCall("TfrmVideo_01.SelectRide", [&] { SelectRide(aRide, aPartIndex, aByDrag, aAtStart); });
  };
  fRideList->OnRideChanged = [this](TqtnRlvRide& aRide) {
    qtnGuardedCall("TfrmVideo_01.ChosenRowEdited", [&] { ChosenRowEdited(aRide); });
  };
  fRideList->OnFilterAdvanced = [this](QWidget* aSender) { ShowFilterPanel(aSender); };

  // 4. Captions and hints.
  acToggleRlvDir->setText(QString::fromUtf8("\u25BC"));
  // The arrow turns to ▲ while the folder panel is open.
  acToggleRlvDir->setToolTip("Select RLV folder");
  acGroupRide->setText("Group ride");
  acAvatarsChange->setText("Avatars");
  acAvatarsChange->setToolTip("Change avatars display");
  acRideStartSim->setText("Test mode");
  acRideStartSim->setToolTip("Test system performance using simulated rider");
  acRideDone->setText(cCaptionDone);
  acRideClear->setText("Reset ride");
  acRideClear->setToolTip("Saves your performances and starts new ride");
  acRideContinue->setText("Continue ride");
  acRideContinue->setToolTip("Continue ride from saved state");
  acTestRide->setText("Create pacers");
  acTestRide->setVisible(false);
  acValidateRide->setVisible(false);
  pnlRideInfoDistCap->setText("Dist: ");
  pnlRideInfoPosCap->setText("Pos: ");
  pnlRideInfoAltCap->setText("Alt: ");
  pnlRideInfoGradeCap->setText("Grade: ");

  // 5.
  pnlRlvDir->hide();
  // The profile fills pnlCurrentProfile.
  fProfile = new TRideProfilePb(pnlCurrentProfile);
  auto* lProfileLayout = new QVBoxLayout(pnlCurrentProfile);
  lProfileLayout->setContentsMargins(0, 0, 0, 0);
  lProfileLayout->addWidget(fProfile);
  btnTestOneRide->hide();
  mmRideDescription->clear();

  // Wiring.
  connect(acToggleRlvDir, &QAction::triggered, this, qtnGuarded("TfrmVideo_01.acToggleRlvDir", [this] {
            ToggleFolderPanel();
          }));
  // The lamp's colour follows the engine's flag in UpdateControls.
  connect(acGroupRide, &QAction::triggered, this, qtnGuarded("TfrmVideo_01.acGroupRide", [this] {
            if (TqtnG3dManager* lEngine = Engine()) lEngine->fGroupRide = !lEngine->fGroupRide.load();
            UpdateControls();
          }));
  // The test mode passes fResume, but StartRide never resumes a test ride.
  connect(acRideStartSim, &QAction::triggered, this,
          qtnGuarded("TfrmVideo_01.acRideStartSim", [this] { StartRide(fResume, true); }));
  connect(acRideContinue, &QAction::triggered, this,
          qtnGuarded("TfrmVideo_01.acRideContinue", [this] { StartRide(fResume, false); }));
  connect(acRideDone, &QAction::triggered, this,
          qtnGuarded("TfrmVideo_01.acRideDone", [this] { FinishRide(false, false); }));
  // After the reset the position is taken from the slider that SetScreenState's UpdateControls
  // set.
  connect(acRideClear, &QAction::triggered, this, qtnGuarded("TfrmVideo_01.acRideClear", [this] {
            FinishRide(false, true);
            ApplyStartBar();
          }));
  connect(acTestRide, &QAction::triggered, this,
          qtnGuarded("TfrmVideo_01.acTestRide", [this] { CreatePacers(false); }));
  connect(acValidateRide, &QAction::triggered, this,
          qtnGuarded("TfrmVideo_01.acValidateRide", [this] { CreatePacers(true); }));
  // UpdateControls blocks the slider's signals when it sets the value, and ApplyStartBar returns
  // while fBusy, so only the rider's moves reach it.
  connect(tbrStartPos, &QSlider::valueChanged, this,
          qtnGuarded("TfrmVideo_01.tbrStartPos", [this](int) { ApplyStartBar(); }));
  connect(spbPositionUp, &QToolButton::clicked, this,
          qtnGuarded("TfrmVideo_01.spbPosition", [this] { SpinPosition(true); }));
  connect(spbPositionDown, &QToolButton::clicked, this,
          qtnGuarded("TfrmVideo_01.spbPosition", [this] { SpinPosition(false); }));
  // Choosing the streaming mode drops the chosen ride and the renderer's.
  connect(btOnlineMode, &QToolButton::clicked, this, qtnGuarded("TfrmVideo_01.btOnlineMode", [this] {
            SelectRide(nullptr, -1, false, false);
            ClearRendererRide(false);
          }));
  // The static toggle is shared by every page: each click alternates between 0 and the smaller of
  // 10,000 and length - 1.
  connect(btnTst, &QToolButton::clicked, this, qtnGuarded("TfrmVideo_01.btnTst", [this] {
            static bool sToggle = false;
            if (fBusy || !fRide) return;
            sToggle = !sToggle;
            SetStartPosition(sToggle ? std::min(10000.0f, fRide->Length() - 1) : 0.0f, true, btnTst);
          }));
  // Only after FirstSetUp sets fReady and outside a TBusy scope, so the page's own ShowFolder
  // selections do not change the route folder.
  connect(stvRlvDirTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          qtnGuarded("TfrmVideo_01.stvRlvDirTree", [this](const QModelIndex& aCurrent, const QModelIndex&) {
            if (fReady && !fBusy) SetRouteFolder(fDirModel->filePath(aCurrent));
          }));
  // Tracked only from the end of FirstSetUp on, so the page's own first sizing does not count as
  // the rider's width.
  connect(splMain, &QSplitter::splitterMoved, this, [this](int, int) {
    if (fWidthTracking) RememberedLeftWidth() = pnlLeft->width();
  });
  UpdateControls();
}

// ---- hooks -------------------------------------------------------------------

void TfrmVideo_01::InitPage(const QVariantList& aParams) {
  // The first parameter is the session index, 0 without one; SetSession closes earlier log files
  // and clears the new session's log.
  TfrmProto::InitPage(aParams);
  fInitialSession = aParams.isEmpty() ? 0 : aParams.at(0).toInt();
  SetSession(fInitialSession);
}

void TfrmVideo_01::FirstShow() {
  // fSubscribed tells the destructor that there is something to unsubscribe.
  TfrmProto::FirstShow();
  yrn::TyrnEventServerMainThreadBase& lServer = fApp.EventServer();
  lServer.Subscribe(this, &TfrmVideo_01::OnTrainer);
  lServer.Subscribe(this, &TfrmVideo_01::OnTrainerChanged);
  lServer.Subscribe(this, &TfrmVideo_01::OnUserChanged);
  lServer.Subscribe(this, &TfrmVideo_01::OnVideoOpened);
  fSubscribed = true;
}

void TfrmVideo_01::AfterFirstShow() {
  // fFirstShown set last gates Heartbeat until the set-up is done.
  TfrmProto::AfterFirstShow();
  FirstSetUp();
  fApp.RaceSendIdle();  // own state 3 with no route, interval 10
  fRaceOwnState = qtnRaceOwnIdle;
  fFirstShown = true;
}

void TfrmVideo_01::FirstSetUp() {
  // 1.
  const TqtnDataUser lUser = fApp.MainData().User();
  // The stored filter is applied only when the rider keeps the list.
  if (lUser.PreserveRideList && !lUser.RideListFilter.empty()) {
    try {
      TqtnRlvRideFilterRec lFilter;
      lFilter.FromXml(lUser.RideListFilter);
      fApp.RideDir().ApplyFilter(lFilter);
    } catch (const std::exception&) {
      // A damaged stored filter leaves the catalogue's own.
    }
  }
  {
    // Busy while the set-up selects the folder and refreshes the list, so no handler reacts to the
    // page's own changes.
    TBusy lBusy(*this);
    // 2.
    qtnSetMinModelGrade(cDefaultMinModelGrade);
    // The engine idles while the rider chooses.
    if (TqtnG3dManager* lEngine = Engine()) lEngine->fRideIdle = (fScreenState == qtnScreenChoosing);
    // 3.
    setUpdatesEnabled(false);
    // Updates come back on before the scan's error is rethrown.
    acRideStartSim->setVisible(true);
    try {
      fApp.ScanVideoFolder();
    } catch (...) {
      setUpdatesEnabled(true);
      throw;
    }
    const std::string lFolder = fApp.MainData().ReadConfig().VideoFolder;
    std::error_code lError;
    // The error_code form does not throw; an empty or missing folder selects the root and opens
    // the folder panel so the rider can pick one.
    const bool lExists = !lFolder.empty() && fs::is_directory(lFolder, lError);
    ShowFolder(lExists ? QString::fromStdString(lFolder) : QStringLiteral("/"));
    if (!lExists) pnlRlvDir->show();
    setUpdatesEnabled(true);
    // 4.
    SizeLeftPanel();
    // 5.
    fRideList->Refresh(false);
    // The folder panel opens also when the filter leaves no ride to show.
    if (fApp.RideDir().FilteredRides().empty()) pnlRlvDir->show();
    CheckSavedState();
    SetScreenState(qtnScreenChoosing);
    // 6.
    fReady = true;
    // fReady goes on before the video panel opens; from now on folder-tree selections change the
    // route folder.
    OpenVideoPanel();
  }
  fWidthTracking = true;
  fFilter->FormRefresh();
  // The arrow matches whether the set-up left the folder panel open.
  acToggleRlvDir->setText(pnlRlvDir->isVisible() ? QString::fromUtf8("\u25B2") : QString::fromUtf8("\u25BC"));
}

void TfrmVideo_01::SizeLeftPanel() {
  // The first width is 860 px on a page wider than 1399 px, else half the parent's width, and it
  // is remembered.
  int lWidth = RememberedLeftWidth();
  if (lWidth <= 0) {
    const QWidget* lParent = parentWidget() ? parentWidget() : this;
    lWidth = width() > 1399 ? 860 : lParent->width() / 2;
    RememberedLeftWidth() = lWidth;
  }
  // The main panel keeps the width its buttons and readouts need: the list
  // gives way. The remembered width stays the rider's, for a larger window.
  if (QLayout* lLayout = pnlMain->layout()) lLayout->activate();
  // The layout is activated first so the main panel's minimum size is current. Example: a 1200 px
  // splitter, a 16 px handle and a 500 px minimum leave room for 684; a remembered 860 shows as
  // 684 and the main panel gets 500.
  const int lTotal = splMain->width();
  const int lRoom = lTotal - splMain->handleWidth() - pnlMain->minimumSizeHint().width();
  const int lShown = std::max(1, std::min(lWidth, lRoom));
  splMain->setSizes({lShown, std::max(1, lTotal - lShown - splMain->handleWidth())});
}

void TfrmVideo_01::ShowFolder(const QString& aFolder) {
  // A folder the model does not know yet leaves the tree selection as it is.
  const QModelIndex lIndex = fDirModel->index(aFolder);
  if (lIndex.isValid()) {
    stvRlvDirTree->setCurrentIndex(lIndex);
    stvRlvDirTree->scrollTo(lIndex);
  }
  // The caption shows the configured folder, not aFolder: after "/" was chosen for an empty
  // setting, it stays empty.
  ShowRouteFolder();
}

void TfrmVideo_01::ShowRouteFolder() {
  // Shortened to cqtnShownDescriptionChars; the tool tip holds the same text.
  const QString lFolder = qtnShownText(fApp.MainData().ReadConfig().VideoFolder, cqtnShownDescriptionChars);
  pnlRlvDirPath->setText(lFolder);
  pnlRlvDirPath->setToolTip(qtnPlainToolTip(lFolder));
}

void TfrmVideo_01::CanClosePage(QObject* aSender, bool& aCanClose) {
  // The ride is finished before the base decides whether the page may close.
  qtnSetMinModelGrade(cDefaultMinModelGrade);
  FinishRide(false, false);
  TfrmProto::CanClosePage(aSender, aCanClose);
}

void TfrmVideo_01::ClosePage(QObject* aSender, TqtnCloseAction& aAction) {
  // fClosed makes the teardown run once however often a close is asked; each guarded step runs
  // even when an earlier one failed.
  if (!fClosed) {
    fClosed = true;
    // The rider's filter is kept (when the rider chose so).
    qtnGuardedCall("TfrmVideo_01.ClosePage", [&] { fFilter->SaveFilterToUser(); });
    // The ride is finished keeping the view, so the screen state is not changed during the close.
    qtnGuardedCall("TfrmVideo_01.ClosePage", [&] { FinishRide(true, false); });
    fScreenState = qtnScreenClosing;
    if (TqtnG3dManager* lEngine = Engine()) lEngine->fRideIdle = false;
    qtnGuardedCall("TfrmVideo_01.ClosePage", [&] { SelectRide(nullptr, -1, false, false); });
    // The list's callbacks are cut before its tree is cleared, so clearing calls nothing back
    // here.
    fRideList->OnRideSelected = nullptr;
    fRideList->OnRideChanged = nullptr;
    fRideList->ClearTree();
    // The profile holds fRide's raw pointer, so it lets go before the clones are released.
    fProfile->SetRide(nullptr);
    if (TqtnG3dManager* lEngine = Engine()) lEngine->Stop();
    fContextHandle = 0;
    fPositionRide.reset();
    fRide.reset();
    fSourceRide = nullptr;
  }
  TfrmProto::ClosePage(aSender, aAction);
}

// Busy while the page reports ride data (own state 2): the main window then
// leaves the race client's own state to the page.
bool TfrmVideo_01::IsBusy() { return TfrmProto::IsBusy() || fRaceOwnState == qtnRaceOwnRideData; }

void TfrmVideo_01::Heartbeat(QObject* aSender) {
  TfrmProto::Heartbeat(aSender);
  // Nothing happens before AfterFirstShow or while hidden.
  if (!isVisible() || !fFirstShown || !fRideList) return;
  // 1.
  btOnlineMode->setEnabled(!fApp.IsUpdateBusy());
  // 2.
  if (fScreenState == qtnScreenChoosing && (++fHeartbeatCount % 11) == 0) fRideList->RefreshRiderCounts();
  // 3.
  if (fScreenState == qtnScreenChoosing && fRide) {
    // Every eleventh heartbeat while choosing, the list's rider counts are refreshed; the chosen
    // ride's net peers update only for single-video and catalogue rides.
    if (fRide->IsSingleVideo() || fRide->IsCatalogueRide()) {
      fRide->UpdateNetPeers(fApp.RaceClient().PeerState().NowMs());
      fProfile->update();
    }
    // While choosing, SendRaceData always sends idle: ride data goes out only from trainer events.
    SendRaceData(nullptr);
  }
  // 4.
  HandleResize();
  // The window moved to a screen of another pixel ratio (should its
  // screen-change signal have been missed).
  if (fContextHandle != 0 && !fResizePending && VideoPixelRatio() != fContextRatio) FollowLayout();
}

void TfrmVideo_01::HandleResize() {
  // Every pnlVideo resize resets the count, so a drag resizes the context once, on the sixth
  // heartbeat after it stops.
  if (!fResizePending) return;
  if (++fResizeCount <= cResizeHeartbeats) return;
  ResizeContextNow();
}

void TfrmVideo_01::HostLayoutChanged() {
  TfrmProto::HostLayoutChanged();
  FollowLayout();
}

double TfrmVideo_01::VideoPixelRatio() const {
  // The panel's (its window's screen's): an embedded window's own ratio
  // may lag behind a move to another screen.
  return pnlVideo->devicePixelRatioF();
}

void TfrmVideo_01::ResizeContextNow() {
  // The pending flag is cleared even when the page is hidden or has no context; the size is at
  // least 1 x 1.
  fResizePending = false;
  fResizeCount = 0;
  if (!isVisible() || fContextHandle == 0) return;
  fContextSize = QSize(std::max(1, pnlVideo->width()), std::max(1, pnlVideo->height()));
  fContextRatio = VideoPixelRatio();
  if (TqtnG3dManager* lEngine = Engine())
    lEngine->ResizeContext(fContextHandle, fContextSize.width(), fContextSize.height(), fContextRatio);
  ++fResizeDone;
  pnlVideo->show();
}

void TfrmVideo_01::FollowLayout() {
  // A layout change of the program (the large button shown or hidden, the
  // panels of another screen state, the main window's bars, full screen)
  // gives the video window another size at once; the render context left
  // at its old size for the six heartbeats of a window resize would draw
  // the picture shifted and cut in the resized window (the GL window does
  // not stretch an old-size picture as a swap chain would). Such a change
  // is one resize, not a drag: the context follows it before the next
  // frame. So does a change of the device pixel ratio (another screen).
  if (!isVisible() || fContextHandle == 0) return;
  // The layout requests of the hidden and shown widgets first (the splitter
  // gives the main panel the left panel's room), then the main panel's own.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The size is compared after the layout is applied, so a call that changed nothing costs no
  // resize.
  if (QLayout* lLayout = pnlMain->layout()) lLayout->activate();
  const QSize lSize(std::max(1, pnlVideo->width()), std::max(1, pnlVideo->height()));
  if (lSize != fContextSize || VideoPixelRatio() != fContextRatio) ResizeContextNow();
}

// ---- keys ----------------------------------------------------------------------

bool TfrmVideo_01::PageKeyDown(int& aKey, Qt::KeyboardModifiers aShift) {
  // Escape ends the ride only while riding or stopped; it is turned into character 27 for
  // RidingKey and consumed.
  if (TfrmProto::PageKeyDown(aKey, aShift)) return true;
  if (aKey != Qt::Key_Escape) return false;
  if (fScreenState != qtnScreenRiding && fScreenState != qtnScreenStopped) return false;
  RidingKey(QChar(27));
  aKey = 0;
  return true;
}

bool TfrmVideo_01::PageKeyPress(QChar aKey) {
  if (TfrmProto::PageKeyPress(aKey)) return true;
  if (fScreenState != qtnScreenRiding && fScreenState != qtnScreenStopped) return false;
  return RidingKey(aKey);
}

bool TfrmVideo_01::RidingKey(QChar aKey) {
  bool lHandled = true;
  // A copy of the user is taken; only the layout keys store it back.
  TqtnDataUser lUser = fApp.MainData().User();
  bool lLayoutChanged = false;
  const char16_t lChar = aKey.unicode();
  try {
    switch (lChar) {
      case 27:
        FinishRide(false, false);
        break;
      case u'+':
        qtnSimulatedPowerIncrease();
        break;
      case u'-':
        qtnSimulatedPowerDecrease();
        break;
      case u'0':
        // 0 alternates between the basic and the universal presenter.
        fPresenterToggle = !fPresenterToggle;
        SetPresenter(fPresenterToggle ? cPresenterBasic : cPresenterUniversal);
        break;
      case u'1':
      case u'2':
      case u'3':
      case u'4':
        if (lChar == u'1') lUser.Layout.ToggleOption1();
        if (lChar == u'2') lUser.Layout.NextOption2();
        if (lChar == u'3') lUser.Layout.NextOption3();
        if (lChar == u'4') lUser.Layout.ToggleOption4();
        lLayoutChanged = true;
        break;
      case u'A':
      case u'a':
        // The toggle lasts until the next UpdateControls, which sets the avatar mode back to 1.
        if (TqtnG3dManager* lEngine = Engine()) lEngine->fAvatarMode = lEngine->fAvatarMode.load() == 0 ? 1 : 0;
        break;
      default:
        lHandled = false;
        break;
    }
    if (lLayoutChanged) {
      fApp.MainData().StoreUser(lUser);
      SetPresenter(cPresenterUniversal);
    }
  } catch (...) {
    // The user is saved on every way out, a throwing key included, before the error goes on.
    StoreUserAndSave();
    throw;
  }
  // Handled or not, the rider's record is saved.
  StoreUserAndSave();
  return lHandled;
}

bool TfrmVideo_01::PageKeyUp(int& aKey, Qt::KeyboardModifiers aShift) {
  if (TfrmProto::PageKeyUp(aKey, aShift)) return true;
  // Left and right change the layout size while riding; false lets the key go on to others.
  if (fScreenState == qtnScreenRiding || fScreenState == qtnScreenStopped) {
    if (aKey != Qt::Key_Left && aKey != Qt::Key_Right) return false;
    TqtnDataUser lUser = fApp.MainData().User();
    if (aKey == Qt::Key_Left)
      lUser.Layout.DecSize();
    else
      lUser.Layout.IncSize();
    fApp.MainData().StoreUser(lUser);
    fPresenterToggle = false;
    SetPresenter(cPresenterUniversal);
    StoreUserAndSave();
    return false;
  }
  // Ctrl+Alt+R reloads the list; the export keys E, P and T need the admin flag.
  if ((aShift & Qt::AltModifier) && (aShift & Qt::ControlModifier)) {
    if (aKey == Qt::Key_R) {
      ReloadRideList();
      return false;
    }
    if (qtnAdminFlag() && (aKey == Qt::Key_E || aKey == Qt::Key_P || aKey == Qt::Key_T)) {
      RunExportKey(aKey);
      return true;
    }
  }
  return false;
}

void TfrmVideo_01::RunExportKey(int aKey) {
  // The web-store folder below the developer's RLV folder.
  const fs::path lBase = qtnDefaultRlvFolder(fApp.Folders().DataDirectory());
  const fs::path lStore = TqtnRlvData::WebStoreFolder(lBase);
  std::error_code lError;
  fs::create_directories(lStore, lError);
  // P converts the web-store GPX files first, reloads the list, and lists the files left out; E
  // and P both write rides.csv, T the report.
  if (aKey == Qt::Key_P) {
    std::vector<TqtnGpxConversionLeftOut> lLeftOut;
    TqtnRlvData::ConvertWebStoreGpx(lBase, fApp.Folders().GetVideoDefDirectory(), nullptr, &lLeftOut);
    ReloadRideList();
    std::string lText;
    for (const TqtnGpxConversionLeftOut& lFile : lLeftOut)
      lText += (lText.empty() ? "" : "\n") + qtnGpxLeftOutText(lFile.FileName, lFile.Import);
    if (!lText.empty()) qtnMessageSink().ShowInformation(lText);
  }
  if (aKey == Qt::Key_E || aKey == Qt::Key_P) fApp.RideDir().ExportShopCsv(lStore / "rides.csv");
  if (aKey == Qt::Key_T) fApp.RideDir().ExportReportCsv(lStore);
}

void TfrmVideo_01::StoreUserAndSave() {
  // The stored user is stored again and everything saved to disk.
  fApp.MainData().StoreUser(fApp.MainData().User());
  fApp.MainData().Save();
}

void TfrmVideo_01::ReloadRideList() {
  // Reading the catalogue again drops the rider's unsaved ride edits.
  if (!qtnResolveUnsavedRides(fApp.RideDir(), TqtnUnsavedRidesMoment::Reloading, this)) return;
  TBusy lBusy(*this);
  mmRideDescription->clear();
  fProfile->SetRide(nullptr);
  ClearRendererRide(false);
  // After reading the catalogue again, CheckSavedState takes the chosen ride's row again by its
  // serial.
  fRideList->Refresh(true);
  fFilter->FormRefresh();
  CheckSavedState();
  UpdateControls();
}

// ---- folder --------------------------------------------------------------------

void TfrmVideo_01::ToggleFolderPanel() {
  // Open when closed and closed when open; the arrow follows.
  pnlRlvDir->setVisible(!pnlRlvDir->isVisible());
  acToggleRlvDir->setText(pnlRlvDir->isVisible() ? QString::fromUtf8("\u25B2") : QString::fromUtf8("\u25BC"));
}

void TfrmVideo_01::SetRouteFolder(const QString& aPath) {
  if (!fReady || aPath.isEmpty()) return;
  const fs::path lFolder = aPath.toStdString();
  std::error_code lError;
  if (!fs::is_directory(lFolder, lError)) return;  // a missing folder is ignored
  // Another folder's rides replace this one's, and the rider's unsaved
  // ride edits with them. Kept: the folder tree shows the folder in use
  // again once the click that chose the other one is done (a click selects
  // its folder after the tree said it became the current one).
  if (lFolder != fApp.RideDir().VideoFolder() &&
      !qtnResolveUnsavedRides(fApp.RideDir(), TqtnUnsavedRidesMoment::FolderChange, this)) {
    // Posted to run after the click: an immediate selection would be overridden by the click
    // itself.
    QTimer::singleShot(0, this, [this] {
      TBusy lBusy(*this);
      ShowFolder(QString::fromStdString(fApp.RideDir().VideoFolder().string()));
    });
    return;
  }
  std::string lRefusal;
  {
    // Busy, so the page's own tree and slider changes start nothing.
    TBusy lBusy(*this);
    mmRideDescription->clear();
    fProfile->SetRide(nullptr);
    // The video is kept while the ride is cleared.
    ClearRendererRide(true);
    try {
      // A folder that cannot be listed is refused before the catalogue
      // drops anything.
      fs::directory_iterator lProbe(lFolder);
      (void)lProbe;
      // directory_iterator throws for a folder that cannot be listed, before SetVideoFolder drops
      // anything; any std::exception's text becomes the refusal.
      fRideList->SetVideoFolder(lFolder);
    } catch (const std::exception& e) {
      lRefusal = e.what();
    }
    // The configured folder changes only when the catalogue took the new one.
    if (lRefusal.empty()) {
      TqtnDataConfig lConfig = fApp.MainData().ReadConfig();
      lConfig.VideoFolder = lFolder.string();
      fApp.MainData().WriteConfig(lConfig);
    }
    // The configured folder and the catalogue as they are now.
    fRideList->Refresh(false);
    // The list, filter and saved state are refreshed whether or not the folder changed.
    fFilter->FormRefresh();
    CheckSavedState();
  }
  UpdateControls();
  ShowRouteFolder();
  // The message names the configured folder, which is still the old one.
  if (!lRefusal.empty()) {
    qtnMessageSink().ShowError("The route folder stays " + fApp.MainData().ReadConfig().VideoFolder + ": " +
                               lRefusal);
    return;
  }
  // Saved only after a change that succeeded.
  fApp.MainData().Save();
}

// ---- filter --------------------------------------------------------------------

void TfrmVideo_01::ShowFilterPanel(QWidget*) {
  fFilter->show();
  fFilter->raise();
  // At least half the main panel's width and its full height.
  fFilter->resize(fFilter->sizeHint().expandedTo(QSize(pnlMain->width() / 2, pnlMain->height())));
  fFilter->setFocus();
  fFilter->edSearchString->setFocus();
}

void TfrmVideo_01::FilterChanged(QWidget*) {
  // The list's search box shows the catalogue filter's search text.
  fRideList->edFilter->setText(QString::fromStdString(fApp.RideDir().Filter().SearchText()));
  fRideList->Refresh(false);
}

// ---- events --------------------------------------------------------------------

void TfrmVideo_01::OnTrainerChanged(const TqtnEventOnTrainerChanged&) { UpdateControls(); }

void TfrmVideo_01::OnVideoOpened(const TqtnEventVideoOpened& aEvent) {
  // The player tells of a failed open too: no video is open then.
  if (!aEvent.fFrameInfo.Open)
    SetLamp(shpHwAccel, cqtnSilver, cNoVideo);
  else if (aEvent.fFrameInfo.HardwareFrames)
    SetLamp(shpHwAccel, QColor(0, 128, 0), "Full hardware acceleration");
  else
    SetLamp(shpHwAccel, cqtnBlue, "Partial hardware acceleration");
}

// ---- video panel ---------------------------------------------------------------

void TfrmVideo_01::OpenVideoPanel() {
  // Without an engine there is no video. The engine is stopped and the handle cleared before a new
  // context is added; the video window and its container are made on the first call and reused
  // after.
  TqtnG3dManager* lEngine = Engine();
  if (lEngine == nullptr) return;
  const bool lAcceleration = fApp.MainData().ReadConfig().FullVideoAcceleration;
  lEngine->fVideoAcceleration = lAcceleration;
  lEngine->Stop();
  fContextHandle = 0;
  if (!fVideoWindow) {
    fVideoWindow = qtnCreateVideoWindow(lAcceleration);
    fVideoWindow->installEventFilter(this);
    // On another screen the window has another device pixel ratio: the
    // context follows at once.
    connect(fVideoWindow, &QWindow::screenChanged, this,
            [this] { qtnGuardedCall("TfrmVideo_01.ScreenChanged", [this] { FollowLayout(); }); });
    // qtnGuardVideoWindowResizes is given the window and its container as soon as the container
    // exists.
    fVideoContainer = QWidget::createWindowContainer(fVideoWindow, pnlVideo);
    qtnGuardVideoWindowResizes(fVideoWindow, fVideoContainer);
    fVideoContainer->setObjectName("pnlVideoWindow");
    fVideoContainer->setFocusPolicy(Qt::StrongFocus);
    pnlVideo->layout()->addWidget(fVideoContainer);
    ClearNativeWindowsOnGeometryChange();
  }
  // The context starts at the panel's current size; fResizePending lets the heartbeat apply the
  // size the layout gives it later.
  fContextSize = QSize(std::max(1, pnlVideo->width()), std::max(1, pnlVideo->height()));
  fContextRatio = VideoPixelRatio();
  fContextHandle = lEngine->AddContext(qtnVideoWindowHandle(fVideoWindow), fContextSize.width(),
                                       fContextSize.height(), fContextRatio);
  lEngine->Start(0);
  // The edit presenter while choosing; the ride chosen before this is posted to the renderer.
  SetPresenter(cPresenterEdit);
  fResizePending = true;
  fResizeCount = 0;
  // The selection made before the panel opened.
  if (fRide) PostRideToRenderer(false, fRide.get());
}

void TfrmVideo_01::ClearNativeWindowsOnGeometryChange() {
  // The embedded video window makes its container native, and with it the
  // container's ancestors and their siblings: X windows whose old pixels
  // the X server moves along (and leaves behind) when a layout change
  // moves them. Cleared by the X server instead, the first picture after
  // a layout change is the new layout's, whatever the UI and render
  // threads are busy with.
  fVideoContainer->winId();
  // winId makes the container native first, so its native ancestors and siblings exist before the
  // loop; only widgets with their own QWindow are handled, and the video window is left to the
  // engine.
  for (QWidget* lWidget : window()->findChildren<QWidget*>()) {
    if (lWidget->internalWinId() == 0 || lWidget->windowHandle() == nullptr) continue;
    if (lWidget->windowHandle() == fVideoWindow) continue;
    qtnClearWindowOnGeometryChange(lWidget->windowHandle(), lWidget->palette().color(QPalette::Window));
  }
}

bool TfrmVideo_01::RendererLive() const {
  // Live means a context and an engine that is rendering or has lost its device.
  if (fContextHandle == 0) return false;
  TqtnG3dManager* lEngine = Engine();
  if (lEngine == nullptr) return false;
  const std::uint8_t lState = lEngine->State();
  return lState == qtnG3dStateRendering || lState == qtnG3dStateDeviceLost;
}

void TfrmVideo_01::ClearRendererRide(bool aKeepVideo) {
  // Renderer calls are skipped when it is not live.
  if (RendererLive()) HandOver([&] { Engine()->SetRide(nullptr, fCurrentSession, aKeepVideo); });
}

void TfrmVideo_01::HandOver(const std::function<void()>& aCall) {
  // During a start a no-answer error goes through to StartRide, which undoes the start; otherwise
  // it is logged and the page goes on. Other exceptions pass in both cases.
  if (fStarting) {
    aCall();
    return;
  }
  try {
    aCall();
  } catch (const EqtnRenderThreadNoAnswer& e) {
    // Its event stays queued: a render thread that comes back takes it.
    yrn::yrnLog(yrn::TyrnLogLevel::Warning, std::string("ride screen: ") + e.what());
  }
}

void TfrmVideo_01::SetPresenter(int aKind) {
  // cPresenterNone and unknown kinds pass a default-constructed class; the layout is the current
  // user's.
  if (!RendererLive()) return;
  TqtnG3dPresenterClass lClass;
  switch (aKind) {
    case cPresenterEdit: lClass = qtnPresenterRlvEdit(); break;
    case cPresenterBasic: lClass = qtnPresenterBasicRlv(); break;
    case cPresenterUniversal: lClass = qtnPresenterRlvUniversal(); break;
    default: break;
  }
  HandOver([&] { Engine()->SetPresenter(fContextHandle, fApp.MainData().User().Layout, std::move(lClass)); });
}

bool TfrmVideo_01::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Handled video-window events stop here; the others, and every event of the other widgets, go on
  // to the base filter.
  if (fVideoWindow && aWatched == fVideoWindow) {
    bool lHandled = false;
    qtnGuardedCall("TfrmVideo_01.pnlVideo", [&] { lHandled = VideoWindowEvent(aEvent); });
    if (lHandled) return true;
  } else if (aWatched == pnlVideo && aEvent->type() == QEvent::Resize) {
    fResizePending = true;
    fResizeCount = 0;
  } else if ((aWatched == pnlRlvDirCap || aWatched == pnlRlvDirPath) &&
             aEvent->type() == QEvent::MouseButtonRelease) {
    qtnGuardedCall("TfrmVideo_01.pnlRlvDirCap", [&] { ToggleFolderPanel(); });
  } else if (aWatched == mmRideDescription) {
    // The description hides the profile while it has the focus or the mouse.
    if (aEvent->type() == QEvent::FocusIn || aEvent->type() == QEvent::Enter) pnlCurrentProfile->hide();
    if (aEvent->type() == QEvent::FocusOut || aEvent->type() == QEvent::Leave) {
      // On leaving, the profile comes back only when the description has neither the focus nor the
      // mouse.
      if (!mmRideDescription->hasFocus() && !mmRideDescription->underMouse()) pnlCurrentProfile->show();
    }
  }
  return TfrmProto::eventFilter(aWatched, aEvent);
}

bool TfrmVideo_01::VideoWindowEvent(QEvent* aEvent) {
  switch (aEvent->type()) {
    case QEvent::MouseButtonDblClick:
      VideoDoubleClicked();
      return true;
    case QEvent::MouseButtonPress: {
      // Dragging the video moves the window.
      if (static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton)
        if (QWindow* lTop = window()->windowHandle()) lTop->startSystemMove();
      // The press goes on after the system move starts.
      return false;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // The embedded window takes keys that the page's widgets would otherwise get, so they are
      // routed to the root form: releases as key-up; presses as key-down, then, when unhandled and
      // printable, the first character as a key press.
      auto* lKey = static_cast<QKeyEvent*>(aEvent);
      TfrmProto* lRoot = GetRootForm();
      if (lRoot == nullptr) return false;
      int lCode = lKey->key();
      if (aEvent->type() == QEvent::KeyRelease) return lRoot->RouteKeyUp(lCode, lKey->modifiers());
      if (lRoot->RouteKeyDown(lCode, lKey->modifiers())) return true;
      const QString lText = lKey->text();
      return !lText.isEmpty() && lText.at(0).isPrint() && lRoot->RouteKeyPress(lText.at(0));
    }
    default:
      return false;
  }
}

void TfrmVideo_01::VideoDoubleClicked() {
  // The main window's full-screen toggle, queued (as its window message).
  QPointer<TfrmProto> lRoot = GetRootForm();
  // QPointer catches a root form deleted before the queued call runs; the call is queued on the
  // root when it still exists, else on this page.
  QMetaObject::invokeMethod(
      lRoot.data() ? static_cast<QObject*>(lRoot.data()) : static_cast<QObject*>(this),
      [lRoot] {
        if (IqtnPageHost* lHost = qtnPageHost(lRoot.data()))
          qtnGuardedCall("TfrmZelvo.ToggleFullScreen", [&] { lHost->ToggleFullScreen(); });
      },
      Qt::QueuedConnection);
}

// ---- controls --------------------------------------------------------------------

void TfrmVideo_01::UpdateControls(QObject* aSender) {
  // 1.
  fStartAbility = 0;
  // Play state 1 is the only one in which a start is offered; fStartAbility 1 lets StartRide go
  // on.
  const std::uint8_t lPlayState = fRide ? fRide->GetPlayState() : 0;
  if (!fRide) {
    for (QAction* lAction : {acRideClear, acRideContinue, acRideStartSim, acRideDone, acTestRide})
      lAction->setEnabled(false);
  } else if (lPlayState == 1) {
    // Continue needs a trainer; its caption reads "Start ride" when there is no saved state.
    acRideClear->setEnabled(fResume);
    acRideContinue->setEnabled(!fApp.NoTrainer);
    acRideContinue->setText(fResume ? "Continue ride" : "Start ride");
    acRideContinue->setToolTip(fResume ? "Continue ride from saved state" : QString());
    acRideStartSim->setEnabled(true);
    acRideDone->setEnabled(false);
    acTestRide->setEnabled(true);
    fStartAbility = 1;
  } else {
    acRideClear->setEnabled(false);
    acRideClear->setText("Reset ride");
    acRideClear->setToolTip("Saves your performances and starts new ride");
    for (QAction* lAction : {acRideContinue, acRideStartSim, acRideDone, acTestRide}) lAction->setEnabled(false);
  }
  // In state 2 the large button is on, whatever the table says.
  if (fScreenState == qtnScreenStopped) acRideDone->setEnabled(true);
  // 2.
  acRideDone->setVisible(acRideDone->isEnabled());
  // The test-mode action is shown when enabled and never hidden here.
  if (acRideStartSim->isEnabled()) acRideStartSim->setVisible(true);
  acAvatarsChange->setEnabled(acRideContinue->isEnabled());
  // 3.
  TqtnDataUser lUser = fApp.MainData().User();
  // A view mode outside 0 and 1 becomes 1 and is stored.
  if (lUser.ViewMode < 0 || lUser.ViewMode > 1) {
    lUser.ViewMode = 1;
    fApp.MainData().StoreUser(lUser);
  }
  TqtnG3dManager* lEngine = Engine();
  if (lEngine) lEngine->fAvatarMode = 1;
  SetLamp(shpAvatars, cqtnBlue, "Shapes'n road");
  // 4.
  shpGroupRide->SetColor(lEngine && lEngine->fGroupRide ? cqtnLime : cqtnGrey);
  // The group-ride lamp follows the engine's flag; the streaming lamp is lime in every case.
  shpOnlineVideoMode->SetColor(cqtnLime);
  // 5.
  const bool lImperial = !lUser.Metric;
  // With the admin flag the position also shows the record's video time, and its label gets twice
  // the distance width.
  if (fRide) {
    pnlTimeCode->setText(QString::fromStdString(yrn::yrnMediaTimeToStr(lEngine ? lEngine->fVideoPosition.load() : 0)));
    pnlRideInfoDist->setText(QString::fromStdString(qtnDistanceToFixedText(fRide->Length(), lImperial)));
    std::string lPosition = qtnDistanceToFixedText(fRide->Position(), lImperial);
    if (qtnAdminFlag()) lPosition += "/" + qtnDurationToText(fRide->RouteRecord().VideoTime);
    pnlRideInfoPos->setText(QString::fromStdString(lPosition));
    pnlRideInfoAlt->setText(QString::fromStdString(qtnElevationToText(fRide->RouteRecord().Elevation, lImperial)));
    pnlRideInfoGrade->setText(QString::fromStdString(qtnGradeToText(fRide->RouteRecord().Grade)));
  } else {
    pnlTimeCode->setText(QString::fromStdString(yrn::yrnMediaTimeToStr(0)));
    pnlRideInfoDist->setText(QString::fromStdString(qtnDistanceToShortText(0, lImperial)));
    pnlRideInfoPos->setText(QString::fromStdString(qtnDistanceToShortText(0, lImperial)));
    pnlRideInfoAlt->setText(QString::fromStdString(qtnElevationToText(0, lImperial)));
    pnlRideInfoGrade->setText(QString::fromStdString(qtnGradeToText(0)));
  }
  const int lDistWidth = std::max(90, pnlRideInfoDist->sizeHint().width());
  pnlRideInfoDist->setMinimumWidth(lDistWidth);
  pnlRideInfoPos->setMinimumWidth(qtnAdminFlag() ? 2 * lDistWidth : lDistWidth);
  // 6.
  if (aSender != tbrStartPos) {
    // Skipped when the slider sent the change, so the rider's drag is not fought; signals are
    // blocked so setting the value does not run ApplyStartBar. Example: length 20,000 and position
    // 5,000 give trunc(5000 / 20000 * 10000) = 2,500.
    const QSignalBlocker lBlock(tbrStartPos);
    if (fRide) {
      tbrStartPos->setEnabled(true);
      const double lLength = Clamp(fRide->Length(), 1.0f, 1000000.0f);
      tbrStartPos->setValue(static_cast<int>(std::trunc(fRide->Position() / lLength * cStartBarMax)));
    } else {
      tbrStartPos->setEnabled(false);
      tbrStartPos->setValue(0);
    }
  }
  spbPositionUp->setEnabled(tbrStartPos->isEnabled());
  spbPositionDown->setEnabled(tbrStartPos->isEnabled());
  if (fResume) tbrStartPos->setEnabled(false);
  // 7.
  if (fRide)
    fProfile->SetRange(fRide->StartOffset(), fRide->Length());
  else
    fProfile->SetRange(0, 0);
}

void TfrmVideo_01::SetScreenState(std::uint8_t aState, bool aKeepControls) {
  // fRideIdle follows the new state whether or not there is a context.
  const bool lStateChanged = aState != fScreenState;
  fScreenState = aState;
  TqtnG3dManager* lEngine = Engine();
  if (lEngine) lEngine->fRideIdle = (aState == qtnScreenChoosing);
  if (fContextHandle != 0) {
    switch (aState) {
      case qtnScreenChoosing:
        // A renderer that does not answer leaves the presenters behind (a
        // hand-over outside a start does not raise): the screen and the
        // state stored above agree whatever the render thread does.
        SetPresenter(cPresenterNone);
        // The panels change with updates off, so they show in one repaint.
        setUpdatesEnabled(false);
        pnlLeft->show();
        acRideDone->setVisible(false);
        pnlMainStatus->show();
        if (lEngine) lEngine->fRideIdle = true;
        setUpdatesEnabled(true);
        SetPresenter(cPresenterEdit);
        // The video keeps its panel: the context takes the new layout's size
        // (the main window's bars back too) at once.
        if (lStateChanged) {
          // Changed bars have made the page follow the layout already.
          IqtnPageHost* lHost = qtnPageHost(this);
          // The layout is followed only on a change of state, and only when the host did not
          // update its bars (which made the page follow already).
          if (lHost == nullptr || !lHost->UpdateBars()) FollowLayout();
        }
        break;
      case qtnScreenRiding:
      case qtnScreenStopped:
        pnlLeft->hide();
        pnlMainStatus->hide();
        fFilter->hide();
        acRideDone->setEnabled(aState == qtnScreenStopped);
        acRideDone->setVisible(aState == qtnScreenStopped);
        pnlVideo->show();
        if (lEngine) lEngine->fRideIdle = false;
        if (lStateChanged) {
          // The main window's bars go now too (not at its next heartbeat):
          // one layout change, one resize of the context.
          IqtnPageHost* lHost = qtnPageHost(this);
          if (lHost == nullptr || !lHost->UpdateBars()) FollowLayout();
        }
        break;
      default:
        break;
    }
  } else if (aState == qtnScreenRiding || aState == qtnScreenStopped) {
    // Without video the page still shows the large button in state 2.
    acRideDone->setEnabled(aState == qtnScreenStopped);
    acRideDone->setVisible(aState == qtnScreenStopped);
  } else if (aState == qtnScreenChoosing) {
    acRideDone->setVisible(false);
  }
  // OnTrainer passes aKeepControls, so trainer events do not rebuild the controls.
  if (!aKeepControls) UpdateControls();
}

// ---- the ride flow ------------------------------------------------------------

void TfrmVideo_01::SetSession(std::int32_t aIndex) { SetSessionChecked(aIndex, true); }

void TfrmVideo_01::SetSessionChecked(std::int32_t aIndex, bool aCheckState) {
  // 1.
  TqtnSharedSession& lSessions = fApp.Sessions();
  // The current session's log file is closed only when a saved state was loaded into it; the
  // initial session's is closed in every case, and fResume cleared.
  if (fResume && fCurrentSession >= 0 && fCurrentSession < lSessions.Count())
    lSessions.GetRideLog(fCurrentSession).CloseFile();
  if (fInitialSession >= 0 && fInitialSession < lSessions.Count())
    lSessions.GetRideLog(fInitialSession).CloseFile();
  fResume = false;
  // 2.
  fCurrentSession = aIndex;
  // An index out of range is kept in fCurrentSession, but nothing else is done.
  if (fCurrentSession < 0 || fCurrentSession >= lSessions.Count()) return;
  lSessions.SetUser(fCurrentSession, fApp.MainData().User());
  if (TqtnG3dManager* lEngine = Engine()) lEngine->fRideIdle = (fScreenState == qtnScreenChoosing);
  // The session's log is cleared before saved state is looked for again.
  lSessions.GetRideLog(fCurrentSession).Clear();
  // 3.
  if (aCheckState) CheckSavedState();
}

void TfrmVideo_01::CheckSavedState() {
  // The row is taken again first so the saved state loads into a fresh clone.
  if (!fRide || fCurrentSession < 0) return;
  RetakeChosenRide();
  LoadSavedState();
}

void TfrmVideo_01::LoadSavedState() {
  if (!fRide || fCurrentSession < 0) return;
  // fResume is true when a saved state was loaded; fPositionRide is cloned after that, at the
  // loaded position.
  fResume = TqtnRideOperations(fApp).RideLoadState(SessionLog(), fRide.get());
  fPositionRide = fRide->Clone();
}

const TqtnRlvRide* TfrmVideo_01::ChosenRow() const {
  // Serial 0 means no row; the catalogue is searched in order for the same serial.
  if (!fRide || fRide->RowSerial() == 0) return nullptr;
  const TqtnRlvDir& lDir = fApp.RideDir();
  for (std::int32_t i = 0; i < lDir.RideCount(); ++i)
    if (lDir.GetRide(i).RowSerial() == fRide->RowSerial()) return &lDir.GetRide(i);
  return nullptr;
}

void TfrmVideo_01::RetakeChosenRide() {
  const TqtnRlvRide* lRow = ChosenRow();
  if (lRow == nullptr) return;
  // The start offset survives the fresh clone; the profile lets go of the old fRide before it is
  // replaced.
  const float lStart = fRide->StartOffset();
  fProfile->SetRide(nullptr);
  fRide = lRow->Clone();
  fProfile->SetRide(fRide.get());
  fRide->SetUser(fApp.MainData().User());
  fRide->SetPosition(lStart);
}

float TfrmVideo_01::FreshStartDistance() const {
  // 0 for no ride or a part index out of range.
  if (!fRide || fPartIndex < 0 || fPartIndex >= fRide->PartCount()) return 0;
  return fRide->GetPart(fPartIndex).GetRideStartDistance();
}

void TfrmVideo_01::ChosenRowEdited(const TqtnRlvRide& aRow) {
  // Only the chosen row's edits count, and only while choosing.
  if (fScreenState != qtnScreenChoosing || !fRide || aRow.RowSerial() == 0 || aRow.RowSerial() != fRide->RowSerial())
    return;
  const bool lWasResumed = fResume;
  CheckSavedState();
  mmRideDescription->setPlainText(qtnShownText(fRide->Description(), cqtnShownDescriptionChars));
  // A ride that was continued before the edit but not after it starts afresh.
  if (lWasResumed && !fResume) {
    // Its unfinished ride is no longer its own: it starts afresh, from
    // where a fresh choice of it starts.
    SetStartPosition(FreshStartDistance(), true, nullptr);
    return;
  }
  UpdateControls();
  PostRideToRenderer(true, fRide.get());
}

void TfrmVideo_01::SelectRide(TqtnRlvRide* aRide, std::int32_t aPartIndex, bool aByDrag, bool aAtStart) {
  // 1.
  SetLamp(shpHwAccel, cqtnSilver, cNoVideo);
  {
    // Lamp and slider are reset even when the page is hidden.
    const QSignalBlocker lBlock(tbrStartPos);
    tbrStartPos->setValue(0);
  }
  if (!isVisible()) return;
  // 2.
  if (!aByDrag) ClearRendererRide(false);
  // 3. The catalogue ride the clones came from decides whether it changed.
  const bool lChanged = aRide != fSourceRide;
  // Compared by row pointer: picking the same row again keeps the video and does not reload saved
  // state.
  fProfile->SetRide(nullptr);
  fPositionRide.reset();
  fRide.reset();
  fSourceRide = aRide;
  if (aRide) {
    fRide = aRide->Clone();
    fProfile->SetRide(fRide.get());
    fPositionRide = aRide->Clone();
  }
  // 4.
  fPartIndex = aPartIndex;
  // The start is the chosen part's start or end: a part from 2,000 to 5,000 picked at its end
  // starts at 5,000. Without a saved state it is clamped to [1, length] and fPositionRide follows.
  if (fRide) {
    mmRideDescription->setPlainText(qtnShownText(fRide->Description(), cqtnShownDescriptionChars));
    fRide->SetUser(fApp.MainData().User());
    TqtnRideOperations(fApp).RideLoadPerformance(fRide.get(), lChanged);
    float lStart = 0;
    if (aPartIndex >= 0 && aPartIndex < fRide->PartCount()) {
      const TqtnRlvRidePart_1& lPart = fRide->GetPart(aPartIndex);
      lStart = aAtStart ? lPart.GetRideStartDistance() : lPart.GetRideEndDistance();
    }
    if (lChanged) LoadSavedState();  // the clones were just taken from the row
    if (!fResume) {
      fRide->SetPosition(Clamp(lStart, 1.0f, fRide->Length()));
      fPositionRide = fRide->Clone();
    }
  } else {
    mmRideDescription->clear();
  }
  // 5.
  UpdateControls();
  // The video is kept when the row did not change.
  PostRideToRenderer(!lChanged, fRide.get());
}

void TfrmVideo_01::PostRideToRenderer(bool aKeepVideo, TqtnRlvRide* aRide) {
  // The ride gets the current user and its segment pacers before the renderer sees it.
  if (aRide) {
    aRide->SetUser(fApp.MainData().User());
    aRide->CreateSegmentPacers(fApp.SegmentPerformances());
  }
  if (RendererLive()) HandOver([&] { Engine()->SetRide(aRide, fCurrentSession, aKeepVideo); });
}

void TfrmVideo_01::SetStartPosition(float aDistance, bool aKeepVideo, QObject* aSender) {
  if (!fRide) return;
  // Clamped to [1, length]; fPositionRide follows, and aSender keeps UpdateControls from resetting
  // the slider that sent the change.
  fRide->SetPosition(Clamp(aDistance, 1.0f, fRide->Length()));
  fPositionRide = fRide->Clone();
  UpdateControls(aSender);
  PostRideToRenderer(aKeepVideo, fRide.get());
}

void TfrmVideo_01::ApplyStartBar() {
  // Example: length 20,000 and value 2,500 give 5,000; value 10,000 gives 20,000, clamped to
  // 19,999; SetStartPosition then raises 0 to 1.
  if (fBusy || !fRide) return;
  const float lLength = fRide->Length();
  const float lDistance =
      Clamp(lLength * static_cast<float>(tbrStartPos->value()) / static_cast<float>(tbrStartPos->maximum()), 0.0f,
            lLength - 1.0f);
  SetStartPosition(lDistance, true, tbrStartPos);
}

void TfrmVideo_01::SpinPosition(bool aUp) {
  if (fBusy || !fRide) return;
  // Relative to the start offset: 1 up, 10 down.
  SetStartPosition(fRide->StartOffset() + (aUp ? 1.0f : -10.0f), true, nullptr);
}

void TfrmVideo_01::StartRide(bool aResume, bool aTestMode) {
  // 1.
  fFilter->hide();
  // A test ride rides on the virtual trainer's session when it has one, else on the page's initial
  // session.
  fApp.PublishUserChanged();
  fTestMode = aTestMode;
  // 2. A test ride rides on the virtual trainer's session and never reads
  // the saved ride state.
  std::int32_t lSession = fInitialSession;
  if (aTestMode) {
    const std::int32_t lVirtual = fApp.VirtualTrainer().SessionIndex();
    if (lVirtual >= 0) lSession = lVirtual;
  }
  // SetSessionChecked clears fResume and, outside test mode, loads saved state again, so lResume
  // needs both the rider's choice and a state found now.
  SetSessionChecked(lSession, !aTestMode);
  const bool lResume = aTestMode ? false : aResume && fResume;
  // 3.
  if (fStartAbility == 1 && fRide && fCurrentSession >= 0) {
    // The start needs the ability UpdateControls set, a ride and a session.
    bool lNewLiveFile = false;  // the start made the log's live file
    bool lNoAnswer = false;
    std::exception_ptr lFailure;
    {
      // A slow render thread is waited for: the rider sees a busy cursor.
      struct TStarting {
        // fStarting makes HandOver let a no-answer error through; the cursor and the flag are
        // restored on every way out.
        explicit TStarting(bool& aFlag) : fFlag(aFlag) {
          fFlag = true;
          QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        }
        ~TStarting() {
          QGuiApplication::restoreOverrideCursor();
          fFlag = false;
        }
        TStarting(const TStarting&) = delete;
        TStarting& operator=(const TStarting&) = delete;
        bool& fFlag;
      } lStarting(fStarting);
      try {
        // Updates are turned on again after the catch as well, in case a throw comes between.
        setUpdatesEnabled(false);
        SetScreenState(qtnScreenRiding);
        setUpdatesEnabled(true);
        TqtnRideLog& lLog = SessionLog();
        TqtnRideOperations lOps(fApp);
        // A test ride logs in memory; a fresh ride makes a new live file; a continued ride uses
        // the state already loaded into its log.
        if (aTestMode) {
          lOps.RideStartInMemory(lLog, fRide.get(), false);
        } else if (!lResume) {
          // Set before RideStart, so a throw inside it still drops a live file it began.
          lNewLiveFile = true;
          lOps.RideStart(lLog, fRide.get(), false);
        }
        PostRideToRenderer(false, fRide.get());
        if (RendererLive()) Engine()->StartRide(lLog.GetStats());
        SetPresenter(cPresenterUniversal);
        if (aTestMode) {
          qtnSetSimulatedPower(fApp.MainData().User().Ftp);
          fApp.StartSimulatedRider();
        }
      } catch (const EqtnRenderThreadNoAnswer&) {
        lNoAnswer = true;
        lFailure = std::current_exception();
      } catch (...) {
        lFailure = std::current_exception();
      }
      setUpdatesEnabled(true);
    }
    if (lFailure) {
      // The start undoes itself: no ride shows that did not begin.
      UndoStart(lNewLiveFile);
      // Other errors are rethrown after the undo; a no-answer is logged and shown to the rider.
      if (!lNoAnswer) std::rethrow_exception(lFailure);
      try {
        std::rethrow_exception(lFailure);
      } catch (const std::exception& e) {
        yrn::yrnLog(yrn::TyrnLogLevel::Warning, std::string("ride screen: the ride did not start: ") + e.what());
      }
      qtnMessageSink().ShowError(cStartFailed);
      return;
    }
  }
  // 4.
  ApplyStartBar();
}

void TfrmVideo_01::UndoStart(bool aDropLiveFile) {
  // The live file is dropped only when this start made it.
  fApp.StopSimulatedRider();
  if (fCurrentSession >= 0 && fCurrentSession < fApp.Sessions().Count())
    TqtnRideOperations(fApp).RideAbandon(SessionLog(), aDropLiveFile);
  fTestMode = false;
  fResume = false;
  // The saved state of a continued ride is offered again.
  SetScreenState(qtnScreenChoosing);
  // A continued ride's state is offered again; the start bar as a finish
  // leaves it.
  CheckSavedState();
  {
    // Busy, so setting the slider does not run ApplyStartBar; UpdateControls then sets it from the
    // position, and ApplyStartBar applies it.
    TBusy lBusy(*this);
    tbrStartPos->setValue(0);
  }
  UpdateControls();
  ApplyStartBar();
}

void TfrmVideo_01::FinishRide(bool aKeepView, bool aReset) {
  // A ride that cannot be saved still ends (its live file stays, to be
  // continued); the failure is raised once the screen is back.
  std::exception_ptr lFailure;
  // The first failure is kept and rethrown at the end, after the screen is back to choosing.
  try {
    // 1.
    fApp.StopSimulatedRider();
    if (fCurrentSession >= 0 && fCurrentSession < fApp.Sessions().Count()) {
      TqtnRideLog& lLog = SessionLog();
      const TqtnDataUser lUser = fApp.Sessions().GetUser(fCurrentSession);
      // 2. A test ride is never saved (its log is in memory only).
      if (fTestMode) {
        // A test ride's log is closed and cleared before RideFinish, so nothing of it is saved.
        fTestMode = false;
        lLog.CloseFile();
        lLog.Clear();
      }
      // 3.
      if (fRide) TqtnRideOperations(fApp).RideFinish(lLog, lUser, fRide.get(), aReset);
    }
  } catch (...) {
    lFailure = std::current_exception();
  }
  fTestMode = false;
  // 4.
  fResume = false;
  {
    // Busy, so resetting the slider does not move the ride.
    TBusy lBusy(*this);
    tbrStartPos->setValue(0);
  }
  UpdateControls();
  // 5. A reset leaves the ride a fresh start: no other unfinished ride is
  // looked for (one of another row's, or a row's of a name it shares).
  if (!aKeepView) {
    // ClosePage keeps the view, so the screen state stays. A reset takes the row again and clears
    // the log, so no saved state is found, then starts at the part's start; otherwise any saved
    // state is offered.
    try {
      if (aReset) {
        RetakeChosenRide();
        if (fCurrentSession >= 0 && fCurrentSession < fApp.Sessions().Count()) {
          SessionLog().CloseFile();
          SessionLog().Clear();
        }
        if (fRide) {
          fRide->SetPosition(Clamp(FreshStartDistance(), 1.0f, fRide->Length()));
          fPositionRide = fRide->Clone();
        }
      } else {
        CheckSavedState();
      }
    } catch (...) {
      if (!lFailure) lFailure = std::current_exception();
    }
    // SetScreenState's UpdateControls sets the slider from the new position before ApplyStartBar
    // reads it.
    SetScreenState(qtnScreenChoosing);
  }
  // 6.
  ApplyStartBar();
  if (lFailure) std::rethrow_exception(lFailure);
}

// Events of other sessions are ignored; race data goes out with every event of this one.
void TfrmVideo_01::OnTrainer(const TqtnEventTrainer& aEvent) {
  // 1.
  if (fCurrentSession < 0 || aEvent.fSessionIndex != fCurrentSession) return;
  // 2.
  SendRaceData(&aEvent);
  // 3.
  if (fRide && aEvent.fSummary != 0) {
    // Riding and stopped switch with the trainer's riding flag, but only once a ride has begun;
    // the controls are kept as they are.
    if (fScreenState == qtnScreenRiding || fScreenState == qtnScreenStopped)
      SetScreenState(aEvent.fState.Riding != 0 ? qtnScreenRiding : qtnScreenStopped, true);
    WriteLogPoint(aEvent);
  }
}

void TfrmVideo_01::SendRaceData(const TqtnEventTrainer* aEvent) {
  // 1.
  if (!fRide) {
    // Without a ride the page is idle to the race client.
    fApp.RaceSendIdle();
    fRaceOwnState = qtnRaceOwnIdle;
    return;
  }
  // 2.
  TqtnG3dManager* lEngine = Engine();
  // Interval 1 only while riding with another rider near.
  std::uint8_t lInterval = cIntervalIdle;
  if (fScreenState == qtnScreenRiding && lEngine && lEngine->fRiderNear) lInterval = cIntervalNear;
  // 3.
  if (fScreenState == qtnScreenRiding || fScreenState == qtnScreenStopped) {
    // The engine's ride distance when there is an engine, else the ride's position.
    const float lDistance = lEngine ? lEngine->GetRideDistance() : fRide->Position();
    const TqtnRlvVideoLocation lWhere = fRide->LocateVideoPosition(lDistance);
    // 0xFFFF: no video under the rider.
    if (lWhere.SkuIndex > 0 && lWhere.SkuIndex < 0xFFFF && aEvent) {
      IqtnRaceClient& lRace = fApp.RaceClient();
      lRace.SetSendInterval(lInterval);
      lRace.SetRideData(lWhere.SkuIndex, lWhere.VideoDistance, aEvent->fState.RideSpeed,
                        aEvent->fState.CurrentPower, fApp.MainData().User().Weight);
      fRaceOwnState = qtnRaceOwnRideData;
      return;
    }
  }
  // 4.
  fApp.RaceSendIdle();
  fRaceOwnState = qtnRaceOwnIdle;
}

void TfrmVideo_01::WriteLogPoint(const TqtnEventTrainer& aEvent) {
  TqtnRideLog& lLog = SessionLog();
  // 1.
  if (aEvent.fState.Riding != 0 && (fScreenState == qtnScreenRiding || fScreenState == qtnScreenStopped)) {
    // Points are added only while the trainer reports riding during a ride. fPositionRide moves to
    // the trainer's distance, so the point's latitude, longitude and smoothed elevation are those
    // of the route at the rider's place; elapsed time, distance and energy are the event's deltas.
    fPositionRide->UpdateDistance(aEvent.fState.Distance);
    TqtnRideLogPoint& lPoint = lLog.AddPoint();
    lPoint.TimeStamp = UtcNow();
    lPoint.Elapsed = aEvent.fRidingTimeDelta;
    lPoint.Distance = aEvent.fDistanceDelta;
    lPoint.Energy = aEvent.fEnergyDelta;
    lPoint.Grade = aEvent.fRequest.RouteGrade;
    lPoint.Speed = aEvent.fState.RideSpeed;
    lPoint.HeartRate = static_cast<float>(aEvent.fState.HeartRate);
    lPoint.Cadence = aEvent.fState.Cadence;
    lPoint.Power = aEvent.fState.CurrentPower;
    lPoint.Activity = 0;
    lPoint.Reserved = 0;
    const TqtnRlvRecord& lRecord = fPositionRide->RouteRecord();
    lPoint.Latitude = lRecord.Latitude;
    lPoint.Longitude = lRecord.Longitude;
    lPoint.Altitude = lRecord.SmoothedElevation;
    lLog.CommitPoint();
  }
  // 2.
  if (TqtnG3dManager* lEngine = Engine()) lEngine->SetRideStats(lLog.GetStats());
}

// Every simulation runs on a clone and its own log, so fRide's position and state are left as they
// are.
void TfrmVideo_01::CreatePacers(bool aValidate) {
  if (!fRide) return;
  const TqtnDataUser lUser = fApp.MainData().User();
  TqtnSegmentPerformanceData& lStore = fApp.SegmentPerformances();
  const float lFtp = static_cast<float>(lUser.Ftp);
  // 1. The stored performances of the ride's segments go.
  {
    // A ride at the full FTP shows which segments the ride has; their stored performances are
    // cleared.
    TqtnRideLog lScratch;
    auto lClone = fRide->Clone();
    lClone->SimulateRideLog(lFtp, lScratch, lUser);
    lStore.ClearPerformances(lClone->GetSegmentPerformances(lScratch, lUser));
  }
  if (!aValidate) {
    // 2. Pacers at 50 to 90 % of the FTP.
    for (const float lShare : {0.5f, 0.6f, 0.7f, 0.8f, 0.9f}) {
      // Five pacers at 50, 60, 70, 80 and 90 % of the FTP: an FTP of 250 gives 125 to 225.
      TqtnRideLog lLog;
      auto lClone = fRide->Clone();
      lClone->SimulateRideLog(lFtp * lShare, lLog, lUser);
      lStore.AddPerformances(lClone->GetSegmentPerformances(lLog, lUser));
    }
    return;
  }
  // 3. One ride at 200 W, saved as a ride.
  TqtnRideLog lLog;
  // For validation, one lap at 200 W is simulated and saved as a ride.
  auto lClone = fRide->Clone();
  lClone->SimulateRideLogLaps(200.0f, lLog, lUser, 1);
  lLog.AssignActivities(fRide->IsUserRide(), fRide->IsDemoRide());
  TqtnRideOperations(fApp).RideSaveRlvRide(lLog, lClone.get(), lUser, true, false);
}

}  // namespace qtn
