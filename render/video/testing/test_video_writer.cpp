#include "render/video/testing/test_video_writer.h"

#include <algorithm>
#include <vector>

namespace yrn {

namespace {

constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;
constexpr std::int32_t kTile = 256;  // the noise texture repeats every 256 pixels

// A smooth noise tile (value noise, box-blurred), made once.
const std::vector<std::uint8_t>& NoiseTile() {
  static const std::vector<std::uint8_t> lTile = [] {
    std::vector<std::uint8_t> lRaw(kTile * kTile);
    std::uint32_t lSeed = 0x12345678u;
    for (auto& v : lRaw) {
      lSeed = lSeed * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(lSeed >> 24);
    }
    std::vector<std::uint8_t> lOut(kTile * kTile);
    for (std::int32_t y = 0; y < kTile; ++y)
      for (std::int32_t x = 0; x < kTile; ++x) {
        int lSum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            lSum += lRaw[((y + dy) & (kTile - 1)) * kTile + ((x + dx) & (kTile - 1))];
        lOut[y * kTile + x] = static_cast<std::uint8_t>(40 + lSum / 9 * 176 / 255);
      }
    return lOut;
  }();
  return lTile;
}

}  // namespace

std::int32_t yrnTestIndexRows(std::int32_t aHeight) { return std::clamp(aHeight / 3, 1, 16); }

void yrnPaintTestFrame(std::int32_t aIndex, const TyrnTestVideoParams& aParams, std::uint8_t* aLuma,
                       std::int32_t aLumaStride, std::uint8_t* aU, std::uint8_t* aV,
                       std::int32_t aChromaStride) {
  const std::int32_t lW = aParams.Width;
  const std::int32_t lH = aParams.Height;
  const std::int32_t lRows = yrnTestIndexRows(lH);
  const std::int32_t lBlock = lW / yrnTestIndexBlocks;
  const auto& lTile = NoiseTile();
  const std::int32_t lShiftX = aIndex * 3;
  const std::int32_t lShiftY = aIndex;
  for (std::int32_t y = 0; y < lH; ++y) {
    std::uint8_t* lRow = aLuma + static_cast<std::ptrdiff_t>(y) * aLumaStride;
    if (y >= aParams.IndexTop && y < aParams.IndexTop + lRows) {
      for (std::int32_t x = 0; x < lW; ++x) {
        const std::int32_t lBit = lBlock > 0 ? x / lBlock : yrnTestIndexBlocks;
        lRow[x] = lBit < yrnTestIndexBlocks && ((aIndex >> lBit) & 1) ? kWhite : kBlack;
      }
    } else if (aParams.Textured) {
      const std::uint8_t* lSrc = lTile.data() + ((y + lShiftY) & (kTile - 1)) * kTile;
      for (std::int32_t x = 0; x < lW; ++x) lRow[x] = lSrc[(x + lShiftX) & (kTile - 1)];
    } else {
      const std::int32_t lBar = (aIndex * 4) % std::max(lW, 1);
      for (std::int32_t x = 0; x < lW; ++x)
        lRow[x] = (x >= lBar && x < lBar + 8) ? 200 : static_cast<std::uint8_t>(64 + (x * 64) / std::max(lW, 1));
    }
  }
  const std::int32_t lCw = (lW + 1) / 2;
  const std::int32_t lCh = (lH + 1) / 2;
  for (std::int32_t y = 0; y < lCh; ++y) {
    std::uint8_t* lU = aU + static_cast<std::ptrdiff_t>(y) * aChromaStride;
    std::uint8_t* lV = aV + static_cast<std::ptrdiff_t>(y) * aChromaStride;
    const bool lIndexRow = 2 * y + 1 >= aParams.IndexTop && 2 * y < aParams.IndexTop + lRows;
    if (aParams.Textured && !lIndexRow) {
      const std::uint8_t* lSrc = lTile.data() + ((2 * y + lShiftY + 97) & (kTile - 1)) * kTile;
      for (std::int32_t x = 0; x < lCw; ++x) {
        lU[x] = static_cast<std::uint8_t>(96 + lSrc[(2 * x + lShiftX) & (kTile - 1)] / 4);
        lV[x] = static_cast<std::uint8_t>(96 + lSrc[(2 * x + lShiftX + 131) & (kTile - 1)] / 4);
      }
    } else {
      std::fill(lU, lU + lCw, 128);
      std::fill(lV, lV + lCw, 128);
    }
  }
}

std::int32_t yrnReadTestFrameIndex(const std::uint8_t* aLuma, std::int32_t aStride,
                                   std::int32_t aWidth, std::int32_t aHeight) {
  if (aLuma == nullptr || aWidth < yrnTestIndexBlocks || aHeight <= 0) return -1;
  const std::int32_t lRows = yrnTestIndexRows(aHeight);
  const std::int32_t lBlock = aWidth / yrnTestIndexBlocks;
  // The inner part of each block: away from its edges, where the codecs blur.
  const std::int32_t lX0 = lBlock / 4;
  const std::int32_t lX1 = std::max(lX0 + 1, lBlock - lBlock / 4);
  const std::int32_t lY0 = lRows / 4;
  const std::int32_t lY1 = std::max(lY0 + 1, lRows - lRows / 4);
  std::int32_t lIndex = 0;
  for (std::int32_t b = 0; b < yrnTestIndexBlocks; ++b) {
    std::int64_t lSum = 0;
    std::int32_t lCount = 0;
    for (std::int32_t y = lY0; y < lY1; ++y)
      for (std::int32_t x = b * lBlock + lX0; x < b * lBlock + lX1; ++x) {
        lSum += aLuma[static_cast<std::ptrdiff_t>(y) * aStride + x];
        ++lCount;
      }
    const std::int64_t lMean = lSum / lCount;
    if (lMean > 160)
      lIndex |= 1 << b;
    else if (lMean >= 90)
      return -1;
  }
  return lIndex;
}

void yrnWriteTestVideo(const std::string& aPath, const TyrnTestVideoParams& aParams) {
  TyrnVideoWriterParams lWriter;
  lWriter.Width = aParams.Width;
  lWriter.Height = aParams.Height;
  lWriter.RateNum = aParams.RateNum;
  lWriter.RateDen = aParams.RateDen;
  lWriter.Gop = aParams.Gop;
  lWriter.Codec = aParams.Codec;
  lWriter.Preset = "superfast";
  lWriter.Crf = 16;
  lWriter.BFrames = 2;
  lWriter.Threads = aParams.Threads;
  yrnWriteVideo(aPath, lWriter, aParams.FrameCount, [&aParams](std::int32_t aIndex, const TyrnVideoPlanes& aPlanes) {
    yrnPaintTestFrame(aIndex, aParams, aPlanes.Luma, aPlanes.LumaStride, aPlanes.U, aPlanes.V, aPlanes.ChromaStride);
  });
}

}  // namespace yrn
