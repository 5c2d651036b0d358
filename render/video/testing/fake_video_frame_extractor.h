// A decoder without files or FFmpeg, for tests of the route-video player and
// of what drives it: videos are declared by name, frame i lies at time
// i x frame duration, every call is recorded, and failures are injected.
//
//   auto lFake = std::make_shared<yrn::TyrnFakeVideoFrameExtractor>();
//   lFake->AddVideo("ride.mp4", {.FrameCount = 300});
//   qtn::TqtnRlvPlay lPlayer(lFake, ...);
//
// Delivered frames are I420 (code 2) test pictures of render/video/testing's
// writer, with the frame index in the top blocks (yrnReadTestFrameIndex),
// or, for a video declared with hardware frames, frames in a shared
// texture.
// Thread-safe: the player's thread calls it while the test reads the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "render/video/video_extractor_interface.h"

namespace yrn {

class TyrnFakeVideoFrameExtractor final : public IyrnVideoFrameExtractor {
 public:
  struct TVideo {
    std::int64_t FrameCount = 300;
    std::int64_t FrameDuration = 333667;  // 100 ns (29.97 frames a second)
    std::int32_t Width = 64;   // even sizes, at least 32 x 16
    std::int32_t Height = 48;
    // Frames go into a shared texture (SharedHandle set, no FrameData), as
    // a hardware decoder's do; TextureFrame tells which one it holds.
    bool HardwareFrames = false;
    // A key frame every Gop frames, as the index tells; 0: no index
    // (KeyFrameBefore answers -1).
    std::int64_t Gop = 0;
    // Frames other frames lean on: every References-th frame (2: I B P B P
    // ...) and each key frame; a skipping read (ReadSkipping) leaves the
    // others undecoded before its aSkipBefore, as a decoder that takes in
    // frames ahead of those it hands out does. 0: none leans on another
    // and the fake takes in one frame at a time: a skipping read leaves
    // the frames before its target undecoded and decodes the one at or
    // after it.
    std::int64_t References = 0;
  };

  enum class TCallKind { Open, Close, Seek, Read, SeekKeyFrame };
  struct TCall {
    TCallKind Kind;
    std::int64_t Position = 0;  // seek position, read target
    bool Next = false;          // read: next frame whatever its time
    std::string FileName;       // open
    bool Skipping = false;      // read: ReadSkipping (recorded as a read up to a time)
    std::int64_t SkipBefore = 0;  // ReadSkipping's
  };

  TyrnFakeVideoFrameExtractor();

  // Declares a file that opens; any other name fails at the open step.
  void AddVideo(const std::string& aFileName, const TVideo& aVideo);
  // What Startup returns (true unless told otherwise).
  void SetStartupResult(bool aResult);
  // The next read (or seek) fails with this negative code.
  void FailNextRead(std::int32_t aCode);
  void FailNextSeek(std::int32_t aCode);
  // Seeks land this many frames after the frame of their target (as on an
  // open GOP whose key frame the demuxer picked by decode time).
  void SetSeekLateness(std::int64_t aFrames);
  // Key-frame seeks land this many frames before the key frame the index
  // names (an index that misleads).
  void SetKeyFrameMiss(std::int64_t aFrames);
  // Only the first aFrames frames are there (a cut file): reading or
  // seeking past them fails with yrnVideoResultDataEnds and leaves the last
  // frame delivered; a seek before them clears that. Negative: all there.
  void SetDataFrames(std::int64_t aFrames);
  // Frame aFrame comes stamped aTime (100 ns), out of line with its
  // neighbours, as a decoder that could not tell hands it on; seeks still
  // find frames by their own times.
  void SetFrameStamp(std::int64_t aFrame, std::int64_t aTime);
  // Runs inside Open, before anything else (a test may block there); and
  // inside Seek and ReadSample (a test may raise there).
  void SetOpenHook(std::function<void()> aHook);
  void SetDecodeHook(std::function<void()> aHook);
  // Runs for each frame a read, seek or key-frame seek passes (aFrame: its
  // place in the file): aDecoded true for one it decodes, false for one a
  // skipping read leaves undecoded (a test may advance its clock by what
  // each costs).
  void SetFrameHook(std::function<void(bool aDecoded, std::int64_t aFrame)> aHook);
  // Runs once, inside the next Started() (where the player's handling of a
  // command begins: a test may post a newer position there, as the render
  // thread may while a pass runs).
  void SetNextStartedHook(std::function<void()> aHook);

  // The frame last delivered into the shared texture (-1: none).
  std::int64_t TextureFrame() const;

  std::vector<TCall> Calls() const;
  void ClearCalls();
  std::int32_t CountCalls(TCallKind aKind) const;

  bool Startup() override;
  void Shutdown() override;
  bool Started() const override;
  bool Open(const std::string& aFileName, bool aUseHardware) override;
  void Close() override;
  bool Seek(std::int64_t aPosition) override;
  bool ReadSample(std::int64_t aTarget, bool aNext) override;
  // See TVideo::References for which frames it skips.
  bool ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) override;
  std::int64_t KeyFrameBefore(std::int64_t aPosition) const override;
  bool SeekKeyFrame(std::int64_t aPosition) override;
  std::int32_t LastResult() const override;
  std::string LastFailedStep() const override;
  void ClearError() override;
  const TyrnVideoFrameInfo& FrameInfo() const override { return fInfo; }

 private:
  void Record(TCall aCall);
  bool CheckResult(std::int32_t aCode, const char* aStep);
  // A read (its hooks, injected failure and checks), then DoRead.
  bool Read(std::int64_t aTarget, bool aNext, std::int64_t aSkipBefore);
  // aSkipBefore >= 0: a skipping read (TVideo::References), the first
  // frame decoded delivered.
  bool DoRead(std::int64_t aTarget, bool aNext, std::int64_t aSkipBefore = -1);
  bool LeanedOn(std::int64_t aFrame) const;
  std::int64_t DataFrames() const;
  std::int64_t StampOf(std::int64_t aFrame) const;
  bool Deliver(std::int64_t aFrame);

  mutable std::mutex fLock;  // the calls, the videos and the settings below
  std::vector<TCall> fCalls;
  std::map<std::string, TVideo> fVideos;
  bool fStartupResult = true;
  std::int32_t fFailRead = 0;
  std::int32_t fFailSeek = 0;
  std::int64_t fLateness = 0;
  std::int64_t fKeyMiss = 0;
  std::int64_t fDataFrames = -1;
  std::map<std::int64_t, std::int64_t> fStamps;  // frame: its stamp out of line
  std::function<void()> fOpenHook;
  std::function<void()> fDecodeHook;
  std::function<void(bool, std::int64_t)> fFrameHook;
  mutable std::function<void()> fStartedHook;

  // The decoding thread's state.
  bool fStarted = false;
  std::int32_t fLastResult = 0;
  std::string fLastStep;
  TVideo fVideo;
  std::int64_t fNextFrame = 0;  // the frame the next read takes
  bool fFirstRead = false;
  std::vector<std::uint8_t> fBuffer;
  std::int64_t fTextureFrame = -1;  // under fInfo.FrameLock
  TyrnVideoFrameInfo fInfo;
};

}  // namespace yrn
