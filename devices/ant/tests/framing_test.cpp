// Framing of ANT messages over the stick: checksums, the transfer parser
// with carry-over and resynchronisation, waits for replies, builders.
#include <gtest/gtest.h>

#include <vector>

#include "devices/ant/ant_low.h"
#include "devices/ant/testing/sim_ant_stick.h"

namespace yrn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Network key for every simulated stick here; a channel finds attached devices only on a network
// given these bytes, so the test that attaches a strap sets exactly this key.
const std::array<std::uint8_t, 8> kTestKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A stick opened on the simulator, with every dispatched message recorded.
class AntFramingTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so fClock exists before fSim and fStick take
  // references to it; reordering the fields would hand them an unbuilt clock.
  AntFramingTest()
      : fSim(std::make_shared<TyrnSimAntStick>(fClock, kTestKey)),
        fProvider(fSim),
        fStick(fClock) {
    // Records each dispatched message as id plus payload and returns true, which lets the handle
    // keep dispatching the rest of a transfer.
    yrnAntInitHandle(fStick, [this](const TyrnAntMessage& aMessage) {
      fDispatched.push_back(Whole(aMessage));
      return true;
    });
    // Opening leaves the stick's start-up message queued; it is consumed next so no test starts
    // with it pending.
    EXPECT_TRUE(yrnAntOpenStick(fStick, fProvider));
    // Take the start-up message away.
    EXPECT_GT(yrnAntWaitReplyId(fStick, yrnAntIdStartup, 100), 0);
    // Cleared after opening so fDispatched and Written() hold only what each test causes, not the
    // message written while opening.
    fDispatched.clear();
    fSim->ClearWritten();
  }

  // Copies only the first fLength payload bytes, so comparisons ignore anything stored past the
  // length.
  static Bytes Whole(const TyrnAntMessage& aMessage) {
    Bytes lBytes{aMessage.fId};
    lBytes.insert(lBytes.end(), aMessage.fPayload.begin(), aMessage.fPayload.begin() + aMessage.fLength);
    return lBytes;
  }

  TyrnManualClock fClock;
  std::shared_ptr<TyrnSimAntStick> fSim;
  TyrnSimAntStickProvider fProvider;
  TyrnAntStick fStick;
  std::vector<Bytes> fDispatched;
};

// Two hand-framed messages: channel status of channel 1 (A4 02 52 01 03 F6)
// and a broadcast on channel 0 (A4 09 4E 00 + 8 bytes + checksum 0xEB).
const Bytes kStatus = {0xA4, 0x02, 0x52, 0x01, 0x03, 0xF6};
// The checksum is the XOR of every byte before it; kStatus shows it: A4^02^52^01^03 = F6.
const Bytes kBroadcast = {0xA4, 0x09, 0x4E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEB};
// Bodies are frames without sync, length and checksum, the same shape Whole and BodyOf produce.
const Bytes kStatusBody = {0x52, 0x01, 0x03};
const Bytes kBroadcastBody = {0x4E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

Bytes Join(std::initializer_list<Bytes> aParts) {
  Bytes lAll;
  for (const Bytes& lPart : aParts) lAll.insert(lAll.end(), lPart.begin(), lPart.end());
  return lAll;
}

// Flipping 0x10 in one byte keeps sync and length intact but breaks the XOR checksum, so the
// framer can skip exactly that message.
Bytes FlipBit(Bytes aBytes, std::size_t aIndex) {
  aBytes[aIndex] ^= 0x10;
  return aBytes;
}

// fTransfers and fResults run in step, one entry per read; the assertion in the loop checks their
// sizes match.
struct TransferCase {
  const char* fName;
  std::vector<Bytes> fTransfers;        // one read each
  std::vector<std::int32_t> fResults;   // of each read
  std::vector<Bytes> fExpected;         // id and payload of each dispatched message
};

TEST_F(AntFramingTest, TransfersSplitIntoMessages) {
  // The first five bytes end inside the broadcast's data, so the second read must complete a
  // message begun in the first.
  const Bytes kSecondStart(kBroadcast.begin(), kBroadcast.begin() + 5);
  const Bytes kSecondEnd(kBroadcast.begin() + 5, kBroadcast.end());
  // In these cases a read yields 1 only when it held good messages and no bad one; no sync at all
  // or any checksum error gives 0 even though good messages are still dispatched.
  const std::vector<TransferCase> kCases = {
      {"two messages in one transfer", {Join({kStatus, kBroadcast})}, {1}, {kStatusBody, kBroadcastBody}},
      {"leading junk is skipped", {Join({{0x00, 0x13, 0x37}, kStatus})}, {1}, {kStatusBody}},
      {"no sync at all", {{0x00, 0x13, 0x37, 0x42}}, {0}, {}},
      {"message split across two reads is delivered once",
       {Join({kStatus, kSecondStart}), kSecondEnd},
       {1, 1},
       {kStatusBody, kBroadcastBody}},
      {"split inside the header", {{0xA4}, {0x02, 0x52, 0x01, 0x03, 0xF6}}, {1, 1}, {kStatusBody}},
      {"one-bit checksum error drops only that message",
       {Join({FlipBit(kBroadcast, 6), kStatus})},
       {0},
       {kStatusBody}},
      {"bad message between two good ones",
       {Join({kStatus, FlipBit(kStatus, 4), kBroadcast})},
       {0},
       {kStatusBody, kBroadcastBody}},
  };
  for (const TransferCase& lCase : kCases) {
    SCOPED_TRACE(lCase.fName);
    fDispatched.clear();
    // Clearing the framer stops bytes left pending by one case from joining the next.
    fStick.Framer().Clear();
    ASSERT_EQ(lCase.fTransfers.size(), lCase.fResults.size());
    for (std::size_t i = 0; i < lCase.fTransfers.size(); ++i) {
      // Injected bytes come ahead of anything else the simulator has to say, so each read returns
      // exactly that transfer.
      fSim->InjectBytes(lCase.fTransfers[i]);
      EXPECT_EQ(yrnAntReadAndDispatch(fStick, 100), lCase.fResults[i]) << "read " << i;
    }
    EXPECT_EQ(fDispatched, lCase.fExpected);
  }
}

// The framer alone: what each transfer hands on at once.
struct FramerCase {
  const char* fName;
  std::vector<Bytes> fTransfers;      // one Feed each
  std::vector<std::size_t> fCounts;   // messages delivered after each Feed
  std::vector<Bytes> fExpected;       // id and payload of every message
};

// Payload bytes are i * 7 truncated to a byte, so a misplaced byte shows up in the comparison.
Bytes MaxLengthFrame() {
  Bytes lPayload(yrnAntMaxPayload);
  for (std::size_t i = 0; i < lPayload.size(); ++i) lPayload[i] = static_cast<std::uint8_t>(i * 7);
  return yrnAntFrame(0x4E, lPayload);
}

Bytes BodyOf(const Bytes& aFrame) { return Bytes(aFrame.begin() + 2, aFrame.end() - 1); }

// aCounts gets the running total after each Feed, not the count per transfer, so {0, 1} means the
// message arrived on the second Feed.
std::vector<Bytes> FeedAll(TyrnAntFramer& aFramer, const std::vector<Bytes>& aTransfers,
                           std::vector<std::size_t>* aCounts = nullptr) {
  std::vector<Bytes> lGot;
  for (const Bytes& lTransfer : aTransfers) {
    aFramer.Feed(lTransfer, [&lGot](const TyrnAntMessage& aMessage) {
      Bytes lBytes{aMessage.fId};
      lBytes.insert(lBytes.end(), aMessage.fPayload.begin(), aMessage.fPayload.begin() + aMessage.fLength);
      lGot.push_back(lBytes);
      return true;
    });
    if (aCounts) aCounts->push_back(lGot.size());
  }
  return lGot;
}

// A length byte above the maximum cannot start a frame, so the framer drops that sync at once
// instead of waiting for bytes that may never come.
TEST(AntFramer, LengthsAboveTheMaximumResynchroniseAtOnce) {
  const Bytes kMax = MaxLengthFrame();
  ASSERT_EQ(kMax[1], 41);
  // The head is the whole frame except its checksum, so the first Feed must deliver nothing and
  // keep every byte pending.
  const Bytes kMaxHead(kMax.begin(), kMax.end() - 1);
  const Bytes kMaxTail(kMax.end() - 1, kMax.end());
  const std::vector<FramerCase> kCases = {
      {"A4 DE noise then a frame delivers the frame at once",
       {Join({{0xA4, 0xDE}, kBroadcast})}, {1}, {kBroadcastBody}},
      {"noise at the end of one transfer, frame in the next",
       {{0x00, 0xA4, 0xDE}, kStatus}, {0, 1}, {kStatusBody}},
      {"a length one above the maximum is noise",
       {Join({{0xA4, 42, 0x4E}, kStatus})}, {1}, {kStatusBody}},
      {"noise before a command reply and a broadcast",
       {Join({{0xA4, 0xFF, 0xA4, 0xDE}, kStatus, kBroadcast})}, {2}, {kStatusBody, kBroadcastBody}},
      {"a length at the maximum waits for its bytes",
       {kMaxHead, kMaxTail}, {0, 1}, {BodyOf(kMax)}},
  };
  for (const FramerCase& lCase : kCases) {
    SCOPED_TRACE(lCase.fName);
    TyrnAntFramer lFramer;
    std::vector<std::size_t> lCounts;
    EXPECT_EQ(FeedAll(lFramer, lCase.fTransfers, &lCounts), lCase.fExpected);
    EXPECT_EQ(lCounts, lCase.fCounts);
    // Each case must leave no bytes buffered in the framer.
    EXPECT_EQ(lFramer.PendingBytes(), 0u);
  }
}

TEST(AntFramer, EveryFrameSplitAtEveryByteDecodes) {
  const std::vector<Bytes> kFrames = {kStatus, kBroadcast, MaxLengthFrame(),
                                      yrnAntFrame(0x6F, Bytes{0x20}), yrnAntFrame(0x54, Bytes{})};
  for (const Bytes& lFrame : kFrames) {
    // Cuts run from 0 to the full size, so an empty first or second transfer is covered too.
    for (std::size_t lCut = 0; lCut <= lFrame.size(); ++lCut) {
      SCOPED_TRACE(testing::Message() << "id " << int(lFrame[2]) << " cut at " << lCut);
      TyrnAntFramer lFramer;
      const std::vector<Bytes> lTransfers = {Bytes(lFrame.begin(), lFrame.begin() + lCut),
                                             Bytes(lFrame.begin() + lCut, lFrame.end())};
      EXPECT_EQ(FeedAll(lFramer, lTransfers), std::vector<Bytes>{BodyOf(lFrame)});
      EXPECT_EQ(lFramer.PendingBytes(), 0u);
    }
  }
}

TEST_F(AntFramingTest, ReadTimesOutAndRefusalDropsTheRest) {
  // Nothing is queued, so the read waits out its time-out and returns 0.
  EXPECT_EQ(yrnAntReadAndDispatch(fStick, 50), 0);
  yrnAntInitHandle(fStick, [](const TyrnAntMessage&) { return false; });
  // Init closed the stick; open it again with the refusing callback.
  ASSERT_TRUE(yrnAntOpenStick(fStick, fProvider));
  TyrnAntMessageList lList;
  // Reads the start-up message into a list, which bypasses the refusing callback.
  yrnAntReadMessages(fStick, lList, 100);  // the start-up message
  fSim->InjectBytes(Join({kStatus, kBroadcast}));
  // The callback refuses the status message; the broadcast after it is dropped, not buffered, as
  // the next line checks.
  EXPECT_EQ(yrnAntReadAndDispatch(fStick, 100), 0);
  EXPECT_EQ(fStick.Framer().PendingBytes(), 0u);
}

TEST_F(AntFramingTest, ResetMessageAndBuilders) {
  TyrnManualClock lClock;
  auto lSim = std::make_shared<TyrnSimAntStick>(lClock, kTestKey);
  TyrnSimAntStickProvider lProvider(lSim);
  TyrnAntStick lStick(lClock);
  yrnAntInitHandle(lStick, nullptr);
  ASSERT_TRUE(yrnAntOpenStick(lStick, lProvider));
  // Opening writes exactly one message, the reset; the simulator answers it before anything else
  // is sent.
  ASSERT_EQ(lSim->Written().size(), 1u);
  EXPECT_EQ(lSim->Written()[0], (Bytes{0xA4, 0x01, 0x4A, 0x00, 0xEF}));

  lSim->ClearWritten();
  const std::array<std::uint8_t, 8> lKey = {0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45};
  const std::array<std::uint8_t, 8> lData = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(yrnAntAssignChannel(lStick, 3, 0, 0));
  EXPECT_TRUE(yrnAntSetChannelPeriod(lStick, 3, 8070));
  EXPECT_TRUE(yrnAntSetSearchTimeout(lStick, 3, 30));
  EXPECT_TRUE(yrnAntSetRfFrequency(lStick, 3, 57));
  EXPECT_TRUE(yrnAntSetNetworkKey(lStick, 0, lKey));
  EXPECT_TRUE(yrnAntSetSearchWaveform(lStick, 3, 83));
  EXPECT_TRUE(yrnAntOpenChannel(lStick, 3));
  EXPECT_TRUE(yrnAntCloseChannel(lStick, 3));
  EXPECT_TRUE(yrnAntRequestMessage(lStick, 3, 0x52));
  EXPECT_TRUE(yrnAntSendAcknowledged(lStick, 3, lData));
  EXPECT_TRUE(yrnAntSendBurstPacket(lStick, 0x23, lData));
  EXPECT_TRUE(yrnAntSetChannelId(lStick, 3, 0x1234, 120, 5));
  // Multi-byte fields go little-endian: period 8070 = 0x1F86 is sent as 86 1F and device 0x1234 as
  // 34 12; search timeout 30 is 0x1E and frequency 57 is 0x39.
  const std::vector<Bytes> kExpected = {
      {0xA4, 0x03, 0x42, 0x03, 0x00, 0x00, 0xE6},
      {0xA4, 0x03, 0x43, 0x03, 0x86, 0x1F, 0x7E},
      {0xA4, 0x02, 0x44, 0x03, 0x1E, 0xFF},
      {0xA4, 0x02, 0x45, 0x03, 0x39, 0xD9},
      {0xA4, 0x09, 0x46, 0x00, 0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45, 0x64},
      {0xA4, 0x03, 0x49, 0x03, 0x53, 0x00, 0xBE},
      {0xA4, 0x01, 0x4B, 0x03, 0xED},
      {0xA4, 0x01, 0x4C, 0x03, 0xEA},
      {0xA4, 0x02, 0x4D, 0x03, 0x52, 0xBA},
      {0xA4, 0x09, 0x4F, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0xE9},
      {0xA4, 0x09, 0x50, 0x23, 1, 2, 3, 4, 5, 6, 7, 8, 0xD6},
      {0xA4, 0x05, 0x51, 0x03, 0x34, 0x12, 0x78, 0x05, 0xA8},
  };
  EXPECT_EQ(lSim->Written(), kExpected);
  EXPECT_EQ(lSim->BadWrites(), 0u);
}

TEST_F(AntFramingTest, BurstSequenceAndChannelBytes) {
  // 32 bytes split into four packets of 8, so packet i starts with lData[i * 8].
  Bytes lData(32);
  for (std::size_t i = 0; i < lData.size(); ++i) lData[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(yrnAntSendBurst(fStick, 2, 4, lData));
  const auto lWritten = fSim->Written();
  ASSERT_EQ(lWritten.size(), 4u);
  // Channel 2 sits in the low bits; 0x00, 0x20, 0x40, 0x60 add the counter 0 to 3 and 0x80 marks
  // the last packet, giving 0xE2.
  const std::uint8_t kSequence[] = {0x02, 0x22, 0x42, 0xE2};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lWritten[i][2], 0x50);
    EXPECT_EQ(lWritten[i][3], kSequence[i]) << "packet " << i;
    EXPECT_EQ(lWritten[i][4], lData[i * 8]);
  }
}

TEST_F(AntFramingTest, WaitReplyMatchesAndPassesOtherTraffic) {
  // Waiting for the start-up message accepts whatever comes first.
  fSim->InjectBytes(kStatus);
  TyrnAntMessage lReply;
  // The start-up id accepts whatever comes first, here a channel status.
  EXPECT_EQ(yrnAntWaitReply(fStick, yrnAntIdStartup, lReply, 100), 1);
  EXPECT_EQ(lReply.fId, 0x52);

  // 0x54 matches itself and a channel response about 0x54; the rest reaches
  // the callback.
  const Bytes kCapabilities = yrnAntFrame(0x54, Bytes{8, 8, 0, 0xBA, 0x36, 0});
  const Bytes kRefusal = yrnAntFrame(0x40, Bytes{0, 0x54, 0x28});
  fSim->InjectBytes(Join({kStatus, kCapabilities}));
  // The result counts messages taken up to the match: the status goes to the callback, then the
  // capabilities match, giving 2.
  EXPECT_EQ(yrnAntWaitReply(fStick, 0x54, lReply, 100), 2);
  EXPECT_EQ(lReply.fId, 0x54);
  EXPECT_EQ(fDispatched, (std::vector<Bytes>{kStatusBody}));
  fSim->InjectBytes(kRefusal);
  // A channel response naming 0x54 also ends the wait, so a refusal is returned instead of waiting
  // out the time-out.
  EXPECT_EQ(yrnAntWaitReply(fStick, 0x54, lReply, 100), 1);
  EXPECT_EQ(lReply.fId, 0x40);
}

TEST_F(AntFramingTest, WaitReplyUsesTheRemainingTime) {
  // A heart-rate strap keeps the stick talking every 0.246 s.
  fSim->Attach(std::make_shared<TyrnSimHeartRateStrap>(100));
  const std::array<std::uint8_t, 8> lKey = kTestKey;
  // The channel gets the same key the simulator was built with, otherwise the strap would never be
  // found and the stick would stay silent.
  ASSERT_TRUE(yrnAntSetNetworkKey(fStick, 0, lKey));
  ASSERT_TRUE(yrnAntAssignChannel(fStick, 0, 0, 0));
  ASSERT_TRUE(yrnAntSetRfFrequency(fStick, 0, 57));
  ASSERT_TRUE(yrnAntSetChannelPeriod(fStick, 0, 8070));
  ASSERT_TRUE(yrnAntOpenChannel(fStick, 0));
  const std::uint64_t lStart = fClock.Nanoseconds();
  // 0x99 never arrives, so the wait ends with 0 after the time-out.
  EXPECT_EQ(yrnAntWaitReplyId(fStick, 0x99, 500), 0);
  const double lWaited = static_cast<double>(fClock.Nanoseconds() - lStart) / 1e6;
  // Waited time stays within 500 to 502 ms, so each read gets only what is left of the time-out
  // rather than a fresh 500 ms after every page.
  EXPECT_GE(lWaited, 500.0);
  EXPECT_LE(lWaited, 502.0);
  EXPECT_GE(fDispatched.size(), 2u);  // the pages went to the callback
}

TEST_F(AntFramingTest, UsbFailureIsReportedAsGone) {
  fSim->Unplug();
  // After unplugging, reads, waits and requests all report the stick gone instead of timing out.
  EXPECT_EQ(yrnAntReadAndDispatch(fStick, 100), yrnAntErrorGone);
  EXPECT_EQ(yrnAntWaitReplyId(fStick, 0x54, 100), yrnAntErrorGone);
  EXPECT_FALSE(yrnAntRequestMessage(fStick, 0, 0x54));
}

TEST(AntStickOpen, SecondProductNumberIsTried) {
  TyrnManualClock lClock;
  auto lSim = std::make_shared<TyrnSimAntStick>(lClock, kTestKey);
  TyrnSimAntStickProvider lProvider(lSim, yrnAntStickProduct2);
  TyrnAntStick lStick(lClock);
  yrnAntInitHandle(lStick, nullptr);
  ASSERT_TRUE(yrnAntOpenStick(lStick, lProvider));
  // The simulator answers only the second product number, so the first is tried and refused before
  // 0x1009 opens.
  EXPECT_EQ(lProvider.Tries(), (std::vector<std::uint16_t>{0x1008, 0x1009}));
  EXPECT_EQ(lStick.fProductId, 0x1009);
  EXPECT_EQ(lStick.fManufacturer, "Dynastream Innovations");
  EXPECT_EQ(lStick.fProduct, "ANT USBStick2");
  yrnAntCloseStick(lStick);
  EXPECT_FALSE(lStick.IsOpen());

  // A provider with no stick fails to open and leaves the handle closed.
  TyrnSimAntStickProvider lNone(nullptr);
  EXPECT_FALSE(yrnAntOpenStick(lStick, lNone));
  EXPECT_FALSE(lStick.IsOpen());
}

TEST(AntCounters, DeltasSurviveRollOver) {
  std::uint8_t lStored8 = 250;
  // 250 to 4 rolls over: 4 + 256 - 250 = 10, and the stored value becomes 4.
  EXPECT_EQ(yrnAntDelta8(lStored8, 4), 10);
  EXPECT_EQ(lStored8, 4);
  std::uint16_t lStored16 = 65500;
  // 400 + 65536 - 65500 = 436; a repeat of the stored value gives 0.
  EXPECT_EQ(yrnAntDelta16(lStored16, 400), 436);
  EXPECT_EQ(lStored16, 400);
  EXPECT_EQ(yrnAntDelta16(lStored16, 400), 0);
}

}  // namespace
}  // namespace yrn
