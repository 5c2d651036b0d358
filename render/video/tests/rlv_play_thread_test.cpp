// The player on its own thread with the FFmpeg decoder (also run under
// ThreadSanitizer). Waits poll the status under a generous watchdog; no test
// paces itself by the clock.
#include "render/video/rlv_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "render/video/testing/fake_video_frame_extractor.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"
#include "render/video/video_frame_extractor.h"

namespace qtn {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);

// One decoder thread: FFmpeg's frame threads hand frames over with atomics
// of the uninstrumented library, which ThreadSanitizer takes for races. The
// decoder's objects never leave the player's thread either way.
constexpr std::int32_t kDecoderThreads = 1;

// The FFmpeg decoder, counting seeks.
class CountingExtractor final : public yrn::IyrnVideoFrameExtractor {
 public:
  std::atomic<std::int32_t> fSeeks{0};
  std::atomic<std::int32_t> fReads{0};
  yrn::TyrnVideoFrameExtractor fInner{nullptr, kDecoderThreads};

  bool Startup() override { return fInner.Startup(); }
  void Shutdown() override { fInner.Shutdown(); }
  bool Started() const override { return fInner.Started(); }
  bool Open(const std::string& aName, bool aHardware) override { return fInner.Open(aName, aHardware); }
  void Close() override { fInner.Close(); }
  bool Seek(std::int64_t aPosition) override {
    ++fSeeks;
    return fInner.Seek(aPosition);
  }
  bool ReadSample(std::int64_t aTarget, bool aNext) override {
    ++fReads;
    return fInner.ReadSample(aTarget, aNext);
  }
  bool ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) override {
    ++fReads;
    return fInner.ReadSkipping(aTarget, aSkipBefore);
  }
  std::int64_t KeyFrameBefore(std::int64_t aPosition) const override { return fInner.KeyFrameBefore(aPosition); }
  bool SeekKeyFrame(std::int64_t aPosition) override {
    ++fSeeks;
    return fInner.SeekKeyFrame(aPosition);
  }
  std::int32_t LastResult() const override { return fInner.LastResult(); }
  std::string LastFailedStep() const override { return fInner.LastFailedStep(); }
  void ClearError() override { fInner.ClearError(); }
  const yrn::TyrnVideoFrameInfo& FrameInfo() const override { return fInner.FrameInfo(); }
};

TqtnRlvPlayStatus StatusWhen(const TqtnRlvPlay& aPlayer, const std::function<bool(const TqtnRlvPlayStatus&)>& aDone) {
  const auto lEnd = std::chrono::steady_clock::now() + kWatchdog;
  TqtnRlvPlayStatus lStatus;
  for (;;) {
    aPlayer.GetStatus(lStatus);
    if (aDone(lStatus)) return lStatus;
    if (std::chrono::steady_clock::now() > lEnd) {
      ADD_FAILURE() << "watchdog: the status never came";
      return lStatus;
    }
    std::this_thread::yield();
  }
}

// The index coded in the frame the status describes (under its frame lock).
std::int32_t ShownIndex(const TqtnRlvPlayStatus& aStatus) {
  std::lock_guard lGuard(*aStatus.FrameInfo.FrameLock);
  const auto& lInfo = aStatus.FrameInfo;
  return yrn::yrnReadTestFrameIndex(lInfo.FrameData, lInfo.Width, lInfo.Width, lInfo.Height);
}

// The frame a time belongs to at 30000/1001 frames a second.
std::int32_t FrameOfTime(std::int64_t aTime) {
  return static_cast<std::int32_t>(std::llround(static_cast<double>(aTime) * 30000.0 / 1001.0 / 1e7));
}

// A small test video of aFrames frames (a key frame every aGop).
std::string SmallVideo(const char* aName, std::int32_t aFrames, std::int32_t aGop = 30) {
  yrn::TyrnTestVideoParams lParams;
  lParams.Width = 64;
  lParams.Height = 48;
  lParams.FrameCount = aFrames;
  lParams.Gop = aGop;
  return yrn::testfiles::Video(aName, lParams);
}

TEST(PlayerThread, FollowsPositionsFrameByFrameAndJumpsWithOneSeek) {
  const auto lName = SmallVideo("play.mp4", 600);  // 20 s

  auto lExtractor = std::make_shared<CountingExtractor>();
  TqtnRlvPlay lPlayer(lExtractor);
  lPlayer.Open(lName, 0, false);
  TqtnRlvPlayStatus lStatus;
  lPlayer.GetStatus(lStatus);
  ASSERT_EQ(lStatus.State, qtnRlvPlayOpen);
  ASSERT_EQ(ShownIndex(lStatus), 0);
  const std::int64_t F = lStatus.FrameInfo.FrameDuration;
  lExtractor->fSeeks = 0;

  // 10 s forward, each target half-way between the next frame and the one
  // after it, sent once the status shows the previous frame.
  std::int64_t lShown = lStatus.FrameInfo.LastSampleTime;
  for (int i = 1; i <= 300; ++i) {
    lPlayer.Position(lShown + F + F / 2);
    lStatus = StatusWhen(lPlayer, [&](const TqtnRlvPlayStatus& s) { return s.FrameInfo.LastSampleTime > lShown; });
    ASSERT_EQ(ShownIndex(lStatus), i);
    ASSERT_EQ(FrameOfTime(lStatus.FrameInfo.LastSampleTime), i);
    lShown = lStatus.FrameInfo.LastSampleTime;
  }
  EXPECT_EQ(lExtractor->fSeeks, 0);

  // An 8 s jump (between two frame times) while riding: one seek, to the
  // key frame before the target, then on to the frame that covers it.
  const std::int64_t lTarget = lShown + 80'000'000 + F / 2;
  lPlayer.Position(lTarget);
  lStatus = StatusWhen(lPlayer, [&](const TqtnRlvPlayStatus& s) { return lTarget - s.FrameInfo.LastSampleTime < F; });
  EXPECT_EQ(lExtractor->fSeeks, 1);
  EXPECT_EQ(ShownIndex(lStatus), FrameOfTime(lStatus.FrameInfo.LastSampleTime));
  EXPECT_LE(lStatus.FrameInfo.LastSampleTime, lTarget);

  // Not riding: one exact seek, to the first frame at or after the target.
  lPlayer.SetDecodeForward(true);
  const std::int64_t lBack = lTarget - 80'000'000;
  lExtractor->fSeeks = 0;
  lPlayer.Position(lBack);
  lStatus = StatusWhen(lPlayer, [&](const TqtnRlvPlayStatus& s) { return s.FrameInfo.LastSampleTime < lBack + F; });
  const std::int64_t lAhead = lBack + 80'000'000;
  lPlayer.Position(lAhead);
  lStatus = StatusWhen(lPlayer, [&](const TqtnRlvPlayStatus& s) { return s.FrameInfo.LastSampleTime >= lAhead; });
  EXPECT_EQ(lExtractor->fSeeks, 2);
  EXPECT_EQ(ShownIndex(lStatus), FrameOfTime(lStatus.FrameInfo.LastSampleTime));
  EXPECT_LT(lStatus.FrameInfo.LastSampleTime - lAhead, F);

  lPlayer.Close();
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(lStatus.State, qtnRlvPlayNoVideo);
}

// One position command 2 s ahead (less than a seek's reach, no key frame
// between): the thread decodes on to the frame that covers the target
// without waiting for another command, never past the target, and then
// fills its queue. On the way the frames no other frame leans on are
// skipped undecoded, and every frame decoded is delivered.
TEST(PlayerThread, CatchesUpWithOneTargetAlone) {
  const auto lName = SmallVideo("catch_up_one_gop.mp4", 300, 300);

  auto lExtractor = std::make_shared<CountingExtractor>();
  TqtnRlvPlay lPlayer(lExtractor);
  lPlayer.Open(lName, 0, false);
  TqtnRlvPlayStatus lStatus;
  lPlayer.GetStatus(lStatus);
  ASSERT_EQ(lStatus.State, qtnRlvPlayOpen);
  const std::int64_t F = lStatus.FrameInfo.FrameDuration;
  lExtractor->fSeeks = 0;
  lExtractor->fReads = 0;
  const auto lDecoded = [&] {
    const yrn::TyrnVideoFrameInfo& lInfo = lExtractor->FrameInfo();
    std::lock_guard lGuard(*lInfo.FrameLock);
    return lInfo.SamplesRead;
  };
  const std::int64_t lDecodedBefore = lDecoded();
  const std::int64_t lTarget = 60 * F + F / 2;
  lPlayer.Position(lTarget);
  lStatus = StatusWhen(lPlayer, [&](const TqtnRlvPlayStatus& s) { return lTarget - s.FrameInfo.LastSampleTime < F; });
  EXPECT_LE(lStatus.FrameInfo.LastSampleTime, lTarget);
  EXPECT_EQ(ShownIndex(lStatus), 60);
  EXPECT_EQ(lExtractor->fSeeks, 0);
  // Then it decodes ahead, as far as the queue reaches.
  const auto lEnd = std::chrono::steady_clock::now() + kWatchdog;
  while (lPlayer.Waiting() < qtnRlvAheadFrames && std::chrono::steady_clock::now() < lEnd) std::this_thread::yield();
  EXPECT_EQ(lPlayer.Waiting(), qtnRlvAheadFrames);
  // Frames were skipped on the way, each read decoding and delivering one,
  // then one a read ahead.
  EXPECT_LT(lExtractor->fReads, 60 + qtnRlvAheadFrames);
  EXPECT_EQ(lDecoded() - lDecodedBefore, lExtractor->fReads);
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(ShownIndex(lStatus), 60);
  lPlayer.Close();
}

// --- files whose times or index promise more than they hold, in real time ---

constexpr std::int64_t kSecond = 10'000'000;

using yrn::testfiles::FrameOf30;
using yrn::testfiles::FramesThere;
using yrn::testfiles::Time30;

std::vector<std::int32_t> AllFrames(std::int32_t aCount) {
  std::vector<std::int32_t> lFrames(static_cast<std::size_t>(aCount));
  std::iota(lFrames.begin(), lFrames.end(), 0);
  return lFrames;
}

// A ride on the player's own thread over a video of 30 frames a second, as
// a render loop of 120 frames a second riding at 1x sees it: a target
// 1/60 s of video after the last every 1/120 s (the player decodes ahead
// meanwhile), each sent once the picture shows the frame the last one asks
// for (the last of aThere, the frames there, at or before its time). Every
// status read on the way shows the frame its time asks for, never a frame
// after the target's nor one before the frame seen last; the frame each
// target asks for comes (the watchdog ends the wait). The pace only lets
// the player run: nothing is measured by the clock.
class TThreadRide {
 public:
  TThreadRide(TqtnRlvPlay& aPlayer, std::vector<std::int32_t> aThere) : fPlayer(aPlayer), fThere(std::move(aThere)) {
    TqtnRlvPlayStatus lStatus;
    fPlayer.GetStatus(lStatus);
    fSeen = ShownIndex(lStatus);
  }
  void To(std::int64_t aTarget) {
    fPlayer.Position(aTarget);
    const auto lAfter = std::upper_bound(fThere.begin(), fThere.end(), FrameOf30(aTarget));
    const std::int32_t lWanted = lAfter == fThere.begin() ? fThere.front() : *(lAfter - 1);
    StatusWhen(fPlayer, [&](const TqtnRlvPlayStatus& s) {
      const std::int32_t lIndex = ShownIndex(s);
      EXPECT_EQ(lIndex, FrameOf30(s.FrameInfo.LastSampleTime)) << "target " << aTarget;
      EXPECT_LE(lIndex, FrameOf30(aTarget)) << "target " << aTarget << ": a frame before its time";
      EXPECT_GE(lIndex, fSeen) << "target " << aTarget << ": the picture went back";
      fSeen = std::max(fSeen, lIndex);
      return lIndex == lWanted || ::testing::Test::HasFailure();
    });
  }
  void Ride(std::int64_t aFrom, std::int64_t aTo) {
    for (std::int64_t lTarget = aFrom; lTarget <= aTo && !::testing::Test::HasFailure(); lTarget += kSecond / 60) {
      std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 120));
      To(lTarget);
    }
  }
  // Back to aTarget: the picture before the seek stands meanwhile.
  void Back(std::int64_t aTarget) {
    fPlayer.Position(aTarget);
    fSeen = FrameOf30(aTarget);
    StatusWhen(fPlayer, [&](const TqtnRlvPlayStatus& s) { return ShownIndex(s) == fSeen; });
  }

 private:
  TqtnRlvPlay& fPlayer;
  const std::vector<std::int32_t> fThere;
  std::int32_t fSeen = 0;
};

// Frames stamped 0.7 s and 60 s ahead of their neighbours and one behind
// them, ridden through: the picture keeps moving, each frame at its time,
// and riding never seeks.
TEST(PlayerThreadRides, StampsOutOfLineCostNothing) {
  auto lExtractor = std::make_shared<CountingExtractor>();
  TqtnRlvPlay lPlayer(lExtractor);
  lPlayer.Open(yrn::testfiles::StampsOutOfLine(), 0, false);
  lExtractor->fSeeks = 0;
  TThreadRide lRide(lPlayer, AllFrames(300));
  lRide.Ride(0, 99 * kSecond / 10);
  EXPECT_EQ(lExtractor->fSeeks, 0);
  lPlayer.Close();
}

// A jump past the data of a file cut at half its bytes shows the last
// frame there; riding back into the data shows its frames again.
TEST(PlayerThreadRides, AJumpPastTheCutAndBack) {
  const std::string lPath = yrn::testfiles::Mp4CutAt50();
  const std::vector<std::int32_t> lThere = FramesThere(lPath);
  ASSERT_GT(lThere.size(), 100u);
  auto lExtractor = std::make_shared<CountingExtractor>();
  TqtnRlvPlay lPlayer(lExtractor);
  lPlayer.Open(lPath, Time30(15), false);
  TThreadRide lRide(lPlayer, lThere);
  lRide.Ride(Time30(15), kSecond);
  lRide.To(99 * kSecond / 10);
  EXPECT_EQ(lExtractor->fInner.LastResult(), yrn::yrnVideoResultDataEnds);
  lRide.Back(Time30(45));
  lRide.Ride(Time30(45), Time30(90));
  EXPECT_EQ(lExtractor->fInner.LastResult(), 0);
  lPlayer.Close();
}

// Ridden into the cut of a file cut at 99 %, and of a 1080p HEVC file cut
// near its end: every frame there in order, the last one stays, no seek.
TEST(PlayerThreadRides, IntoTheCutWithoutASeek) {
  for (const std::string& lPath : {yrn::testfiles::Mp4CutAt99(), yrn::testfiles::HevcCutNearItsEnd()}) {
    SCOPED_TRACE(lPath);
    const std::vector<std::int32_t> lThere = FramesThere(lPath);
    ASSERT_GT(lThere.size(), 60u);
    const std::int32_t lLast = lThere.back();
    auto lExtractor = std::make_shared<CountingExtractor>();
    TqtnRlvPlay lPlayer(lExtractor);
    lPlayer.Open(lPath, Time30(lLast - 45), false);
    lExtractor->fSeeks = 0;
    TThreadRide lRide(lPlayer, lThere);
    lRide.Ride(Time30(lLast - 45), Time30(lLast + 30));
    EXPECT_EQ(lExtractor->fSeeks, 0);
    lPlayer.Close();
  }
}

// Between the video's last frame and the presentation's end (a sound track
// one and a half seconds longer) the last frame stays: no wrap to the
// start, no damage reported.
TEST(PlayerThreadRides, PastTheVideoTheLastFrameStays) {
  auto lExtractor = std::make_shared<CountingExtractor>();
  TqtnRlvPlay lPlayer(lExtractor);
  lPlayer.Open(yrn::testfiles::SoundPastTheVideo(), Time30(120), false);
  TqtnRlvPlayStatus lStatus;
  lPlayer.GetStatus(lStatus);
  ASSERT_EQ(lStatus.FrameInfo.Duration, yrn::testfiles::cSoundEnd);
  TThreadRide lRide(lPlayer, AllFrames(150));
  lRide.Ride(Time30(120), yrn::testfiles::cSoundEnd - 1);
  EXPECT_EQ(lExtractor->fInner.LastResult(), 0);
  lPlayer.Close();
}

TEST(PlayerThread, WithoutAnH264DecoderTheStateIsThree) {
  auto lExtractor = std::make_shared<yrn::TyrnVideoFrameExtractor>(nullptr, kDecoderThreads);
  lExtractor->SetDecoderCheck([] { return false; });
  TqtnRlvPlay lPlayer(lExtractor);
  lPlayer.Open(yrn::testfiles::Video("x264.mp4", {}), 0, false);
  TqtnRlvPlayStatus lStatus;
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(lStatus.State, qtnRlvPlayNoDecoder);
  lPlayer.Close();
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(lStatus.State, qtnRlvPlayNoDecoder);
}

TEST(PlayerThread, OpenAndCloseOfAVideoThatFailsAndOneThatWorks) {
  auto lExtractor = std::make_shared<yrn::TyrnVideoFrameExtractor>(nullptr, kDecoderThreads);
  TqtnRlvPlay lPlayer(lExtractor);
  TqtnRlvPlayStatus lStatus;
  lPlayer.Open((yrn::testfiles::Folder() / "missing.mp4").string(), 0, false);
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(lStatus.State, qtnRlvPlayNoVideo);
  lPlayer.Open(yrn::testfiles::Video("x264.mp4", {}), 0, false);
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(lStatus.State, qtnRlvPlayOpen);
  lPlayer.Close();
  lPlayer.Close();
  lPlayer.GetStatus(lStatus);
  EXPECT_EQ(lStatus.State, qtnRlvPlayNoVideo);
}

TEST(PlayerThread, DestroyingThePlayerReleasesACallerWaitingInOpen) {
  auto lFake = std::make_shared<yrn::TyrnFakeVideoFrameExtractor>();
  lFake->AddVideo("ride.mp4", {});
  std::promise<void> lEntered;
  std::promise<void> lGate;
  std::shared_future<void> lGateOpen = lGate.get_future().share();
  lFake->SetOpenHook([&] {
    lEntered.set_value();
    lGateOpen.wait();
  });
  auto lPlayer = std::make_unique<TqtnRlvPlay>(lFake);
  auto lCaller = std::async(std::launch::async, [&] { lPlayer->Open("ride.mp4", 0, false); });
  ASSERT_EQ(lEntered.get_future().wait_for(kWatchdog), std::future_status::ready);
  TqtnRlvPlay* lRaw = lPlayer.get();
  auto lDestroyer = std::async(std::launch::async, [&] { delete lRaw; });
  lPlayer.release();
  // The caller returns while the player thread is still inside the open.
  EXPECT_EQ(lCaller.wait_for(kWatchdog), std::future_status::ready);
  lGate.set_value();
  EXPECT_EQ(lDestroyer.wait_for(kWatchdog), std::future_status::ready);
}

}  // namespace
}  // namespace qtn
