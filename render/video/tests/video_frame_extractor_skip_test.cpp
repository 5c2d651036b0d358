// Reading forward while skipping the frames no other frame leans on
// (ReadSkipping): the frames that come are those the decoder decodes, each
// at its own time, in order, the last frame too; the frames skipped are
// not decoded at all; and the times the stamps tell stay right around them
// (a rate judged from the stamps, frames stamped out of line).
#include "render/video/video_frame_extractor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "render/video/tests/video_test_files.h"

namespace yrn {
namespace {

using testfiles::DeliveredIndex;
using testfiles::FrameOf30;
using testfiles::Time30;

constexpr std::int32_t kFrames = testfiles::cRunClipFrames;  // 180 at 30 a second

struct TSkipCase {
  const char* Name;
  std::function<std::string()> File;
  std::int32_t Threads;
  // Frames stamped out of line (none: -1).
  std::int32_t OutOfLineFrom = -1;
  std::int32_t OutOfLineCount = 0;
};

void PrintTo(const TSkipCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

std::string HevcClip() {
  return testfiles::Video("x265-b3-180.mp4", testfiles::BelowZeroSource(TyrnTestVideoCodec::Hevc));
}

std::string H264Clip() { return testfiles::Video("x264-runs.mp4", testfiles::StampRunSource(true)); }

const testfiles::TStampRun cFiveAhead{"five_0_7_s_ahead_with_b_frames", true, 5, 0.7};

const TSkipCase cSkipCases[] = {
    {"h264_one_thread", H264Clip, 1},
    {"h264_automatic_threads", H264Clip, 0},
    {"hevc_one_thread", HevcClip, 1},
    {"hevc_automatic_threads", HevcClip, 0},
    {"a_million_frames_a_second_declared", [] { return testfiles::MillionPerSecondClip(nullptr); }, 1},
    {"five_frames_stamped_0_7_s_ahead", [] { return testfiles::StampRunClip(cFiveAhead); }, 1, testfiles::cRunFirst,
     5},
};

class ExtractorSkipping : public ::testing::TestWithParam<TSkipCase> {};

// Read to the end, each read skipping every frame no other frame leans on:
// the frames that come are in order, each at its own time (one stamped out
// of line within a frame of it), the last one among them (its data ends
// the file: decoded after all); every other frame was skipped undecoded;
// the frame duration stays a frame at 30 a second.
TEST_P(ExtractorSkipping, EveryFrameDecodedComesAtItsTimeAndTheRestAreSkipped) {
  TyrnVideoFrameExtractor lExtractor(nullptr, GetParam().Threads);
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(GetParam().File(), false)) << lExtractor.LastFailedStep();
  const TyrnVideoFrameInfo& lInfo = lExtractor.FrameInfo();
  std::vector<std::int32_t> lCame = {DeliveredIndex(lExtractor)};
  std::int64_t lLast = lInfo.LastSampleTime;
  const std::int64_t lSamplesBefore = lInfo.SamplesRead;
  while (lExtractor.ReadSkipping(lInfo.LastSampleTime + 1, INT64_MAX)) {
    const std::int32_t lIndex = DeliveredIndex(lExtractor);
    ASSERT_GT(lIndex, lCame.back()) << "frames out of order";
    if (lIndex >= GetParam().OutOfLineFrom && lIndex < GetParam().OutOfLineFrom + GetParam().OutOfLineCount) {
      // Stamped out of line with frames skipped around it: within a frame
      // of its time, after the frame before.
      ASSERT_LT(std::llabs(lInfo.LastSampleTime - Time30(lIndex)), Time30(1)) << "frame " << lIndex;
      ASSERT_GT(lInfo.LastSampleTime, lLast) << "frame " << lIndex;
    } else {
      ASSERT_EQ(lInfo.LastSampleTime, Time30(lIndex)) << "frame " << lIndex << " off its time";
    }
    lLast = lInfo.LastSampleTime;
    lCame.push_back(lIndex);
  }
  EXPECT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
  EXPECT_EQ(lCame.back(), kFrames - 1);
  EXPECT_GT(lExtractor.FramesSkipped(), 0);
  EXPECT_EQ(static_cast<std::int64_t>(lCame.size()) + lExtractor.FramesSkipped(), kFrames);
  // Every frame decoded came.
  EXPECT_EQ(lInfo.SamplesRead - lSamplesBefore, static_cast<std::int64_t>(lCame.size()) - 1);
  EXPECT_NEAR(static_cast<double>(lInfo.FrameDuration), 10'000'000.0 / 30, 1.0);
}

// Skipping only before a time: the frames from that time on all come, each
// at its time, and so does every frame a plain read gives after it.
TEST_P(ExtractorSkipping, OnlyTheFramesBeforeTheTimeAreSkipped) {
  TyrnVideoFrameExtractor lExtractor(nullptr, GetParam().Threads);
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(GetParam().File(), false)) << lExtractor.LastFailedStep();
  const TyrnVideoFrameInfo& lInfo = lExtractor.FrameInfo();
  const std::int64_t lBefore = Time30(60);
  while (lInfo.LastSampleTime < lBefore && lExtractor.ReadSkipping(lInfo.LastSampleTime + 1, lBefore)) {
    ASSERT_EQ(lInfo.LastSampleTime, Time30(DeliveredIndex(lExtractor)));
  }
  const std::int64_t lSkipped = lExtractor.FramesSkipped();
  EXPECT_GT(lSkipped, 0);
  std::int32_t lIndex = FrameOf30(lInfo.LastSampleTime);
  while (lExtractor.ReadSample(0, true)) {
    ASSERT_EQ(DeliveredIndex(lExtractor), ++lIndex);
    ASSERT_EQ(lInfo.LastSampleTime, Time30(lIndex));
  }
  EXPECT_EQ(lIndex, kFrames - 1);
  EXPECT_EQ(lExtractor.FramesSkipped(), lSkipped);
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorSkipping, ::testing::ValuesIn(cSkipCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace yrn
