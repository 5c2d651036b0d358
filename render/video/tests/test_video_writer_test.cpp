/*
 * Checks the test-video helpers. A frame painted by yrnPaintTestFrame carries an index that
 * yrnReadTestFrameIndex reads back from luma alone, and coloured quadrants land where
 * yrnTestColourArea says. yrnWriteTestVideo throws std::runtime_error for extensions, sizes, frame
 * times, rotations and options it cannot honour. Planes are 4:2:0: full-size luma, and two chroma
 * planes of half width and half height, rounded up.
 */
#include "render/video/testing/test_video_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace yrn {
namespace {

TEST(TestVideoWriter, IndexBlocksReadBackFromThePaintedPicture) {
  // The odd 67x33 size checks that the chroma planes round up, beside even and large sizes.
  for (const auto& [lWidth, lHeight] : {std::pair{64, 48}, {160, 96}, {1920, 1080}, {67, 33}}) {
    TyrnTestVideoParams lParams;
    lParams.Width = lWidth;
    lParams.Height = lHeight;
    lParams.Textured = true;
    // Chroma width rounds up: 67 gives 34 and 33 rows give 17, so each chroma plane holds 34*17 =
    // 578 samples.
    const int lCw = (lWidth + 1) / 2;
    std::vector<std::uint8_t> lY(lWidth * lHeight), lU(lCw * ((lHeight + 1) / 2)), lV(lU.size());
    for (int lIndex : {0, 1, 2, 255, 1234, 0xFFFF}) {
      yrnPaintTestFrame(lIndex, lParams, lY.data(), lWidth, lU.data(), lV.data(), lCw);
      EXPECT_EQ(yrnReadTestFrameIndex(lY.data(), lWidth, lWidth, lHeight), lIndex) << lWidth << "x" << lHeight;
    }
  }
}

// The coloured picture: each quadrant's samples where yrnTestColourArea
// puts it, luma and chroma, the index blocks readable above them.
TEST(TestVideoWriter, ColourQuadrantsArePaintedWhereTheAreaSays) {
  TyrnTestVideoParams lParams;
  lParams.Width = 64;
  lParams.Height = 48;
  lParams.IndexTop = 20;  // rows 20 to 35
  lParams.Colours = true;
  std::vector<std::uint8_t> lY(64 * 48), lU(32 * 24), lV(lU.size());
  yrnPaintTestFrame(77, lParams, lY.data(), 64, lU.data(), lV.data(), 32);
  // The reader is handed the picture from row 20, IndexTop, with the 28 rows left of 48, so the
  // index blocks sit at the top of what it sees.
  EXPECT_EQ(yrnReadTestFrameIndex(lY.data() + 20 * 64, 64, 64, 28), 77);
  EXPECT_EQ(yrnTestColourArea(lParams, 5, 25), -1) << "an index row";
  // The last two points, (31,36) and (32,19), sit on either side of column 32, just below and just
  // above index rows 20 to 35, probing the quadrant edges.
  const struct {
    int X, Y, Area;
  } lPoints[] = {{2, 2, 0}, {40, 4, 1}, {10, 40, 2}, {60, 46, 3}, {31, 36, 2}, {32, 19, 1}};
  for (const auto& p : lPoints) {
    ASSERT_EQ(yrnTestColourArea(lParams, p.X, p.Y), p.Area) << p.X << "," << p.Y;
    const TyrnTestColour& c = yrnTestColours[p.Area];
    EXPECT_EQ(lY[p.Y * 64 + p.X], c.Y) << c.Name;
    // Chroma is half resolution: point (31,36) maps to chroma sample (15,18), offset 18*32+15 =
    // 591.
    EXPECT_EQ(lU[(p.Y / 2) * 32 + p.X / 2], c.U) << c.Name;
    EXPECT_EQ(lV[(p.Y / 2) * 32 + p.X / 2], c.V) << c.Name;
  }
}

TEST(TestVideoWriter, GreyBlocksAreUnreadable) {
  std::vector<std::uint8_t> lY(64 * 48, 128);
  EXPECT_EQ(yrnReadTestFrameIndex(lY.data(), 64, 64, 48), -1);
  // A null luma pointer also gives -1 instead of a read.
  EXPECT_EQ(yrnReadTestFrameIndex(nullptr, 64, 64, 48), -1);
}

TEST(TestVideoWriter, RefusesUnknownExtensionsAndBadSizes) {
  const auto lDir = std::filesystem::temp_directory_path();
  // Default params fail on the .mkv extension alone; below, width 8 fails for mp4.
  EXPECT_THROW(yrnWriteTestVideo((lDir / "x.mkv").string(), {}), std::runtime_error);
  TyrnTestVideoParams lParams;
  lParams.Width = 8;
  EXPECT_THROW(yrnWriteTestVideo((lDir / "x.mp4").string(), lParams), std::runtime_error);
}

TEST(TestVideoWriter, RefusesBadTimesTurnsAndOptions) {
  const auto lDir = std::filesystem::temp_directory_path();
  const std::string lMp4 = (lDir / "zelvo-refused.mp4").string();
  std::vector<TyrnTestVideoParams> lCases(6);
  for (auto& p : lCases) p.FrameCount = 3;
  lCases[0].FrameTimes = {0, 3000};           // one time short
  lCases[1].FrameTimes = {0, 3000, 3000};     // not rising
  lCases[2].DisplayRotation = 45;
  lCases[3].DisplayRotation = 90;
  lCases[3].Width = 66;
  lCases[3].Height = 33;                      // odd: the chroma would not turn
  lCases[4].EncoderOptions = {{"no-such-option", "1"}};
  lCases[5].MuxerOptions = {{"no-such-option", "1"}};
  // The case number is streamed so a failure names the case that did not throw.
  for (std::size_t i = 0; i < lCases.size(); ++i) EXPECT_THROW(yrnWriteTestVideo(lMp4, lCases[i]), std::runtime_error) << i;
  TyrnTestVideoParams lTurnedAvi;
  lTurnedAvi.Codec = TyrnTestVideoCodec::Mpeg4;
  lTurnedAvi.DisplayRotation = 180;
  EXPECT_THROW(yrnWriteTestVideo((lDir / "zelvo-refused.avi").string(), lTurnedAvi), std::runtime_error);
  std::filesystem::remove(lMp4);
  std::filesystem::remove(lDir / "zelvo-refused.avi");
}

TEST(TestVideoWriter, CodecFollowsTheExtension) {
  EXPECT_EQ(yrnTestVideoCodecFor("a.WMV"), TyrnTestVideoCodec::Wmv2);
  EXPECT_EQ(yrnTestVideoCodecFor("a.avi"), TyrnTestVideoCodec::Mpeg4);
  EXPECT_EQ(yrnTestVideoCodecFor("a.m4v"), TyrnTestVideoCodec::H264);
}

}  // namespace
}  // namespace yrn
