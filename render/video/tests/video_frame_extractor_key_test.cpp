// The decoder's key-frame seek, which the player's catch-up jumps with: the
// index names a key frame at or before the target, never after it, and the
// seek delivers that key frame (not one a GOP earlier) without decoding on
// to the target, on the kinds of files riders bring.
#include "render/video/video_frame_extractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"

namespace yrn {
namespace {

using testfiles::DeliveredIndex;

struct TKeyCase {
  const char* Name;  // the file's name: its container
  TyrnVideoCodec Codec;
  std::int32_t Gop;
  std::int32_t BFrames;     // -1: the codec's usual
  const char* X264Params;   // empty: none
  bool Indexed;             // the index tells the key frames
  std::int32_t Early;       // frames the index may tell a key frame early
};

void PrintTo(const TKeyCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KeyFrameSeek : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(KeyFrameSeek, LandsOnTheKeyFrameTheIndexNames) {
  const TKeyCase& c = GetParam();
  TyrnTestVideoParams lParams;
  lParams.Codec = c.Codec;
  lParams.FrameCount = 5 * c.Gop;
  lParams.Gop = c.Gop;
  lParams.BFrames = c.BFrames;
  if (*c.X264Params != 0) lParams.EncoderOptions = {{"x264-params", c.X264Params}};
  // The scene cuts of the noise picture would add key frames.
  if (c.Codec == TyrnVideoCodec::H264)
    lParams.EncoderOptions.push_back({"sc_threshold", "0"});
  TyrnVideoFrameExtractor lDecoder(nullptr, 1);
  ASSERT_TRUE(lDecoder.Startup());
  ASSERT_TRUE(lDecoder.Open(testfiles::Video(c.Name, lParams), false)) << lDecoder.LastFailedStep();
  const std::int64_t F = lDecoder.FrameInfo().FrameDuration;
  auto TimeOf = [&](double aFrames) { return static_cast<std::int64_t>(std::llround(aFrames * F)); };
  if (!c.Indexed) {
    EXPECT_EQ(lDecoder.KeyFrameBefore(TimeOf(2.5 * c.Gop)), -1);
    return;
  }
  std::int32_t lLandings = 0;
  for (double lFrame = 0.5; lFrame < lParams.FrameCount - 1; lFrame += c.Gop / 3.0) {
    SCOPED_TRACE(lFrame);
    const std::int64_t lTarget = TimeOf(lFrame);
    const std::int64_t lKey = lDecoder.KeyFrameBefore(lTarget);
    ASSERT_GE(lKey, 0);
    EXPECT_LE(lKey, lTarget);
    const std::int64_t lReadBefore = lDecoder.FrameInfo().SamplesRead;
    ASSERT_TRUE(lDecoder.SeekKeyFrame(lTarget)) << lDecoder.LastFailedStep();
    // The key frame of the GOP the target lies in, where the index said.
    const std::int32_t lGopKey = static_cast<std::int32_t>(lFrame) / c.Gop * c.Gop;
    EXPECT_EQ(DeliveredIndex(lDecoder), lGopKey);
    EXPECT_NEAR(lDecoder.FrameInfo().LastSampleTime, TimeOf(lGopKey), F / 10);
    EXPECT_GE(lKey, TimeOf(lGopKey - c.Early) - F / 10);
    // One frame decoded: no decoding on to the target.
    EXPECT_EQ(lDecoder.FrameInfo().SamplesRead, lReadBefore + 1);
    ++lLandings;
  }
  EXPECT_GE(lLandings, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyFrameSeek,
    ::testing::Values(TKeyCase{"key-x264.mp4", TyrnVideoCodec::H264, 24, -1, "", true, 0},
                      TKeyCase{"key-x264-open-gop.mp4", TyrnVideoCodec::H264, 30, -1,
                               "b-adapt=0:bframes=3:b-pyramid=normal:open-gop=1:keyint=30:min-keyint=30", true,
                               2},
                      TKeyCase{"key-x265.mp4", TyrnVideoCodec::Hevc, 30, -1, "", true, 2},
                      TKeyCase{"key-mpeg4.avi", TyrnVideoCodec::Mpeg4, 12, 2, "", false, 0}),
    [](const auto& aInfo) {
      std::string lName = aInfo.param.Name;
      for (char& ch : lName)
        if (ch == '-' || ch == '.') ch = '_';
      return lName;
    });

}  // namespace
}  // namespace yrn
