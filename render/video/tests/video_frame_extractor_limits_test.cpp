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
  std::vector<std::int64_t> DecodeTimes;  // of the fragments, 1/15360 s
};

void PrintTo(const TLimitClip& aClip, std::ostream* aOut) { *aOut << aClip.Name; }

const TLimitClip cLimitClips[] = {
    {"near_the_most", {kNearMost - 3'000'000, kNearMost - 2'000'000, kNearMost - 1'000'000}},
    {"near_the_least", {kLeast, kLeast + 100'000, kLeast + 200'000}},
    {"steps_of_a_quarter_of_the_range", {-kQuarter, 0, kQuarter}},
    {"from_the_least_to_the_most", {kLeast, 0, kNearMost}},
    {"back_by_half_the_range", {kQuarter, kQuarter + 15'360, -kQuarter + 30'720}},
    {"back_from_the_most_to_the_least", {kNearMost, kLeast, kLeast + 15'360}},
};

// The decode stamp of the first video packet of each fragment, as FFmpeg
// reads them.
std::vector<std::int64_t> FragmentStarts(const std::string& aPath) {
  std::vector<std::int64_t> lStarts;
  AVFormatContext* lFormat = nullptr;
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) return lStarts;
  AVPacket* lPacket = av_packet_alloc();
  std::int32_t lCount = 0;
  while (lPacket != nullptr && av_read_frame(lFormat, lPacket) >= 0) {
    if (lCount++ % testfiles::cFragmentFrames == 0) lStarts.push_back(lPacket->dts);
    av_packet_unref(lPacket);
  }
  av_packet_free(&lPacket);
  avformat_close_input(&lFormat);
  return lStarts;
}

class ExtractorStampLimits : public ::testing::TestWithParam<TLimitClip> {};

// Read forward, then sought to the start, the middle, the end and past it,
// and read forward again: every frame read comes at or after the frame
// before it.
TEST_P(ExtractorStampLimits, NoFrameComesBeforeTheOneBefore) {
  const std::string lPath = testfiles::FragmentsDecodedAt(std::string("limits-") + GetParam().Name + ".mp4",
                                                          GetParam().DecodeTimes);
  ASSERT_EQ(FragmentStarts(lPath), GetParam().DecodeTimes) << "the file carries its stamps";
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    if (!lExtractor.Open(lPath, false)) continue;  // FFmpeg's word on the file; nothing to read
    const auto lReadOn = [&](const char* aAfter) {
      std::int64_t lBefore = lExtractor.FrameInfo().LastSampleTime;
      std::int32_t lIndexBefore = DeliveredIndex(lExtractor);
      for (std::int32_t n = 0; n < 3 * testfiles::cFragmentFrames && lExtractor.ReadSample(0, true); ++n) {
        const std::int64_t lTime = lExtractor.FrameInfo().LastSampleTime;
        const std::int32_t lIndex = DeliveredIndex(lExtractor);
        ASSERT_GE(lTime, lBefore) << aAfter << ", frame " << lIndex << " after frame " << lIndexBefore;
        if (lIndexBefore >= 0 && lIndex >= 0) {
          ASSERT_GT(lIndex, lIndexBefore) << aAfter;
        }
        lBefore = lTime;
        lIndexBefore = lIndex;
      }
    };
    lReadOn("the open");
    const std::int64_t lDuration = lExtractor.FrameInfo().Duration;
    for (const std::int64_t lTarget : {std::int64_t{0}, lDuration / 2, lDuration - 1, lDuration, kMost, -kMost}) {
      SCOPED_TRACE(lTarget);
      lExtractor.Seek(lTarget);
      lExtractor.ClearError();
      lReadOn("a seek");
      lExtractor.ClearError();
      lExtractor.SeekKeyFrame(lTarget);
      lExtractor.ClearError();
      lReadOn("a key-frame seek");
      lExtractor.ClearError();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorStampLimits, ::testing::ValuesIn(cLimitClips),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace yrn
