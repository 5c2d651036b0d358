// The route-video player: a thread of its own drives the decoder, so the
// render thread never waits for decoding.
//
// The render thread opens and closes videos with blocking commands, gives
// the wanted video time once per rendered frame (Position, non-blocking)
// and reads a status snapshot: the frame shown and the time of the first
// frame waiting after it (none without the queue). The player decodes
// ahead of the picture:
// up to a few frames after the one shown wait in a queue
// (rlv_frame_queue.h), and the frame shown moves on through them by the
// exact-frame rules as soon as a target asks for it: on the render
// thread, inside Position, and on the player thread after each frame it
// decodes. For a target T, the time C of the frame shown, the time L of
// the last frame decoded, the frame duration F and the duration D:
//   T == the last seek's target nothing (that seek's picture stands)
//   T >= D                      nothing (past the end)
//   T == C                      seek to T, unless riding on: a target
//                               that moved forward onto C with its last
//                               command asks for the frame shown
//   T > C while riding          when the index knows a key frame K at or
//     (decode-forward clear)    before T with T - L and K - L both 6 F or
//                               more, a key-frame seek (SeekKeyFrame): K
//                               is shown (unless it lands at or before C or
//                               three frames or more past T: then it is
//                               not, and decoding goes on from it; past
//                               the data of a file cut short, the last
//                               frame there is shown) and decoding goes on
//                               from it (a key frame once, until a seek);
//                               otherwise decoding goes on from L, also
//                               past 5 s (a seek would decode the same
//                               frames from a key frame before L, with the
//                               picture standing)
//   T - L > 5 s                 seek to T (when not riding, or when the
//                               index does not tell the key frames)
//   T - C >= 3 F                the frame that covers T (the last one at or
//                               before it), or the last frame decoded
//                               while none covers it yet: when decoding
//                               falls behind, frames are skipped rather
//                               than shown ever later
//   0 < T - C < 3 F             one frame forward once T reaches that
//                               frame's own time (decoded ahead; without
//                               the queue, when T - C >= F), or while
//                               decode-forward is set; else nothing
//   S <= T < C, C the frame     nothing but decoding ahead: no frame of the
//     the last seek (to S)      file lies in [S, C) (a seek lands on the
//     landed on                 first frame at or after its target unless
//                               a pause lies before that frame), so a
//                               seek to T would land on C again (on a
//                               constant rate C - S < F; inside a pause of
//                               a variable-rate video the seek lands on
//                               the frame before the pause, before S)
//   T < C                       seek to T when two or more of the file's
//                               own frames lie in [T, C) (C - T >= 2 F on
//                               a constant rate; rlv_play_rules.h); a
//                               smaller step back, or a target in a gap
//                               before C: nothing
// Which frames a read forward decodes: from three frames behind T, the
// decoder skips the frames before the one covering T that no other frame
// leans on (non-reference frames, where it can tell them: H.264, HEVC),
// undecoded, and each frame it decodes is shown: decoding that falls
// behind the ride keeps up by decoding less, never by throwing decoded
// frames away while the picture stands. While riding faster than
// qtnRlvOutrunSpeed times the video (SetRideSpeed), once decoding has
// fallen three frames behind T at that speed, it skips every such frame,
// behind T or ahead of it: the picture could not show them all, and
// decoding them is what made it fall behind. At a slower ride it does so
// once decoding, having fallen three frames or more behind T, has not
// reached T again while qtnRlvBehindLong of the video was decoded and
// falls three frames behind (a decoder slower than the ride, or one that
// only keeps pace and loses more at each key frame; one that only lost a
// few frames, to a key frame that took long, catches up and decodes every
// frame, and the catching up after a jump to a key frame does not count).
// A decoder that keeps up decodes every frame. Skipping so lasts until
// the speed drops below qtnRlvOutrunSlowDown of the speed it began at, a
// seek or an open, or qtnRlvOutrunTry of the video has been decoded so
// and decoding got ahead of the picture (the queue full; without the
// queue, at once): then every frame is decoded again, to see whether
// decoding keeps up now (if it falls behind again, at any speed, it skips
// at once). A decoder that never gets ahead goes on skipping: trying it
// would only make the picture stand while it falls behind again; so does
// one with a read in that while (timed with the player's clock) during
// which the ride moved further than the frames that may wait ahead and
// two more, which would leave the picture standing three frames behind.
// F is the frame duration the decoder describes: where a declared rate
// gave way to the stamps, it follows the steps of the frames lately.
// Besides, while the queue has room the player decodes into it one frame a
// pass, each pass following the last at once: the next frame, or, from
// three frames behind T, the first frame the decoder decodes on the way
// to the one that covers T (three frames at most a pass), the frames no
// other frame leans on skipped undecoded (see above); at the end of the
// video before T, its last frame. Frames go in in time order: a frame not after
// the last one in is dropped, unless the last one waiting stood out of
// line ahead of its neighbours (the new one comes after the one before
// it): that one is dropped instead (TqtnRlvFrameQueue::FitsInLine). The
// frames before C that the step-back rule counts are those decoded one
// after the other up to C.
// The first rule keeps a still target from seeking on every pass: a seek
// may land later than its target (a gap in a variable-rate video) and
// would then seek again and again. It holds until a frame is read or
// another video opens; the open's seek to its start counts. Nothing is
// decoded ahead while it holds, but for one frame after a seek that
// landed before its target (inside a pause, the frame before the pause;
// past the last frame, the last frame): the very next frame is decoded at
// once, so that the last frame decoded is the one after the pause, as
// riding into it leaves it, and a target inside the pause asks for no
// seek (5 s ahead) nor key-frame jump.
// A seek's frame does not replace a picture that the render thread moved
// on while the seek ran (its frame before that picture is late).
// After a failed seek or read nothing is decoded. A decoder whose data
// ended early (yrnVideoResultDataEnds) is not failed for the frames
// decoded before the end: targets ahead of C take them from the queue in
// order, without a seek, and the last frame there stays shown (also when
// the open's start lies beyond it: the video stays open); a target behind
// C by the step-back rule seeks, which clears that failure.
// A position command stays pending and is handled again on every pass (at
// least every 100 ms) until another command replaces it. After each open a
// TqtnEventVideoOpened is posted.
//
// Frames that the queue cannot hold (hardware frames, in the decoder's
// shared texture) are not decoded ahead: the decoder reads the frame a
// target asks for when it asks (three frames at most a pass when skipping,
// as above), and the status describes the decoder's frame.
//
// Threads and locks: the render thread calls Open, Close, Position,
// GetStatus and SetDecodeForward (one caller at a time for Open and Close);
// the player thread does all the rest. The command lock guards the pending
// command, the wake flag and the command-done flag; the status lock the
// status. The status lock is taken before the queue's lock or the
// decoder's frame lock, and the two of those are never held together; the
// command lock is never held with another. The frame a status describes
// keeps its pixels until the next GetStatus: frames are read by one
// thread, the one that calls GetStatus (the render thread).
//
// Tests may run the loop one pass at a time without the thread (see the
// constructor, RunStartup, RunPass and RunFinish).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "render/video/rlv_frame_queue.h"
#include "render/video/rlv_play_interface.h"
#include "render/video/rlv_play_rules.h"
#include "render/video/video_extractor_interface.h"
#include "support/platform/clock.h"

namespace yrn {
class TyrnEventServerMainThreadBase;
}

namespace qtn {

// Command kinds.
inline constexpr std::uint8_t qtnRlvCommandNone = 0;
inline constexpr std::uint8_t qtnRlvCommandOpen = 1;
inline constexpr std::uint8_t qtnRlvCommandPosition = 2;
inline constexpr std::uint8_t qtnRlvCommandClose = 3;

// Targets further ahead of the last frame decoded than this (100 ns) are
// reached by a seek, unless the rider rides a video whose key frames are
// known (see the rules above).
inline constexpr std::int64_t qtnRlvSeekAhead = 50'000'000;
// Frames a jump to a key frame must skip, at least: fewer decode sooner
// than the jump lands.
inline constexpr std::int64_t qtnRlvJumpFrames = 6;
// Frames decoded at most in one pass that skips to the frame covering its
// target (so that the picture keeps moving while decoding catches up, and
// an open or close waits for one short pass only).
inline constexpr std::int64_t qtnRlvCatchUpFrames = 3;
// From this many times the video's own speed (SetRideSpeed) the ride
// outruns the picture, which shows at most about 1.1 new frames per frame
// time (the render engine's margin): fewer than four frames in five could
// be shown, so once decoding falls behind the frames no other frame leans
// on are not decoded.
inline constexpr double qtnRlvOutrunSpeed = 1.4;
// Slower than that, decoding that fell three frames or more behind its
// target and did not reach the target again while this much of the video
// (100 ns) was decoded cannot keep up with the ride: the frames no other
// frame leans on are not decoded from then on either.
inline constexpr std::int64_t qtnRlvBehindLong = 10'000'000;
// Skipping so ends when the ride slows to less than this share of the
// speed at which it began.
inline constexpr double qtnRlvOutrunSlowDown = 0.75;
// Video time (100 ns) decoded while outrun before every frame is decoded
// again (the machine may have become free), once decoding is ahead of the
// picture and no read in that while lasted longer than the frames that may
// wait ahead (decoding every frame, such a read leaves the picture three
// frames behind, standing, only for skipping to start again): else after
// another while.
inline constexpr std::int64_t qtnRlvOutrunTry = 100'000'000;

class TqtnRlvPlay final : public IqtnRlvPlay {
 public:
  struct TCommand {
    std::uint8_t Kind = qtnRlvCommandNone;
    std::string FileName;       // open
    std::int64_t Position = 0;  // open: start; position: target
    bool UseHardware = false;   // open
  };

  // aEvents receives TqtnEventVideoOpened (null: the process-wide server).
  // With aStartThread false no thread runs: a test calls RunStartup, then
  // PostCommand and RunPass as it likes, then RunFinish. aAheadFrames:
  // frames decoded ahead at most (qtnRlvAheadFrames; the queue's byte bound
  // holds as well). aClock times the decoder's reads (null: the system
  // clock).
  explicit TqtnRlvPlay(yrn::IyrnVideoFrameExtractorRef aExtractor,
                       yrn::TyrnEventServerMainThreadBase* aEvents = nullptr, bool aStartThread = true,
                       std::int32_t aAheadFrames = qtnRlvAheadFrames, const yrn::IyrnClock* aClock = nullptr);
  TqtnRlvPlay(const TqtnRlvPlay&) = delete;
  TqtnRlvPlay& operator=(const TqtnRlvPlay&) = delete;
  // Releases a caller waiting in Open or Close, stops the thread and waits
  // for it and for such callers to leave.
  ~TqtnRlvPlay() override;

  void Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) override;
  void Close() override;
  // Stores the target and moves the picture on through the frames waiting.
  void Position(std::int64_t aTarget) override;
  // The frame described keeps its pixels until the next call.
  void GetStatus(TqtnRlvPlayStatus& aStatus) const override;
  void SetDecodeForward(bool aDecodeForward) override { fDecodeForward = aDecodeForward; }
  void SetRideSpeed(double aSpeed) override { fRideSpeed = aSpeed; }

  // Driving the loop by hand (no thread).
  // The thread's start: decoder library start-up and a first status.
  void RunStartup();
  // One pass: takes the pending command (a position command stays pending)
  // and handles it. True when a video is open afterwards (the thread then
  // waits for a wake, else it polls).
  bool RunPass();
  // The last pass left work for the next one at once: room in the queue
  // for a frame after the last one decoded, or (without the queue) a
  // picture still a frame or more behind its target after it moved.
  bool Behind() const { return fBehind; }
  // Frames decoded ahead of the one shown.
  std::int32_t Waiting() const { return fQueue->Waiting(); }
  // The thread's end: closes the video and shuts the decoder library down.
  void RunFinish();
  // Stores a command as Open, Close or Position do, without waiting.
  void PostCommand(const TCommand& aCommand);
  TCommand PendingCommand() const;
  bool WakeSet() const;
  // Commands handled to the end (command-done signalled) so far.
  std::int64_t CommandsDone() const;

 private:
  void Execute();
  void HandleOpen(const TCommand& aCommand);
  // aStored: the position commands stored so far (Position, PostCommand).
  void HandlePosition(const TCommand& aCommand, std::uint64_t aStored);
  // A key-frame seek towards aTarget; its frame is shown and decoding goes
  // on from it.
  void JumpToKeyFrame(std::int64_t aTarget);
  // A position once the decoder met the end of a cut file's data (aFrame:
  // the frame duration).
  void AtTheEndOfTheData(std::int64_t aTarget, std::int64_t aFrame);
  // The read forward for aTarget from the frame at aFrom (the last one
  // decoded, or shown without the queue; aFrame: the frame duration):
  // three frames or more behind, skipping towards the frame that covers
  // the target; outrun, the next frame others lean on; else the next
  // frame.
  struct TReadForward {
    bool Read = false;      // a frame came
    bool Skips = false;     // towards the frame that covers the target
    bool Restarts = false;  // frames may have been skipped on the way
  };
  TReadForward ReadForward(std::int64_t aTarget, std::int64_t aFrom, std::int64_t aFrame);
  // Reads the frame a target asks for when the queue cannot hold frames.
  bool ReadWithoutQueue(std::int64_t aTarget, std::int64_t aShown, std::int64_t aFrame);
  // Decodes the next frame into the queue when it has room; true when one
  // came.
  bool DecodeAhead(std::int64_t aTarget);
  void HandleClose();
  bool SeekTo(std::int64_t aTarget);
  // The decoder's frame (after an open or seek) becomes the one shown.
  void ShowDecoderFrame();
  void ShowDecoderFrameLocked();
  // Moves the picture on for aTarget through the frames waiting (status
  // lock held: the status follows).
  void TakeLocked(std::int64_t aTarget);
  // The time of the frame shown (the decoder's without the queue).
  std::int64_t ShownTime() const;
  // Whether a position other than aTarget waits (Position stored it after
  // this pass took its command).
  bool OtherTargetPending(std::int64_t aTarget) const;
  void UpdateStatus();
  void UpdateStatusLocked();
  bool Failed() const;
  // A decoder that fell behind a ride faster than the picture can follow
  // (qtnRlvOutrunSpeed), or that stayed behind a slower one
  // (qtnRlvBehindLong): the frames no other frame leans on are skipped.
  // Forgets the fall once the speed drops (qtnRlvOutrunSlowDown) or
  // qtnRlvOutrunTry of video was decoded since and decoding got ahead.
  bool Outrun();
  // Decoding is three frames or more behind its target (aDecoded: the last
  // frame decoded; aJumped: it has just jumped to a key frame for it).
  // Outrun may hold from now on.
  void FellBehind(std::int64_t aDecoded, bool aJumped);
  // Decoding reached its target (or came within three frames of it after a
  // jump).
  void CaughtUp();
  // Notes how far the ride moved while a read begun at aStart (the clock's
  // nanoseconds) ran: fOutrunLongestRead.
  void ReadTook(std::uint64_t aStart);
  // The ride moved further during a read than the frames that may wait
  // ahead last, and two frames more (aRead: video time).
  bool LongRead(std::int64_t aRead) const;
  // A seek, an open or a slower ride: decoding starts afresh.
  void ForgetOutrun();
  void SignalDone();
  void Wait(std::unique_lock<std::mutex>& aLock);

  const yrn::IyrnVideoFrameExtractorRef fExtractor;
  yrn::TyrnEventServerMainThreadBase* const fEvents;
  const yrn::IyrnClock& fClock;

  // Under fCommandLock.
  mutable std::mutex fCommandLock;
  std::condition_variable fDoneChanged;
  std::condition_variable fWakeChanged;
  TCommand fPending;
  bool fDone = false;        // the command-done event
  bool fWake = false;        // the wake event
  bool fTerminated = false;
  std::int32_t fWaiters = 0;
  std::int64_t fDoneCount = 0;
  std::uint64_t fPositionsStored = 0;

  // Under fStatusLock (and what the queue shows changes only under it).
  mutable std::mutex fStatusLock;
  TqtnRlvPlayStatus fStatus;
  // The frames decoded ahead and the one shown (its own lock; a pointer so
  // that GetStatus can keep the frame it describes).
  const std::unique_ptr<TqtnRlvFrameQueue> fQueue;

  // Player thread: the target of the last seek while its picture stands,
  // whether the decoder met the end of the video since, and the frames it
  // decoded one after the other up to its last one.
  bool fSeekStands = false;
  std::int64_t fSeekTarget = 0;
  bool fAtEnd = false;
  TqtnRlvRecentFrames fRecent;
  // The key frame of the last jump: not jumped to again (until a seek).
  std::int64_t fJumpedTo = -1;
  // The target of the last seek that landed and the time of the frame it
  // landed on (-1: none since the open): no frame of the file lies between.
  std::int64_t fLandTarget = -1;
  std::int64_t fLandedAt = -1;
  // The position commands handled: the count stored when the last one was
  // taken, its target and the one before (-1: none since the open).
  std::uint64_t fTargetStored = 0;
  std::int64_t fTarget = -1;
  std::int64_t fTargetBefore = -1;

  std::atomic<bool> fDecodeForward{false};
  std::atomic<double> fRideSpeed{0};
  bool fBehind = false;  // player thread
  // Player thread: the last frame decoded when decoding fell behind while
  // outrun (-1: it keeps up, as far as is known).
  std::int64_t fOutrunFrom = -1;
  // The speed at which Outrun began, and whether it ended after
  // qtnRlvOutrunTry: decoding that falls behind again then outruns at once,
  // at any speed.
  double fOutrunSpeed = 0;
  bool fOutrunTried = false;
  // Decoding got ahead of the picture while Outrun held, after
  // qtnRlvOutrunTry (the queue full, or no queue): every frame is tried
  // again.
  bool fOutrunAhead = false;
  // The most the ride moved while one read ran (video time) since Outrun
  // began or its while began again.
  std::int64_t fOutrunLongestRead = 0;
  // Where decoding (the last frame decoded) fell three frames behind a
  // ride slower than qtnRlvOutrunSpeed and has not reached its target
  // since (-1: it is not behind), and whether that began with a jump to a
  // key frame.
  std::int64_t fBehindFrom = -1;
  bool fBehindAfterJump = false;
  std::thread fThread;
};

}  // namespace qtn
