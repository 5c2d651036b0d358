// The ANT+ devices tab on snapshots in the ANT server's events; the events
// the tab posts are recorded.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <typeinfo>

#include "devices/ant/ant_events.h"
#include "pages/settings/settings_controls.h"
#include "pages/settings/testing/settings_fixture.h"

namespace qtn::test {
namespace {

using namespace yrn;

// Each record gives a device number, a transmission type and a kind. kFecPower and kKickrPower
// share their numbers with the trainers and stand for the trainers' own power channels;
// SelectionListsByKind checks that they are kept out of the power meter list.
const TyrnAntSearchRec kHr = TyrnAntSearchRec::Create(101, 1, yrnAntKindHeartRate);
const TyrnAntSearchRec kPower = TyrnAntSearchRec::Create(202, 5, yrnAntKindPowerMeter);
const TyrnAntSearchRec kSpeedCad = TyrnAntSearchRec::Create(303, 1, yrnAntKindSpeedCadence);
const TyrnAntSearchRec kSpeed = TyrnAntSearchRec::Create(304, 1, yrnAntKindSpeed);
const TyrnAntSearchRec kFec = TyrnAntSearchRec::Create(404, 5, yrnAntKindFecTrainer);
const TyrnAntSearchRec kFecPower = TyrnAntSearchRec::Create(404, 5, yrnAntKindPowerMeter);  // the trainer's own power
const TyrnAntSearchRec kKickr = TyrnAntSearchRec::Create(505, yrnAntKickrTransmissionType, yrnAntKindSmartTrainer);
const TyrnAntSearchRec kKickrPower =
    TyrnAntSearchRec::Create(505, yrnAntKickrTransmissionType, yrnAntKindPowerMeter);

// A stand-in calibration page.
class TStandInFec : public TfrmProto {};
// These empty page classes are distinct types, so typeid can tell which registered calibration
// page Calibrate opened.
class TStandInKickr : public TfrmProto {};

class AntTab : public TqtnSettingsFixture {
 public:
  // The tab's posts are recorded by name and in order. A config post also keeps its configuration
  // in fLastConfig, and sensor snapshots are only counted.
  void SetUp() override {
    TqtnSettingsFixture::SetUp();
    fServer->Subscribe<TyrnEventAntSearchStart>(this, [this](const TyrnEventAntSearchStart&) { fPosted.push_back("start"); });
    fServer->Subscribe<TyrnEventAntSearchStop>(this, [this](const TyrnEventAntSearchStop&) { fPosted.push_back("stop"); });
    fServer->Subscribe<TyrnEventAntSensors>(this, [this](const TyrnEventAntSensors&) { ++fSnapshots; });
    fServer->Subscribe<TyrnEventAntConfig>(this, [this](const TyrnEventAntConfig& aEvent) {
      fPosted.push_back("config");
      fLastConfig = aEvent.fConfig;
    });
  }
  // The snapshot has a stick present, the default configuration and all eight records as found
  // devices. Its fSlots list no live device unless the caller sets one.
  static TyrnAntSensorsState Stick(bool aSearching, std::int64_t aElapsed = 0) {
    TyrnAntSensorsState lState;
    lState.fStickPresent = 1;
    lState.fStatusText = "ANT stick ready";
    lState.fSearching = aSearching ? 1 : 0;
    lState.fSearchElapsed = aElapsed;
    lState.fConfig = TyrnAntConfigRec::Default();
    for (const auto& lDevice : {kHr, kPower, kSpeedCad, kSpeed, kFec, kFecPower, kKickr, kKickrPower})
      lState.fFoundDevices.Add(lDevice);
    return lState;
  }
  // The wait ends when this snapshot has reached the test's own subscriber. Two more rounds of
  // pumping follow before the caller checks the page.
  void Send(const TyrnAntSensorsState& aState) {
    const int lBefore = fSnapshots;
    fServer->Post(std::make_shared<TyrnEventAntSensors>(aState));
    ASSERT_TRUE(PumpUntil([&] { return fSnapshots > lBefore; }));
    Pump(2);
  }
  // The texts of column 0 of the selection list.
  std::vector<std::string> ListRows(TfrmUser& aPage) {
    // Row 0 is skipped. Each entry is the text of column 0 of one row.
    std::vector<std::string> lRows;
    for (int r = 1; r < aPage.sgdDevList->rowCount(); ++r) lRows.push_back(aPage.sgdDevList->item(r, 0)->text().toStdString());
    return lRows;
  }
  int RowOf(TfrmUser& aPage, const QString& aText) {
    for (int r = 1; r < aPage.sgdDevList->rowCount(); ++r)
      if (aPage.sgdDevList->item(r, 0)->text() == aText) return r;
    return -1;
  }
  // Selects aText under aKind and answers the stop with a receipt carrying
  // the configuration the page posted.
  void SelectAndReceive(TfrmUser& aPage, int aKind, const QString& aText) {
    aPage.ShowDeviceList(aKind);
    const int lRow = RowOf(aPage, aText);
    ASSERT_GT(lRow, 0) << aText.toStdString();
    aPage.sgdDevList->setCurrentCell(lRow, 0);
    aPage.spbDeviceIdOk->click();
    ASSERT_TRUE(PumpUntil([&] { return fPosted.size() >= 2; }));
    TyrnAntSensorsState lReceipt = Stick(false);
    lReceipt.fConfig = fLastConfig;
    fServer->Post(std::make_shared<TyrnEventAntSearchStopReceipt>(lReceipt));
    ASSERT_TRUE(PumpUntil([&] { return fPosted.size() >= 3; }));
  }

  std::vector<std::string> fPosted;
  TyrnAntConfigRec fLastConfig;
  int fSnapshots = 0;
};

// A default-constructed state has no stick present, which is what the red lamps and the disabled
// tab follow.
TEST_F(AntTab, NoStickRedLampsTabDisabledNoCalibrate) {
  TfrmUser& lPage = OpenSettings();
  TyrnAntSensorsState lState;
  lState.fStatusText = "No ANT stick";
  Send(lState);
  EXPECT_FALSE(lPage.pnlAnt->isEnabled());
  EXPECT_EQ(lPage.shpAnt->Color(), cqtnRed);
  EXPECT_EQ(lPage.shpAnt_1->Color(), cqtnRed);
  EXPECT_FALSE(lPage.acAntCalibrate->isVisible());
  EXPECT_EQ(lPage.pnlAntStick->text(), "No ANT stick");
}

// The Search and Calibrate buttons themselves (what the rider sees and can
// press), in each state of the stick, the trainer and the selection list.
TEST_F(AntTab, TheSearchAndCalibrateButtonsFollowTheirActions) {
  TfrmUser& lPage = OpenSettings();
  lPage.SelectTab(TfrmUser::tabAnt);
  ASSERT_TRUE(PumpUntil([&] { return lPage.pnlAnt->isVisible(); }));
  const auto Shows = [](const QToolButton* aButton) { return aButton->isVisible(); };
  const auto Pressable = [](const QToolButton* aButton) { return aButton->isVisible() && aButton->isEnabled(); };

  // No stick: the tab is disabled and Calibrate is not there.
  TyrnAntSensorsState lNoStick;
  lNoStick.fStatusText = "No ANT stick";
  Send(lNoStick);
  EXPECT_FALSE(Shows(lPage.spbAntCalibrate));
  EXPECT_TRUE(Shows(lPage.spbAntLearn));
  EXPECT_FALSE(Pressable(lPage.spbAntLearn));

  // A stick, no trainer: Search can be pressed, Calibrate is not there.
  Send(Stick(false));
  // The Heartbeat after the snapshot is what refreshes the buttons from it.
  lPage.Heartbeat(nullptr);
  EXPECT_FALSE(Shows(lPage.spbAntCalibrate));
  EXPECT_TRUE(Pressable(lPage.spbAntLearn));
  EXPECT_EQ(lPage.spbAntLearn->text(), "Search");

  // A live trainer: Calibrate shows and can be pressed.
  TyrnAntSensorsState lTrainer = Stick(false);
  // A trainer that appears in fSlots is live, not only configured, and only then does Calibrate
  // appear.
  lTrainer.fSlots[yrnAntSlotFecTrainer] = {kFec, 1};
  Send(lTrainer);
  EXPECT_TRUE(Pressable(lPage.spbAntCalibrate));
  EXPECT_EQ(lPage.spbAntCalibrate->text(), "Calibrate");
  // The trainer goes: Calibrate goes with it.
  Send(Stick(false));
  EXPECT_FALSE(Shows(lPage.spbAntCalibrate));

  // While the selection list is open Search is not there, and a click on it
  // starts nothing and keeps the page's configuration.
  TyrnAntSensorsState lPaired = Stick(false);
  lPaired.fConfig.fSlots[yrnAntSlotHeartRate] = {kHr, 1};
  Send(lPaired);
  // List 1 lists heart-rate sensors. Opening it hides Search, so the click below posts nothing and
  // the paired strap kept in the configuration stays.
  lPage.ShowDeviceList(1);
  lPage.Heartbeat(nullptr);
  Pump();
  EXPECT_FALSE(Shows(lPage.spbAntLearn));
  lPage.spbAntLearn->click();
  Pump();
  EXPECT_TRUE(fPosted.empty());
  EXPECT_EQ(lPage.AntConfig().fSlots[yrnAntSlotHeartRate].fDevice, kHr);
  // Cancel brings it back.
  lPage.spbDevicerIdCancel->click();
  Pump();
  EXPECT_TRUE(Pressable(lPage.spbAntLearn));
}

// Pressing Search posts only a start; the search itself shows up in the next snapshot.
TEST_F(AntTab, TheSearchFillsTheProgressGridAndStopsAfter30Seconds) {
  TfrmUser& lPage = OpenSettings();
  lPage.Heartbeat(nullptr);
  EXPECT_EQ(lPage.acAntLearn->text(), "Search");
  lPage.acAntLearn->trigger();
  ASSERT_TRUE(PumpUntil([&] { return fPosted == std::vector<std::string>{"start"}; }));
  Send(Stick(true, 12500));
  EXPECT_TRUE(lPage.Searching());
  EXPECT_FALSE(lPage.pnlAntSearchProgress->isHidden());
  // Nine rows are the header plus the eight found records. Row 7 is the seventh record added,
  // kKickr.
  ASSERT_EQ(lPage.sgdDevListProgress->rowCount(), 9);
  EXPECT_EQ(lPage.sgdDevListProgress->item(0, 0)->text(), "ID");
  EXPECT_EQ(lPage.sgdDevListProgress->item(0, 1)->text(), "Sensor type");
  EXPECT_EQ(lPage.sgdDevListProgress->item(1, 0)->text(), "101");
  EXPECT_EQ(lPage.sgdDevListProgress->item(1, 1)->text(), "Heart rate sensor");
  EXPECT_EQ(lPage.sgdDevListProgress->item(7, 1)->text(), "KICKR");
  lPage.Heartbeat(nullptr);
  // With 12500 ms elapsed, 30 s less 12.5 s leaves 17.5 s, which the button shows as 18.
  EXPECT_EQ(lPage.acAntLearn->text(), "Stop search:18");
  Send(Stick(true, 30000));
  lPage.Heartbeat(nullptr);
  Pump();
  EXPECT_EQ(fPosted, std::vector<std::string>{"start"});  // 30000 ms is not past the limit
  // One millisecond past 30000 is enough for the heartbeat to post the stop.
  Send(Stick(true, 30001));
  lPage.Heartbeat(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return fPosted.size() == 2; }));
  EXPECT_EQ(fPosted[1], "stop");
}

// A receipt with no selection before it is still stored. The page posts its configuration
// unchanged, and the SRM offset of 433 reaches the user record, the data file and the edit field.
TEST_F(AntTab, TheReceiptStoresThePairingAndPostsIt) {
  TfrmUser& lPage = OpenSettings();
  TyrnAntSensorsState lReceipt = Stick(false);
  lReceipt.fConfig.fSlots[yrnAntSlotHeartRate].fDevice = kHr;
  lReceipt.fConfig.fSlots[yrnAntSlotHeartRate].fScan = 1;
  lReceipt.fConfig.fSrmOffset = 433;
  fServer->Post(std::make_shared<TyrnEventAntSearchStopReceipt>(lReceipt));
  ASSERT_TRUE(PumpUntil([&] { return !fPosted.empty(); }));
  EXPECT_EQ(fPosted, std::vector<std::string>{"config"});
  EXPECT_EQ(fLastConfig, lReceipt.fConfig);
  EXPECT_EQ(fData->ReadUser().HrDevice, 101);
  EXPECT_TRUE(fData->ReadUser().HrUse);
  const TqtnDataUser lStored = StoredUser();
  EXPECT_EQ(lStored.HrDevice, 101);
  EXPECT_EQ(lStored.SrmOffset, 433);
  EXPECT_EQ(lPage.edAntSRMOffset->text(), "433");
}

// Kinds 0, 2, 3 and 4 list power meters, speed sensors, cadence sensors and trainers. The combined
// sensor 303 appears under both speed and cadence, and every list ends with the skip row.
TEST_F(AntTab, SelectionListsByKind) {
  TfrmUser& lPage = OpenSettings();
  Send(Stick(true));
  lPage.ShowDeviceList(0);
  EXPECT_EQ(lPage.pnlSelectDeviceIdCaption->text(), "POWER METERS");
  // The KICKR's power channel and the trainer's own power are not offered.
  EXPECT_EQ(ListRows(lPage), (std::vector<std::string>{"202", "SKIP AND USE DEFAULT"}));
  EXPECT_FALSE(lPage.acAntLearn->isVisible());
  lPage.ShowDeviceList(2);
  EXPECT_EQ(lPage.pnlSelectDeviceIdCaption->text(), "SPEED SENSORS");
  EXPECT_EQ(ListRows(lPage), (std::vector<std::string>{"303", "304", "SKIP AND USE DEFAULT"}));
  lPage.ShowDeviceList(3);
  EXPECT_EQ(lPage.pnlSelectDeviceIdCaption->text(), "CADENCE SANSORS");
  EXPECT_EQ(ListRows(lPage), (std::vector<std::string>{"303", "SKIP AND USE DEFAULT"}));
  lPage.ShowDeviceList(4);
  EXPECT_EQ(ListRows(lPage), (std::vector<std::string>{"404-FEC", "505-KICKR", "SKIP AND USE DEFAULT"}));
  // OK stays disabled until a row is chosen.
  EXPECT_FALSE(lPage.spbDeviceIdOk->isEnabled());
  lPage.spbDevicerIdCancel->click();
  EXPECT_TRUE(lPage.pnlSelectDeviceId->isHidden());
}

// The user record holds one trainer at a time: choosing the KICKR clears FecDevice, and choosing
// the FE-C trainer afterwards clears SmartDevice.
TEST_F(AntTab, ASelectionIsPairedAfterTheReceipt) {
  TfrmUser& lPage = OpenSettings();
  Send(Stick(true));
  SelectAndReceive(lPage, 0, "202");
  EXPECT_EQ(fPosted[0], "config");
  EXPECT_EQ(fPosted[1], "stop");
  EXPECT_EQ(fData->ReadUser().PowerDevice, 202);
  EXPECT_TRUE(fData->ReadUser().PowerUse);
  fPosted.clear();
  SelectAndReceive(lPage, 4, "505-KICKR");
  EXPECT_EQ(fData->ReadUser().SmartDevice, 505);
  EXPECT_EQ(fData->ReadUser().SmartTransType, yrnAntKickrTransmissionType);
  EXPECT_EQ(fData->ReadUser().FecDevice, 0);
  fPosted.clear();
  SelectAndReceive(lPage, 4, "404-FEC");
  EXPECT_EQ(fData->ReadUser().FecDevice, 404);
  EXPECT_EQ(fData->ReadUser().SmartDevice, 0);
  fPosted.clear();
  SelectAndReceive(lPage, 1, "101");
  EXPECT_EQ(fData->ReadUser().HrDevice, 101);
}

// Skipping under speed clears both the combined speed/cadence slot and the speed-only slot, in the
// posted configuration and in the user record alike.
TEST_F(AntTab, SkipUnderSpeedClearsBothSpeedSlots) {
  TfrmUser& lPage = OpenSettings();
  TyrnAntSensorsState lState = Stick(true);
  lState.fConfig.fSlots[yrnAntSlotSpeedCadence] = {kSpeedCad, 1};
  lState.fConfig.fSlots[yrnAntSlotSpeed] = {kSpeed, 1};
  Send(lState);
  SelectAndReceive(lPage, 2, "SKIP AND USE DEFAULT");
  EXPECT_EQ(fLastConfig.fSlots[yrnAntSlotSpeedCadence].fScan, 0);
  EXPECT_EQ(fLastConfig.fSlots[yrnAntSlotSpeed].fScan, 0);
  EXPECT_EQ(fLastConfig.fSlots[yrnAntSlotSpeed].fDevice.fDeviceNumber, 0);
  EXPECT_FALSE(fData->ReadUser().SpeedUse);
  EXPECT_FALSE(fData->ReadUser().SpeedCadUse);
}

// The selection stays bound to the record that was shown when it was chosen. The later snapshot,
// which puts 999 first, changes neither which device is paired nor the row that was picked.
TEST_F(AntTab, ASnapshotArrivingWhileTheListIsOpenDoesNotChangeWhatSelectPairs) {
  TfrmUser& lPage = OpenSettings();
  Send(Stick(true));
  lPage.ShowDeviceList(0);
  const int lRow = RowOf(lPage, "202");
  ASSERT_GT(lRow, 0);
  lPage.sgdDevList->setCurrentCell(lRow, 0);
  // A new list in another order, with another power meter first.
  TyrnAntSensorsState lState = Stick(true);
  lState.fFoundDevices.Clear();
  lState.fFoundDevices.Add(TyrnAntSearchRec::Create(999, 5, yrnAntKindPowerMeter));
  lState.fFoundDevices.Add(kHr);
  Send(lState);
  lPage.spbDeviceIdOk->click();
  ASSERT_TRUE(PumpUntil([&] { return fPosted.size() >= 2; }));
  EXPECT_EQ(fLastConfig.fSlots[yrnAntSlotPowerMeter].fDevice, kPower);
}

// Heart rate is both configured and live, so its lamp is lime. Power is configured but not in
// fSlots, so its lamp stays red.
TEST_F(AntTab, LiveValuesWithUnits) {
  TfrmUser& lPage = OpenSettings();
  TyrnAntSensorsState lState = Stick(false);
  lState.fConfig.fSlots[yrnAntSlotHeartRate] = {kHr, 1};
  lState.fSlots[yrnAntSlotHeartRate] = {kHr, 1};
  lState.fHeartRate = 142;
  lState.fConfig.fSlots[yrnAntSlotPowerMeter] = {kPower, 1};
  Send(lState);
  EXPECT_EQ(lPage.edAntHr->text(), "142 BPM");
  EXPECT_EQ(lPage.ledAntHr->text(), "101");
  EXPECT_EQ(lPage.shpAntHr->Color(), cqtnLime);
  EXPECT_EQ(lPage.shpAntPower->Color(), cqtnRed);  // configured, not live
  EXPECT_TRUE(lPage.edAntPower->text().endsWith(" W"));
  EXPECT_TRUE(lPage.edAntCad->text().endsWith(" RPM"));
  const bool lMetric = lPage.User().Metric;
  EXPECT_TRUE(lPage.edAntSpd->text().contains(lMetric ? "kph" : "mph")) << lPage.edAntSpd->text().toStdString();
}

// The pages are registered before the settings page opens. The empty registrations at the end undo
// them, so later tests do not find them.
TEST_F(AntTab, CalibrateOpensTheRegisteredPageForTheLiveTrainer) {
  qtnRegisterSettingsPage(TqtnSettingsChild::FecCalibration, TqtnPageClass::Of<TStandInFec>());
  qtnRegisterSettingsPage(TqtnSettingsChild::KickrCalibration, TqtnPageClass::Of<TStandInKickr>());
  TfrmUser& lPage = OpenSettings();
  // Another smart trainer (not a KICKR), live: the button shows, opens nothing.
  TyrnAntSensorsState lState = Stick(false);
  // Device 606 is a smart trainer that is not a KICKR, so Calibrate shows but opens no page and
  // leaves the sub-page flag clear.
  lState.fSlots[yrnAntSlotSmartTrainer] = {TyrnAntSearchRec::Create(606, 1, yrnAntKindSmartTrainer), 1};
  Send(lState);
  EXPECT_TRUE(lPage.acAntCalibrate->isVisible());
  lPage.acAntCalibrate->trigger();
  EXPECT_EQ(lPage.ChildPage(), nullptr);
  EXPECT_FALSE(fServices->fSubPage);
  // A live KICKR.
  lState.fSlots[yrnAntSlotSmartTrainer] = {kKickr, 1};
  Send(lState);
  lPage.acAntCalibrate->trigger();
  ASSERT_NE(lPage.ChildPage(), nullptr);
  EXPECT_EQ(typeid(*lPage.ChildPage()), typeid(TStandInKickr));
  EXPECT_TRUE(fServices->fSubPage);
  // The main layout stays hidden while the calibration page is open and comes back once that page
  // closes.
  EXPECT_TRUE(lPage.pnlMainLayout->isHidden());
  ASSERT_TRUE(PumpUntil([&] { return lPage.ChildPage()->IsReady(); }));
  lPage.ChildPage()->close();
  ASSERT_TRUE(PumpUntil([&] { return lPage.ChildPage() == nullptr; }));
  EXPECT_FALSE(lPage.pnlMainLayout->isHidden());
  fServices->fSubPage = false;  // the calibration page clears it itself
  // A live FE-C trainer.
  lState.fSlots[yrnAntSlotFecTrainer] = {kFec, 1};
  Send(lState);
  lPage.acAntCalibrate->trigger();
  ASSERT_NE(lPage.ChildPage(), nullptr);
  EXPECT_EQ(typeid(*lPage.ChildPage()), typeid(TStandInFec));
  qtnRegisterSettingsPage(TqtnSettingsChild::FecCalibration, TqtnPageClass{});
  qtnRegisterSettingsPage(TqtnSettingsChild::KickrCalibration, TqtnPageClass{});
}

// Seeing the CTF mode together with a learned offset enables the take-over button. Clicking it
// copies 512 into both the user record and the page's configuration.
TEST_F(AntTab, TheMeasuredSrmOffsetIsTakenOver) {
  TfrmUser& lPage = OpenSettings();
  TyrnAntSensorsState lState = Stick(false);
  lState.fCtfSeen = 1;
  lState.fLearnedSrmOffset = 512;
  Send(lState);
  EXPECT_TRUE(lPage.spbSrmOfs->isEnabled());
  EXPECT_EQ(lPage.shpAntPowerIsSRM->Color(), cqtnLime);
  EXPECT_EQ(lPage.edAntSrmOfsVal->text(), "512");
  lPage.spbSrmOfs->click();
  EXPECT_EQ(fData->ReadUser().SrmOffset, 512);
  EXPECT_EQ(lPage.AntConfig().fSrmOffset, 512);
}

}  // namespace
}  // namespace qtn::test
