#include "render/video/testing/fake_video_frame_extractor.h"

#include <algorithm>

#include "render/video/testing/test_video_writer.h"
#include "render/video/video_frame_packing.h"

namespace yrn {

// FrameLock is made first because every later step, Open and Close included, locks it.
TyrnFakeVideoFrameExtractor::TyrnFakeVideoFrameExtractor() {
  fInfo.FrameLock = std::make_shared<TyrnFrameLock>();
  fInfo.Reset();
}

void TyrnFakeVideoFrameExtractor::AddVideo(const std::string& aFileName, const TVideo& aVideo) {
  std::lock_guard lGuard(fLock);
  fVideos[aFileName] = aVideo;
}

void TyrnFakeVideoFrameExtractor::SetStartupResult(bool aResult) {
  std::lock_guard lGuard(fLock);
  fStartupResult = aResult;
}

// One-shot: the next Read swaps the code out and fails with it, leaving 0 behind.
void TyrnFakeVideoFrameExtractor::FailNextRead(std::int32_t aCode) {
  std::lock_guard lGuard(fLock);
  fFailRead = aCode;
}

void TyrnFakeVideoFrameExtractor::FailNextSeek(std::int32_t aCode) {
  std::lock_guard lGuard(fLock);
  fFailSeek = aCode;
}

void TyrnFakeVideoFrameExtractor::SetSeekLateness(std::int64_t aFrames) {
  std::lock_guard lGuard(fLock);
  fLateness = aFrames;
}

void TyrnFakeVideoFrameExtractor::SetKeyFrameMiss(std::int64_t aFrames) {
  std::lock_guard lGuard(fLock);
  fKeyMiss = aFrames;
}

void TyrnFakeVideoFrameExtractor::SetDataFrames(std::int64_t aFrames) {
  std::lock_guard lGuard(fLock);
  fDataFrames = aFrames;
}

void TyrnFakeVideoFrameExtractor::SetOpenHook(std::function<void()> aHook) {
  std::lock_guard lGuard(fLock);
  fOpenHook = std::move(aHook);
}

void TyrnFakeVideoFrameExtractor::SetDecodeHook(std::function<void()> aHook) {
  std::lock_guard lGuard(fLock);
  fDecodeHook = std::move(aHook);
}

void TyrnFakeVideoFrameExtractor::SetFrameHook(std::function<void(bool aDecoded, std::int64_t aFrame)> aHook) {
  std::lock_guard lGuard(fLock);
  fFrameHook = std::move(aHook);
}

// One-shot: the next Started() call swaps the hook out before running it.
void TyrnFakeVideoFrameExtractor::SetNextStartedHook(std::function<void()> aHook) {
  std::lock_guard lGuard(fLock);
  fStartedHook = std::move(aHook);
}

std::vector<TyrnFakeVideoFrameExtractor::TCall> TyrnFakeVideoFrameExtractor::Calls() const {
  std::lock_guard lGuard(fLock);
  return fCalls;
}

void TyrnFakeVideoFrameExtractor::ClearCalls() {
  std::lock_guard lGuard(fLock);
  fCalls.clear();
}

std::int32_t TyrnFakeVideoFrameExtractor::CountCalls(TCallKind aKind) const {
  std::lock_guard lGuard(fLock);
  std::int32_t lCount = 0;
  for (const auto& c : fCalls) lCount += c.Kind == aKind;
  return lCount;
}

void TyrnFakeVideoFrameExtractor::Record(TCall aCall) {
  std::lock_guard lGuard(fLock);
  fCalls.push_back(std::move(aCall));
}

// Stores the code as the last result and keeps the step name only on failure (negative code);
// returns true for zero or more.
bool TyrnFakeVideoFrameExtractor::CheckResult(std::int32_t aCode, const char* aStep) {
  fLastResult = aCode;
  fLastStep = aCode < 0 ? aStep : "";
  return aCode >= 0;
}

bool TyrnFakeVideoFrameExtractor::Startup() {
  std::lock_guard lGuard(fLock);
  fStarted = fStartupResult;
  return fStarted;
}

void TyrnFakeVideoFrameExtractor::Shutdown() { fStarted = false; }

bool TyrnFakeVideoFrameExtractor::Started() const {
  std::function<void()> lHook;
  {
    std::lock_guard lGuard(fLock);
    lHook.swap(fStartedHook);
  }
  if (lHook) lHook();
  return fStarted;
}

// Runs the open hook, then calls Close, so the call log shows a Close before every Open. The first
// frame is decoded here through DoRead with fFirstRead set, which delivers whatever frame decodes
// first.
bool TyrnFakeVideoFrameExtractor::Open(const std::string& aFileName, bool) {
  std::function<void()> lHook;
  {
    std::lock_guard lGuard(fLock);
    lHook = fOpenHook;
  }
  if (lHook) lHook();
  Close();
  Record({TCallKind::Open, 0, false, aFileName});
  std::lock_guard lFrame(*fInfo.FrameLock);
  fInfo.Reset();
  fFirstRead = true;
  // fInfo has already been reset, so a decoder that did not start leaves it showing no open video.
  if (!fStarted) return false;
  ClearError();
  bool lKnown = false;
  {
    std::lock_guard lGuard(fLock);
    const auto lIt = fVideos.find(aFileName);
    if (lIt != fVideos.end()) {
      fVideo = lIt->second;
      lKnown = true;
    }
  }
  // An unregistered name fails with -2; fInfo stays reset, so Open stays false.
  if (!lKnown) return CheckResult(-2, "TyrnVideoFrameExtractor.MediaOpen(fake)");
  fInfo.Width = fVideo.Width;
  fInfo.Height = fVideo.Height;
  fInfo.DefaultStride = static_cast<std::uint32_t>(fVideo.Width);
  fInfo.FrameDuration = fVideo.FrameDuration;
  fInfo.FrameCount = fVideo.FrameCount;
  fInfo.Duration = fVideo.FrameCount * fVideo.FrameDuration;
  // Frame durations are in 100 ns units: F = 400000 gives 10,000,000 / 400000 = 25 frames a
  // second.
  fInfo.FrameRate = static_cast<float>(10'000'000.0 / static_cast<double>(fVideo.FrameDuration));
  fInfo.FrameFormat = fVideo.HardwareFrames ? yrnFrameFormatNv12 : yrnFrameFormatI420;
  fInfo.HardwareFrames = fVideo.HardwareFrames;
  fInfo.SharedHandle = fVideo.HardwareFrames ? 0x5EED : 0;
  fTextureFrame = -1;
  fInfo.Open = true;
  // Room for an I420 picture: W x H luma plus two (W/2) x (H/2) chroma planes, which is W x H x
  // 3/2 for even sizes.
  fBuffer.assign(static_cast<std::size_t>(fVideo.Width) * fVideo.Height * 3 / 2, 0);
  fNextFrame = 0;
  DoRead(1, false);
  return true;
}

void TyrnFakeVideoFrameExtractor::Close() {
  Record({TCallKind::Close, 0, false, {}});
  std::lock_guard lFrame(*fInfo.FrameLock);
  if (fInfo.Open) fInfo.Reset();
  fInfo.FrameData = nullptr;
  ClearError();
}

bool TyrnFakeVideoFrameExtractor::Seek(std::int64_t aPosition) {
  Record({TCallKind::Seek, aPosition, false, {}});
  std::function<void()> lHook;
  std::int32_t lFail = 0;
  std::int64_t lLateness = 0;
  {
    std::lock_guard lGuard(fLock);
    lHook = fDecodeHook;
    std::swap(lFail, fFailSeek);
    lLateness = fLateness;
  }
  if (lHook) lHook();
  {
    std::lock_guard lFrame(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  // FrameData has already been cleared, so a refused seek leaves no picture behind.
  if (!fStarted || !fInfo.Open) return false;
  if (aPosition < 0) {
    aPosition = 0;
  } else {
    if (fInfo.Duration <= 0) return false;
    // A position at or past the duration wraps around: exactly the duration seeks to 0.
    aPosition %= fInfo.Duration;
  }
  if (fLastResult < 0) {
    // Only a DataEnds error can be cleared by seeking, and only to a time inside the frames the
    // cut-short file holds; any other error stays until Open or Close.
    if (fLastResult != yrnVideoResultDataEnds || aPosition >= DataFrames() * fVideo.FrameDuration) return false;
    ClearError();
  }
  if (!CheckResult(lFail, "TyrnVideoFrameExtractor.Seek, SetCurrentPosition")) return false;
  // Rounds up to the first frame at or after the position, then adds the lateness: F = 400000 and
  // position 1,000,000 give (1,399,999) / 400000 = frame 3, or frame 4 with a lateness of 1.
  fNextFrame = (aPosition + fVideo.FrameDuration - 1) / fVideo.FrameDuration + lLateness;
  return DoRead(aPosition, false);
}

bool TyrnFakeVideoFrameExtractor::ReadSample(std::int64_t aTarget, bool aNext) {
  Record({TCallKind::Read, aTarget, aNext, {}});
  return Read(aTarget, aNext, -1);
}

bool TyrnFakeVideoFrameExtractor::ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) {
  Record({TCallKind::Read, aTarget, false, {}, true, aSkipBefore});
  // Clamping to 0 or more makes DoRead treat every call from here as skipping, since only a
  // negative aSkipBefore means not skipping.
  return Read(aTarget, false, std::max<std::int64_t>(aSkipBefore, 0));
}

bool TyrnFakeVideoFrameExtractor::Read(std::int64_t aTarget, bool aNext, std::int64_t aSkipBefore) {
  std::function<void()> lHook;
  std::int32_t lFail = 0;
  {
    std::lock_guard lGuard(fLock);
    lHook = fDecodeHook;
    std::swap(lFail, fFailRead);
  }
  if (lHook) lHook();
  {
    std::lock_guard lFrame(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  // Any earlier error blocks reading until a Seek, Open or Close clears it.
  if (!fStarted || fLastResult < 0 || !fInfo.Open) return false;
  if (!CheckResult(lFail, "TyrnVideoFrameExtractor.ReadSample (ReadSample)")) return false;
  return DoRead(aTarget, aNext, aSkipBefore);
}

// A frame other frames depend on: a key frame (multiple of Gop) or a reference frame (multiple of
// References). A skipping read decodes it even before the target.
bool TyrnFakeVideoFrameExtractor::LeanedOn(std::int64_t aFrame) const {
  return (fVideo.Gop > 0 && aFrame % fVideo.Gop == 0) || (fVideo.References > 0 && aFrame % fVideo.References == 0);
}

// Time of the key frame at or before aPosition, with the frame index clamped to the last frame: F
// = 400000, Gop 10, position 5,000,000 give frame 12, key frame 10, time 4,000,000. Returns -1
// when nothing is open, there is no Gop or the position is negative.
std::int64_t TyrnFakeVideoFrameExtractor::KeyFrameBefore(std::int64_t aPosition) const {
  if (!fInfo.Open || fVideo.Gop <= 0 || aPosition < 0) return -1;
  const std::int64_t lFrame = std::min(aPosition / fVideo.FrameDuration, fVideo.FrameCount - 1);
  return lFrame / fVideo.Gop * fVideo.Gop * fVideo.FrameDuration;
}

bool TyrnFakeVideoFrameExtractor::SeekKeyFrame(std::int64_t aPosition) {
  Record({TCallKind::SeekKeyFrame, aPosition, false, {}});
  std::function<void()> lHook;
  std::int64_t lMiss = 0;
  {
    std::lock_guard lGuard(fLock);
    lHook = fDecodeHook;
    lMiss = fKeyMiss;
  }
  if (lHook) lHook();
  {
    std::lock_guard lFrame(*fInfo.FrameLock);
    fInfo.FrameData = nullptr;
  }
  if (!fStarted || !fInfo.Open || fLastResult < 0 || fInfo.Duration <= 0) return false;
  const std::int64_t lFrame = std::clamp<std::int64_t>(aPosition, 0, fInfo.Duration - 1) / fVideo.FrameDuration;
  // Starts aMiss frames before the key frame, but never before frame 0. DoRead(0, true) then
  // delivers the first frame it decodes.
  fNextFrame = std::max<std::int64_t>((fVideo.Gop > 0 ? lFrame / fVideo.Gop * fVideo.Gop : lFrame) - lMiss, 0);
  return DoRead(0, true);
}

void TyrnFakeVideoFrameExtractor::SetFrameStamp(std::int64_t aFrame, std::int64_t aTime) {
  std::lock_guard lGuard(fLock);
  fStamps[aFrame] = aTime;
}

std::int64_t TyrnFakeVideoFrameExtractor::StampOf(std::int64_t aFrame) const {
  std::lock_guard lGuard(fLock);
  const auto lIt = fStamps.find(aFrame);
  // Frames without a stamp of their own lie F apart from time 0.
  return lIt != fStamps.end() ? lIt->second : aFrame * fVideo.FrameDuration;
}

std::int64_t TyrnFakeVideoFrameExtractor::DataFrames() const {
  std::lock_guard lGuard(fLock);
  // A negative fDataFrames means the whole file is there; otherwise the file is cut to at most
  // FrameCount frames.
  return fDataFrames >= 0 ? std::min(fDataFrames, fVideo.FrameCount) : fVideo.FrameCount;
}

bool TyrnFakeVideoFrameExtractor::DoRead(std::int64_t aTarget, bool aNext, std::int64_t aSkipBefore) {
  const bool lSkipping = aSkipBefore >= 0;
  // With reference frames, a skipping read leaves frames undecoded up to the later of the target
  // and aSkipBefore; otherwise only up to the target.
  const std::int64_t lSkipUntil = fVideo.References > 0 ? std::max(aTarget, aSkipBefore) : aTarget;
  std::function<void(bool, std::int64_t)> lFrameHook;
  {
    std::lock_guard lGuard(fLock);
    lFrameHook = fFrameHook;
  }
  const std::int64_t lThere = DataFrames();
  std::int64_t lSkipped = -1;  // the last frame read before the target
  std::int64_t lUndecoded = -1;  // the last frame a skipping read left undecoded
  for (;;) {
    // Cut-short file: the last frame present stays the picture and the read ends with DataEnds,
    // which later reads refuse until a Seek back inside the data.
    if (fNextFrame >= lThere && lThere < fVideo.FrameCount) {
      // The last frame there stays the picture.
      if (lThere > 0) Deliver(lThere - 1);
      std::lock_guard lGuard(*fInfo.FrameLock);
      fInfo.LastSampleTime = (lThere - 1) * fVideo.FrameDuration;
      return CheckResult(yrnVideoResultDataEnds, "TyrnVideoFrameExtractor.ReadSample (file ends at fake)");
    }
    if (fNextFrame >= fVideo.FrameCount) {
      // The video ends before the target: its last frame all the same (one
      // a skipping read passed is decoded after all).
      if (lUndecoded == fVideo.FrameCount - 1) {
        if (lFrameHook) lFrameHook(true, lUndecoded);
        std::lock_guard lGuard(*fInfo.FrameLock);
        fInfo.LastSampleTime = StampOf(lUndecoded);
        ++fInfo.SamplesRead;
        ++fInfo.SamplesRead2;
        lSkipped = lUndecoded;
      }
      if (lSkipped >= 0) Deliver(lSkipped);
      return false;
    }
    const std::int64_t lFrame = fNextFrame++;
    const std::int64_t lTime = StampOf(lFrame);
    // The first read after Open decodes and delivers its first frame whatever the target or skip.
    const bool lDecodes = !lSkipping || lTime >= lSkipUntil || fFirstRead || LeanedOn(lFrame);
    if (lFrameHook) lFrameHook(lDecodes, lFrame);
    // Undecoded frames do not count toward SamplesRead and do not move LastSampleTime.
    if (!lDecodes) {
      lUndecoded = lFrame;
      continue;
    }
    {
      std::lock_guard lGuard(*fInfo.FrameLock);
      fInfo.LastSampleTime = lTime;
      ++fInfo.SamplesRead;
      ++fInfo.SamplesRead2;
    }
    // A skipping read delivers the first frame it decodes, even a leaned-on frame before the
    // target. A plain read keeps decoding until it reaches a frame at or past the target.
    if (aNext || lSkipping || lTime >= aTarget || fFirstRead) {
      fFirstRead = false;
      return Deliver(lFrame);
    }
    lSkipped = lFrame;
  }
}

std::int64_t TyrnFakeVideoFrameExtractor::TextureFrame() const {
  std::lock_guard lGuard(*fInfo.FrameLock);
  return fTextureFrame;
}

// Hardware videos only note which frame the shared texture holds and leave FrameData null.
// Software videos get a test picture painted for the frame index into fBuffer.
bool TyrnFakeVideoFrameExtractor::Deliver(std::int64_t aFrame) {
  std::lock_guard lGuard(*fInfo.FrameLock);
  if (fVideo.HardwareFrames) {
    fTextureFrame = aFrame;
    return true;
  }
  TyrnTestVideoParams lParams;
  lParams.Width = fVideo.Width;
  lParams.Height = fVideo.Height;
  std::uint8_t* lLuma = fBuffer.data();
  std::uint8_t* lU = lLuma + static_cast<std::ptrdiff_t>(fVideo.Width) * fVideo.Height;
  std::uint8_t* lV = lU + static_cast<std::ptrdiff_t>(fVideo.Width / 2) * (fVideo.Height / 2);
  // The painter fills (w + 1) / 2 chroma columns: even sizes keep the planes apart.
  yrnPaintTestFrame(static_cast<std::int32_t>(aFrame), lParams, lLuma, fVideo.Width, lU, lV, fVideo.Width / 2);
  fInfo.FrameData = fBuffer.data();
  return true;
}

std::int32_t TyrnFakeVideoFrameExtractor::LastResult() const { return fLastResult; }

std::string TyrnFakeVideoFrameExtractor::LastFailedStep() const { return fLastStep; }

// Called by Open, Close and a Seek back inside the data, which returns the extractor to a state
// that accepts reads.
void TyrnFakeVideoFrameExtractor::ClearError() {
  fLastResult = 0;
  fLastStep.clear();
}

}  // namespace yrn
