// Decoded frames into the decoder's frame buffer, in the layouts of the
// frame format codes (ridedata/media/media_utils.h) that yrnCopyVideoFrame
// reads: rows without padding, chroma of truncated halves.
//
//   yuv420p (what FFmpeg's software decoders give) -> code 2, I420: luma,
//           then (w / 2) x (h / 2) U, then V, copied plane by plane;
//   nv12    -> code 5: luma, then h / 2 rows of w bytes of U, V pairs;
//   others  -> converted by libswscale to yuv420p, then as code 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ridedata/media/video_frame_info.h"

struct AVFrame;
struct SwsContext;

namespace yrn {

inline constexpr std::uint8_t yrnFrameFormatI420 = 2;

// The code a frame of this FFmpeg pixel format (AVPixelFormat) is delivered as.
std::uint8_t yrnPackedFrameFormat(int aPixelFormat);
// Bytes a packed frame takes (codes 2 and 5; 0 for others).
std::size_t yrnPackedFrameSize(std::uint8_t aFormat, std::int32_t aWidth, std::int32_t aHeight);

// Packs frames one after another; keeps the conversion context and its
// frame between calls. One thread at a time.
class TyrnVideoFramePacker {
 public:
  TyrnVideoFramePacker() = default;
  TyrnVideoFramePacker(const TyrnVideoFramePacker&) = delete;
  TyrnVideoFramePacker& operator=(const TyrnVideoFramePacker&) = delete;
  ~TyrnVideoFramePacker();

  // Writes aFrame into aDest (aCapacity bytes) and sets aFormat to its
  // code. False when the buffer is too small or a conversion fails.
  bool Pack(const AVFrame& aFrame, std::uint8_t* aDest, std::size_t aCapacity, std::uint8_t& aFormat);

 private:
  SwsContext* fSws = nullptr;
  AVFrame* fConverted = nullptr;
};

}  // namespace yrn
