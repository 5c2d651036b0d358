/*
 * Paints synthetic test frames and encodes them with yrnWriteVideo. yrnPaintTestFrame fills an
 * upright I420 picture: a band of black and white blocks carrying the frame index in binary, and
 * elsewhere four flat colour quadrants, a scrolling noise texture, or a moving bar on a gradient.
 * yrnReadTestFrameIndex reads the index back from a decoded luma plane. For a rotated or mirrored
 * video, each frame is painted upright into scratch planes and then copied into the stored planes
 * through ShownAt. A declared duration is added after writing by patching the MP4's mdhd box in
 * place.
 */
#include "render/video/testing/test_video_writer.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace yrn {

namespace {

// Video-range luma limits, far outside the 90..160 band that yrnReadTestFrameIndex rejects.
constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;
// Must stay a power of two, because coordinates wrap with & (kTile - 1).
constexpr std::int32_t kTile = 256;  // the noise texture repeats every 256 pixels

[[noreturn]] void Fail(const std::string& aWhat) { throw std::runtime_error("yrnWriteTestVideo: " + aWhat); }

// A smooth noise tile (value noise, box-blurred), made once.
const std::vector<std::uint8_t>& NoiseTile() {
  static const std::vector<std::uint8_t> lTile = [] {
    std::vector<std::uint8_t> lRaw(kTile * kTile);
    // A fixed seed with a linear congruential step gives the same tile on every run; only the top
    // 8 bits, the best mixed, are kept.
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
        // Maps the blurred 0..255 to 40..216; e.g. a sum of 2295 (all 255) gives 255 * 176 / 255 +
        // 40 = 216.
        lOut[y * kTile + x] = static_cast<std::uint8_t>(40 + lSum / 9 * 176 / 255);
      }
    return lOut;
  }();
  return lTile;
}

// Only a quarter turn swaps width and height.
bool Turned(const TyrnTestVideoParams& aParams) { return aParams.DisplayRotation == 90 || aParams.DisplayRotation == 270; }

// The stored picture of the upright one: the stored pixel (x, y) of a
// aWidth x aHeight plane shows at the upright plane's pixel this returns
// (turned clockwise by the rotation, then mirrored).
std::pair<std::int32_t, std::int32_t> ShownAt(std::int32_t x, std::int32_t y, std::int32_t aWidth,
                                              std::int32_t aHeight, const TyrnTestVideoParams& aParams) {
  // For 90, stored (x, y) of a W x H plane shows at (H-1-y, x) in the H-wide upright plane; e.g.
  // stored (0, 0) of 64 x 48 shows at (47, 0).
  std::int32_t lX = x, lY = y, lShownWidth = aWidth;
  switch (aParams.DisplayRotation) {
    case 90:
      lX = aHeight - 1 - y;
      lY = x;
      lShownWidth = aHeight;
      break;
    case 180:
      lX = aWidth - 1 - x;
      lY = aHeight - 1 - y;
      break;
    case 270:
      lX = y;
      lY = aWidth - 1 - x;
      lShownWidth = aHeight;
      break;
    default:
      break;
  }
  // Mirroring is applied after the turn, across the upright width.
  if (aParams.DisplayMirrored) lX = lShownWidth - 1 - lX;
  return {lX, lY};
}

// Copies the upright plane into the stored one (aWidth x aHeight stored).
void StorePlane(const std::uint8_t* aShown, std::int32_t aShownStride, std::uint8_t* aStored,
                std::int32_t aStoredStride, std::int32_t aWidth, std::int32_t aHeight,
                const TyrnTestVideoParams& aParams) {
  // Walks the stored plane and pulls each pixel from the upright one, so every stored pixel is
  // written exactly once.
  for (std::int32_t y = 0; y < aHeight; ++y)
    for (std::int32_t x = 0; x < aWidth; ++x) {
      const auto [lX, lY] = ShownAt(x, y, aWidth, aHeight, aParams);
      aStored[static_cast<std::ptrdiff_t>(y) * aStoredStride + x] =
          aShown[static_cast<std::ptrdiff_t>(lY) * aShownStride + lX];
    }
}

// Rewrites the duration in the MP4's media header (mdhd, version 0) of its
// one track, in the track's own time scale.
void DeclareDuration(const std::string& aPath, std::int64_t aDuration) {
  // The whole file is read into memory, then four bytes are rewritten in place.
  std::fstream lFile(aPath, std::ios::in | std::ios::out | std::ios::binary);
  const std::string lBytes((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  const auto lAt = lBytes.find("mdhd");
  // The first "mdhd" found is taken as the box; 24 bytes from it must be present, to the end of
  // the duration field, and version 0 (32-bit times) is required.
  if (lAt == std::string::npos || lAt + 24 > lBytes.size() || lBytes[lAt + 4] != 0) Fail("no media header in " + aPath);
  auto lRead32 = [&](std::size_t aOffset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(lBytes[aOffset + i]);
    return v;
  };
  // size, "mdhd", version and flags, creation, modification, time scale, duration
  const std::uint32_t lScale = lRead32(lAt + 16);
  // The 100 ns duration is rescaled to the track's time scale, e.g. 10'000'000 (1 s) at scale
  // 15360 gives 15360, and truncated to the 32 bits that version 0 stores.
  const auto lValue = static_cast<std::uint32_t>(av_rescale(aDuration, lScale, 10'000'000));
  char lOut[4];
  for (int i = 0; i < 4; ++i) lOut[i] = static_cast<char>(lValue >> (24 - 8 * i));
  // Reading to the end of the file set eof and fail; without clearing them, the seek and the write
  // would do nothing.
  lFile.clear();
  lFile.seekp(static_cast<std::streamoff>(lAt + 20));
  lFile.write(lOut, 4);
  if (!lFile) Fail("cannot rewrite " + aPath);
}

}  // namespace

// Compares the painting and encoding fields one by one; Threads is not compared.
bool yrnSameTestVideoParams(const TyrnTestVideoParams& a, const TyrnTestVideoParams& b) {
  return a.Width == b.Width && a.Height == b.Height && a.FrameCount == b.FrameCount && a.RateNum == b.RateNum &&
         a.RateDen == b.RateDen && a.Gop == b.Gop && a.Codec == b.Codec && a.Textured == b.Textured &&
         a.IndexTop == b.IndexTop && a.BFrames == b.BFrames && a.EncoderOptions == b.EncoderOptions &&
         a.MuxerOptions == b.MuxerOptions && a.Colours == b.Colours &&
         a.FrameTimes == b.FrameTimes && a.DisplayRotation == b.DisplayRotation &&
         a.DisplayMirrored == b.DisplayMirrored && a.DeclaredDuration == b.DeclaredDuration;
}

// A third of the height, kept between 1 and 16 rows: e.g. 48 gives 16, and 30 gives 10.
std::int32_t yrnTestIndexRows(std::int32_t aHeight) { return std::clamp(aHeight / 3, 1, 16); }

// Returns -1 inside the index band; otherwise 0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right.
std::int32_t yrnTestColourArea(const TyrnTestVideoParams& aParams, std::int32_t aX, std::int32_t aY) {
  if (aY >= aParams.IndexTop && aY < aParams.IndexTop + yrnTestIndexRows(aParams.Height)) return -1;
  return (aY >= aParams.Height / 2 ? 2 : 0) + (aX >= aParams.Width / 2 ? 1 : 0);
}

void yrnPaintTestFrame(std::int32_t aIndex, const TyrnTestVideoParams& aParams, std::uint8_t* aLuma,
                       std::int32_t aLumaStride, std::uint8_t* aU, std::uint8_t* aV,
                       std::int32_t aChromaStride) {
  const std::int32_t lW = aParams.Width;
  const std::int32_t lH = aParams.Height;
  const std::int32_t lRows = yrnTestIndexRows(lH);
  // Each index bit gets an equal block; pixels right of the last block, or every pixel when the
  // width is under yrnTestIndexBlocks, are painted black.
  const std::int32_t lBlock = lW / yrnTestIndexBlocks;
  const auto& lTile = NoiseTile();
  // The texture is sampled 3 pixels further across and 1 further down on each frame, so
  // consecutive frames differ.
  const std::int32_t lShiftX = aIndex * 3;
  const std::int32_t lShiftY = aIndex;
  for (std::int32_t y = 0; y < lH; ++y) {
    std::uint8_t* lRow = aLuma + static_cast<std::ptrdiff_t>(y) * aLumaStride;
    if (y >= aParams.IndexTop && y < aParams.IndexTop + lRows) {
      for (std::int32_t x = 0; x < lW; ++x) {
        const std::int32_t lBit = lBlock > 0 ? x / lBlock : yrnTestIndexBlocks;
        // Bit b of the index paints block b white, otherwise black; bits from yrnTestIndexBlocks
        // up are not shown, so indexes wrap.
        lRow[x] = lBit < yrnTestIndexBlocks && ((aIndex >> lBit) & 1) ? kWhite : kBlack;
      }
    } else if (aParams.Colours) {
      for (std::int32_t x = 0; x < lW; ++x) lRow[x] = yrnTestColours[yrnTestColourArea(aParams, x, y)].Y;
    } else if (aParams.Textured) {
      const std::uint8_t* lSrc = lTile.data() + ((y + lShiftY) & (kTile - 1)) * kTile;
      for (std::int32_t x = 0; x < lW; ++x) lRow[x] = lSrc[(x + lShiftX) & (kTile - 1)];
    } else {
      // An 8-pixel bar at 200 moves 4 pixels a frame over a 64..127 gradient and wraps at the
      // width; e.g. frame 20 at width 64 puts it at 16.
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
    // A chroma row covers luma rows 2y and 2y+1; when either lies in the index band, the row is
    // kept neutral so colour does not bleed into the blocks.
    const bool lIndexRow = 2 * y + 1 >= aParams.IndexTop && 2 * y < aParams.IndexTop + lRows;
    if (aParams.Colours && !lIndexRow) {
      for (std::int32_t x = 0; x < lCw; ++x) {
        // Each chroma sample takes the area of the top-left luma pixel of its 2x2 block.
        const std::int32_t lArea = std::max(yrnTestColourArea(aParams, 2 * x, 2 * y), 0);
        lU[x] = yrnTestColours[lArea].U;
        lV[x] = yrnTestColours[lArea].V;
      }
    } else if (aParams.Textured && !lIndexRow) {
      // The offsets 97 and 131 read other parts of the tile, so U and V do not copy luma; since
      // the tile holds 40..216, the values stay within 106..150.
      const std::uint8_t* lSrc = lTile.data() + ((2 * y + lShiftY + 97) & (kTile - 1)) * kTile;
      for (std::int32_t x = 0; x < lCw; ++x) {
        lU[x] = static_cast<std::uint8_t>(96 + lSrc[(2 * x + lShiftX) & (kTile - 1)] / 4);
        lV[x] = static_cast<std::uint8_t>(96 + lSrc[(2 * x + lShiftX + 131) & (kTile - 1)] / 4);
      }
    } else {
      // 128 is neutral chroma, which leaves these areas grey.
      std::fill(lU, lU + lCw, 128);
      std::fill(lV, lV + lCw, 128);
    }
  }
}

std::int32_t yrnReadTestFrameIndex(const std::uint8_t* aLuma, std::int32_t aStride,
                                   std::int32_t aWidth, std::int32_t aHeight) {
  // A missing plane, no rows, or too few columns to give each block a pixel all return -1.
  if (aLuma == nullptr || aWidth < yrnTestIndexBlocks || aHeight <= 0) return -1;
  const std::int32_t lRows = yrnTestIndexRows(aHeight);
  const std::int32_t lBlock = aWidth / yrnTestIndexBlocks;
  // The inner part of each block: away from its edges, where the codecs blur.
  const std::int32_t lX0 = lBlock / 4;
  // Even tiny blocks keep at least one column: a block of 4 reads columns 1 and 2, and a block of
  // 1 reads column 0.
  const std::int32_t lX1 = std::max(lX0 + 1, lBlock - lBlock / 4);
  // Rows are counted from row 0 of the plane it is given.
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
    // A mean above 160 reads as 1 and one below 90 as 0; anything in between makes the whole read
    // fail with -1.
    if (lMean > 160)
      lIndex |= 1 << b;
    else if (lMean >= 90)
      return -1;
  }
  return lIndex;
}

void yrnWriteTestVideo(const std::string& aPath, const TyrnTestVideoParams& aParams) {
  // Any rotation or mirroring means the frames are painted upright first and then rearranged into
  // stored order.
  const bool lStoredTurned = aParams.DisplayRotation != 0 || aParams.DisplayMirrored;
  // Only 0, 90, 180 and 270 are accepted, and a turned or mirrored picture needs even sizes,
  // because chroma is copied at exactly half the stored size.
  if (aParams.DisplayRotation % 90 != 0 || aParams.DisplayRotation < 0 || aParams.DisplayRotation >= 360 ||
      (lStoredTurned && (aParams.Width % 2 != 0 || aParams.Height % 2 != 0)))
    Fail("bad display rotation");
  // The stored size: a picture shown turned by a quarter is stored on its side.
  TyrnVideoWriterParams lWriter;
  lWriter.Width = Turned(aParams) ? aParams.Height : aParams.Width;
  lWriter.Height = Turned(aParams) ? aParams.Width : aParams.Height;
  lWriter.RateNum = aParams.RateNum;
  lWriter.RateDen = aParams.RateDen;
  lWriter.Gop = aParams.Gop;
  lWriter.Codec = aParams.Codec;
  lWriter.Preset = "superfast";
  lWriter.Crf = aParams.Codec == TyrnTestVideoCodec::Hevc ? 18 : 16;
  lWriter.BFrames = aParams.BFrames;
  lWriter.Threads = aParams.Threads;
  lWriter.EncoderOptions = aParams.EncoderOptions;
  lWriter.MuxerOptions = aParams.MuxerOptions;
  lWriter.FrameTimes = aParams.FrameTimes;
  lWriter.DisplayRotation = aParams.DisplayRotation;
  lWriter.DisplayMirrored = aParams.DisplayMirrored;

  // The upright picture, when it is stored otherwise.
  const std::int32_t lChromaWidth = (aParams.Width + 1) / 2;
  const std::int32_t lChromaHeight = (aParams.Height + 1) / 2;
  std::vector<std::uint8_t> lShownY, lShownU, lShownV;
  // The scratch planes exist only when needed and are sized for the upright picture.
  if (lStoredTurned) {
    lShownY.resize(static_cast<std::size_t>(aParams.Width) * aParams.Height);
    lShownU.resize(static_cast<std::size_t>(lChromaWidth) * lChromaHeight);
    lShownV.resize(lShownU.size());
  }
  yrnWriteVideo(aPath, lWriter, aParams.FrameCount, [&](std::int32_t aIndex, const TyrnVideoPlanes& aPlanes) {
    if (!lStoredTurned) {
      yrnPaintTestFrame(aIndex, aParams, aPlanes.Luma, aPlanes.LumaStride, aPlanes.U, aPlanes.V,
                        aPlanes.ChromaStride);
      return;
    }
    // Painted upright with tight strides, then copied into the encoder's planes.
    yrnPaintTestFrame(aIndex, aParams, lShownY.data(), aParams.Width, lShownU.data(), lShownV.data(), lChromaWidth);
    const std::int32_t lW = lWriter.Width, lH = lWriter.Height;
    StorePlane(lShownY.data(), aParams.Width, aPlanes.Luma, aPlanes.LumaStride, lW, lH, aParams);
    // The chroma planes are half the stored size; the even sizes checked above make the halves
    // exact.
    StorePlane(lShownU.data(), lChromaWidth, aPlanes.U, aPlanes.ChromaStride, lW / 2, lH / 2, aParams);
    StorePlane(lShownV.data(), lChromaWidth, aPlanes.V, aPlanes.ChromaStride, lW / 2, lH / 2, aParams);
  });
  // Runs after yrnWriteVideo returns and patches the written file in place.
  if (aParams.DeclaredDuration > 0) DeclareDuration(aPath, aParams.DeclaredDuration);
}

}  // namespace yrn
