// The ANT+ tab against the real ANT server on the simulated stick (heart-rate
// strap, power meter, speed/cadence sensor, FE-C trainer, KICKR), driven
// cycle by cycle in virtual time. The server's notices reach the page as its
// events; the page's requests reach the server as the bus would deliver them.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTableWidget>

#include "devices/ant/ant_events.h"
#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_stick.h"
#include "pages/settings/testing/settings_fixture.h"

namespace qtn::test {
namespace {

using namespace yrn;

// The same network key goes to the simulated stick and to the server, so both sides of the
// simulated link are set up with it.
const std::array<std::uint8_t, 8> kTestKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

class AntServerTab : public TqtnSettingsFixture {
 public:
  // The base SetUp runs first because it installs fServer, which the subscriptions below need. The
  // five devices numbered 101 to 505 are the ones the tests later look up by text in the selection
  // list.
  void SetUp() override {
    TqtnSettingsFixture::SetUp();
    fSim = std::make_shared<TyrnSimAntStick>(fClock, kTestKey);
    fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(101, 133));
    fSim->Attach(std::make_shared<TyrnSimPowerMeter>(202, TyrnSimPowerMeter::Kind::PowerOnly));
    fSim->Attach(std::make_shared<TyrnSimSpeedCadenceSensor>(303, TyrnSimSpeedCadenceSensor::Kind::Combined));
    fSim->Attach(std::make_shared<TyrnSimFecTrainer>(404));
    fSim->Attach(std::make_shared<TyrnSimKickr>(505));
    fProvider = std::make_shared<TyrnSimAntStickProvider>(fSim);
    TyrnAntServer::TOptions lOptions;
    lOptions.fClock = &fClock;
    // No worker thread is started, so the test drives the server itself through RunCycle. fSleep
    // turns each wait of the server into virtual time on fClock instead of real time.
    lOptions.fStartWorker = false;
    lOptions.fUseEventBus = false;
    lOptions.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
    // Only the newest Sensors snapshot is kept, because each one overwrites fLatest. Every receipt
    // is queued, so none is lost between two deliveries.
    lOptions.fNotify = [this](TyrnAntServerNotice aKind, const TyrnAntSensorsState& aState) {
      if (aKind == TyrnAntServerNotice::Sensors) fLatest = aState, fHaveLatest = true;
      if (aKind == TyrnAntServerNotice::SearchStopReceipt) fReceipts.push_back(aState);
    };
    fAnt = std::make_unique<TyrnAntServer>(fProvider, kTestKey, lOptions);
    // The page's requests, as the server takes them from the bus.
    fServer->Subscribe<TyrnEventAntSearchStart>(this, [this](const TyrnEventAntSearchStart&) { fAnt->StartSearch(); });
    fServer->Subscribe<TyrnEventAntSearchStop>(this, [this](const TyrnEventAntSearchStop&) { fAnt->StopSearch(); });
    fServer->Subscribe<TyrnEventAntSensors>(this, [this](const TyrnEventAntSensors&) { ++fDelivered; });
    fServer->Subscribe<TyrnEventAntSearchStopReceipt>(this,
                                                      [this](const TyrnEventAntSearchStopReceipt&) { ++fDelivered; });
    fServer->Subscribe<TyrnEventAntConfig>(this, [this](const TyrnEventAntConfig& aEvent) {
      fAnt->ApplyConfig(aEvent.fConfig);
      ++fConfigs;
    });
  }
  // The subscriptions go before fAnt is destroyed, so the pumping inside the base TearDown can no
  // longer reach the destroyed server.
  void TearDown() override {
    fServer->Unsubscribe(this);
    fAnt.reset();
    TqtnSettingsFixture::TearDown();
  }
  double Seconds() const { return static_cast<double>(fClock.Nanoseconds()) / 1e9; }
  // Runs the server for aSeconds of virtual time, delivering its latest
  // snapshot to the page every 250 ms with a page heartbeat.
  void RunFor(double aSeconds) {
    // fClock only moves through fSleep, so the loop ends once the RunCycle calls have slept past
    // lEnd.
    const double lEnd = Seconds() + aSeconds;
    double lNextDelivery = Seconds();
    while (Seconds() < lEnd) {
      fAnt->RunCycle();
      // The first cycle delivers at once, and later deliveries are at least 0.25 s apart.
      // RunFor(3) therefore makes about twelve deliveries, plus the final one after the loop.
      if (Seconds() >= lNextDelivery) {
        lNextDelivery = Seconds() + 0.25;
        Deliver();
      }
    }
    Deliver();
  }
  // fDelivered counts every delivery since SetUp, so lExpected starts from the running total in
  // fPosted. Waiting for fDelivered to reach that total means every earlier post has arrived too.
  // The Heartbeat afterwards lets the page refresh from what it received, such as the "Stop
  // search:" text.
  void Deliver() {
    int lExpected = fPosted;
    if (fHaveLatest) {
      fServer->Post(std::make_shared<TyrnEventAntSensors>(fLatest));
      fHaveLatest = false;
      ++lExpected;
    }
    for (const auto& lReceipt : fReceipts) {
      fServer->Post(std::make_shared<TyrnEventAntSearchStopReceipt>(lReceipt));
      ++lExpected;
    }
    fReceiptsDelivered += static_cast<int>(fReceipts.size());
    fReceipts.clear();
    fPosted = lExpected;
    EXPECT_TRUE(PumpUntil([&] { return fDelivered >= lExpected; }));
    if (fSettings != nullptr) fSettings->Heartbeat(nullptr);
    Pump(2);
  }
  // The scan starts at row 1. It returns -1 when no row has aText in column 0, and the callers'
  // ASSERT_GT catches that.
  int RowOf(TfrmUser& aPage, const QString& aText) {
    for (int r = 1; r < aPage.sgdDevList->rowCount(); ++r)
      if (aPage.sgdDevList->item(r, 0)->text() == aText) return r;
    return -1;
  }

  TyrnManualClock fClock;
  std::shared_ptr<TyrnSimAntStick> fSim;
  std::shared_ptr<TyrnSimAntStickProvider> fProvider;
  std::unique_ptr<TyrnAntServer> fAnt;
  TyrnAntSensorsState fLatest;
  bool fHaveLatest = false;
  std::vector<TyrnAntSensorsState> fReceipts;
  int fReceiptsDelivered = 0;
  int fConfigs = 0;
  int fPosted = 0;
  int fDelivered = 0;
};

// Three virtual seconds let the stick come up before Search is pressed. Picking 101 posts a
// configuration and a stop; the stop's receipt then stores the pairing in the model and in the
// data file.
TEST_F(AntServerTab, SearchSelectAndStoreOnTheSimulatedStick) {
  TfrmUser& lPage = OpenSettings();
  RunFor(3);
  ASSERT_TRUE(lPage.pnlAnt->isEnabled()) << lPage.Sensors().fStatusText;
  lPage.acAntLearn->trigger();
  Pump(10);
  RunFor(8);
  ASSERT_TRUE(fAnt->Searching());
  ASSERT_TRUE(lPage.Searching()) << int(fAnt->GetSensorsState().fSearching) << " " << fAnt->GetSensorsState().fSearchElapsed;
  EXPECT_GT(lPage.sgdDevListProgress->rowCount(), 1);
  EXPECT_TRUE(lPage.acAntLearn->text().startsWith("Stop search:")) << lPage.acAntLearn->text().toStdString();

  // The rider picks the strap under heart rate; the stop's receipt stores it.
  lPage.ShowDeviceList(1);
  const int lRow = RowOf(lPage, "101");
  ASSERT_GT(lRow, 0);
  lPage.sgdDevList->setCurrentCell(lRow, 0);
  lPage.spbDeviceIdOk->click();
  Pump(10);
  RunFor(2);
  ASSERT_GE(fReceiptsDelivered, 1);
  EXPECT_FALSE(lPage.Searching());
  EXPECT_EQ(fData->ReadUser().HrDevice, 101);
  EXPECT_TRUE(fData->ReadUser().HrUse);
  EXPECT_EQ(StoredUser().HrDevice, 101);
  EXPECT_GE(fConfigs, 2);  // the selection's and the receipt's
  EXPECT_EQ(fAnt->Config().fSlots[yrnAntSlotHeartRate].fDevice.fDeviceNumber, 101);
}

// After 29 s the search is still running and no receipt has come. Three more seconds take it past
// its 30 s limit, and it ends with a receipt.
TEST_F(AntServerTab, TheSearchStopsAfter30Seconds) {
  TfrmUser& lPage = OpenSettings();
  RunFor(3);
  lPage.acAntLearn->trigger();
  Pump(10);
  RunFor(29);
  EXPECT_TRUE(lPage.Searching());
  EXPECT_EQ(fReceiptsDelivered, 0);
  RunFor(3);
  EXPECT_FALSE(lPage.Searching());
  EXPECT_GE(fReceiptsDelivered, 1);
  EXPECT_EQ(lPage.acAntLearn->text(), "Search");
}

}  // namespace
}  // namespace qtn::test
