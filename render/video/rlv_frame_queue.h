// The route-video player's decode-ahead queue: decoded frames kept ready
// after the frame shown, so that a slow frame of the decoder (a key frame,
// a busy moment of the machine) does not stop the picture.
//
// The player thread decodes ahead and puts each frame in (Push): its pixels
// are copied, as they lie, out of the decoder's buffer into a slot of the
// queue. A seek's or an open's frame is shown at once (Show),
// dropping what waited. The frame shown moves on with Take, for a target
// time, by the player's exact-frame rules (rlv_play.h): the render thread
// takes with each new target and the player thread after each frame it puts
// in, so the pass that needs a frame finds it ready and never waits for the
// decoder.
//
// Bounds: at most qtnRlvAheadFrames frames wait, fewer when they would take
// more than qtnRlvQueueBytes together with the frames shown and being
// filled (at least one waits). Slots are made as needed; Release frees
// their memory.
//
// Threads and lock: one lock, which is also the frame lock of every frame
// description the queue hands out, guards the slots' states. Pixels are
// written outside it into a slot no one else can reach, and read by the
// thread that reads frames, which calls KeepShown before it reads the
// frame shown: that frame keeps its pixels until its next KeepShown. Push, Show, Clear and Release belong to one thread (the
// player's); Take and Shown may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "render/video/rlv_play_rules.h"
#include "ridedata/media/video_frame_info.h"

namespace qtn {

// Frames decoded ahead of the picture, at most.
inline constexpr std::int32_t qtnRlvAheadFrames = 6;
// Bytes of every frame the queue holds (waiting, shown, being filled), at
// most, unless a single frame waiting needs more.
inline constexpr std::size_t qtnRlvQueueBytes = 64u << 20;
// Target frames ahead of the one shown from which a take skips to the frame
// that covers the target (fewer: one frame forward).
inline constexpr std::int64_t qtnRlvSkipBehind = 3;

class TqtnRlvFrameQueue {
 public:
  explicit TqtnRlvFrameQueue(std::int32_t aMaxAhead = qtnRlvAheadFrames, std::size_t aMaxBytes = qtnRlvQueueBytes);
  TqtnRlvFrameQueue(const TqtnRlvFrameQueue&) = delete;
  TqtnRlvFrameQueue& operator=(const TqtnRlvFrameQueue&) = delete;

  // Whether the queue holds frames of this description (pixels in memory);
  // hardware frames and frames without data stay with the decoder.
  static bool Holds(const yrn::TyrnVideoFrameInfo& aFrame);
  // Frames of this description that may wait at once.
  std::int32_t Capacity(const yrn::TyrnVideoFrameInfo& aFrame) const;

  // Player thread.
  // Room for one more frame of this description to wait.
  bool HasRoom(const yrn::TyrnVideoFrameInfo& aFrame) const;
  // Copies the decoder's frame (aFrame, its pixels at FrameData) in after
  // the frames waiting, with the frames decoded one after the other up to
  // it (aRecent, for the step-back rule); false when the queue does not
  // hold such frames or has no room.
  bool Push(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnRlvRecentFrames& aRecent = {});
  // Whether a frame of time aTime may come in next, keeping the frames in
  // time order: true when it lies after the last one in (waiting, else
  // shown). A frame not after it stands out of line, or the last one
  // waiting does: when aTime lies after the frame before that one (waiting,
  // else shown), the last one waiting stood ahead of its neighbours and is
  // dropped (true); otherwise this one stands behind (false: the caller
  // drops it).
  bool FitsInLine(std::int64_t aTime);
  // Copies aFrame in and shows it at once, dropping the frames waiting;
  // false when the queue does not hold such frames.
  bool Show(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnRlvRecentFrames& aRecent = {});
  // Drops every frame: none is shown afterwards.
  void Clear();
  // Clear, and frees the slots' memory (but the pixels KeepShown kept).
  void Release();

  // Any thread.
  // Moves the picture on for the target time aTarget (100 ns) by the
  // exact-frame rules, over frames waiting in time order (the player puts
  // in only frames FitsInLine lets in): nothing when the target is not
  // after the frame shown; from qtnRlvSkipBehind frames after it, the last
  // frame waiting at or before the target (the one that covers it, or the
  // last one waiting when none does yet); closer, the next frame once the
  // target reaches its own time (with aDecodeForward, at any target after
  // the frame shown). Without aDecodeForward a frame after the target is
  // never taken: inside a gap of the file the frame shown stays until the
  // frame after the gap is due. The frames before the one taken are
  // dropped. True when the picture moved.
  bool Take(std::int64_t aTarget, bool aDecodeForward);
  // Whether a frame is shown.
  bool HasShown() const;
  // The frame shown: its description, pointing into the queue (FrameLock is
  // the queue's lock); empty when none.
  yrn::TyrnVideoFrameInfo Shown() const;
  // The frame shown keeps its pixels, for the thread that reads them, until
  // the next call.
  void KeepShown();
  // The frames decoded one after the other up to the one shown, as it was
  // put in.
  TqtnRlvRecentFrames ShownRecent() const;
  // The time of the frame shown, and of the last frame in (waiting, else
  // shown); -1 when none.
  std::int64_t ShownTime() const;
  std::int64_t LastTime() const;
  // The time of the first frame waiting; -1 when none waits.
  std::int64_t NextTime() const;
  std::int32_t Waiting() const;
  // Slots made (tests: the bound on memory).
  std::int32_t SlotCount() const;
  std::size_t Bytes() const;

  const std::shared_ptr<yrn::TyrnFrameLock>& Lock() const { return fLock; }

 private:
  enum class TState { Free, Filling, Waiting, Shown };
  struct TSlot {
    std::unique_ptr<std::uint8_t[]> Raw;
    std::uint8_t* Data = nullptr;  // 64-byte aligned in Raw
    std::size_t Capacity = 0;
    TState State = TState::Free;
    yrn::TyrnVideoFrameInfo Info;
    TqtnRlvRecentFrames Recent;
  };

  // Under fLock.
  std::int32_t MaxSlots(std::size_t aFrameBytes) const;
  bool Reusable(std::int32_t aSlot) const;
  std::int32_t FreeSlot(std::size_t aFrameBytes);
  void Drop(std::int32_t aSlot);
  static void FreeMemory(TSlot& aSlot);
  // Copies aFrame into the slot (outside the lock; the slot is Filling).
  bool Fill(TSlot& aSlot, const yrn::TyrnVideoFrameInfo& aFrame);
  // Takes a free slot for aFrame (first dropping the waiting frames when
  // aDropWaiting) and fills it outside the lock: the slot, still Filling,
  // or -1 (no slot free, or the copy failed and the slot is free again).
  std::int32_t FillFreeSlot(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnRlvRecentFrames& aRecent,
                            bool aDropWaiting);

  const std::int32_t fMaxAhead;
  const std::size_t fMaxBytes;
  std::shared_ptr<yrn::TyrnFrameLock> fLock;
  std::vector<std::unique_ptr<TSlot>> fSlots;
  std::deque<std::int32_t> fWaiting;  // slot indexes, oldest first
  std::int32_t fShown = -1;
  std::int32_t fPinned = -1;          // the slot KeepShown kept
};

// The bytes a frame takes in the queue (0 for a frame it does not hold).
std::size_t qtnRlvQueuedFrameBytes(const yrn::TyrnVideoFrameInfo& aFrame);

}  // namespace qtn
