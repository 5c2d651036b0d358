// FE-C control pages and KICKR commands, byte for byte against layouts
// written out by hand, and the controllers' page order and command queue on
// a stick that records what it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devices/ant/fec_control.h"
#include "devices/ant/kickr_control.h"

namespace yrn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Page = TyrnAntPage;

// A stick that keeps every message written to it and never answers.
class TRecordingTransport final : public IyrnAntTransport {
 public:
  // Read always times out with nothing, so anything waiting for an answer from the stick gets
  // none.
  TyrnUsbResult Read(std::span<std::uint8_t>, unsigned) override { return {TyrnUsbStatus::Timeout, 0}; }
  TyrnUsbResult Write(std::span<const std::uint8_t> aData, unsigned) override {
    // Each message is copied whole, sync to checksum, so the tests can index its bytes later. The
    // list only grows until a test clears it.
    fWritten.emplace_back(aData.begin(), aData.end());
    // It reports the full length with Ok, so every send counts as written.
    return {TyrnUsbStatus::Ok, static_cast<int>(aData.size())};
  }
  TyrnUsbStrings Strings() override { return {}; }
  void Close() override {}
  std::vector<Bytes> fWritten;
};

// Attach is what opens the stick. The tests that expect refusals use a TyrnAntStick that never had
// Attach called.
std::shared_ptr<TyrnAntStick> OpenStick(std::shared_ptr<TRecordingTransport> aTransport) {
  auto lStick = std::make_shared<TyrnAntStick>();
  lStick->Attach(std::move(aTransport));
  return lStick;
}

// Message id and payload of a whole message (sync to checksum).
Bytes Body(const Bytes& aMessage) { return Bytes(aMessage.begin() + 2, aMessage.end() - 1); }

// Each case builds a page with the function under test and compares all eight bytes with the
// hand-written layout. Byte 0 is the page number. ERG power is in quarter watts: 250 W gives 1000,
// which is 0xE8 0x03. The 5000 W case gives 0x3E80, which is 16000, or 4000 W. Grade is (percent +
// 200) × 100: 5 % gives 20500, which is 0x14 0x50.
TEST(FecPages, ByteExact) {
  // This diameter gives a wheel circumference of 2086 mm.
  const float kDiameter = 2086.0f / 3.14159265358979323846f;
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* fName;
    Page fPage;
    Page fExpected;
  } const kCases[] = {
      {"identity request", yrnFecPageRequestIdentity(), {0x46, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x50, 0x01}},
      {"calibration", yrnFecPageCalibration(), {0x01, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"ERG 250 W", yrnFecPageTargetPower(250), {0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0x03}},
      {"ERG 5000 W is 4000 W", yrnFecPageTargetPower(5000), {0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x3E}},
      {"ERG -5 W is 0 W", yrnFecPageTargetPower(-5), {0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {"wind page of the example", yrnFecPageWindResistance(0.45f, 0, 1), {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0x7F, 0x64}},
      {"head wind 10 m/s", yrnFecPageWindResistance(0.45f, 10, 1), {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0xA3, 0x64}},
      {"CdA 3 and wind 50 m/s clamp", yrnFecPageWindResistance(3.0f, 50, 1), {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0xBA, 0xFE, 0x64}},
      {"tail wind 50 m/s clamps", yrnFecPageWindResistance(0.45f, -50, 1), {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0x00, 0x64}},
      {"negative CdA is 0", yrnFecPageWindResistance(-1.0f, 0, 1), {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x7F, 0x64}},
      {"wind NaN is calm", yrnFecPageWindResistance(0.45f, kNaN, 1), {0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0x7F, 0x64}},
      {"track page of the example", yrnFecPageTrackResistance(5, 0.003f), {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0x50, 0x3C}},
      {"grade -25 % is -20 %", yrnFecPageTrackResistance(-25, 0.003f), {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0x46, 0x3C}},
      {"grade +40 % is +20 %", yrnFecPageTrackResistance(40, 0.003f), {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x55, 0x3C}},
      {"grade 0", yrnFecPageTrackResistance(0, 0.003f), {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x4E, 0x3C}},
      {"grade -2.5 %, Crr 0.02 clamps", yrnFecPageTrackResistance(-2.5f, 0.02f), {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x26, 0x4D, 0xFE}},
      {"grade NaN is 0", yrnFecPageTrackResistance(kNaN, 0.003f), {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x4E, 0x3C}},
      {"user page of the example", yrnFecPageUserConfiguration(90, kDiameter), {0x37, 0x40, 0x1F, 0xFF, 0x83, 0x0C, 0x42, 0x00}},
      {"5 kg rider and bike is 0 kg", yrnFecPageUserConfiguration(5, kDiameter), {0x37, 0x00, 0x00, 0xFF, 0x83, 0x0C, 0x42, 0x00}},
      {"700 kg is 655.34 kg", yrnFecPageUserConfiguration(700, kDiameter), {0x37, 0xFE, 0xFF, 0xFF, 0x83, 0x0C, 0x42, 0x00}},
      {"wheel 0", yrnFecPageUserConfiguration(90, 0), {0x37, 0x40, 0x1F, 0xFF, 0x80, 0x0C, 0x00, 0x00}},
  };
  // Streaming the name makes a failure report the case it came from.
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.fPage, lCase.fExpected) << lCase.fName;
  // -25 clamps to -20 before conversion, so (-20 + 200) × 100 gives 18000. This matches the 0x50
  // 0x46 bytes of the page case.
  EXPECT_EQ(yrnFecGradeWord(-25), 18000);
  EXPECT_EQ(yrnFecGradeWord(0), 20000);
}

// The simulation pages rotate with a forced user page every 20th send. The force flag makes every
// send a user page.
TEST(FecController, SimulationPageOrderAndForcedUserConfiguration) {
  auto lTransport = std::make_shared<TRecordingTransport>();
  TyrnFecController lFec;
  lFec.Init(OpenStick(lTransport), 3);
  // Only the force flag varies: grade 5 %, Crr 0.003, CdA 0.45, 90 kg and wheel 664 stay fixed.
  const auto lSend = [&lFec](bool aForce) {
    lFec.SendSimulation(0, 1, 0.45f, 5, 0.003f, 90, 664, aForce);
  };
  // 45 sends cover two full 20-send periods, so two user pages appear.
  for (int i = 0; i < 45; ++i) lSend(false);
  ASSERT_EQ(lTransport->fWritten.size(), 45u);
  for (std::size_t i = 0; i < 45; ++i) {
    const Bytes lBody = Body(lTransport->fWritten[i]);
    // The body is the message id, the channel and an eight-byte page.
    ASSERT_EQ(lBody.size(), 10u);
    EXPECT_EQ(lBody[0], 0x4F);
    // This is the channel number given to Init.
    EXPECT_EQ(lBody[1], 3);
    const std::size_t lSend = i + 1;
    // 55 at every 20th send; between them 51 and 50 by turns, 51 first.
    const std::size_t lPlain = lSend - lSend / 20;
    const std::uint8_t lExpected = lSend % 20 == 0 ? 0x37 : lPlain % 2 == 1 ? 0x33 : 0x32;
    EXPECT_EQ(lBody[2], lExpected) << "send " << lSend;
  }
  EXPECT_EQ(lFec.fSentMode, yrnFecSentSimulation);
  lTransport->fWritten.clear();
  for (int i = 0; i < 5; ++i) lSend(true);
  // Index 4 of the whole message is the page number: sync, length, id, channel, page.
  for (const Bytes& lMessage : lTransport->fWritten) EXPECT_EQ(lMessage[4], 0x37);
  // A target after the simulation switches the mode.
  lFec.SendTargetPower(100);
  EXPECT_EQ(lFec.fSentMode, yrnFecSentPower);
  // The switch from simulation to power is counted once.
  EXPECT_EQ(lFec.fModeChanged, 1);
}

// Sending fails both with no stick at all and with a stick that was never attached.
TEST(FecController, NothingGoesOutWithoutAnOpenStick) {
  TyrnFecController lFec;
  EXPECT_FALSE(lFec.SendTargetPower(100));
  auto lStick = std::make_shared<TyrnAntStick>();
  lFec.Init(lStick, 0);
  EXPECT_FALSE(lFec.RequestCalibration());
}

// Each value is scaled to its wire unit, truncated and clamped to a range that fits in sixteen
// bits.
TEST(KickrValues, ClampedToTheirRangesAndSixteenBits) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(yrnKickrErgValue(200), 200);
  // ERG is clamped to the range 0 to 1000 W, and NaN becomes 0.
  EXPECT_EQ(yrnKickrErgValue(1500), 1000);
  EXPECT_EQ(yrnKickrErgValue(-20), 0);
  EXPECT_EQ(yrnKickrErgValue(kNaN), 0);
  // 90 kg becomes 9000 and Crr 0.003 becomes 30. 0.45f is slightly below 0.45, so × 1000 truncates
  // to 449.
  EXPECT_EQ(yrnKickrResistanceValues(90, 0.003f, 0.45f), (std::array<std::uint16_t, 3>{9000, 30, 449}));
  EXPECT_EQ(yrnKickrResistanceValues(500, 20, 30), (std::array<std::uint16_t, 3>{30000, 65535, 20000}));
  // These are the lower bounds: 1000, 10 and 1.
  EXPECT_EQ(yrnKickrResistanceValues(2, 0, 0), (std::array<std::uint16_t, 3>{1000, 10, 1}));
  // Grade is 32768 + percent/100 × 32768. For 5 % that is 32768 + 1638.4, truncated to 34406. At
  // 100 % the result would be 65536, so it clamps to 65535.
  EXPECT_EQ(yrnKickrGradeValue(5), 34406);
  EXPECT_EQ(yrnKickrGradeValue(0), 32768);
  EXPECT_EQ(yrnKickrGradeValue(-100), 0);
  EXPECT_EQ(yrnKickrGradeValue(100), 65535);
  EXPECT_EQ(yrnKickrGradeValue(250), 65535);
  EXPECT_EQ(yrnKickrWheelValue(2086), 20860);
  // The wheel value is millimetres × 10, with a floor of 10000.
  EXPECT_EQ(yrnKickrWheelValue(500), 10000);
  EXPECT_EQ(yrnKickrWindValue(0), 32768);
  // Wind is 32768 + speed × 1000. 32.768 reaches 65536 and clamps to 65535.
  EXPECT_EQ(yrnKickrWindValue(32.768f), 65535);
  EXPECT_EQ(yrnKickrWindValue(100), 65535);
  EXPECT_EQ(yrnKickrWindValue(-40), 0);
}

// An ERG target goes out as one three-packet burst, id 0x50.
TEST(KickrController, ErgBurstOnChannelFive) {
  auto lTransport = std::make_shared<TRecordingTransport>();
  TyrnKickrController lKickr;
  lKickr.Init(OpenStick(lTransport), 5);
  ASSERT_TRUE(lKickr.SetErgTarget(200));
  // The upper bits of byte 1 carry the burst sequence (0x05, 0x25, 0xC5) over channel 5. The last
  // packet holds 200 W, little-endian.
  const std::vector<Bytes> kExpected = {
      {0x50, 0x05, 0x48, 0x42, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x50, 0x25, 0x0E, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},
      {0x50, 0xC5, 0xC8, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  ASSERT_EQ(lTransport->fWritten.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Body(lTransport->fWritten[i]), kExpected[i]) << "packet " << i;
}

// Simulation queues four commands. Each command waits until a status page with its id acknowledges
// it.
TEST(KickrController, QueueAcknowledgementAndChanges) {
  auto lTransport = std::make_shared<TRecordingTransport>();
  TyrnKickrController lKickr;
  std::vector<std::shared_ptr<const TyrnEvent>> lEvents;
  // Events are collected here instead of being posted.
  lKickr.fPost = [&lEvents](const std::shared_ptr<const TyrnEvent>& aEvent) { lEvents.push_back(aEvent); };
  lKickr.Init(OpenStick(lTransport), 2);
  ASSERT_TRUE(lKickr.SetSimulation(2086, 90, 0.003f, 0.45f, 5, 0));
  const auto& lQueue = lKickr.fMode.fQueue;
  ASSERT_EQ(lQueue.size(), 4u);
  EXPECT_EQ(lKickr.fMode.fMode, yrnKickrModeSimulation);
  const std::uint8_t kIds[] = {0x43, 0x46, 0x48, 0x47};
  // These are the resistance triple, the grade, the wheel and the wind, as traced in the values
  // test.
  const std::vector<std::vector<std::uint16_t>> kValues = {{9000, 30, 449}, {34406}, {20860}, {32768}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lQueue[i].fId, kIds[i]);
    ASSERT_EQ(lQueue[i].fValueCount, static_cast<std::int32_t>(kValues[i].size()));
    for (std::size_t j = 0; j < kValues[i].size(); ++j) EXPECT_EQ(lQueue[i].fValues[j], kValues[i][j]);
  }
  // The grade command is acknowledged; the first one still waits.
  lKickr.OnStatus({0x70, 0x46, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(lQueue[1].fAcknowledged, 1);
  EXPECT_EQ(lQueue[0].fAcknowledged, 0);
  ASSERT_EQ(lEvents.size(), 1u);
  EXPECT_EQ(typeid(*lEvents[0]), typeid(TyrnEventKickrStatus));
  // The acknowledgement is also posted as a status event carrying the command id.
  EXPECT_EQ(static_cast<const TyrnEventKickrStatus&>(*lEvents[0]).fStatus, 0x46);
  // Same values: still acknowledged; a new grade makes it wait again.
  lKickr.fMode.QueueSimulation(2086, 90, 0.003f, 0.45f, 5, 0);
  EXPECT_EQ(lQueue[1].fAcknowledged, 1);
  // Grade 6 gives 32768 + 1966.08, which is 34734. The changed value clears the acknowledgement.
  lKickr.fMode.QueueSimulation(2086, 90, 0.003f, 0.45f, 6, 0);
  EXPECT_EQ(lQueue[1].fAcknowledged, 0);
  EXPECT_EQ(lQueue[1].fValues[0], 34734);
  // ERG empties the queue; a spin-down is queued once.
  lKickr.fMode.QueueErg(150);
  ASSERT_EQ(lQueue.size(), 1u);
  EXPECT_EQ(lQueue[0].fId, 0x42);
  // The spin-down replaces the ERG command as well, since the queue still holds one entry.
  lKickr.fMode.QueueSpindown();
  lKickr.fMode.fQueue[0].fAcknowledged = 1;
  // A second spin-down neither adds an entry nor clears the acknowledgement.
  lKickr.fMode.QueueSpindown();
  ASSERT_EQ(lQueue.size(), 1u);
  EXPECT_EQ(lQueue[0].fAcknowledged, 1);
  // It returns false because the only queued command is already acknowledged.
  EXPECT_FALSE(lKickr.SendNextCommand());  // nothing waits
}

// No Init is needed: OnStatus decodes pages without a stick.
TEST(KickrController, SpindownResultReadsOnlyThePage) {
  TyrnKickrController lKickr;
  std::vector<std::shared_ptr<const TyrnEvent>> lEvents;
  lKickr.fPost = [&lEvents](const std::shared_ptr<const TyrnEvent>& aEvent) { lEvents.push_back(aEvent); };
  // Page bytes 4 to 7 give the little-endian values 0x09C4 = 2500 and 0x0019 = 25. The third value
  // is 0 because the page has no room for it.
  lKickr.OnStatus({0x70, 0x5A, 0x00, 0x00, 0xC4, 0x09, 0x19, 0x00});
  ASSERT_EQ(lEvents.size(), 1u);
  ASSERT_EQ(typeid(*lEvents[0]), typeid(TyrnEventKickrStatusSpindownResult));
  const auto& lResult = static_cast<const TyrnEventKickrStatusSpindownResult&>(*lEvents[0]);
  EXPECT_EQ(lResult.fStatus, 0x5A);
  EXPECT_EQ(lResult.fValues, (std::array<std::uint16_t, 3>{2500, 25, 0}));
}

// With an unattached stick, neither ERG nor spin-down reaches the queue.
TEST(KickrController, NothingQueuedWithoutAnOpenStick) {
  TyrnKickrController lKickr;
  lKickr.Init(std::make_shared<TyrnAntStick>(), 1);
  EXPECT_FALSE(lKickr.SetErgTarget(200));
  EXPECT_FALSE(lKickr.StartSpindown());
  EXPECT_TRUE(lKickr.fMode.fQueue.empty());
}

}  // namespace
}  // namespace yrn
