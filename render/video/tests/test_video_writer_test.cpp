#include "render/video/testing/test_video_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace yrn {
namespace {

TEST(TestVideoWriter, IndexBlocksReadBackFromThePaintedPicture) {
  for (const auto& [lWidth, lHeight] : {std::pair{64, 48}, {160, 96}, {1920, 1080}, {67, 33}}) {
    TyrnTestVideoParams lParams;
    lParams.Width = lWidth;
    lParams.Height = lHeight;
    lParams.Textured = true;
    const int lCw = (lWidth + 1) / 2;
    std::vector<std::uint8_t> lY(lWidth * lHeight), lU(lCw * ((lHeight + 1) / 2)), lV(lU.size());
    for (int lIndex : {0, 1, 2, 255, 1234, 0xFFFF}) {
      yrnPaintTestFrame(lIndex, lParams, lY.data(), lWidth, lU.data(), lV.data(), lCw);
      EXPECT_EQ(yrnReadTestFrameIndex(lY.data(), lWidth, lWidth, lHeight), lIndex) << lWidth << "x" << lHeight;
    }
  }
}

TEST(TestVideoWriter, GreyBlocksAreUnreadable) {
  std::vector<std::uint8_t> lY(64 * 48, 128);
  EXPECT_EQ(yrnReadTestFrameIndex(lY.data(), 64, 64, 48), -1);
  EXPECT_EQ(yrnReadTestFrameIndex(nullptr, 64, 64, 48), -1);
}

TEST(TestVideoWriter, RefusesUnknownExtensionsAndBadSizes) {
  const auto lDir = std::filesystem::temp_directory_path();
  EXPECT_THROW(yrnWriteTestVideo((lDir / "x.mkv").string(), {}), std::runtime_error);
  TyrnTestVideoParams lParams;
  lParams.Width = 8;
  EXPECT_THROW(yrnWriteTestVideo((lDir / "x.mp4").string(), lParams), std::runtime_error);
}

TEST(TestVideoWriter, CodecFollowsTheExtension) {
  EXPECT_EQ(yrnTestVideoCodecFor("a.WMV"), TyrnTestVideoCodec::Wmv2);
  EXPECT_EQ(yrnTestVideoCodecFor("a.avi"), TyrnTestVideoCodec::Mpeg4);
  EXPECT_EQ(yrnTestVideoCodecFor("a.m4v"), TyrnTestVideoCodec::H264);
}

}  // namespace
}  // namespace yrn
