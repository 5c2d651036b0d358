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
// stamped 0, 1, 2 ... in units of 1 / rate (or at FrameTimes); every packet
// has its duration.
//
// The files riders bring come from many encoders; the writer makes their
// kinds: B-frames and open GOPs (BFrames, EncoderOptions), HEVC, variable
// frame times and a late start (FrameTimes), and phone clips stored on
// their side with a display matrix (DisplayRotation, DisplayMirrored).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "render/video/video_writer.h"

namespace yrn {

// The writer's codecs: H264 (libx264 with B-frames, 2 between references:
// the usual route video), Mpeg4 (MPEG-4 part 2 without B-frames), Wmv2
// (Windows Media Video 8) and Hevc (libx265 with its own B-frames and open
// GOPs).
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
  // Four flat colours in place of the grey picture (or the texture) around
  // the index blocks: the quadrants of the picture as shown, in the order
  // of yrnTestColours (top left, top right, bottom left, bottom right), so
  // that a grab tells red from blue and a turned or mirrored picture from
  // the upright one (yrnTestColourArea says which is where).
  bool Colours = false;
  std::int32_t Threads = 1;   // encoder threads, 0 = as many as libavcodec likes
  // First row of the index blocks (0: the top edge, where
  // yrnReadTestFrameIndex reads them). A test that reads the index from a
  // screen grab puts them where no overlay covers the picture.
  std::int32_t IndexTop = 0;
  // B-frames between references; -1: the codec's usual (H.264 2, HEVC
  // x265's own, MPEG-4 and WMV2 none).
  std::int32_t BFrames = -1;
  // Options handed to the encoder's open as a dictionary, after the
  // writer's own (so they win): {"x264-params", "open-gop=1:..."}.
  std::vector<std::pair<std::string, std::string>> EncoderOptions;
  // Options handed to the muxer's header: {"movflags", "+faststart"}
  // puts an MP4's index before its data, as files made for streaming have.
  std::vector<std::pair<std::string, std::string>> MuxerOptions;
  // Times of the frames in 1/90000 s (the usual clock of phone video),
  // one per frame, rising; empty: frame i at i / rate.
  std::vector<std::int64_t> FrameTimes;
  // The picture as shown is Width x Height with the index blocks on top;
  // the file stores it turned back by DisplayRotation degrees (0, 90, 180,
  // 270) and, with DisplayMirrored, mirrored, and carries the display
  // matrix that shows it upright again (av_display_rotation_set with
  // DisplayRotation, then a horizontal av_display_matrix_flip). MP4 only.
  std::int32_t DisplayRotation = 0;
  bool DisplayMirrored = false;
  // 100 ns; non-zero: the MP4's media header declares this duration in
  // place of the muxer's (as some encoders write one short of the last
  // frame). MP4 only.
  std::int64_t DeclaredDuration = 0;
};

// The time base of TyrnTestVideoParams::FrameTimes.
inline constexpr std::int32_t yrnTestFrameTimeScale = yrnVideoFrameTimeScale;

// Writes the video; raises std::runtime_error ("yrnWriteTestVideo: ..." or
// "yrnWriteVideo: ...") on bad parameters, an unknown extension or any
// failure of libavformat or libavcodec.
void yrnWriteTestVideo(const std::string& aPath, const TyrnTestVideoParams& aParams);

// Whether two parameter sets write the same video.
bool yrnSameTestVideoParams(const TyrnTestVideoParams& aA, const TyrnTestVideoParams& aB);

// The codec a route video of this extension usually has: ".wmv" Wmv2,
// ".avi" Mpeg4, otherwise H264.
inline TyrnTestVideoCodec yrnTestVideoCodecFor(const std::string& aPath) { return yrnVideoCodecFor(aPath); }

// Index blocks: 16 blocks of Width / 16 pixels side by side in the top
// rows, block k white when bit k of the index is set (bit 0 on the left).
inline constexpr std::int32_t yrnTestIndexBlocks = 16;
// Rows the blocks take for a frame of this height (16, fewer for small frames).
std::int32_t yrnTestIndexRows(std::int32_t aHeight);

// A flat colour of the test picture: its limited-range samples.
struct TyrnTestColour {
  const char* Name;
  std::uint8_t Y;
  std::uint8_t U;
  std::uint8_t V;
};
// A red, a green, a blue and a yellow of middle strength, none of their
// channels near 0 or 255, so that a colour fix shows in each: RGB (200,
// 61, 51), (60, 170, 69), (50, 81, 200) and (210, 191, 61) in BT.601 (a
// frame of 720 rows or more shows other shades of them in BT.709).
inline constexpr TyrnTestColour yrnTestColours[4] = {
    {"red", 103, 103, 190}, {"green", 124, 100, 87}, {"blue", 89, 185, 106}, {"yellow", 172, 68, 146}};
// The colour (an index of yrnTestColours) of the pixel (aX, aY) of the
// picture as shown, when aParams.Colours; -1 in the index rows. The chroma
// of a 2 x 2 block follows its top-left pixel.
std::int32_t yrnTestColourArea(const TyrnTestVideoParams& aParams, std::int32_t aX, std::int32_t aY);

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
