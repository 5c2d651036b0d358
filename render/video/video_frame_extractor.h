// The route-video decoder on FFmpeg (libavformat, libavcodec; libswscale for
// pixel formats other than yuv420p and nv12).
//
// Opens one file, seeks by time and decodes frame by frame on the player's
// thread. A delivered frame is copied into the decoder's frame buffer in the
// layout of its format code (video_frame_packing.h) and described by
// FrameInfo(); with hardware frames a provider takes it into a shared
// texture instead. Times are counts of 100 ns from the stream's start,
// taken from each frame's own presentation stamp (the best-effort stamp
// where it has none: AVI); when the first frame is stamped later than the
// stream's start (AVI with B-frames), from the first frame.
// A frame stamped out of line with its neighbours (a muxing tool's fault:
// not after the frame before it, or more than one and a half frames after
// it) is one when a frame still to come lies between the two, or when its
// stamp lies beyond where the decode stamps of the packets after its own
// reach: in a file stamped right they catch up with it within the packets
// the decoder may show before it and the first packet's delay, after a
// pause of a variable-rate video too. It comes at the time the decoder's
// clock tells, where that lies in line: the decode stamp of the packet
// that let it out (FFmpeg's best-effort stamp) plus the lead the frames in
// line keep over it, known once two frames in line came a clock's step
// apart (within a quarter of their own step); else one frame after the
// frame before it, at most half-way to the next frame in line. So does
// each frame of a run out of line, ahead or behind, however long; the
// frames after it keep their stamps.
// A frame behind the one before with no frame to come after the one before
// (the stamps run back for good) comes a step after it. Stamps come from
// the file: every sum and difference of them saturates at the ends of the
// 64-bit range, so no time wraps round.
// A stretch stamped in decode order (a remuxing tool's making: while the
// decoder reorders, the packets of a frame out of line and of those the
// decoder may reorder after it each carry their decode stamp as their
// presentation stamp) is timed by the clock from that frame on: each frame
// at the decode stamp of the packet that let it out (FFmpeg's best-effort
// stamp), gaps and steps as they are, read or sought alike; a frame of the
// decoder's drain, which has none, the usual step of the frames lately
// (the median of the last few, not a pause just before it) after the
// frame before. It lasts until a frame's own packet carries a presentation stamp
// that agrees with its neighbour before or with the clock. Where its
// decode stamps begin before the stream's start (moved back by the
// encoder's delay), the times count from the stream's start, not from the
// first frame, and the frames decoded from the file's first packet keep
// their own stamps until those run back (FFmpeg's best-effort stamps
// trust them until then). Such a stretch
// may begin at a seek's or the open's first frame where the decoder was
// seen to reorder frames (the open decodes a few frames to tell when the
// first packets carry their decode stamps; a decoder may declare a reorder
// depth on a stream without B-frames); one that runs to the end of the
// file ends the video the decoder's reorder depth in steps (the usual
// step of its last packets) after the last decode stamp.
// The frames still to come are judged by the stamps of their packets, in
// the decoder and read ahead of it (compressed and cheap, not decoded
// frames): reading ahead stops where the packets' decode stamps pass the
// stamp judged (no packet after them is shown before it), and at ten
// seconds' packets at the nominal rate, 4,096 packets and 64 MiB, whatever
// the file declares. A declared rate above 240 frames a second
// (yrnVideoMostRate) is kept where the step the stamps of the first 32
// packets tell is its own (within a quarter, or a tick), up to 1,000 a
// second (yrnVideoMostDeclaredRate: a high-speed camera's). Else such a
// rate, or none, gives way to that step, for the description's rate too,
// where it is a usual one (yrnVideoLeastRate to yrnVideoMostRate); else
// the declared rate where it is one, else 30 a second, and its step. From
// then on that step, and the description's frame duration, follow the
// median of the last nine steps the stamps tell as frames are read, where
// it is a usual one (a variable-rate video's first frames may come slower
// or faster than the rest). The frame duration described is
// yrnVideoLeastFrameDuration to yrnVideoMostFrameDuration. Decode stamps
// tell where a frame's stamp lies beyond their reach only once they were
// seen keeping step with the frames in line (some muxers write decode
// stamps a microsecond apart).
// A frame right after a seek has no neighbour before it: it keeps its
// stamp unless that lies beyond its decode stamps' reach (then the
// clock's, where that is earlier). A frame that only the decoder's drain
// hands out (no stamp) comes one frame after the frame before it, however
// it was reached.
// The stream's display matrix becomes the description's Rotation and
// Mirrored; the frames themselves stay as decoded.
//
// A seek lands on the first frame at or after its target, also on open
// GOPs and B-frames: when the first frame decoded after the demuxer's seek
// comes later than the target (the key frame was picked by decode time, and
// the pictures shown before it were dropped), or none comes, it seeks
// again a second before the earlier of the target and the key frame it
// found, then two, four ... seconds before, down to the start (decode
// stamps a microsecond apart tell nothing of where a frame is shown). When that frame
// lies more than a frame after the target and more than a frame and a half
// after the frame before it (a pause of a variable-rate video; a frame
// here is the frame duration, or how far the two frames before it lie
// apart when the seek decoded both and that is more), the frame before it,
// whose time holds the target, is the answer, and the next read delivers
// the one after it (the seek decoded it already and keeps it; the sample
// counters count it again when it is delivered). Past the last
// frame but below the duration it answers with the last frame. The
// duration is the presentation's (the container's, which a sound track may
// make longer than the video), at least the video's end: the end of its
// last frame (the largest presentation time of the packets after the last
// key frame, plus that frame's duration) unless the stream declares more;
// an AVI file declares its header's frame count. Where the presentation
// stamps step back, wherever the step lies (decode stamps cannot: the most
// presentation stamp read falls behind the decode stamps, from the first
// packets to the last packet, by more than half a frame where both ends
// keep the nominal step, else by more than two frames), the frames after
// the step come a step after the frame before: the video lasts at least
// to where the decoder's clock puts its last frame (the last decode stamp
// of those packets, the first packets' delay and a step). The first
// packets' delay spans the first frames the encoder delayed decoding by
// (x264 and x265 stamp the decode time of frame k with the presentation
// stamp of frame k - d): a frame held or dropped among them counts a step
// of the last frames, and a delay no longer than the frames the first
// packets are reordered by take is no step back. Files stamped
// right (cuts among them whose edit list hides the pre-roll from the key
// frame before the cut) last as FFmpeg says. The open, and a seek at or
// before the first frame, read from the file's first packet (the index's
// first decode stamp, where the stamps step back for good before the
// stream's start).
// A file whose stamps give its first frame a time before the start or the
// video no duration (crafted at the least end of the 64-bit range), or
// whose packets give no first frame, is refused ("TyrnVideoFrameExtractor
// .MediaOpen (stamps tell no frame times)", "... (no first frame
// decodes)"). Frame count and frame
// duration follow from the duration. A key-frame seek (SeekKeyFrame) stops
// at the first frame that decodes after the demuxer's seek to the key
// frame shown at or before its target; the index of an MP4-family file
// tells that key frame (KeyFrameBefore: shown at its decode time plus the
// delay of the first packet, which on an open GOP may be a frame or two
// early); other containers tell none. When nothing decodes there (an index
// that lists key frames past the data of a file cut short), it answers as
// Seek does: the last frame there, and where the data ends.
//
// Result codes are AVERROR values; a failed step is recorded with its text
// (LastFailedStep). A negative result stops Seek and ReadSample until the
// next Open or Close. The end of the file is not a failure: the decoder is
// drained, ReadSample returns false and a later Seek works. A file cut
// short is damage: its data ends with an error where the index promised
// more, the decoder's drain hands back an error (frame threads report the
// last packets' damage there), or the data ends more than a second (and
// two frames) before the video's end (not the presentation's: a longer
// sound track is no damage). The seek or read that meets its end
// returns false with AVERROR_EOF and the step
// "TyrnVideoFrameExtractor.ReadSample (file ends at <t>)", <t> the end of
// the last frame as yrnMediaTimeToStr writes it, and leaves that last
// frame delivered; unlike other failures it is cleared by a Seek to a time
// before <t>. Damage FFmpeg conceals stays silent.
//
// Only files are read ("file:" + name, no other protocol) and only the MP4
// family, ASF and AVI demuxers are allowed: names come from a downloaded
// catalogue, and a playlist or concat script must never be followed.
//
// Locking: decoding runs outside the frame lock; the lock is taken to
// publish a frame (buffer and description) and for the whole of Open and
// Close, so the render thread's upload never waits for a seek.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/video/video_disposable.h"
#include "render/video/video_extractor_interface.h"
#include "render/video/video_frame_packing.h"
#include "render/video/video_hardware.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVIndexEntry;

namespace yrn {

// Whether aRate (frames a second) is one the stamps may tell by themselves:
// yrnVideoLeastRate to yrnVideoMostRate.
bool yrnVideoRateInRange(double aRate);
// Whether a description may give aRate: yrnVideoLeastRate to
// yrnVideoMostDeclaredRate.
bool yrnVideoRateDescribed(double aRate);

// Frame count and frame duration of a video of aDuration (100 ns) at aRate
// frames a second (a rate a description may not give: 30): count =
// trunc(duration x rate / 10^7) in single precision, frame duration =
// trunc(duration / count); a count of 0 gives the frame duration trunc(10^7
// / rate). The count is at most 9e18, the frame duration
// yrnVideoLeastFrameDuration to yrnVideoMostFrameDuration.
void yrnVideoFrameCount(std::int64_t aDuration, float aRate, std::int64_t& aFrameCount,
                        std::int64_t& aFrameDuration);

// The turn a display matrix (libavutil's layout: 16.16 a, b, c, d in
// elements 0, 1, 3, 4) asks for: aMirrored when it mirrors, then aRotation
// degrees clockwise, the nearest quarter turn. A singular matrix: none.
void yrnDisplayTurn(const std::int32_t aMatrix[9], std::int32_t& aRotation, bool& aMirrored);

// Whether libavcodec offers an H.264 decoder: what Startup asks by
// default, and what the program's start-up asks before its window.
bool yrnHasH264Decoder();

// The largest width or height a video may have.
inline constexpr std::int32_t yrnVideoMaxSide = 8192;

class TyrnVideoFrameExtractor final : public IyrnVideoFrameExtractor {
 public:
  // aHardware: the hardware provider (null: TyrnNoVideoHardware, never
  // ready). aThreads: decoder threads, 0 = automatic.
  explicit TyrnVideoFrameExtractor(IyrnVideoHardwareProviderRef aHardware = nullptr, std::int32_t aThreads = 0);
  TyrnVideoFrameExtractor(const TyrnVideoFrameExtractor&) = delete;
  TyrnVideoFrameExtractor& operator=(const TyrnVideoFrameExtractor&) = delete;
  ~TyrnVideoFrameExtractor() override;

  // What Startup asks: by default yrnHasH264Decoder. Tests replace it.
  void SetDecoderCheck(std::function<bool()> aCheck);

  bool Startup() override;
  void Shutdown() override;
  bool Started() const override { return fStarted; }

  // A ready hardware provider becomes the hardware path; true when set up.
  bool SetupHardware();
  void ReleaseHardware();
  // Set by any failed open attempt (see Open); never cleared. From then on
  // every open decodes in software.
  bool HardwareDisabled() const { return fHardwareDisabled; }

  // Close, then open: with hardware when asked, not disabled, set up and the
  // file is not ".avi"; a failed hardware attempt is followed at once by a
  // software one. A failed attempt records its step and leaves the result
  // code 0 (the extractor is closed).
  bool Open(const std::string& aFileName, bool aUseHardware) override;
  void Close() override;
  bool Seek(std::int64_t aPosition) override;
  bool ReadSample(std::int64_t aTarget, bool aNext) override;
  // H.264 and HEVC packets whose frame no other frame leans on
  // (video_disposable.h), stamped before aSkipBefore, are not handed to the
  // decoder (frame threads may hold packets sent before: they are decoded
  // and delivered); other codecs skip nothing.
  bool ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) override;
  std::int64_t KeyFrameBefore(std::int64_t aPosition) const override;
  bool SeekKeyFrame(std::int64_t aPosition) override;

  std::int32_t LastResult() const override { return fLastResult; }
  std::string LastFailedStep() const override { return fLastStep; }
  void ClearError() override;
  // Stores aCode; keeps aStep as the failed step when aCode is negative,
  // else empties it. True for a non-negative code.
  bool CheckResult(std::int32_t aCode, const std::string& aStep);

  const TyrnVideoFrameInfo& FrameInfo() const override { return fInfo; }
  // Bytes of the frame buffer: grown as videos need, never shrunk. A frame
  // pointer once handed out (FrameData) stays valid until the decoder is
  // destroyed, also across a growth.
  std::size_t BufferCapacity() const { return fCapacity; }
  // Frames skipped undecoded (ReadSkipping) since the decoder was created.
  std::int64_t FramesSkipped() const { return fFramesSkipped; }
  // The most packets, and the most bytes, held read ahead of the decoder at
  // once since the video was opened.
  std::size_t MostPacketsReadAhead() const { return fMostAhead; }
  std::size_t MostBytesReadAhead() const { return fMostAheadBytes; }
  // The bytes read ahead at most (64 MiB; tests set less): no packet is read
  // ahead once they are reached.
  void SetReadAheadBytes(std::size_t aBytes) { fAheadBytesMost = aBytes; }

 private:
  // A packet's stamps (stream time base).
  struct TPacketStamps {
    std::int64_t Pts;
    std::int64_t Dts;
  };

  bool MediaOpen(const std::string& aFileName, bool aHardware);
  bool Abandon(bool aDisableHardware);
  void ReleaseMedia();
  bool GrowBuffer(std::size_t aBytes);
  // 1: a frame is in fFrame, its stamp in line; 0: end of stream; -1:
  // failed (recorded).
  int DecodeNext();
  // The decoder's next frame into fFrame, as DecodeNext answers.
  int DecodeInto();
  // The next packet of the video stream into aPacket: read ahead before,
  // else from the file. av_read_frame's answer; aAtEnd: the data ended
  // there (its end, or a failure where the file ends).
  int NextPacket(AVPacket* aPacket, bool& aAtEnd);
  int ReadPacket(AVPacket* aPacket, bool& aAtEnd);
  // Whether the packet (read from the file) is one ReadSkipping leaves
  // undecoded now: marked disposable when read, stamped before the target.
  bool SkippedNow(const AVPacket& aPacket) const;
  // One more packet read ahead of the decoder; false at the bound (packets
  // or bytes), at the end of the data or a failure (kept for NextPacket to
  // answer in its turn).
  bool ReadAhead();
  // fFrame's stamp, judged by its neighbours (see the header's start).
  void KeepInLine();
  // fFrame in a stretch stamped in decode order: at the clock's time aClock
  // (the frame before at aBefore, aFrames steps before it: frames skipped
  // undecoded lie between).
  void TimeByClock(std::int64_t aClock, std::int64_t aBefore, std::int64_t aFrames = 1);
  // A step aStep (stream time base) from the frame before (at aBefore) as
  // the stamps tell it: kept among the last few, and where the declared
  // rate gave way to the stamps, the nominal step and the frame duration
  // follow their median.
  void FollowStep(std::int64_t aStep, std::int64_t aBefore);
  // The step the frames lately came at: the median of the last few steps
  // (the nominal step before any).
  std::int64_t UsualStep() const;
  // The least stamp (stream time base) after aBefore and below aBelow
  // among the frames still to come (the packets in the decoder and read
  // ahead), reading ahead until one is found (and the packets the decoder
  // may show before it), until the packets read are decoded at or after
  // aBelow (none after them is shown before it), or to the bound.
  // AV_NOPTS_VALUE: none.
  std::int64_t NextInLine(std::int64_t aBefore, std::int64_t aBelow);
  // The frames the first packet's delay spans (at most 16).
  std::size_t DelayFrames() const;
  // Packets looked at after a frame's own to judge whether they are
  // stamped in decode order: the decoder's reorder depth, DelayFrames, and
  // two.
  std::size_t ReorderReach() const;
  // Packets after a frame's own whose decode stamps reach its stamp in a
  // file stamped right: the most seen on frames in line (the decoder's
  // reorder depth before any), DelayFrames (a pause), and two.
  std::size_t CatchUpReach() const;
  // fFrame, in line at aStamp: how far the decode stamps of the packets
  // after its own reach its stamp, into fCatchUp.
  void LearnCatchUp(std::int64_t aStamp);
  // The aCount-th packet decoded after fFrame's own (1: the next one),
  // read ahead when needed; false when not known.
  bool AfterOwn(std::size_t aCount, TPacketStamps& aPacket);
  // fFrame, stamped aStamp, lies beyond where the decode stamps of the
  // packets after its own reach (a stamp far ahead of its own packet's).
  bool BeyondDecodeReach(std::int64_t aStamp);
  // fFrame, stamped aStamp, and the packets after its own carry decode
  // stamps as presentation stamps, while the decoder reorders.
  bool StampedInDecodeOrder(std::int64_t aStamp);
  // A declared rate beyond the usual ones, or none: the nominal step from
  // the stamps of the first packets (read ahead); false where they tell
  // none (the step stays).
  bool StepFromStamps();
  // Whether that step is the one of aRate (frames a second).
  bool StampsBearOut(double aRate) const;
  // The rate (frames a second) of a step of aStep (stream time base); 0 for
  // none.
  double RateOfStep(std::int64_t aStep) const;
  // The read-ahead's bound in packets from the nominal step.
  void SetReach();
  // Drops the packets read ahead and the stamps before (a seek, a close).
  void ForgetNeighbours();
  // A frame's presentation stamp, else its best-effort stamp (stream time
  // base; AV_NOPTS_VALUE: none), and where it is kept.
  static std::int64_t StampOf(const AVFrame& aFrame);
  static std::int64_t& StampField(AVFrame& aFrame);
  std::int64_t FrameStamp() const;  // fFrame's
  std::int64_t FrameTime() const;
  bool Deliver();
  // Delivers fFrame (time aTime, counted already) and lets it go.
  bool DeliverFrame();
  void CountSample(std::int64_t aTime);
  // The demuxer's seek to aStamp (stream time base) and a flushed decoder.
  bool SeekStream(std::int64_t aStamp);
  // A position in the stream's time base, as Seek hands it to the demuxer.
  std::int64_t StreamStamp(std::int64_t aPosition) const;
  // The index entry of the key frame shown at or before aPosition (null
  // when the index does not tell).
  const AVIndexEntry* KeyEntryBefore(std::int64_t aPosition) const;
  // The first frame at or after aTarget from a seek to aStamp, stepping
  // back while it lands late: 1 a frame is in fFrame, 0 none, -1 failed.
  int Land(std::int64_t aTarget, std::int64_t aStamp);
  // A seek's answer is the frame held (counted at aHeldTime), the one before
  // fFrame across a pause: fFrame is kept for the next read.
  bool DeliverHeld(std::int64_t aHeldTime);
  // The next frame for ReadSample into fFrame: the one a seek kept (its
  // stamp judged already), else the decoder's (DecodeNext's answer).
  int ReadNext();
  // The end of a frame at aTime (one frame duration later).
  std::int64_t FrameEnd(std::int64_t aTime) const;
  // The data, ending at aEnd, is cut: the file ended with an error where
  // its index promised more, the decoder's drain reported damage, or the
  // data ends well before the duration.
  bool EndsEarly(std::int64_t aEnd) const;
  // The frame in the buffer, when it is the last one read, is delivered
  // again (the picture that stays at the end of cut data).
  void KeepLastFrame();
  // Records data that ends at aEnd; false.
  bool FailAtEnd(std::int64_t aEnd);
  // The presentation stamps of some packets read in file order (stream
  // time base; INT64_MIN: none known) and the lead the most of them keeps
  // over the decode stamps: among packets read from a key frame on, the
  // most presentation stamp so far less the packet's decode stamp. In a
  // file stamped right that lead is never less than the first key frame's
  // delay (the frames decoded so far are shown at no fewer stamps than
  // were decoded), whatever order the decoder shows them in.
  struct TLeads {
    // The least such lead among the first packets, up to the first one
    // shown after all before it (the key frame's leading pictures, a
    // cut's among them, make the key frame's own lead larger); among
    // those after the last key frame, the lead at the last packet.
    std::int64_t Lead = INT64_MIN;
    std::int64_t Most = INT64_MIN;  // the most presentation stamp
    bool Anchored = false;          // (first packets) one was shown after all before it
    std::vector<std::int64_t> Stamps;
    std::vector<std::int64_t> Decodes;  // their decode stamps
    // A packet's stamps (either INT64_MIN: none): among the first packets,
    // or among those after the last key frame (the lead is set at the end).
    void AddFirst(std::int64_t aPts, std::int64_t aDts);
    void AddLast(std::int64_t aPts, std::int64_t aDts);
  };
  // What the packets at the file's ends tell (stream time base; INT64_MIN:
  // not known).
  struct TEnds {
    // The end of the last frame: the largest presentation time among the
    // packets from the index's last key frame to the end of the file, plus
    // that packet's duration.
    std::int64_t End = INT64_MIN;
    // The last decode stamp among them.
    std::int64_t LastDts = INT64_MIN;
    // Where each of them carries its decode stamp as its presentation
    // stamp, the median step between their decode stamps; else 0.
    std::int64_t DecodeStep = 0;
    TLeads First;  // the file's first 32 packets
    TLeads Last;   // those from the last key frame on
    // The demuxer was moved (and must go back to the start).
    bool Moved = false;
  };
  // Reads them, where the index tells a key frame.
  TEnds ReadEnds(AVStream& aStream);
  // The first packets' lead, the first frames it spans taken at the pace
  // of the last frames (their usual step): a frame held or dropped among
  // them counts one step.
  std::int64_t StartLead(const TEnds& aEnds) const;
  // Whether the presentation stamps step back anywhere before the last
  // frame: the first packets' lead spans more than the frames they are
  // reordered by take (a lead no longer, a frame held or dropped among
  // them too, is no step), and the lead at the last packet lies below it
  // (StartLead) by more than half a frame where both ends keep the
  // nominal step (the decode stamps of the first and of the last 32
  // packets, each the one after the one before within a tick), else by
  // more than two frames (frames after a step are shown behind the most
  // stamp before it, so the most stamp falls behind the decode stamps by
  // the step, or by the frames after it where they are fewer).
  bool StepsBack(const TEnds& aEnds) const;
  // Without LastFrameEnd: the index's last decode time plus the first
  // packet's delay, when that reaches past the declared duration.
  std::int64_t CorrectedDuration(AVStream& aStream, std::int64_t aDeclared) const;
  // The stamp a seek to the file's first packet asks for: the stream's
  // start, or the index's first decode stamp where that lies before it
  // (the stamps of the first frames step back later on).
  std::int64_t FileStart(AVStream& aStream) const;
  // The end of the last frame as the decoder's clock tells it: the last
  // decode stamp of aEnds plus the first packets' lead (StartLead) and a
  // step (100 ns from the first frame; 0 when none is known).
  std::int64_t ClockEnd(const TEnds& aEnds) const;
  // The container's end in the video's times (100 ns; 0: not declared).
  std::int64_t PresentationEnd() const;

  IyrnVideoHardwareProviderRef fHardware;
  std::int32_t fThreads;
  std::function<bool()> fDecoderCheck;

  bool fStarted = false;
  std::int32_t fLastResult = 0;
  std::string fLastStep;
  bool fStartedByThis = false;
  bool fHardwareSetUp = false;
  bool fHardwareDisabled = false;
  bool fFirstRead = false;

  AVFormatContext* fFormat = nullptr;
  AVCodecContext* fDecoder = nullptr;
  AVPacket* fPacket = nullptr;
  AVFrame* fFrame = nullptr;
  std::int32_t fStream = -1;
  std::int64_t fStreamStart = 0;    // stream time base, the stream's start
  std::int64_t fStartTime = 0;      // stream time base, time 0 of the frames
  std::int64_t fFileStart = 0;      // stream time base, a seek to the file's first packet
  std::int64_t fDecodeDelay = 0;    // stream time base, first packet's pts - dts
  bool fWatchPacket = false;        // DecodeNext notes the next packet's stamps
  std::int64_t fPacketDts = 0;      // the noted packet's (AV_NOPTS_VALUE: none)
  std::int64_t fPacketPts = 0;
  AVFrame* fHeld = nullptr;         // a seek's or read's last frame before its target
  AVFrame* fKept = nullptr;         // a frame after a pause a seek decoded, for the next read
  std::deque<AVPacket*> fAhead;     // video packets read ahead of the decoder, in file order
  std::multiset<std::int64_t> fAheadStamps;  // their presentation stamps
  std::size_t fAheadBytes = 0;      // their bytes
  std::size_t fAheadBytesMost;      // bytes read ahead at most
  int fAheadEnd = 0;                // av_read_frame's answer after them (0: none yet)
  bool fAheadAtEnd = false;         // and whether the data ended there
  std::size_t fAheadMost = 8;       // packets read ahead at most
  std::size_t fMostAhead = 0;       // since the open: the most packets read ahead at once
  std::size_t fMostAheadBytes = 0;  // and the most bytes
  std::int64_t fLastReadDts = INT64_MIN;  // the last video packet's read from the file
  bool fDtsRising = true;           // since the last seek each packet read was decoded after the one before
  std::deque<TPacketStamps> fInDecoder;   // packets in the decoder with no frame out yet, in decode order
  std::int64_t fOwnDts = INT64_MIN; // fFrame's own packet's decode stamp (AV_NOPTS_VALUE: not known)
  std::size_t fOwnNext = 0;         // where the packets decoded after it begin in fInDecoder
  std::int64_t fLineStamp = INT64_MIN;  // stream time base, the frame before's (AV_NOPTS_VALUE: none)
  std::int64_t fLineClock = INT64_MIN;  // the decoder's clock (pkt_dts) at the frame before
  std::int64_t fLead = INT64_MIN;   // presentation stamp less the decoder's clock in line (AV_NOPTS_VALUE: not known)
  std::int32_t fCatchUp = -1;       // the most packets after their own that frames in line needed (-1: none yet)
  bool fDecodeOrder = false;        // the stamps are decode stamps: frames go by the decoder's clock
  std::int64_t fFirstDts = INT64_MIN;  // the file's first video packet's decode stamp (AV_NOPTS_VALUE: not read yet)
  std::int64_t fBestEffort = INT64_MIN;  // fFrame's best-effort stamp as the decoder gave it (before KeepInLine)
  bool fOwnStampsFirst = false;     // decoding from that packet, stamped before the start: own stamps until they run back
  std::int64_t fToldStamp = INT64_MIN;  // the time the stamps told the frame before (before a re-timing)
  std::int64_t fOutDts = INT64_MIN; // the own packet's decode stamp of the frame that came out last (since a seek)
  bool fReorderSeen = false;        // a frame came out after one decoded after it: the decoder reorders
  bool fStepFromStamps = false;     // the declared rate gave way to the stamps: the nominal step follows them
  static constexpr std::size_t kRecentSteps = 9;
  std::array<std::int64_t, kRecentSteps> fRecentSteps{};  // stream time base, the last steps the stamps told, a ring
  std::size_t fRecentCount = 0;
  std::size_t fRecentNext = 0;
  std::int64_t fNominalStep = 1;    // stream time base, a frame at the nominal rate
  std::int64_t fVideoEnd = 0;       // 100 ns, the end of the video's last frame
  std::int64_t fDataEnd = -1;       // 100 ns, where damaged data ended (-1: none)
  std::int64_t fBufferSample = -1;  // SamplesRead2 of the frame in the buffer
  std::int32_t fTimeBaseNum = 1;    // stream time base
  std::int32_t fTimeBaseDen = 1;
  bool fDraining = false;           // end of file reached, decoder draining
  bool fDataCut = false;            // the file's data ended damaged or short of its index
  bool fLastCorrupt = false;        // the last packet read came short (flagged corrupt)
  TyrnNalLayout fNalLayout;         // how the stream's packets tell frames no other frame leans on
  std::int64_t fSkipBefore = INT64_MIN;  // stream time base: a ReadSkipping's target (AV_NOPTS_VALUE: none)
  std::set<std::int64_t> fSkipped;  // stamps of frames skipped undecoded, after the frame before's
  AVPacket* fSkippedLast = nullptr; // the last packet skipped, while none was read after it
  std::int64_t fFramesSkipped = 0;

  TyrnVideoFramePacker fPacker;
  std::unique_ptr<std::uint8_t[]> fRaw;
  std::vector<std::unique_ptr<std::uint8_t[]>> fRetired;  // earlier, smaller buffers
  std::uint8_t* fBuffer = nullptr;  // 16-byte aligned start in fRaw
  std::size_t fCapacity = 0;

  TyrnVideoFrameInfo fInfo;
};

}  // namespace yrn
