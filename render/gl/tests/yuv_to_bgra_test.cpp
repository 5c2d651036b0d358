// The processor's video conversion on its own: every sample value against
// the matrix worked out exactly, the layouts it reads, and the frames it
// leaves to the program.
#include "render/gl/yuv_to_bgra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qtn {
namespace {

// The level the matrix gives, worked out in double precision.
int Exact(int aY, int aU, int aV, bool aBt709, int aChannel) {
  const double kr = aBt709 ? 0.2126 : 0.299;
  const double kb = aBt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double y = (aY - 16) / 219.0;
  const double pb = (aU - 128) / 224.0;
  const double pr = (aV - 128) / 224.0;
  const double lRgb[3] = {y + 2 * (1 - kr) * pr, y - 2 * (1 - kb) * kb / kg * pb - 2 * (1 - kr) * kr / kg * pr,
                          y + 2 * (1 - kb) * pb};
  return static_cast<int>(std::lround(std::clamp(lRgb[aChannel], 0.0, 1.0) * 255));
}

yrn::TyrnVideoFrameInfo Frame(std::int32_t aWidth, std::int32_t aHeight, std::uint8_t aFormat,
                              const std::vector<std::uint8_t>& aData) {
  yrn::TyrnVideoFrameInfo lInfo;
  lInfo.Width = aWidth;
  lInfo.Height = aHeight;
  lInfo.FrameFormat = aFormat;
  lInfo.FrameData = aData.data();
  return lInfo;
}

// Every luma value beside a grid of chroma values (every third), in both
// matrices (720 rows and more: BT.709): each level is the exact one or,
// a hair from a half, its neighbour.
TEST(YuvToBgra, EverySampleComesOutAsTheMatrixSays) {
  for (const std::int32_t lHeight : {480, 720}) {
    const bool l709 = lHeight >= 720;
    const std::int32_t lWidth = 512;  // two pixels of each luma value a row
    std::vector<std::uint8_t> lData(static_cast<std::size_t>(lWidth * lHeight * 3 / 2));
    std::uint8_t* lU = lData.data() + lWidth * lHeight;
    std::uint8_t* lV = lU + (lWidth / 2) * (lHeight / 2);
    for (std::int32_t y = 0; y < lHeight; ++y)
      for (std::int32_t x = 0; x < lWidth; ++x) lData[static_cast<std::size_t>(y * lWidth + x)] = static_cast<std::uint8_t>(x / 2);
    // Chroma row r: U of a third of the values, V of them shifted by r.
    for (std::int32_t r = 0; r < lHeight / 2; ++r)
      for (std::int32_t k = 0; k < lWidth / 2; ++k) {
        lU[r * (lWidth / 2) + k] = static_cast<std::uint8_t>((3 * r) % 256);
        lV[r * (lWidth / 2) + k] = static_cast<std::uint8_t>((3 * k + 7 * r) % 256);
      }
    std::vector<std::uint8_t> lOut(static_cast<std::size_t>(lWidth * lHeight * 4));
    ASSERT_TRUE(qtnYuvToBgra(Frame(lWidth, lHeight, 2, lData), lOut.data(), lWidth * 4));
    int lNeighbours = 0;
    for (std::int32_t y = 0; y < lHeight; ++y)
      for (std::int32_t x = 0; x < lWidth; ++x) {
        const std::uint8_t* p = &lOut[static_cast<std::size_t>((y * lWidth + x) * 4)];
        const int lY = x / 2;
        const int lUs = lU[(y / 2) * (lWidth / 2) + x / 2];
        const int lVs = lV[(y / 2) * (lWidth / 2) + x / 2];
        ASSERT_EQ(p[3], 255);
        for (int c = 0; c < 3; ++c) {
          const int lGot = p[2 - c];  // B, G, R in memory
          const int lWant = Exact(lY, lUs, lVs, l709, c);
          ASSERT_LE(std::abs(lGot - lWant), 1) << "Y " << lY << " U " << lUs << " V " << lVs << " channel " << c;
          lNeighbours += lGot != lWant;
        }
      }
    EXPECT_LT(lNeighbours, lWidth * lHeight * 3 / 1000) << lHeight << " rows";
  }
}

// The same samples as I420, NV12 and NV12 with its luma rows padded to 16
// give the same picture; rows keep the pitch asked for.
TEST(YuvToBgra, TheLayoutsGiveOnePicture) {
  const std::int32_t w = 18;
  const std::int32_t h = 10;
  std::vector<std::uint8_t> lI420(static_cast<std::size_t>(w * h + 2 * (w / 2) * (h / 2)));
  for (std::size_t i = 0; i < lI420.size(); ++i) lI420[i] = static_cast<std::uint8_t>(i * 37 % 251);
  const std::uint8_t* lU = lI420.data() + w * h;
  const std::uint8_t* lV = lU + (w / 2) * (h / 2);
  std::vector<std::uint8_t> lNv12(static_cast<std::size_t>(w * h + w * (h / 2)));
  std::vector<std::uint8_t> lPadded(static_cast<std::size_t>(w * 16 + w * (h / 2)));
  std::copy(lI420.begin(), lI420.begin() + w * h, lNv12.begin());
  std::copy(lI420.begin(), lI420.begin() + w * h, lPadded.begin());
  for (std::int32_t r = 0; r < h / 2; ++r)
    for (std::int32_t k = 0; k < w / 2; ++k) {
      for (auto* lPairs : {lNv12.data() + w * h, lPadded.data() + w * 16}) {
        lPairs[r * w + 2 * k] = lU[r * (w / 2) + k];
        lPairs[r * w + 2 * k + 1] = lV[r * (w / 2) + k];
      }
    }
  const std::int32_t lPitch = w * 4 + 8;
  std::vector<std::uint8_t> lPictures[3];
  for (auto& p : lPictures) p.assign(static_cast<std::size_t>(lPitch * h), 0xEE);
  ASSERT_TRUE(qtnYuvToBgra(Frame(w, h, 4, lI420), lPictures[0].data(), lPitch));
  ASSERT_TRUE(qtnYuvToBgra(Frame(w, h, 5, lNv12), lPictures[1].data(), lPitch));
  yrn::TyrnVideoFrameInfo lPaddedInfo = Frame(w, h, 6, lPadded);
  lPaddedInfo.PaddedLuma = true;
  ASSERT_TRUE(qtnYuvToBgra(lPaddedInfo, lPictures[2].data(), lPitch));
  EXPECT_EQ(lPictures[1], lPictures[0]);
  EXPECT_EQ(lPictures[2], lPictures[0]);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t b = w * 4; b < lPitch; ++b) ASSERT_EQ(lPictures[0][static_cast<std::size_t>(y * lPitch + b)], 0xEE);
}

TEST(YuvToBgra, LeavesOtherFramesToTheProgram) {
  const std::vector<std::uint8_t> lData(4096, 100);
  struct TCase {
    std::int32_t Width;
    std::int32_t Height;
    std::uint8_t Format;
  };
  for (const TCase c : {TCase{7, 4, 2}, TCase{8, 5, 5}, TCase{1, 2, 2}, TCase{8, 4, 1}, TCase{8, 4, 0},
                        TCase{8, 4, 3}, TCase{8, 4, 7}}) {
    std::vector<std::uint8_t> lOut(1024, 0xEE);
    const yrn::TyrnVideoFrameInfo lFrame = Frame(c.Width, c.Height, c.Format, lData);
    EXPECT_FALSE(qtnYuvToBgra(lFrame, lOut.data(), 64)) << c.Width << "x" << c.Height << " code " << int(c.Format);
    EXPECT_EQ(lOut, std::vector<std::uint8_t>(1024, 0xEE));
  }
  yrn::TyrnVideoFrameInfo lNoData = Frame(8, 4, 2, lData);
  lNoData.FrameData = nullptr;
  std::vector<std::uint8_t> lOut(256);
  EXPECT_FALSE(qtnYuvToBgra(lNoData, lOut.data(), 32));
}

}  // namespace
}  // namespace qtn
