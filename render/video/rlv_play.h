// The route-video player: a thread of its own drives the decoder, so the
// render thread never waits for decoding.
//
// The render thread opens and closes videos with blocking commands, gives
// the wanted video time once per rendered frame (Position, non-blocking)
// and reads a status snapshot. The player decides by itself to decode
// forward or to seek, for a target T, the last frame's time C, the frame
// duration F and the duration D:
//   T == the last seek's target nothing (that seek's picture stands)
//   T >= D                      nothing (past the end)
//   T == C                      seek to T
//   T - C > 5 s                 seek to T
//   3 F <= T - C <= 5 s         decode forward to the frame that covers T
//                               (the last one at or before it), at most
//                               qtnRlvCatchUpFrames frames a pass, and
//                               deliver only that one: when decoding falls
//                               behind, frames are skipped rather than
//                               shown ever later
//   0 < T - C < 3 F             one frame forward when T - C >= F or while
//                               decode-forward is set; else nothing
//   T < C                       seek to T when two or more of the file's
//                               own frames lie in [T, C) (C - T >= 2 F on
//                               a constant rate; rlv_play_rules.h); a
//                               smaller step back, or a target in a gap
//                               before C: nothing
// The first rule keeps a still target from seeking on every pass: a seek
// may land later than its target (a gap in a variable-rate video) and
// would then seek again and again. It holds until a frame is read or
// another video opens; the open's seek to its start counts.
// After a failed seek or read nothing is decoded, except that a decoder
// whose data ended early (yrnVideoResultDataEnds) seeks to a target behind
// its last frame, which clears that failure; its last frame stays shown,
// also when the open's start lies beyond it (the video stays open).
// At most one frame is delivered per pass; a position command stays
// pending and is handled again on every pass (at least every 100 ms) until
// another command replaces it. While the frame shown is a frame or more
// behind its target after a pass that moved it on, the next pass follows
// at once: decoding keeps pace with the video, not with the rate of
// position commands. After each open a TqtnEventVideoOpened is posted.
//
// Threads and locks: the render thread calls Open, Close, Position,
// GetStatus and SetDecodeForward (one caller at a time for Open and Close);
// the player thread does all the rest. The command lock guards the pending
// command, the wake flag and the command-done flag; the status lock the
// status. The player thread takes the status lock, then the decoder's frame
// lock; no other order is used. The render thread holds one lock at a time.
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

#include "render/video/rlv_play_interface.h"
#include "render/video/rlv_play_rules.h"
#include "render/video/video_extractor_interface.h"

namespace yrn {
class TyrnEventServerMainThreadBase;
}

namespace qtn {

// Command kinds.
inline constexpr std::uint8_t qtnRlvCommandNone = 0;
inline constexpr std::uint8_t qtnRlvCommandOpen = 1;
inline constexpr std::uint8_t qtnRlvCommandPosition = 2;
inline constexpr std::uint8_t qtnRlvCommandClose = 3;

// Targets further ahead than this (100 ns) are reached by a seek.
inline constexpr std::int64_t qtnRlvSeekAhead = 50'000'000;
// Frames behind the target from which a pass skips to the frame that
// covers it, and frames decoded at most in such a pass (so that the
// picture keeps moving while decoding catches up, and an open or close
// waits for one short pass only).
inline constexpr std::int64_t qtnRlvSkipBehind = 3;
inline constexpr std::int64_t qtnRlvCatchUpFrames = 3;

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
  // PostCommand and RunPass as it likes, then RunFinish.
  explicit TqtnRlvPlay(yrn::IyrnVideoFrameExtractorRef aExtractor,
                       yrn::TyrnEventServerMainThreadBase* aEvents = nullptr, bool aStartThread = true);
  TqtnRlvPlay(const TqtnRlvPlay&) = delete;
  TqtnRlvPlay& operator=(const TqtnRlvPlay&) = delete;
  // Releases a caller waiting in Open or Close, stops the thread and waits
  // for it and for such callers to leave.
  ~TqtnRlvPlay() override;

  void Open(const std::string& aFileName, std::int64_t aStartPosition, bool aUseHardware) override;
  void Close() override;
  void Position(std::int64_t aTarget) override;
  void GetStatus(TqtnRlvPlayStatus& aStatus) const override;
  void SetDecodeForward(bool aDecodeForward) override { fDecodeForward = aDecodeForward; }

  // Driving the loop by hand (no thread).
  // The thread's start: decoder library start-up and a first status.
  void RunStartup();
  // One pass: takes the pending command (a position command stays pending)
  // and handles it. True when a video is open afterwards (the thread then
  // waits for a wake, else it polls).
  bool RunPass();
  // The last pass moved the video on and left it a frame or more behind
  // its target (the thread then runs the next pass at once).
  bool Behind() const { return fBehind; }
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
  void HandlePosition(const TCommand& aCommand);
  void HandleClose();
  bool SeekTo(std::int64_t aTarget);
  void UpdateStatus();
  bool Failed() const;
  void SignalDone();
  void Wait(std::unique_lock<std::mutex>& aLock);

  const yrn::IyrnVideoFrameExtractorRef fExtractor;
  yrn::TyrnEventServerMainThreadBase* const fEvents;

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

  // Under fStatusLock.
  mutable std::mutex fStatusLock;
  TqtnRlvPlayStatus fStatus;

  // Player thread: the target of the last seek while its picture stands,
  // and the frames shown one after the other up to the current one.
  bool fSeekStands = false;
  std::int64_t fSeekTarget = 0;
  TqtnRlvRecentFrames fRecent;

  std::atomic<bool> fDecodeForward{false};
  bool fBehind = false;  // player thread
  std::thread fThread;
};

}  // namespace qtn
