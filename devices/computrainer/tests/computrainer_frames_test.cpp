// The CompuTrainer's frames and commands byte for byte, with fixtures
// written out from the frame layout, and the receiver's resynchronisation
// on a stream that starts anywhere inside a frame.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <vector>

#include "devices/computrainer/computrainer.h"
#include "devices/computrainer/computrainer_frames.h"

namespace qtn {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Copies the seven bytes of frame aFrame, for example bytes 49-55 for frame 7. aFrame must leave
// seven bytes inside the command.
TBytes FrameAt(const TqtnComputrainerCommand& aCommand, std::size_t aFrame) {
  return TBytes(aCommand.begin() + static_cast<std::ptrdiff_t>(aFrame * 7),
                aCommand.begin() + static_cast<std::ptrdiff_t>(aFrame * 7 + 7));
}

TEST(ComputrainerFrameTest, DecodesTheWorkedFrames) {
  const TqtnComputrainerFrameBytes power = {0x00, 0x00, 0x00, 0x00, 0x10, 0x32, 0x80};
  const TqtnComputrainerFrame p = TqtnComputrainerFrame::Decode(power);
  EXPECT_EQ(p.Type, 2);
  EXPECT_EQ(p.Value, 100);
  // These are the same bytes with b4 0x08 instead of 0x10, so the type becomes 1 while the value
  // stays 100. That makes 100 counts, about 0.9146 in speed units.
  const TqtnComputrainerFrameBytes speed = {0x00, 0x00, 0x00, 0x00, 0x08, 0x32, 0x80};
  const TqtnComputrainerFrame s = TqtnComputrainerFrame::Decode(speed);
  EXPECT_EQ(s.Type, 1);
  EXPECT_NEAR(s.Value * qtnCtSpeedPerCount, 0.9146, 0.00005);
}

TEST(ComputrainerFrameTest, PlacesEveryValueBitWhereTheLayoutSays) {
  struct TCase {
    TqtnComputrainerFrameBytes fBytes;
    std::uint8_t fType;
    std::uint16_t fValue;
    std::uint8_t fK;
  };
  // The last case traces as follows. b4 0x4F gives type 9 and value bits 9-11. b5 0x7F gives bits
  // 1-7, and b6 0x83 gives bits 8 and 0, making 0xFFF. K is 0x05 × 2 + 0 = 10. The 0x7F fillers do
  // not change the result.
  const TCase cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x81}, 2, 0x001, 0},    // b6 bit 0: value bit 0
      {{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x82}, 2, 0x100, 0},    // b6 bit 1: value bit 8
      {{0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x80}, 2, 0xE00, 0},    // b4 bits 0-2: value bits 9-11
      {{0x00, 0x00, 0x00, 0x00, 0x30, 0x7F, 0x80}, 6, 0x0FE, 0},    // b5: value bits 1-7, type 6
      {{0x00, 0x00, 0x00, 0x7F, 0x58, 0x00, 0x84}, 11, 0x000, 255}, // k = b3 × 2 + b6 bit 2
      {{0x7F, 0x7F, 0x7F, 0x05, 0x4F, 0x7F, 0x83}, 9, 0xFFF, 10},   // b0..b2 are not used
  };
  for (const TCase& c : cases) {
    const TqtnComputrainerFrame f = TqtnComputrainerFrame::Decode(c.fBytes);
    EXPECT_EQ(f.Type, c.fType);
    EXPECT_EQ(f.Value, c.fValue);
    EXPECT_EQ(f.Low, c.fValue & 0xFF);
    EXPECT_EQ(f.K, c.fK);
  }
}

TEST(ComputrainerFrameTest, AlignedOnlyWithTheMarkerBitInTheLastByteAlone) {
  EXPECT_TRUE(qtnComputrainerFrameAligned(TqtnComputrainerFrameBytes{0, 0, 0, 0, 0x10, 0x32, 0x80}));
  EXPECT_FALSE(qtnComputrainerFrameAligned(TqtnComputrainerFrameBytes{0, 0, 0, 0, 0x10, 0x32, 0x7F}));
  // Sets 0x80 in each of b0..b5 in turn; any one of them breaks alignment.
  for (std::size_t i = 0; i < 6; ++i) {
    TqtnComputrainerFrameBytes b = {0, 0, 0, 0, 0x10, 0x32, 0x80};
    b[i] = 0x80;
    EXPECT_FALSE(qtnComputrainerFrameAligned(b)) << i;
  }
}

TEST(ComputrainerCommandTest, ErgCommandsRewriteOnlyTheEighthFrame) {
  struct TCase {
    float fWatts;
    TBytes fEighth;
  };
  // 150.9 W truncates to 150, and its check byte 0x6A << 1 | 1 = 0xD5 matches. 4096 and 5000 W
  // clamp to 4095 (b4 0x47, b5 0x7F, b6 0xE3), and -20 W sends 0, whose check is 0x35 << 1 | 1 =
  // 107.
  const TCase cases[] = {
      {100.0f, {0x03, 0x00, 0x00, 0x0A, 0x40, 0x32, 0xE0}},  // the template's own frame
      {250.0f, {0x38, 0x00, 0x00, 0x0A, 0x40, 0x7D, 0xE0}},
      {150.9f, {0x6A, 0x00, 0x00, 0x0A, 0x40, 0x4B, 0xE0}},  // Trunc: 150 W, check 0xD5
      {4095.0f, {0x2E, 0x00, 0x00, 0x0A, 0x47, 0x7F, 0xE3}},  // the largest the field holds
      {5000.0f, {0x2E, 0x00, 0x00, 0x0A, 0x47, 0x7F, 0xE3}},  // kept at 4095, never wrapped
      {4096.0f, {0x2E, 0x00, 0x00, 0x0A, 0x47, 0x7F, 0xE3}},
      {-20.0f, {0x35, 0x00, 0x00, 0x0A, 0x40, 0x00, 0xE0}},   // below zero sends 0
  };
  for (const TCase& c : cases) {
    const TqtnComputrainerCommand command = qtnComputrainerErgCommand(c.fWatts);
    EXPECT_EQ(FrameAt(command, 7), c.fEighth) << c.fWatts;
    // Frames 0-6 must stay byte for byte as in the ERG template.
    for (std::size_t f = 0; f < 7; ++f) {
      EXPECT_EQ(FrameAt(command, f), FrameAt(qtnComputrainerErgTemplate(), f)) << c.fWatts << " frame " << f;
    }
  }
}

TEST(ComputrainerCommandTest, SlopeCommandsRewriteOnlyTheFirstFrameWithTheErgCheckFormula) {
  struct TCase {
    float fGrade;
    TBytes fFirst;
  };
  // -5 % is -50 tenths. It is sent as v12 0xFCD (b4 0x0F, b5 0x66, b6 0xE3), with check 0x4F << 1
  // | 1 = 0x9F, the check byte of ~50u. For -12 %, b5 0x4E and b6 0xC2 rebuild 0xF9C, a magnitude
  // of 99.
  const TCase cases[] = {
      {0.0f, {0x35, 0x00, 0x00, 0x16, 0x08, 0x00, 0xE0}},
      {5.0f, {0x1C, 0x00, 0x00, 0x16, 0x08, 0x19, 0xE0}},
      {-5.0f, {0x4F, 0x00, 0x00, 0x16, 0x0F, 0x66, 0xE3}},
      {20.0f, {0x6A, 0x00, 0x00, 0x16, 0x08, 0x4B, 0xE0}},   // above 15 %: 150 tenths
      {15.0f, {0x6A, 0x00, 0x00, 0x16, 0x08, 0x4B, 0xE0}},
      {-12.0f, {0x68, 0x00, 0x00, 0x16, 0x0F, 0x4E, 0xC2}},  // below -9.9 %: -99 tenths
  };
  for (const TCase& c : cases) {
    const TqtnComputrainerCommand command = qtnComputrainerSlopeCommand(c.fGrade);
    EXPECT_EQ(FrameAt(command, 0), c.fFirst) << c.fGrade;
    for (std::size_t f = 1; f < 8; ++f) {
      EXPECT_EQ(FrameAt(command, f), FrameAt(qtnComputrainerSlopeTemplate(), f)) << c.fGrade << " frame " << f;
    }
  }
}

TEST(ComputrainerCommandTest, SlopeTenthsAtTheEdges) {
  // Tenths truncate toward zero (2.59 gives 25, -0.05 gives 0). The grade is capped at 150, and
  // NaN gives 0. ERG NaN and infinity give 0, unlike 5000 W, which clamps to 4095.
  EXPECT_EQ(qtnComputrainerSlopeTenths(-9.91f), -99);
  EXPECT_EQ(qtnComputrainerSlopeTenths(15.0f), 150);
  EXPECT_EQ(qtnComputrainerSlopeTenths(15.01f), 150);
  EXPECT_EQ(qtnComputrainerSlopeTenths(2.59f), 25);
  EXPECT_EQ(qtnComputrainerSlopeTenths(-0.05f), 0);
  EXPECT_EQ(qtnComputrainerSlopeTenths(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(qtnComputrainerErgValue(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(qtnComputrainerErgValue(std::numeric_limits<float>::infinity()), 0u);
}

TEST(ComputrainerCommandTest, CheckByteFollowsTheProgramsFormula) {
  EXPECT_EQ(qtnComputrainerCheckByte(100), 7);
  EXPECT_EQ(qtnComputrainerCheckByte(250), 0x71);
  EXPECT_EQ(qtnComputrainerCheckByte(0), 107);
  // A negative slope enters the check as the complement of its magnitude, as in ~50u for -50
  // tenths.
  EXPECT_EQ(qtnComputrainerCheckByte(~50u), 0x9F);
}

// A port that hands out a fixed byte stream and then times out.
class TStreamPort final : public IqtnSerialPort {
 public:
  explicit TStreamPort(TBytes aBytes) : fBytes(aBytes.begin(), aBytes.end()) {}
  bool Connect(const std::string&) override { return true; }
  bool Configure() override { return true; }
  void Purge() override {}
  std::int32_t Write(std::span<const std::uint8_t> aBytes, std::int32_t) override {
    return static_cast<std::int32_t>(aBytes.size());
  }
  bool Flush() override { return true; }
  // Ignores the time-out and reports Ok. Once drained, every read returns 0, which ends the
  // receiver's attempts.
  std::int32_t Read(std::span<std::uint8_t> aBuffer, std::int32_t) override {
    std::size_t n = 0;
    while (n < aBuffer.size() && !fBytes.empty()) {
      aBuffer[n++] = fBytes.front();
      fBytes.pop_front();
    }
    return static_cast<std::int32_t>(n);
  }
  TqtnSerialStatus LastStatus() const override { return TqtnSerialStatus::Ok; }
  void Close() override {}

 private:
  std::deque<std::uint8_t> fBytes;
};

TEST(ComputrainerReceiveTest, AStreamStartingInsideAFrameYieldsOnlyWholeFrames) {
  // Frames whose unused bytes are not zero: a window mixed from two frames
  // would decode as a power frame of another value.
  const TBytes big = {0x05, 0x12, 0x34, 0x00, 0x17, 0x7F, 0x83};  // type 2, 4095 W
  const TBytes f1 = {0x05, 0x12, 0x34, 0x00, 0x10, 0x32, 0x80};   // type 2, 100 W
  const TBytes f2 = {0x05, 0x12, 0x34, 0x00, 0x08, 0x32, 0x80};   // type 1, 100 counts
  // Each cut drops the first cut bytes of big. The stream then opens with the tail of big, b1..b6
  // down to b6 alone, always ending in its marker 0x83.
  for (std::size_t cut = 1; cut < 7; ++cut) {
    TBytes stream(big.begin() + static_cast<std::ptrdiff_t>(cut), big.end());
    for (int i = 0; i < 3; ++i) {
      stream.insert(stream.end(), f1.begin(), f1.end());
      stream.insert(stream.end(), f2.begin(), f2.end());
    }
    TStreamPort port(stream);
    TqtnComputrainerFrameBytes window{};
    std::vector<TqtnComputrainerFrame> frames;
    while (qtnComputrainerReceiveFrame(port, window, 10)) {
      frames.push_back(TqtnComputrainerFrame::Decode(window));
    }
    // Exactly six frames are expected, the three f1/f2 pairs. The tail of big must never surface
    // as a frame.
    ASSERT_EQ(frames.size(), 6u) << "cut " << cut;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].Type, i % 2 == 0 ? 2 : 1) << "cut " << cut;
      EXPECT_EQ(frames[i].Value, 100) << "cut " << cut;
    }
  }
}

TEST(ComputrainerReceiveTest, ShortReadsAndAStopEndTheFrame) {
  TStreamPort shortPort(TBytes{0x00, 0x00, 0x00, 0x10, 0x32});
  TqtnComputrainerFrameBytes window{};
  EXPECT_FALSE(qtnComputrainerReceiveFrame(shortPort, window, 10));
  // Resynchronising that runs out of bytes fails as well.
  TStreamPort noMarker(TBytes(20, 0x11));
  EXPECT_FALSE(qtnComputrainerReceiveFrame(noMarker, window, 10));
  TStreamPort stopped(TBytes(20, 0x11));
  int asked = 0;
  // The stop callback returns true on its third call. The receive then fails at once, with no
  // further calls.
  EXPECT_FALSE(qtnComputrainerReceiveFrame(stopped, window, 10, [&] { return ++asked > 2; }));
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace qtn
