// The video decoder's description of its current frame.
//
// The player copies it whole, under the frame lock, into its status record
// and into the "video opened" event; the copies share the decoder's frame
// lock, through which the render engine guards the frame buffer and the
// shared texture while it reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace yrn {

// Frame format codes of decoded frames (see media_utils.h).
inline constexpr std::uint8_t yrnFrameFormatNone = 0;
inline constexpr std::uint8_t yrnFrameFormatNv12 = 5;

// The decoder re-enters its frame lock (open -> seek -> read), hence
// re-entrant.
using TyrnFrameLock = std::recursive_mutex;

struct TyrnVideoFrameInfo {
  std::shared_ptr<TyrnFrameLock> FrameLock;  // the same lock in every copy
  bool HardwareFrames = false;       // frames arrive in the shared texture
  std::int32_t Height = 0;           // pixels
  std::int32_t Width = 0;            // pixels
  std::int64_t Duration = 0;         // 100 ns
  std::int64_t LastSampleTime = 0;   // 100 ns, time of the last sample read
  std::uint32_t DefaultStride = 0;   // of the output type
  float FrameRate = 30.0f;           // frames per second until read
  std::int64_t FrameDuration = 0;    // 100 ns
  std::int64_t FrameCount = 0;
  std::int64_t SamplesRead = 0;      // since the decoder was created
  std::int64_t SamplesRead2 = 0;     // second counter, also since creation
  bool Open = false;
  std::uint8_t FrameFormat = yrnFrameFormatNv12;
  bool PaddedLuma = false;           // chroma after luma rows rounded up to 16
  const std::uint8_t* FrameData = nullptr;  // into the decoder's buffer, or null
  std::uint64_t SharedHandle = 0;    // hardware texture, 0 when none
  // How the picture is shown (the stream's display matrix): mirrored left
  // to right when Mirrored, then turned Rotation degrees clockwise (0, 90,
  // 180 or 270). Width and Height stay those of the decoded frame.
  std::int32_t Rotation = 0;
  bool Mirrored = false;

  // The size of the picture as shown.
  bool Turned() const { return Rotation == 90 || Rotation == 270; }
  std::int32_t ShownWidth() const { return Turned() ? Height : Width; }
  std::int32_t ShownHeight() const { return Turned() ? Width : Height; }

  // Clears what describes an open video (the turn too) and sets the format
  // to NV12; the frame rate, frame duration, frame count, frame data and
  // both sample counters keep their values.
  void Reset() {
    HardwareFrames = false;
    Height = 0;
    Width = 0;
    Duration = 0;
    LastSampleTime = 0;
    DefaultStride = 0;
    Open = false;
    PaddedLuma = false;
    SharedHandle = 0;
    Rotation = 0;
    Mirrored = false;
    FrameFormat = yrnFrameFormatNv12;
  }
};

}  // namespace yrn
