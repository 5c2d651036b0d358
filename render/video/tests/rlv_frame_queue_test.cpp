// The decode-ahead queue on its own: which frame a target takes, what a
// frame looks like once in, the bounds, and the frame a reader keeps.
#include "render/video/rlv_frame_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qtn {
namespace {

constexpr std::int64_t F = 333'667;  // frame duration
constexpr std::int32_t W = 8;
constexpr std::int32_t H = 4;

// A decoded I420 frame i at time i x F: luma i, U i + 100, V i + 200.
struct TDecoded {
  std::vector<std::uint8_t> Data;
  yrn::TyrnVideoFrameInfo Info;
};

TDecoded Decoded(std::int64_t aIndex, std::int32_t aWidth = W, std::int32_t aHeight = H) {
  TDecoded lFrame;
  const std::size_t lLuma = static_cast<std::size_t>(aWidth * aHeight);
  const std::size_t lChroma = static_cast<std::size_t>((aWidth / 2) * (aHeight / 2));
  lFrame.Data.assign(lLuma, static_cast<std::uint8_t>(aIndex));
  lFrame.Data.resize(lLuma + lChroma, static_cast<std::uint8_t>(aIndex + 100));
  lFrame.Data.resize(lLuma + 2 * lChroma, static_cast<std::uint8_t>(aIndex + 200));
  lFrame.Info.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
  lFrame.Info.Open = true;
  lFrame.Info.Width = aWidth;
  lFrame.Info.Height = aHeight;
  lFrame.Info.FrameFormat = 2;
  lFrame.Info.FrameDuration = F;
  lFrame.Info.LastSampleTime = aIndex * F;
  lFrame.Info.SamplesRead2 = aIndex + 1;
  lFrame.Info.FrameData = lFrame.Data.data();
  return lFrame;
}

// The index of the frame shown, from its pixels (-1 when none).
std::int64_t ShownIndex(TqtnRlvFrameQueue& aQueue) {
  aQueue.KeepShown();
  const yrn::TyrnVideoFrameInfo lInfo = aQueue.Shown();
  if (lInfo.FrameData == nullptr) return -1;
  std::lock_guard lGuard(*lInfo.FrameLock);
  return lInfo.FrameData[0];
}

// Frame 0 shown, frames 1 to 6 waiting.
void Fill(TqtnRlvFrameQueue& aQueue) {
  ASSERT_TRUE(aQueue.Show(Decoded(0).Info));
  for (std::int64_t i = 1; i <= 6; ++i) ASSERT_TRUE(aQueue.Push(Decoded(i).Info)) << i;
}

TEST(FrameQueue, TakeFollowsTheExactFrameRules) {
  struct TCase {
    const char* Name;
    std::int64_t Target;
    bool DecodeForward;
    std::int64_t Shown;    // index afterwards
    std::int32_t Waiting;  // frames left waiting
  };
  const TCase lCases[] = {
      {"half a frame ahead: nothing", F / 2, false, 0, 6},
      {"half a frame ahead, decode forward: the next frame", F / 2, true, 1, 5},
      {"on the frame shown: nothing", 0, true, 0, 6},
      {"one frame ahead: the next frame", F, false, 1, 5},
      {"2.9 frames ahead: one frame forward", 3 * F - 1, false, 1, 5},
      {"three frames ahead: that frame", 3 * F, false, 3, 3},
      {"3.5 frames ahead: the frame that covers it", 7 * F / 2, false, 3, 3},
      {"5.99 frames ahead: frame 5", 6 * F - 1, false, 5, 1},
      {"ten frames ahead: the last frame decoded", 10 * F, false, 6, 0},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    TqtnRlvFrameQueue lQueue;
    Fill(lQueue);
    EXPECT_EQ(lQueue.Take(c.Target, c.DecodeForward), c.Shown != 0);
    EXPECT_EQ(ShownIndex(lQueue), c.Shown);
    EXPECT_EQ(lQueue.ShownTime(), c.Shown * F);
    EXPECT_EQ(lQueue.Waiting(), c.Waiting);
    EXPECT_EQ(lQueue.LastTime(), 6 * F);
  }
}

TEST(FrameQueue, ATargetBehindTheFrameShownTakesNothing) {
  TqtnRlvFrameQueue lQueue;
  Fill(lQueue);
  ASSERT_TRUE(lQueue.Take(4 * F, false));
  EXPECT_FALSE(lQueue.Take(2 * F, true));
  EXPECT_EQ(ShownIndex(lQueue), 4);
  EXPECT_EQ(lQueue.Waiting(), 2);
}

// Frames wait in time order: a frame not after the last one in stands out
// of line, or the last one waiting does (when the frame comes after the one
// before it: that one stood ahead of its neighbours and is dropped).
TEST(FrameQueue, FramesFitInLineOrOneOfThemIsDropped) {
  struct TCase {
    const char* Name;
    std::int64_t Time;
    bool Fits;
    std::int32_t Waiting;  // afterwards
  };
  const TCase lCases[] = {
      {"after the last one in", 7 * F, true, 6},
      {"between the last two: the last one stood ahead", 11 * F / 2, true, 5},
      {"on the last one's time: the last one gives way", 6 * F, true, 5},
      {"behind the two last ones", 5 * F, false, 6},
      {"behind the frame shown", 0, false, 6},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    TqtnRlvFrameQueue lQueue;
    Fill(lQueue);
    EXPECT_EQ(lQueue.FitsInLine(c.Time), c.Fits);
    EXPECT_EQ(lQueue.Waiting(), c.Waiting);
  }
  // One frame waiting, stamped a minute ahead: the frame after the one
  // shown takes its place; with none waiting, only a frame after the one
  // shown fits.
  TqtnRlvFrameQueue lQueue;
  ASSERT_TRUE(lQueue.Show(Decoded(0).Info));
  EXPECT_FALSE(lQueue.FitsInLine(0));
  TDecoded lAhead = Decoded(1);
  lAhead.Info.LastSampleTime = 600'000'000;
  ASSERT_TRUE(lQueue.Push(lAhead.Info));
  EXPECT_TRUE(lQueue.FitsInLine(2 * F));
  EXPECT_EQ(lQueue.Waiting(), 0);
  EXPECT_EQ(lQueue.LastTime(), 0);
}

// A frame waits as it lay in the decoder's buffer, in memory of its own:
// I420, padded NV12 and BGRX.
TEST(FrameQueue, AFrameInIsACopyOfTheDecodersFrame) {
  TqtnRlvFrameQueue lQueue;
  TDecoded lFrame = Decoded(7, 6, 4);
  ASSERT_TRUE(lQueue.Show(lFrame.Info));
  const std::vector<std::uint8_t> lWant = lFrame.Data;
  std::fill(lFrame.Data.begin(), lFrame.Data.end(), 0);  // the decoder moves on
  const yrn::TyrnVideoFrameInfo lShown = lQueue.Shown();
  EXPECT_EQ(lShown.FrameFormat, 2);
  EXPECT_EQ(lShown.FrameLock, lQueue.Lock());
  EXPECT_EQ(lShown.SamplesRead2, 8);
  EXPECT_EQ(lShown.LastSampleTime, 7 * F);
  ASSERT_EQ(lWant.size(), 36u);
  EXPECT_EQ(std::vector<std::uint8_t>(lShown.FrameData, lShown.FrameData + lWant.size()), lWant);

  // NV12 of height 4, padded: luma rows up to 16, then two rows of pairs.
  std::vector<std::uint8_t> lNv12(4 * 16 + 4 * 2);
  for (std::size_t i = 0; i < lNv12.size(); ++i) lNv12[i] = static_cast<std::uint8_t>(i);
  yrn::TyrnVideoFrameInfo lPadded = Decoded(8, 4, 4).Info;
  lPadded.FrameFormat = 5;
  lPadded.PaddedLuma = true;
  lPadded.FrameData = lNv12.data();
  EXPECT_EQ(qtnRlvQueuedFrameBytes(lPadded), lNv12.size());
  ASSERT_TRUE(lQueue.Push(lPadded));
  ASSERT_TRUE(lQueue.Take(8 * F, false));
  const yrn::TyrnVideoFrameInfo lShownNv12 = lQueue.Shown();
  EXPECT_TRUE(lShownNv12.PaddedLuma);
  EXPECT_EQ(std::vector<std::uint8_t>(lShownNv12.FrameData, lShownNv12.FrameData + lNv12.size()), lNv12);

  std::vector<std::uint8_t> lPixels = {1, 2, 3, 4, 5, 6, 7, 8};
  yrn::TyrnVideoFrameInfo lBgrx = Decoded(9, 2, 1).Info;
  lBgrx.FrameFormat = 1;
  lBgrx.FrameData = lPixels.data();
  ASSERT_TRUE(lQueue.Push(lBgrx));
  ASSERT_TRUE(lQueue.Take(9 * F, false));
  const yrn::TyrnVideoFrameInfo lShownBgrx = lQueue.Shown();
  EXPECT_EQ(lShownBgrx.FrameFormat, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(lShownBgrx.FrameData, lShownBgrx.FrameData + 8), lPixels);
}

TEST(FrameQueue, FramesWithoutPixelsInMemoryStayOut) {
  TqtnRlvFrameQueue lQueue;
  TDecoded lHardware = Decoded(1);
  lHardware.Info.HardwareFrames = true;
  TDecoded lNoData = Decoded(1);
  lNoData.Info.FrameData = nullptr;
  TDecoded lNoLayout = Decoded(1);
  lNoLayout.Info.FrameFormat = 3;
  for (const auto* lFrame : {&lHardware, &lNoData, &lNoLayout}) {
    EXPECT_FALSE(TqtnRlvFrameQueue::Holds(lFrame->Info));
    EXPECT_FALSE(lQueue.HasRoom(lFrame->Info));
    EXPECT_FALSE(lQueue.Show(lFrame->Info));
    EXPECT_FALSE(lQueue.Push(lFrame->Info));
  }
  EXPECT_FALSE(lQueue.HasShown());
}

TEST(FrameQueue, BoundedInFramesAndBytes) {
  struct TCase {
    const char* Name;
    std::int32_t MaxAhead;
    std::size_t MaxBytes;
    std::int32_t Ahead;  // frames that may wait
  };
  const std::size_t lFrameBytes = qtnRlvQueuedFrameBytes(Decoded(0).Info);  // 48
  ASSERT_EQ(lFrameBytes, 48u);
  const TCase lCases[] = {
      {"frames", 4, 1u << 20, 4},
      {"bytes: five frames in all, two ahead", 6, 5 * lFrameBytes + 10, 2},
      {"a frame larger than the bytes: one ahead", 6, 10, 1},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    TqtnRlvFrameQueue lQueue(c.MaxAhead, c.MaxBytes);
    EXPECT_EQ(lQueue.Capacity(Decoded(0).Info), c.Ahead);
    ASSERT_TRUE(lQueue.Show(Decoded(0).Info));
    std::int64_t lNext = 1;
    while (lQueue.Push(Decoded(lNext).Info)) ++lNext;
    EXPECT_EQ(lQueue.Waiting(), c.Ahead);
    // Riding on: the memory stays what the bound allows.
    for (int i = 0; i < 20; ++i) {
      lQueue.KeepShown();
      ASSERT_TRUE(lQueue.Take((lNext - c.Ahead) * F, false));
      ASSERT_TRUE(lQueue.Push(Decoded(lNext++).Info));
    }
    EXPECT_EQ(lQueue.Waiting(), c.Ahead);
    EXPECT_LE(lQueue.SlotCount(), c.Ahead + 3);
    EXPECT_LE(lQueue.Bytes(), static_cast<std::size_t>(c.Ahead + 3) * lFrameBytes);
  }
}

// The frame a reader kept keeps its pixels while the picture moves on and
// the queue fills again, until the reader keeps another one.
TEST(FrameQueue, TheFrameAReaderKeptIsNotOverwritten) {
  TqtnRlvFrameQueue lQueue(2, 1u << 20);
  ASSERT_TRUE(lQueue.Show(Decoded(0).Info));
  lQueue.KeepShown();
  const yrn::TyrnVideoFrameInfo lKept = lQueue.Shown();
  for (std::int64_t i = 1; i <= 30; ++i) {
    ASSERT_TRUE(lQueue.Push(Decoded(i).Info));
    ASSERT_TRUE(lQueue.Take(i * F, false));
    EXPECT_EQ(lKept.FrameData[0], 0) << i;
  }
  EXPECT_EQ(ShownIndex(lQueue), 30);
  // Dropped and released: the kept pixels stay too.
  lQueue.Release();
  EXPECT_FALSE(lQueue.HasShown());
  EXPECT_EQ(lQueue.Shown().FrameData, nullptr);
  EXPECT_EQ(lQueue.Bytes(), qtnRlvQueuedFrameBytes(Decoded(0).Info));
}

TEST(FrameQueue, ShowDropsTheFramesWaiting) {
  TqtnRlvFrameQueue lQueue;
  Fill(lQueue);
  ASSERT_TRUE(lQueue.Show(Decoded(40).Info));
  EXPECT_EQ(lQueue.Waiting(), 0);
  EXPECT_EQ(ShownIndex(lQueue), 40);
  EXPECT_FALSE(lQueue.Take(50 * F, false));
  lQueue.Clear();
  EXPECT_FALSE(lQueue.HasShown());
  EXPECT_EQ(lQueue.ShownTime(), -1);
  EXPECT_EQ(lQueue.LastTime(), -1);
}

}  // namespace
}  // namespace qtn
