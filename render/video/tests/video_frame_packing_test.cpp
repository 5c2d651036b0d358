/*
 * Tests TyrnVideoFramePacker::Pack and yrnPackedFrameSize. FFmpeg frames with padded rows are
 * packed into a buffer, which is then unpacked with yrnCopyVideoFrame into planes with pitches of
 * their own, and the result is compared byte by byte with the source planes. I420 and NV12 frames
 * are expected to pass through unchanged under format codes 2 and 5, and another format is
 * expected to be converted to I420. Sizes include odd widths and heights and a 1 × 1 frame, and a
 * buffer one byte short must be refused.
 */
#include "render/video/video_frame_packing.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ridedata/media/media_utils.h"

namespace yrn {
namespace {

// unique_ptr deleter: av_frame_free takes the pointer's address and nulls it.
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A frame with padded rows (FFmpeg's own strides) and a distinct byte
// pattern in every plane.
FramePtr MakeFrame(AVPixelFormat aFormat, int aWidth, int aHeight) {
  FramePtr lFrame(av_frame_alloc());
  lFrame->format = aFormat;
  lFrame->width = aWidth;
  lFrame->height = aHeight;
  // An alignment of 64 gives rows padded beyond the width, as a decoder's frames have.
  EXPECT_EQ(av_frame_get_buffer(lFrame.get(), 64), 0);
  // Stops at the first missing plane, so NV12 fills two planes (luma, then interleaved chroma) and
  // I420 fills three.
  for (int p = 0; p < 3 && lFrame->data[p] != nullptr; ++p) {
    // Chroma has half the rows, rounded up: 33 rows give 17.
    const int lRows = p == 0 ? aHeight : (aHeight + 1) / 2;
    for (int y = 0; y < lRows; ++y)
      for (int x = 0; x < lFrame->linesize[p]; ++x)
        lFrame->data[p][y * lFrame->linesize[p] + x] = static_cast<std::uint8_t>(p * 80 + y * 7 + x * 3);
  }
  return lFrame;
}

struct Planes {
  int Pitch1, Pitch2;
  std::vector<std::uint8_t> Y, U, V;
};

Planes CopyOut(std::uint8_t aFormat, int aWidth, int aHeight, const std::uint8_t* aSource) {
  Planes lOut;
  // Pitches differ from the width (w + 5 and w / 2 + 3), so the copy must honour the destination
  // pitch.
  lOut.Pitch1 = aWidth + 5;  // destination pitches of their own
  lOut.Pitch2 = aWidth / 2 + 3;
  lOut.Y.assign(static_cast<std::size_t>(lOut.Pitch1) * aHeight, 0);
  // One chroma row more than h / 2, so that odd heights have room.
  lOut.U.assign(static_cast<std::size_t>(lOut.Pitch2) * (aHeight / 2 + 1), 0);
  lOut.V = lOut.U;
  yrnCopyVideoFrame(aFormat, aWidth, aHeight, aSource, lOut.Y.data(), lOut.U.data(), lOut.V.data(), lOut.Pitch1,
                    lOut.Pitch2, lOut.Pitch2, false);
  return lOut;
}

class FramePacking : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FramePacking, I420ThroughTheCopyEqualsTheDecoderPlanes) {
  const auto [lW, lH] = GetParam();
  auto lFrame = MakeFrame(AV_PIX_FMT_YUV420P, lW, lH);
  std::vector<std::uint8_t> lBuffer(yrnPackedFrameSize(yrnFrameFormatI420, lW, lH));
  TyrnVideoFramePacker lPacker;
  std::uint8_t lFormat = 0;
  ASSERT_TRUE(lPacker.Pack(*lFrame, lBuffer.data(), lBuffer.size(), lFormat));
  // Code 2 is the format reported for I420, and the one passed on to the copy.
  EXPECT_EQ(lFormat, 2);
  const Planes lOut = CopyOut(lFormat, lW, lH, lBuffer.data());
  for (int y = 0; y < lH; ++y)
    for (int x = 0; x < lW; ++x)
      ASSERT_EQ(lOut.Y[y * lOut.Pitch1 + x], lFrame->data[0][y * lFrame->linesize[0] + x]) << x << "," << y;
  // Only w / 2 × h / 2 chroma samples are compared; for odd sizes the last column and row are left
  // out.
  for (int y = 0; y < lH / 2; ++y)
    for (int x = 0; x < lW / 2; ++x) {
      ASSERT_EQ(lOut.U[y * lOut.Pitch2 + x], lFrame->data[1][y * lFrame->linesize[1] + x]) << x << "," << y;
      ASSERT_EQ(lOut.V[y * lOut.Pitch2 + x], lFrame->data[2][y * lFrame->linesize[2] + x]) << x << "," << y;
    }
}

TEST_P(FramePacking, Nv12ThroughTheCopyEqualsTheDecoderPlanes) {
  const auto [lW, lH] = GetParam();
  auto lFrame = MakeFrame(AV_PIX_FMT_NV12, lW, lH);
  std::vector<std::uint8_t> lBuffer(yrnPackedFrameSize(yrnFrameFormatNv12, lW, lH));
  TyrnVideoFramePacker lPacker;
  std::uint8_t lFormat = 0;
  ASSERT_TRUE(lPacker.Pack(*lFrame, lBuffer.data(), lBuffer.size(), lFormat));
  // Code 5 is the format reported for NV12.
  EXPECT_EQ(lFormat, 5);
  const Planes lOut = CopyOut(lFormat, lW, lH, lBuffer.data());
  for (int y = 0; y < lH; ++y)
    for (int x = 0; x < lW; ++x)
      ASSERT_EQ(lOut.Y[y * lOut.Pitch1 + x], lFrame->data[0][y * lFrame->linesize[0] + x]) << x << "," << y;
  for (int y = 0; y < lH / 2; ++y)
    for (int x = 0; x < lW / 2; ++x) {
      const std::uint8_t* lRow = lFrame->data[1] + y * lFrame->linesize[1];
      // NV12 interleaves chroma: U at even bytes and V at odd bytes of each chroma row.
      ASSERT_EQ(lOut.U[y * lOut.Pitch2 + x], lRow[2 * x]) << x << "," << y;
      ASSERT_EQ(lOut.V[y * lOut.Pitch2 + x], lRow[2 * x + 1]) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FramePacking,
                         ::testing::Values(std::pair{64, 48}, std::pair{67, 33}, std::pair{1, 1}, std::pair{3, 2},
                                           std::pair{160, 97}));

TEST(FramePackingOther, OtherFormatsAreConvertedToI420) {
  auto lFrame = MakeFrame(AV_PIX_FMT_GRAY8, 32, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) lFrame->data[0][y * lFrame->linesize[0] + x] = static_cast<std::uint8_t>(16 + x * 6);
  std::vector<std::uint8_t> lBuffer(yrnPackedFrameSize(yrnFrameFormatI420, 32, 16));
  TyrnVideoFramePacker lPacker;
  std::uint8_t lFormat = 0;
  ASSERT_TRUE(lPacker.Pack(*lFrame, lBuffer.data(), lBuffer.size(), lFormat));
  EXPECT_EQ(lFormat, 2);
  // Luma follows the grey ramp (within rounding of the range conversion);
  // the chroma is neutral.
  for (int x = 0; x < 32; x += 7) EXPECT_NEAR(lBuffer[5 * 32 + x], 16 + x * 6, 24) << x;
  EXPECT_LT(lBuffer[0], lBuffer[31]);
  // Offset 32 × 16 is the start of the U plane after the luma; 32 × 16 + 16 × 8 is the start of V
  // after a 16 × 8 U plane. Both should be neutral, near 128.
  EXPECT_NEAR(lBuffer[32 * 16], 128, 2);
  EXPECT_NEAR(lBuffer[32 * 16 + 16 * 8], 128, 2);
}

TEST(FramePackingOther, RefusesABufferTooSmall) {
  auto lFrame = MakeFrame(AV_PIX_FMT_YUV420P, 64, 48);
  // One byte short of the packed size must make Pack refuse.
  std::vector<std::uint8_t> lBuffer(yrnPackedFrameSize(yrnFrameFormatI420, 64, 48) - 1);
  TyrnVideoFramePacker lPacker;
  std::uint8_t lFormat = 0;
  EXPECT_FALSE(lPacker.Pack(*lFrame, lBuffer.data(), lBuffer.size(), lFormat));
}

TEST(FramePackingOther, Sizes) {
  // For 67 × 33, format 2 needs 2211 bytes of luma plus two 33 × 16 chroma planes: 3267 in all.
  EXPECT_EQ(yrnPackedFrameSize(2, 67, 33), 67u * 33 + 2 * 33 * 16);
  // Format 5 needs 2211 bytes plus 16 rows of 67 interleaved bytes: 3283 in all.
  EXPECT_EQ(yrnPackedFrameSize(5, 67, 33), 67u * 33 + 16 * 67);
  // An unknown format code and a zero width both give a size of 0.
  EXPECT_EQ(yrnPackedFrameSize(1, 67, 33), 0u);
  EXPECT_EQ(yrnPackedFrameSize(2, 0, 33), 0u);
}

}  // namespace
}  // namespace yrn
