// What the route-video player needs of a video decoder: open a file, seek
// by time, read forward frame by frame, and describe the current frame.
//
// TyrnVideoFrameExtractor (video_frame_extractor.h) is the FFmpeg decoder;
// render/video/testing has a fake for tests of the player and of what
// drives it.
//
// Threads: everything but FrameInfo's lock belongs to the one thread that
// drives the decoder (the player's). That thread reads FrameInfo() as it is;
// every other thread copies the description, the frame buffer behind
// FrameData or the shared texture only while it holds *FrameInfo().FrameLock.
// The decoder changes what the description says only under that lock.
//
// Times are signed counts of 100 ns from the start of the video.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ridedata/media/video_frame_info.h"

namespace yrn {

// The last result of a seek or read that met the end of damaged data (the
// data ends well before the duration): FFmpeg's AVERROR_EOF. Unlike other
// failures a Seek to a time before that end clears it; the last frame
// stays delivered meanwhile.
inline constexpr std::int32_t yrnVideoResultDataEnds = -0x20464f45;  // -MKTAG('E', 'O', 'F', ' ')

// The rates a route video is timed by (frames a second): a rate the file's
// stamps tell by themselves (the file declares none, or one beyond
// yrnVideoMostRate that they do not bear out) is used only from the least
// to the most (a camera's usual rates; a slower one is no video); outside
// them the declared rate where it lies within, else 30 a second.
inline constexpr double yrnVideoLeastRate = 1.0;
inline constexpr double yrnVideoMostRate = 240.0;
// A declared rate beyond yrnVideoMostRate is kept where the stamps of the
// first frames bear it out (they come its step apart), up to this (a
// high-speed camera's): the most rate a description gives.
inline constexpr double yrnVideoMostDeclaredRate = 1000.0;
// The shortest and the longest frame duration (100 ns) an open video's
// description gives: a frame at the most declared rate; a frame at the
// least rate, two when the video holds a single frame of up to two. Sums
// of a few frame durations and a time never leave the 64-bit range.
inline constexpr std::int64_t yrnVideoLeastFrameDuration = 10'000;
inline constexpr std::int64_t yrnVideoMostFrameDuration = 20'000'000;

class IyrnVideoFrameExtractor {
 public:
  virtual ~IyrnVideoFrameExtractor() = default;

  // Starts the decoder library on the calling thread; false when it cannot
  // decode route videos (then nothing opens).
  virtual bool Startup() = 0;
  // Balances a successful Startup; a second call does nothing.
  virtual void Shutdown() = 0;
  virtual bool Started() const = 0;

  // Closes what is open, then opens aFileName (with hardware frames when
  // asked and possible) and delivers its first frame. True when a video is
  // open; a failure leaves it closed with the failed step recorded.
  virtual bool Open(const std::string& aFileName, bool aUseHardware) = 0;
  // Closes the video (when one is open) and clears the error.
  virtual void Close() = 0;
  // Delivers the first frame at or after aPosition (negative: 0; at or
  // past the duration: taken modulo the duration; past the last frame:
  // the last frame), unless that frame lies more than a frame after
  // aPosition and after a gap of more than a frame and a half (a pause of
  // a variable-rate video): then the frame before it, whose time holds
  // aPosition, and the next read delivers the one after.
  // False on failure, with no video or while the last result is negative
  // (but see yrnVideoResultDataEnds).
  virtual bool Seek(std::int64_t aPosition) = 0;
  // Decodes forward: with aNext the very next frame, else the first frame
  // at or after aTarget (the first read after Open delivers regardless).
  // False at the end of the video (not a failure) or on failure; a video
  // that ends before aTarget leaves its last frame delivered all the same
  // (as Seek answers past the last frame).
  virtual bool ReadSample(std::int64_t aTarget, bool aNext) = 0;
  // Decodes forward towards aTarget as ReadSample(aTarget, false) does,
  // but decoding only what it must: the frames before aSkipBefore (at or
  // after aTarget) that no other frame leans on (non-reference frames,
  // where the decoder can tell them) are skipped undecoded, and the first
  // frame it decodes is delivered, before aTarget as well (a frame others
  // lean on is decoded anyway, so it is shown). A decoder that can tell
  // none delivers the very next frame; where no frame leans on another,
  // the first frame at or after aTarget. False as ReadSample.
  virtual bool ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) = 0;
  // The time of the key frame a SeekKeyFrame to aPosition lands on, as the
  // file's index tells it (at or before aPosition; it may lie a frame or two
  // before the frame's own time); -1 when the index does not tell.
  virtual std::int64_t KeyFrameBefore(std::int64_t aPosition) const = 0;
  // Moves to the key frame at or before aPosition and delivers the first
  // frame that decodes there, whatever its time (it may come a little
  // after aPosition on an open GOP): a seek that does not decode on to
  // its target. False as Seek. When nothing decodes there (an index that
  // lists key frames past the data of a file cut short), it answers as
  // Seek(aPosition): the last frame there, with yrnVideoResultDataEnds.
  virtual bool SeekKeyFrame(std::int64_t aPosition) = 0;

  // Last result code (negative: failed) and the step that failed.
  virtual std::int32_t LastResult() const = 0;
  virtual std::string LastFailedStep() const = 0;
  virtual void ClearError() = 0;

  // The current frame's description (see the thread rules above).
  virtual const TyrnVideoFrameInfo& FrameInfo() const = 0;
};

using IyrnVideoFrameExtractorRef = std::shared_ptr<IyrnVideoFrameExtractor>;

}  // namespace yrn
