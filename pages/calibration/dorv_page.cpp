/*
 * Runs a trainer through a torque-offset calibration and an optional torque-slope calibration,
 * alongside live device-health readings. The widgets are built in the constructor and labelled in
 * SetUp. InitPage then picks the trainer session from its first parameter, and FirstShow
 * subscribes to trainer events. On each heartbeat the session's trainer state is turned into page
 * values. While connected, ConnectedRefresh updates the gauges, runs the slope step and then the
 * offset step, and writes the trainer request back with the resulting drive command. Keys and
 * handlers move fStep or save. Save writes the device settings and applies them to the session.
 * Withdraw, run on close and in the destructor, clears any drive command and turns the safety
 * check back on.
 */
#include "pages/calibration/dorv_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "app/framework/plain_text.h"
#include "devices/dorv/dorv_safety_check.h"
#include "pages/calibration/calibration_host.h"
#include "pages/calibration/value_box.h"
#include "pages/settings/settings_controls.h"
#include "ridedata/model/data_model.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"
#include "support/text/units.h"

namespace qtn {

// Prompt for step 0, shown again by SetUp. SetMemo turns each "\r\n" into a newline before
// display.
const char* const cDorvStartText =
    "KEY - \"1\" CALIBRATE TORQUE OFFSET\r\nKEY - \"2\" CALIBRATE TORQUE SLOPE (Powermeter required)\r\n MOUNT BIKE AND "
    "FOLLOW FURTHER PROMPTS\r\n PRESS \"ESC\" AT ANY POINT TO CANCEL";
const char* const cDorvSpinText =
    "\r\nSPIN PEDALS UNTIL MOTOR ENGAGES\r\nAND THEN STOP PEDALING IMMEDIATELY\r\nTRAINER WILL REPEATEDLY "
    "ACCELERATE/DECCELERATE";
const char* const cDorvInProgressText = "\r\nCALIBRATION IN PROGRESS\r\nPRESS ANY KEY ON KEYBOARD/REMOTE TO ABORT";
const char* const cDorvCompletedText =
    "\r\nCALIBRATION COMPLETED\r\nPRESS \"ENTER\" KEY ON KEYBOARD/REMOTE TO SAVE RESULTS";
// The "%3u" here is not passed to printf. RunSlopeStep replaces that literal text with
// cDorvSlopeMinPower, right-justified to three characters.
const char* const cDorvSlopePedalText =
    "\r\nPEDAL AT CONSTANT POWER HIGHER THEN %3uW\r\n UNTIL LOWER PROGRESS BAR IS FILLED. USE LOW GEARS\r\n AS THE "
    "TRAINER RESISTANCE WILL BE HIGH";
const char* const cDorvSlopeCompletedText =
    "\r\nTORQUE SLOPE CALIBRATION COMPLETED\r\nPRESS \"ENTER\" KEY ON KEYBOARD/REMOTE TO SAVE RESULTS";
const char* const cDorvSlopeInProgressText =
    "\r\nTORQUE SLOPE CALIBRATION IS IN PROGRESS\r\nPRESS ANY KEY ON KEYBOARD/REMOTE TO ABORT";

namespace {

// Maps torque counts above the 90 offset onto the 0..100 gauges. For example, an averaged torque
// of 552 gives (552 - 90) * 0.1082 = 50.
constexpr double cGaugeTorque = 0.10822510822510822;  // 100 / 924
// Maps the brake value onto the 0..100 gauge: 256 fills it and 128 gives 50.
constexpr double cGaugeBrake = 0.390625;              // 100 / 256
const QColor cSilver{192, 192, 192};

// Non-finite input gives 0. Clamping to the int32 range before the cast keeps the conversion in
// range. Truncation goes toward zero, so -2.7 becomes -2.
std::int32_t Trunc(double aValue) {
  if (!std::isfinite(aValue)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(aValue), -2147483648.0, 2147483647.0));
}

// Same guards as Trunc, but rounds to nearest under the current rounding mode. Under the default
// mode, ties go to even, so 2.5 becomes 2.
std::int32_t Round(double aValue) {
  if (!std::isfinite(aValue)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(aValue), -2147483648.0, 2147483647.0));
}

// "00.00": two decimals, at least two integer digits.
QString TwoByTwo(double aValue) {
  // Infinities also show as "NAN".
  if (!std::isfinite(aValue)) return "NAN";
  char lBuffer[64];
  // Only the magnitude is formatted; the sign is added afterwards. Fixed format with precision 2
  // always produces a decimal point.
  const auto lResult = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, std::fabs(aValue), std::chars_format::fixed, 2);
  std::string lText(lBuffer, lResult.ptr);
  // Pads the integer part to two digits, so 3.5 becomes "3.50" and then "03.50". Values of 10 or
  // more are left as formatted.
  if (lText.find('.') < 2) lText.insert(0, 2 - lText.find('.'), '0');
  // The minus sign is added only when the value is not printed as zero. So -0.004 shows "00.00"
  // rather than "-00.00", while -1.25 shows "-01.25".
  if (aValue < 0 && std::fabs(aValue) >= 0.005) lText.insert(0, 1, '-');
  return QString::fromStdString(lText);
}

QString FixedWidth(double aValue, int aPrecision) {
  return QString::fromStdString(yrn::yrnFloatToFixedWidth(aValue, aPrecision));
}

// Leaves the palette alone when the highlight already has this colour, so heartbeats that repeat
// the same lamp colour do not reset it.
void Colour(QProgressBar* aGauge, const QColor& aColor) {
  QPalette lPalette = aGauge->palette();
  if (lPalette.color(QPalette::Highlight) == aColor) return;
  lPalette.setColor(QPalette::Highlight, aColor);
  aGauge->setPalette(lPalette);
}

// Creates a text-less progress bar with range 0..aMaximum, starting at 0, with a black base and
// window.
QProgressBar* Gauge(QWidget* aParent, const char* aName, int aMaximum, int aHeight) {
  auto* lGauge = new QProgressBar(aParent);
  lGauge->setObjectName(aName);
  lGauge->setRange(0, aMaximum);
  lGauge->setValue(0);
  lGauge->setTextVisible(false);
  lGauge->setFixedHeight(aHeight);
  QPalette lPalette = lGauge->palette();
  lPalette.setColor(QPalette::Base, Qt::black);
  lPalette.setColor(QPalette::Window, Qt::black);
  lGauge->setPalette(lPalette);
  return lGauge;
}

// Captions start empty; SetUp fills in their text.
QLabel* Caption(QWidget* aParent, const char* aName) {
  auto* lLabel = qtnNewLabel(QString(), aParent);
  lLabel->setObjectName(aName);
  return lLabel;
}

QLabel* BigLabel(QWidget* aParent, const char* aName) {
  auto* lLabel = Caption(aParent, aName);
  QFont lFont = lLabel->font();
  lFont.setPointSize(22);
  lFont.setBold(true);
  lLabel->setFont(lFont);
  lLabel->setAlignment(Qt::AlignCenter);
  return lLabel;
}

// Clamps into the gauge's own range before narrowing to int. A torque below the 90 offset
// therefore shows an empty gauge instead of a negative value.
void SetGauge(QProgressBar* aGauge, std::int64_t aValue) {
  aGauge->setValue(static_cast<int>(std::clamp<std::int64_t>(aValue, aGauge->minimum(), aGauge->maximum())));
}

}  // namespace

// Builds three columns: device health on the left, the tabbed calibration area in the middle, and
// extra options on the right. It then connects the handlers and calls SetUp.
TfrmDorv123::TfrmDorv123(QWidget* aParent) : TfrmProto(aParent) {
  setObjectName("frmDorv123");
  // The value boxes receive the host clock, or the system clock when there is no host. SetUp hands
  // them Clock() again.
  const yrn::IyrnClock* lClock = &Clock();
  auto* lLayout = new QHBoxLayout(this);
  lLayout->setContentsMargins(0, 0, 0, 0);

  // Device health, on the left.
  pnlDeviceHealth = new QFrame(this);
  pnlDeviceHealth->setObjectName("pnlDeviceHealth");
  pnlDeviceHealth->setFixedWidth(225);
  auto* lHealth = new QVBoxLayout(pnlDeviceHealth);
  lHealth->setContentsMargins(2, 2, 2, 2);
  lHealth->setSpacing(2);
  pnlDeviceHealthCap = Caption(pnlDeviceHealth, "pnlDeviceHealthCap");
  frDcBus = new TqtnFrameValueBox(pnlDeviceHealth, lClock);
  frDcBus->setObjectName("frDcBus");
  frDcMotor = new TqtnFrameValueBox(pnlDeviceHealth, lClock);
  frDcMotor->setObjectName("frDcMotor");
  pnlTempCap = Caption(pnlDeviceHealth, "pnlTempCap");
  frTempMotor = new TqtnFrameValueBox(pnlDeviceHealth, lClock);
  frTempMotor->setObjectName("frTempMotor");
  frTempOven = new TqtnFrameValueBox(pnlDeviceHealth, lClock);
  frTempOven->setObjectName("frTempOven");
  frTempIRAMX = new TqtnFrameValueBox(pnlDeviceHealth, lClock);
  frTempIRAMX->setObjectName("frTempIRAMX");
  pnlMisc = new QFrame(pnlDeviceHealth);
  pnlMisc->setObjectName("pnlMisc");
  auto* lMisc = new QVBoxLayout(pnlMisc);
  lMisc->setContentsMargins(0, 0, 0, 0);
  lMisc->setSpacing(2);
  frBrake = new TqtnFrameValueBox(pnlMisc, lClock);
  frBrake->setObjectName("frBrake");
  gauBrake = Gauge(pnlMisc, "gauBrake", 100, 8);
  frTorque = new TqtnFrameValueBox(pnlMisc, lClock);
  frTorque->setObjectName("frTorque");
  gauTorqueInstant = Gauge(pnlMisc, "gauTorqueInstant", 100, 8);
  gauTorque = Gauge(pnlMisc, "gauTorque", 100, 8);
  pnlSlopeInfo = new QFrame(pnlMisc);
  pnlSlopeInfo->setObjectName("pnlSlopeInfo");
  auto* lSlopeInfo = new QHBoxLayout(pnlSlopeInfo);
  lSlopeInfo->setContentsMargins(0, 0, 0, 0);
  cbSlopeCalibration = new QCheckBox(pnlSlopeInfo);
  cbSlopeCalibration->setObjectName("cbSlopeCalibration");
  shpSlopeCalibration = qtnNewSettingsLamp(pnlSlopeInfo);
  shpSlopeCalibration->setObjectName("shpSlopeCalibration");
  shpSlopeCalibration->setFixedSize(12, 12);
  shpSlopeCalibration->SetColor(cSilver);
  lSlopeInfo->addWidget(cbSlopeCalibration, 1);
  lSlopeInfo->addWidget(shpSlopeCalibration);
  lblSlopePwr = Caption(pnlMisc, "lblSlopePwr");
  lblSlopeAdjust = Caption(pnlMisc, "lblSlopeAdjust");
  lblSlopeAntCorrect = Caption(pnlMisc, "lblSlopeAntCorrect");
  lblDCBus = Caption(pnlMisc, "lblDCBus");
  {
    QFont lFont = lblDCBus->font();
    lFont.setPointSize(14);
    lblDCBus->setFont(lFont);
    QPalette lPalette = lblDCBus->palette();
    lPalette.setColor(QPalette::WindowText, QColor(0, 255, 255));  // aqua
    lblDCBus->setPalette(lPalette);
  }
  // The list order is the top-to-bottom order in the panel.
  for (QWidget* lWidget : std::initializer_list<QWidget*>{frBrake, gauBrake, frTorque, gauTorqueInstant, gauTorque,
                                                          pnlSlopeInfo, lblSlopePwr, lblSlopeAdjust,
                                                          lblSlopeAntCorrect, lblDCBus})
    lMisc->addWidget(lWidget);
  for (QWidget* lWidget : std::initializer_list<QWidget*>{pnlDeviceHealthCap, frDcBus, frDcMotor, pnlTempCap,
                                                          frTempMotor, frTempOven, frTempIRAMX, pnlMisc})
    lHealth->addWidget(lWidget);
  lHealth->addStretch(1);
  lLayout->addWidget(pnlDeviceHealth);

  // The calibration, in the client area.
  pnlMain = new QFrame(this);
  pnlMain->setObjectName("pnlMain");
  auto* lMainLayout = new QVBoxLayout(pnlMain);
  lMainLayout->setContentsMargins(0, 0, 0, 0);
  pgMain = new QTabWidget(pnlMain);
  pgMain->setObjectName("pgMain");
  pgMain->setTabPosition(QTabWidget::South);
  // Tab pages are created without a parent; addTab reparents them into pgMain.
  tabSheetCalibrate = new QWidget();
  tabSheetCalibrate->setObjectName("tabSheetCalibrate");
  tabSheetRide = new QWidget();
  tabSheetRide->setObjectName("tabSheetRide");
  pgMain->addTab(tabSheetCalibrate, QString());
  pgMain->addTab(tabSheetRide, QString());
  // The test-ride tab starts hidden. pgMainChange switches fMode whenever the current tab changes.
  pgMain->setTabVisible(1, false);
  lMainLayout->addWidget(pgMain);
  auto* lCalibrate = new QVBoxLayout(tabSheetCalibrate);

  pnlCalValues = new QFrame(tabSheetCalibrate);
  pnlCalValues->setObjectName("pnlCalValues");
  auto* lValues = new QGridLayout(pnlCalValues);
  pnlCalTorqueLs = Caption(pnlCalValues, "pnlCalTorqueLs");
  pnlCalTorqueHs = Caption(pnlCalValues, "pnlCalTorqueHs");
  pnlCalTorqueCur = Caption(pnlCalValues, "pnlCalTorqueCur");
  pnlCalSlope = new QPushButton(pnlCalValues);
  pnlCalSlope->setObjectName("pnlCalSlope");
  pnlCalSlope->setFlat(true);
  lblCalTorqueLs = BigLabel(pnlCalValues, "lblCalTorqueLs");
  lblCalTorqueHs = BigLabel(pnlCalValues, "lblCalTorqueHs");
  lblCalTorqueCur = BigLabel(pnlCalValues, "lblCalTorqueCur");
  lblCalSlope = BigLabel(pnlCalValues, "lblCalSlope");
  for (QLabel* lCap : {pnlCalTorqueLs, pnlCalTorqueHs, pnlCalTorqueCur}) lCap->setAlignment(Qt::AlignCenter);
  lValues->addWidget(pnlCalTorqueLs, 0, 0);
  lValues->addWidget(pnlCalTorqueHs, 0, 1);
  lValues->addWidget(pnlCalTorqueCur, 0, 2);
  lValues->addWidget(pnlCalSlope, 0, 3);
  lValues->addWidget(lblCalTorqueLs, 1, 0);
  lValues->addWidget(lblCalTorqueHs, 1, 1);
  lValues->addWidget(lblCalTorqueCur, 1, 2);
  lValues->addWidget(lblCalSlope, 1, 3);
  btSave = new QPushButton(pnlCalValues);
  btSave->setObjectName("btSave");
  lValues->addWidget(btSave, 2, 0, 1, 4);
  lCalibrate->addWidget(pnlCalValues);

  pnlCounters = new QFrame(tabSheetCalibrate);
  pnlCounters->setObjectName("pnlCounters");
  auto* lCounters = new QVBoxLayout(pnlCounters);
  pnlCountLocal = new QFrame(pnlCounters);
  pnlCountLocal->setObjectName("pnlCountLocal");
  auto* lLocal = new QVBoxLayout(pnlCountLocal);
  auto* lLocalCap = new QHBoxLayout();
  pnlCurrentCountCap = Caption(pnlCountLocal, "pnlCurrentCountCap");
  spbShowExtraOptions = new QToolButton(pnlCountLocal);
  spbShowExtraOptions->setObjectName("spbShowExtraOptions");
  spbShowExtraOptions->setCheckable(true);
  lLocalCap->addWidget(pnlCurrentCountCap, 1);
  lLocalCap->addWidget(spbShowExtraOptions);
  lLocal->addLayout(lLocalCap);
  // Both progress gauges run from 0 to 1000. RunSlopeStep treats a progress of 1000 as full and
  // RunOffsetStep fills in steps of 100 and 250.
  gauProgressCurr = Gauge(pnlCountLocal, "gauProgressCurr", 1000, 16);
  lLocal->addWidget(gauProgressCurr);
  pnlCountTotal = new QFrame(pnlCounters);
  pnlCountTotal->setObjectName("pnlCountTotal");
  auto* lTotal = new QVBoxLayout(pnlCountTotal);
  pnlTotalCountCap = Caption(pnlCountTotal, "pnlTotalCountCap");
  gauProgressTotal = Gauge(pnlCountTotal, "gauProgressTotal", 1000, 16);
  lTotal->addWidget(pnlTotalCountCap);
  lTotal->addWidget(gauProgressTotal);
  // pnlCountLocal takes half the height of pnlCounters.
  lCounters->addWidget(pnlCountLocal, 1);
  lCounters->addWidget(pnlCountTotal, 1);
  lCalibrate->addWidget(pnlCounters);

  pnlTorqueAdjust = new QFrame(tabSheetCalibrate);
  pnlTorqueAdjust->setObjectName("pnlTorqueAdjust");
  auto* lAdjust = new QVBoxLayout(pnlTorqueAdjust);
  pnlTorqueAdjustCap = Caption(pnlTorqueAdjust, "pnlTorqueAdjustCap");
  tbTorqueSlope = new QSlider(Qt::Horizontal, pnlTorqueAdjust);
  tbTorqueSlope->setObjectName("tbTorqueSlope");
  // Slider positions are slope values in thousandths: 500..2000 covers 0.5..2.0, and 1000 means
  // 1.0.
  tbTorqueSlope->setRange(500, 2000);
  tbTorqueSlope->setValue(1000);
  lAdjust->addWidget(pnlTorqueAdjustCap);
  lAdjust->addWidget(tbTorqueSlope);
  lCalibrate->addWidget(pnlTorqueAdjust);

  pnlMemoSeparator = Caption(tabSheetCalibrate, "pnlMemoSeparator");
  pnlMemoSeparator->setAlignment(Qt::AlignCenter);
  lCalibrate->addWidget(pnlMemoSeparator);
  memoCalibrate = new QTextEdit(tabSheetCalibrate);
  memoCalibrate->setObjectName("memoCalibrate");
  memoCalibrate->setReadOnly(true);
  {
    QFont lFont = memoCalibrate->font();
    lFont.setPointSize(13);
    lFont.setBold(true);
    memoCalibrate->setFont(lFont);
  }
  lCalibrate->addWidget(memoCalibrate, 1);
  lLayout->addWidget(pnlMain, 1);

  // Extra options, on the right (hidden at first).
  scbExtraOptions = new QScrollArea(this);
  scbExtraOptions->setObjectName("scbExtraOptions");
  scbExtraOptions->setFixedWidth(220);
  // Created without a parent; setWidget hands it to the scroll area.
  auto* lExtra = new QWidget();
  auto* lExtraLayout = new QVBoxLayout(lExtra);
  pnlCadHardStop = new QGroupBox("Cad. sensor hard stop ", lExtra);
  pnlCadHardStop->setObjectName("pnlCadHardStop");
  auto* lHardStop = new QHBoxLayout(pnlCadHardStop);
  tswCadSensorHardStop = new QCheckBox(pnlCadHardStop);
  tswCadSensorHardStop->setObjectName("tswCadSensorHardStop");
  lHardStop->addWidget(tswCadSensorHardStop);
  lExtraLayout->addWidget(pnlCadHardStop);
  lExtraLayout->addStretch(1);
  scbExtraOptions->setWidget(lExtra);
  scbExtraOptions->setWidgetResizable(true);
  lLayout->addWidget(scbExtraOptions);

  // Each lambda uses this as its context object, so the connection ends when the page is
  // destroyed.
  connect(btSave, &QPushButton::clicked, this, [this] { btSaveClick(); });
  connect(tbTorqueSlope, &QSlider::valueChanged, this, [this](int aPosition) { tbTorqueSlopeChange(aPosition); });
  connect(tswCadSensorHardStop, &QCheckBox::clicked, this, [this] { tswCadSensorHardStopClick(); });
  connect(spbShowExtraOptions, &QToolButton::clicked, this, [this] { spbShowExtraOptionsClick(); });
  connect(pgMain, &QTabWidget::currentChanged, this, [this](int aIndex) { pgMainChange(aIndex); });
  connect(pnlCalSlope, &QPushButton::clicked, this, [this] { pnlCalSlopeClick(); });

  // Rolling average of B/A ratios collected during the slope calibration. RunSlopeStep recreates
  // it each time a slope run starts.
  fSlopeSamples = yrn::TyrnRollingAverage::Create(cDorvSlopeSamples, 1);
  SetUp();
}

TfrmDorv123::~TfrmDorv123() {
  // Freed without a close (the framework runs ClosePage first whenever it
  // frees a page; this covers any other delete).
  Withdraw();
  // Drops the subscription that FirstShow made.
  if (auto* lServer = yrn::yrnEventServer()) lServer->Unsubscribe(this);
}

IqtnCalibrationHost* TfrmDorv123::Host() const { return qtnCalibrationHost(); }

const yrn::IyrnClock& TfrmDorv123::Clock() const {
  IqtnCalibrationHost* lHost = Host();
  // Falls back to the system clock when no calibration host exists.
  return lHost != nullptr ? lHost->Clock() : yrn::yrnSystemClock();
}

// RunOffsetStep's phase timing and RunSlopeStep's one-second sample spacing both read the time
// from here.
std::int64_t TfrmDorv123::NowMs() const { return static_cast<std::int64_t>(qtnCalibrationTicks(Clock())); }

// ---- set-up ------------------------------------------------------------------

void TfrmDorv123::SetUp() {
  // Each slope run starts from a factor of 1.0 again.
  fSlopeFactor = 1.0f;
  // tswCadSensorHardStopClick ignores clicks while fLoading is set.
  fLoading = true;
  // With no host or no selected device, LoadStored returns early and the fields keep their current
  // values.
  LoadStored();
  tswCadSensorHardStop->setChecked(fCadHardStop);
  fLoading = false;
  FlattenPanels({pnlCadHardStop});
  pnlMemoSeparator->setText("TORQUE CALIBRATION");
  SetMemo(cDorvStartText);
  pgMain->setCurrentIndex(0);
  pnlSlopeInfo->setToolTip(QString());
  cbSlopeCalibration->setText("Slope calibration");
  pnlCalTorqueLs->setText("Low speed");
  pnlCalTorqueHs->setText("High speed");
  pnlCalTorqueCur->setText("Current");
  pnlCalSlope->setText("Duty/Slope");
  lblCalTorqueLs->setText(QString::number(Trunc(fLowTorque)));
  lblCalTorqueHs->setText(QString::number(Trunc(fHighTorque)));
  ShowTorqueSlopeCaption();
  // For example, a stored slope of 1.05 gives position 1050. If the position changes,
  // tbTorqueSlopeChange shows btSave. btSave is hidden again further down, so this order keeps it
  // hidden after set-up.
  tbTorqueSlope->setValue(Trunc(static_cast<double>(fSlopeAdjustment) * 1000.0));
  lblCalTorqueCur->setText("0");
  lblCalSlope->setText("0");
  btSave->setText("Save results");
  btSave->setVisible(false);
  pgMain->setTabText(0, " C A L I B R A T E ");
  pgMain->setTabText(1, " T E S T    R I D E ");
  pnlCurrentCountCap->setText("Current test progress");
  pnlTotalCountCap->setText("Total calibration progress");
  pnlDeviceHealthCap->setText("  Device Health");
  pnlTempCap->setText("  Temperature");

  // One row per value box: caption, the three thresholds in the order SetThresholds takes them,
  // and whether to force fine display.
  struct TBox {
    TqtnFrameValueBox* Box;
    const char* Caption;
    float Low, Yellow, Red;
    bool ForceFine;
  };
  // The DC bus and DC motor thresholds set here are replaced by 340/440/490 in InitPage.
  const TBox lBoxes[] = {
      {frDcBus, "DC Bus", 400, 440, 450, false},        {frDcMotor, "DC Motor", 400, 440, 450, false},
      {frTempIRAMX, "Temp. Circuit", 90, 300, 350, true}, {frTempOven, "Temp. Ballast", 90, 300, 400, true},
      {frTempMotor, "Temp. Motor", 90, 250, 350, true},   {frTorque, "Torque", 160, 190, 210, false},
      {frBrake, "Brake", 1, 200, 256, false},
  };
  for (const TBox& lBox : lBoxes) {
    lBox.Box->SetClock(&Clock());
    lBox.Box->SetCaption(lBox.Caption);
    lBox.Box->SetForceFine(lBox.ForceFine);
    lBox.Box->SetThresholds(lBox.Low, lBox.Yellow, lBox.Red);
    lBox.Box->SetFormat("%4g");
  }
  // Mode 2 is the calibrate tab and mode 1 the test ride (see pgMainChange). Step 0 makes the next
  // RunOffsetStep show the start prompt.
  fMode = 2;
  fStep = 0;
  fExtraOptionsShown = false;
  scbExtraOptions->setVisible(false);
  ShowExtraOptions();
}

void TfrmDorv123::LoadStored() {
  IqtnCalibrationHost* lHost = Host();
  // Requires a host with a selected device; otherwise the fields keep what they hold.
  if (lHost == nullptr || !lHost->MainData().DeviceSelected()) return;
  const TqtnDataDeviceSettings& lDevice = lHost->MainData().Device();
  fCadHardStop = lDevice.CadenceForceStop;
  fHighTorque = static_cast<float>(lDevice.TorqueHighSpeed);
  fLowTorque = static_cast<float>(lDevice.TorqueLowSpeed);
  fCalTemperature = lDevice.CalibrationTemperature;
  fSlopeAdjustment = lDevice.TorqueSlope;
}

// Copies the current device settings and overwrites only the calibrated fields. It then writes and
// persists them and applies the calibration to fSession. The torque values are rounded to
// integers. The slope comes from the slider position, so position 1050 stores 1.05.
void TfrmDorv123::Save() {
  IqtnCalibrationHost* lHost = Host();
  if (lHost == nullptr || !lHost->MainData().DeviceSelected()) return;
  TqtnMainData& lData = lHost->MainData();
  TqtnDataDeviceSettings lDevice = lData.Device();
  lDevice.CadenceForceStop = fCadHardStop;
  lDevice.TorqueHighSpeed = Round(fHighTorque);
  lDevice.TorqueLowSpeed = Round(fLowTorque);
  lDevice.CalibrationTemperature = fCalTemperature;
  lDevice.TorqueSlope = static_cast<float>(tbTorqueSlope->value() * 0.001);
  lData.WriteDevice(lDevice);
  lData.Save();
  lHost->ApplyDorvCalibration(fSession);
}

// Returns calibrate mode to step 0 with empty averages. The next RunOffsetStep shows the start
// prompt and clears the gauges. fSlopeRunning and the slope checkbox are left unchanged.
void TfrmDorv123::ResetCalibrateMode() {
  fMode = 2;
  fPhaseCount = 0;
  fLowSum = 0;
  fLowCount = 0;
  fHighSum = 0;
  fHighCount = 0;
  fPrevStep = 0;
  fStep = 0;
  pnlDeviceHealth->setVisible(true);
  btSave->setVisible(false);
}

void TfrmDorv123::ShowExtraOptions() {
  spbShowExtraOptions->setChecked(fExtraOptionsShown);
  // The button glyph follows the shown/hidden state.
  spbShowExtraOptions->setText(fExtraOptionsShown ? QString(QChar(0x2661)) : QString(QChar(0x2261)));
  scbExtraOptions->setVisible(fExtraOptionsShown);
}

void TfrmDorv123::SetMemo(const QString& aText) {
  QString lText = aText;
  lText.replace("\r\n", "\n");
  // Compares after the newline conversion so that it matches toPlainText. Heartbeats that repeat
  // the same text then leave the memo as it is.
  if (memoCalibrate->toPlainText() == lText) return;
  memoCalibrate->setPlainText(lText);
  // Centres every paragraph of the new text.
  QTextCursor lCursor = memoCalibrate->textCursor();
  lCursor.select(QTextCursor::Document);
  QTextBlockFormat lFormat;
  lFormat.setAlignment(Qt::AlignHCenter);
  lCursor.mergeBlockFormat(lFormat);
}

QString TfrmDorv123::MemoText() const { return memoCalibrate->toPlainText(); }

// The caption shows the stored slope as a percentage: 1.05 is passed as 105.0 with width 4.
void TfrmDorv123::ShowTorqueSlopeCaption() {
  pnlTorqueAdjustCap->setText(
      QString("TORQUE SLOPE ADJUSTMENT %1%").arg(FixedWidth(static_cast<double>(fSlopeAdjustment) * 100.0, 4)));
}

// ---- hooks -------------------------------------------------------------------

void TfrmDorv123::InitPage(const QVariantList& aParams) {
  TfrmProto::InitPage(aParams);
  // The first parameter is the session index; without parameters, fSession keeps its current
  // value.
  if (!aParams.isEmpty()) fSession = aParams.front().toInt();
  // The state is read only when the index lies within the host's session count.
  if (IqtnCalibrationHost* lHost = Host(); lHost != nullptr && fSession >= 0 && fSession < lHost->Sessions().Count())
    fState = lHost->Sessions().GetTrainerState(fSession);
  // Replaces the DC thresholds that SetUp gave these boxes.
  frDcBus->SetThresholds(340, 440, 490);
  frDcBus->SetFormat("%4g");
  frDcMotor->SetThresholds(340, 440, 490);
  frDcMotor->SetFormat("%4g");
}

void TfrmDorv123::FirstShow() {
  TfrmProto::FirstShow();
  // The subscription is needed because the destructor unsubscribes this page.
  if (auto* lServer = yrn::yrnEventServer()) lServer->Subscribe(this, &TfrmDorv123::OnTrainerChanged);
}

// Trainer-change events are received but nothing is done with them.
void TfrmDorv123::OnTrainerChanged(const TqtnEventOnTrainerChanged&) {}

void TfrmDorv123::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  // The safety check stays on here: the heartbeat turns it off only while
  // the offset calibration drives the roller.
  LoadStored();
}

void TfrmDorv123::ClosePage(QObject* aSender, TqtnCloseAction& aAction) {
  // Runs before the base close, so the session is stopped from driving while the page still has
  // its host.
  Withdraw();
  TfrmProto::ClosePage(aSender, aAction);
}

// The safety check is turned back on on every call. The drive command is cleared at most once per
// written request. ConnectedRefresh sets fRequestWritten and resets fWithdrawn each time it
// writes, which makes the next Withdraw clear the command again. If the session index is out of
// range, the update throws std::out_of_range, which is caught here.
void TfrmDorv123::Withdraw() {
  qtnSetDorvSafetyCheckEnabled(true);
  if (fWithdrawn) return;
  fWithdrawn = true;
  if (!fRequestWritten) return;
  fRequestWritten = false;
  IqtnCalibrationHost* lHost = Host();
  if (lHost == nullptr) return;
  try {
    lHost->Sessions().UpdateTrainerRequest(fSession, [](TqtnTrainerRequestRec& aRequest) {
      aRequest.DorvCalibrationCommand = 0;
      aRequest.CommandArgument = 0;
      aRequest.CalibrationView = 0;
    });
  } catch (const std::out_of_range&) {
    // No such session: nothing was driven through it.
  }
}

// ---- heartbeat ---------------------------------------------------------------

void TfrmDorv123::Heartbeat(QObject* aSender) {
  // Reads state only for a valid session. A Connection value of 2 counts as connected, the same
  // test RunSlopeStep uses.
  TfrmProto::Heartbeat(aSender);
  IqtnCalibrationHost* lHost = Host();
  bool lConnected = false;
  if (lHost != nullptr && fSession >= 0 && fSession < lHost->Sessions().Count()) {
    fState = lHost->Sessions().GetTrainerState(fSession);
    fValues = qtnDorvPageValues(fState);
    lConnected = fValues.Connection == 2;
  }
  if (lConnected) {
    ConnectedRefresh();
  } else {
    // When not connected, both panels are hidden and no request is written. The safety-check
    // setting is left as it was.
    pnlMain->setVisible(false);
    pnlDeviceHealth->setVisible(false);
  }
  // Every sixth heartbeat flips the Save button text between grey and black, so it blinks while
  // visible.
  if (++fSaveBlink % 6 == 0) {
    QPalette lPalette = btSave->palette();
    const bool lGrey = lPalette.color(QPalette::ButtonText) != QColor(Qt::gray);
    lPalette.setColor(QPalette::ButtonText, lGrey ? QColor(Qt::gray) : QColor(Qt::black));
    btSave->setPalette(lPalette);
  }
}

// Called only from Heartbeat after a host and a valid session were found; the later Host()
// dereferences rely on this.
void TfrmDorv123::ConnectedRefresh() {
  const TqtnDorvPageValues& v = fValues;
  pnlMain->setVisible(true);
  // Device health is visible only in calibrate mode.
  pnlDeviceHealth->setVisible(fMode == 2);
  // The raw reading is scaled and rounded: raw 1000 with a scale of 0.4 shows 400.
  frDcBus->Update(false, v.SupplyFine, static_cast<float>(Round(static_cast<double>(v.DcBusRaw) * v.Scale)));
  frDcMotor->Update(false, v.SupplyFine, static_cast<float>(Round(static_cast<double>(v.DcMotorRaw) * v.Scale)));
  // Diagnostic line showing raw bus, raw motor and the scale, for example "1000/990/00.40".
  lblDCBus->setText(QString("%1/%2/%3").arg(Trunc(v.DcBusRaw)).arg(Trunc(v.DcMotorRaw)).arg(TwoByTwo(v.Scale)));
  frTempIRAMX->SetValue(static_cast<float>(Trunc(v.CircuitTemp)));
  frTempOven->SetValue(static_cast<float>(Trunc(v.BallastTemp)));
  frTempMotor->SetValue(static_cast<float>(Trunc(v.MotorTemp)));
  frTorque->Update(false, !v.SupplyFine, static_cast<float>(Trunc(v.AveragedTorque)));
  // Torque at or below the 90 offset clamps the gauge to empty.
  SetGauge(gauTorque, Trunc((static_cast<double>(v.AveragedTorque) - 90.0) * cGaugeTorque));
  SetGauge(gauTorqueInstant, Trunc((static_cast<double>(v.InstantTorque) - 90.0) * cGaugeTorque));
  Colour(gauTorque, frTorque->LampColor());
  Colour(gauTorqueInstant, frTorque->LampColor());
  frBrake->SetValue(v.Brake);
  SetGauge(gauBrake, Trunc(static_cast<double>(v.Brake) * cGaugeBrake));
  Colour(gauBrake, frBrake->LampColor());

  fRequest = Host()->Sessions().GetTrainerRequest(fSession);
  lblSlopePwr->setText(QString("%1/%2/%3%4")
                           .arg(Trunc(v.A))
                           .arg(Trunc(v.B))
                           .arg(Trunc(v.C))
                           .arg(fRequest.CalibrationView != 0 ? "/*" : ""));
  lblSlopeAdjust->setText(QString("%1/%2").arg(Trunc(v.SpreadA)).arg(Trunc(v.SpreadB)));
  // Shows the mean of the collected slope samples once there is one; until then it shows the
  // correction reported by the device.
  lblSlopeAntCorrect->setText(
      FixedWidth(fSlopeSamples.Count > 0 ? fSlopeSamples.Mean : v.SlopeCorrection, 4));

  // The grade is 10% while the slope calibration runs, 20% when pnlCalSlopeClick has toggled
  // fTest20, and 0 otherwise. It is both displayed and sent as route and trainer grade.
  const float lGrade = fSlopeRunning ? 10.0f : (fTest20 ? 20.0f : 0.0f);
  lblCalSlope->setText(QString("%1/%2%").arg(Trunc(v.Brake)).arg(Round(lGrade)));
  // Cleared on every refresh and set only by RunOffsetStep. The request's drive fields are
  // therefore left untouched in test-ride mode and while the slope run is active.
  fDriveSet = false;
  if (fMode == 2) {
    RunSlopeStep();
    // The offset state machine pauses while the slope calibration runs.
    if (!fSlopeRunning) RunOffsetStep();
  }
  const float lRequestGrade = lGrade;
  const bool lDriveSet = fDriveSet;
  const std::uint8_t lDrive = fDrive;
  const float lTarget = fDriveTarget;
  Host()->Sessions().UpdateTrainerRequest(fSession, [&](TqtnTrainerRequestRec& r) {
    r.CalibrationView = 1;
    r.Simulate = 1;
    r.Reset = 1;
    r.TotalMass = 70.0f;
    r.RouteGrade = lRequestGrade;
    r.TrainerGrade = lRequestGrade;
    r.RollingResistance = 0.004f;
    r.CdA = 0.4f;
    r.Wind = 0;
    r.VideoLag = 0;
    r.WheelCircumference = 2086.0f;
    r.TargetPower = 0;
    r.PowerFactor = 1.0f;
    r.DoNotCoast = 0;
    if (lDriveSet) {
      r.DorvCalibrationCommand = lDrive;
      r.CommandArgument = lTarget;
    }
    // Keeps fRequest equal to the record that was just written.
    fRequest = r;
  });
  // Tells Withdraw and pgMainChange that there is a drive command to clear. Resetting fWithdrawn
  // lets the next Withdraw clear it again.
  fRequestWritten = true;
  fWithdrawn = false;
  // The emergency check is off only while the offset calibration drives
  // the roller.
  qtnSetDorvSafetyCheckEnabled(!(fMode == 2 && (fStep == 3 || fStep == 4)));
}

// The slope run is allowed only while connected and outside offset steps 2 and 3. Otherwise the
// checkbox is unchecked and disabled and the lamp goes silver.
void TfrmDorv123::RunSlopeStep() {
  const bool lAllowed = fValues.Connection == 2 && fStep != 2 && fStep != 3;
  if (!lAllowed) {
    fSlopeRunning = false;
    cbSlopeCalibration->setChecked(false);
    cbSlopeCalibration->setEnabled(false);
    shpSlopeCalibration->SetColor(cSilver);
    return;
  }
  cbSlopeCalibration->setEnabled(true);
  const bool lWasRunning = fSlopeRunning;
  // The checkbox is the start/stop control; key 2 toggles it as well.
  fSlopeRunning = cbSlopeCalibration->isChecked();
  if (!fSlopeRunning) return;
  const TqtnDorvPageValues& v = fValues;
  const std::int32_t lProgress = qtnDorvSlopeProgress(v.A, v.SpreadA, v.B, v.SpreadB);
  SetGauge(gauProgressCurr, lProgress);
  const QString lPedal = QString(cDorvSlopePedalText).replace("%3u", QString::number(static_cast<int>(cDorvSlopeMinPower)).rightJustified(3, ' '));
  // On the first running heartbeat, the run resets: factor and slider return to 1.0, samples are
  // discarded and the total gauge empties. That first heartbeat never takes a sample.
  if (!lWasRunning) {
    btSave->setVisible(false);
    fSlopeFactor = 1.0f;
    tbTorqueSlope->setValue(1000);
    shpSlopeCalibration->SetColor(cValueLime);
    SetMemo(lPedal);
    fSlopeSamples = yrn::TyrnRollingAverage::Create(cDorvSlopeSamples, 1);
    SetGauge(gauProgressTotal, 0);
    fLastSlopeSample = NowMs();
    return;
  }
  if (fSlopeSamples.Count == 0) {
    SetMemo(lPedal);
  } else if (fSlopeSamples.Count >= cDorvSlopeSamples) {
    SetMemo(cDorvSlopeCompletedText);
  } else {
    SetMemo(cDorvSlopeInProgressText);
  }
  const std::int64_t lNow = NowMs();
  // A sample is taken only when progress has stayed at 1000 for more than 1000 ms.
  // fLastSlopeSample is moved to now whenever progress drops below 1000, so the second must be
  // continuous. Another second must then pass before the next sample.
  if (lProgress == 1000 && lNow - fLastSlopeSample > 1000) {
    fLastSlopeSample = lNow;
    if (fSlopeSamples.Count < cDorvSlopeSamples && v.A > cDorvSlopeMinPower && v.B > cDorvSlopeMinPower)
      fSlopeSamples.Push(static_cast<double>(v.B) / v.A, false);
    // Fills in proportion to the sample count: half of cDorvSlopeSamples gives 500.
    SetGauge(gauProgressTotal,
             Round(static_cast<double>(fSlopeSamples.Count) / cDorvSlopeSamples * 1000.0));
    // Without a sample there is no factor (an empty mean would set the
    // slope to the slider's lowest position).
    if (fSlopeSamples.Count > 0) {
      fSlopeFactor = fSlopeSamples.Mean;
      // A mean of 1.04 moves the slider to 1040. The resulting slider change updates
      // fSlopeAdjustment and shows btSave.
      tbTorqueSlope->setValue(Trunc(static_cast<double>(fSlopeFactor) * 1000.0));
    }
  }
  if (lProgress < 1000) fLastSlopeSample = lNow;
}

// Each call first sets a stop command (drive 0, target 0) and marks it to be sent. Only step 3
// replaces it with a drive command. lEntry is true on the first call in a new step, because
// fPrevStep lags fStep by one call.
void TfrmDorv123::RunOffsetStep() {
  const TqtnDorvPageValues& v = fValues;
  lblCalTorqueCur->setText(QString("%1/%2").arg(Trunc(v.CurrentTorque)).arg(Trunc(v.InstantTorque)));
  fDriveSet = true;
  fDrive = 0;
  fDriveTarget = 0;
  const bool lEntry = fPrevStep != fStep;
  switch (fStep) {
    case 0:
      SetMemo(cDorvStartText);
      SetGauge(gauProgressCurr, 0);
      SetGauge(gauProgressTotal, 0);
      fPrevStep = 1;
      fStep = 1;
      // While the roller turns faster than 1, each heartbeat resets to step 0. Key 1, which needs
      // step 1, is therefore accepted only with the roller at rest.
      if (v.MeasuredSpeed > 1.0f) ResetCalibrateMode();
      break;
    case 1:
      fPrevStep = 1;
      fStep = 1;
      if (v.MeasuredSpeed > 1.0f) ResetCalibrateMode();
      break;
    case 2:
      if (lEntry) {
        SetMemo(cDorvSpinText);
        fPrevStep = 2;
      }
      // Waits for the rider to spin the roller up before driving it.
      if (v.MeasuredSpeed > 1.0f) fStep = 3;
      break;
    case 3: {
      fDrive = 1;
      const std::int64_t lNow = NowMs();
      if (lEntry) {
        SetMemo(cDorvInProgressText);
        fLowPhase = false;
        // Phases start at high speed and then alternate.
        fTarget = cDorvHighSpeed;
        fPhaseStart = lNow;
        fPrevStep = 3;
      }
      std::int64_t lElapsed = lNow - fPhaseStart;
      // A phase ends once its settling time plus cDorvPhaseMs has passed. Each switch increments
      // fPhaseCount.
      if (lElapsed - cDorvSettleMs > cDorvPhaseMs) {
        fPhaseStart = lNow;
        ++fPhaseCount;
        const bool lWasLow = fLowPhase;
        fLowPhase = !fLowPhase;
        fTarget = lWasLow ? cDorvHighSpeed : cDorvLowSpeed;
        // The new phase starts now: its settling time counts from here, so
        // no torque of the old speed enters its average.
        lElapsed = 0;
      }
      // Four phases are measured, two high and two low. When the fourth switch raises fPhaseCount
      // to 4, this same call moves to step 4. Step 4 then sends the stop command.
      if (fPhaseCount < 4) {
        if (lElapsed > cDorvSettleMs) {
          // Keeps the motor temperature of the latest sample used in the averages.
          fCalTemperature = v.MotorTemp;
          if (fLowPhase) {
            // Only torque sampled after settling enters the averages, one sample per heartbeat.
            // The displayed value is the running mean.
            fLowSum += v.AveragedTorque;
            ++fLowCount;
            fLowTorque = fLowSum / static_cast<float>(fLowCount);
            lblCalTorqueLs->setText(QString::number(Trunc(fLowTorque)));
          } else {
            fHighSum += v.AveragedTorque;
            ++fHighCount;
            fHighTorque = fHighSum / static_cast<float>(fHighCount);
            lblCalTorqueHs->setText(QString::number(Trunc(fHighTorque)));
          }
          // Integer division gives steps of 100. For example, 45% of the phase past settling gives
          // 4 * 100 = 400.
          SetGauge(gauProgressCurr, ((lElapsed - cDorvSettleMs) * 10 / cDorvPhaseMs) * 100);
        } else {
          SetGauge(gauProgressCurr, 0);
        }
        // Each completed phase adds a quarter to the total: 2 phases give 500.
        SetGauge(gauProgressTotal, fPhaseCount * 250);
      } else {
        fStep = 4;
      }
      fDriveTarget = fTarget;
      break;
    }
    case 4:
      if (lEntry) {
        SetMemo(cDorvCompletedText);
        SetGauge(gauProgressCurr, 1000);
        SetGauge(gauProgressTotal, 1000);
        fPrevStep = 4;
      }
      fDrive = 0;
      fDriveTarget = 0;
      // Stays visible so that Save or Enter can store the result.
      btSave->setVisible(true);
      break;
    default:
      break;
  }
}

// ---- keys and handlers -------------------------------------------------------

bool TfrmDorv123::PageKeyPress(QChar aKey) {
  // The base page gets the key first.
  if (TfrmProto::PageKeyPress(aKey)) return true;
  if (fMode != 2) return false;
  // Saves when the offset calibration has finished, or when a slope run holds more than one
  // sample. The key is reported as not handled either way.
  if (aKey == QChar('\r') || aKey == QChar('\n')) {
    if (fStep == 4 || (fSlopeRunning && fSlopeSamples.Count > 1)) {
      cbSlopeCalibration->setChecked(false);
      Save();
      ResetCalibrateMode();
    }
    return false;
  }
  if (aKey == QChar('1')) {
    // Starts the offset calibration only from the idle step and not during a slope run.
    if (fStep == 1 && !fSlopeRunning) {
      fStep = 2;
      return true;
    }
    return false;
  }
  if (aKey == QChar('2')) {
    // Toggles the slope run; RunSlopeStep acts on the new state at the next heartbeat.
    if (cbSlopeCalibration->isEnabled()) cbSlopeCalibration->setChecked(!cbSlopeCalibration->isChecked());
    return false;
  }
  // Any other key aborts. It stops the slope run, resets the steps, reloads the stored values and
  // runs SetUp again, which restores the prompt, labels and slider.
  cbSlopeCalibration->setChecked(false);
  ResetCalibrateMode();
  AfterFirstShow();
  SetUp();
  return true;
}

void TfrmDorv123::btSaveClick() {
  // Saves and returns to step 0, like Enter, but leaves the slope checkbox as it is.
  Save();
  ResetCalibrateMode();
}

void TfrmDorv123::tbTorqueSlopeChange(int aPosition) {
  // Every position change shows btSave, including the programmatic ones from SetUp and
  // RunSlopeStep. For example, position 1050 gives an adjustment of 1.05.
  btSave->setVisible(true);
  fSlopeAdjustment = static_cast<float>(aPosition * 0.001);
  ShowTorqueSlopeCaption();
}

void TfrmDorv123::tswCadSensorHardStopClick() {
  // Ignored while SetUp is loading stored values; otherwise each change is saved at once.
  if (fLoading) return;
  fCadHardStop = tswCadSensorHardStop->isChecked();
  Save();
}

void TfrmDorv123::spbShowExtraOptionsClick() {
  fExtraOptionsShown = !fExtraOptionsShown;
  ShowExtraOptions();
}

// Switches the 20% test grade that ConnectedRefresh sends.
void TfrmDorv123::pnlCalSlopeClick() { fTest20 = !fTest20; }

void TfrmDorv123::pgMainChange(int aIndex) {
  // Going back to the calibrate tab restarts at step 0 in mode 2.
  if (aIndex == 0) {
    ResetCalibrateMode();
    return;
  }
  fMode = 1;
  fPhaseCount = 0;
  fLowSum = 0;
  fLowCount = 0;
  fHighSum = 0;
  fHighCount = 0;
  // Test rides keep the drive fields as they are: none may be left driving.
  fPrevStep = 0;
  fStep = 0;
  // Clears the drive command only if a request was written before. CalibrationView keeps the value
  // the last refresh set.
  if (IqtnCalibrationHost* lHost = Host(); lHost != nullptr && fRequestWritten) {
    lHost->Sessions().UpdateTrainerRequest(fSession, [](TqtnTrainerRequestRec& aRequest) {
      aRequest.DorvCalibrationCommand = 0;
      aRequest.CommandArgument = 0;
    });
  }
  // Both are hidden again by ConnectedRefresh, which shows device health only in mode 2.
  pnlDeviceHealth->setVisible(false);
  btSave->setVisible(false);
}

}  // namespace qtn
