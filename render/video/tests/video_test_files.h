// Generated test videos shared by the decoder tests: written once per test
// program into a temporary folder, removed at exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "render/video/testing/test_video_writer.h"
#include "render/video/video_extractor_interface.h"

namespace yrn::testfiles {

// A fresh folder of this test program (made on first use).
const std::filesystem::path& Folder();

// The video at Folder()/aName, written with aParams on first request.
std::string Video(const std::string& aName, const TyrnTestVideoParams& aParams);

// The index of the frame a decoder delivered into memory: -2 when none,
// -1 when unreadable.
std::int32_t DeliveredIndex(const IyrnVideoFrameExtractor& aExtractor);

// Frame i of a video of 30 frames a second (100 ns), and the frame a time
// asks for (the last at or before it).
std::int64_t Time30(std::int32_t aIndex);
std::int32_t FrameOf30(std::int64_t aTime);

// The frames a file holds, by the index their pictures carry, read forward
// with one decoder thread (a cut file may lack a B-frame before its last).
std::vector<std::int32_t> FramesThere(const std::string& aPath);

// The time a frame was written with (100 ns from the first frame).
std::int64_t WrittenTime(const TyrnTestVideoParams& aParams, std::int32_t aIndex);

// A phone's clip: 240 frames about 30 a second with B-frames (open GOPs, a
// pyramid), gaps of five frame times every 40 frames, and its last four
// frames five frame times apart (so that presentation lags decoding more
// at its end than at its start); the container declares a duration short
// of the last frame.
TyrnTestVideoParams WideGaps264();

// A file made for streaming (index first) of 300 textured frames at 30 a
// second, cut at 99 % of its bytes: its last frames are gone, the index
// still lists them and the duration is whole.
std::string Mp4CutAt99();
// The same file cut at half its bytes.
std::string Mp4CutAt50();
// An AVI file of 300 frames at 30 a second whose data ends after its
// 150th frame; the header still counts 300.
std::string AviCutAtHalf();
// An AVI file of 300 frames at 29.97 a second with B-frames (two between
// references; AVI keeps decode times only) cut in the middle of the data of
// its 152nd packet: the frames at the end of its data come out of the
// decoder's drain with guessed times.
std::string AviWithBFramesCut();

// The clean clip of the next one: 300 textured frames at 30 a second, a key
// frame every 30, B-frames.
TyrnTestVideoParams ThreeHundredAt30();
// That clip with three frames stamped out of line by FFmpeg's setts filter
// (a muxing tool's fault in cut-together or repaired files): frame 100
// 0.7 s ahead, frame 200 60 s ahead (the container's duration then runs to
// 66.7 s), frame 250 stamped as its decode time, three frames behind.
std::string StampsOutOfLine();
// The frames StampsOutOfLine moves.
inline constexpr std::int32_t cAheadFrame = 100;
inline constexpr std::int32_t cFarAheadFrame = 200;
inline constexpr std::int32_t cBehindFrame = 250;

// A run of frames stamped out of line in a short clip: Count frames from
// frame cRunFirst on, Shift seconds ahead of their time (negative:
// behind; the decode times of every frame then move as far back, as a
// muxer makes room for them), in a copy of a clip of 180 frames of 160 x 96
// at 30 a second, a key frame every 30, with B-frames or without.
struct TStampRun {
  const char* Name;
  bool BFrames;
  std::int32_t Count;
  double Shift;
};
inline constexpr std::int32_t cRunFirst = 100;  // not a key frame
inline constexpr std::int32_t cRunClipFrames = 180;
// Runs of 2 and 5 frames 0.7 s and 60 s ahead, one frame 0.1 s (three
// frames) behind, each with and without B-frames; one frame 0.7 s ahead and
// a second's frames (30) 60 s ahead, without B-frames.
extern const TStampRun cStampRuns[12];
void PrintTo(const TStampRun& aRun, std::ostream* aOut);
// The clip with aRun's frames stamped out of line (written on first use).
std::string StampRunClip(const TStampRun& aRun);
// The clean clip it was made from.
TyrnTestVideoParams StampRunSource(bool aBFrames);

// Longer runs of frames stamped out of line, made as StampRunClip makes
// its runs, in a copy of a clip of 480 frames (16 s) of 160 x 96 at 30 a
// second, a key frame every 30, with B-frames or without.
inline constexpr std::int32_t cLongRunClipFrames = 480;
// Runs of 45 frames 0.7 s ahead, of 60 and 300 frames 60 s ahead, of 5 and
// 60 frames 0.1 s (three frames) behind, each with and without B-frames.
extern const TStampRun cLongStampRuns[10];
// The clip with aRun's frames stamped out of line (written on first use).
std::string LongStampRunClip(const TStampRun& aRun);

// Clips of 180 frames of 160 x 96 at 30 a second, a key frame every 30,
// with B-frames, whose presentation stamps are their decode stamps (a
// remuxing tool's making): frame i shown at i / 30 s.
struct TDecodeOrderClip {
  const char* Name;
  std::string (*Make)();
};
// An MPEG-4 AVI file with B-frames (AVI keeps decode stamps only) copied
// into MP4 packet by packet, as FFmpeg's tool copies it (-c copy).
std::string AviWithBFramesInMp4();
// StampRunSource's clip with B-frames, each packet stamped with its decode
// stamp from 0 (FFmpeg's setts filter).
std::string DecodeStampsFromTheStart();
// That clip with no presentation stamps from its 101st packet on: the
// muxer writes the decode stamps in their place.
std::string NoStampsAfterFrame100();
extern const TDecodeOrderClip cDecodeOrderClips[3];
void PrintTo(const TDecodeOrderClip& aClip, std::ostream* aOut);

// StampRunSource's clip with B-frames, each packet decoded a microsecond
// after the one before, so that its container declares a million frames a
// second while the presentation stamps are 1/30 s apart; aRun's frames (a
// run ahead; null: none) stamped out of line as StampRunClip stamps them.
std::string MillionPerSecondClip(const TStampRun* aRun);
// The same of BelowZeroSource's HEVC clip (no run).
std::string MillionPerSecondHevcClip();

// A clip with a pause: 220 frames at 30 a second with B-frames, frame 150
// stamped two seconds after frame 149 (4.967 s, then 7.0 s; a phone that
// stopped filming for a while).
TyrnTestVideoParams PausedClip();
inline constexpr std::int32_t cPauseAfter = 149;

// A clip with three pauses, as a phone that stopped filming three times:
// 160 frames of 160 x 96 at 30 a second, a key frame every 30 (H.264 with
// B-frames, or another codec), and after each pause's frame (39, 79, 119)
// the next frame comes the pause's length plus a frame later (1 s, 3 s and
// 10 s of frames missing; the clip lasts 19.3 s).
struct TPause {
  const char* Name;
  std::int32_t After;   // the last frame before it
  std::int64_t Length;  // 100 ns
};
extern const TPause cPauses[3];
void PrintTo(const TPause& aPause, std::ostream* aOut);
TyrnTestVideoParams PausesClip(TyrnTestVideoCodec aCodec = TyrnTestVideoCodec::H264);

// Clips with B-frames (three between references, a key frame every 30)
// whose packets are then stamped with their decode stamps (FFmpeg's setts
// filter, pts=DTS), as a remuxing tool leaves them; FFmpeg's best-effort
// stamp (the decode stamp of the packet that lets each frame out) tells
// the frames' times:
// - 300 frames 1/30 s apart but for a pause of two seconds after frame 139;
// - 300 frames 1/30 s apart whose first 30 come 1/60 s apart, so that the
//   container declares 60 frames a second;
// - the first clip's frames before the pause stamped right, those of
//   packets 100 to 200 in decode order.
struct TDecodeOrderGapClip {
  const char* Name;
  std::string (*Make)();
  TyrnTestVideoParams (*Source)();
  double DeclaredRate;  // FFmpeg's r_frame_rate of the clip
};
inline constexpr std::int32_t cDecodeOrderPauseAfter = 139;
TyrnTestVideoParams PauseWithBFrames();
TyrnTestVideoParams HalfStepsFirstWithBFrames();
std::string PauseInDecodeOrder();
std::string HalfStepsFirstInDecodeOrder();
std::string PauseInDecodeOrderFrom100To200();
extern const TDecodeOrderGapClip cDecodeOrderGapClips[3];
// 180 frames of that kind, 1/30 s apart but for a pause of two seconds
// before the last aLastFrames frames, in decode order.
TyrnTestVideoParams PauseBeforeTheEndWithBFrames(std::int32_t aLastFrames);
std::string PauseBeforeTheEndInDecodeOrder(std::int32_t aLastFrames);
// StampRunSource's clip of aCodec (H.264 or HEVC) with three B-frames
// between references, each packet then stamped with its decode stamp
// (FFmpeg's setts filter, pts=DTS), as remuxing tools leave them: the
// decode stamps begin before zero (the encoder's delay), the edit list
// drops the frames stamped before the start.
TyrnTestVideoParams BelowZeroSource(TyrnTestVideoCodec aCodec);
std::string DecodeStampsBelowZero(TyrnTestVideoCodec aCodec);
void PrintTo(const TDecodeOrderGapClip& aClip, std::ostream* aOut);

// Variable-rate clips whose rate the stamps of their first 32 packets
// misjudge, with B-frames:
// - 220 frames in FFmpeg's 90 kHz clock (it declares 90000 frames a
//   second), the first 32 55 to 95 ms apart, the rest 25 to 40 ms apart;
TyrnTestVideoParams SlowFirstFrames();
// - 210 frames, the first 186 1/15 s apart, the rest 1/30 s apart (the
//   file's first and last packets keep different steps);
TyrnTestVideoParams FastLastFrames();
// - 300 frames, the first 32 a millisecond apart, the rest 1/30 s apart,
//   each packet decoded a microsecond after the one before (the container
//   declares a million frames a second).
TyrnTestVideoParams MillisecondFirstFrames();
std::string MillisecondFirstFramesClip();

// A fragmented MP4 file (a fragment for each key frame) of 160 x 96 at 30
// frames a second, cFragmentFrames frames a fragment, whose fragments are
// decoded from aDecodeTimes (the stream's time base, 1/15360 s; any 64-bit
// value): a crafted file whose stamps may lie anywhere, jump by any amount
// and run back (the decode time of a fragment is its only 64-bit stamp).
inline constexpr std::int32_t cFragmentFrames = 30;
std::string FragmentsDecodedAt(const std::string& aName, const std::vector<std::int64_t>& aDecodeTimes);
// The same of aRate frames a second, aFrames frames a fragment (the MP4
// muxer takes a time base of 1/16000 s for 1,000 frames a second); with
// aFirstInIndex the first aFrames frames lie in the file's own index (its
// stts declares their rate) and aDecodeTimes are those of the fragments
// after them.
std::string FragmentsDecodedAt(const std::string& aName, const std::vector<std::int64_t>& aDecodeTimes,
                               std::int32_t aRate, std::int32_t aFrames, bool aFirstInIndex = false);

// A clip whose stamps step back: 300 frames of 160 x 96 at 30 a second, a
// key frame every 30, H.264 with a B-frame pyramid (three between
// references), remuxed with presentation stamps that step back at frame
// Frame: in the file's first 32 packets, in its middle, or in its last
// two key-frame intervals. At a join: frames Frame on stamped Back seconds
// earlier (two clips cut together by a tool that did not mind their
// times; the decode stamps of every frame move as far back, as a muxer
// makes room for them: an MP4 keeps them rising); for good: frames before
// Frame stamped Back seconds later, so that from it on every stamp lies
// behind the frame before.
struct TStepBack {
  const char* Name;
  double Back;  // seconds
  bool ForGood;
  std::int32_t Frame;
};
inline constexpr std::int32_t cStepBackFrames = 300;
extern const TStepBack cStepsBack[14];
void PrintTo(const TStepBack& aStep, std::ostream* aOut);
std::string StepBackClip(const TStepBack& aStep);

// A first frame held and a step back after it: 300 frames of 160 x 96, a
// key frame every 30, H.264 with a B-pyramid, frame 0 at 0 s and frame i at
// (i + 90) / 30 s (the first frame shown for 3 s), stamped a second
// earlier from frame 150 on, at a join (the decode stamps of every frame
// moved as far back, as StepBackClip moves them). The decoder's clock
// puts frame i at (i + 90) / 30 s: the video lasts 13 s.
std::string HeldFirstFrameThenStepBack();
inline constexpr std::int32_t cHeldFrames = 90;  // frame times the first frame stands for beyond its own

// Ordinary files, whose duration and frames FFmpeg reads right:
// - cuts without re-encoding at 2.1 s (as `ffmpeg -ss 2.1 -i <in> -c copy
//   <out>` makes them), whose edit list starts there and hides the frames
//   decoded before it from the key frame before: H.264 with open GOPs (a
//   B-pyramid, a key frame every 60 frames) at 29.97 frames a second, in
//   MP4 and QuickTime files, and HEVC with closed GOPs (three B-frames, a
//   key frame every 30 shown after three leading pictures that lean on it
//   alone) at 30 a second;
// - two seconds of H.264 declaring 250 and 300 frames a second, one of
//   1,000, stamped so;
// - variable-rate H.264 with B-frames in the 90 kHz clock: a phone's clip
//   (frames 25 to 42 ms apart), and SlowFirstFrames;
// - a first frame held: 210 frames at 30 a second, the first shown for 3 s
//   (as `ffmpeg -vf setpts=... -fps_mode vfr` makes it), H.264 with a
//   B-pyramid and HEVC (x264 and x265 stamp the decode time of frame k
//   with the presentation time of frame k - d, so the first packet's
//   delay spans the hold);
// - a still title whose repeated frames were dropped (as FFmpeg's
//   mpdecimate filter drops them): 300 frames, frame 0 at 0 s, frame 1 at
//   3 s, then 1/30 s apart, H.264 as the writer makes it;
// - a join of a B-pyramid encode (150 frames at 30 a second) and one with
//   a single B-frame between references (150 more), without re-encoding:
//   the first packets' delay spans two frames, the last packets' one.
struct TOrdinaryClip {
  const char* Name;
  std::string (*Make)();
  double Rate;  // frames a second, as declared; 0: a variable rate
};
extern const TOrdinaryClip cOrdinaryClips[12];
void PrintTo(const TOrdinaryClip& aClip, std::ostream* aOut);

// An HEVC file of 1920 x 1080, 90 flat frames at 30 a second (small and
// quick to decode: a high rate factor, no texture), a key frame every 30,
// made for streaming (index first) and cut at 96 % of its bytes.
std::string HevcCutNearItsEnd();

// 150 frames at 30 a second (5 s) beside a silent sound track of 6.5 s:
// the container (the presentation) runs one and a half seconds past the
// video, more than the second a cut file's data may end short.
std::string SoundPastTheVideo();
// Its presentation's end (100 ns).
inline constexpr std::int64_t cSoundEnd = 65'000'000;

}  // namespace yrn::testfiles
