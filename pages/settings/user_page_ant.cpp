// The ANT+ devices tab of the settings page: stick and sensor lamps, live
// values, the device search, the selection of one device per sensor kind
// and the calibration pages. It speaks to the ANT server only through
// events on the main event server.
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/framework/plain_text.h"
#include "devices/ant/ant_events.h"
#include "pages/settings/settings_controls.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/user_page.h"
#include "pages/widgets/action_button.h"
#include "support/events/event_server.h"
#include "support/text/display_texts.h"

namespace qtn {
namespace {

// Maps a sensor slot to its lamp colour. Grey means the slot is not scanned. Lime means it is
// scanned and live. Red means it is scanned but not live.
QString Q(const std::string& aText) { return QString::fromStdString(aText); }

void Post(const yrn::TyrnEventRef& aEvent) {
  if (auto* lServer = yrn::yrnEventServer()) lServer->Post(aEvent);
}

void SetSensorLamp(bool aConfigured, bool aLive, TqtnLamp* aLamp) {
  aLamp->SetColor(!aConfigured ? cqtnGrey : aLive ? cqtnLime : cqtnRed);
}

// The grid has two columns and no visible headers. Callers put their own header text in row 0, so
// data rows start at 1. Cells are read-only and one whole row is selected at a time.
QTableWidget* MakeGrid(QWidget* aParent) {
  auto* lGrid = new QTableWidget(0, 2, aParent);
  lGrid->horizontalHeader()->setVisible(false);
  lGrid->verticalHeader()->setVisible(false);
  lGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  lGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  return lGrid;
}

void SetRow(QTableWidget* aGrid, int aRow, const QString& a0, const QString& a1) {
  aGrid->setItem(aRow, 0, new QTableWidgetItem(a0));
  aGrid->setItem(aRow, 1, new QTableWidgetItem(a1));
}

}  // namespace

// Builds the tab in its idle state. The device panel stays disabled, the stick lamps stay red and
// the calibrate action stays hidden until OnAntSensors reports a stick.
QWidget* TfrmUser::BuildAntTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  auto* lCap = qtnNewLabel(QString::fromUtf8("A N T + \u2122   D E V I C E S"), lTab);
  lCap->setAlignment(Qt::AlignCenter);
  lCap->setFrameShape(QFrame::Panel);
  lLayout->addWidget(lCap);

  // The stick.
  auto* lStick = new QHBoxLayout();
  shpAnt = qtnNewSettingsLamp(lTab);
  pnlAntStick = qtnNewLabel(QString(), lTab);
  shpAnt_1 = qtnNewSettingsLamp(lTab);
  lStick->addWidget(shpAnt);
  lStick->addWidget(pnlAntStick, 1);
  lStick->addWidget(shpAnt_1);
  lLayout->addLayout(lStick);

  pnlAnt = new QWidget(lTab);
  auto* lAnt = new QVBoxLayout(pnlAnt);
  lAnt->setContentsMargins(0, 0, 0, 0);
  auto* lRows = new QGridLayout();
  // Adds one sensor row: name label, read-only device number, optional live value, lamp and a "V"
  // button that opens the device list. aValue is null for the trainer row, which shows no value.
  // aLabelOut keeps the label when OnAntSensors later rewrites its caption.
  const auto Row = [&](int aRow, const QString& aLabel, QLineEdit*& aNumber, QLineEdit** aValue, TqtnLamp*& aLamp,
                       QToolButton*& aSelect, QLabel** aLabelOut) {
    auto* lLabel = qtnNewLabel(aLabel, pnlAnt);
    if (aLabelOut != nullptr) *aLabelOut = lLabel;
    aNumber = new QLineEdit(pnlAnt);
    aNumber->setReadOnly(true);
    lRows->addWidget(lLabel, aRow, 0);
    lRows->addWidget(aNumber, aRow, 1);
    if (aValue != nullptr) {
      *aValue = new QLineEdit(pnlAnt);
      (*aValue)->setReadOnly(true);
      lRows->addWidget(*aValue, aRow, 2);
    }
    aLamp = qtnNewSettingsLamp(pnlAnt);
    lRows->addWidget(aLamp, aRow, 3);
    aSelect = new QToolButton(pnlAnt);
    aSelect->setText(QStringLiteral("V"));
    lRows->addWidget(aSelect, aRow, 4);
  };
  Row(0, QStringLiteral("Power"), ledAntPower, &edAntPower, shpAntPower, spbSelect[0], nullptr);
  Row(1, QStringLiteral("HR"), ledAntHr, &edAntHr, shpAntHr, spbSelect[1], nullptr);
  // Cadence takes spbSelect[3] and Speed takes spbSelect[2]. The button index is the kind passed
  // to ShowDeviceList, so it has to match kCaptions and the switch cases there.
  Row(2, QStringLiteral("Cadence"), ledAntCad, &edAntCad, shpAntCad, spbSelect[3], nullptr);
  Row(3, QStringLiteral("Speed"), ledAntSpd, &edAntSpd, shpAntSpd, spbSelect[2], nullptr);
  // The trainer row keeps its label in lblAntFEC because OnAntSensors replaces the text with the
  // trainer caption or "KICKR".
  Row(4, QString::fromUtf8("ANT+\u2122 Trainer"), ledAntFEC, nullptr, shpAntFec, spbSelect[4], &lblAntFEC);
  lAnt->addLayout(lRows);

  auto* lSrm = new QHBoxLayout();
  lSrm->addWidget(qtnNewLabel(QStringLiteral("SRM offset"), pnlAnt));
  edAntSRMOffset = new QLineEdit(pnlAnt);
  edAntSRMOffset->setReadOnly(true);
  lSrm->addWidget(edAntSRMOffset);
  spbSrmOfs = new QToolButton(pnlAnt);
  spbSrmOfs->setText(QStringLiteral("<-"));
  spbSrmOfs->setToolTip(QStringLiteral("Save SRM offset value"));
  lSrm->addWidget(spbSrmOfs);
  shpAntPowerIsSRM = qtnNewSettingsLamp(pnlAnt);
  lSrm->addWidget(shpAntPowerIsSRM);
  // Shows "N/A" until a sensors event with fCtfSeen arrives. TakeSrmOffset copies this text as it
  // stands.
  edAntSrmOfsVal = new QLineEdit(QStringLiteral("N/A"), pnlAnt);
  edAntSrmOfsVal->setReadOnly(true);
  lSrm->addWidget(edAntSrmOfsVal);
  lAnt->addLayout(lSrm);

  cbAntDoNotCoastTrainer = new QCheckBox(QStringLiteral(" Stop coasting after 5 sec"), pnlAnt);
  cbAntDoNotCoastTrainer->setToolTip(QStringLiteral("Stops coasting smart trainer after 5 sec"));
  lAnt->addWidget(cbAntDoNotCoastTrainer);

  auto* lButtons = new QHBoxLayout();
  spbAntLearn = qtnBindActionButton(new QToolButton(pnlAnt), acAntLearn);
  spbAntCalibrate = qtnBindActionButton(new QToolButton(pnlAnt), acAntCalibrate);
  lButtons->addWidget(spbAntLearn);
  lButtons->addWidget(spbAntCalibrate);
  lButtons->addStretch(1);
  lAnt->addLayout(lButtons);

  // The body: the search progress and the device selection, hidden.
  pnlAntSearchProgress = new QWidget(pnlAnt);
  auto* lProgress = new QVBoxLayout(pnlAntSearchProgress);
  sgdDevListProgress = MakeGrid(pnlAntSearchProgress);
  lProgress->addWidget(sgdDevListProgress);
  pnlAntSearchProgress->hide();
  lAnt->addWidget(pnlAntSearchProgress, 1);

  pnlSelectDeviceId = new QWidget(pnlAnt);
  auto* lSelect = new QVBoxLayout(pnlSelectDeviceId);
  pnlSelectDeviceIdCaption = qtnNewLabel(QString(), pnlSelectDeviceId);
  pnlSelectDeviceIdCaption->setAlignment(Qt::AlignCenter);
  lSelect->addWidget(pnlSelectDeviceIdCaption);
  sgdDevList = MakeGrid(pnlSelectDeviceId);
  lSelect->addWidget(sgdDevList, 1);
  auto* lSelectButtons = new QHBoxLayout();
  spbDeviceIdOk = new QPushButton(QStringLiteral("Select"), pnlSelectDeviceId);
  spbDevicerIdCancel = new QPushButton(QStringLiteral("Cancel"), pnlSelectDeviceId);
  lSelectButtons->addWidget(spbDeviceIdOk, 1);
  lSelectButtons->addWidget(spbDevicerIdCancel, 1);
  lSelect->addLayout(lSelectButtons);
  pnlSelectDeviceId->hide();
  lAnt->addWidget(pnlSelectDeviceId, 1);
  lAnt->addStretch(0);
  lLayout->addWidget(pnlAnt, 1);

  connect(acAntLearn, &QAction::triggered, this, [this] { ToggleSearch(); });
  connect(acAntCalibrate, &QAction::triggered, this, [this] { OpenCalibrationPage(); });
  // Button i opens the list of kind i, from 0 (power meters) to 4 (trainers).
  const int lKinds[5] = {0, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i)
    connect(spbSelect[i], &QToolButton::clicked, this, [this, k = lKinds[i]] { ShowDeviceList(k); });
  // Row 0 is the header and -1 means nothing is selected. Select is enabled only for data rows,
  // including the final skip row.
  connect(sgdDevList, &QTableWidget::currentCellChanged, this,
          [this](int aRow) { spbDeviceIdOk->setEnabled(aRow > 0); });
  connect(spbDeviceIdOk, &QPushButton::clicked, this, [this] { ApplyDeviceSelection(); });
  connect(spbDevicerIdCancel, &QPushButton::clicked, this, [this] { CancelDeviceSelection(); });
  connect(spbSrmOfs, &QToolButton::clicked, this, [this] { TakeSrmOffset(); });
  connect(cbAntDoNotCoastTrainer, &QCheckBox::clicked, this, [this] { OnGuiControlChange(); });
  // These settings hold until the first sensors event. Before it arrives, the SRM offset cannot be
  // taken and no trainer counts as present.
  spbSrmOfs->setEnabled(false);
  shpAntPowerIsSRM->SetColor(cqtnGrey);
  shpAnt->SetColor(cqtnRed);
  shpAnt_1->SetColor(cqtnRed);
  acAntCalibrate->setVisible(false);
  pnlAnt->setEnabled(false);
  return lTab;
}

// Handles each sensors snapshot from the ANT server. It copies the state, then refreshes lamps,
// device numbers, live values, the SRM offset and the search progress grid. fSearching mirrors the
// server here, and only this handler and the stop receipt change it.
void TfrmUser::OnAntSensors(const yrn::TyrnEventAntSensors& aEvent) {
  fSensors = aEvent.fState;
  fAntConfig = fSensors.fConfig;
  fSearching = fSensors.fSearching != 0;
  // The page's own search list follows the snapshot only during a search. After a search it keeps
  // what the stop receipt stored, so a selection made afterwards is taken from that list.
  if (fSearching && fSensors.fFoundDevices.Differs(fSearchList)) fSearchList = fSensors.fFoundDevices;
  pnlAntSearchProgress->setVisible(fSearching);
  // With no stick, the whole device panel is disabled, including the selection and calibration
  // controls.
  pnlAnt->setEnabled(fSensors.fStickPresent != 0);
  pnlAntStick->setText(Q(fSensors.fStatusText));

  using namespace yrn;
  SetSensorLamp(fAntConfig.fSlots[yrnAntSlotPowerMeter].fScan != 0, fSensors.Live(yrnAntSlotPowerMeter), shpAntPower);
  SetSensorLamp(fAntConfig.fSlots[yrnAntSlotHeartRate].fScan != 0, fSensors.Live(yrnAntSlotHeartRate), shpAntHr);
  SetSensorLamp(fAntConfig.ScansCadence(), fSensors.HasCadence(true), shpAntCad);
  SetSensorLamp(fAntConfig.ScansSpeed(), fSensors.HasSpeed(true), shpAntSpd);
  // The trainer row shares one lamp between two slots. The smart trainer slot is used when the
  // config has one; otherwise the FEC trainer slot is used.
  if (fAntConfig.HasSmartTrainer())
    SetSensorLamp(fAntConfig.fSlots[yrnAntSlotSmartTrainer].fScan != 0, fSensors.Live(yrnAntSlotSmartTrainer), shpAntFec);
  else
    SetSensorLamp(fAntConfig.fSlots[yrnAntSlotFecTrainer].fScan != 0, fSensors.Live(yrnAntSlotFecTrainer), shpAntFec);

  if (fSensors.fStickPresent != 0) {
    shpAnt->SetColor(cqtnLime);
    shpAnt_1->SetColor(cqtnLime);
    // Calibration is offered only while a trainer slot is live and a stick is present.
    fTrainerPresent = fSensors.Live(yrnAntSlotSmartTrainer) || fSensors.Live(yrnAntSlotFecTrainer);
    acAntCalibrate->setVisible(fTrainerPresent);
  } else {
    shpAnt->SetColor(cqtnRed);
    shpAnt_1->SetColor(cqtnRed);
    fTrainerPresent = false;
    acAntCalibrate->setVisible(false);
  }

  ledAntPower->setText(QString::number(fSensors.PowerDeviceNumber()));
  ledAntCad->setText(QString::number(fSensors.CadenceDeviceNumber()));
  ledAntSpd->setText(QString::number(fSensors.SpeedDeviceNumber()));
  ledAntHr->setText(QString::number(fSensors.DeviceNumber(yrnAntSlotHeartRate)));
  lblAntFEC->setText(Q(fSensors.TrainerCaption()));
  const std::uint16_t lFec = fSensors.DeviceNumber(yrnAntSlotFecTrainer);
  const std::uint16_t lSmart = fSensors.DeviceNumber(yrnAntSlotSmartTrainer);
  // An FEC trainer number takes priority. Otherwise the smart trainer number is shown, and 0 means
  // none. A nonzero smart number also relabels the row "KICKR", replacing the caption set just
  // above.
  if (lFec != 0) {
    ledAntFEC->setText(QString::number(lFec));
  } else {
    ledAntFEC->setText(QString::number(lSmart));
    if (lSmart != 0) lblAntFEC->setText(QStringLiteral("KICKR"));
  }

  edAntPower->setText(Q(qtnPowerToText(fSensors.Power())));
  edAntHr->setText(Q(qtnHeartRateToText(fSensors.fHeartRate)));
  edAntCad->setText(Q(qtnCadenceToText(fSensors.Cadence())));
  edAntSpd->setText(Q(qtnSpeedToText(fSensors.Speed(), !fUser.Metric)));

  // The SRM offset can be taken only while fCtfSeen is set. Otherwise the last learned value text
  // stays as it was, but the save button is disabled.
  if (fSensors.fCtfSeen != 0) {
    spbSrmOfs->setEnabled(true);
    shpAntPowerIsSRM->SetColor(cqtnLime);
    edAntSrmOfsVal->setText(QString::number(fSensors.fLearnedSrmOffset));
  } else {
    spbSrmOfs->setEnabled(false);
    shpAntPowerIsSRM->SetColor(cqtnGrey);
  }

  // The progress grid shows the snapshot's list.
  const yrn::TyrnAntSearchList& lFound = fSensors.fFoundDevices;
  // Updates are paused so the grid repaints once rather than once per row.
  sgdDevListProgress->setUpdatesEnabled(false);
  // One extra row holds the header. For example, 3 found devices need 4 rows.
  sgdDevListProgress->setRowCount(lFound.Count() + 1);
  SetRow(sgdDevListProgress, 0, QStringLiteral("ID"), QStringLiteral("Sensor type"));
  // Column 1 gets the viewport width left over after column 0, clamped at 0 while the grid is
  // still narrow or not laid out.
  sgdDevListProgress->setColumnWidth(1, std::max(0, sgdDevListProgress->viewport()->width() -
                                                        sgdDevListProgress->columnWidth(0)));
  for (int i = 0; i < lFound.Count(); ++i)
    SetRow(sgdDevListProgress, i + 1, QString::number(lFound.Item(i).fDeviceNumber), Q(lFound.Item(i).SensorName()));
  sgdDevListProgress->setUpdatesEnabled(true);
}

// Runs periodically. It re-enables the select buttons and enforces a 30-second search limit. It
// also shows the countdown: with fSearchElapsed at 12500 ms, the action reads "Stop search:18".
void TfrmUser::AntHeartbeat() {
  for (auto* lButton : spbSelect) lButton->setEnabled(true);
  // ToggleSearch only posts a stop while fSearching is set. fSearching stays set until a snapshot
  // or stop receipt clears it.
  if (fSearching && fSensors.fSearchElapsed > 30000) ToggleSearch();
  if (fSearching)
    acAntLearn->setText(QStringLiteral("Stop search:") + QString::number(30 - fSensors.fSearchElapsed / 1000));
  else
    acAntLearn->setText(QStringLiteral("Search"));
}

// With a search running, this asks the server to stop it. Otherwise it empties the page's list,
// resets the config from the user's wheel setting, starts a search and refreshes the page.
void TfrmUser::ToggleSearch() {
  if (fSearching) {
    Post(std::make_shared<yrn::TyrnEventAntSearchStop>());
    return;
  }
  fSearchList.Clear();
  fAntConfig = yrn::TyrnAntConfigRec::Init(static_cast<std::uint16_t>(fUser.AntWheel));
  Post(std::make_shared<yrn::TyrnEventAntSearchStart>());
  RefreshPage();
}

// The server's confirmation that the search has ended. The received config becomes the user's
// settings, is saved, and is sent back to the server as the active config.
void TfrmUser::OnAntSearchStopReceipt(const yrn::TyrnEventAntSearchStopReceipt& aEvent) {
  fSensors = aEvent.fState;
  fAntConfig = fSensors.fConfig;
  fSearchList = fSensors.fFoundDevices;
  fSearching = false;
  Services()->UserFromAntConfig(fAntConfig, fUser);
  // The commit reads the SRM offset from its edit: show the received one.
  fLoading = true;
  edAntSRMOffset->setText(QString::number(fUser.SrmOffset));
  fLoading = false;
  // The page is marked modified so SaveUser writes the config even when nothing was edited by
  // hand.
  SetModified(true);
  SaveUser();
  Post(std::make_shared<yrn::TyrnEventAntConfig>(fAntConfig));
}

// Opens the selection panel for one kind (0 power, 1 heart rate, 2 speed, 3 cadence, 4 trainer).
// Out-of-range kinds are ignored. Search is hidden until the panel is applied or cancelled.
void TfrmUser::ShowDeviceList(int aKind) {
  static const char* const kCaptions[5] = {"POWER METERS", "HEART RATE SENSORS", "SPEED SENSORS", "CADENCE SANSORS",
                                           "SMART TRAINERS"};
  if (aKind < 0 || aKind > 4) return;
  pnlSelectDeviceIdCaption->setText(QString::fromLatin1(kCaptions[aKind]));
  acAntLearn->setVisible(false);
  fSelectKind = static_cast<std::uint8_t>(aKind);
  FillDeviceList();
  pnlSelectDeviceId->show();
  // FillDeviceList clears the current cell, so Select starts out disabled.
  spbDeviceIdOk->setEnabled(sgdDevList->currentRow() > 0);
}

// Rebuilds the list for fSelectKind from fSearchList. fDeviceListRows runs parallel to the data
// rows: grid row r holds fDeviceListRows[r - 1], and the final entry is the skip row.
void TfrmUser::FillDeviceList() {
  fDeviceListRows.clear();
  sgdDevList->setRowCount(1);
  SetRow(sgdDevList, 0, QStringLiteral("Sensor ID"), QStringLiteral("ID"));
  sgdDevList->setColumnWidth(0, std::max(0, sgdDevList->viewport()->width() - 100));
  sgdDevList->setColumnWidth(1, 100);
  for (int i = 0; i < fSearchList.Count(); ++i) {
    const yrn::TyrnAntSearchRec& lDevice = fSearchList.Item(i);
    // For kinds 0 to 3, devices whose number fSearchList.HasTrainer reports are left out, so a
    // trainer's channels are offered only under trainers.
    const bool lSharesTrainer = fSearchList.HasTrainer(lDevice.fDeviceNumber);
    bool lInclude = false;
    switch (fSelectKind) {
      case 0: lInclude = lDevice.IsPowerMeter() && !lSharesTrainer; break;
      case 1: lInclude = lDevice.IsHeartRate() && !lSharesTrainer; break;
      case 2: lInclude = lDevice.HasSpeed() && !lSharesTrainer; break;
      case 3: lInclude = lDevice.HasCadence() && !lSharesTrainer; break;
      case 4: lInclude = lDevice.IsTrainer(); break;
      default: break;
    }
    if (!lInclude) continue;
    QString lText = QString::number(lDevice.fDeviceNumber);
    if (lDevice.IsKickr())
      lText += QStringLiteral("-KICKR");
    else if (lDevice.IsTrainer())
      lText += QStringLiteral("-FEC");
    const int lRow = sgdDevList->rowCount();
    sgdDevList->setRowCount(lRow + 1);
    // The second column shows i, the device's index in fSearchList, not its device number.
    SetRow(sgdDevList, lRow, lText, QString::number(i));
    fDeviceListRows.push_back(lDevice);
  }
  const int lRow = sgdDevList->rowCount();
  sgdDevList->setRowCount(lRow + 1);
  SetRow(sgdDevList, lRow, QStringLiteral("SKIP AND USE DEFAULT"), QStringLiteral(" - "));
  // The skip row's record is a default TyrnAntSearchRec. ApplyDeviceSelection treats a record with
  // device number 0 and kind none as a request to clear the slot.
  fDeviceListRows.push_back(yrn::TyrnAntSearchRec{});
  // Clearing the cell makes currentCellChanged report -1, which disables Select until the user
  // picks a row.
  sgdDevList->setCurrentCell(-1, -1);
}

// Stores the chosen device in the slot for fSelectKind. The config is written into both fAntConfig
// and the local snapshot, then sent to the server, and a search stop is requested. The resulting
// stop receipt saves it.
void TfrmUser::ApplyDeviceSelection() {
  using namespace yrn;
  const int lRow = sgdDevList->currentRow();
  // Rows run from 1 to fDeviceListRows.size(). Row 0 and no selection (-1) do nothing.
  if (lRow < 1 || lRow > static_cast<int>(fDeviceListRows.size())) return;
  const TyrnAntSearchRec lChosen = fDeviceListRows[static_cast<std::size_t>(lRow - 1)];
  const bool lCleared = lChosen.fDeviceNumber == 0 && lChosen.fDeviceKind == yrnAntKindNone;
  // The slot is scanned only when the device number is above 0. The snapshot's slot is updated
  // too, so the row reflects the choice before the server replies.
  const auto SetSlot = [&](TyrnAntSlot aSlot) {
    fAntConfig.fSlots[aSlot].fDevice = lChosen;
    fAntConfig.fSlots[aSlot].fScan = lChosen.fDeviceNumber > 0 ? 1 : 0;
    fSensors.fSlots[aSlot].fDevice = lChosen;
  };
  const auto ClearSlot = [&](TyrnAntSlot aSlot) {
    fAntConfig.fSlots[aSlot].fDevice.Clear();
    fAntConfig.fSlots[aSlot].fScan = 0;
  };
  switch (fSelectKind) {
    case 0: SetSlot(yrnAntSlotPowerMeter); break;
    case 1: SetSlot(yrnAntSlotHeartRate); break;
    // The speed and cadence kinds place a combined device in the shared slot and a single-purpose
    // device in its own slot. A device of any other kind leaves the config unchanged. Skip clears
    // both the shared slot and the kind's own slot.
    case 2:
      if (lCleared) {
        ClearSlot(yrnAntSlotSpeedCadence);
        ClearSlot(yrnAntSlotSpeed);
      } else if (lChosen.fDeviceKind == yrnAntKindSpeedCadence) {
        SetSlot(yrnAntSlotSpeedCadence);
      } else if (lChosen.fDeviceKind == yrnAntKindSpeed) {
        SetSlot(yrnAntSlotSpeed);
      }
      break;
    case 3:
      if (lCleared) {
        ClearSlot(yrnAntSlotSpeedCadence);
        ClearSlot(yrnAntSlotCadence);
      } else if (lChosen.fDeviceKind == yrnAntKindSpeedCadence) {
        SetSlot(yrnAntSlotSpeedCadence);
      } else if (lChosen.fDeviceKind == yrnAntKindCadence) {
        SetSlot(yrnAntSlotCadence);
      }
      break;
    case 4:
      // Both trainer slots are cleared first so at most one holds a trainer. Any device other than
      // an FEC trainer, including the skip row, goes to the smart trainer slot. A zero device
      // number there leaves scanning off.
      ClearSlot(yrnAntSlotFecTrainer);
      ClearSlot(yrnAntSlotSmartTrainer);
      SetSlot(lChosen.fDeviceKind == yrnAntKindFecTrainer ? yrnAntSlotFecTrainer : yrnAntSlotSmartTrainer);
      break;
    default: break;
  }
  fSensors.fConfig = fAntConfig;
  pnlSelectDeviceId->hide();
  acAntLearn->setVisible(true);
  Post(std::make_shared<TyrnEventAntConfig>(fAntConfig));
  Post(std::make_shared<TyrnEventAntSearchStop>());
}

void TfrmUser::CancelDeviceSelection() {
  // The check covers calls made before BuildAntTab has created the panel.
  if (pnlSelectDeviceId == nullptr) return;
  pnlSelectDeviceId->hide();
  acAntLearn->setVisible(true);
}

// Copies the learned offset text, possibly "N/A", into the offset edit, then reports a control
// change just as a user edit would.
void TfrmUser::TakeSrmOffset() {
  edAntSRMOffset->setText(edAntSrmOfsVal->text());
  OnGuiControlChange();
}

// Opens the calibration child for the live trainer. FEC is preferred, and a smart trainer is used
// only when it is a KICKR. With neither, lClass stays null and nothing happens.
void TfrmUser::OpenCalibrationPage() {
  using namespace yrn;
  TqtnPageClass lClass;
  if (fSensors.Live(yrnAntSlotFecTrainer))
    lClass = qtnSettingsPage(TqtnSettingsChild::FecCalibration);
  else if (fSensors.Live(yrnAntSlotSmartTrainer) && fSensors.fSlots[yrnAntSlotSmartTrainer].fDevice.IsKickr())
    lClass = qtnSettingsPage(TqtnSettingsChild::KickrCalibration);
  if (lClass.IsNull()) return;
  Services()->SetSubPage(true);
  pnlMainLayout->hide();
  // The child receives the address of fUser packed into a quintptr, so fUser must outlive the
  // child page.
  ShowSettingsChild(lClass, pnlMapHost, {QVariant::fromValue(reinterpret_cast<quintptr>(&fUser))});
  // If the child cannot be created, the main layout and sub-page state are restored so the page
  // does not stay blank.
  if (!ChildCreated()) {
    pnlMainLayout->show();
    Services()->SetSubPage(false);
  }
}

}  // namespace qtn
