// The decoder on the files riders bring: every frame reached by a seek to
// its own time on open GOPs, HEVC, AVI with B-frames, variable frame times
// and a late start (each file first shown to have its property), the last
// frames, the display matrix, data that ends before the duration, stamps
// out of line, and seeks into the pauses of a variable-rate clip.
#include "render/video/video_frame_extractor.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "render/video/testing/test_video_inspector.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"
#include "ridedata/media/media_utils.h"

namespace yrn {
namespace {

using testfiles::DeliveredIndex;
using testfiles::WrittenTime;

constexpr std::int64_t kSecond = 10'000'000;
constexpr const char* kOpenGop264 = "b-adapt=0:bframes=3:b-pyramid=normal:open-gop=1:keyint=60";

std::string Describe(const TyrnTestVideoFacts& f) {
  std::ostringstream lOut;
  lOut << f.CodecName << ": " << f.Frames << " frames, " << f.BFrames << " B, open GOP " << f.OpenGop << ", start "
       << f.StartTime << ", duration " << f.Duration << ", last packet " << f.LastPacketTime << ", matrix "
       << f.HasDisplayMatrix << " " << f.MatrixRotation << (f.MatrixMirrored ? " mirrored" : "");
  return lOut.str();
}


struct TExactCase {
  const char* Name;  // the file's name: its container
  TyrnTestVideoParams Params;
  // The property the file stands for, read from the file.
  std::function<bool(const TyrnTestVideoFacts&)> Property;
};

void PrintTo(const TExactCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

TyrnTestVideoParams OpenGop264() {
  TyrnTestVideoParams p;
  p.FrameCount = 300;
  p.Gop = 60;
  p.EncoderOptions = {{"x264-params", kOpenGop264}};
  return p;
}

TyrnTestVideoParams OpenGopHevc() {
  TyrnTestVideoParams p;
  p.Codec = TyrnTestVideoCodec::Hevc;
  p.FrameCount = 150;
  p.Gop = 30;
  return p;
}

TyrnTestVideoParams Mpeg4BFramesAvi() {
  TyrnTestVideoParams p;
  p.Codec = TyrnTestVideoCodec::Mpeg4;
  p.BFrames = 2;
  p.FrameCount = 150;
  p.Gop = 30;
  return p;
}

// A phone's clock: about 30 frames a second with jitter and a dropped frame
// now and then, reordered as the open-GOP file; the media header declares
// a duration one frame short of the last frame's time.
TyrnTestVideoParams VariableRate264() {
  TyrnTestVideoParams p = OpenGop264();
  p.FrameCount = 200;
  std::int64_t lTime = 0;
  for (std::int32_t i = 0; i < p.FrameCount; ++i) {
    p.FrameTimes.push_back(lTime);
    lTime += 3000 + ((i * 37) % 7 - 3) * 40 + (i % 23 == 22 ? 3000 : 0);
  }
  p.DeclaredDuration = (p.FrameTimes.back() - 3000) * kSecond / yrnTestFrameTimeScale;
  return p;
}

TyrnTestVideoParams LateStart264() {
  TyrnTestVideoParams p;
  p.FrameCount = 60;
  p.Gop = 30;
  for (std::int32_t i = 0; i < p.FrameCount; ++i) p.FrameTimes.push_back(10 * yrnTestFrameTimeScale + i * 3000);
  return p;
}

const TExactCase cExactCases[] = {
    {"x264-open-gop.mp4", OpenGop264(), [](const TyrnTestVideoFacts& f) { return f.BFrames > 0 && f.OpenGop; }},
    {"x265-open-gop.mp4", OpenGopHevc(),
     [](const TyrnTestVideoFacts& f) { return f.CodecName == "hevc" && f.BFrames > 0 && f.OpenGop; }},
    {"mpeg4-b-frames.avi", Mpeg4BFramesAvi(), [](const TyrnTestVideoFacts& f) { return f.BFrames > 0; }},
    {"x264-variable-rate.mp4", VariableRate264(),
     [](const TyrnTestVideoFacts& f) { return f.BFrames > 0 && f.Duration > 0 && f.Duration < f.LastPacketTime; }},
    {"x264-late-start.mp4", LateStart264(), [](const TyrnTestVideoFacts& f) { return f.StartTime == 10 * kSecond; }},
    // Its last frame lies past the duration declared and past the first
    // packet's delay added to the index's last decode time.
    {"x264-wide-gaps.mp4", testfiles::WideGaps264(),
     [](const TyrnTestVideoFacts& f) { return f.BFrames > 0 && f.Duration > 0 && f.Duration < f.LastPacketTime; }},
};

class ExtractorExact : public ::testing::TestWithParam<TExactCase> {
 protected:
  void SetUp() override {
    const TExactCase& c = GetParam();
    fPath = testfiles::Video(c.Name, c.Params);
    const TyrnTestVideoFacts lFacts = yrnInspectTestVideo(fPath);
    ASSERT_TRUE(c.Property(lFacts)) << "the file lacks its property: " << Describe(lFacts);
    ASSERT_EQ(lFacts.Frames, c.Params.FrameCount);
    ASSERT_TRUE(fExtractor.Startup());
    ASSERT_TRUE(fExtractor.Open(fPath, false)) << fExtractor.LastFailedStep();
  }

  std::string fPath;
  TyrnVideoFrameExtractor fExtractor{nullptr, 1};
};

TEST_P(ExtractorExact, FramesComeAtTheTimesTheyWereWrittenWith) {
  const TyrnTestVideoParams& p = GetParam().Params;
  std::vector<std::int64_t> lTimes;
  ASSERT_TRUE(fExtractor.Seek(0));
  do {
    ASSERT_EQ(DeliveredIndex(fExtractor), static_cast<std::int32_t>(lTimes.size()));
    lTimes.push_back(fExtractor.FrameInfo().LastSampleTime);
  } while (fExtractor.ReadSample(0, true));
  EXPECT_EQ(fExtractor.LastResult(), 0) << fExtractor.LastFailedStep();
  ASSERT_EQ(lTimes.size(), static_cast<std::size_t>(p.FrameCount));
  for (std::int32_t i = 0; i < p.FrameCount; ++i)
    ASSERT_NEAR(static_cast<double>(lTimes[i]), static_cast<double>(WrittenTime(p, i)), 1.0) << "frame " << i;
  // The duration reaches past the last frame.
  EXPECT_GT(fExtractor.FrameInfo().Duration, lTimes.back());
}

TEST_P(ExtractorExact, EveryFrameIsReachedByASeekToItsOwnTime) {
  const TyrnTestVideoParams& p = GetParam().Params;
  std::vector<std::int32_t> lOrder(static_cast<std::size_t>(p.FrameCount));
  std::iota(lOrder.begin(), lOrder.end(), 0);
  std::shuffle(lOrder.begin(), lOrder.end(), std::mt19937(41));
  for (const std::int32_t i : lOrder) {
    const std::int64_t lTime = WrittenTime(p, i);
    ASSERT_TRUE(fExtractor.Seek(lTime)) << "frame " << i << ": " << fExtractor.LastFailedStep();
    ASSERT_EQ(DeliveredIndex(fExtractor), i) << "seek to frame " << i << "'s time";
    ASSERT_EQ(fExtractor.FrameInfo().LastSampleTime, lTime);
    // Just after the frame before: the first frame at or after it; after a
    // gap of more than a frame and a half (the wide gaps, a dropped frame),
    // the frame before the gap, which holds the target, and the next read
    // the frame after it.
    if (i > 0) {
      const std::int64_t lGap = lTime - WrittenTime(p, i - 1);
      const std::int64_t lFrameBefore = i > 1 ? WrittenTime(p, i - 1) - WrittenTime(p, i - 2) : lGap;
      const bool lPause = 2 * lGap > 3 * std::max(lFrameBefore, fExtractor.FrameInfo().FrameDuration);
      ASSERT_TRUE(fExtractor.Seek(WrittenTime(p, i - 1) + 1)) << "frame " << i;
      ASSERT_EQ(DeliveredIndex(fExtractor), lPause ? i - 1 : i) << "seek to just after frame " << i - 1;
      if (lPause) {
        ASSERT_TRUE(fExtractor.ReadSample(0, true));
        ASSERT_EQ(DeliveredIndex(fExtractor), i) << "the read after the seek to just after frame " << i - 1;
        ASSERT_EQ(fExtractor.FrameInfo().LastSampleTime, lTime);
      }
    }
  }
  // Past the last frame, below the duration: the last frame, no wrap.
  const std::int64_t lLast = WrittenTime(p, p.FrameCount - 1);
  ASSERT_LT(lLast + 1, fExtractor.FrameInfo().Duration);
  ASSERT_TRUE(fExtractor.Seek(lLast + 1));
  EXPECT_EQ(DeliveredIndex(fExtractor), p.FrameCount - 1);
  EXPECT_EQ(fExtractor.LastResult(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ExtractorExact, ::testing::ValuesIn(cExactCases), [](const auto& aInfo) {
  std::string lName = aInfo.param.Name;
  std::replace_if(lName.begin(), lName.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  return lName;
});

// Frame threads hold frames back, and the first frame after a seek comes
// only after several packets: the open GOP's leading frames still land.
TEST(ExtractorExactThreads, OpenGopSeeksWithAutomaticThreads) {
  const TyrnTestVideoParams p = OpenGop264();
  TyrnVideoFrameExtractor lExtractor;
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(testfiles::Video("x264-open-gop.mp4", p), false));
  std::mt19937 lRandom(43);
  std::uniform_int_distribution<std::int32_t> lKey(1, p.FrameCount / p.Gop - 1);
  std::uniform_int_distribution<std::int32_t> lAround(-4, 1);
  for (int n = 0; n < 40; ++n) {
    const std::int32_t i = lKey(lRandom) * p.Gop + lAround(lRandom);
    ASSERT_TRUE(lExtractor.Seek(WrittenTime(p, i))) << i;
    ASSERT_EQ(DeliveredIndex(lExtractor), i);
    ASSERT_TRUE(lExtractor.ReadSample(0, true));
    ASSERT_EQ(DeliveredIndex(lExtractor), i + 1);
  }
}

// --- display matrix ---------------------------------------------------------

TEST(ExtractorDisplayTurn, FromTheMatrix) {
  struct TTurnCase {
    double Clockwise;  // av_display_rotation_set's angle
    bool HorizontalFlip;
    bool VerticalFlip;
    std::int32_t Rotation;
    bool Mirrored;
  };
  for (const TTurnCase& c : {
           TTurnCase{0, false, false, 0, false},
           TTurnCase{90, false, false, 90, false},
           TTurnCase{180, false, false, 180, false},
           TTurnCase{270, false, false, 270, false},
           TTurnCase{-90, false, false, 270, false},
           TTurnCase{89.6, false, false, 90, false},
           // Flipped after the turn: the mirror comes first, so the turn runs the other way.
           TTurnCase{0, true, false, 0, true},
           TTurnCase{90, true, false, 270, true},
           TTurnCase{180, true, false, 180, true},
           TTurnCase{270, true, false, 90, true},
           TTurnCase{0, false, true, 180, true},
       }) {
    std::int32_t lMatrix[9];
    av_display_rotation_set(lMatrix, c.Clockwise);
    av_display_matrix_flip(lMatrix, c.HorizontalFlip, c.VerticalFlip);
    std::int32_t lRotation = -1;
    bool lMirrored = !c.Mirrored;
    yrnDisplayTurn(lMatrix, lRotation, lMirrored);
    EXPECT_EQ(lRotation, c.Rotation) << c.Clockwise << " " << c.HorizontalFlip << c.VerticalFlip;
    EXPECT_EQ(lMirrored, c.Mirrored) << c.Clockwise << " " << c.HorizontalFlip << c.VerticalFlip;
  }
  const std::int32_t lSingular[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1 << 30};
  std::int32_t lRotation = -1;
  bool lMirrored = true;
  yrnDisplayTurn(lSingular, lRotation, lMirrored);
  EXPECT_EQ(lRotation, 0);
  EXPECT_FALSE(lMirrored);
}

// A phone clip filmed upright, stored on its side with a matrix that turns
// it a quarter clockwise: the frames stay as stored, the description says
// how to show them.
TEST(ExtractorDisplayTurn, APhoneClipStoredOnItsSideSaysSo) {
  TyrnTestVideoParams p;
  p.Width = 96;  // as shown
  p.Height = 160;
  p.FrameCount = 5;
  p.DisplayRotation = 90;
  const std::string lPath = testfiles::Video("phone-90.mp4", p);
  const TyrnTestVideoFacts lFacts = yrnInspectTestVideo(lPath);
  ASSERT_TRUE(lFacts.HasDisplayMatrix) << Describe(lFacts);
  ASSERT_NEAR(lFacts.MatrixRotation, -90.0, 0.01);  // FFmpeg counts counterclockwise
  TyrnVideoFrameExtractor lExtractor(nullptr, 1);
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(lPath, false));
  const TyrnVideoFrameInfo& lInfo = lExtractor.FrameInfo();
  EXPECT_EQ(lInfo.Rotation, 90);
  EXPECT_FALSE(lInfo.Mirrored);
  EXPECT_EQ(lInfo.Width, 160);
  EXPECT_EQ(lInfo.Height, 96);
  EXPECT_EQ(lInfo.ShownWidth(), 96);
  EXPECT_EQ(lInfo.ShownHeight(), 160);
  // The next video without a matrix stands as stored.
  TyrnTestVideoParams lPlain;
  lPlain.FrameCount = 5;
  ASSERT_TRUE(lExtractor.Open(testfiles::Video("plain-5.mp4", lPlain), false));
  EXPECT_EQ(lInfo.Rotation, 0);
  EXPECT_EQ(lInfo.ShownWidth(), 160);
}

// --- data that ends early -------------------------------------------------------

// A file made for streaming (index first) cut at half: it still declares
// its whole duration. The first read or seek into the missing part says
// where the data ends; the frames before it still read.
class ExtractorCut : public ::testing::Test {
 protected:
  void SetUp() override {
    TyrnTestVideoParams p;
    p.FrameCount = 120;
    p.Gop = 30;
    p.Textured = true;  // the bytes spread over the frames
    p.MuxerOptions = {{"movflags", "+faststart"}};
    const std::string lWhole = testfiles::Video("streaming.mp4", p);
    fPath = (testfiles::Folder() / "streaming-cut.mp4").string();
    std::filesystem::copy_file(lWhole, fPath, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(fPath, std::filesystem::file_size(lWhole) / 2);
    for (std::int32_t i = 0; i < p.FrameCount; ++i) fTimes.push_back(WrittenTime(p, i));
    ASSERT_TRUE(fExtractor.Startup());
    ASSERT_TRUE(fExtractor.Open(fPath, false)) << fExtractor.LastFailedStep();
    ASSERT_GT(fExtractor.FrameInfo().Duration, fTimes.back());
  }
  // The step of data that ends after the frame at aLastTime.
  std::string EndsAt(std::int64_t aLastTime) const {
    return "TyrnVideoFrameExtractor.ReadSample (file ends at " +
           yrnMediaTimeToStr(aLastTime + fExtractor.FrameInfo().FrameDuration) + ")";
  }

  std::string fPath;
  std::vector<std::int64_t> fTimes;
  TyrnVideoFrameExtractor fExtractor{nullptr, 1};
};

TEST_F(ExtractorCut, ReadingIntoTheMissingPartSaysWhereTheDataEnds) {
  std::int32_t lFrames = 1;
  while (fExtractor.ReadSample(0, true)) {
    ASSERT_EQ(DeliveredIndex(fExtractor), lFrames);
    ++lFrames;
  }
  ASSERT_GT(lFrames, 30);
  ASSERT_LT(lFrames, 100);
  EXPECT_EQ(fExtractor.LastResult(), AVERROR_EOF);
  EXPECT_EQ(fExtractor.LastResult(), yrnVideoResultDataEnds);
  EXPECT_EQ(fExtractor.LastFailedStep(), EndsAt(fTimes[lFrames - 1]));
  // The last frame stays the picture; reading stays failed.
  EXPECT_EQ(DeliveredIndex(fExtractor), lFrames - 1);
  EXPECT_FALSE(fExtractor.ReadSample(0, true));
  // A seek further into the missing part does not clear it; one before the end does.
  EXPECT_FALSE(fExtractor.Seek(fTimes[110]));
  EXPECT_EQ(fExtractor.LastResult(), AVERROR_EOF);
  ASSERT_TRUE(fExtractor.Seek(fTimes[lFrames / 2]));
  EXPECT_EQ(fExtractor.LastResult(), 0);
  EXPECT_TRUE(fExtractor.LastFailedStep().empty());
  EXPECT_EQ(DeliveredIndex(fExtractor), lFrames / 2);
  ASSERT_TRUE(fExtractor.ReadSample(0, true));
  EXPECT_EQ(DeliveredIndex(fExtractor), lFrames / 2 + 1);
  // The last frame there is reached by a seek to its time.
  ASSERT_TRUE(fExtractor.Seek(fTimes[lFrames - 1]));
  EXPECT_EQ(DeliveredIndex(fExtractor), lFrames - 1);
}

TEST_F(ExtractorCut, ASeekIntoTheMissingPartSaysWhereTheDataEnds) {
  EXPECT_FALSE(fExtractor.Seek(fTimes[100]));
  EXPECT_EQ(fExtractor.LastResult(), AVERROR_EOF);
  const std::string lStep = fExtractor.LastFailedStep();
  EXPECT_EQ(lStep.rfind("TyrnVideoFrameExtractor.ReadSample (file ends at 00:00:0", 0), 0u) << lStep;
  // The frame shown is the last one there, the end is where it ends.
  const std::int32_t lLast = DeliveredIndex(fExtractor);
  ASSERT_GT(lLast, 30);
  ASSERT_LT(lLast, 100);
  EXPECT_EQ(fExtractor.FrameInfo().LastSampleTime, fTimes[lLast]);
  EXPECT_EQ(lStep, EndsAt(fTimes[lLast]));
  // The frames before it still read.
  for (const std::int32_t i : {0, lLast / 2, lLast - 1, lLast}) {
    ASSERT_TRUE(fExtractor.Seek(fTimes[i])) << i << ": " << fExtractor.LastFailedStep();
    EXPECT_EQ(DeliveredIndex(fExtractor), i);
  }
}

}  // namespace
}  // namespace yrn

namespace yrn {
namespace {

// --- files cut short, with frame threads --------------------------------------

// A cut file as riders bring it (a download stopped at 99 %, an AVI file
// whose data ends at half its header's frames), read with one decoder
// thread, two (frame threads hand the last packets' damage back at the
// decoder's drain) or the automatic count: every frame there is reached by
// a seek to its own time, a seek past the cut gives the last frame with
// the damage reported, and seeks before it work again.
struct TCutCase {
  const char* Name;
  std::function<std::string()> File;
  std::int32_t Threads;
  std::int32_t MinFrames;  // frames there at least (of 300 at 30 a second)
  std::int32_t MaxFrames;
};

void PrintTo(const TCutCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

const TCutCase cCutCases[] = {
    {"mp4_99_automatic_threads", testfiles::Mp4CutAt99, 0, 280, 299},
    {"mp4_99_two_threads", testfiles::Mp4CutAt99, 2, 280, 299},
    {"mp4_99_one_thread", testfiles::Mp4CutAt99, 1, 280, 299},
    {"avi_half_automatic_threads", testfiles::AviCutAtHalf, 0, 150, 150},
    {"avi_half_one_thread", testfiles::AviCutAtHalf, 1, 150, 150},
};

using testfiles::Time30;

class ExtractorCutFiles : public ::testing::TestWithParam<TCutCase> {
 protected:
  void SetUp() override {
    fPath = GetParam().File();
    // The frames there, read forward by one decoder thread.
    TyrnVideoFrameExtractor lReader(nullptr, 1);
    ASSERT_TRUE(lReader.Startup());
    ASSERT_TRUE(lReader.Open(fPath, false)) << lReader.LastFailedStep();
    do {
      ASSERT_EQ(DeliveredIndex(lReader), fFrames);
      ++fFrames;
    } while (lReader.ReadSample(0, true));
    ASSERT_GE(fFrames, GetParam().MinFrames);
    ASSERT_LE(fFrames, GetParam().MaxFrames);
    ASSERT_TRUE(fExtractor.Startup());
    ASSERT_TRUE(fExtractor.Open(fPath, false)) << fExtractor.LastFailedStep();
  }
  std::string EndsAt(std::int32_t aLastFrame) const {
    return "TyrnVideoFrameExtractor.ReadSample (file ends at " +
           yrnMediaTimeToStr(Time30(aLastFrame) + fExtractor.FrameInfo().FrameDuration) + ")";
  }

  std::string fPath;
  std::int32_t fFrames = 0;
  TyrnVideoFrameExtractor fExtractor{nullptr, GetParam().Threads};
};

TEST_P(ExtractorCutFiles, TheDurationIsTheWholeFilesAndTheCutIsReported) {
  EXPECT_EQ(fExtractor.FrameInfo().Duration, Time30(300));
  EXPECT_EQ(fExtractor.FrameInfo().FrameCount, 300);
  // Reading forward to the cut.
  std::int32_t lRead = 1;
  while (fExtractor.ReadSample(0, true)) ++lRead;
  EXPECT_EQ(lRead, fFrames);
  EXPECT_EQ(fExtractor.LastResult(), yrnVideoResultDataEnds);
  EXPECT_EQ(fExtractor.LastFailedStep(), EndsAt(fFrames - 1));
  EXPECT_EQ(DeliveredIndex(fExtractor), fFrames - 1);
}

TEST_P(ExtractorCutFiles, EveryFrameThereIsReachedAndASeekPastTheCutGivesTheLastOne) {
  std::vector<std::int32_t> lOrder(static_cast<std::size_t>(fFrames));
  std::iota(lOrder.begin(), lOrder.end(), 0);
  std::shuffle(lOrder.begin(), lOrder.end(), std::mt19937(47));
  for (const std::int32_t i : lOrder) {
    ASSERT_TRUE(fExtractor.Seek(Time30(i))) << "frame " << i << ": " << fExtractor.LastFailedStep();
    ASSERT_EQ(DeliveredIndex(fExtractor), i) << "seek to frame " << i << "'s time";
  }
  // Past the cut, and again (the first failure does not stop the next).
  for (const std::int32_t lPast : {299, fFrames + 1, 298}) {
    SCOPED_TRACE(lPast);
    EXPECT_FALSE(fExtractor.Seek(Time30(lPast)));
    EXPECT_EQ(fExtractor.LastResult(), yrnVideoResultDataEnds);
    EXPECT_EQ(fExtractor.LastFailedStep(), EndsAt(fFrames - 1));
    EXPECT_EQ(DeliveredIndex(fExtractor), fFrames - 1);
    EXPECT_EQ(fExtractor.FrameInfo().LastSampleTime, Time30(fFrames - 1));
  }
  // Before the cut all works again.
  ASSERT_TRUE(fExtractor.Seek(Time30(fFrames / 2))) << fExtractor.LastFailedStep();
  EXPECT_EQ(DeliveredIndex(fExtractor), fFrames / 2);
  EXPECT_EQ(fExtractor.LastResult(), 0);
  ASSERT_TRUE(fExtractor.ReadSample(0, true));
  EXPECT_EQ(DeliveredIndex(fExtractor), fFrames / 2 + 1);
}

INSTANTIATE_TEST_SUITE_P(Files, ExtractorCutFiles, ::testing::ValuesIn(cCutCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// An AVI file with B-frames cut inside its data: its last frames come out
// of the decoder's drain with guessed times. Whichever way its end is
// reached, by reading forward or by seeks past it (one decoder thread or
// the automatic count), the last frame has one time and the end reported
// is one.
TEST(ExtractorCutAvi, OneLastTimeAndOneEndWhicheverWayTheyAreReached) {
  const std::string lPath = testfiles::AviWithBFramesCut();
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lReader(nullptr, lThreads);
    ASSERT_TRUE(lReader.Startup());
    ASSERT_TRUE(lReader.Open(lPath, false)) << lReader.LastFailedStep();
    std::int64_t lPrevious = -1;
    do {
      ASSERT_GT(lReader.FrameInfo().LastSampleTime, lPrevious);
      lPrevious = lReader.FrameInfo().LastSampleTime;
    } while (lReader.ReadSample(0, true));
    ASSERT_EQ(lReader.LastResult(), yrnVideoResultDataEnds);
    const std::int64_t lLast = lReader.FrameInfo().LastSampleTime;
    const std::string lEnd = lReader.LastFailedStep();
    ASSERT_GT(lLast, 4 * kSecond);
    ASSERT_LT(lLast, 6 * kSecond);
    EXPECT_EQ(lEnd, "TyrnVideoFrameExtractor.ReadSample (file ends at " +
                        yrnMediaTimeToStr(lLast + lReader.FrameInfo().FrameDuration) + ")");
    const std::int64_t F = lReader.FrameInfo().FrameDuration;
    TyrnVideoFrameExtractor lSeeker(nullptr, lThreads);
    ASSERT_TRUE(lSeeker.Startup());
    ASSERT_TRUE(lSeeker.Open(lPath, false)) << lSeeker.LastFailedStep();
    for (const std::int64_t lTarget : {lLast + F, lLast + 3 * F, 8 * kSecond, lLast + 2 * F}) {
      SCOPED_TRACE(lTarget);
      EXPECT_FALSE(lSeeker.Seek(lTarget));
      EXPECT_EQ(lSeeker.FrameInfo().LastSampleTime, lLast);
      EXPECT_EQ(lSeeker.LastResult(), yrnVideoResultDataEnds);
      EXPECT_EQ(lSeeker.LastFailedStep(), lEnd);
    }
    // The last frame by a seek to a time it covers, then reading on.
    for (const std::int64_t lTarget : {lLast, lLast + F / 2}) {
      SCOPED_TRACE(lTarget);
      ASSERT_TRUE(lSeeker.Seek(lTarget)) << lSeeker.LastFailedStep();
      EXPECT_EQ(lSeeker.FrameInfo().LastSampleTime, lLast);
      EXPECT_FALSE(lSeeker.ReadSample(0, true));
      EXPECT_EQ(lSeeker.FrameInfo().LastSampleTime, lLast);
      EXPECT_EQ(lSeeker.LastFailedStep(), lEnd);
    }
  }
}

// --- time stamps out of line ------------------------------------------------

// A clip with frames stamped out of line by a muxing tool (0.7 s and 60 s
// ahead, three frames behind their neighbours): read forward or sought at
// each frame's time, every frame comes at the time it was written with, the
// three included.
TEST(ExtractorStampsOutOfLine, EveryFrameComesAtItsOwnTime) {
  const std::string lPath = testfiles::StampsOutOfLine();
  const TyrnTestVideoParams p = testfiles::ThreeHundredAt30();
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    std::int32_t lIndex = 0;
    do {
      ASSERT_EQ(DeliveredIndex(lExtractor), lIndex);
      ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, WrittenTime(p, lIndex)) << "frame " << lIndex;
      ++lIndex;
    } while (lExtractor.ReadSample(0, true));
    EXPECT_EQ(lIndex, p.FrameCount);
    EXPECT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
    // Sought around the three, and every seventh frame elsewhere.
    for (std::int32_t i = 1; i < p.FrameCount; ++i) {
      const auto lNear = [i](std::int32_t aFrame) { return std::abs(i - aFrame) <= 3; };
      if (i % 7 != 0 && !lNear(testfiles::cAheadFrame) && !lNear(testfiles::cFarAheadFrame) &&
          !lNear(testfiles::cBehindFrame))
        continue;
      const std::int64_t lTime = WrittenTime(p, i);
      ASSERT_TRUE(lExtractor.Seek(lTime)) << "frame " << i << ": " << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to frame " << i << "'s time";
      ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, lTime);
      ASSERT_TRUE(lExtractor.Seek(WrittenTime(p, i - 1) + 1)) << "frame " << i;
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to just after frame " << i - 1;
    }
  }
}

// Runs of frames stamped out of line (2 and 5 frames 0.7 s and 60 s ahead,
// a frame behind, a lone frame ahead), on clips with and without B-frames:
// read forward with one decoder thread or the automatic count, every frame
// comes at the time of the clean clip's frame, the run's frames at theirs as
// well; a seek to the time of each frame around the run lands on it.
class ExtractorRunsOutOfLine : public ::testing::TestWithParam<testfiles::TStampRun> {};

TEST_P(ExtractorRunsOutOfLine, EveryFrameComesAtTheCleanClipsTime) {
  using testfiles::cRunFirst;
  const std::string lPath = testfiles::StampRunClip(GetParam());
  const TyrnTestVideoFacts lFacts = yrnInspectTestVideo(lPath);
  ASSERT_EQ(lFacts.BFrames > 0, GetParam().BFrames) << Describe(lFacts);
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    TyrnVideoFrameExtractor lExtractor(nullptr, lThreads);
    ASSERT_TRUE(lExtractor.Startup());
    ASSERT_TRUE(lExtractor.Open(lPath, false)) << lExtractor.LastFailedStep();
    std::int32_t lIndex = 0;
    do {
      ASSERT_EQ(DeliveredIndex(lExtractor), lIndex);
      ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, Time30(lIndex)) << "frame " << lIndex;
      ++lIndex;
    } while (lExtractor.ReadSample(0, true));
    EXPECT_EQ(lIndex, testfiles::cRunClipFrames);
    EXPECT_EQ(lExtractor.LastResult(), 0) << lExtractor.LastFailedStep();
    for (std::int32_t i = cRunFirst - 3; i < cRunFirst + GetParam().Count + 3; ++i) {
      ASSERT_TRUE(lExtractor.Seek(Time30(i))) << "frame " << i << ": " << lExtractor.LastFailedStep();
      ASSERT_EQ(DeliveredIndex(lExtractor), i) << "seek to frame " << i << "'s time";
      ASSERT_EQ(lExtractor.FrameInfo().LastSampleTime, Time30(i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExtractorRunsOutOfLine, ::testing::ValuesIn(testfiles::cStampRuns),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- pauses of a variable-rate clip ----------------------------------------------

// A seek into a pause of 1, 3 or 10 s (a phone that stopped filming): the
// frame before the pause, whose time holds the target, comes, and the next
// read delivers the frame after the pause, then the frames after it in
// order. A target a frame or less before the frame after the pause gets
// that frame, as a seek between two frames of a constant rate does.
class ExtractorPauses : public ::testing::TestWithParam<testfiles::TPause> {};

TEST_P(ExtractorPauses, ASeekIntoThePauseDeliversTheFrameBeforeItAndTheNextReadTheFrameAfter) {
  const testfiles::TPause& lPause = GetParam();
  const TyrnTestVideoParams p = testfiles::PausesClip();
  TyrnVideoFrameExtractor lExtractor(nullptr, 1);
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(testfiles::Video("x264-pauses.mp4", p), false)) << lExtractor.LastFailedStep();
  const std::int32_t lBefore = lPause.After;
  const std::int64_t lFrom = WrittenTime(p, lBefore);
  const std::int64_t lTo = WrittenTime(p, lBefore + 1);
  const std::int64_t F = lExtractor.FrameInfo().FrameDuration;
  ASSERT_NEAR(static_cast<double>(F), kSecond / 30.0, 1.0);
  ASSERT_NEAR(static_cast<double>(lTo - lFrom), static_cast<double>(lPause.Length + F), 1.0);
  struct TTarget {
    std::int64_t Time;
    std::int32_t Frame;  // the frame delivered
  };
  for (const TTarget t : {TTarget{lFrom + 1, lBefore}, TTarget{lFrom + lPause.Length / 3, lBefore},
                          TTarget{lTo - 2 * F, lBefore}, TTarget{lTo - F, lBefore + 1}, TTarget{lTo, lBefore + 1}}) {
    SCOPED_TRACE(t.Time);
    ASSERT_TRUE(lExtractor.Seek(t.Time)) << lExtractor.LastFailedStep();
    EXPECT_EQ(DeliveredIndex(lExtractor), t.Frame);
    EXPECT_EQ(lExtractor.FrameInfo().LastSampleTime, WrittenTime(p, t.Frame));
    for (std::int32_t i = t.Frame + 1; i <= lBefore + 3; ++i) {
      ASSERT_TRUE(lExtractor.ReadSample(0, true));
      EXPECT_EQ(DeliveredIndex(lExtractor), i);
      EXPECT_EQ(lExtractor.FrameInfo().LastSampleTime, WrittenTime(p, i));
    }
  }
  // A read towards a target after the pause, after such a seek: the frame
  // that target asks for.
  ASSERT_TRUE(lExtractor.Seek(lFrom + lPause.Length / 2));
  ASSERT_TRUE(lExtractor.ReadSample(WrittenTime(p, lBefore + 2), false));
  EXPECT_EQ(DeliveredIndex(lExtractor), lBefore + 2);
}

INSTANTIATE_TEST_SUITE_P(Clip, ExtractorPauses, ::testing::ValuesIn(testfiles::cPauses),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace yrn
