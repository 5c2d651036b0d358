/*
 * Drives the KICKR spin-down page. Pure helpers map a state number and a speed to the next state
 * and to the page's texts, and the page widget ties them to the event bus and the heartbeat. On
 * first show the page subscribes to sensor snapshots and spin-down results: each snapshot stores
 * the wheel speed, and each result stores the three values and jumps to state 2. Every heartbeat
 * moves state 0 to 1 once the speed passes the threshold, then refreshes the caption, the result
 * text and the Restart button. Spin-down requests go through the calibration host's ANT server,
 * first from the shared AfterFirstShow and again from Restart.
 */
#include "pages/calibration/trsetup_kickr.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/framework/plain_text.h"
#include "devices/ant/ant_events.h"
#include "devices/ant/ant_server.h"
#include "devices/ant/kickr_control.h"
#include "pages/calibration/calibration_host.h"
#include "pages/settings/settings_services.h"
#include "ridedata/model/data_types.h"
#include "support/events/event_server.h"
#include "support/text/display_texts.h"

namespace qtn {

std::uint8_t qtnKickrNextState(std::uint8_t aState, float aSpeed) {
  // Only state 0 moves here; the move to 2 comes from OnSpindownResult, so state 1 stays until a
  // result arrives. Example: 11.7 m/s in state 0 gives 1, while 11.6 m/s stays 0.
  if (aState == 0 && static_cast<double>(aSpeed) > cKickrSpindownSpeed) return 1;
  return aState;
}

QString qtnKickrCaption(std::uint8_t aState, bool aImperial) {
  switch (aState) {
    case 0:
      // The threshold goes through qtnSpeedToText in the rider's units, so the caption follows the
      // user's metric setting.
      return QString("BEGIN PEDALING UNTIL SPEED EXCEEDS %1")
          .arg(QString::fromStdString(qtnSpeedToText(static_cast<float>(cKickrSpindownSpeed), aImperial)));
    case 1:
      return "STOP PEDALING";
    default:
      return "SPINDOWN TEST COMPLETED";
  }
}

QString qtnKickrSpindownText(std::uint8_t aState, const std::array<std::uint16_t, 3>& aValues) {
  // Empty text outside state 2 clears the result label on the first heartbeat after a restart.
  if (aState != 2) return {};
  return QString(" Time: %1 Temp: %2 Offset: %3").arg(aValues[0]).arg(aValues[1]).arg(aValues[2]);
}

namespace {

QLabel* DigitsLabel(QWidget* aParent, const char* aName) {
  auto* lLabel = qtnNewLabel(QString(), aParent);
  lLabel->setObjectName(aName);
  // Without auto-fill the label does not paint its Window colour, so the black background would
  // not show.
  lLabel->setAutoFillBackground(true);
  QPalette lPalette = lLabel->palette();
  lPalette.setColor(QPalette::Window, Qt::black);
  lPalette.setColor(QPalette::WindowText, QColor(0, 255, 0));
  lLabel->setPalette(lPalette);
  QFont lFont = lLabel->font();
  lFont.setPointSize(20);
  lFont.setBold(true);
  lLabel->setFont(lFont);
  lLabel->setAlignment(Qt::AlignCenter);
  lLabel->setMinimumHeight(48);
  return lLabel;
}

// Builds a captioned value panel and hands its caption and value labels back through the reference
// parameters, so the constructor can store them in its public members.
QFrame* ValuePanel(QWidget* aParent, const char* aName, QLabel*& aCaption, const char* aCaptionName, QLabel*& aValue,
                   const char* aValueName) {
  auto* lPanel = new QFrame(aParent);
  lPanel->setObjectName(aName);
  auto* lLayout = new QVBoxLayout(lPanel);
  aCaption = qtnNewLabel(QString(), lPanel);
  aCaption->setObjectName(aCaptionName);
  aCaption->setAlignment(Qt::AlignCenter);
  aValue = DigitsLabel(lPanel, aValueName);
  lLayout->addWidget(aCaption);
  lLayout->addWidget(aValue);
  return lPanel;
}

}  // namespace

TfrmTrSetupKickr::TfrmTrSetupKickr(QWidget* aParent) : TfrmTrSetupProto(aParent) {
  setObjectName("frmTrSetupKickr");
  auto* lLayout = new QVBoxLayout(this);
  pnlKickrCalibrationCaption = qtnNewLabel(QString(), this);
  pnlKickrCalibrationCaption->setObjectName("pnlKickrCalibrationCaption");
  pnlKickrCalibrationCaption->setAlignment(Qt::AlignCenter);
  pnlKickrCalibrationCaption->setWordWrap(true);
  QFont lFont = pnlKickrCalibrationCaption->font();
  lFont.setPointSize(24);
  lFont.setBold(true);
  pnlKickrCalibrationCaption->setFont(lFont);
  pnlKickrCalibrationCaption->setMinimumHeight(80);
  lLayout->addWidget(pnlKickrCalibrationCaption);
  auto* lValues = new QHBoxLayout();
  pnlCurrentSpeed = ValuePanel(this, "pnlCurrentSpeed", pnlCurrentSpeedCap, "pnlCurrentSpeedCap", pnlCurrentSpeedValue,
                               "pnlCurrentSpeedValue");
  pnlSpindown = ValuePanel(this, "pnlSpindown", pnlSpindownCaption, "pnlSpindownCaption", pnlSpindownValue,
                           "pnlSpindownValue");
  lValues->addWidget(pnlCurrentSpeed);
  // The stretch factor of 2 lets the spindown panel take the spare width, since the speed panel is
  // given none.
  lValues->addWidget(pnlSpindown, 2);
  lLayout->addLayout(lValues);
  lLayout->addStretch(1);
  auto* lToolbar = new QHBoxLayout();
  spbOk = new QToolButton(this);
  spbOk->setObjectName("spbOk");
  spbOk->setText("Ok");
  spbOk->setMinimumSize(120, 36);
  spbRestart = new QToolButton(this);
  spbRestart->setObjectName("spbRestart");
  spbRestart->setText("Restart");
  spbRestart->setMinimumSize(120, 36);
  // Heartbeat shows this button only in state 2.
  spbRestart->setVisible(false);
  lToolbar->addStretch(1);
  lToolbar->addWidget(spbRestart);
  lToolbar->addWidget(spbOk);
  lLayout->addLayout(lToolbar);
  FlattenPanels();
  fState = 0;
  pnlCurrentSpeedCap->setText("Current speed");
  pnlSpindownCaption->setText("Spindown result");
  connect(spbOk, &QToolButton::clicked, this, [this] { close(); });
  // Restart reuses StartSpindown, which resets the state to 0, so the next heartbeat shows the
  // pedalling instruction again.
  connect(spbRestart, &QToolButton::clicked, this, [this] { StartSpindown(); });
}

TfrmTrSetupKickr::~TfrmTrSetupKickr() {
  // The page can be destroyed without ClosePage, so it leaves the event bus here as well; the
  // server may be absent.
  if (auto* lServer = yrn::yrnEventServer()) lServer->Unsubscribe(this);
}

bool TfrmTrSetupKickr::PageKeyPress(QChar aKey) { return TfrmTrSetupProto::PageKeyPress(aKey); }

void TfrmTrSetupKickr::InitPage(const QVariantList& aParams) {
  TfrmTrSetupProto::InitPage(aParams);
  // Only the pointer is kept, so the user record must outlive the page. Without a parameter fUser
  // keeps its value, and while it is null Imperial reads false.
  if (!aParams.isEmpty()) fUser = reinterpret_cast<const TqtnDataUser*>(aParams.front().value<quintptr>());
  pnlKickrCalibrationCaption->setText(qtnKickrCaption(fState, Imperial()));
  pnlCurrentSpeedValue->setText(QString::fromStdString(qtnSpeedToText(fSpeed, Imperial())));
}

// With no user record the page shows metric units.
bool TfrmTrSetupKickr::Imperial() const { return fUser != nullptr && !fUser->Metric; }

void TfrmTrSetupKickr::FirstShow() {
  TfrmTrSetupProto::FirstShow();
  if (auto* lServer = yrn::yrnEventServer()) {
    // Because the subscriptions start only on first show, no snapshot or result reaches the page
    // earlier. ClosePage in the base class removes both.
    lServer->Subscribe(this, &TfrmTrSetupKickr::OnAntSensors);
    lServer->Subscribe(this, &TfrmTrSetupKickr::OnSpindownResult);
  }
}

void TfrmTrSetupKickr::StartSpindown() {
  fState = 0;
  IqtnCalibrationHost* lHost = qtnCalibrationHost();
  // With no host or no ANT server nothing is requested, and the page stays in state 0.
  if (yrn::TyrnAntServer* lAnt = lHost != nullptr ? lHost->AntServer() : nullptr) lAnt->RequestCalibration();
}

void TfrmTrSetupKickr::OnAntSensors(const yrn::TyrnEventAntSensors& aEvent) {
  // Only the speed is stored; the state moves on the next heartbeat, not here.
  fSpeed = aEvent.fState.fSmartTrainerWheelSpeed;
  pnlCurrentSpeedValue->setText(QString::fromStdString(qtnSpeedToText(fSpeed, Imperial())));
}

void TfrmTrSetupKickr::OnSpindownResult(const yrn::TyrnEventKickrStatusSpindownResult& aEvent) {
  fSpindown = aEvent.fValues;
  // A result sets state 2 from any state, even before the threshold speed was reached.
  fState = 2;
}

void TfrmTrSetupKickr::Heartbeat(QObject* aSender) {
  TfrmTrSetupProto::Heartbeat(aSender);
  // The heartbeat is the only place where speed advances the state and where the labels and the
  // Restart button follow it.
  fState = qtnKickrNextState(fState, fSpeed);
  pnlKickrCalibrationCaption->setText(qtnKickrCaption(fState, Imperial()));
  pnlSpindownValue->setText(qtnKickrSpindownText(fState, fSpindown));
  spbRestart->setVisible(fState == 2);
}

}  // namespace qtn
