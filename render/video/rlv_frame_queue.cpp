/*
 * Keeps decoded frames in slots of aligned pixel memory, each moving from Free to Filling, then to
 * Waiting or Shown, and back to Free. Push and Show pick and mark a slot under the lock, copy the
 * pixels outside it, then relock to publish the slot. Take turns a waiting slot into the shown one
 * and drops the ones it skips. fWaiting holds slot indexes in time order, while fShown and fPinned
 * hold single indexes. The number of slots is bounded by the byte budget divided by the frame
 * size, plus three extra slots.
 */
#include "render/video/rlv_frame_queue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "ridedata/media/media_utils.h"

namespace qtn {

namespace {

constexpr std::size_t cAlign = 64;
// Slots besides the frames waiting: the one shown, the one handed out last
// and the one being filled.
constexpr std::int32_t cOtherSlots = 3;

// These formats have separate planes. With format 1 (four bytes a pixel) they make up every format
// Holds accepts.
bool Planar(std::uint8_t aFormat) { return aFormat == 2 || aFormat == 4 || aFormat == 5 || aFormat == 6; }

}  // namespace

std::size_t qtnRlvQueuedFrameBytes(const yrn::TyrnVideoFrameInfo& aFrame) {
  if (!TqtnRlvFrameQueue::Holds(aFrame)) return 0;
  const auto lWidth = static_cast<std::size_t>(aFrame.Width);
  const auto lHeight = static_cast<std::size_t>(aFrame.Height);
  switch (aFrame.FrameFormat) {
    case 2:
    case 4:  // luma, then two planes of the truncated halves
      // Odd sizes lose the half pixel: 3 by 3 takes 9 + 2 * 1 * 1 = 11 bytes.
      return lWidth * lHeight + 2 * (lWidth / 2) * (lHeight / 2);
    case 5:
    case 6:  // luma (rows rounded up when padded), then rows of chroma pairs
      return static_cast<std::size_t>(yrn::yrnNv12ChromaOffset(aFrame.Width, aFrame.Height, aFrame.PaddedLuma)) +
             lWidth * (lHeight / 2);
    default:  // BGRX
      // 1920 by 1080 takes 8,294,400 bytes.
      return lWidth * lHeight * 4;
  }
}

TqtnRlvFrameQueue::TqtnRlvFrameQueue(std::int32_t aMaxAhead, std::size_t aMaxBytes)
    : fMaxAhead(std::max(aMaxAhead, 1)), fMaxBytes(aMaxBytes), fLock(std::make_shared<yrn::TyrnFrameLock>()) {}

bool TqtnRlvFrameQueue::Holds(const yrn::TyrnVideoFrameInfo& aFrame) {
  return !aFrame.HardwareFrames && aFrame.FrameData != nullptr && aFrame.Width > 0 && aFrame.Height > 0 &&
         (aFrame.FrameFormat == 1 || Planar(aFrame.FrameFormat));
}

std::int32_t TqtnRlvFrameQueue::Capacity(const yrn::TyrnVideoFrameInfo& aFrame) const {
  const std::size_t lBytes = qtnRlvQueuedFrameBytes(aFrame);
  if (lBytes == 0) return 0;
  // For 1920 by 1080 BGRX with 64 MiB: 67,108,864 / 8,294,400 = 8, minus 3 is 5, clamped to
  // 1..fMaxAhead, so 5 frames may wait. A frame too big for the budget still gets 1.
  const auto lFit = static_cast<std::int64_t>(fMaxBytes / lBytes) - cOtherSlots;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(lFit, 1, fMaxAhead));
}

std::int32_t TqtnRlvFrameQueue::MaxSlots(std::size_t aFrameBytes) const {
  // The max with 1 avoids dividing by zero. The result adds the three extra slots back: 8 in the
  // example above.
  const auto lFit = static_cast<std::int64_t>(fMaxBytes / std::max<std::size_t>(aFrameBytes, 1)) - cOtherSlots;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(lFit, 1, fMaxAhead)) + cOtherSlots;
}

bool TqtnRlvFrameQueue::Reusable(std::int32_t aSlot) const {
  // The pinned slot is never reused, so the reader keeps its pixels even after the slot was
  // dropped.
  return fSlots[static_cast<std::size_t>(aSlot)]->State == TState::Free && aSlot != fPinned;
}

std::int32_t TqtnRlvFrameQueue::FreeSlot(std::size_t aFrameBytes) {
  // Slots beyond the bound of this frame size (made for smaller frames)
  // give their memory back once free and are not used again.
  const auto lMax = static_cast<std::size_t>(MaxSlots(aFrameBytes));
  // These slots stay in the vector, so indexes stay valid, but they lose their memory.
  for (std::size_t i = lMax; i < fSlots.size(); ++i)
    if (Reusable(static_cast<std::int32_t>(i))) FreeMemory(*fSlots[i]);
  for (std::size_t i = 0; i < std::min(lMax, fSlots.size()); ++i)
    if (Reusable(static_cast<std::int32_t>(i))) return static_cast<std::int32_t>(i);
  // -1 when every slot within the bound is busy and none may be added.
  if (fSlots.size() >= lMax) return -1;
  fSlots.push_back(std::make_unique<TSlot>());
  return static_cast<std::int32_t>(fSlots.size() - 1);
}

void TqtnRlvFrameQueue::FreeMemory(TSlot& aSlot) {
  aSlot.Raw.reset();
  aSlot.Data = nullptr;
  aSlot.Capacity = 0;
}

void TqtnRlvFrameQueue::Drop(std::int32_t aSlot) {
  if (aSlot >= 0) fSlots[static_cast<std::size_t>(aSlot)]->State = TState::Free;
}

bool TqtnRlvFrameQueue::HasRoom(const yrn::TyrnVideoFrameInfo& aFrame) const {
  if (!Holds(aFrame)) return false;
  std::lock_guard lGuard(*fLock);
  // This checks, without changing anything, what FreeSlot would find: room under Capacity, and a
  // reusable slot within the bound or room to add one.
  if (static_cast<std::int32_t>(fWaiting.size()) >= Capacity(aFrame)) return false;
  const auto lMax = static_cast<std::size_t>(MaxSlots(qtnRlvQueuedFrameBytes(aFrame)));
  if (fSlots.size() < lMax) return true;
  for (std::size_t i = 0; i < lMax; ++i)
    if (Reusable(static_cast<std::int32_t>(i))) return true;
  return false;
}

bool TqtnRlvFrameQueue::Fill(TSlot& aSlot, const yrn::TyrnVideoFrameInfo& aFrame) {
  const std::size_t lBytes = qtnRlvQueuedFrameBytes(aFrame);
  // Memory grows only when the slot is too small. The old block is freed before the new one is
  // asked for, and a failed nothrow allocation leaves an empty slot.
  if (aSlot.Capacity < lBytes) {
    aSlot.Raw.reset();
    aSlot.Raw.reset(new (std::nothrow) std::uint8_t[lBytes + cAlign]);
    aSlot.Capacity = 0;
    aSlot.Data = nullptr;
    if (!aSlot.Raw) return false;
    const auto lAddress = reinterpret_cast<std::uintptr_t>(aSlot.Raw.get());
    // For example, an address 10 past a multiple of 64 moves on 54 bytes, and an aligned one moves
    // 0. The extra cAlign bytes make room for this.
    aSlot.Data = aSlot.Raw.get() + (cAlign - lAddress % cAlign) % cAlign;
    aSlot.Capacity = lBytes;
  }
  // As it lies in the decoder's buffer.
  aSlot.Info = aFrame;
  // Every frame handed out carries the queue's lock and points into the queue's copy, not the
  // decoder's buffer.
  aSlot.Info.FrameLock = fLock;
  aSlot.Info.FrameData = aSlot.Data;
  std::memcpy(aSlot.Data, aFrame.FrameData, lBytes);
  return true;
}

std::int32_t TqtnRlvFrameQueue::FillFreeSlot(const yrn::TyrnVideoFrameInfo& aFrame,
                                             const TqtnRlvRecentFrames& aRecent, bool aDropWaiting) {
  std::int32_t lSlot = -1;
  {
    std::lock_guard lGuard(*fLock);
    if (aDropWaiting) {
      for (const std::int32_t lWaiting : fWaiting) Drop(lWaiting);
      fWaiting.clear();
    }
    lSlot = FreeSlot(qtnRlvQueuedFrameBytes(aFrame));
    if (lSlot < 0) return -1;
    // Filling keeps the slot from being reused while it is copied without the lock.
    fSlots[static_cast<std::size_t>(lSlot)]->State = TState::Filling;
  }
  TSlot& lTarget = *fSlots[static_cast<std::size_t>(lSlot)];
  const bool lFilled = Fill(lTarget, aFrame);
  lTarget.Recent = aRecent;
  if (lFilled) return lSlot;
  // On a failed copy, the slot is freed under the lock again.
  std::lock_guard lGuard(*fLock);
  lTarget.State = TState::Free;
  return -1;
}

bool TqtnRlvFrameQueue::Push(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnRlvRecentFrames& aRecent) {
  if (!HasRoom(aFrame)) return false;
  const std::int32_t lSlot = FillFreeSlot(aFrame, aRecent, false);
  if (lSlot < 0) return false;
  std::lock_guard lGuard(*fLock);
  // The slot becomes Waiting only after the copy is done, so Take never shows half-copied pixels.
  fSlots[static_cast<std::size_t>(lSlot)]->State = TState::Waiting;
  fWaiting.push_back(lSlot);
  return true;
}

bool TqtnRlvFrameQueue::Show(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnRlvRecentFrames& aRecent) {
  if (!Holds(aFrame)) return false;
  const std::int32_t lSlot = FillFreeSlot(aFrame, aRecent, true);
  if (lSlot < 0) return false;
  TSlot& lTarget = *fSlots[static_cast<std::size_t>(lSlot)];
  std::lock_guard lGuard(*fLock);
  // The previous frame is dropped; if it was pinned, its memory stays, since Reusable excludes it.
  Drop(fShown);
  lTarget.State = TState::Shown;
  fShown = lSlot;
  return true;
}

void TqtnRlvFrameQueue::Clear() {
  std::lock_guard lGuard(*fLock);
  for (const std::int32_t lWaiting : fWaiting) Drop(lWaiting);
  fWaiting.clear();
  Drop(fShown);
  fShown = -1;
}

void TqtnRlvFrameQueue::Release() {
  std::lock_guard lGuard(*fLock);
  Clear();
  // The frame handed out last keeps its pixels until the next one.
  for (std::size_t i = 0; i < fSlots.size(); ++i)
    if (static_cast<std::int32_t>(i) != fPinned) FreeMemory(*fSlots[i]);
}

bool TqtnRlvFrameQueue::FitsInLine(std::int64_t aTime) {
  std::lock_guard lGuard(*fLock);
  const auto lTime = [this](std::int32_t aSlot) { return fSlots[static_cast<std::size_t>(aSlot)]->Info.LastSampleTime; };
  // With nothing waiting, the frame must come after the shown one, or anything fits when none is
  // shown.
  if (fWaiting.empty()) return fShown < 0 || aTime > lTime(fShown);
  if (aTime > lTime(fWaiting.back())) return true;
  // The frame before the last one in: waiting, else shown.
  const std::int64_t lBefore =
      fWaiting.size() > 1 ? lTime(fWaiting[fWaiting.size() - 2]) : (fShown < 0 ? -1 : lTime(fShown));
  if (aTime <= lBefore) return false;
  Drop(fWaiting.back());
  fWaiting.pop_back();
  return true;
}

bool TqtnRlvFrameQueue::Take(std::int64_t aTarget, bool aDecodeForward) {
  std::lock_guard lGuard(*fLock);
  // Taking needs both a shown frame and a waiting one.
  if (fShown < 0 || fWaiting.empty()) return false;
  const yrn::TyrnVideoFrameInfo& lShown = fSlots[static_cast<std::size_t>(fShown)]->Info;
  const std::int64_t lAhead = aTarget - lShown.LastSampleTime;
  const std::int64_t lFrame = qtnRlvFrame(lShown.FrameDuration);
  if (lAhead <= 0) return false;
  const auto lTime = [this](std::size_t i) {
    return fSlots[static_cast<std::size_t>(fWaiting[i])]->Info.LastSampleTime;
  };
  std::size_t lTaken = 0;  // index into fWaiting
  // Example with F = 100 and shown at 0: target 350 is at least 3F ahead, and with 100, 200, 300
  // and 400 waiting the loop stops at 300. Closer, or with F not positive, lTaken stays 0: one
  // frame forward.
  if (lFrame > 0 && lAhead >= qtnRlvSkipBehind * lFrame) {
    // The last frame at or before the target covers it (on a constant
    // rate the first at or after aTarget - F + 1, or the last one decoded).
    // None: the target lies in a gap of the file, where the frame shown
    // stays until the frame after the gap is due.
    if (lTime(0) > aTarget) return false;
    while (lTaken + 1 < fWaiting.size() && lTime(lTaken + 1) <= aTarget) ++lTaken;
  } else if (!aDecodeForward && lTime(0) > aTarget) {
    // The next frame is due when the target reaches its own time (inside a
    // gap of the file, once the gap is over), not a frame duration after
    // the frame shown.
    return false;
  }
  // Frames skipped over return to Free, while the taken slot leaves fWaiting with them.
  for (std::size_t i = 0; i < lTaken; ++i) Drop(fWaiting[i]);
  const std::int32_t lSlot = fWaiting[lTaken];
  fWaiting.erase(fWaiting.begin(), fWaiting.begin() + static_cast<std::ptrdiff_t>(lTaken) + 1);
  Drop(fShown);
  fShown = lSlot;
  fSlots[static_cast<std::size_t>(lSlot)]->State = TState::Shown;
  return true;
}

bool TqtnRlvFrameQueue::HasShown() const {
  std::lock_guard lGuard(*fLock);
  return fShown >= 0;
}

yrn::TyrnVideoFrameInfo TqtnRlvFrameQueue::Shown() const {
  std::lock_guard lGuard(*fLock);
  if (fShown < 0) return {};
  return fSlots[static_cast<std::size_t>(fShown)]->Info;
}

void TqtnRlvFrameQueue::KeepShown() {
  std::lock_guard lGuard(*fLock);
  // The pin moves only here, so the previous pinned slot becomes reusable once free.
  fPinned = fShown;
}

TqtnRlvRecentFrames TqtnRlvFrameQueue::ShownRecent() const {
  std::lock_guard lGuard(*fLock);
  return fShown < 0 ? TqtnRlvRecentFrames{} : fSlots[static_cast<std::size_t>(fShown)]->Recent;
}

std::int64_t TqtnRlvFrameQueue::ShownTime() const {
  std::lock_guard lGuard(*fLock);
  return fShown < 0 ? -1 : fSlots[static_cast<std::size_t>(fShown)]->Info.LastSampleTime;
}

std::int64_t TqtnRlvFrameQueue::LastTime() const {
  std::lock_guard lGuard(*fLock);
  // The last frame in is the newest waiting one, else the one shown.
  if (!fWaiting.empty()) return fSlots[static_cast<std::size_t>(fWaiting.back())]->Info.LastSampleTime;
  return fShown < 0 ? -1 : fSlots[static_cast<std::size_t>(fShown)]->Info.LastSampleTime;
}

std::int64_t TqtnRlvFrameQueue::NextTime() const {
  std::lock_guard lGuard(*fLock);
  return fWaiting.empty() ? -1 : fSlots[static_cast<std::size_t>(fWaiting.front())]->Info.LastSampleTime;
}

std::int32_t TqtnRlvFrameQueue::Waiting() const {
  std::lock_guard lGuard(*fLock);
  return static_cast<std::int32_t>(fWaiting.size());
}

std::int32_t TqtnRlvFrameQueue::SlotCount() const {
  std::lock_guard lGuard(*fLock);
  return static_cast<std::int32_t>(fSlots.size());
}

std::size_t TqtnRlvFrameQueue::Bytes() const {
  std::lock_guard lGuard(*fLock);
  std::size_t lBytes = 0;
  // This counts allocated capacity, not the bytes of the frames currently held.
  for (const auto& lSlot : fSlots) lBytes += lSlot->Capacity;
  return lBytes;
}

}  // namespace qtn
