// The settings page: profile, bikes, units, grade reduction, the classic
// trainer's resistance curve, the rider-network identity and the video
// acceleration. Works on private copies of the current user record and the
// configuration and stores them through the data model.
//
// Life: created (initialising: nothing is saved) -> FirstShow subscribes to
// the trainer-curve, update-session and got-nick events -> AfterFirstShow
// loads the controls, publishes the user and ends the initialisation ->
// edits save as they happen -> the close query saves pending edits.
//
// A commit reads the controls into a copy of the working record, so every
// field the page does not show (birth date, height, the stored ride filter,
// the overlay layout, the third bike, ...) keeps its stored value.
//
// Child pages (resistance editor, calibration pages, riders map) replace the
// settings controls; the controls come back when the child closes. The
// application reaches the page through IqtnSettingsServices. UI thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/framework/page_proto.h"
#include "devices/ant/ant_config.h"
#include "devices/ant/ant_sensors_state.h"
#include "network/update/update_session.h"
#include "ridedata/model/data_types.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QAction;
class QDialog;

namespace yrn {
class TvpRangeSlider;
class TyrnEventAntSensors;
class TyrnEventAntSearchStopReceipt;
}

namespace qtn {

class IqtnSettingsServices;
class TqtnEventNetworUpdateSession;
class TqtnEventNetworkGotNick;
class TqtnEventTrainerResDataModified;
class TqtnLamp;
class TqtnPaintBox;

// The window message that opens the riders map (posted as a QEvent).
inline constexpr int cWmOpenRidersMap = 1133;

class TfrmUser : public TfrmProto {
  Q_OBJECT

 public:
  enum TTab { tabIdentity, tabUserData, tabBike, tabGrade, tabAnt, tabResistance, tabPerformance, tabCount };
  explicit TfrmUser(QWidget* aParent = nullptr);
  ~TfrmUser() override;

  // Page hooks.
  bool PageKeyPress(QChar aKey) override;
  void InitPage(const QVariantList& aParams) override;
  void FirstShow() override;
  void AfterFirstShow() override;
  void CanClosePage(QObject* aSender, bool& aCanClose) override;
  void Heartbeat(QObject* aSender) override;
  bool IsBusy() override;

  // Operations.
  void RefreshPage();
  void LoadControls(const TqtnDataUser& aRecord);
  // False when a control could not be read (the message was shown and the
  // controls reloaded).
  bool ReadControls(TqtnDataUser& aRecord);
  bool CommitControls();
  void SaveUser();
  void CancelEdits();
  void SetModified(bool aValue);
  void UpdateActions();
  void UpdateUnitLabels();
  void SetUnits(int aItemIndex);
  void PublishUser();
  void UpdatePerceivedGradeText();
  void OpenResistanceEditor();
  void OpenRidersMap();
  void DeactivateMapPage();
  void SelectTab(int aIndex);
  int CurrentTab() const;
  // Paints the grade-reduction graph over aWidth × aHeight.
  void PaintGradeReduction(QPainter& aPainter, int aWidth, int aHeight);
  void PaintResistanceCurve(QPainter& aPainter, int aWidth, int aHeight, int aHoverX);

  // Identity tab.
  int CheckEmail();
  int CheckNickname();
  int CheckPassword();
  void UpdateIdentityLamps();
  void RegisterClick();
  void OnNetworkUpdateSession(const TqtnEventNetworUpdateSession& aEvent);
  void OnGotNick(const TqtnEventNetworkGotNick& aEvent);
  void ToggleAutoLogin();
  void UpdateNetworkStatus();
  void LoginAs();
  void LoginAsGuest();
  void NewUser();
  // Switches to the user aId of the data model (after "Login", "Login as"
  // and "Guest").
  void SwitchToUser(std::int64_t aId);

  // ANT+ devices tab.
  void OnAntSensors(const yrn::TyrnEventAntSensors& aEvent);
  void OnAntSearchStopReceipt(const yrn::TyrnEventAntSearchStopReceipt& aEvent);
  void ToggleSearch();
  void ShowDeviceList(int aKind);
  void FillDeviceList();
  void ApplyDeviceSelection();
  void CancelDeviceSelection();
  void TakeSrmOffset();
  void OpenCalibrationPage();
  void AntHeartbeat();
  const yrn::TyrnAntConfigRec& AntConfig() const { return fAntConfig; }
  const yrn::TyrnAntSensorsState& Sensors() const { return fSensors; }
  bool Searching() const { return fSearching; }

  // Event handlers of the page's own subscriptions.
  void OnTrainerResDataModified(const TqtnEventTrainerResDataModified& aEvent);

  // State, for tests.
  const TqtnDataUser& User() const { return fUser; }
  const TqtnDataConfig& Config() const { return fConfig; }
  bool Initialising() const { return fInitialising; }
  bool Modified() const { return fModified; }
  std::int64_t KnownUserId() const { return fKnownUserId; }
  std::int32_t PerceivedGradeCountdown() const { return fPerceivedGradeCountdown; }
  std::int32_t LargestRiderId() const { return fLargestRiderId; }

  // The dialogs of "Login as" and "New" (tests answer them without a modal
  // loop): given the dialog, returns its result.
  std::function<int(QDialog&)> fExecDialog;

  // Layout.
  QWidget* pnlMainLayout = nullptr;
  QWidget* pnlMapHost = nullptr;
  QStackedWidget* ntbSettings = nullptr;
  QButtonGroup* fTabGroup = nullptr;
  QToolButton* fTabButtons[tabCount] = {};
  QToolButton* spbSave = nullptr;
  QToolButton* spbCancel = nullptr;
  // Actions.
  QAction* acSave = nullptr;
  QAction* acCancel = nullptr;
  QAction* acAntSave = nullptr;
  QAction* acResistanceEdit = nullptr;
  QAction* acLoginAs = nullptr;
  QAction* acNew = nullptr;
  QAction* acGuest = nullptr;
  QAction* acSetAutologin = nullptr;
  // User data.
  QLineEdit* edWeight = nullptr;
  QLineEdit* edHrMax = nullptr;
  QLineEdit* edFTP = nullptr;
  QComboBox* cbUnits = nullptr;
  QComboBox* cbGender = nullptr;
  QComboBox* cbPerfPurgeStrategy = nullptr;
  QCheckBox* tswPreserveRideList = nullptr;
  QLabel* lblWeight = nullptr;
  // Bike settings.
  QLineEdit* edRoadWeight = nullptr;
  QLineEdit* edRoadWheelSize = nullptr;
  QLineEdit* edTtWeight = nullptr;
  QLineEdit* edTtWheelSize = nullptr;
  QComboBox* cbDefBike = nullptr;
  QLabel* lblRoadWeight = nullptr;
  QLabel* lblTtWeight = nullptr;
  // Grade reduction.
  yrn::TvpRangeSlider* rsClamp = nullptr;
  TqtnPaintBox* pb = nullptr;
  QComboBox* cbMinGrade = nullptr;
  QCheckBox* cbEliminateDescends = nullptr;
  QSlider* tbPerceivedGrade = nullptr;
  TqtnLamp* shpPerceivedGrade = nullptr;
  QLabel* pnlConstantPerceivedGrade = nullptr;
  QCheckBox* tswDisableVirtualBrake = nullptr;
  // ANT devices.
  QWidget* pnlAnt = nullptr;
  QLabel* pnlAntStick = nullptr;
  TqtnLamp* shpAnt = nullptr;
  TqtnLamp* shpAnt_1 = nullptr;
  QLineEdit* ledAntPower = nullptr;
  QLineEdit* ledAntHr = nullptr;
  QLineEdit* ledAntCad = nullptr;
  QLineEdit* ledAntSpd = nullptr;
  QLineEdit* ledAntFEC = nullptr;
  QLabel* lblAntFEC = nullptr;
  QLineEdit* edAntPower = nullptr;
  QLineEdit* edAntHr = nullptr;
  QLineEdit* edAntCad = nullptr;
  QLineEdit* edAntSpd = nullptr;
  TqtnLamp* shpAntPower = nullptr;
  TqtnLamp* shpAntHr = nullptr;
  TqtnLamp* shpAntCad = nullptr;
  TqtnLamp* shpAntSpd = nullptr;
  TqtnLamp* shpAntFec = nullptr;
  QToolButton* spbSelect[5] = {};  // power, heart rate, speed, cadence, trainer
  QAction* acAntLearn = nullptr;
  QAction* acAntCalibrate = nullptr;
  QToolButton* spbAntLearn = nullptr;
  QToolButton* spbAntCalibrate = nullptr;
  QCheckBox* cbAntDoNotCoastTrainer = nullptr;
  QLineEdit* edAntSRMOffset = nullptr;
  QToolButton* spbSrmOfs = nullptr;
  TqtnLamp* shpAntPowerIsSRM = nullptr;
  QLineEdit* edAntSrmOfsVal = nullptr;
  QWidget* pnlAntSearchProgress = nullptr;
  QTableWidget* sgdDevListProgress = nullptr;
  QWidget* pnlSelectDeviceId = nullptr;
  QLabel* pnlSelectDeviceIdCaption = nullptr;
  QTableWidget* sgdDevList = nullptr;
  QPushButton* spbDeviceIdOk = nullptr;
  QPushButton* spbDevicerIdCancel = nullptr;
  // Resistance trainers.
  QLabel* pnlResistanceCap = nullptr;
  TqtnPaintBox* pbResCurve = nullptr;
  QToolButton* spbResistanceEdit = nullptr;
  // Performance.
  QRadioButton* rgVideoAcceleration[2] = {};
  // Identity.
  QLineEdit* lbeEmail = nullptr;
  QLineEdit* lbePassword = nullptr;
  QLineEdit* lbeNickName = nullptr;
  TqtnLamp* shpValidEmail = nullptr;
  TqtnLamp* shpValidPassword = nullptr;
  TqtnLamp* shpValidNick = nullptr;
  QPushButton* btnRegisterNickName = nullptr;
  QCheckBox* cbAutologin = nullptr;
  TqtnLamp* shpAutologin = nullptr;
  QLineEdit* lbeKastrelId = nullptr;
  QLabel* pnlLastCustomerId = nullptr;
  QLabel* pnlKastrelStatus = nullptr;
  TqtnLamp* shpZelvoNetStatus = nullptr;
  QLabel* pnlZelvoNetStatus = nullptr;
  QToolButton* spbLoginAs = nullptr;
  QToolButton* spbNew = nullptr;
  QToolButton* spbGuest = nullptr;

 protected:
  void customEvent(QEvent* aEvent) override;

 private:
  void SetupPage();
  QWidget* BuildIdentityTab();
  QWidget* BuildUserDataTab();
  QWidget* BuildBikeTab();
  QWidget* BuildGradeTab();
  QWidget* BuildAntTab();
  QWidget* BuildResistanceTab();
  QWidget* BuildPerformanceTab();
  void ShowSettingsChild(const TqtnPageClass& aClass, QWidget* aHost, const QVariantList& aParams);
  void ChildClosed();
  // The child's end calls ChildClosed; cut in the destructor, since the
  // child may still be there (a page switch forgets it before freeing this
  // page, whose widgets then free it).
  QMetaObject::Connection fChildClosedConnection;
  // A change event: marks modified (and saves) unless loading.
  void OnUserDataChange();
  void OnGuiControlChange();
  IqtnSettingsServices* Services() const;

  TqtnDataUser fUser;
  TqtnDataConfig fConfig;
  bool fInitialising = true;
  bool fLoading = false;
  bool fModified = false;
  std::int32_t fPerceivedGradeCountdown = 0;
  int fHoverX = -1;
  // Identity scratch fields.
  std::string fEmail, fPassword, fNickname;
  std::int64_t fKnownUserId = 0;
  std::int32_t fLargestRiderId = 0;
  // ANT+ state.
  yrn::TyrnAntConfigRec fAntConfig;
  yrn::TyrnAntSensorsState fSensors;
  yrn::TyrnAntSearchList fSearchList;
  bool fSearching = false;
  std::uint8_t fSelectKind = 0;
  bool fTrainerPresent = false;
  // The device each row of the selection list shows (the last: none).
  std::vector<yrn::TyrnAntSearchRec> fDeviceListRows;
  // What "Register" sent; the reply stores these.
  bool fRegisterPending = false;
  TqtnRegisterGameNickRequest fSentRequest;
};

}  // namespace qtn
