/*
 * Runs the FE-C calibration page from ANT sensor snapshots. StartCalibration sets the state to 0
 * and asks the host's ANT server for a calibration. FirstShow subscribes OnAntSensors to the event
 * server, and the destructor unsubscribes it. Each event stores the snapshot and advances the
 * state through qtnFecNextState; only Heartbeat turns that state into the caption and the colour
 * of both bars. States 3 and 4 have no transitions out of them, so they are final.
 */
#include "pages/calibration/trsetup_fec.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/framework/plain_text.h"
#include "devices/ant/ant_events.h"
#include "devices/ant/ant_server.h"
#include "pages/calibration/calibration_host.h"
#include "pages/settings/settings_services.h"
#include "support/events/event_server.h"

namespace qtn {

// Moves only forward and at most one state per snapshot. For example, in state 1 a snapshot with
// speed condition 2 and result 1 gives 2; the result counts only from the next snapshot. Values
// not listed keep the state.
std::uint8_t qtnFecNextState(std::uint8_t aState, const yrn::TyrnAntSensorsState& aSensors) {
  if (aState == 0 && aSensors.fFecCalibrationRunning != 0) return 1;
  if (aState == 1 && aSensors.fFecSpeedCondition == 1) return 1;
  if (aState == 1 && aSensors.fFecSpeedCondition == 2) return 2;
  if (aState == 2 && aSensors.fFecCalibrationResult == 1) return 3;
  if (aState == 2 && aSensors.fFecCalibrationResult == 2) return 4;
  return aState;
}

// Any state above 3 gets the failure caption.
QString qtnFecCaption(std::uint8_t aState) {
  switch (aState) {
    case 0: return "Mount your trainer and begin pedaling";
    case 1: return "Speed low pedal faster ...";
    case 2: return "STOP PEDALING";
    case 3: return "SUCCESS";
    default: return "TEST FAILED";
  }
}

// Same mapping as the captions: any state above 3 is red.
QColor qtnFecBarColor(std::uint8_t aState) {
  switch (aState) {
    case 0: return QColor(128, 128, 128);  // gray
    case 1: return QColor(255, 255, 0);    // yellow
    case 2: return QColor(0, 0, 255);      // blue
    case 3: return QColor(0, 255, 0);      // lime
    default: return QColor(255, 0, 0);     // red
  }
}

namespace {

// setAutoFillBackground makes the frame paint its Window palette colour; without it the bar would
// show no colour.
QFrame* Bar(QWidget* aParent, const char* aName) {
  auto* lBar = new QFrame(aParent);
  lBar->setObjectName(aName);
  lBar->setAutoFillBackground(true);
  lBar->setFixedHeight(40);
  return lBar;
}

// Leaves the palette alone when the colour is unchanged, so repeated heartbeats in one state set
// nothing.
void Paint(QFrame* aBar, const QColor& aColor) {
  QPalette lPalette = aBar->palette();
  if (lPalette.color(QPalette::Window) == aColor) return;
  lPalette.setColor(QPalette::Window, aColor);
  aBar->setPalette(lPalette);
}

}  // namespace

TfrmTrSetupFEC::TfrmTrSetupFEC(QWidget* aParent) : TfrmTrSetupProto(aParent) {
  setObjectName("frmTrSetupFEC");
  auto* lLayout = new QVBoxLayout(this);
  // This stretch and the one after the bottom bar keep bars and text centred vertically.
  lLayout->addStretch(1);
  shpTop = Bar(this, "shpTop");
  lLayout->addWidget(shpTop);
  // The instruction stays centred in the client area (the layout's
  // stretches do what the resize handler did).
  pnlMain = qtnNewLabel(QString(), this);
  pnlMain->setObjectName("pnlMain");
  pnlMain->setAlignment(Qt::AlignCenter);
  pnlMain->setWordWrap(true);
  pnlMain->setMinimumHeight(120);
  QFont lFont = pnlMain->font();
  lFont.setPointSize(28);
  lFont.setBold(true);
  pnlMain->setFont(lFont);
  lLayout->addWidget(pnlMain);
  shpBottom = Bar(this, "shpBottom");
  lLayout->addWidget(shpBottom);
  lLayout->addStretch(1);
  pnlStatusBar = new QFrame(this);
  pnlStatusBar->setObjectName("pnlStatusBar");
  auto* lStatus = new QHBoxLayout(pnlStatusBar);
  SpeedButton1 = new QToolButton(pnlStatusBar);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setText("Close");
  SpeedButton1->setMinimumSize(120, 36);
  lStatus->addStretch(1);
  lStatus->addWidget(SpeedButton1);
  lLayout->addWidget(pnlStatusBar);
  FlattenPanels();
  // The page shows state 0 before the first heartbeat.
  pnlMain->setText(qtnFecCaption(0));
  Paint(shpTop, qtnFecBarColor(0));
  Paint(shpBottom, qtnFecBarColor(0));
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { close(); });
}

TfrmTrSetupFEC::~TfrmTrSetupFEC() {
  // Unsubscribes so that the event server never calls OnAntSensors on a destroyed page.
  if (auto* lServer = yrn::yrnEventServer()) lServer->Unsubscribe(this);
}

bool TfrmTrSetupFEC::PageKeyPress(QChar aKey) { return TfrmTrSetupProto::PageKeyPress(aKey); }

void TfrmTrSetupFEC::InitPage(const QVariantList& aParams) { TfrmTrSetupProto::InitPage(aParams); }

void TfrmTrSetupFEC::FirstShow() {
  TfrmTrSetupProto::FirstShow();
  // Events posted before the first show never reach the page.
  if (auto* lServer = yrn::yrnEventServer()) lServer->Subscribe(this, &TfrmTrSetupFEC::OnAntSensors);
}

void TfrmTrSetupFEC::StartCalibration() {
  fState = 0;
  // Clears the old snapshot, so a restart begins from state 0 with no earlier result.
  fSensors.Clear();
  IqtnCalibrationHost* lHost = qtnCalibrationHost();
  // Without a host or an ANT server no request goes out, and the state stays 0 until a snapshot
  // reports a running calibration.
  if (yrn::TyrnAntServer* lAnt = lHost != nullptr ? lHost->AntServer() : nullptr) lAnt->RequestCalibration();
}

void TfrmTrSetupFEC::OnAntSensors(const yrn::TyrnEventAntSensors& aEvent) {
  // Each event replaces the whole snapshot, and the state is stepped from it; nothing is drawn
  // here.
  fSensors = aEvent.fState;
  fState = qtnFecNextState(fState, fSensors);
}

// Reads only the top bar; Heartbeat paints both bars the same colour.
QColor TfrmTrSetupFEC::BarColor() const { return shpTop->palette().color(QPalette::Window); }

void TfrmTrSetupFEC::Heartbeat(QObject* aSender) {
  // The base heartbeat runs before the repaint.
  TfrmTrSetupProto::Heartbeat(aSender);
  pnlMain->setText(qtnFecCaption(fState));
  Paint(shpTop, qtnFecBarColor(fState));
  Paint(shpBottom, qtnFecBarColor(fState));
}

}  // namespace qtn
