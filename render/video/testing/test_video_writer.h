// Test videos written with the program's video writer (video_writer.h), for
// the decoder, the player and the render engine's tests and benchmarks.
//
// Every frame carries its own index in 16 black or white luma blocks along
// the top edge, so a test can tell from a delivered buffer which frame it
// got, whatever the container did to the time stamps:
//
//   yrn::TyrnTestVideoParams lParams;              // 160 x 96, 30 frames, 29.97/s
//   lParams.Codec = yrn::TyrnTestVideoCodec::H264;
//   yrn::yrnWriteTestVideo(lDir + "/ride.mp4", lParams);
//   ...
//   int lIndex = yrn::yrnReadTestFrameIndex(lLuma, lStride, lWidth, lHeight);
//
// The container follows the extension: ".mp4" and ".m4v" are MP4 files,
// ".wmv" an ASF file, ".avi" an AVI file. Frames are numbered from 0 and
// stamped 0, 1, 2 ... in units of 1 / rate; every packet has its duration.
#pragma once

#include <cstdint>
#include <string>

#include "render/video/video_writer.h"

namespace yrn {

// The codecs of the writer (render/video/video_writer.h): H264 is libx264
// with B-frames (2 between references), the usual route video; Mpeg4 is
// MPEG-4 part 2 without B-frames; Wmv2 is Windows Media Video 8.
using TyrnTestVideoCodec = TyrnVideoCodec;

struct TyrnTestVideoParams {
  std::int32_t Width = 160;   // at least 32; even sizes suit every codec
  std::int32_t Height = 96;   // at least 16
  std::int32_t FrameCount = 30;
  std::int32_t RateNum = 30000;  // frames per second as RateNum / RateDen
  std::int32_t RateDen = 1001;
  std::int32_t Gop = 12;      // frames from one key frame to the next
  TyrnTestVideoCodec Codec = TyrnTestVideoCodec::H264;
  // A moving noise texture below the index blocks (decoding costs about as
  // much as a filmed route); otherwise a flat grey picture with a moving bar.
  bool Textured = false;
  std::int32_t Threads = 1;   // encoder threads, 0 = as many as libavcodec likes
  // First row of the index blocks (0: the top edge, where
  // yrnReadTestFrameIndex reads them). A test that reads the index from a
  // screen grab puts them where no overlay covers the picture.
  std::int32_t IndexTop = 0;
};

// Writes the video; raises std::runtime_error (from yrnWriteVideo) on an
// unknown extension or any failure of libavformat or libavcodec.
void yrnWriteTestVideo(const std::string& aPath, const TyrnTestVideoParams& aParams);

// The codec a route video of this extension usually has: ".wmv" Wmv2,
// ".avi" Mpeg4, otherwise H264.
inline TyrnTestVideoCodec yrnTestVideoCodecFor(const std::string& aPath) { return yrnVideoCodecFor(aPath); }

// Index blocks: 16 blocks of Width / 16 pixels side by side in the top
// rows, block k white when bit k of the index is set (bit 0 on the left).
inline constexpr std::int32_t yrnTestIndexBlocks = 16;
// Rows the blocks take for a frame of this height (16, fewer for small frames).
std::int32_t yrnTestIndexRows(std::int32_t aHeight);

// Paints one frame of the test picture into planar 4:2:0 planes (chroma of
// (w + 1) / 2 x (h + 1) / 2). Used by the writer; tests may use it to build
// expected pictures.
void yrnPaintTestFrame(std::int32_t aIndex, const TyrnTestVideoParams& aParams, std::uint8_t* aLuma,
                       std::int32_t aLumaStride, std::uint8_t* aU, std::uint8_t* aV,
                       std::int32_t aChromaStride);

// Reads the index back from a luma plane: -1 when a block is neither clearly
// black nor clearly white.
std::int32_t yrnReadTestFrameIndex(const std::uint8_t* aLuma, std::int32_t aStride,
                                   std::int32_t aWidth, std::int32_t aHeight);

}  // namespace yrn
