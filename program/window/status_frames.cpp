/*
 * Builds the three status-bar frames from lamp-and-label rows and recolours them from values the
 * caller passes in. For the ANT frame, qtnAntLampInputs first reduces a sensor snapshot to flags,
 * qtnTrainerLamp picks the trainer lamp's colour and label from those flags, and SetLamps applies
 * both. The trainer frame keeps its own call counter so that its connection lamp blinks across
 * repeated ShowState calls.
 */
#include "program/window/status_frames.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>
#include <cstdio>

#include "app/framework/plain_text.h"
#include "devices/ant/ant_sensors_state.h"

namespace qtn {

namespace {

// Every frame and each inner trainer panel uses this row: 2 px side margins, no vertical margin
// and 4 px between widgets.
QHBoxLayout* RowLayout(QWidget* aParent) {
  auto* lLayout = new QHBoxLayout(aParent);
  lLayout->setContentsMargins(2, 0, 2, 0);
  lLayout->setSpacing(4);
  return lLayout;
}

QLabel* Label(const QString& aText, QWidget* aParent) {
  auto* lLabel = qtnNewLabel(aText, aParent);
  lLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return lLabel;
}

}  // namespace

// The trailing stretch keeps the lamp and its label packed to the left of the fixed 66x22 frame.
TTfrZelvoNetStatus::TTfrZelvoNetStatus(QWidget* aParent) : QFrame(aParent) {
  setFixedSize(66, 22);
  auto* lLayout = RowLayout(this);
  fLamp = new TqtnLamp(this);
  fLamp->setObjectName("shpZelvoNet");
  fLabel = qtnNewLabel("Z-NET", this);
  fLabel->setObjectName("lblZelvoNet");
  lLayout->addWidget(fLamp);
  lLayout->addWidget(fLabel);
  lLayout->addStretch();
}

void TTfrZelvoNetStatus::SetStatus(std::uint8_t aStatus) {
  // The first status is always shown (the last one starts at a value no
  // status has): the lamp would keep its silver design colour while off
  // line.
  if (aStatus == fLastStatus) return;
  fLastStatus = aStatus;
  // Statuses 3 and 4 share red; any other value is still stored as the last status but leaves the
  // colour as it was.
  switch (aStatus) {
    case 0: fLamp->SetColor(cqtnGrey); break;
    case 1: fLamp->SetColor(cqtnYellow); break;
    case 2: fLamp->SetColor(cqtnLime); break;
    case 3:
    case 4: fLamp->SetColor(cqtnRed); break;
    default: break;
  }
}

// The S/C lamp is lit when the combined sensor or either the separate speed or the separate
// cadence slot is live; KICKR and FE-C each need their configuration as well as a live slot.
TqtnAntLampInputs qtnAntLampInputs(const yrn::TyrnAntSensorsState& aSnapshot, bool aComputrainerLinked) {
  TqtnAntLampInputs lInputs;
  lInputs.Stick = aSnapshot.fStickPresent != 0;
  lInputs.Power = aSnapshot.Live(yrn::yrnAntSlotPowerMeter);
  lInputs.SpeedCadence = aSnapshot.Live(yrn::yrnAntSlotSpeedCadence) || aSnapshot.Live(yrn::yrnAntSlotSpeed) ||
                         aSnapshot.Live(yrn::yrnAntSlotCadence);
  lInputs.HeartRate = aSnapshot.Live(yrn::yrnAntSlotHeartRate);
  lInputs.Computrainer = aComputrainerLinked;
  lInputs.Kickr = aSnapshot.fConfig.HasKickr() && aSnapshot.Live(yrn::yrnAntSlotSmartTrainer);
  lInputs.Fec = aSnapshot.fConfig.HasFecTrainer() && aSnapshot.Live(yrn::yrnAntSlotFecTrainer);
  lInputs.FecIdentified =
      aSnapshot.fFecManufacturerId != 0 && aSnapshot.fFecManufacturerId != yrn::yrnAntUnknownManufacturer;
  return lInputs;
}

// The order decides ties: with both Computrainer and Kickr true, the result is lime
// "Computrainer". An FE-C trainer without a reported manufacturer is shown blue.
TqtnTrainerLamp qtnTrainerLamp(const TqtnAntLampInputs& aInputs) {
  if (aInputs.Computrainer) return {cqtnLime, "Computrainer"};
  if (aInputs.Kickr) return {cqtnLime, "KICKR"};
  if (aInputs.Fec) return {aInputs.FecIdentified ? cqtnLime : cqtnBlue, "FE-C"};
  return {cqtnGrey, QString()};
}

TfrAntStatus::TfrAntStatus(QWidget* aParent) : QFrame(aParent) {
  setFixedSize(268, 22);
  auto* lLayout = RowLayout(this);
  // Each call adds a lamp followed by its label; the optional out-parameter hands the label back
  // so its text can be changed later.
  auto lAdd = [&](const char* aLampName, const QString& aText, QLabel** aLabel = nullptr) {
    auto* lLamp = new TqtnLamp(this);
    lLamp->setObjectName(aLampName);
    auto* lLabel = qtnNewLabel(aText, this);
    lLayout->addWidget(lLamp);
    lLayout->addWidget(lLabel);
    if (aLabel) *aLabel = lLabel;
    return lLamp;
  };
  fStick = lAdd("shpGarminStick", "ANT");
  fPower = lAdd("shpPower", "PWR");
  fSc = lAdd("shpSc", "S/C");
  fHr = lAdd("shpHr", "HR");
  fTrainer = lAdd("shpComputrainer", "Computrainer", &fTrainerLabel);
  fTrainerLabel->setObjectName("lblComputrainer");
  lLayout->addStretch();
}

void TfrAntStatus::SetLamps(const TqtnAntLampInputs& aInputs) {
  fStick->SetColor(aInputs.Stick ? cqtnLime : cqtnRed);
  fPower->SetColor(aInputs.Power ? cqtnLime : cqtnRed);
  fSc->SetColor(aInputs.SpeedCadence ? cqtnLime : cqtnRed);
  fHr->SetColor(aInputs.HeartRate ? cqtnLime : cqtnRed);
  const TqtnTrainerLamp lTrainer = qtnTrainerLamp(aInputs);
  fTrainer->SetColor(lTrainer.Color);
  // Only the trainer label changes text; with no trainer matched it becomes empty.
  if (fTrainerLabel->text() != lTrainer.Label) fTrainerLabel->setText(lTrainer.Label);
}

TfrTrainerStatus::TfrTrainerStatus(QWidget* aParent) : QFrame(aParent) {
  auto* lLayout = RowLayout(this);
  // The lamp and label are handed back through the reference parameters, and the panel through the
  // return value.
  auto lPanel = [&](const char* aName, QLabel*& aLabel, TqtnLamp*& aLamp) {
    auto* lPanel = new QWidget(this);
    lPanel->setObjectName(aName);
    auto* lRow = RowLayout(lPanel);
    aLamp = new TqtnLamp(lPanel);
    aLabel = Label(QString(), lPanel);
    lRow->addWidget(aLamp);
    lRow->addWidget(aLabel);
    lLayout->addWidget(lPanel);
    return lPanel;
  };
  lPanel("pnlTrainerId", fTrainerId, fConnection);
  fConnection->setObjectName("shpConnectionStatus");
  fRpsPanel = lPanel("pnlRps", fRps, fRpsLamp);
  fRpsLamp->setObjectName("shpRps");
  fFanPanel = lPanel("pnlFan", fFanLabel, fFan);
  fFan->setObjectName("shpFan");
  lLayout->addStretch();
  // The frame starts hidden.
  setVisible(false);
}

void TfrTrainerStatus::ShowState(const TqtnTrainerStateRec& aState) {
  fState = aState;
  char lText[96];
  // The precision pads each part with zeros: parts 12, 3, 45, 6 give "0012_0003_000045_000006".
  std::snprintf(lText, sizeof lText, "Dorv trainer. S/N: %.4d_%.4d_%.6d_%.6d  ", aState.SerialParts[0],
                aState.SerialParts[1], aState.SerialParts[2], aState.SerialParts[3]);
  if (fTrainerId->text() != lText) fTrainerId->setText(lText);
  if (fFanLabel->text() != "Fan  ") fFanLabel->setText("Fan  ");
  const std::uint8_t lConnection = aState.DeviceStatus;
  // Statuses 0 and 1 hide the rate and fan panels. Any status other than 0, 1 or 2 updates only
  // the texts above.
  if (lConnection == 0 || lConnection == 1) {
    UpdateConnectionLamp(lConnection);
    fRpsPanel->setVisible(false);
    fFanPanel->setVisible(false);
  } else if (lConnection == 2) {
    UpdateConnectionLamp(lConnection);
    fFanPanel->setVisible(true);
    fRpsPanel->setVisible(true);
    const double lRate = aState.CycleRate;
    // The text shows the rate truncated toward zero (150.9 shows 150); a non-finite or huge rate
    // shows 0.
    std::snprintf(lText, sizeof lText, "Request rate: %3d rps  ",
                  std::isfinite(lRate) && std::fabs(lRate) < 1e9 ? static_cast<int>(std::trunc(lRate)) : 0);
    if (fRps->text() != lText) fRps->setText(lText);
    // The lamp uses the untruncated rate: below 100 red, below 200 yellow, otherwise lime.
    fRpsLamp->SetColor(lRate < 100 ? cqtnRed : lRate < 200 ? cqtnYellow : cqtnLime);
    fFan->SetColor(aState.Dorv.CoolingFlag != 0 ? cqtnLime : cqtnBlue);
  }
}

void TfrTrainerStatus::UpdateConnectionLamp(std::uint8_t aConnection) {
  if (aConnection == 2) {
    fConnection->SetColor(cqtnLime);
    return;
  }
  // While not connected, the blink state flips on every fifth call. It starts off, so calls 1 to 4
  // show black and calls 5 to 9 show red (status 0) or yellow (status 1).
  ++fCalls;
  if (fCalls % 5 == 0) fBlink = !fBlink;
  if (fBlink)
    fConnection->SetColor(aConnection == 0 ? cqtnRed : cqtnYellow);
  else
    fConnection->SetColor(cqtnBlack);
}

}  // namespace qtn
