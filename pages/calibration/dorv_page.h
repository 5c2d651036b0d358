// The page of the maker's USB trainer (Dorv): its device health with
// threshold lamps, and the two calibrations of its torque measurement.
//
// - Offset calibration (keys: "1" starts, Enter saves, any other key
//   aborts): the page makes the motor drive the roller at 50 and 10 km/h,
//   four phases of 26 s, and averages the torque of each phase from its
//   seventh second on.
// - Slope calibration (check box or "2"): while the rider pedals at
//   constant power, 30 samples of power meter / trainer power one second
//   apart give the torque slope.
//
// The page talks to the trainer only through the session table: it reads
// the state every heartbeat and, while the trainer is connected, writes the
// fields of the request it owns in one locked step
// (TqtnSharedSession::UpdateTrainerRequest). Every way out of the page
// (close, page switch, the program's end, a page freed without a close)
// runs ClosePage, which withdraws the drive command in one locked step
// (drive-mode flag 0, target 0, calibration view 0) and turns the Dorv
// safety check back on; the check is off only while the offset calibration
// drives the roller.
//
// UI thread only.
#pragma once

#include <QString>

#include <cstdint>

#include "app/framework/page_proto.h"
#include "pages/calibration/dorv_calibration.h"
#include "ridedata/session/shared_session.h"
#include "support/math/numeric.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QTabWidget;
class QTextEdit;
class QToolButton;

namespace yrn {
class IyrnClock;
}

namespace qtn {

class IqtnCalibrationHost;
class TqtnFrameValueBox;
class TqtnLamp;
class TqtnEventOnTrainerChanged;

// The memo texts.
extern const char* const cDorvStartText;
extern const char* const cDorvSpinText;
extern const char* const cDorvInProgressText;
extern const char* const cDorvCompletedText;
extern const char* const cDorvSlopePedalText;  // with %3u for the lowest power
extern const char* const cDorvSlopeCompletedText;
extern const char* const cDorvSlopeInProgressText;

class TfrmDorv123 : public TfrmProto {
  Q_OBJECT

 public:
  explicit TfrmDorv123(QWidget* aParent = nullptr);
  ~TfrmDorv123() override;

  // aParams[0]: the trainer's session index.
  void InitPage(const QVariantList& aParams) override;
  void FirstShow() override;
  void AfterFirstShow() override;
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override;
  void Heartbeat(QObject* aSender) override;
  bool PageKeyPress(QChar aKey) override;

  // For tests and screenshots.
  std::int32_t OffsetStep() const { return fStep; }
  std::int32_t PageMode() const { return fMode; }
  bool SlopeRunning() const { return fSlopeRunning; }
  std::int32_t PhaseCount() const { return fPhaseCount; }
  float LowSpeedTorque() const { return fLowTorque; }
  float HighSpeedTorque() const { return fHighTorque; }
  std::int32_t LowSpeedSamples() const { return fLowCount; }
  std::int32_t HighSpeedSamples() const { return fHighCount; }
  float CalibrationTemperature() const { return fCalTemperature; }
  float TorqueSlopeAdjustment() const { return fSlopeAdjustment; }
  float SlopeFactor() const { return fSlopeFactor; }
  float DriveTarget() const { return fTarget; }
  std::int32_t SlopeSamples() const { return fSlopeSamples.Count; }
  QString MemoText() const;

  // Handlers.
  void btSaveClick();
  void pgMainChange(int aIndex);
  void pnlCalSlopeClick();
  void spbShowExtraOptionsClick();
  void tswCadSensorHardStopClick();

  QFrame* pnlDeviceHealth = nullptr;
  QLabel* pnlDeviceHealthCap = nullptr;
  TqtnFrameValueBox* frDcBus = nullptr;
  TqtnFrameValueBox* frDcMotor = nullptr;
  QLabel* pnlTempCap = nullptr;
  TqtnFrameValueBox* frTempMotor = nullptr;
  TqtnFrameValueBox* frTempOven = nullptr;
  TqtnFrameValueBox* frTempIRAMX = nullptr;
  QFrame* pnlMisc = nullptr;
  TqtnFrameValueBox* frBrake = nullptr;
  QProgressBar* gauBrake = nullptr;
  TqtnFrameValueBox* frTorque = nullptr;
  QProgressBar* gauTorqueInstant = nullptr;
  QProgressBar* gauTorque = nullptr;
  QFrame* pnlSlopeInfo = nullptr;
  QCheckBox* cbSlopeCalibration = nullptr;
  TqtnLamp* shpSlopeCalibration = nullptr;
  QLabel* lblSlopePwr = nullptr;
  QLabel* lblSlopeAdjust = nullptr;
  QLabel* lblSlopeAntCorrect = nullptr;
  QLabel* lblDCBus = nullptr;

  QFrame* pnlMain = nullptr;
  QTabWidget* pgMain = nullptr;
  QWidget* tabSheetCalibrate = nullptr;
  QWidget* tabSheetRide = nullptr;
  QFrame* pnlCalValues = nullptr;
  QLabel* pnlCalTorqueLs = nullptr;
  QLabel* pnlCalTorqueHs = nullptr;
  QLabel* pnlCalTorqueCur = nullptr;
  QPushButton* pnlCalSlope = nullptr;
  QLabel* lblCalTorqueLs = nullptr;
  QLabel* lblCalTorqueHs = nullptr;
  QLabel* lblCalTorqueCur = nullptr;
  QLabel* lblCalSlope = nullptr;
  QPushButton* btSave = nullptr;
  QFrame* pnlCounters = nullptr;
  QFrame* pnlCountLocal = nullptr;
  QLabel* pnlCurrentCountCap = nullptr;
  QToolButton* spbShowExtraOptions = nullptr;
  QProgressBar* gauProgressCurr = nullptr;
  QFrame* pnlCountTotal = nullptr;
  QLabel* pnlTotalCountCap = nullptr;
  QProgressBar* gauProgressTotal = nullptr;
  QFrame* pnlTorqueAdjust = nullptr;
  QLabel* pnlTorqueAdjustCap = nullptr;
  QSlider* tbTorqueSlope = nullptr;
  QLabel* pnlMemoSeparator = nullptr;
  QTextEdit* memoCalibrate = nullptr;

  QScrollArea* scbExtraOptions = nullptr;
  QGroupBox* pnlCadHardStop = nullptr;
  QCheckBox* tswCadSensorHardStop = nullptr;

 private:
  IqtnCalibrationHost* Host() const;
  const yrn::IyrnClock& Clock() const;
  std::int64_t NowMs() const;
  void SetUp();
  void LoadStored();
  void Save();
  void ResetCalibrateMode();
  void ShowExtraOptions();
  void SetMemo(const QString& aText);
  void ShowTorqueSlopeCaption();
  void tbTorqueSlopeChange(int aPosition);
  void ConnectedRefresh();
  void RunSlopeStep();
  void RunOffsetStep();
  // Withdraws the drive command in one locked step (when the page wrote
  // the request) and turns the safety check on.
  void Withdraw();
  void OnTrainerChanged(const TqtnEventOnTrainerChanged& aEvent);

  bool fSlopeRunning = false;
  yrn::TyrnRollingAverage fSlopeSamples;
  std::int64_t fLastSlopeSample = 0;
  float fSlopeAdjustment = 1.0f;
  float fSlopeFactor = 1.0f;
  bool fExtraOptionsShown = false;
  std::int32_t fSession = -1;
  TqtnTrainerStateRec fState;
  TqtnDorvPageValues fValues;
  TqtnTrainerRequestRec fRequest;
  std::int64_t fPhaseStart = 0;
  float fTarget = 0;
  bool fLowPhase = false;
  std::int32_t fMode = 2;
  std::int32_t fPrevStep = 0;
  std::int32_t fStep = 0;
  float fLowTorque = 0;
  float fHighTorque = 0;
  float fCalTemperature = 0;
  float fLowSum = 0;
  std::int32_t fLowCount = 0;
  float fHighSum = 0;
  std::int32_t fHighCount = 0;
  std::int32_t fPhaseCount = 0;
  std::int32_t fSaveBlink = 0;
  bool fTest20 = false;
  bool fLoading = false;
  bool fCadHardStop = false;

  // This heartbeat's drive command (set by the offset calibration step).
  bool fDriveSet = false;
  std::uint8_t fDrive = 0;
  float fDriveTarget = 0;
  // The page has written the request at least once and not withdrawn it.
  bool fRequestWritten = false;
  bool fWithdrawn = false;
};

}  // namespace qtn
