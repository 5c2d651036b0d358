// Writes a video with libavcodec and libavformat from frames a painter
// fills: the program's own videos (the demo ride) and the tests' videos.
//
//   yrn::TyrnVideoWriterParams lParams;           // 1920 x 1080, 30/s, H.264
//   yrn::yrnWriteVideo("ride.1080.mp4", lParams, 3000,
//                      [](std::int32_t aIndex, const yrn::TyrnVideoPlanes& aPlanes) { ... });
//
// The container follows the extension (unless the parameters name it):
// ".mp4" and ".m4v" are MP4 files, ".wmv" an ASF file, ".avi" an AVI file.
// Frames are planar 4:2:0 (luma full size, each chroma plane (w + 1) / 2 x
// (h + 1) / 2), numbered from 0 and stamped 0, 1, 2 ... in units of 1 / rate
// (or at FrameTimes); every packet has its duration. The file is written in
// place: a caller that must never leave a half-written file writes to a
// temporary name and renames it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace yrn {

enum class TyrnVideoCodec {
  H264,   // libx264; B-frames 2 between references unless set
  Mpeg4,  // MPEG-4 part 2, fixed quantiser 3, no B-frames unless set
  Wmv2,   // Windows Media Video 8, fixed quantiser 3
  Hevc,   // libx265 with its own B-frames and open GOPs
};

// The time base of TyrnVideoWriterParams::FrameTimes (the usual clock of
// phone video).
inline constexpr std::int32_t yrnVideoFrameTimeScale = 90'000;

struct TyrnVideoWriterParams {
  std::int32_t Width = 1920;   // at least 32; even sizes suit every codec
  std::int32_t Height = 1080;  // at least 16
  std::int32_t RateNum = 30;   // frames per second as RateNum / RateDen
  std::int32_t RateDen = 1;
  std::int32_t Gop = 30;       // frames from one key frame to the next
  TyrnVideoCodec Codec = TyrnVideoCodec::H264;
  // H.264 and HEVC: the encoder's preset, tuning (empty: none) and
  // constant rate factor. H.264 keeps key frames exactly every Gop frames.
  std::string Preset = "superfast";
  std::string Tune;
  std::int32_t Crf = 20;
  // B-frames between references; -1: the codec's usual (H.264 2, HEVC
  // x265's own, MPEG-4 and WMV2 none).
  std::int32_t BFrames = -1;
  std::int32_t Threads = 0;  // encoder threads, 0 = as many as libavcodec likes
  // The container: "mp4", "asf" or "avi"; empty: from the file's extension.
  std::string Container;
  // Options handed to the encoder's open, after the writer's own (so they
  // win); one it does not know raises.
  std::vector<std::pair<std::string, std::string>> EncoderOptions;
  // Options handed to the muxer's header; one it does not take raises.
  std::vector<std::pair<std::string, std::string>> MuxerOptions;
  // Times of the frames in 1 / yrnVideoFrameTimeScale s, one per frame,
  // rising; empty: frame i at i / rate.
  std::vector<std::int64_t> FrameTimes;
  // A display matrix on the stream (MP4 only): the picture is shown turned
  // by DisplayRotation degrees (av_display_rotation_set) and, with
  // DisplayMirrored, mirrored (av_display_matrix_flip). 0 and false: none.
  std::int32_t DisplayRotation = 0;
  bool DisplayMirrored = false;
};

// One frame's planes to paint; strides in bytes.
struct TyrnVideoPlanes {
  std::uint8_t* Luma = nullptr;
  std::int32_t LumaStride = 0;
  std::uint8_t* U = nullptr;
  std::uint8_t* V = nullptr;
  std::int32_t ChromaStride = 0;  // the same for U and V
};

using TyrnVideoPainter = std::function<void(std::int32_t aIndex, const TyrnVideoPlanes& aPlanes)>;

// Writes aFrameCount frames, each painted by aPainter in order; raises
// std::runtime_error ("yrnWriteVideo: ...") on bad parameters, an unknown
// extension, an option the encoder or muxer does not take, or any failure
// of libavformat or libavcodec. An exception of the painter passes through
// (the file is then incomplete).
void yrnWriteVideo(const std::string& aPath, const TyrnVideoWriterParams& aParams, std::int32_t aFrameCount,
                   const TyrnVideoPainter& aPainter);

// The codec a video of this extension usually has: ".wmv" Wmv2, ".avi"
// Mpeg4, otherwise H264.
TyrnVideoCodec yrnVideoCodecFor(const std::string& aPath);

}  // namespace yrn
