// The decoder on ordinary files, against FFmpeg's own reading of the same
// file (the container's duration, and the frames its decoder hands out, as
// `ffprobe -count_frames` counts them): cuts without re-encoding whose
// edit list starts past a key frame, high declared rates the stamps bear
// out, and variable rates. The video lasts as long as FFmpeg says, every
// frame FFmpeg decodes is read, and the last one lies within the duration;
// at a constant rate the decoder describes that rate and a frame for each
// of FFmpeg's.
#include "render/video/video_frame_extractor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "render/video/testing/test_video_inspector.h"
#include "render/video/tests/video_test_files.h"

namespace yrn {
namespace {

using testfiles::TOrdinaryClip;

class ExtractorAgainstFfmpeg : public ::testing::TestWithParam<TOrdinaryClip> {};

TEST_P(ExtractorAgainstFfmpeg, TheDurationAndTheFramesAreFfmpegs) {
  const TOrdinaryClip& lClip = GetParam();
  const std::string lPath = lClip.Make();
  const TyrnTestVideoFacts lFfmpeg = yrnInspectTestVideo(lPath);
  ASSERT_GT(lFfmpeg.PresentationDuration, 0);
  if (lClip.Rate > 0) {
    ASSERT_DOUBLE_EQ(lFfmpeg.GuessedRate, lClip.Rate) << "the file declares its rate";
  }
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    const TyrnVideoFrameInfo& lInfo = lExtractor.FrameInfo();
    EXPECT_EQ(lInfo.Duration, lFfmpeg.PresentationDuration);
    if (lClip.Rate > 0) {
      // A constant rate: the declared one, a frame for each of FFmpeg's,
      // and about as long as one at that rate.
      EXPECT_FLOAT_EQ(lInfo.FrameRate, static_cast<float>(lClip.Rate));
      EXPECT_EQ(lInfo.FrameCount, lFfmpeg.Frames);
      EXPECT_NEAR(static_cast<double>(lInfo.FrameDuration), 10'000'000.0 / lClip.Rate, 100'000.0 / lClip.Rate);
    }
    std::int32_t lRead = 1;
    std::int64_t lLast = lInfo.LastSampleTime;
    while (lExtractor.ReadSample(0, true)) {
      ++lRead;
      lLast = lInfo.LastSampleTime;
    }
    EXPECT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
    EXPECT_EQ(lRead, lFfmpeg.Frames);
    EXPECT_LT(lLast, lInfo.Duration);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorAgainstFfmpeg, ::testing::ValuesIn(testfiles::cOrdinaryClips),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A variable rate whose first and last packets keep different steps (1/15
// s, then 1/30 s): the leads of its presentation stamps over its decode
// stamps differ at its two ends by a frame with no step back, so the
// decoder's clock does not set its end: it lasts to the end of its last
// frame (taken to last at most a frame of its declared 15 a second).
TEST(ExtractorOnRateChanges, AVideoEndingFasterIsNoStepBack) {
  const std::string lPath = testfiles::Video("x264-b3-fast-last.mp4", testfiles::FastLastFrames());
  const TyrnTestVideoFacts lFfmpeg = yrnInspectTestVideo(lPath);
  TyrnVideoFrameExtractor lExtractor(nullptr, 1);
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
  EXPECT_LE(lExtractor.FrameInfo().Duration, lFfmpeg.PresentationDuration + 10'000'000 / 15);
}

}  // namespace
}  // namespace yrn
