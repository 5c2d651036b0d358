// The decoder's frame times on files whose stamps are not presentation
// stamps in line: stamps in decode order (from the start, or from where a
// muxer had none left), long runs of frames stamped out of line, and a
// container that declares a million frames a second. Each file is first
// shown to have its property.
#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/video/testing/test_video_inspector.h"
#include "render/video/tests/video_test_files.h"

namespace yrn {
namespace {

using testfiles::DeliveredIndex;
using testfiles::Time30;

constexpr std::int64_t kFrame = 10'000'000 / 30;

// The video packets of a file, in file order, with their stamps.
struct TPacketStamps {
  std::int64_t Pts;
  std::int64_t Dts;
};

std::vector<TPacketStamps> PacketStamps(const std::string& aPath) {
  std::vector<TPacketStamps> lStamps;
  AVFormatContext* lFormat = nullptr;
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) return lStamps;
  if (avformat_find_stream_info(lFormat, nullptr) >= 0) {
    const int lVideo = av_find_best_stream(lFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* lPacket = av_packet_alloc();
    while (lPacket != nullptr && av_read_frame(lFormat, lPacket) >= 0) {
      if (lPacket->stream_index == lVideo) lStamps.push_back({lPacket->pts, lPacket->dts});
      av_packet_unref(lPacket);
    }
    av_packet_free(&lPacket);
  }
  avformat_close_input(&lFormat);
  return lStamps;
}

// The frame rate the file's video stream declares (FFmpeg's r_frame_rate).
double DeclaredRate(const std::string& aPath) {
  double lRate = 0;
  AVFormatContext* lFormat = nullptr;
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) return lRate;
  if (avformat_find_stream_info(lFormat, nullptr) >= 0) {
    const int lVideo = av_find_best_stream(lFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (lVideo >= 0) lRate = av_q2d(lFormat->streams[lVideo]->r_frame_rate);
  }
  avformat_close_input(&lFormat);
  return lRate;
}

// The first packet, counted from 0, from which on every packet's
// presentation stamp is its decode stamp (the count: none).
std::size_t StampedAtDecodeFrom(const std::vector<TPacketStamps>& aStamps) {
  std::size_t lFrom = aStamps.size();
  while (lFrom > 0 && aStamps[lFrom - 1].Pts == aStamps[lFrom - 1].Dts) --lFrom;
  return lFrom;
}

// Every frame of a video of 30 frames a second read forward in order, with
// one decoder thread or the automatic count: the times it comes at.
std::vector<std::int64_t> TimesReadForward(const std::string& aPath, std::int32_t aThreads,
                                           TyrnVideoFrameExtractor* aExtractor = nullptr) {
  TyrnVideoFrameExtractor lOwn(nullptr, aThreads);
  TyrnVideoFrameExtractor& lExtractor = aExtractor != nullptr ? *aExtractor : lOwn;
  std::vector<std::int64_t> lTimes;
  EXPECT_TRUE(lExtractor.Startup());
  EXPECT_TRUE(lExtractor.Open(aPath, false)) << lExtractor.LastFailedStep();
  if (!lExtractor.FrameInfo().Open) return lTimes;
  do {
    EXPECT_EQ(DeliveredIndex(lExtractor), static_cast<std::int32_t>(lTimes.size())) << "frames out of order";
    lTimes.push_back(lExtractor.FrameInfo().LastSampleTime);
  } while (lExtractor.ReadSample(0, true));
  EXPECT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
  return lTimes;
}

// --- stamps in decode order ---------------------------------------------------

// Clips with B-frames whose presentation stamps are their decode stamps,
// from the start or from their 101st packet on: read forward, every frame
// comes a frame after the one before (within a tenth of a frame), at its
// own time; a seek to a frame's time lands on it.
class ExtractorDecodeOrder : public ::testing::TestWithParam<testfiles::TDecodeOrderClip> {};

TEST_P(ExtractorDecodeOrder, EveryFrameComesAFrameAfterTheOneBefore) {
  const std::string lPath = GetParam().Make();
  const TyrnTestVideoFacts lFacts = yrnInspectTestVideo(lPath);
  ASSERT_GT(lFacts.BFrames, 0);
  ASSERT_EQ(lFacts.Frames, testfiles::cRunClipFrames);
  const std::vector<TPacketStamps> lStamps = PacketStamps(lPath);
  ASSERT_EQ(lStamps.size(), static_cast<std::size_t>(testfiles::cRunClipFrames));
  ASSERT_LE(StampedAtDecodeFrom(lStamps), 101u) << "stamped in decode order from packet " << StampedAtDecodeFrom(lStamps);
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    const std::vector<std::int64_t> lTimes = TimesReadForward(lPath, lThreads, &lExtractor);
    ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(testfiles::cRunClipFrames));
    for (std::size_t i = 1; i < lTimes.size(); ++i) {
      ASSERT_NEAR(static_cast<double>(lTimes[i] - lTimes[i - 1]), kFrame, kFrame / 10.0) << "frame " << i;
      ASSERT_NEAR(static_cast<double>(lTimes[i]), static_cast<double>(Time30(static_cast<std::int32_t>(i))),
                  kFrame / 10.0)
          << "frame " << i;
    }
    for (const std::int32_t i : {1, 29, 30, 31, 47, 100, 101, 102, 103, 131, 150, 178}) {
      ASSERT_TRUE(lExtractor.Seek(Time30(i))) << "frame " << i << ": " << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to frame " << i << "'s time";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorDecodeOrder, ::testing::ValuesIn(testfiles::cDecodeOrderClips),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- long runs out of line --------------------------------------------------------

// Runs of 45 frames 0.7 s ahead, of 60 and 300 frames 60 s ahead, of 5 and
// 60 frames behind, on clips with and without B-frames: read forward, the
// frames after the run come at the clean clip's times and no frame comes
// more than two frame times after the one before; the run's own frames
// come at the clean clip's times as well. A seek to the time of a frame of
// the run (but inside a run behind that holds a key frame), or of the
// frame after it, lands on that frame.
class ExtractorLongRunsOutOfLine : public ::testing::TestWithParam<testfiles::TStampRun> {};

TEST_P(ExtractorLongRunsOutOfLine, TheFramesAfterTheRunComeAtTheirTimes) {
  const testfiles::TStampRun& lRun = GetParam();
  const std::string lPath = testfiles::LongStampRunClip(lRun);
  ASSERT_EQ(yrnInspectTestVideo(lPath).BFrames > 0, lRun.BFrames);
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    const std::vector<std::int64_t> lTimes = TimesReadForward(lPath, lThreads, &lExtractor);
    ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(testfiles::cLongRunClipFrames));
    for (std::size_t i = 1; i < lTimes.size(); ++i) {
      ASSERT_GT(lTimes[i], lTimes[i - 1]) << "frame " << i;
      ASSERT_LE(lTimes[i] - lTimes[i - 1], 2 * kFrame) << "frame " << i;
      ASSERT_EQ(lTimes[i], Time30(static_cast<std::int32_t>(i))) << "frame " << i;
    }
    // Sought: the run's first, middle and last frames and the frame after.
    // Not inside a run behind that holds a key frame: a seek's first frame
    // has no neighbour to tell it is behind.
    const bool lKeyBehind = lRun.Shift < 0 && lRun.Count > 30;
    for (const std::int32_t i : {testfiles::cRunFirst, testfiles::cRunFirst + lRun.Count / 2,
                                 testfiles::cRunFirst + lRun.Count - 1, testfiles::cRunFirst + lRun.Count}) {
      if (lKeyBehind && i < testfiles::cRunFirst + lRun.Count) continue;
      ASSERT_TRUE(lExtractor.Seek(Time30(i))) << "frame " << i << ": " << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to frame " << i << "'s time";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorLongRunsOutOfLine, ::testing::ValuesIn(testfiles::cLongStampRuns),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- a declared rate beyond any camera's ---------------------------------------------

// A container that declares a million frames a second while the frames are
// stamped 1/30 s apart, clean and with runs of frames stamped out of line:
// the description gives the stamps' rate, every frame comes at its time,
// and the decoder reads no more packets ahead than the stamps of the first
// packets need (not the whole file).
TEST(ExtractorDeclaredRate, AMillionFramesASecondIsJudgedByTheStampsAndReadsLittleAhead) {
  const testfiles::TStampRun lRuns[] = {{"two_0_7_s_ahead", true, 2, 0.7}, {"five_60_s_ahead", true, 5, 60.0}};
  for (const testfiles::TStampRun* lRun : {static_cast<const testfiles::TStampRun*>(nullptr), &lRuns[0], &lRuns[1]}) {
    SCOPED_TRACE(lRun != nullptr ? lRun->Name : "clean");
    const std::string lPath = testfiles::MillionPerSecondClip(lRun);
    ASSERT_EQ(DeclaredRate(lPath), 1'000'000.0);
    for (const std::int32_t lThreads : {1, 0}) {
      SCOPED_TRACE(lThreads);
      TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
      const std::vector<std::int64_t> lTimes = TimesReadForward(lPath, lThreads, &lExtractor);
      EXPECT_NEAR(lExtractor.FrameInfo().FrameRate, 30.0f, 0.01f);
      EXPECT_EQ(lExtractor.FrameInfo().FrameDuration, kFrame);
      ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(testfiles::cRunClipFrames));
      for (std::size_t i = 0; i < lTimes.size(); ++i)
        ASSERT_EQ(lTimes[i], Time30(static_cast<std::int32_t>(i))) << "frame " << i;
      // The stamps of the first 32 packets tell the step; a run is judged by
      // the packets the decoder reorders (the whole clip is 180 packets).
      EXPECT_LE(lExtractor.MostPacketsReadAhead(), 40u);
    }
  }
}

// The bytes read ahead are bounded whatever else asks for packets: with the
// bound at one byte no more than one packet is read ahead at a time, and
// every frame still comes (the run of the million-a-second clip needs more
// than that to be judged).
TEST(ExtractorDeclaredRate, TheBytesReadAheadAreBounded) {
  const testfiles::TStampRun lRun{"five_60_s_ahead", true, 5, 60.0};
  const std::string lPath = testfiles::MillionPerSecondClip(&lRun);
  TyrnVideoFrameExtractor lUnbounded(nullptr, 1);
  ASSERT_EQ(TimesReadForward(lPath, 1, &lUnbounded).size(), static_cast<std::size_t>(testfiles::cRunClipFrames));
  ASSERT_GT(lUnbounded.MostPacketsReadAhead(), 1u) << "the clip reads ahead: it shows the bound";
  TyrnVideoFrameExtractor lBounded(nullptr, 1);
  lBounded.SetReadAheadBytes(1);
  EXPECT_EQ(TimesReadForward(lPath, 1, &lBounded).size(), static_cast<std::size_t>(testfiles::cRunClipFrames));
  EXPECT_EQ(lBounded.MostPacketsReadAhead(), 1u);
  EXPECT_LE(lBounded.MostBytesReadAhead(), lUnbounded.MostBytesReadAhead());
}

}  // namespace
}  // namespace yrn
