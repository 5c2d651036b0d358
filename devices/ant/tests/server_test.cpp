// The ANT server driven cycle by cycle in virtual time against the
// simulated stick: driver and stick retries, the set-up messages, search and
// pairing, lost sensors, unplug and replug.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_stick.h"

namespace yrn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The network key handed to both the simulated stick and the server; the set-up messages are
// expected to carry it unchanged.
const std::array<std::uint8_t, 8> kTestKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

// One recorded notification, with the virtual time it arrived and the state passed along with it.
struct Notice {
  TyrnAntServerNotice fKind;
  double fTime;
  TyrnAntSensorsState fState;
};

class AntServerTest : public ::testing::Test {
 protected:
  // fSim is built here from fClock, which works only because fClock is declared before fSim and so
  // is constructed first.
  AntServerTest() : fSim(std::make_shared<TyrnSimAntStick>(fClock, kTestKey)) {}

  // Builds the server on a provider wrapping aStick; passing nullptr gives a provider with no
  // stick to find.
  void Make(std::shared_ptr<TyrnSimAntStick> aStick) {
    fProvider = std::make_shared<TyrnSimAntStickProvider>(std::move(aStick));
    TyrnAntServer::TOptions lOptions;
    lOptions.fClock = &fClock;
    // No worker thread, so nothing runs until a test calls RunCycle, which keeps every test
    // deterministic.
    lOptions.fStartWorker = false;
    lOptions.fUseEventBus = false;
    // Sleeping only moves the virtual clock forward, so seconds of server time cost no real time.
    lOptions.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
    lOptions.fNotify = [this](TyrnAntServerNotice aKind, const TyrnAntSensorsState& aState) {
      fNotices.push_back({aKind, Seconds(), aState});
    };
    fServer = std::make_unique<TyrnAntServer>(fProvider, kTestKey, lOptions);
  }
  void Make() { Make(fSim); }

  double Seconds() const { return static_cast<double>(fClock.Nanoseconds()) / 1e9; }
  // Runs whole cycles until the virtual clock passes the end, so the last cycle may overshoot it;
  // time moves only when the server sleeps or the simulated stick, which shares fClock, advances
  // it.
  void RunFor(double aSeconds) {
    const double lEnd = Seconds() + aSeconds;
    while (Seconds() < lEnd) fServer->RunCycle();
  }
  std::vector<double> TimesOf(TyrnAntServerNotice aKind) const {
    std::vector<double> lTimes;
    for (const Notice& lNotice : fNotices) {
      if (lNotice.fKind == aKind) lTimes.push_back(lNotice.fTime);
    }
    return lTimes;
  }
  // Id and payload of every message written since the stick's last reset.
  std::vector<Bytes> SinceLastReset() const {
    // Each written frame carries its id at index 2; the two bytes before it and the last byte are
    // dropped.
    const auto lWritten = fSim->Written();
    std::vector<Bytes> lResult;
    for (const Bytes& lMessage : lWritten) {
      // An id of 0x4A restarts the list, so only the messages from the most recent reset onward
      // remain.
      if (lMessage[2] == 0x4A) lResult.clear();
      lResult.emplace_back(lMessage.begin() + 2, lMessage.end() - 1);
    }
    return lResult;
  }
  // Default configuration with scanning turned off everywhere except aSlot, which is paired to
  // aDevice with transmission type 0 and kind aKind.
  static TyrnAntConfigRec Only(TyrnAntSlot aSlot, std::uint16_t aDevice = 0, std::uint8_t aKind = 0) {
    TyrnAntConfigRec lConfig = TyrnAntConfigRec::Default();
    lConfig.SetAllScanFlags(false);
    lConfig.fSlots[aSlot].fScan = 1;
    lConfig.fSlots[aSlot].fDevice = TyrnAntSearchRec::Create(aDevice, 0, aKind);
    return lConfig;
  }

  TyrnManualClock fClock;
  std::shared_ptr<TyrnSimAntStick> fSim;
  std::shared_ptr<TyrnSimAntStickProvider> fProvider;
  std::vector<Notice> fNotices;  // outlives the server, which notifies at its end
  // Declared last so it is destroyed first, while the clock, stick and provider it uses still
  // exist.
  std::unique_ptr<TyrnAntServer> fServer;
};

TEST_F(AntServerTest, NoDriverRetriesEvery510ms) {
  Make();
  fProvider->SetDriverAvailable(false);
  // Three seconds at 0.51 s per retry gives five or six notices, enough for the at-least-five
  // check.
  RunFor(3);
  const auto lTimes = TimesOf(TyrnAntServerNotice::NoUsbLib);
  ASSERT_GE(lTimes.size(), 5u);
  // Every gap between retries has to be 0.51 s, within floating-point noise.
  for (std::size_t i = 1; i < lTimes.size(); ++i) EXPECT_NEAR(lTimes[i] - lTimes[i - 1], 0.51, 1e-6);
  const TyrnAntSensorsState lState = fServer->GetSensorsState();
  EXPECT_EQ(lState.fStatusText, "NO ANT DRIVER");
  EXPECT_EQ(lState.fStickPresent, 0);
}

TEST_F(AntServerTest, NoStickRetriesEvery510ms) {
  // No stick at all: the driver loads once, but every open attempt fails.
  Make(nullptr);
  RunFor(3);
  const auto lTimes = TimesOf(TyrnAntServerNotice::StickNotFound);
  ASSERT_GE(lTimes.size(), 5u);
  for (std::size_t i = 1; i < lTimes.size(); ++i) EXPECT_NEAR(lTimes[i] - lTimes[i - 1], 0.51, 1e-6);
  EXPECT_EQ(fServer->GetSensorsState().fStatusText, "NO ANT STICK");
  // The driver is loaded only once, even though the stick is sought again and again.
  EXPECT_EQ(TimesOf(TyrnAntServerNotice::UsbLibLoaded).size(), 1u);
  // Both product numbers are tried each time.
  const auto lTries = fProvider->Tries();
  EXPECT_EQ(std::count(lTries.begin(), lTries.end(), 0x1009), std::count(lTries.begin(), lTries.end(), 0x1008));
}

TEST_F(AntServerTest, HeartRateOnlySetUpMessages) {
  fSim->SetStrings({"Maker", "Stick", "1"});
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(321, 133));
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate));
  // Six seconds is long enough for the full set-up and for the strap's data to arrive.
  RunFor(6);
  const std::vector<Bytes> kExpected = {
      {0x4A, 0x00},
      {0x4D, 0x00, 0x54},
      {0x46, 0x00, 0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE},
      {0x42, 0x00, 0x00, 0x00},
      {0x43, 0x00, 0x86, 0x1F},
      {0x44, 0x00, 0x1E},
      {0x45, 0x00, 0x39},
      {0x49, 0x00, 0x53, 0x00},
      {0x51, 0x00, 0x00, 0x00, 0x78, 0x00},
      {0x4B, 0x00},
      {0x4D, 0x00, 0x52},
      {0x4D, 0x00, 0x51},  // whom does the wildcard channel track?
  };
  const std::vector<Bytes> lWritten = SinceLastReset();
  // Only the leading set-up messages are compared; the server keeps writing after them.
  ASSERT_GE(lWritten.size(), kExpected.size());
  EXPECT_EQ(std::vector<Bytes>(lWritten.begin(), lWritten.begin() + kExpected.size()), kExpected);
  // The simulated stick accepted every message it was sent.
  EXPECT_EQ(fSim->BadWrites(), 0u);
  // One channel, as the profile says.
  ASSERT_EQ(fServer->Channels().size(), 1u);
  const TyrnAntChannel& lChannel = fServer->Channels()[0];
  // The single channel ends up open with the device type and period that the profile sets.
  EXPECT_EQ(lChannel.fState, yrnAntChannelStateOpen);
  EXPECT_EQ(lChannel.fDeviceType, 120);
  EXPECT_EQ(lChannel.fPeriod, 8070);
  const TyrnAntSensorsState lState = fServer->GetSensorsState();
  EXPECT_EQ(lState.fStatusText, "Maker: Stick");
  EXPECT_EQ(lState.fStickPresent, 1);
  EXPECT_EQ(lState.fHeartRate, 133);
  EXPECT_TRUE(lState.Live(yrnAntSlotHeartRate));
  // 8 channels and 8 networks: one network, number 0, one key message.
  EXPECT_EQ(fServer->ChannelCapacity(), 8);
  // Counts written messages whose id is 0x46.
  const auto lKeys = std::count_if(lWritten.begin(), lWritten.end(), [](const Bytes& aMessage) { return aMessage[0] == 0x46; });
  EXPECT_EQ(lKeys, 1);
}

TEST_F(AntServerTest, AllSevenChannelsInOrder) {
  Make();
  // The default configuration scans every slot, so each of the seven channel kinds gets a channel.
  fServer->ApplyConfig(TyrnAntConfigRec::Default());
  RunFor(3);
  const std::uint8_t kKinds[] = {yrnAntChannelHeartRate, yrnAntChannelSpeedCadence, yrnAntChannelCadence,
                                 yrnAntChannelSpeed,     yrnAntChannelPowerMeter,   yrnAntChannelSmartTrainer,
                                 yrnAntChannelFecTrainer};
  ASSERT_EQ(fServer->Channels().size(), 7u);
  // Channel numbers follow the slot order from 0, and the simulated stick reports each channel as
  // searching, since no sensor is attached.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(fServer->Channels()[i].fKind, kKinds[i]);
    EXPECT_EQ(fServer->Channels()[i].fChannelNumber, i);
    EXPECT_EQ(fServer->Channels()[i].fState, yrnAntChannelStateOpen);
    EXPECT_EQ(fSim->ChannelState(static_cast<std::uint8_t>(i)), 2);  // searching
  }
  // With no sensor at all the state is still published about once a second.
  const std::size_t lBefore = TimesOf(TyrnAntServerNotice::Sensors).size();
  RunFor(10);
  // Ten seconds with at least four publications is a loose bound on once a second.
  EXPECT_GE(TimesOf(TyrnAntServerNotice::Sensors).size() - lBefore, 4u);
}

TEST_F(AntServerTest, RefusedConfigurationFailsTheChannel) {
  fSim->SetCapabilities(8, 0);  // the stick refuses network 0
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate));
  RunFor(3);
  ASSERT_EQ(fServer->Channels().size(), 1u);
  // The channel is marked failed instead of being retried into an open state.
  EXPECT_EQ(fServer->Channels()[0].fState, yrnAntChannelStateFailed);
}

TEST_F(AntServerTest, SearchFindsTwoStrapsAndPairsTheFirst) {
  auto lFirst = std::make_shared<TyrnSimHeartRateStrap>(100);
  auto lSecond = std::make_shared<TyrnSimHeartRateStrap>(200);
  fSim->Attach(lFirst);
  fSim->Attach(lSecond);
  Make();
  // A search runs with no configuration applied; every strap the channel locks onto is collected.
  fServer->StartSearch();
  RunFor(4);
  EXPECT_TRUE(fServer->GetSensorsState().fSearching);
  EXPECT_GT(fServer->GetSensorsState().fSearchElapsed, 0);
  // While the first strap is in range the search channel tracks it; once it leaves, the channel
  // picks up the second, so both end up in the found list in the order they were found.
  lFirst->SetInRange(false);  // the first strap leaves: the channel finds the second
  RunFor(4);
  fServer->StopSearch();
  // Half a second is enough for the stop to be confirmed: exactly one receipt is expected.
  RunFor(0.5);
  const auto lReceipts = TimesOf(TyrnAntServerNotice::SearchStopReceipt);
  ASSERT_EQ(lReceipts.size(), 1u);
  const TyrnAntSensorsState lState = fServer->GetSensorsState();
  ASSERT_EQ(lState.fFoundDevices.Count(), 2);
  EXPECT_EQ(lState.fFoundDevices.Item(0), TyrnAntSearchRec::Create(100, 1, yrnAntKindHeartRate));
  EXPECT_EQ(lState.fFoundDevices.Item(1), TyrnAntSearchRec::Create(200, 1, yrnAntKindHeartRate));
  // Stopping pairs the heart-rate slot with the first strap found (100, not 200), turns its
  // scanning on and leaves the unused power-meter slot off.
  EXPECT_EQ(lState.DeviceNumber(yrnAntSlotHeartRate), 100);
  EXPECT_FALSE(lState.fSearching);
  EXPECT_EQ(lState.fConfig.fSlots[yrnAntSlotHeartRate].fScan, 1);
  EXPECT_EQ(lState.fConfig.fSlots[yrnAntSlotPowerMeter].fScan, 0);
  EXPECT_EQ(fServer->Config().fSlots[yrnAntSlotHeartRate].fDevice.fDeviceNumber, 100);
}

TEST_F(AntServerTest, SearchStopKeepsTheTrainerOnly) {
  struct Case {
    const char* fName;
    std::vector<std::shared_ptr<TyrnSimAntDevice>> fDevices;
  };
  const std::vector<Case> kCases = {
      {"FE-C trainer that also broadcasts power",
       {std::make_shared<TyrnSimFecTrainer>(1234),
        std::make_shared<TyrnSimPowerMeter>(1234, TyrnSimPowerMeter::Kind::PowerOnly)}},
      {"KICKR and FE-C trainer",
       {std::make_shared<TyrnSimPowerMeter>(55, TyrnSimPowerMeter::Kind::PowerOnly, 0xA5),
        std::make_shared<TyrnSimFecTrainer>(1234)}},
  };
  // Each case starts over with a fresh stick, fresh notices and a fresh server.
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.fName);
    fSim = std::make_shared<TyrnSimAntStick>(fClock, kTestKey);
    for (const auto& lDevice : lCase.fDevices) fSim->Attach(lDevice);
    fNotices.clear();
    Make();
    fServer->StartSearch();
    RunFor(5);
    fServer->StopSearch();
    RunFor(0.1);
    const TyrnAntSensorsState lState = fServer->GetSensorsState();
    // In both cases only the FE-C slot is kept and scanned. A power meter that shares the
    // trainer's number (1234), or a KICKR, does not claim its own slot.
    EXPECT_EQ(lState.DeviceNumber(yrnAntSlotFecTrainer), 1234);
    EXPECT_EQ(lState.fConfig.fSlots[yrnAntSlotFecTrainer].fScan, 1);
    EXPECT_EQ(lState.DeviceNumber(yrnAntSlotPowerMeter), 0);
    EXPECT_EQ(lState.DeviceNumber(yrnAntSlotSmartTrainer), 0);
    EXPECT_EQ(lState.fConfig.fSlots[yrnAntSlotPowerMeter].fScan, 0);
    EXPECT_EQ(lState.fConfig.fSlots[yrnAntSlotSmartTrainer].fScan, 0);
    EXPECT_GE(lState.fFoundDevices.Count(), 2);
    // Destroying the server here lets its final notices arrive before the next case clears
    // fNotices.
    fServer.reset();
  }
}

TEST_F(AntServerTest, ConfigurationChangeSetsTheStickUpAgain) {
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(321));
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate));
  RunFor(3);
  const std::size_t lResets = fSim->Resets();
  // The new configuration pairs the strap found earlier (321) and adds power-meter scanning.
  TyrnAntConfigRec lConfig = Only(yrnAntSlotHeartRate, 321, yrnAntKindHeartRate);
  lConfig.fSlots[yrnAntSlotPowerMeter].fScan = 1;
  fServer->ApplyConfig(lConfig);
  RunFor(3);
  // Changing the configuration costs exactly one reset of the stick, and the pairing survives it.
  EXPECT_EQ(fSim->Resets(), lResets + 1);
  ASSERT_EQ(fServer->Channels().size(), 2u);
  EXPECT_EQ(fServer->Channels()[0].fDeviceNumber, 321);
  EXPECT_EQ(fServer->Channels()[1].fKind, yrnAntChannelPowerMeter);
  EXPECT_EQ(fServer->GetSensorsState().DeviceNumber(yrnAntSlotHeartRate), 321);
  EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
}

TEST_F(AntServerTest, SilentStrapAloneResetsTheStick) {
  auto lStrap = std::make_shared<TyrnSimHeartRateStrap>(321);
  fSim->Attach(lStrap);
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate, 321, yrnAntKindHeartRate));
  RunFor(4);
  const std::size_t lResets = fSim->Resets();
  lStrap->SetInRange(false);
  // After 5.5 s of silence the strap is no longer live, but the stick has not yet been reset.
  RunFor(5.5);
  EXPECT_FALSE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
  EXPECT_EQ(fSim->Resets(), lResets);
  // Within a further 8 s the lone, quiet channel leads to one full reset, and the strap is picked
  // up again once it is back in range.
  RunFor(8);
  EXPECT_EQ(fSim->Resets(), lResets + 1);  // every channel quiet: the stick is set up anew
  lStrap->SetInRange(true);
  RunFor(4);
  EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
}

TEST_F(AntServerTest, SilentStrapReopensOnlyItsChannel) {
  auto lStrap = std::make_shared<TyrnSimHeartRateStrap>(321);
  fSim->Attach(lStrap);
  fSim->Attach(std::make_shared<TyrnSimFecTrainer>(777));
  Make();
  TyrnAntConfigRec lConfig = Only(yrnAntSlotHeartRate, 321, yrnAntKindHeartRate);
  // The trainer slot is paired to device 777 and scanned, so the strap's channel is not the only
  // one.
  lConfig.fSlots[yrnAntSlotFecTrainer] = {TyrnAntSearchRec::Create(777, 0, yrnAntKindFecTrainer), 1};
  fServer->ApplyConfig(lConfig);
  RunFor(4);
  const std::size_t lResets = fSim->Resets();
  lStrap->SetInRange(false);
  fSim->ClearWritten();
  // Checked every second for 30 s: the trainer stays live the whole time, while the strap's
  // channel is closed and set up again on its own.
  for (int i = 0; i < 30; ++i) {
    RunFor(1);
    EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotFecTrainer)) << i;
  }
  EXPECT_EQ(fSim->Resets(), lResets);  // the trainer was never interrupted
  const auto lWritten = fSim->Written();
  // Matches messages by id and payload, with the frame bytes around them stripped, as in
  // SinceLastReset.
  const auto lCount = [&lWritten](Bytes aBody) {
    return std::count_if(lWritten.begin(), lWritten.end(), [&aBody](const Bytes& aMessage) {
      return Bytes(aMessage.begin() + 2, aMessage.end() - 1) == aBody;
    });
  };
  EXPECT_GE(lCount({0x4C, 0x00}), 1);        // the heart-rate channel closed
  EXPECT_GE(lCount({0x42, 0x00, 0x00, 0x00}), 2);  // and set up again, every 10 s
  EXPECT_EQ(lCount({0x42, 0x01, 0x00, 0x00}), 0);  // the trainer's channel untouched
  lStrap->SetInRange(true);
  RunFor(12);
  EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
}

TEST_F(AntServerTest, StuckStickIsResetAndRecovers) {
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(321));
  fSim->Attach(std::make_shared<TyrnSimFecTrainer>(777));
  Make();
  TyrnAntConfigRec lConfig = Only(yrnAntSlotHeartRate);
  lConfig.fSlots[yrnAntSlotFecTrainer].fScan = 1;
  fServer->ApplyConfig(lConfig);
  RunFor(4);
  const std::size_t lResets = fSim->Resets();
  // The stick stops answering.
  fSim->SetSilent(true, true);
  // Within 17 s at least one reset is expected, after which both sensors come back within 4 s.
  RunFor(17);
  EXPECT_GE(fSim->Resets(), lResets + 1);
  RunFor(4);
  EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
  EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotFecTrainer));
}

TEST_F(AntServerTest, UnplugInTheMiddleOfAReadAndReplug) {
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(321));
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate, 321, yrnAntKindHeartRate));
  RunFor(4);
  ASSERT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
  // The stick disappears partway through a read, so the server has to cope with a failed transfer
  // rather than a clean close.
  fSim->UnplugDuringNextRead();
  RunFor(2);
  TyrnAntSensorsState lState = fServer->GetSensorsState();
  EXPECT_EQ(lState.fStickPresent, 0);
  EXPECT_FALSE(lState.Live(yrnAntSlotHeartRate));
  EXPECT_EQ(lState.fStatusText, "NO ANT STICK");
  const std::size_t lOpens = fProvider->Opens();
  fSim->Replug();
  RunFor(4);
  // Replugging leads to exactly one new open, and the channel comes back open with its pairing to
  // 321 kept.
  EXPECT_EQ(fProvider->Opens(), lOpens + 1);
  lState = fServer->GetSensorsState();
  EXPECT_EQ(lState.fStickPresent, 1);
  EXPECT_TRUE(lState.Live(yrnAntSlotHeartRate));
  ASSERT_EQ(fServer->Channels().size(), 1u);
  EXPECT_EQ(fServer->Channels()[0].fState, yrnAntChannelStateOpen);
  EXPECT_EQ(lState.DeviceNumber(yrnAntSlotHeartRate), 321);  // still paired
}

TEST_F(AntServerTest, SplitTransfersAndCorruptedBytes) {
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(321, 140));
  // With at most 5 bytes per transfer, the server has to put each message back together from
  // several reads before parsing it.
  fSim->SetMaxTransferBytes(5);  // every message straddles reads
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate));
  RunFor(4);
  EXPECT_EQ(fServer->GetSensorsState().fHeartRate, 140);
  fSim->SetMaxTransferBytes(0);
  // After the limit is lifted, one corrupted read must not cost the strap its live state.
  fSim->CorruptNextRead(3);
  RunFor(2);
  EXPECT_TRUE(fServer->GetSensorsState().Live(yrnAntSlotHeartRate));
}

TEST_F(AntServerTest, StrayDataAndForeignIdentitiesAreIgnored) {
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(321));
  Make();
  fServer->ApplyConfig(Only(yrnAntSlotHeartRate));
  RunFor(3);
  fSim->ClearWritten();
  // Data for channel 5 while only channel 0 exists: ignored.
  fSim->InjectBytes(yrnAntFrame(0x4E, Bytes{5, 0, 0xFF, 0xFF, 0xFF, 0, 0, 9, 99}));
  // A channel-id reply naming another device type: the channel is closed.
  fSim->InjectBytes(yrnAntFrame(0x51, Bytes{0, 0x10, 0x00, 121, 1}));
  fServer->RunCycle();
  EXPECT_NE(fServer->GetSensorsState().fHeartRate, 99);
  EXPECT_EQ(fServer->Channels()[0].fState, yrnAntChannelStateClosed);
  const auto lWritten = fSim->Written();
  ASSERT_FALSE(lWritten.empty());
  // The first message written after the injection closes channel 0.
  EXPECT_EQ(Bytes(lWritten[0].begin() + 2, lWritten[0].end() - 1), (Bytes{0x4C, 0x00}));
}

}  // namespace
}  // namespace yrn
