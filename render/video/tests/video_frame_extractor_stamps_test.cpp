// The decoder's frame times on files whose stamps are not presentation
// stamps in line: stamps in decode order (from the start, or from where a
// muxer had none left), long runs of frames stamped out of line, and a
// container that declares a million frames a second. Each file is first
// shown to have its property.
#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/video/testing/test_video_inspector.h"
#include "render/video/testing/test_video_writer.h"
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

// --- gaps and steps of stretches in decode order ------------------------------

// What FFmpeg's own decoding loop (one thread) tells of each frame, in the
// order the frames come out: the index its picture carries, its best-effort
// stamp and the decode stamp of the packet that let it out (100 ns, from
// the stream's start; -1: none).
struct TFfmpegFrame {
  std::int32_t Index;
  std::int64_t BestEffort;
  std::int64_t Clock;
};

std::vector<TFfmpegFrame> FfmpegFrames(const std::string& aPath) {
  std::vector<TFfmpegFrame> lFrames;
  AVFormatContext* lFormat = nullptr;
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) return lFrames;
  const AVCodec* lCodec = nullptr;
  const int lVideo = avformat_find_stream_info(lFormat, nullptr) >= 0
                         ? av_find_best_stream(lFormat, AVMEDIA_TYPE_VIDEO, -1, -1, &lCodec, 0)
                         : -1;
  AVCodecContext* lDecoder = lVideo >= 0 ? avcodec_alloc_context3(lCodec) : nullptr;
  AVPacket* lPacket = av_packet_alloc();
  AVFrame* lFrame = av_frame_alloc();
  if (lDecoder != nullptr &&
      avcodec_parameters_to_context(lDecoder, lFormat->streams[lVideo]->codecpar) >= 0) {
    lDecoder->thread_count = 1;
    lDecoder->pkt_timebase = lFormat->streams[lVideo]->time_base;
    if (avcodec_open2(lDecoder, lCodec, nullptr) >= 0) {
      const AVRational lBase = lFormat->streams[lVideo]->time_base;
      const auto lTime = [&](std::int64_t aStamp) {
        return aStamp == AV_NOPTS_VALUE ? -1 : av_rescale_q(aStamp, lBase, AVRational{1, 10'000'000});
      };
      const auto lReceive = [&] {
        while (avcodec_receive_frame(lDecoder, lFrame) == 0) {
          lFrames.push_back({yrnReadTestFrameIndex(lFrame->data[0], lFrame->linesize[0], lFrame->width, lFrame->height),
                             lTime(lFrame->best_effort_timestamp), lTime(lFrame->pkt_dts)});
          av_frame_unref(lFrame);
        }
      };
      while (av_read_frame(lFormat, lPacket) >= 0) {
        if (lPacket->stream_index == lVideo) avcodec_send_packet(lDecoder, lPacket);
        av_packet_unref(lPacket);
        lReceive();
      }
      avcodec_send_packet(lDecoder, nullptr);
      lReceive();
    }
  }
  av_frame_free(&lFrame);
  av_packet_free(&lPacket);
  avcodec_free_context(&lDecoder);
  avformat_close_input(&lFormat);
  return lFrames;
}

// Clips with B-frames stamped in decode order, whose frames do not all come
// a declared step apart (a pause of two seconds; frames 1/60 s apart, then
// 1/30 s), in the whole file or in packets 100 to 200: read forward, every
// frame comes at FFmpeg's best-effort time (where that is the decode stamp
// of the packet that let the frame out: not the first frames, nor those of
// the decoder's drain, where FFmpeg takes the frames' own stamps) and at
// the time it was written with; a seek to a frame's time lands on it, also
// after a jump back, and a seek into the pause delivers the frame before
// it, at the time a read shows it.
class ExtractorDecodeOrderGaps : public ::testing::TestWithParam<testfiles::TDecodeOrderGapClip> {};

TEST_P(ExtractorDecodeOrderGaps, EveryFrameComesAtItsBestEffortTimeReadOrSought) {
  const std::string lPath = GetParam().Make();
  const TyrnTestVideoParams lSource = GetParam().Source();
  ASSERT_GT(yrnInspectTestVideo(lPath).BFrames, 0);
  ASSERT_EQ(DeclaredRate(lPath), GetParam().DeclaredRate);
  const std::vector<TPacketStamps> lStamps = PacketStamps(lPath);
  std::size_t lDecodeOrder = 0;
  for (const TPacketStamps& lPacket : lStamps) lDecodeOrder += lPacket.Pts == lPacket.Dts ? 1 : 0;
  ASSERT_GE(lDecodeOrder, 100u) << "packets stamped with their decode stamps";
  const std::vector<TFfmpegFrame> lFfmpeg = FfmpegFrames(lPath);
  ASSERT_GE(lFfmpeg.size(), static_cast<std::size_t>(lSource.FrameCount) - 2);
  // The frames whose best-effort stamp is the clock, by index.
  std::vector<std::int64_t> lBestEffort(static_cast<std::size_t>(lSource.FrameCount), -1);
  // And every frame's that FFmpeg does not drain at the end.
  std::vector<std::int64_t> lOwnOrClock(static_cast<std::size_t>(lSource.FrameCount), -1);
  for (const TFfmpegFrame& lFrame : lFfmpeg) {
    if (lFrame.Index < 0 || lFrame.Index >= lSource.FrameCount || lFrame.Clock < 0) continue;
    lOwnOrClock[static_cast<std::size_t>(lFrame.Index)] = lFrame.BestEffort;
    if (lFrame.BestEffort == lFrame.Clock) lBestEffort[static_cast<std::size_t>(lFrame.Index)] = lFrame.BestEffort;
  }
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    std::vector<std::int64_t> lTimes(static_cast<std::size_t>(lSource.FrameCount), -1);
    std::int32_t lFirst = -1;
    std::int32_t lLast = -1;
    std::int64_t lAnchor = -1;  // a frame FFmpeg times by the clock: ours less its best-effort time
    do {
      const std::int32_t lIndex = DeliveredIndex(lExtractor);
      const std::int64_t lTime = lExtractor.FrameInfo().LastSampleTime;
      ASSERT_GT(lIndex, lLast) << "frames out of order";
      ASSERT_LT(lIndex, lSource.FrameCount);
      lTimes[static_cast<std::size_t>(lIndex)] = lTime;
      lLast = lIndex;
      const std::int64_t lBest = lBestEffort[static_cast<std::size_t>(lIndex)];
      if (lBest >= 0 && lAnchor == -1) lAnchor = lTime - lBest;
      if (lBest >= 0) {
        ASSERT_NEAR(static_cast<double>(lTime), static_cast<double>(lBest + lAnchor), 2.0) << "frame " << lIndex;
      }
      // As written, from the first frame FFmpeg times by the clock (the
      // muxer's edit list drops those stamped before the start); before it
      // at FFmpeg's time (which keeps the frames' own stamps until they run
      // back).
      if (lFirst < 0 && lBest >= 0) lFirst = lIndex;
      if (lFirst < 0) {
        ASSERT_EQ(lTime, lOwnOrClock[static_cast<std::size_t>(lIndex)]) << "frame " << lIndex << ", FFmpeg's time";
      } else {
        ASSERT_NEAR(static_cast<double>(lTime - lTimes[static_cast<std::size_t>(lFirst)]),
                    static_cast<double>(testfiles::WrittenTime(lSource, lIndex) - testfiles::WrittenTime(lSource, lFirst)),
                    kFrame / 10.0)
            << "frame " << lIndex;
      }
    } while (lExtractor.ReadSample(0, true));
    ASSERT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
    ASSERT_GE(lLast, lSource.FrameCount - 2);
    // Seeks, the last first (a jump back into every stretch): to each
    // frame's own time, and into each gap of more than a frame and a half
    // whose middle lies more than a frame before the frame after it (a
    // pause, as the seek tells one).
    for (std::int32_t i = lLast; i >= 0; --i) {
      const std::int64_t lTime = lTimes[static_cast<std::size_t>(i)];
      if (lTime < 0) continue;
      ASSERT_TRUE(lExtractor.Seek(lTime)) << "frame " << i << ": " << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to frame " << i << "'s time " << lTime;
      ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, lTime) << "frame " << i;
      const std::int64_t lNext = i < lLast ? lTimes[static_cast<std::size_t>(i) + 1] : -1;
      const std::int64_t lInside = lTime + (lNext - lTime) / 2;
      if (lNext > lTime + 3 * kFrame / 2 && lNext - lInside > kFrame) {
        ASSERT_TRUE(lExtractor.Seek(lInside)) << lExtractor.LastFailedStep();
        ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek into the gap after frame " << i << ", to " << lInside;
        ASSERT_TRUE(lExtractor.ReadSample(0, true));
        ASSERT_EQ(DeliveredIndex(lExtractor), i + 1) << "the read after the seek into the gap";
        ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, lNext);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorDecodeOrderGaps, ::testing::ValuesIn(testfiles::cDecodeOrderGapClips),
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

// Variable-rate clips with B-frames whose first 32 packets misjudge the
// rate the container declares beyond any camera's: 90000 a second, the
// first 32 frames 55 to 95 ms apart and the rest 25 to 40 ms; a million
// a second, the first 32 a millisecond apart and the rest 1/30 s. Read
// forward, every frame comes at the time it was written with, and the
// frame duration follows the steps of the frames lately (not those of the
// first 32).
TEST(ExtractorDeclaredRate, ARateJudgedFromTheFirstStampsGivesWayToTheStampsThatFollow) {
  struct TClip {
    const char* Name;
    std::string Path;
    TyrnTestVideoParams Source;
    double Rate;
    std::int64_t LeastStep;  // 100 ns, of the frames after the first 32
    std::int64_t MostStep;
  };
  const TClip lClips[] = {
      {"90000_a_second", testfiles::Video("x264-b3-slow-first.mp4", testfiles::SlowFirstFrames()),
       testfiles::SlowFirstFrames(), 90000.0, 250'000, 400'000},
      {"a_million_a_second", testfiles::MillisecondFirstFramesClip(), testfiles::MillisecondFirstFrames(), 1'000'000.0,
       kFrame, kFrame + 1},
  };
  for (const TClip& lClip : lClips) {
    SCOPED_TRACE(lClip.Name);
    ASSERT_EQ(DeclaredRate(lClip.Path), lClip.Rate);
    ASSERT_GT(yrnInspectTestVideo(lClip.Path).BFrames, 0);
    for (const std::int32_t lThreads : {1, 0}) {
      SCOPED_TRACE(lThreads);
      TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
      ASSERT_TRUE(lExtractor.Startup());
      ASSERT_TRUE(lExtractor.Open(lClip.Path, false)) << lExtractor.LastFailedStep();
      std::int32_t lCount = 0;
      do {
        const std::int32_t lIndex = DeliveredIndex(lExtractor);
        ASSERT_EQ(lIndex, lCount) << "frames out of order";
        ASSERT_NEAR(static_cast<double>(lExtractor.FrameInfo().LastSampleTime),
                    static_cast<double>(testfiles::WrittenTime(lClip.Source, lIndex)), 2.0)
            << "frame " << lIndex;
        if (lIndex >= 40) {
          ASSERT_GE(lExtractor.FrameInfo().FrameDuration, lClip.LeastStep) << "frame " << lIndex;
          ASSERT_LE(lExtractor.FrameInfo().FrameDuration, lClip.MostStep) << "frame " << lIndex;
        }
        ++lCount;
      } while (lExtractor.ReadSample(0, true));
      EXPECT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
      EXPECT_EQ(lCount, lClip.Source.FrameCount);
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

// --- decode stamps that begin before zero ------------------------------------------

// The frame a time asks for among aFrames (in the order they come; times
// rising): the last at or before it, the first before any.
std::size_t FrameAt(const std::vector<std::int64_t>& aTimes, std::int64_t aTime) {
  std::size_t i = 0;
  while (i + 1 < aTimes.size() && aTimes[i + 1] <= aTime) ++i;
  return i;
}

// H.264 and HEVC clips with three B-frames between references stamped in
// decode order as remuxing tools leave them, their decode stamps beginning
// before zero: every frame, the first too, comes at FFmpeg's best-effort
// time (from the stream's start) but those FFmpeg drains at the end (their
// own decode stamps, behind the frames before: here a step after the frame
// before), read forward; a seek to each frame's time, the last first,
// lands on it at that time; so does the open's seek that resumes a ride.
class ExtractorDecodeStampsBelowZero : public ::testing::TestWithParam<TyrnTestVideoCodec> {};

TEST_P(ExtractorDecodeStampsBelowZero, EveryFrameComesAtFfmpegsTimeReadSoughtOrResumed) {
  const std::string lPath = testfiles::DecodeStampsBelowZero(GetParam());
  ASSERT_GT(yrnInspectTestVideo(lPath).BFrames, 0);
  const std::vector<TPacketStamps> lStamps = PacketStamps(lPath);
  ASSERT_FALSE(lStamps.empty());
  ASSERT_LT(lStamps.front().Dts, 0) << "decode stamps begin before zero";
  ASSERT_EQ(StampedAtDecodeFrom(lStamps), 0u) << "every packet carries its decode stamp";
  const std::vector<TFfmpegFrame> lFfmpeg = FfmpegFrames(lPath);
  ASSERT_GE(lFfmpeg.size(), 170u);
  // FFmpeg's frames and the times they are due at.
  std::vector<std::int64_t> lDue;
  for (const TFfmpegFrame& lFrame : lFfmpeg)
    lDue.push_back(lFrame.Clock >= 0 ? lFrame.BestEffort : lDue.back() + kFrame);
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    std::size_t n = 0;
    do {
      ASSERT_LT(n, lFfmpeg.size());
      ASSERT_EQ(DeliveredIndex(lExtractor), lFfmpeg[n].Index) << "frame " << n << " in turn";
      ASSERT_NEAR(static_cast<double>(lExtractor.FrameInfo().LastSampleTime), static_cast<double>(lDue[n]), 2.0)
          << "frame " << lFfmpeg[n].Index;
      ++n;
    } while (lExtractor.ReadSample(0, true));
    ASSERT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
    ASSERT_EQ(n, lFfmpeg.size());
    for (std::size_t i = lFfmpeg.size(); i-- > 0;) {
      ASSERT_TRUE(lExtractor.Seek(lDue[i])) << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), lFfmpeg[i].Index) << "seek to " << lDue[i];
      ASSERT_NEAR(static_cast<double>(lExtractor.FrameInfo().LastSampleTime), static_cast<double>(lDue[i]), 2.0);
    }
    // The open and the seek that resumes a ride, at a frame's time and
    // between two frames a step apart.
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{31},
                                std::size_t{100}, lFfmpeg.size() - 4}) {
      for (const std::int64_t lAt : {lDue[i], lDue[i] + kFrame / 2}) {
        // (not into a gap of more than a frame and a half: the frame before
        // it holds the target, see ExtractorDecodeOrderGaps)
        if (lAt != lDue[i] && lDue[i + 1] - lDue[i] > 3 * kFrame / 2) continue;
        TyrnVideoFrameExtractor lResumed(nullptr, lThreads);
        ASSERT_TRUE(lResumed.Startup());
        ASSERT_TRUE(lResumed.Open(lPath, false)) << lResumed.LastFailedStep();
        ASSERT_TRUE(lResumed.Seek(lAt)) << lResumed.LastFailedStep();
        const std::size_t lDueThere = lAt == lDue[i] ? i : FrameAt(lDue, lAt) + 1;
        ASSERT_EQ(DeliveredIndex(lResumed), lFfmpeg[lDueThere].Index) << "resumed at " << lAt;
        ASSERT_NEAR(static_cast<double>(lResumed.FrameInfo().LastSampleTime), static_cast<double>(lDue[lDueThere]), 2.0);
        ASSERT_TRUE(lResumed.ReadSample(0, true));
        ASSERT_EQ(DeliveredIndex(lResumed), lFfmpeg[lDueThere + 1].Index) << "the read after resuming at " << lAt;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorDecodeStampsBelowZero,
                         ::testing::Values(TyrnTestVideoCodec::H264, TyrnTestVideoCodec::Hevc),
                         [](const auto& aInfo) { return aInfo.param == TyrnTestVideoCodec::Hevc ? "hevc" : "h264"; });

// Clips stamped in decode order with a pause of two seconds before their
// last one to four frames: those come a step apart (the drain's frames
// too, not the pause apart), and the video ends a step or two after the
// last (not the reorder depth in pauses); a seek to each of them lands on
// it.
class ExtractorDecodeOrderPauseAtTheEnd : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ExtractorDecodeOrderPauseAtTheEnd, TheLastFramesComeAStepApart) {
  const std::int32_t lLastFrames = GetParam();
  const std::string lPath = testfiles::PauseBeforeTheEndInDecodeOrder(lLastFrames);
  const TyrnTestVideoParams lSource = testfiles::PauseBeforeTheEndWithBFrames(lLastFrames);
  ASSERT_GT(yrnInspectTestVideo(lPath).BFrames, 0);
  ASSERT_EQ(StampedAtDecodeFrom(PacketStamps(lPath)), 0u) << "every packet carries its decode stamp";
  const std::int32_t lAfter = lSource.FrameCount - lLastFrames;  // the first frame after the pause
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    std::vector<std::int64_t> lTimes(static_cast<std::size_t>(lSource.FrameCount), -1);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    std::int64_t lBefore = -1;
    do {
      const std::int32_t lIndex = DeliveredIndex(lExtractor);
      ASSERT_GE(lIndex, 0);
      ASSERT_LT(lIndex, lSource.FrameCount);
      lTimes[static_cast<std::size_t>(lIndex)] = lExtractor.FrameInfo().LastSampleTime;
      ASSERT_GT(lExtractor.FrameInfo().LastSampleTime, lBefore) << "frame " << lIndex;
      lBefore = lExtractor.FrameInfo().LastSampleTime;
    } while (lExtractor.ReadSample(0, true));
    ASSERT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
    ASSERT_GE(lTimes[static_cast<std::size_t>(lAfter) - 1], 0);
    for (std::int32_t i = lAfter + 1; i < lSource.FrameCount; ++i) {
      ASSERT_GE(lTimes[static_cast<std::size_t>(i)], 0) << "frame " << i;
      ASSERT_NEAR(static_cast<double>(lTimes[static_cast<std::size_t>(i)] - lTimes[static_cast<std::size_t>(i) - 1]),
                  kFrame, kFrame / 10.0)
          << "frame " << i;
    }
    const std::int64_t lLast = lTimes.back();
    EXPECT_GT(lExtractor.FrameInfo().Duration, lLast);
    EXPECT_LE(lExtractor.FrameInfo().Duration, lLast + 3 * kFrame) << "the video ends after its last frame";
    for (std::int32_t i = lSource.FrameCount - 1; i >= lAfter - 1; --i) {
      ASSERT_TRUE(lExtractor.Seek(lTimes[static_cast<std::size_t>(i)])) << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to frame " << i << "'s time";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorDecodeOrderPauseAtTheEnd, ::testing::Values(1, 2, 3, 4),
                         [](const auto& aInfo) { return "the_last_" + std::to_string(aInfo.param); });

// Clips whose packets are decoded a microsecond after one another (the
// container declares a million frames a second), the pictures' times in
// their composition offsets, H.264 and HEVC: the index's key-frame times
// are those decode stamps, so the demuxer's seek lands past most targets.
// A seek to a frame's FFmpeg time (a hundred, in a shuffled order) lands
// on that frame; a jump back from the last frame to 2 s shows the first
// frame at or after it and the reads after it go on from it. Among them a
// clip whose first frames come a millisecond apart, the rest 1/30 s.
TEST(ExtractorDeclaredRate, SeeksOnAMillionFramesASecondLandOnFfmpegsFrames) {
  for (const std::string& lPath : {testfiles::MillionPerSecondClip(nullptr), testfiles::MillionPerSecondHevcClip(),
                                   testfiles::MillisecondFirstFramesClip()}) {
    SCOPED_TRACE(lPath);
    ASSERT_EQ(DeclaredRate(lPath), 1'000'000.0);
    const std::vector<TPacketStamps> lStamps = PacketStamps(lPath);
    ASSERT_GE(lStamps.size(), static_cast<std::size_t>(testfiles::cRunClipFrames));
    for (std::size_t i = 1; i < lStamps.size(); ++i) ASSERT_EQ(lStamps[i].Dts - lStamps[i - 1].Dts, 3) << "a microsecond";
    const std::vector<TFfmpegFrame> lFfmpeg = FfmpegFrames(lPath);
    ASSERT_EQ(lFfmpeg.size(), lStamps.size());
    std::vector<std::int64_t> lDue;
    for (const TFfmpegFrame& lFrame : lFfmpeg) lDue.push_back(lFrame.BestEffort);
    for (const std::int32_t lThreads : {1, 0}) {
      SCOPED_TRACE(lThreads);
      TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
      ASSERT_TRUE(lExtractor.Startup());
      ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
      std::uint32_t lSeed = 81;
      for (std::int32_t n = 0; n < 100; ++n) {
        lSeed = lSeed * 1103515245u + 12345u;
        const std::size_t i = (lSeed >> 8) % lFfmpeg.size();
        ASSERT_TRUE(lExtractor.Seek(lDue[i])) << lExtractor.LastFailedStep();
        ASSERT_EQ(DeliveredIndex(lExtractor), lFfmpeg[i].Index) << "seek to " << lDue[i];
        ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, lDue[i]);
      }
      ASSERT_TRUE(lExtractor.Seek(lDue.back()));
      ASSERT_EQ(DeliveredIndex(lExtractor), lFfmpeg.back().Index);
      constexpr std::int64_t kBack = 20'000'000;
      // The first frame at or after it (a seek's answer).
      const std::size_t lThere = lDue[FrameAt(lDue, kBack)] < kBack ? FrameAt(lDue, kBack) + 1 : FrameAt(lDue, kBack);
      ASSERT_TRUE(lExtractor.Seek(kBack)) << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), lFfmpeg[lThere].Index) << "the jump back to 2 s";
      for (std::size_t i = lThere + 1; i < lThere + 30; ++i) {
        ASSERT_TRUE(lExtractor.ReadSample(0, true));
        ASSERT_EQ(DeliveredIndex(lExtractor), lFfmpeg[i].Index) << "read after the jump back";
      }
    }
  }
}

}  // namespace
}  // namespace yrn
