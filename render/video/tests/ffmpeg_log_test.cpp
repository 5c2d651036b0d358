// FFmpeg's messages through the program's log: routed by the video reader
// itself, the level of each FFmpeg level, lines put together from their
// parts, a normal ride quiet at the default level, a damaged video's error
// logged.
#include "render/video/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "render/video/tests/video_test_files.h"
#include "render/video/video_frame_extractor.h"

namespace yrn {
namespace {

// Catches the program's log and FFmpeg's own level for one test.
class FfmpegLog : public ::testing::Test {
 protected:
  void SetUp() override {
    yrnRouteFfmpegLog();
    fAvLevel = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);  // FFmpeg's default
    yrnSetLogSink([this](TyrnLogLevel aLevel, std::string_view aText) { fLines.emplace_back(aLevel, aText); });
  }
  void TearDown() override {
    yrnSetLogSink({});
    yrnSetLogLevel(TyrnLogLevel::Warning);
    av_log_set_level(fAvLevel);
  }
  std::vector<std::pair<TyrnLogLevel, std::string>> fLines;
  int fAvLevel = AV_LOG_INFO;
};

TEST(FfmpegLogLevels, ErrorsAreErrorsWarningsInformationTheRestDebug) {
  const std::pair<int, TyrnLogLevel> lCases[] = {
      {AV_LOG_PANIC, TyrnLogLevel::Error},   {AV_LOG_FATAL, TyrnLogLevel::Error},
      {AV_LOG_ERROR, TyrnLogLevel::Error},   {AV_LOG_WARNING, TyrnLogLevel::Info},
      {AV_LOG_INFO, TyrnLogLevel::Debug},    {AV_LOG_VERBOSE, TyrnLogLevel::Debug},
      {AV_LOG_DEBUG, TyrnLogLevel::Debug},   {AV_LOG_TRACE, TyrnLogLevel::Debug}};
  for (const auto& [lAv, lLevel] : lCases) EXPECT_EQ(yrnFfmpegLogLevel(lAv), lLevel) << lAv;
}

// The video reader routes FFmpeg's log by itself: a program that makes one
// needs no call of its own. Run in a fresh copy of the test program (a
// death test of the "threadsafe" style starts the program anew), where
// nothing routed the log before.
TEST(FfmpegLogRouting, TheVideoReaderRoutesItByItsOwnCall) {
  const std::string lStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::string> lLines;
        yrnSetLogSink([&](TyrnLogLevel, std::string_view aText) { lLines.emplace_back(aText); });
        av_log_set_level(AV_LOG_INFO);
        av_log(nullptr, AV_LOG_ERROR, "before the reader\n");  // to standard error, FFmpeg's own way
        const bool lQuietBefore = lLines.empty();
        TyrnVideoFrameExtractor lReader;
        av_log(nullptr, AV_LOG_ERROR, "after the reader\n");
        const bool lRouted = lLines == std::vector<std::string>{"FFmpeg: after the reader"};
        std::exit(lQuietBefore && lRouted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "before the reader");
  GTEST_FLAG_SET(death_test_style, lStyle);
}

TEST_F(FfmpegLog, PartsMakeOneLineAndTheLevelsFilter) {
  av_log(nullptr, AV_LOG_ERROR, "broken packet %d", 5);
  EXPECT_TRUE(fLines.empty());  // the line is not over yet
  av_log(nullptr, AV_LOG_ERROR, " of stream 0\n");
  av_log(nullptr, AV_LOG_WARNING, "odd timestamps\n");  // information: below the default level
  av_log(nullptr, AV_LOG_INFO, "stream info\n");
  ASSERT_EQ(fLines.size(), 1u);
  EXPECT_EQ(fLines[0], std::make_pair(TyrnLogLevel::Error, std::string("FFmpeg: broken packet 5 of stream 0")));

  yrnSetLogLevel(TyrnLogLevel::Debug);
  av_log(nullptr, AV_LOG_WARNING, "odd timestamps\n");
  av_log(nullptr, AV_LOG_INFO, "stream info\n");
  av_log(nullptr, AV_LOG_VERBOSE, "below FFmpeg's own level\n");
  ASSERT_EQ(fLines.size(), 3u);
  EXPECT_EQ(fLines[1], std::make_pair(TyrnLogLevel::Info, std::string("FFmpeg: odd timestamps")));
  EXPECT_EQ(fLines[2], std::make_pair(TyrnLogLevel::Debug, std::string("FFmpeg: stream info")));
}

TEST_F(FfmpegLog, ANormalRideIsQuietAndADamagedVideoSaysWhy) {
  TyrnTestVideoParams lParams;
  lParams.FrameCount = 60;
  const std::string lGood = testfiles::Video("x264.mp4", lParams);
  TyrnVideoFrameExtractor lExtractor;
  ASSERT_TRUE(lExtractor.Startup());
  ASSERT_TRUE(lExtractor.Open(lGood, false)) << lExtractor.LastFailedStep();
  ASSERT_TRUE(lExtractor.Seek(0));
  int lFrames = 0;
  while (lExtractor.ReadSample(0, true)) ++lFrames;
  EXPECT_GE(lFrames, 59);
  lExtractor.Close();
  EXPECT_TRUE(fLines.empty()) << fLines.front().second;

  // The first half of the file: its index (at the end) is missing.
  std::string lBytes;
  {
    std::ifstream lIn(lGood, std::ios::binary);
    lBytes.assign(std::istreambuf_iterator<char>(lIn), {});
  }
  const std::filesystem::path lCut = testfiles::Folder() / "cut.mp4";
  std::ofstream(lCut, std::ios::binary) << lBytes.substr(0, lBytes.size() / 2);
  EXPECT_FALSE(lExtractor.Open(lCut.string(), false));
  ASSERT_FALSE(fLines.empty());
  for (const auto& [lLevel, lText] : fLines) {
    EXPECT_EQ(lLevel, TyrnLogLevel::Error) << lText;
    EXPECT_TRUE(lText.starts_with("FFmpeg: ")) << lText;
  }
}

}  // namespace
}  // namespace yrn
