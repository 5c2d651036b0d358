// The decode-ahead queue between two threads (also run under
// ThreadSanitizer): a producer puts frames in as a decoder would while a
// reader takes, keeps and reads them as the render thread does. Every frame
// the reader reads carries the pixels of the frame its description names,
// and the picture never goes back.
#include "render/video/rlv_frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace qtn {
namespace {

constexpr std::int64_t F = 400'000;
constexpr std::int32_t W = 64;
constexpr std::int32_t H = 32;
constexpr std::int64_t kFrames = 3000;

TEST(FrameQueueThreads, AReaderAlwaysSeesTheFrameItsDescriptionNames) {
  TqtnRlvFrameQueue lQueue(3, 1u << 20);
  std::vector<std::uint8_t> lDecoder(static_cast<std::size_t>(W * H * 3 / 2));
  yrn::TyrnVideoFrameInfo lInfo;
  lInfo.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
  lInfo.Open = true;
  lInfo.Width = W;
  lInfo.Height = H;
  lInfo.FrameFormat = 2;
  lInfo.FrameDuration = F;
  lInfo.FrameData = lDecoder.data();
  auto Decode = [&](std::int64_t aIndex) {
    std::fill(lDecoder.begin(), lDecoder.end(), static_cast<std::uint8_t>(aIndex % 251));
    lInfo.LastSampleTime = aIndex * F;
    lInfo.SamplesRead2 = aIndex + 1;
  };
  Decode(0);
  ASSERT_TRUE(lQueue.Show(lInfo));

  std::atomic<bool> lDone{false};
  std::atomic<bool> lStop{false};
  std::thread lProducer([&] {
    for (std::int64_t i = 1; i < kFrames && !lStop;) {
      if (!lQueue.HasRoom(lInfo)) {
        std::this_thread::yield();
        continue;
      }
      Decode(i);
      if (lQueue.Push(lInfo)) ++i;
    }
    lDone = true;
  });

  std::int64_t lLast = 0;
  std::int64_t lTarget = 0;
  std::int32_t lChecked = 0;
  bool lGood = true;
  while (lGood && lLast < kFrames - 1) {
    lTarget += F / 2 + (lTarget / F % 7 == 0 ? 4 * F : 0);  // now and then a skip
    lQueue.Take(lTarget, false);
    lQueue.KeepShown();
    const yrn::TyrnVideoFrameInfo lShown = lQueue.Shown();
    std::lock_guard lGuard(*lShown.FrameLock);
    const std::int64_t lIndex = lShown.LastSampleTime / F;
    const std::uint8_t lWant = static_cast<std::uint8_t>(lIndex % 251);
    // Luma and the chroma pairs.
    lGood = lIndex >= lLast && lShown.FrameData[0] == lWant && lShown.FrameData[W * H - 1] == lWant &&
            lShown.FrameData[W * H + W * (H / 2) - 1] == lWant;
    EXPECT_TRUE(lGood) << "frame " << lIndex << " after " << lLast << ": pixels of " << int(lShown.FrameData[0]);
    lLast = lIndex;
    ++lChecked;
    if (lTarget > lLast * F + 20 * F) lTarget = lLast * F;  // the reader waits for the producer
  }
  lStop = !lGood;
  lProducer.join();
  EXPECT_TRUE(lDone || !lGood);
  EXPECT_GT(lChecked, 0);
}

}  // namespace
}  // namespace qtn
