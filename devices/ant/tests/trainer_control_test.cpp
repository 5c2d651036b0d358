// FE-C and KICKR control end to end: the ANT server driven cycle by cycle in
// virtual time against the simulated stick with a simulated FE-C trainer or
// KICKR that obeys what it receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_stick.h"

namespace yrn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The same key the simulated stick is built with, so the server's set-up matches it.
const std::array<std::uint8_t, 8> kTestKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

class TrainerControlTest : public ::testing::Test {
 protected:
  TrainerControlTest() : fSim(std::make_shared<TyrnSimAntStick>(fClock, kTestKey)) {}

  // Builds the server and applies a configuration that scans aSlot alone, paired to aDevice and
  // aKind; control pages reach a trainer only once that channel is set up.
  void Make(TyrnAntSlot aSlot, std::uint16_t aDevice, std::uint8_t aKind) {
    fProvider = std::make_shared<TyrnSimAntStickProvider>(fSim);
    TyrnAntServer::TOptions lOptions;
    lOptions.fClock = &fClock;
    lOptions.fStartWorker = false;
    lOptions.fUseEventBus = false;
    lOptions.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
    lOptions.fNotify = [this](TyrnAntServerNotice aKind, const TyrnAntSensorsState& aState) {
      // Only Sensors notices are kept, so tests can search every published state.
      if (aKind == TyrnAntServerNotice::Sensors) fPublished.push_back(aState);
    };
    // KICKR events go to fKickrEvents; the spin-down test finds its result there by type.
    lOptions.fKickrEvents = [this](const std::shared_ptr<const TyrnEvent>& aEvent) { fKickrEvents.push_back(aEvent); };
    fServer = std::make_unique<TyrnAntServer>(fProvider, kTestKey, lOptions);
    TyrnAntConfigRec lConfig = TyrnAntConfigRec::Default();
    lConfig.SetAllScanFlags(false);
    lConfig.fSlots[aSlot].fScan = 1;
    lConfig.fSlots[aSlot].fDevice = TyrnAntSearchRec::Create(aDevice, 0, aKind);
    fServer->ApplyConfig(lConfig);
  }

  // Time is read from the simulated stick rather than from fClock.
  double Seconds() const { return fSim->Time(); }
  void RunFor(double aSeconds) {
    const double lEnd = Seconds() + aSeconds;
    while (Seconds() < lEnd) fServer->RunCycle();
  }
  // Control pages the trainer received from aTime on.
  static std::vector<TyrnSimAntDevice::TReceived> Since(const TyrnSimAntDevice& aDevice, double aTime) {
    std::vector<TyrnSimAntDevice::TReceived> lResult;
    for (const auto& lReceived : aDevice.Received()) {
      if (lReceived.fTime >= aTime) lResult.push_back(lReceived);
    }
    return lResult;
  }
  // Every two consecutive pages must be more than aGap seconds apart; with a gap of 0.25 this
  // allows at most four pages a second.
  static void ExpectApart(const std::vector<TyrnSimAntDevice::TReceived>& aReceived, double aGap) {
    for (std::size_t i = 1; i < aReceived.size(); ++i) {
      EXPECT_GT(aReceived[i].fTime - aReceived[i - 1].fTime, aGap) << "after " << aReceived[i - 1].fTime;
    }
  }

  TyrnManualClock fClock;
  std::shared_ptr<TyrnSimAntStick> fSim;
  std::shared_ptr<TyrnSimAntStickProvider> fProvider;
  std::vector<TyrnAntSensorsState> fPublished;
  std::vector<std::shared_ptr<const TyrnEvent>> fKickrEvents;
  std::unique_ptr<TyrnAntServer> fServer;
};

TEST_F(TrainerControlTest, FecErgTargetArrivesWithinHalfASecond) {
  auto lTrainer = std::make_shared<TyrnSimFecTrainer>(4242);
  fSim->Attach(lTrainer);
  Make(yrnAntSlotFecTrainer, 4242, yrnAntKindFecTrainer);
  RunFor(3);
  // Before any target: ERG with 0 W; the identity is asked for once.
  const auto lFirst = lTrainer->Received();
  ASSERT_FALSE(lFirst.empty());
  // The first page sent is the identity request, and the last is the ERG page sent before any
  // target is set.
  EXPECT_EQ(lFirst.front().fData, (Bytes{0x46, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x50, 0x01}));
  EXPECT_EQ(lFirst.back().fData, (Bytes{0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_TRUE(fServer->WorkingState().HasTrainerIdentity());

  const double lAsked = Seconds();
  fServer->SetTargetPower(250);
  RunFor(3);
  const auto lPages = Since(*lTrainer, lAsked);
  // The ERG page expected for a 250 W target; it differs from the 0 W page only in its last two
  // bytes.
  const Bytes kErg250 = {0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0x03};
  const auto lHit = std::find_if(lPages.begin(), lPages.end(), [&](const auto& aPage) { return aPage.fData == kErg250; });
  ASSERT_NE(lHit, lPages.end());
  // The 250 W page must arrive within 0.5 s of the request, plus 1 ms of slack.
  EXPECT_LE(lHit->fTime - lAsked, 0.5 + 1e-3);
  ExpectApart(lTrainer->Received(), 0.25);
  // Only one identity request: the trainer answered it.
  const auto lAll = lTrainer->Received();
  EXPECT_EQ(std::count_if(lAll.begin(), lAll.end(), [](const auto& aPage) { return aPage.fData[0] == 0x46; }), 1);
  // The simulated trainer follows the target with its lag.
  EXPECT_EQ(lTrainer->Rider().fMode, TyrnSimTrainerRider::Mode::Erg);
  // The 40 W tolerance allows for the simulated trainer lagging behind its target.
  EXPECT_NEAR(lTrainer->ReportedPower(), 250, 40);
}

TEST_F(TrainerControlTest, FecSimulationPagesAndBackToErg) {
  auto lTrainer = std::make_shared<TyrnSimFecTrainer>(4242);
  fSim->Attach(lTrainer);
  Make(yrnAntSlotFecTrainer, 4242, yrnAntKindFecTrainer);
  RunFor(2);
  const double lAsked = Seconds();
  fServer->SetSimulation(2086, 90, 0.003f, 0.45f, 5, 0);
  RunFor(25);
  std::vector<Bytes> lSimulation;
  for (const auto& lPage : Since(*lTrainer, lAsked)) {
    // ERG pages (first byte 0x31) are left out, so only simulation pages remain, in order.
    if (lPage.fData[0] != 0x31) lSimulation.push_back(lPage.fData);
  }
  ASSERT_GE(lSimulation.size(), 41u);
  const Bytes k51 = {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0x50, 0x3C};
  const Bytes k50 = {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0x7F, 0x64};
  const Bytes k55 = {0x37, 0x40, 0x1F, 0xFF, 0x83, 0x0C, 0x42, 0x00};
  for (std::size_t i = 0; i < 41; ++i) {
    const std::size_t lSend = i + 1;
    // lPlain counts the sends that were not page 55, and the two plain pages alternate by that
    // count. Send 19 gives plain 19 and k51, send 20 gives k55, send 21 gives plain 20 and k50,
    // and send 22 gives plain 21 and k51.
    const std::size_t lPlain = lSend - lSend / 20;
    const Bytes& lExpected = lSend % 20 == 0 ? k55 : lPlain % 2 == 1 ? k51 : k50;
    EXPECT_EQ(lSimulation[i], lExpected) << "send " << lSend;
  }
  // The trainer's rider model took the road.
  const TyrnSimTrainerRider lRider = lTrainer->Rider();
  EXPECT_EQ(lRider.fMode, TyrnSimTrainerRider::Mode::Simulation);
  EXPECT_NEAR(lRider.fGrade, 5.0f, 1e-4);
  EXPECT_NEAR(lRider.fTotalWeight, 90.0f, 1e-3);
  // The trainer reads 663 as the wheel diameter for a 2086 mm circumference.
  EXPECT_NEAR(lRider.fWheelDiameter, 663.0f, 1e-3);
  // A target after the simulation: page 49 at the next slot.
  const double lErg = Seconds();
  fServer->SetTargetPower(180);
  RunFor(1);
  const auto lAfter = Since(*lTrainer, lErg);
  ASSERT_FALSE(lAfter.empty());
  EXPECT_EQ(lAfter.back().fData, (Bytes{0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD0, 0x02}));
  // At most one simulation page may still go out after the new target, and the last page is the
  // 180 W ERG page.
  EXPECT_LE(std::count_if(lAfter.begin(), lAfter.end(), [](const auto& aPage) { return aPage.fData[0] != 0x31; }), 1);
  ExpectApart(lTrainer->Received(), 0.25);
}

TEST_F(TrainerControlTest, FecIdentityAskedAboutEvery23rdMessageUntilAnswered) {
  auto lTrainer = std::make_shared<TyrnSimFecTrainer>(4242);
  // With an identity that names nobody, the answer does not count, so the request keeps being
  // repeated.
  lTrainer->SetIdentity(0, 0, 0);  // its page 80 names nobody
  fSim->Attach(lTrainer);
  Make(yrnAntSlotFecTrainer, 4242, yrnAntKindFecTrainer);
  RunFor(30);
  std::vector<double> lTimes;
  for (const auto& lPage : lTrainer->Received()) {
    if (lPage.fData[0] == 0x46) lTimes.push_back(lPage.fTime);
  }
  ASSERT_GE(lTimes.size(), 2u);
  for (std::size_t i = 1; i < lTimes.size(); ++i) {
    // Whole multiples of 23 messages at four a second.
    const double lMessages = (lTimes[i] - lTimes[i - 1]) * 4;
    // Adding 1 before fmod keeps values just under a multiple of 23 away from the wrap. A
    // 46-message gap measured as 45.98 gives fmod(46.98, 23) = 0.98, close to 1, whereas
    // fmod(45.98, 23) would be 22.98.
    EXPECT_NEAR(std::fmod(lMessages + 1, 23.0), 1.0, 0.1);
  }
  // More than five pages for each identity request shows that the request does not take over every
  // slot.
  EXPECT_GT(lTrainer->Received().size(), 5 * lTimes.size());
}

TEST_F(TrainerControlTest, FecCalibrationSendsPageOneUntilPageTwo) {
  auto lTrainer = std::make_shared<TyrnSimFecTrainer>(4242);
  // The simulated trainer answers with page 2 only 1.2 s after the first request.
  lTrainer->SetCalibrationDelay(1.2);
  fSim->Attach(lTrainer);
  Make(yrnAntSlotFecTrainer, 4242, yrnAntKindFecTrainer);
  RunFor(2);
  const double lAsked = Seconds();
  fServer->RequestCalibration();
  RunFor(5);
  const auto lPages = Since(*lTrainer, lAsked);
  std::vector<double> lRequests;
  for (const auto& lPage : lPages) {
    if (lPage.fData == Bytes{0x01, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) lRequests.push_back(lPage.fTime);
  }
  ASSERT_GE(lRequests.size(), 2u);
  const double lFirst = lRequests.front();
  // Page 2 goes out 1.2 s after the first request; no request after it.
  EXPECT_LE(lRequests.back(), lFirst + 1.2 + 0.25);
  EXPECT_GE(lRequests.back(), lFirst + 0.9);
  // Every page sent after RequestCalibration is a calibration request, with no ERG page in
  // between.
  EXPECT_EQ(lRequests.size(), lPages.size());
  // The result of the page 1 that follows was published.
  EXPECT_TRUE(std::any_of(fPublished.begin(), fPublished.end(),
                          [](const TyrnAntSensorsState& aState) { return aState.fFecCalibrationResult == 1; }));
  // fFecCalibrationRunning is still 1 after the result has been published.
  EXPECT_EQ(fServer->WorkingState().fFecCalibrationRunning, 1);
}

TEST_F(TrainerControlTest, KickrSendsOneCommandASecondAndResendsOnlyAChange) {
  auto lKickr = std::make_shared<TyrnSimKickr>(77);
  fSim->Attach(lKickr);
  Make(yrnAntSlotSmartTrainer, 77, yrnAntKindSmartTrainer);
  fServer->SetSimulation(2086, 90, 0.003f, 0.45f, 5, 0);
  RunFor(8);
  const auto lCommands = lKickr->Commands();
  ASSERT_GE(lCommands.size(), 4u);
  // Commands go out in a fixed order, each only after the previous one was acknowledged, more than
  // 1 s apart and with sequence numbers rising by one modulo 256.
  const std::uint8_t kOrder[] = {0x43, 0x46, 0x48, 0x47};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lCommands[i].fId, kOrder[i]);
  EXPECT_EQ(lCommands[1].fValues[0], 34406);
  // Each acknowledged in turn: exactly four, none repeated.
  EXPECT_EQ(lCommands.size(), 4u);
  for (std::size_t i = 1; i < lCommands.size(); ++i) {
    EXPECT_GT(lCommands[i].fTime - lCommands[i - 1].fTime, 1.0);
    EXPECT_EQ(static_cast<std::uint8_t>(lCommands[i].fSequence - lCommands[i - 1].fSequence), 1);
  }
  const double lChanged = Seconds();
  // Only the grade changes, from 5 to 6, so only that command (0x46) is sent again, and only once
  // in five seconds.
  fServer->SetSimulation(2086, 90, 0.003f, 0.45f, 6, 0);
  RunFor(5);
  std::vector<TyrnSimKickr::TCommand> lAfter;
  for (const auto& lCommand : lKickr->Commands()) {
    if (lCommand.fTime >= lChanged) lAfter.push_back(lCommand);
  }
  ASSERT_EQ(lAfter.size(), 1u);
  EXPECT_EQ(lAfter[0].fId, 0x46);
  EXPECT_EQ(lAfter[0].fValues[0], 34734);
  EXPECT_NEAR(lKickr->Rider().fGrade, 6.0f, 0.01f);
  EXPECT_FALSE(fKickrEvents.empty());
}

TEST_F(TrainerControlTest, KickrWithoutAcknowledgementGetsItsFirstCommandOnceASecond) {
  auto lKickr = std::make_shared<TyrnSimKickr>(77);
  // Without acknowledgements the first command (0x43) is repeated every 1.0 to 1.3 s, and the
  // later commands never go out.
  lKickr->SetAcknowledging(false);
  fSim->Attach(lKickr);
  Make(yrnAntSlotSmartTrainer, 77, yrnAntKindSmartTrainer);
  fServer->SetSimulation(2086, 90, 0.003f, 0.45f, 5, 0);
  RunFor(10);
  const auto lCommands = lKickr->Commands();
  ASSERT_GE(lCommands.size(), 6u);
  for (std::size_t i = 0; i < lCommands.size(); ++i) {
    EXPECT_EQ(lCommands[i].fId, 0x43);
    if (i > 0) {
      const double lGap = lCommands[i].fTime - lCommands[i - 1].fTime;
      EXPECT_GT(lGap, 1.0);
      EXPECT_LT(lGap, 1.3);
    }
  }
}

TEST_F(TrainerControlTest, KickrErgAndSpindown) {
  auto lKickr = std::make_shared<TyrnSimKickr>(77);
  fSim->Attach(lKickr);
  Make(yrnAntSlotSmartTrainer, 77, yrnAntKindSmartTrainer);
  fServer->SetTargetPower(220);
  RunFor(6);
  auto lCommands = lKickr->Commands();
  // An ERG target alone leads to a single command, 0x42 carrying the watts; it is sent once and
  // not repeated over six seconds.
  ASSERT_EQ(lCommands.size(), 1u);
  EXPECT_EQ(lCommands[0].fId, 0x42);
  EXPECT_EQ(lCommands[0].fValues[0], 220);
  EXPECT_NEAR(lKickr->ReportedPower(), 220, 5);
  fServer->RequestCalibration();
  RunFor(6);
  lCommands = lKickr->Commands();
  ASSERT_EQ(lCommands.size(), 2u);
  EXPECT_EQ(lCommands[1].fId, 0x49);
  // The spin-down result comes back as an event of this exact type, matched by typeid, and carries
  // the simulated KICKR's three values.
  const auto lResult = std::find_if(fKickrEvents.begin(), fKickrEvents.end(), [](const auto& aEvent) {
    return typeid(*aEvent) == typeid(TyrnEventKickrStatusSpindownResult);
  });
  ASSERT_NE(lResult, fKickrEvents.end());
  EXPECT_EQ(static_cast<const TyrnEventKickrStatusSpindownResult&>(**lResult).fValues,
            (std::array<std::uint16_t, 3>{2500, 25, 0}));
}

// A new request after the result starts a new spin-down; while one runs the
// same request is not repeated.
TEST_F(TrainerControlTest, KickrSpindownRequestedAgainStartsAgain) {
  auto lKickr = std::make_shared<TyrnSimKickr>(77);
  fSim->Attach(lKickr);
  Make(yrnAntSlotSmartTrainer, 77, yrnAntKindSmartTrainer);
  // The first request starts a spin-down that completes within six seconds; the second request,
  // made after the result, starts another with command 0x49.
  fServer->RequestCalibration();
  RunFor(6);
  ASSERT_EQ(lKickr->Commands().size(), 1u);
  fServer->RequestCalibration();
  RunFor(6);
  const auto lCommands = lKickr->Commands();
  ASSERT_EQ(lCommands.size(), 2u);
  EXPECT_EQ(lCommands[1].fId, 0x49);
}

}  // namespace
}  // namespace yrn
