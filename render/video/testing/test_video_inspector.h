// What a video file holds, read with libavformat and libavcodec for tests
// that must first show that their file has the property they stand for
// (B-frames, an open GOP, a declared duration short of the last frame, a
// display matrix), and what its header says (size, frame rate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yrn {

struct TyrnTestVideoFacts {
  std::int32_t Packets = 0;            // of the first video stream
  std::int32_t Frames = 0;             // decoded
  std::int32_t BFrames = 0;            // decoded frames of picture type B
  // A key packet other than the first is followed, before the next key
  // packet, by one shown before it: pictures that lean on the GOP before.
  bool OpenGop = false;
  std::int64_t StartTime = 0;          // 100 ns, the stream's
  std::int64_t Duration = 0;           // 100 ns, the stream's declared (0: none)
  std::int64_t PresentationDuration = 0;  // 100 ns, the container's (0: none)
  std::int64_t LastPacketTime = 0;     // 100 ns from the start, the latest packet time stamp
  std::int64_t HeaderFrames = 0;        // the frame count the container's header declares (0: none)
  double GuessedRate = 0;              // FFmpeg's frame rate of the stream (r_frame_rate; 0: none)
  std::vector<std::int64_t> PacketPositions;  // byte offset of each packet of the stream, in file order
  bool HasDisplayMatrix = false;
  double MatrixRotation = 0;           // av_display_rotation_get (counterclockwise degrees)
  bool MatrixMirrored = false;         // the matrix's determinant is negative
  std::string CodecName;
};

// Raises std::runtime_error when the file does not open or has no video.
TyrnTestVideoFacts yrnInspectTestVideo(const std::string& aPath);

// What the file's header says of its first video stream (nothing is
// decoded: quick for a long video).
struct TyrnTestVideoFormat {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t RateNum = 0;  // frames a second as a reduced fraction (the stream's average rate)
  std::int32_t RateDen = 1;
  std::int64_t Frames = 0;   // the frame count the container declares (0: none)
};

// Raises std::runtime_error when the file does not open or has no video.
TyrnTestVideoFormat yrnTestVideoFormat(const std::string& aPath);

}  // namespace yrn
