/*
 * Tests TyrnVideoFrameExtractor against small generated clips, covering opening, reading forward,
 * seeking by time, frame counts, refused files, buffer growth, hardware delivery through a fake
 * provider, and damaged input. Clips come from testfiles::Video, which writes each named clip
 * once. The delivered frame is identified by DeliveredIndex, which reads an index out of the
 * delivered pixels rather than relying on time stamps. Every test calls Startup before Open and
 * expects Open itself to deliver the first frame; ReadSample then steps or skips forward, and Seek
 * lands on the first frame at or after a time. End of file shows as a false return with LastResult
 * 0, while a failure leaves LastFailedStep naming the step.
 */
#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "render/video/testing/fake_video_hardware.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"
#include "ridedata/media/media_utils.h"

namespace yrn {
namespace {

// Clips here have 60 frames unless a test sets its own count, and indices and time lists are
// checked against this number.
constexpr std::int32_t kFrames = 60;

// The usual route video: libx264 with B-frames, 160 x 96, 60 frames.
std::string X264Mp4() {
  TyrnTestVideoParams lParams;
  lParams.FrameCount = kFrames;
  return testfiles::Video("x264.mp4", lParams);
}

using testfiles::DeliveredIndex;

// Written in binary mode so that the fake media files hold exactly aText, with no line-end
// translation.
void WriteText(const std::filesystem::path& aPath, const std::string& aText) {
  std::ofstream lOut(aPath, std::ios::binary);
  lOut << aText;
}

// One container case: the file name handed to testfiles::Video and the codec it is written with.
struct ContainerCase {
  const char* Name;
  TyrnTestVideoCodec Codec;
};

// gtest parameter names may hold only letters, digits and underscores, so "x264.mp4" becomes
// "x264_mp4".
std::string CaseName(const ::testing::TestParamInfo<ContainerCase>& aInfo) {
  std::string lName = aInfo.param.Name;
  std::replace(lName.begin(), lName.end(), '.', '_');
  return lName;
}

class ExtractorContainer : public ::testing::TestWithParam<ContainerCase> {
 protected:
  // The ASSERTs stop the test at once if the extractor cannot start or open, and the message
  // carries LastFailedStep to show which step failed.
  void SetUp() override {
    TyrnTestVideoParams lParams;
    lParams.FrameCount = kFrames;
    lParams.Codec = GetParam().Codec;
    fPath = testfiles::Video(GetParam().Name, lParams);
    ASSERT_TRUE(fExtractor.Startup());
    ASSERT_TRUE(fExtractor.Open(fPath, false)) << fExtractor.LastFailedStep();
  }

  // Times of every frame, from one forward pass (the targets of the seeks:
  // containers round time stamps their own way).
  std::vector<std::int64_t> ForwardTimes() {
    std::vector<std::int64_t> lTimes;
    // Seeking to 0 first makes the list start at frame 0 wherever the extractor stood, including
    // after the end of the file.
    EXPECT_TRUE(fExtractor.Seek(0));
    // A do-while because the seek has already delivered frame 0, so its time is taken before the
    // first ReadSample; each ReadSample(0, true) then brings the next frame until it returns
    // false.
    do {
      // Each delivered index must equal the position in the list, so any skipped or repeated frame
      // fails here.
      EXPECT_EQ(DeliveredIndex(fExtractor), static_cast<std::int32_t>(lTimes.size()));
      lTimes.push_back(fExtractor.FrameInfo().LastSampleTime);
    } while (fExtractor.ReadSample(0, true));
    // A false ReadSample with LastResult 0 is a plain end of file; a nonzero result would mean a
    // failed decode.
    EXPECT_EQ(fExtractor.LastResult(), 0) << fExtractor.LastFailedStep();
    return lTimes;
  }

  // Kept so that a test can close the extractor and open the same file again.
  std::string fPath;
  // One decoder thread keeps these quick on a busy machine; the program's
  // automatic threads are seeked by ExtractorThreads below.
  TyrnVideoFrameExtractor fExtractor{nullptr, 1};
};

TEST_P(ExtractorContainer, OpenDescribesTheVideoAndDeliversTheFirstFrame) {
  const TyrnVideoFrameInfo& lInfo = fExtractor.FrameInfo();
  EXPECT_TRUE(lInfo.Open);
  EXPECT_FALSE(lInfo.HardwareFrames);
  EXPECT_FALSE(lInfo.PaddedLuma);
  EXPECT_EQ(lInfo.FrameFormat, yrnFrameFormatI420);
  EXPECT_EQ(lInfo.Width, 160);
  EXPECT_EQ(lInfo.Height, 96);
  EXPECT_EQ(lInfo.DefaultStride, 160u);
  // The generated clips run at 30000/1001 frames a second.
  EXPECT_NEAR(lInfo.FrameRate, 30000.0 / 1001.0, 1e-3);
  // 60 frames of 1001/30000 s; ASF keeps milliseconds.
  EXPECT_NEAR(static_cast<double>(lInfo.Duration), 60 * 333666.7, 20000.0);
  // Containers round the duration differently, so the count is allowed to be off by one frame.
  EXPECT_NEAR(static_cast<double>(lInfo.FrameCount), 60, 1);
  // 1001/30000 s in units of 100 ns (ten million a second) is 333666.7.
  EXPECT_NEAR(static_cast<double>(lInfo.FrameDuration), 333667, 6000);
  // The first read after the open delivers frame 0, although its time lies
  // before the open's target of 1.
  EXPECT_EQ(lInfo.LastSampleTime, 0);
  EXPECT_EQ(DeliveredIndex(fExtractor), 0);
  // The frame data is expected to start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lInfo.FrameData) % 16, 0u);
}

TEST_P(ExtractorContainer, ReadingForwardYieldsEveryIndexInOrder) {
  const auto lTimes = ForwardTimes();
  ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(kFrames));
  // Presentation times must rise strictly in delivery order.
  for (std::size_t i = 1; i < lTimes.size(); ++i) EXPECT_GT(lTimes[i], lTimes[i - 1]);
  // The end of the file is not a failure, and stays the end.
  EXPECT_FALSE(fExtractor.ReadSample(0, true));
  EXPECT_EQ(fExtractor.LastResult(), 0);
  // After the end FrameData is null, yet LastSampleTime keeps the last frame's time.
  EXPECT_EQ(fExtractor.FrameInfo().FrameData, nullptr);
  EXPECT_EQ(fExtractor.FrameInfo().LastSampleTime, lTimes.back());
}

TEST_P(ExtractorContainer, SeeksToRandomFramesAndJustBeforeThemDeliverThatFrame) {
  const auto lTimes = ForwardTimes();
  ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(kFrames));
  // A fixed seed makes the 200 picks the same on every run, so a failing pick can be repeated.
  std::mt19937 lRandom(18);
  std::uniform_int_distribution<std::int32_t> lPick(0, kFrames - 1);
  for (int n = 0; n < 200; ++n) {
    const std::int32_t i = lPick(lRandom);
    ASSERT_TRUE(fExtractor.Seek(lTimes[i])) << i;
    ASSERT_EQ(DeliveredIndex(fExtractor), i) << "seek to frame " << i;
    ASSERT_EQ(fExtractor.FrameInfo().LastSampleTime, lTimes[i]);
    // One unit before a frame's time must still land on that frame rather than on the one before
    // it.
    ASSERT_TRUE(fExtractor.Seek(lTimes[i] - 1)) << i;
    ASSERT_EQ(DeliveredIndex(fExtractor), i) << "seek to just before frame " << i;
  }
}

TEST_P(ExtractorContainer, ReadWithoutNextSkipsToTheTarget) {
  const auto lTimes = ForwardTimes();
  ASSERT_TRUE(fExtractor.Seek(0));
  // With next false the extractor decodes forward to the first frame at or after the target: from
  // frame 0 it skips straight to frame 10.
  ASSERT_TRUE(fExtractor.ReadSample(lTimes[10], false));
  EXPECT_EQ(DeliveredIndex(fExtractor), 10);
  // A target one unit before frame 20's time still yields frame 20.
  ASSERT_TRUE(fExtractor.ReadSample(lTimes[20] - 1, false));
  EXPECT_EQ(DeliveredIndex(fExtractor), 20);
  // With next the very next frame comes, whatever the target says.
  ASSERT_TRUE(fExtractor.ReadSample(lTimes[40], true));
  EXPECT_EQ(DeliveredIndex(fExtractor), 21);
  // A target past the last frame runs into the end.
  EXPECT_FALSE(fExtractor.ReadSample(lTimes.back() + 1, false));
  EXPECT_EQ(fExtractor.LastResult(), 0);
}

TEST_P(ExtractorContainer, NegativeAndWrappedSeeks) {
  const auto lTimes = ForwardTimes();
  const std::int64_t lDuration = fExtractor.FrameInfo().Duration;
  ASSERT_TRUE(fExtractor.Seek(lTimes[30]));
  // A negative target is expected to give frame 0.
  ASSERT_TRUE(fExtractor.Seek(-5'000'000));
  EXPECT_EQ(DeliveredIndex(fExtractor), 0);
  // 1.5 durations: half the duration.
  ASSERT_TRUE(fExtractor.Seek(lDuration + lDuration / 2));
  const auto lExpected = std::lower_bound(lTimes.begin(), lTimes.end(), lDuration / 2) - lTimes.begin();
  EXPECT_EQ(DeliveredIndex(fExtractor), lExpected);
  // Exactly one duration wraps to 0 and so gives frame 0.
  ASSERT_TRUE(fExtractor.Seek(lDuration));
  EXPECT_EQ(DeliveredIndex(fExtractor), 0);
}

TEST_P(ExtractorContainer, SeekWorksAfterTheEndOfFile) {
  ForwardTimes();
  // The file is now at its end, and the following ForwardTimes must start over from there.
  EXPECT_FALSE(fExtractor.ReadSample(0, true));
  const auto lTimes = ForwardTimes();  // seeks to 0 after the end
  ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(kFrames));
  EXPECT_FALSE(fExtractor.ReadSample(0, true));
  ASSERT_TRUE(fExtractor.Seek(lTimes[5]));
  EXPECT_EQ(DeliveredIndex(fExtractor), 5);
}

TEST_P(ExtractorContainer, SampleCountersKeepCountingAcrossCloseAndOpen) {
  // The open has read at least one sample to deliver frame 0.
  const std::int64_t lAfterOpen = fExtractor.FrameInfo().SamplesRead;
  EXPECT_GE(lAfterOpen, 1);
  ASSERT_TRUE(fExtractor.ReadSample(0, true));
  ASSERT_TRUE(fExtractor.ReadSample(0, true));
  // Each successful ReadSample(0, true) adds exactly one to the counter.
  EXPECT_EQ(fExtractor.FrameInfo().SamplesRead, lAfterOpen + 2);
  fExtractor.Close();
  EXPECT_FALSE(fExtractor.FrameInfo().Open);
  // Close leaves the counter as it was instead of resetting it.
  EXPECT_EQ(fExtractor.FrameInfo().SamplesRead, lAfterOpen + 2);
  ASSERT_TRUE(fExtractor.Open(fPath, false));
  // Reopening reads at least one more sample, so the count has grown by at least one beyond the
  // two reads.
  EXPECT_GE(fExtractor.FrameInfo().SamplesRead, lAfterOpen + 3);
  // SamplesRead2 is expected to keep in step with SamplesRead.
  EXPECT_EQ(fExtractor.FrameInfo().SamplesRead, fExtractor.FrameInfo().SamplesRead2);
}

// Every test above runs once for each of these six container and codec pairs, named through
// CaseName.
INSTANTIATE_TEST_SUITE_P(Containers, ExtractorContainer,
                         ::testing::Values(ContainerCase{"x264.mp4", TyrnTestVideoCodec::H264},
                                           ContainerCase{"x264.m4v", TyrnTestVideoCodec::H264},
                                           ContainerCase{"mpeg4.mp4", TyrnTestVideoCodec::Mpeg4},
                                           ContainerCase{"mpeg4.m4v", TyrnTestVideoCodec::Mpeg4},
                                           ContainerCase{"wmv2.wmv", TyrnTestVideoCodec::Wmv2},
                                           ContainerCase{"mpeg4.avi", TyrnTestVideoCodec::Mpeg4}),
                         CaseName);

// Frame threads (one per core) hold frames back; a seek flushes them.
TEST(ExtractorThreads, SeeksWithAutomaticThreadsDeliverThatFrame) {
  TyrnTestVideoParams lParams;
  lParams.FrameCount = kFrames;
  // Default construction, unlike the fixture's one decoder thread, leaves the decoder's thread
  // count automatic.
  TyrnVideoFrameExtractor lExtractor;
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(testfiles::Video("x264.mp4", lParams), false));
  // The list starts with the frame the open delivered; each read appends the next frame's time.
  std::vector<std::int64_t> lTimes{lExtractor.FrameInfo().LastSampleTime};
  while (lExtractor.ReadSample(0, true)) {
    ASSERT_EQ(DeliveredIndex(lExtractor), static_cast<std::int32_t>(lTimes.size()));
    lTimes.push_back(lExtractor.FrameInfo().LastSampleTime);
  }
  ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(kFrames));
  std::mt19937 lRandom(5);
  std::uniform_int_distribution<std::int32_t> lPick(0, kFrames - 1);
  for (int n = 0; n < 40; ++n) {
    const std::int32_t i = lPick(lRandom);
    // Odd iterations aim one unit before the frame, even ones at its exact time.
    ASSERT_TRUE(lExtractor.Seek(lTimes[i] - (n % 2))) << i;
    ASSERT_EQ(DeliveredIndex(lExtractor), i);
    // The read right after a seek must give i + 1, proving that no frame held back from before the
    // seek comes out. At the last frame the read returns false instead.
    ASSERT_TRUE(lExtractor.ReadSample(0, true) || i == kFrames - 1);
    if (i < kFrames - 1) {
      ASSERT_EQ(DeliveredIndex(lExtractor), i + 1);
    }
  }
}

// --- frame count and duration -------------------------------------------

struct CountCase {
  // Duration in units of 100 ns.
  std::int64_t Duration;
  float Rate;
  std::int64_t Count;
  // Expected length of one frame in units of 100 ns.
  std::int64_t FrameDuration;
};

TEST(ExtractorFrameCount, FromTheDurationAndRate) {
  const float k2997 = 30000.0f / 1001.0f;
  for (const CountCase& c : {
           CountCase{600'000'000, k2997, 1798, 333'704},   // 60 s at 29.97/s
           // Single precision: 6e8 x 30 / 1e7 comes to 1799.9999.
           CountCase{600'000'000, 30.0f, 1799, 333'518},
           CountCase{100'000, k2997, 0, 333'666},          // shorter than a frame
           CountCase{0, k2997, 0, 333'666},                // no duration
           CountCase{0, 25.0f, 0, 400'000},
           CountCase{400'000, 25.0f, 1, 400'000},
       }) {
    // The -1 starting values show that both outputs are written in every case, including the zero
    // ones.
    std::int64_t lCount = -1, lFrame = -1;
    // The expected values show how the results are formed. The count is Duration × Rate / 10 000
    // 000, truncated. The frame length is Duration / Count, truncated (6e8 / 1798 = 333704), or 10
    // 000 000 / Rate when the count is 0 (25/s gives 400000).
    yrnVideoFrameCount(c.Duration, c.Rate, lCount, lFrame);
    EXPECT_EQ(lCount, c.Count) << c.Duration << " at " << c.Rate;
    EXPECT_EQ(lFrame, c.FrameDuration) << c.Duration << " at " << c.Rate;
  }
}

// --- opening ---------------------------------------------------------------

class ExtractorOpen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fExtractor.Startup()); }
  // Same name and parameters as X264Mp4, so Video returns the file already written instead of
  // throwing on a parameter clash.
  static std::string Mp4() { return testfiles::Video("x264.mp4", Params()); }
  static TyrnTestVideoParams Params() {
    TyrnTestVideoParams lParams;
    lParams.FrameCount = kFrames;
    return lParams;
  }
  TyrnVideoFrameExtractor fExtractor;
};

TEST_F(ExtractorOpen, FilesThatAreNoRouteVideoFailAtTheOpenStep) {
  const auto lDir = testfiles::Folder();
  const auto lTarget = Mp4();
  // An HLS playlist and an ffconcat script, each named .mp4 and each pointing at a real clip.
  // Following either would reach a playable video, yet the open is expected to refuse them.
  WriteText(lDir / "playlist.mp4",
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + lTarget +
                "\n#EXT-X-ENDLIST\n");
  WriteText(lDir / "concat.mp4", "ffconcat version 1.0\nfile '" + lTarget + "'\n");
  WriteText(lDir / "empty.mp4", "");
  for (const std::string& lName : {(lDir / "playlist.mp4").string(), (lDir / "concat.mp4").string(),
                                  (lDir / "empty.mp4").string(), (lDir / "missing.mp4").string(), std::string()}) {
    // The cases are the playlist, the concat script, an empty file, a missing file and an empty
    // name. Each must fail at the MediaOpen step and leave the description cleared (not open,
    // width 0).
    EXPECT_FALSE(fExtractor.Open(lName, false)) << lName;
    EXPECT_EQ(fExtractor.LastFailedStep(), "TyrnVideoFrameExtractor.MediaOpen(" + lName + ")");
    EXPECT_FALSE(fExtractor.FrameInfo().Open);
    EXPECT_EQ(fExtractor.FrameInfo().Width, 0);
  }
  // A route video still opens afterwards.
  EXPECT_TRUE(fExtractor.Open(lTarget, false));
}

TEST_F(ExtractorOpen, ANameWithAColonIsAFile) {
  const auto lDir = testfiles::Folder();
  // FFmpeg reads a "name:" prefix as a protocol, so a folder called "http:" and a file name
  // holding a colon check that the path is opened as a plain file.
  std::filesystem::create_directories(lDir / "http:");
  const auto lName = (lDir / "http:" / "ride:1.mp4").string();
  std::filesystem::copy_file(Mp4(), lName, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(fExtractor.Open(lName, false)) << fExtractor.LastFailedStep();
  EXPECT_EQ(DeliveredIndex(fExtractor), 0);
}

TEST_F(ExtractorOpen, AVideoWiderThan8192PixelsIsRefused) {
  TyrnTestVideoParams lParams;
  // 8208 is just over the 8192-pixel limit the test expects to be enforced.
  lParams.Width = 8208;
  lParams.Height = 16;
  lParams.FrameCount = 1;
  const auto lName = testfiles::Video("wide.mp4", lParams);
  EXPECT_FALSE(fExtractor.Open(lName, false));
  EXPECT_EQ(fExtractor.LastFailedStep(), "TyrnVideoFrameExtractor.MediaOpen(" + lName + ")");
  // A capacity of 0 shows that the refused open allocated no frame buffer.
  EXPECT_EQ(fExtractor.BufferCapacity(), 0u);
}

TEST_F(ExtractorOpen, TheFrameBufferGrowsPerVideoAndNeverShrinks) {
  TyrnTestVideoParams lSmall;
  lSmall.Width = 64;
  lSmall.Height = 48;
  lSmall.FrameCount = 5;
  const auto lSmallName = testfiles::Video("small.mp4", lSmall);
  ASSERT_TRUE(fExtractor.Open(lSmallName, false));
  const std::size_t lFirst = fExtractor.BufferCapacity();
  // A 64 × 48 I420 frame needs 64 × 48 × 1.5 = 4608 bytes.
  EXPECT_EQ(lFirst, 64u * 48 * 3 / 2);
  const std::uint8_t* lOld = fExtractor.FrameInfo().FrameData;
  ASSERT_NE(lOld, nullptr);

  ASSERT_TRUE(fExtractor.Open(Mp4(), false));
  const std::size_t lBig = fExtractor.BufferCapacity();
  // 160 × 96 × 1.5 = 23040 bytes.
  EXPECT_EQ(lBig, 160u * 96 * 3 / 2);
  // A copy of the description taken before the growth still points at
  // memory of the decoder.
  EXPECT_EQ(yrnReadTestFrameIndex(lOld, 64, 64, 48), 0);

  ASSERT_TRUE(fExtractor.Open(lSmallName, false));
  // Going back to the small clip keeps the 23040-byte capacity, because the buffer never shrinks.
  EXPECT_EQ(fExtractor.BufferCapacity(), lBig);
  EXPECT_EQ(DeliveredIndex(fExtractor), 0);
  EXPECT_EQ(fExtractor.FrameInfo().Width, 64);
}

TEST_F(ExtractorOpen, AVideoWithoutFramesOpensButCannotSeek) {
  TyrnTestVideoParams lParams;
  lParams.FrameCount = 0;
  lParams.Codec = TyrnTestVideoCodec::Mpeg4;
  const auto lName = testfiles::Video("noframes.avi", lParams);
  ASSERT_TRUE(fExtractor.Open(lName, false)) << fExtractor.LastFailedStep();
  EXPECT_EQ(fExtractor.FrameInfo().Duration, 0);
  EXPECT_EQ(fExtractor.FrameInfo().FrameCount, 0);
  // With no frames the frame length comes from the rate alone: 10 000 000 / (30000/1001),
  // truncated to 333666.
  EXPECT_EQ(fExtractor.FrameInfo().FrameDuration, 333'666);
  EXPECT_FALSE(fExtractor.Seek(5));
  // Seek refuses on a clip without frames, but LastResult 0 shows this is not recorded as an
  // error.
  EXPECT_EQ(fExtractor.LastResult(), 0);
}

TEST_F(ExtractorOpen, SeekAndReadWithoutAVideoFail) {
  EXPECT_FALSE(fExtractor.Seek(0));
  EXPECT_FALSE(fExtractor.Seek(-1));
  EXPECT_FALSE(fExtractor.ReadSample(0, true));
  fExtractor.Close();  // on a closed extractor: only the result code
  EXPECT_EQ(fExtractor.LastResult(), 0);
}

TEST_F(ExtractorOpen, CloseClearsAFailedState) {
  ASSERT_TRUE(fExtractor.Open(Mp4(), false));
  // Recording a result of -5 puts the extractor in a failed state in which Seek and ReadSample
  // refuse.
  fExtractor.CheckResult(-5, "a step");
  EXPECT_FALSE(fExtractor.Seek(0));
  EXPECT_FALSE(fExtractor.ReadSample(0, true));
  fExtractor.Close();
  // Close resets the result code to 0, and the following Open and Seek work again.
  EXPECT_EQ(fExtractor.LastResult(), 0);
  ASSERT_TRUE(fExtractor.Open(Mp4(), false));
  EXPECT_TRUE(fExtractor.Seek(0));
}

TEST(ExtractorStartup, WithoutAnH264DecoderNothingOpens) {
  TyrnVideoFrameExtractor lExtractor;
  // Replaces the check for an H.264 decoder with one that always reports none. Startup must then
  // fail, and Open after a failed Startup must fail too.
  lExtractor.SetDecoderCheck([] { return false; });
  EXPECT_FALSE(lExtractor.Startup());
  EXPECT_FALSE(lExtractor.Started());
  EXPECT_FALSE(lExtractor.Open(X264Mp4(), false));
}

// The delivered planes are the decoder's own, without conversion.
TEST_F(ExtractorOpen, DeliveredFramesEqualAPlainDecodersPlanes) {
  const auto lName = Mp4();
  // A plain libavformat and libavcodec decode of the same file's stream 0 serves as the reference.
  AVFormatContext* lFormat = nullptr;
  ASSERT_EQ(avformat_open_input(&lFormat, lName.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(lFormat, nullptr), 0);
  const AVStream* lStream = lFormat->streams[0];
  const AVCodec* lCodec = avcodec_find_decoder(lStream->codecpar->codec_id);
  AVCodecContext* lDecoder = avcodec_alloc_context3(lCodec);
  avcodec_parameters_to_context(lDecoder, lStream->codecpar);
  ASSERT_EQ(avcodec_open2(lDecoder, lCodec, nullptr), 0);
  AVPacket* lPacket = av_packet_alloc();
  AVFrame* lFrame = av_frame_alloc();

  ASSERT_TRUE(fExtractor.Open(lName, false));
  const std::int32_t lW = 160, lH = 96;
  // Tightly packed destination planes: a pitch of lW for luma and lW / 2 for each chroma plane.
  std::vector<std::uint8_t> lY(lW * lH), lU(lW / 2 * lH / 2), lV(lU.size());
  int lCompared = 0;
  // Compares the extractor's current frame with the reference frame, row by row and only lW bytes
  // of each row, since linesize may include padding. It then advances the extractor by one so that
  // both move in step.
  auto lCompare = [&] {
    const TyrnVideoFrameInfo& lInfo = fExtractor.FrameInfo();
    ASSERT_NE(lInfo.FrameData, nullptr);
    ASSERT_EQ(lFrame->format, AV_PIX_FMT_YUV420P);
    yrnCopyVideoFrame(lInfo.FrameFormat, lW, lH, lInfo.FrameData, lY.data(), lU.data(), lV.data(), lW, lW / 2,
                      lW / 2, lInfo.PaddedLuma);
    for (int y = 0; y < lH; ++y)
      ASSERT_EQ(0, std::memcmp(&lY[y * lW], lFrame->data[0] + y * lFrame->linesize[0], lW)) << "frame " << lCompared;
    for (int y = 0; y < lH / 2; ++y) {
      ASSERT_EQ(0, std::memcmp(&lU[y * lW / 2], lFrame->data[1] + y * lFrame->linesize[1], lW / 2));
      ASSERT_EQ(0, std::memcmp(&lV[y * lW / 2], lFrame->data[2] + y * lFrame->linesize[2], lW / 2));
    }
    ++lCompared;
    fExtractor.ReadSample(0, true);
  };
  // Ordinary send/receive loop: a packet can yield zero or more frames.
  while (av_read_frame(lFormat, lPacket) >= 0) {
    avcodec_send_packet(lDecoder, lPacket);
    av_packet_unref(lPacket);
    while (avcodec_receive_frame(lDecoder, lFrame) == 0) {
      lCompare();
      av_frame_unref(lFrame);
    }
  }
  // A null packet flushes the reference decoder, which hands over the frames it still holds for
  // reordering.
  avcodec_send_packet(lDecoder, nullptr);
  while (avcodec_receive_frame(lDecoder, lFrame) == 0) {
    lCompare();
    av_frame_unref(lFrame);
  }
  // All 60 frames must have been compared in the same order.
  EXPECT_EQ(lCompared, kFrames);
  av_frame_free(&lFrame);
  av_packet_free(&lPacket);
  avcodec_free_context(&lDecoder);
  avformat_close_input(&lFormat);
}

// --- hardware frames ---------------------------------------------------------

class ExtractorHardware : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fExtractor.Startup()); }
  // Shared with the extractor, so the test can read the fake provider's counters and change its
  // answers.
  std::shared_ptr<TyrnFakeVideoHardware> fHardware = std::make_shared<TyrnFakeVideoHardware>();
  TyrnVideoFrameExtractor fExtractor{fHardware};
};

TEST_F(ExtractorHardware, AnAwareDecoderDeliversIntoTheSharedTexture) {
  ASSERT_TRUE(fExtractor.Open(X264Mp4(), true));
  const TyrnVideoFrameInfo& lInfo = fExtractor.FrameInfo();
  // Hardware delivery leaves FrameData null and reports the fake provider's shared handle with
  // NV12 frames.
  EXPECT_TRUE(lInfo.HardwareFrames);
  EXPECT_EQ(lInfo.SharedHandle, 0x5EEDu);
  EXPECT_EQ(lInfo.FrameFormat, yrnFrameFormatNv12);
  EXPECT_EQ(lInfo.FrameData, nullptr);
  // fDelivered counts deliveries into the texture: one for the open's frame, then one for each
  // read.
  EXPECT_EQ(fHardware->fDelivered, 1);
  ASSERT_TRUE(fExtractor.ReadSample(0, true));
  EXPECT_EQ(fHardware->fDelivered, 2);
  EXPECT_EQ(lInfo.FrameData, nullptr);
  fExtractor.Close();
  // lInfo is a reference, so after Close it shows the cleared handle. Close releases the texture
  // exactly once, and a successful hardware session does not latch software mode.
  EXPECT_EQ(fHardware->fReleases, 1);
  EXPECT_EQ(lInfo.SharedHandle, 0u);
  EXPECT_FALSE(fExtractor.HardwareDisabled());
}

TEST_F(ExtractorHardware, ADecoderThatIsNotAwareFallsBackToSoftwareAndLatches) {
  fHardware->fAware = false;
  ASSERT_TRUE(fExtractor.Open(X264Mp4(), true));
  EXPECT_FALSE(fExtractor.FrameInfo().HardwareFrames);
  EXPECT_NE(fExtractor.FrameInfo().FrameData, nullptr);
  // A provider that is not aware makes the open fall back to software and latches
  // HardwareDisabled.
  EXPECT_TRUE(fExtractor.HardwareDisabled());
  EXPECT_EQ(fHardware->fAttaches, 1);
  // From now on every open is a software open, even with an aware decoder.
  fHardware->fAware = true;
  ASSERT_TRUE(fExtractor.Open(X264Mp4(), true));
  EXPECT_FALSE(fExtractor.FrameInfo().HardwareFrames);
  // fAttaches stays at 1, so once latched the extractor does not even try the provider again.
  EXPECT_EQ(fHardware->fAttaches, 1);
}

TEST_F(ExtractorHardware, NoSharedTextureFallsBackToSoftware) {
  // A zero handle means there is no shared texture, which is also expected to fall back and latch.
  fHardware->fHandle = 0;
  ASSERT_TRUE(fExtractor.Open(X264Mp4(), true));
  EXPECT_FALSE(fExtractor.FrameInfo().HardwareFrames);
  EXPECT_TRUE(fExtractor.HardwareDisabled());
}

TEST_F(ExtractorHardware, AviOpensInSoftware) {
  TyrnTestVideoParams lParams;
  lParams.Codec = TyrnTestVideoCodec::Mpeg4;
  ASSERT_TRUE(fExtractor.Open(testfiles::Video("hw.avi", lParams), true));
  EXPECT_FALSE(fExtractor.FrameInfo().HardwareFrames);
  // An AVI opens in software without attaching, and is expected not to latch.
  EXPECT_EQ(fHardware->fAttaches, 0);
  EXPECT_FALSE(fExtractor.HardwareDisabled());
}

TEST_F(ExtractorHardware, AProviderThatIsNotReadyMeansSoftwareWithoutLatching) {
  fHardware->fReady = false;
  ASSERT_TRUE(fExtractor.Open(X264Mp4(), true));
  EXPECT_FALSE(fExtractor.FrameInfo().HardwareFrames);
  EXPECT_FALSE(fExtractor.HardwareDisabled());
  // A provider that is not ready gives software without an attach and without latching, so a later
  // open can still use hardware.
  EXPECT_EQ(fHardware->fAttaches, 0);
}

TEST_F(ExtractorHardware, AFailedOpenOfAMissingFileLatchesToo) {
  // A failed open with hardware requested latches as well, and the next open of a good file runs
  // in software.
  EXPECT_FALSE(fExtractor.Open((testfiles::Folder() / "missing.mp4").string(), true));
  EXPECT_TRUE(fExtractor.HardwareDisabled());
  ASSERT_TRUE(fExtractor.Open(X264Mp4(), true));
  EXPECT_FALSE(fExtractor.FrameInfo().HardwareFrames);
}

TEST(ExtractorHardwareProgram, TheProgramsProviderIsNeverReady) {
  TyrnVideoFrameExtractor lExtractor;
  ASSERT_TRUE(lExtractor.Startup());
  // The default provider used without an injected one reports no hardware, and that is expected
  // not to latch.
  EXPECT_FALSE(lExtractor.SetupHardware());
  ASSERT_TRUE(lExtractor.Open(X264Mp4(), true));
  EXPECT_FALSE(lExtractor.FrameInfo().HardwareFrames);
  EXPECT_FALSE(lExtractor.HardwareDisabled());
}

}  // namespace
}  // namespace yrn

namespace yrn {
namespace {

// Damaged packets in the middle of a file: the decoder skips what it
// rejects and the read goes on to the end without a failure.
TEST(ExtractorDamage, DamagedPacketsAreSkipped) {
  // MP4 keeps its sample table after the data: the damage hits only frames.
  for (const auto& [lName, lCodec] : {std::pair{"x264.mp4", TyrnTestVideoCodec::H264},
                                      std::pair{"mpeg4.mp4", TyrnTestVideoCodec::Mpeg4}}) {
    TyrnTestVideoParams lParams;
    lParams.FrameCount = kFrames;
    lParams.Codec = lCodec;
    const std::string lSource = testfiles::Video(lName, lParams);
    const std::string lDamaged = (testfiles::Folder() / (std::string("damaged-") + lName)).string();
    std::filesystem::copy_file(lSource, lDamaged, std::filesystem::copy_options::overwrite_existing);
    // The damage covers the middle of the file, from 30% to 60% of its bytes.
    const auto lSize = std::filesystem::file_size(lDamaged);
    {
      std::fstream lFile(lDamaged, std::ios::in | std::ios::out | std::ios::binary);
      std::mt19937 lRandom(7);
      // One random byte every 97 bytes across that span. Seed 7 makes the damage the same on every
      // run.
      for (auto lAt = lSize * 3 / 10; lAt < lSize * 6 / 10; lAt += 97) {
        lFile.seekp(static_cast<std::streamoff>(lAt));
        lFile.put(static_cast<char>(lRandom()));
      }
    }
    // One decoder thread, as in the container fixture.
    TyrnVideoFrameExtractor lExtractor(nullptr, 1);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lDamaged, false)) << lName << ": " << lExtractor.LastFailedStep();
    // Starts at 1 to count the frame Open delivered.
    int lDelivered = 1;
    while (lExtractor.ReadSample(0, true)) ++lDelivered;
    EXPECT_EQ(lExtractor.LastResult(), 0) << lName << ": " << lExtractor.LastFailedStep();
    // More than half of the 60 frames must survive the damage.
    EXPECT_GT(lDelivered, kFrames / 2) << lName;
    // The last frames, after the damage, come through intact.
    ASSERT_TRUE(lExtractor.Seek(lExtractor.FrameInfo().LastSampleTime));
    EXPECT_EQ(DeliveredIndex(lExtractor), kFrames - 1) << lName;
  }
}

}  // namespace
}  // namespace yrn
