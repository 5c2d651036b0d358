// End to end with the real player and decoder: a generated 30 fps video
// whose frames carry their index, a route over it, a scripted trainer
// distance; then the virtual trainer's simulated rider on a climb, and
// through a pause of a variable-rate clip; a decoder held back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

#include "devices/virtual/virtual_trainer.h"
#include "render/engine/tests/engine_test_support.h"
#include "render/video/rlv_play.h"
#include "render/video/testing/fake_video_frame_extractor.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"
#include "render/video/video_frame_extractor.h"
#include "ridedata/events/renderer_events.h"

namespace qtn::test {
namespace {

constexpr double cRate = 30000.0 / 1001.0;

// The FFmpeg decoder, counting seeks and key-frame seeks.
class TCountingExtractor final : public yrn::IyrnVideoFrameExtractor {
 public:
  std::atomic<std::int32_t> fSeeks{0};
  std::atomic<std::int32_t> fJumps{0};
  yrn::TyrnVideoFrameExtractor fInner{nullptr, 1};

  bool Startup() override { return fInner.Startup(); }
  void Shutdown() override { fInner.Shutdown(); }
  bool Started() const override { return fInner.Started(); }
  bool Open(const std::string& aName, bool aHardware) override { return fInner.Open(aName, aHardware); }
  void Close() override { fInner.Close(); }
  bool Seek(std::int64_t aPosition) override {
    ++fSeeks;
    return fInner.Seek(aPosition);
  }
  bool ReadSample(std::int64_t aTarget, bool aNext) override { return fInner.ReadSample(aTarget, aNext); }
  bool ReadSkipping(std::int64_t aTarget, std::int64_t aSkipBefore) override {
    return fInner.ReadSkipping(aTarget, aSkipBefore);
  }
  std::int64_t KeyFrameBefore(std::int64_t aPosition) const override { return fInner.KeyFrameBefore(aPosition); }
  bool SeekKeyFrame(std::int64_t aPosition) override {
    ++fJumps;
    return fInner.SeekKeyFrame(aPosition);
  }
  std::int32_t LastResult() const override { return fInner.LastResult(); }
  std::string LastFailedStep() const override { return fInner.LastFailedStep(); }
  void ClearError() override { fInner.ClearError(); }
  const yrn::TyrnVideoFrameInfo& FrameInfo() const override { return fInner.FrameInfo(); }
};

std::int64_t ReadIndex(const yrn::TyrnVideoFrameInfo& aFrame) {
  // Frames arrive as I420 packed tightly: the luma plane first.
  return yrn::yrnReadTestFrameIndex(aFrame.FrameData, aFrame.Width, aFrame.Width, aFrame.Height);
}

class EngineVideoTest : public ::testing::Test {
 protected:
  EngineVideoTest() {
    fExtractor = std::make_shared<TCountingExtractor>();
    fPlayer = std::make_shared<TqtnRlvPlay>(fExtractor, nullptr, true);
    fRig = std::make_unique<TEngineRig>(false, std::chrono::seconds(5), fPlayer);
    fRig->fDevice->SetFrameIndexReader(ReadIndex);
    // A route of 200 m (flat, then 8 % from 150 m), one second of video per
    // 10 m, over a 20 s video.
    const auto lVideos = fRig->fRoot / "videos";
    std::filesystem::create_directories(lVideos);
    WriteRoute(fRig->fRoot / "def" / "0201_Clip.qtnd", 200, [](double d) { return d < 150 ? 100 : 100 + 0.08 * (d - 150); });
    WriteFlatRoute(fRig->fRoot / "def" / "0202_NoFile.qtnd", 200, 100);
    yrn::TyrnTestVideoParams lParams;
    lParams.FrameCount = 600;
    lParams.Codec = yrn::TyrnTestVideoCodec::Mpeg4;
    yrn::yrnWriteTestVideo((lVideos / "0201_Clip.720.mp4").string(), lParams);
    fRig->fDir.SetVideoFolder(lVideos);
    fRig->fDir.Reload();
  }
  ~EngineVideoTest() override {
    fRig.reset();
    fPlayer.reset();
  }

  // The status once the player has nothing more to do for aTarget (the
  // last frame less than one frame before it, or less than two after).
  TqtnRlvPlayStatus SettledAt(std::int64_t aTarget) {
    const auto lEnd = std::chrono::steady_clock::now() + cWatchdog;
    TqtnRlvPlayStatus lStatus;
    for (;;) {
      fPlayer->GetStatus(lStatus);
      const std::int64_t lF = lStatus.FrameInfo.FrameDuration;
      const std::int64_t lAhead = aTarget - lStatus.FrameInfo.LastSampleTime;
      if (lStatus.State == qtnRlvPlayOpen && lAhead < lF && -lAhead < 2 * lF) return lStatus;
      if (std::chrono::steady_clock::now() > lEnd) {
        ADD_FAILURE() << "watchdog: the player never reached " << aTarget;
        return lStatus;
      }
      std::this_thread::yield();
    }
  }

  std::shared_ptr<TCountingExtractor> fExtractor;
  std::shared_ptr<TqtnRlvPlay> fPlayer;
  std::unique_ptr<TEngineRig> fRig;
};

TEST_F(EngineVideoTest, VideoFollowsTheDistance) {
  std::atomic<int> lOpened{0};
  auto lEvents = fRig->fBus.CreateSubscriber();
  lEvents->Subscribe<TqtnEventVideoOpened>([&](const TqtnEventVideoOpened&) { ++lOpened; });
  TqtnG3dManager& lEngine = fRig->Engine();
  fRig->SetTrainer(0, true);
  lEngine.AddContext(31, 320, 200);
  lEngine.Start(0);
  ASSERT_TRUE(lEngine.RunBegin());
  auto lRide = fRig->MakeRide("0201_Clip", 0);
  fRig->SetRideDriven(lRide.get(), false);

  std::int32_t lSeeksBefore = 0;
  std::int32_t lJumpsBefore = 0;
  const std::vector<double> lDistances = {0, 0.5, 1, 2, 5, 12.5, 20, 21, 22, 23, 24, 90, 90.5, 91, 40, 160};
  double lPrevious = 0;
  for (double lDistance : lDistances) {
    SCOPED_TRACE(lDistance);
    fRig->SetTrainer(static_cast<float>(lDistance), true);
    lSeeksBefore = fExtractor->fSeeks.load();
    lJumpsBefore = fExtractor->fJumps.load();
    fRig->Passes(1);  // the tick asks for the target
    const std::int64_t lTarget = lEngine.Ride()->RouteRecord().VideoPosition();
    const TqtnRlvPlayStatus lStatus = SettledAt(lTarget);
    fRig->Passes(1);  // the next pass uploads what the player shows
    const double lWanted = static_cast<double>(lTarget) / 1e7 * cRate;
    EXPECT_GE(fRig->fDevice->LastFrameIndex(), static_cast<std::int64_t>(std::floor(lWanted)));
    EXPECT_LE(fRig->fDevice->LastFrameIndex(), static_cast<std::int64_t>(std::ceil(lWanted)));
    EXPECT_EQ(fRig->fDevice->LastFrameIndex(),
              std::llround(static_cast<double>(lStatus.FrameInfo.LastSampleTime) / 1e7 * cRate));
    EXPECT_FLOAT_EQ(lEngine.GetRideDistance(), static_cast<float>(lDistance));
    // Back: a seek. Forward the rider, riding, never waits for a seek to
    // its target: a step past a key frame (every 12 frames here) jumps to
    // it and decodes on, a small one decodes on.
    const double lStep = lDistance - lPrevious;
    if (lStep < -1) {
      EXPECT_GT(fExtractor->fSeeks.load(), lSeeksBefore);
    }
    if (lStep > 0) {
      EXPECT_EQ(fExtractor->fSeeks.load(), lSeeksBefore);
    }
    if (lStep > 50) {
      EXPECT_EQ(fExtractor->fJumps.load(), lJumpsBefore + 1);
    }
    if (lStep > 0 && lStep <= 1) {
      EXPECT_EQ(fExtractor->fJumps.load(), lJumpsBefore);
    }
    lPrevious = lDistance;
  }

  // A ride whose video file is missing: tried once per ride.
  auto lMissing = fRig->MakeRide("0202_NoFile", 0);
  fRig->SetRideDriven(lMissing.get(), true);
  fRig->Passes(30);
  fRig->SetRideDriven(lMissing.get(), true);
  fRig->Passes(30);
  lEngine.Stop();
  lEvents->Dispatch();
  EXPECT_EQ(lOpened.load(), 3);  // the clip, then the missing file twice
  fRig->fBus.RemoveSubscriber(lEvents);
}

// The simulated rider of the virtual trainer at 200 W: where the route
// climbs, the request's grade rises and the trainer's speed falls.
TEST_F(EngineVideoTest, ClimbSlowsTheVirtualTrainer) {
  TqtnBikeVirtualBikeTrainer::TOptions lOptions;
  lOptions.fClock = &fRig->fClock;
  lOptions.fSessions = &fRig->fSessions;
  lOptions.fStartWorker = false;
  TqtnBikeVirtualBikeTrainer lTrainer(lOptions);
  qtnSetSimulatedPower(200);
  lTrainer.SetTestMode(true);
  lTrainer.SetPaused(false);
  fRig->fSessions.SetUser(lTrainer.SessionIndex(), fRig->fSessions.GetUser(fRig->fSession));

  TqtnG3dManager& lEngine = fRig->Engine();
  lEngine.AddContext(31, 320, 200);
  lEngine.Start(0);
  ASSERT_TRUE(lEngine.RunBegin());
  auto lRide = fRig->MakeRide("0201_Clip", 60);
  auto lCall = std::async(std::launch::async,
                          [&] { lEngine.SetRide(lRide.get(), lTrainer.SessionIndex(), false); });
  fRig->RunWhile(lCall);

  float lFlatSpeed = 0;
  float lFlatGrade = -1;
  const auto lEnd = std::chrono::steady_clock::now() + 3 * cWatchdog;
  while (lEngine.GetRideDistance() < 175 && std::chrono::steady_clock::now() < lEnd) {
    lTrainer.RunCycle();
    fRig->Passes(1);  // 10 ms of virtual time each
    // In step with the player: the video keeps up, so no lag brakes the rider.
    SettledAt(lEngine.Ride()->RouteRecord().VideoPosition());
    const float lDistance = lEngine.GetRideDistance();
    if (lDistance > 125 && lDistance < 135) {
      lFlatSpeed = fRig->fSessions.GetTrainerState(lTrainer.SessionIndex()).RideSpeed;
      lFlatGrade = fRig->fSessions.GetTrainerRequest(lTrainer.SessionIndex()).RouteGrade;
    }
  }
  ASSERT_GE(lEngine.GetRideDistance(), 175) << "the rider never got up the climb";
  const TqtnTrainerRequestRec lRequest = fRig->fSessions.GetTrainerRequest(lTrainer.SessionIndex());
  const float lClimbSpeed = fRig->fSessions.GetTrainerState(lTrainer.SessionIndex()).RideSpeed;
  EXPECT_NEAR(lFlatGrade, 0, 0.01);
  EXPECT_NEAR(lRequest.RouteGrade, 8, 0.01);
  EXPECT_GT(lFlatSpeed, 6);
  EXPECT_LT(lClimbSpeed, lFlatSpeed * 0.75f);
  EXPECT_LT(lRequest.VideoLag, 1);
  lEngine.Stop();
}

// --- the video lag, the player driven pass by pass ------------------------------

// The player without its thread, as the render thread meets it on an idle
// machine: each command is handled at once with the passes its thread
// would run after it (all it asks for), or, while the test holds the
// decoder back, none: the render thread only takes what was decoded.
class TPassPlayer final : public IqtnRlvPlay {
 public:
  explicit TPassPlayer(yrn::IyrnVideoFrameExtractorRef aDecoder) : fPlayer(std::move(aDecoder), nullptr, false) {
    fPlayer.RunStartup();
  }
  ~TPassPlayer() override { fPlayer.RunFinish(); }

  void Open(const std::string& aFileName, std::int64_t aStart, bool aUseHardware) override {
    fPlayer.PostCommand({qtnRlvCommandOpen, aFileName, aStart, aUseHardware});
    fPlayer.RunPass();
  }
  void Close() override {
    fPlayer.PostCommand({qtnRlvCommandClose, {}, 0, false});
    fPlayer.RunPass();
  }
  void Position(std::int64_t aTarget) override {
    fPlayer.Position(aTarget);
    if (fHeld) return;
    fPlayer.RunPass();
    for (int i = 0; i < 100 && fPlayer.Behind(); ++i) fPlayer.RunPass();
  }
  void GetStatus(TqtnRlvPlayStatus& aStatus) const override { fPlayer.GetStatus(aStatus); }
  void SetDecodeForward(bool aDecodeForward) override { fPlayer.SetDecodeForward(aDecodeForward); }
  void SetRideSpeed(double aSpeed) override { fPlayer.SetRideSpeed(aSpeed); }

  bool fHeld = false;

 private:
  TqtnRlvPlay fPlayer;
};

// What a ride over the pause of the clip below came to.
struct TPauseRide {
  float fDistance = 0;  // metres ridden in 4 s from 45 m
  float fMostLag = 0;   // the request's lag (the mean), at most
};

// The simulated rider of the virtual trainer at 200 W on a flat route of
// 200 m, from 20 m, over aClip (one second of video per 10 m): from 45 m
// (4.5 s of video) on for 4 s of ride time, across 50-70 m where the paused
// clip holds its frame of 4.967 s until 7.0 s.
TPauseRide RideOverThePause(const yrn::TyrnTestVideoParams& aClip) {
  auto lDecoder = std::make_shared<yrn::TyrnVideoFrameExtractor>(nullptr, 1);
  TEngineRig lRig(false, std::chrono::seconds(5), std::make_shared<TPassPlayer>(lDecoder));
  const auto lVideos = lRig.fRoot / "videos";
  std::filesystem::create_directories(lVideos);
  WriteFlatRoute(lRig.fRoot / "def" / "0301_Pause.qtnd", 200, 100);
  yrn::yrnWriteTestVideo((lVideos / "0301_Pause.720.mp4").string(), aClip);
  lRig.fDir.SetVideoFolder(lVideos);
  lRig.fDir.Reload();

  TqtnBikeVirtualBikeTrainer::TOptions lOptions;
  lOptions.fClock = &lRig.fClock;
  lOptions.fSessions = &lRig.fSessions;
  lOptions.fStartWorker = false;
  TqtnBikeVirtualBikeTrainer lTrainer(lOptions);
  qtnSetSimulatedPower(200);
  lTrainer.SetTestMode(true);
  lTrainer.SetPaused(false);
  lRig.fSessions.SetUser(lTrainer.SessionIndex(), lRig.fSessions.GetUser(lRig.fSession));

  TqtnG3dManager& lEngine = lRig.Engine();
  lEngine.AddContext(31, 320, 200);
  lEngine.Start(0);
  TPauseRide lRide;
  if (!lEngine.RunBegin()) return lRide;
  auto lRoute = lRig.MakeRide("0301_Pause", 20);
  auto lCall = std::async(std::launch::async, [&] { lEngine.SetRide(lRoute.get(), lTrainer.SessionIndex(), false); });
  lRig.RunWhile(lCall);
  float lFrom = -1;
  unsigned lFromMs = 0;
  for (int i = 0; i < 20'000 && (lFrom < 0 || lRig.fSlept - lFromMs < 4000); ++i) {
    lTrainer.RunCycle();
    lRig.Passes(1);
    const float lDistance = lEngine.GetRideDistance();
    lRide.fMostLag =
        std::max(lRide.fMostLag, lRig.fSessions.GetTrainerRequest(lTrainer.SessionIndex()).VideoLag);
    if (lFrom < 0 && lDistance >= 45) {
      lFrom = lDistance;
      lFromMs = lRig.fSlept;
    }
    if (lFrom >= 0) lRide.fDistance = lDistance - lFrom;
  }
  lEngine.Stop();
  return lRide;
}

// A clip of 30 frames a second whose frames stop for two seconds (4.967 s,
// then 7.0 s), ridden by the simulated rider: the picture holds the frame
// before the pause while the rider rides through it, the frame after it
// waiting in the queue, so the video does not lag: the request's lag stays
// under 1 (the trainers' speed divisor is at least 1) and the rider covers
// the distance the clean clip lets him cover.
TEST(EngineVideoLag, APauseOfAVariableRateClipDoesNotBrakeTheRider) {
  // Both 20 s long.
  yrn::TyrnTestVideoParams lPaused = yrn::testfiles::PausedClip();
  yrn::TyrnTestVideoParams lClean = lPaused;
  lClean.FrameTimes.clear();
  lClean.FrameCount = 600;
  while (lPaused.FrameTimes.back() < 20 * yrn::yrnTestFrameTimeScale) {
    lPaused.FrameTimes.push_back(lPaused.FrameTimes.back() + yrn::yrnTestFrameTimeScale / 30);
    ++lPaused.FrameCount;
  }
  const TPauseRide lOnClean = RideOverThePause(lClean);
  const TPauseRide lOnPaused = RideOverThePause(lPaused);
  ASSERT_GT(lOnClean.fDistance, 20) << "the rider never got over the pause";
  EXPECT_LT(lOnClean.fMostLag, 1);
  EXPECT_LT(lOnPaused.fMostLag, 1);
  EXPECT_NEAR(lOnPaused.fDistance, lOnClean.fDistance, lOnClean.fDistance * 0.05f);
}

// Variable-rate clips with B-frames whose first 32 packets misjudge the
// rate their container declares beyond any camera's (90000 a second: the
// first 32 frames 55 to 95 ms apart, the rest 25 to 40 ms; a million a
// second: the first 32 a millisecond apart, the rest 1/30 s), ridden at 1x
// through the frame tick (its upload credit included) on a flat route of
// one second of video per 10 m: each pass the device gets the frame whose
// time covers the target of the pass before (the last frame at or before
// it), so every frame is shown at its own time. (The frames a millisecond
// apart come faster than the passes and than the six frames decoded ahead:
// there the frame shown may lie up to 3 ms from the one that covers the
// target.)
constexpr std::int64_t cBurstSlack = 30'000;

TEST(EngineVideoRate, AClipWhoseFirstStampsMisjudgeItsRateShowsEveryFrameAtItsTime) {
  struct TClip {
    const char* Name;
    std::string Path;
    yrn::TyrnTestVideoParams Source;
  };
  const TClip lClips[] = {
      {"90000_a_second", yrn::testfiles::Video("x264-b3-slow-first.mp4", yrn::testfiles::SlowFirstFrames()),
       yrn::testfiles::SlowFirstFrames()},
      {"a_million_a_second", yrn::testfiles::MillisecondFirstFramesClip(), yrn::testfiles::MillisecondFirstFrames()},
  };
  for (const TClip& lClip : lClips) {
    SCOPED_TRACE(lClip.Name);
    const yrn::TyrnTestVideoParams& p = lClip.Source;
    const auto lCovering = [&p](std::int64_t aTarget) {
      std::int32_t i = 0;
      while (i + 1 < p.FrameCount && yrn::testfiles::WrittenTime(p, i + 1) <= aTarget) ++i;
      return i;
    };
    auto lDecoder = std::make_shared<yrn::TyrnVideoFrameExtractor>(nullptr, 1);
    TEngineRig lRig(false, std::chrono::seconds(5), std::make_shared<TPassPlayer>(lDecoder));
    lRig.fDevice->SetFrameIndexReader(ReadIndex);
    const auto lVideos = lRig.fRoot / "videos";
    std::filesystem::create_directories(lVideos);
    WriteFlatRoute(lRig.fRoot / "def" / "0302_Rate.qtnd", 200, 100);
    std::filesystem::copy_file(lClip.Path, lVideos / "0302_Rate.720.mp4");
    lRig.fDir.SetVideoFolder(lVideos);
    lRig.fDir.Reload();
    TqtnG3dManager& lEngine = lRig.Engine();
    lEngine.AddContext(31, 320, 200);
    lEngine.Start(0);
    ASSERT_TRUE(lEngine.RunBegin());
    auto lRoute = lRig.MakeRide("0302_Rate", 0);
    lRig.SetTrainer(0, true);
    lRig.SetRideDriven(lRoute.get(), false);
    const unsigned lStart = lRig.fSlept;
    const std::int64_t lEnd = yrn::testfiles::WrittenTime(p, p.FrameCount - 1);
    std::int64_t lTargetBefore = -1;
    std::int32_t lPasses = 0;
    std::int32_t lOffTime = 0;
    std::int32_t lShown = 0;
    std::int64_t lLastShown = -1;
    for (int i = 0; i < 2000 && lTargetBefore < lEnd; ++i) {
      lRig.SetTrainer(static_cast<float>(10.0 * (lRig.fSlept - lStart) / 1000.0), true);
      lRig.Passes(1);
      const std::int64_t lIndex = lRig.fDevice->LastFrameIndex();
      if (lTargetBefore >= 0 && lIndex >= 0) {
        ++lPasses;
        const std::int32_t lWanted = lCovering(lTargetBefore);
        const std::int64_t lOff = yrn::testfiles::WrittenTime(p, static_cast<std::int32_t>(lIndex)) -
                                  yrn::testfiles::WrittenTime(p, lWanted);
        if (lOff < -cBurstSlack || lOff > cBurstSlack) {
          if (++lOffTime <= 5)
            ADD_FAILURE() << "target " << lTargetBefore << ": frame " << lIndex << " shown, not " << lWanted;
        }
        if (lIndex != lLastShown) ++lShown;
        lLastShown = lIndex;
      }
      lTargetBefore = lEngine.Ride()->RouteRecord().VideoPosition();
    }
    lEngine.Stop();
    EXPECT_EQ(lOffTime, 0) << "of " << lPasses << " passes";
    EXPECT_GE(lTargetBefore, lEnd) << "the ride never reached the last frame";
    std::cout << lClip.Name << ": " << lPasses << " passes, " << lOffTime << " off time, " << lShown
              << " frames shown\n";
  }
}

// A decoder held back (the player runs no pass while the rider rides on)
// still makes a lag: once the frames decoded ahead are taken, the target
// moves on past the end of the frame shown and the lag grows with it, so
// the trainers slow the rider; let go, the decoder catches up and the lag
// is gone.
TEST(EngineVideoLag, ADecoderHeldBackStillLags) {
  auto lDecoder = std::make_shared<yrn::TyrnFakeVideoFrameExtractor>();
  auto lPlayer = std::make_shared<TPassPlayer>(lDecoder);
  TEngineRig lRig(false, std::chrono::seconds(5), lPlayer);
  lDecoder->AddVideo(lRig.Entry("0102_Up")->GetVideoFileName(), {.FrameCount = 12'000});
  TqtnG3dManager& lEngine = lRig.Engine();
  lEngine.AddContext(11, 640, 360);
  lEngine.Start(0);
  ASSERT_TRUE(lEngine.RunBegin());
  auto lRide = lRig.MakeRide("0102_Up", 100);
  lRig.SetTrainer(0, true);
  lRig.SetRideDriven(lRide.get(), false);
  // At 1x: a sixth of a metre (1/60 s of video) a rendered frame.
  float lDistance = 0;
  const auto lRideOn = [&](int aFrames) {
    for (int i = 0; i < aFrames; ++i) {
      lDistance += 1.0f / 6;
      lRig.SetTrainer(lDistance, true);
      lRig.Passes(1);
    }
  };
  lRideOn(120);
  EXPECT_LT(lRig.fSessions.GetTrainerRequest(lRig.fSession).VideoLag, 1);
  lPlayer->fHeld = true;
  lRideOn(120);
  // Each frame's lag: from the end of the frame shown, nothing waiting.
  const TqtnRlvPlayStatus& lStatus = lEngine.PlayerStatus();
  EXPECT_EQ(lStatus.NextFrameTime, -1);
  const std::int64_t lTarget = lEngine.Ride()->RouteRecord().VideoPosition();
  const double lEnd = static_cast<double>(lStatus.FrameInfo.LastSampleTime + lStatus.FrameInfo.FrameDuration);
  EXPECT_NEAR(lEngine.VideoLag(), (static_cast<double>(lTarget) - lEnd) * 1e-6, 1e-3);
  EXPECT_GT(lEngine.VideoLag(), 15);
  EXPECT_GT(lRig.fSessions.GetTrainerRequest(lRig.fSession).VideoLag, 5);
  lPlayer->fHeld = false;
  lRideOn(2);
  EXPECT_LT(lEngine.VideoLag(), 1);
  lEngine.Stop();
}

}  // namespace
}  // namespace qtn::test
