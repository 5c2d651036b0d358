// The decoder on crafted files whose stamps lie at the ends of the 64-bit
// range, jump by a quarter of it or run back by half of it: no sum of
// stamps wraps round (the sanitizer build reports none) and no frame read
// forward comes before the one before it. Each file is first shown to
// carry its stamps.
#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "render/video/tests/video_test_files.h"

namespace yrn {
namespace {

using testfiles::DeliveredIndex;

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min() + 1;  // the least that is not "none"
constexpr std::int64_t kQuarter = std::int64_t{1} << 62;
// The most FFmpeg reads as it is (its demuxers take stamps within 2^49 of
// the most for stamps of their own making, relative to the start).
constexpr std::int64_t kNearMost = kMost - (std::int64_t{1} << 50);

struct TLimitClip {
  const char* Name;
  std::vector<std::int64_t> DecodeTimes;  // of the fragments, in the stream's time base
  std::int32_t Rate = 30;                 // frames a second declared (30: 1/15360 s; 1,000: 1/16000 s)
  std::int32_t Frames = testfiles::cFragmentFrames;  // a fragment
  // The failed step of a file the decoder refuses (null: it opens).
  const char* Refused = nullptr;
  // A first fragment's frames in the file's own index (its stts), decoded
  // from 0, before those decoded at DecodeTimes.
  bool FirstInIndex = false;
  // The duration its frames give it (100 ns; 0: not checked).
  std::int64_t Duration = 0;
};

constexpr const char* cNoTimes = "TyrnVideoFrameExtractor.MediaOpen (stamps tell no frame times)";
constexpr const char* cNoFirstFrame = "TyrnVideoFrameExtractor.MediaOpen (no first frame decodes)";

void PrintTo(const TLimitClip& aClip, std::ostream* aOut) { *aOut << aClip.Name; }

// Fragments of one frame each, 2^55 + 1 ticks apart after a frame at 0.
std::vector<std::int64_t> FarApart() {
  std::vector<std::int64_t> lTimes;
  for (std::int64_t i = 1; i < 40; ++i) lTimes.push_back(i * ((std::int64_t{1} << 55) + 1));
  return lTimes;
}

// Ten fragments of a second each, one after the other from aFirst on.
std::vector<std::int64_t> TenSecondsFrom(std::int64_t aFirst) {
  std::vector<std::int64_t> lTimes;
  for (std::int64_t i = 0; i < 10; ++i) lTimes.push_back(aFirst + i * 15'360);
  return lTimes;
}

const TLimitClip cLimitClips[] = {
    {"near_the_most", {kNearMost - 3'000'000, kNearMost - 2'000'000, kNearMost - 1'000'000}},
    // Stamps FFmpeg hands out moved (its index keeps them): 300 frames, 10 s.
    {"ten_seconds_just_below_the_most", TenSecondsFrom(kMost - 200'000), 30, testfiles::cFragmentFrames, nullptr, false,
     100'000'000},
    // The first frame at the least time, and no duration: no time to seek to.
    {"near_the_least", {kLeast, kLeast + 100'000, kLeast + 200'000}, 30, testfiles::cFragmentFrames, cNoTimes},
    {"steps_of_a_quarter_of_the_range", {-kQuarter, 0, kQuarter}},
    {"from_the_least_to_the_most", {kLeast, 0, kNearMost}},
    // FFmpeg's demuxer hands out no first frame.
    {"back_by_half_the_range", {kQuarter, kQuarter + 15'360, -kQuarter + 30'720}, 30, testfiles::cFragmentFrames,
     cNoFirstFrame},
    {"back_from_the_most_to_the_least", {kNearMost, kLeast, kLeast + 15'360}, 30, testfiles::cFragmentFrames, cNoTimes},
    // The stamps tell a rate of 1.7e-15 and 4.4e-13 frames a second.
    {"a_thousand_a_second_alternating_a_quarter_either_side_of_0", {-kQuarter, kQuarter}, 1000, 1},
    {"a_thousand_a_second_in_the_index_fragments_2_55_apart", FarApart(), 1000, 1, nullptr, true},
};

// The decode stamp of the first frame of each fragment, as FFmpeg's index
// holds them (the file's own: FFmpeg hands out the packets of stamps close
// to the most moved).
std::vector<std::int64_t> FragmentStarts(const std::string& aPath, std::int32_t aFrames) {
  std::vector<std::int64_t> lStarts;
  AVFormatContext* lFormat = nullptr;
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) return lStarts;
  if (lFormat->nb_streams > 0) {
    AVStream* lStream = lFormat->streams[0];
    const int lEntries = avformat_index_get_entries_count(lStream);
    for (int i = 0; i < lEntries; i += aFrames) lStarts.push_back(avformat_index_get_entry(lStream, i)->timestamp);
  }
  avformat_close_input(&lFormat);
  return lStarts;
}

class ExtractorStampLimits : public ::testing::TestWithParam<TLimitClip> {};

// Read forward, then sought to the start, the middle, the end and past it,
// and read forward again: every frame is read, none comes before the frame
// before it, and every seek lands on a frame. The frame duration is a
// camera's, the duration where the frames tell it theirs. A file whose
// stamps tell no times is refused, saying so.
TEST_P(ExtractorStampLimits, NoFrameComesBeforeTheOneBefore) {
  const TLimitClip& lClip = GetParam();
  const std::string lPath = testfiles::FragmentsDecodedAt(std::string("limits-") + lClip.Name + ".mp4",
                                                          lClip.DecodeTimes, lClip.Rate, lClip.Frames,
                                                          lClip.FirstInIndex);
  std::vector<std::int64_t> lStarts = lClip.DecodeTimes;
  if (lClip.FirstInIndex) lStarts.insert(lStarts.begin(), 0);
  ASSERT_EQ(FragmentStarts(lPath, lClip.Frames), lStarts) << "the file carries its stamps";
  const std::int32_t lFrames = lClip.Frames * static_cast<std::int32_t>(lStarts.size());
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    if (lClip.Refused != nullptr) {
      EXPECT_FALSE(lExtractor.Open(lPath, false));
      EXPECT_EQ(lExtractor.LastFailedStep(), lClip.Refused);
      EXPECT_FALSE(lExtractor.FrameInfo().Open);
      continue;
    }
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    const TyrnVideoFrameInfo& lInfo = lExtractor.FrameInfo();
    EXPECT_GT(lInfo.Duration, 0);
    if (lClip.Duration > 0) {
      EXPECT_EQ(lInfo.Duration, lClip.Duration);
    }
    EXPECT_GE(lInfo.FrameDuration, 10'000'000 / 240);
    EXPECT_LE(lInfo.FrameDuration, yrnVideoMostFrameDuration);
    EXPECT_TRUE(yrnVideoRateInRange(lInfo.FrameRate)) << lInfo.FrameRate;
    ASSERT_EQ(DeliveredIndex(lExtractor), 0) << "the open delivers the first frame";
    // The frames read on from the frame delivered: each after the one
    // before, its time not before that one's.
    const auto lReadOn = [&](const char* aAfter) {
      std::int64_t lBefore = lInfo.LastSampleTime;
      std::int32_t lIndexBefore = DeliveredIndex(lExtractor);
      std::int32_t lRead = 0;
      for (std::int32_t n = 0; n < lFrames && lExtractor.ReadSample(0, true); ++n) {
        const std::int64_t lTime = lInfo.LastSampleTime;
        const std::int32_t lIndex = DeliveredIndex(lExtractor);
        EXPECT_GE(lTime, lBefore) << aAfter << ", frame " << lIndex << " after frame " << lIndexBefore;
        EXPECT_GT(lIndex, lIndexBefore) << aAfter;
        lBefore = lTime;
        lIndexBefore = lIndex;
        ++lRead;
      }
      EXPECT_EQ(lExtractor.LastResult(), 0) << aAfter << ": " << lExtractor.LastFailedStep();
      return lRead;
    };
    EXPECT_EQ(lReadOn("the open"), lFrames - 1) << "every frame after the first is read";
    const std::int64_t lDuration = lInfo.Duration;
    for (const std::int64_t lTarget : {std::int64_t{0}, lDuration / 2, lDuration - 1, lDuration, kMost, -kMost}) {
      SCOPED_TRACE(lTarget);
      EXPECT_TRUE(lExtractor.Seek(lTarget)) << lExtractor.LastFailedStep();
      const std::int32_t lLanded = DeliveredIndex(lExtractor);
      EXPECT_GE(lLanded, 0) << "the seek delivers a frame";
      EXPECT_EQ(lReadOn("a seek"), lFrames - 1 - lLanded);
      EXPECT_TRUE(lExtractor.SeekKeyFrame(lTarget)) << lExtractor.LastFailedStep();
      const std::int32_t lKey = DeliveredIndex(lExtractor);
      EXPECT_GE(lKey, 0) << "the key-frame seek delivers a frame";
      EXPECT_EQ(lReadOn("a key-frame seek"), lFrames - 1 - lKey);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorStampLimits, ::testing::ValuesIn(cLimitClips),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace yrn
