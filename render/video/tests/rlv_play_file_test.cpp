// The player's passes on generated files with the FFmpeg decoder, no
// thread: riding through a variable-rate clip's wide gaps, files cut short
// (opened beyond the cut, ridden into it, jumped past it), time stamps out
// of line (runs of any length, stamps in decode order, a declared rate
// beyond any camera's), a container that runs on past its video.
#include "render/video/rlv_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"
#include "render/video/video_frame_extractor.h"
#include "ridedata/media/media_utils.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"
#include "support/platform/clock.h"

namespace qtn {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

using yrn::testfiles::FrameOf30;
using yrn::testfiles::FramesThere;
using yrn::testfiles::Time30;

// The FFmpeg decoder, counting seeks.
class SeekCounter final : public yrn::IyrnVideoFrameExtractor {
 public:
  explicit SeekCounter(std::int32_t aThreads) : fInner(nullptr, aThreads) {}
  std::int32_t fSeeks = 0;
  yrn::TyrnVideoFrameExtractor fInner;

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
    ++fSeeks;
    return fInner.SeekKeyFrame(aPosition);
  }
  std::int32_t LastResult() const override { return fInner.LastResult(); }
  std::string LastFailedStep() const override { return fInner.LastFailedStep(); }
  void ClearError() override { fInner.ClearError(); }
  const yrn::TyrnVideoFrameInfo& FrameInfo() const override { return fInner.FrameInfo(); }
};

class PlayerOnFiles : public ::testing::Test {
 protected:
  PlayerOnFiles() : fServer(std::make_shared<yrn::TyrnPumpedUiThreadSync>()) {}
  void TearDown() override {
    if (fPlayer) fPlayer->RunFinish();
  }

  void Start(std::int32_t aThreads) {
    fDecoder = std::make_shared<SeekCounter>(aThreads);
    fPlayer = std::make_unique<TqtnRlvPlay>(fDecoder, &fServer, false);
    fPlayer->RunStartup();
  }
  void Open(const std::string& aPath, std::int64_t aStart) {
    fPlayer->PostCommand({qtnRlvCommandOpen, aPath, aStart, false});
    fPlayer->RunPass();
  }
  // One rendered frame's target, and the passes the thread would run at
  // once after it (a pass decodes a frame).
  void Position(std::int64_t aTarget) {
    fPlayer->Position(aTarget);
    fPlayer->RunPass();
    for (int i = 0; i < 1000 && fPlayer->Behind(); ++i) fPlayer->RunPass();
  }
  TqtnRlvPlayStatus Status() const {
    TqtnRlvPlayStatus lStatus;
    fPlayer->GetStatus(lStatus);
    return lStatus;
  }
  std::int32_t ShownIndex() const {
    const auto lStatus = Status();
    const auto& lInfo = lStatus.FrameInfo;
    std::lock_guard lGuard(*lInfo.FrameLock);
    return yrn::yrnReadTestFrameIndex(lInfo.FrameData, lInfo.Width, lInfo.Width, lInfo.Height);
  }

  // Rides from aFrom to aTo at aSpeed times the video's speed on a video
  // of 30 frames a second: a rendered frame every 1/60 s of an injected
  // clock, each followed by the passes the thread would run at once (all
  // it asks for, or aPasses at most: a machine too busy for more). On
  // every rendered frame the picture is checked (RideCheck).
  void Ride(std::int64_t aFrom, std::int64_t aTo, double aSpeed, std::int32_t aLastThere, int aPasses = 100) {
    yrn::TyrnManualClock lClock;
    const std::uint64_t lStart = lClock.Nanoseconds();
    for (std::int64_t lTarget = aFrom; lTarget <= aTo;) {
      fPlayer->Position(lTarget);
      fPlayer->RunPass();
      for (int i = 1; i < aPasses && fPlayer->Behind(); ++i) fPlayer->RunPass();
      RideCheck(lTarget, aLastThere);
      if (::testing::Test::HasFatalFailure()) return;
      lClock.AdvanceNanoseconds(1'000'000'000 / 60);
      lTarget = aFrom + static_cast<std::int64_t>(static_cast<double>(lClock.Nanoseconds() - lStart) / 100.0 * aSpeed);
    }
  }
  // The picture for aTarget (100 ns) on a video of 30 frames a second whose
  // data holds frames 0 to aLastThere: the frame shown is the one its time
  // asks for, never one after the target's, never one before the frame
  // shown last, and it never stands still for more than three frame times
  // while a newer frame is due and there.
  void RideCheck(std::int64_t aTarget, std::int32_t aLastThere) {
    const std::int32_t lShown = ShownIndex();
    const std::int64_t lTime = Status().FrameInfo.LastSampleTime;
    ASSERT_EQ(lShown, FrameOf30(lTime)) << "target " << aTarget << ": frame " << lShown << " stamped " << lTime;
    ASSERT_LE(lShown, FrameOf30(aTarget)) << "target " << aTarget << ": a frame shown before its time";
    ASSERT_GE(lShown, fRideShown) << "target " << aTarget << ": the picture went back";
    if (lShown != fRideShown) {
      fRideStill = aTarget;
      fRideSeen.push_back(lShown);
    }
    fRideShown = lShown;
    fRideLongestStill = std::max(fRideLongestStill, aTarget - fRideStill);
    fRideMostBehind = std::max(fRideMostBehind, FrameOf30(aTarget) - lShown);
    if (lTime != Time30(lShown)) ++fRideOffTime;
    if (lShown < std::min(FrameOf30(aTarget), aLastThere)) {
      const std::int64_t lDue = std::max(fRideStill, Time30(lShown + 1));
      ASSERT_LE(aTarget - lDue, 3 * kSecond / 30) << "target " << aTarget << ": frame " << lShown << " stands";
    }
  }
  void RideFrom(std::int32_t aShown, std::int64_t aTarget) {
    fRideSeen = {aShown};
    fRideShown = aShown;
    fRideStill = aTarget;
    fRideLongestStill = 0;
    fRideMostBehind = 0;
    fRideOffTime = 0;
  }
  // A clip of 30 frames a second whose data holds frames 0 to aLastThere,
  // with a run of aCount frames stamped out of line from cRunFirst on,
  // opened a second before the run and ridden at 1x (one decoder thread)
  // to a second after it (Ride): every frame is shown at its own time, the
  // picture is never more than a frame behind its target nor stands longer
  // than aLongestStill (100 ns), and riding never seeks.
  void RideOverTheRun(const std::string& aPath, std::int32_t aCount, std::int32_t aLastThere,
                      std::int64_t aLongestStill) {
    using yrn::testfiles::cRunFirst;
    Start(1);
    const std::int32_t lFrom = cRunFirst - 30;
    Open(aPath, Time30(lFrom));
    ASSERT_EQ(Status().State, qtnRlvPlayOpen);
    ASSERT_EQ(ShownIndex(), lFrom);
    const std::int32_t lSeeks = fDecoder->fSeeks;
    RideFrom(lFrom, Time30(lFrom));
    const std::int32_t lTo = cRunFirst + aCount + 30;
    Ride(Time30(lFrom), Time30(lTo), 1.0, aLastThere);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_GE(ShownIndex(), lTo - 1);
    EXPECT_EQ(fRideOffTime, 0);
    EXPECT_LE(fRideMostBehind, 1);
    EXPECT_LE(fRideLongestStill, aLongestStill);
    EXPECT_EQ(fDecoder->fSeeks, lSeeks);
  }

  yrn::TyrnEventServerMainThread fServer;
  std::shared_ptr<SeekCounter> fDecoder;
  std::unique_ptr<TqtnRlvPlay> fPlayer;
  std::int32_t fRideShown = 0;   // the frame shown at the last check
  std::int64_t fRideStill = 0;   // the target at which the picture last changed
  // Since RideFrom: the longest span of targets one frame stood for, the
  // most frames the picture was behind its target, the frames shown at a
  // time other than their own.
  std::int64_t fRideLongestStill = 0;
  std::int32_t fRideMostBehind = 0;
  std::int32_t fRideOffTime = 0;
  std::vector<std::int32_t> fRideSeen;  // since RideFrom: the frames shown, in turn
};

// Riding through the clip at 1x with a target every 1/60 s (off the frame
// times): each frame is decoded once, the frame shown is the one that
// covers the target or the one before it (still on its way), never the
// frame after a gap before that frame is due, and no gap makes the player
// seek.
TEST_F(PlayerOnFiles, RidingThroughWideGapsDecodesEachFrameOnceWithoutSeeking) {
  const yrn::TyrnTestVideoParams p = yrn::testfiles::WideGaps264();
  Start(1);
  Open(yrn::testfiles::Video("x264-wide-gaps.mp4", p), 0);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  ASSERT_EQ(ShownIndex(), 0);
  const std::int64_t lSamples = Status().FrameInfo.SamplesRead;
  const std::int64_t lLast = yrn::testfiles::WrittenTime(p, p.FrameCount - 1);
  std::int32_t lShown = 0;
  std::int32_t lCovering = 0;
  for (std::int64_t lTarget = kSecond / 180; lTarget < lLast + kSecond / 10; lTarget += kSecond / 60) {
    Position(lTarget);
    while (lCovering + 1 < p.FrameCount && yrn::testfiles::WrittenTime(p, lCovering + 1) <= lTarget) ++lCovering;
    const std::int32_t lNow = ShownIndex();
    ASSERT_GE(lNow, lShown) << "target " << lTarget;
    ASSERT_GE(lNow, lCovering - 1) << "target " << lTarget;
    ASSERT_LE(lNow, lCovering) << "target " << lTarget;
    lShown = lNow;
  }
  EXPECT_EQ(lShown, p.FrameCount - 1);
  EXPECT_EQ(fDecoder->fSeeks, 1);  // the open's
  EXPECT_LE(Status().FrameInfo.SamplesRead - lSamples, p.FrameCount);
}

struct TCutPlayCase {
  const char* Name;
  std::function<std::string()> File;
  std::int32_t Threads;
};

void PrintTo(const TCutPlayCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class PlayerOnCutFiles : public PlayerOnFiles, public ::testing::WithParamInterface<TCutPlayCase> {};

// Opened between the end of the data and the duration: the video stays
// open with the last frame; a target behind the cut plays again; ridden
// into the cut, the last frame stays; a start at the duration opens at 0.
TEST_P(PlayerOnCutFiles, BeyondTheCutTheLastFrameStays) {
  const std::string lPath = GetParam().File();
  const auto lFrames = static_cast<std::int32_t>(FramesThere(lPath).size());
  ASSERT_GT(lFrames, 100);
  ASSERT_LT(lFrames, 300);
  Start(GetParam().Threads);
  const std::int32_t lBeyond = (lFrames + 300) / 2;  // between the data's end and the duration
  Open(lPath, Time30(lBeyond));
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(Status().FrameInfo.Duration, Time30(300));
  EXPECT_EQ(ShownIndex(), lFrames - 1);
  EXPECT_EQ(fDecoder->LastResult(), yrn::yrnVideoResultDataEnds);
  for (std::int32_t i = lBeyond + 1; i < 300; ++i) Position(Time30(i) + 1);
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(ShownIndex(), lFrames - 1);
  // Behind the cut: a seek to the first frame at or after the target.
  Position(Time30(lFrames - 20));
  EXPECT_EQ(ShownIndex(), lFrames - 20);
  EXPECT_EQ(fDecoder->LastResult(), 0);
  // Riding into the cut, a target every 1/60 s.
  for (std::int64_t lTarget = Time30(lFrames - 20) + kSecond / 120; lTarget < Time30(299); lTarget += kSecond / 60)
    Position(lTarget);
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(ShownIndex(), lFrames - 1);
  // At the duration: the start.
  Open(lPath, Time30(300));
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(ShownIndex(), 0);
}

const TCutPlayCase cCutPlayCases[] = {
    {"mp4_99_two_threads", yrn::testfiles::Mp4CutAt99, 2},
    {"mp4_99_automatic_threads", yrn::testfiles::Mp4CutAt99, 0},
    {"avi_half", yrn::testfiles::AviCutAtHalf, 0},
};

INSTANTIATE_TEST_SUITE_P(Files, PlayerOnCutFiles, ::testing::ValuesIn(cCutPlayCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- time stamps out of line --------------------------------------------------

struct TOutOfLineCase {
  const char* Name;
  std::int64_t Start;  // the open's
  double Speed;
  std::int32_t Threads;
  int Passes;          // passes at most after each rendered frame
};

void PrintTo(const TOutOfLineCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class PlayerOnStampsOutOfLine : public PlayerOnFiles, public ::testing::WithParamInterface<TOutOfLineCase> {};

// Three frames stamped out of line with their neighbours (0.7 s and 60 s
// ahead, three frames behind), opened before each of them and ridden to
// the end: each costs at most itself, the picture keeps moving, and every
// frame shown is the one its time asks for; riding never seeks.
TEST_P(PlayerOnStampsOutOfLine, EachCostsAtMostItselfAndThePictureKeepsMoving) {
  const TOutOfLineCase& c = GetParam();
  Start(c.Threads);
  Open(yrn::testfiles::StampsOutOfLine(), c.Start);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  // The open's frame: the first at or after its start; the ride goes on
  // from its time.
  std::int32_t lFirst = FrameOf30(c.Start);
  if (Time30(lFirst) < c.Start) ++lFirst;
  ASSERT_EQ(ShownIndex(), lFirst);
  ASSERT_EQ(Status().FrameInfo.LastSampleTime, Time30(lFirst));
  const std::int32_t lSeeks = fDecoder->fSeeks;
  RideFrom(lFirst, Time30(lFirst));
  const std::int64_t lEnd = 99 * kSecond / 10;
  Ride(Time30(lFirst), lEnd, c.Speed, 299, c.Passes);
  EXPECT_GE(ShownIndex(), FrameOf30(lEnd) - 3);
  EXPECT_EQ(fDecoder->fSeeks, lSeeks);
}

const TOutOfLineCase cOutOfLineCases[] = {
    {"from_the_start", 0, 1.0, 1, 100},
    {"from_the_start_at_2x_automatic_threads", 0, 2.0, 0, 100},
    {"at_2x_on_a_busy_machine", 0, 2.0, 1, 1},
    {"opened_just_before_the_frame_ahead", 33'400'000, 1.0, 1, 100},
    {"opened_just_before_the_frame_far_ahead", 66'500'000, 1.0, 1, 100},
    {"opened_just_before_the_frame_behind", 83'200'000, 1.0, 0, 100},
};

INSTANTIATE_TEST_SUITE_P(Clip, PlayerOnStampsOutOfLine, ::testing::ValuesIn(cOutOfLineCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Runs of frames stamped out of line (2 and 5 frames 0.7 s and 60 s ahead,
// a frame behind, a lone frame ahead) on clips with and without B-frames,
// ridden at 1x from a second before the run to a second after it, a
// target every 1/60 s: every frame is shown at its own time, the run's as
// well, the picture is never more than a frame behind its target nor
// stands longer than a frame and the run, and riding never seeks.
class PlayerOnRunsOutOfLine : public PlayerOnFiles, public ::testing::WithParamInterface<yrn::testfiles::TStampRun> {};

TEST_P(PlayerOnRunsOutOfLine, TheRunCostsAtMostItselfAndTheFramesAfterItComeAtTheirTimes) {
  RideOverTheRun(yrn::testfiles::StampRunClip(GetParam()), GetParam().Count, yrn::testfiles::cRunClipFrames - 1,
                 (GetParam().Count + 1) * kSecond / 30);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOnRunsOutOfLine, ::testing::ValuesIn(yrn::testfiles::cStampRuns),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Longer runs (45 frames 0.7 s ahead, 60 and 300 frames 60 s ahead, 5 and
// 60 frames behind) on clips with and without B-frames, ridden at 1x from
// a second before the run to a second after it: the picture never stands
// longer than two frame times, every frame is shown at its own time (the
// frames after the run as well: none is dropped), and riding never seeks.
class PlayerOnLongRunsOutOfLine : public PlayerOnFiles,
                                  public ::testing::WithParamInterface<yrn::testfiles::TStampRun> {};

TEST_P(PlayerOnLongRunsOutOfLine, ThePictureKeepsMovingAndTheFramesAfterTheRunComeAtTheirTimes) {
  RideOverTheRun(yrn::testfiles::LongStampRunClip(GetParam()), GetParam().Count,
                 yrn::testfiles::cLongRunClipFrames - 1, 2 * kSecond / 30);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOnLongRunsOutOfLine, ::testing::ValuesIn(yrn::testfiles::cLongStampRuns),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A container that declares a million frames a second while its frames are
// stamped 1/30 s apart, clean and with five frames stamped 60 s ahead,
// ridden at 1x from the start to the end: the picture keeps moving, every
// frame is shown at its own time, and riding never seeks.
TEST_F(PlayerOnFiles, ARateBeyondAnyCamerasIsRiddenByTheStamps) {
  const yrn::testfiles::TStampRun lRun{"five_60_s_ahead", true, 5, 60.0};
  for (const yrn::testfiles::TStampRun* lClip : {static_cast<const yrn::testfiles::TStampRun*>(nullptr), &lRun}) {
    SCOPED_TRACE(lClip != nullptr ? lClip->Name : "clean");
    Start(1);
    Open(yrn::testfiles::MillionPerSecondClip(lClip), 0);
    ASSERT_EQ(Status().State, qtnRlvPlayOpen);
    const std::int32_t lSeeks = fDecoder->fSeeks;
    RideFrom(0, 0);
    Ride(0, Time30(yrn::testfiles::cRunClipFrames - 1), 1.0, yrn::testfiles::cRunClipFrames - 1);
    if (HasFatalFailure()) return;
    EXPECT_GE(ShownIndex(), yrn::testfiles::cRunClipFrames - 2);
    EXPECT_EQ(fRideOffTime, 0);
    EXPECT_LE(fRideLongestStill, 2 * kSecond / 30);
    EXPECT_EQ(fDecoder->fSeeks, lSeeks);
    fPlayer->RunFinish();
    fPlayer.reset();
  }
}

// Clips declaring 250, 300 and 1,000 frames a second, stamped so, ridden
// at 1x from the start to their end with a target every 1/60 s of an
// injected clock: on every rendered frame the picture is the frame that
// covers the target (the last one at or before it), riding never seeks,
// and the ride ends on the last frame.
class PlayerOnHighRates : public PlayerOnFiles, public ::testing::WithParamInterface<yrn::testfiles::TOrdinaryClip> {};

TEST_P(PlayerOnHighRates, ThePictureKeepsToTheFrameThatCoversTheTarget) {
  const double lRate = GetParam().Rate;
  const auto lTime = [lRate](std::int32_t aIndex) { return std::llround(aIndex * 10'000'000.0 / lRate); };
  Start(1);
  Open(GetParam().Make(), 0);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  const std::int64_t lDuration = Status().FrameInfo.Duration;
  const auto lFrames = static_cast<std::int32_t>(std::llround(static_cast<double>(lDuration) * lRate / kSecond));
  const std::int32_t lSeeks = fDecoder->fSeeks;
  yrn::TyrnManualClock lClock;
  const std::uint64_t lStart = lClock.Nanoseconds();
  std::int32_t lCovering = 0;
  std::int32_t lOff = 0;  // rendered frames whose picture is another frame
  for (std::int64_t lTarget = 0; lTarget < lDuration;) {
    Position(lTarget);
    while (lCovering + 1 < lFrames && lTime(lCovering + 1) <= lTarget) ++lCovering;
    const std::int32_t lShown = ShownIndex();
    ASSERT_LE(lShown, lCovering) << "target " << lTarget << ": a frame shown before its time";
    if (lShown != lCovering) ++lOff;
    lClock.AdvanceNanoseconds(1'000'000'000 / 60);
    lTarget = static_cast<std::int64_t>((lClock.Nanoseconds() - lStart) / 100);
  }
  EXPECT_EQ(lOff, 0);
  Position(lDuration - 1);
  EXPECT_EQ(ShownIndex(), lFrames - 1);
  EXPECT_EQ(fDecoder->fSeeks, lSeeks);
}

std::vector<yrn::testfiles::TOrdinaryClip> HighRateClips() {
  std::vector<yrn::testfiles::TOrdinaryClip> lClips;
  for (const auto& lClip : yrn::testfiles::cOrdinaryClips)
    if (lClip.Rate > yrn::yrnVideoMostRate) lClips.push_back(lClip);
  return lClips;
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOnHighRates, ::testing::ValuesIn(HighRateClips()),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Clips whose stamps step back (0.5 s and 2 s at a join, 10 s for good),
// opened at their start and ridden at 1x (a target every 1/60 s of an
// injected clock) to a second past their end: the decoder describes 300
// frames over 10 s (the times it gives its frames, not the stamps), every
// frame is shown once, in order, at its own time, riding never seeks, and
// the ride ends on the last frame.
class PlayerOnStepsBack : public PlayerOnFiles, public ::testing::WithParamInterface<yrn::testfiles::TStepBack> {};

TEST_P(PlayerOnStepsBack, EveryFrameIsShownOnceInOrderToTheLast) {
  using yrn::testfiles::cStepBackFrames;
  Start(1);
  Open(yrn::testfiles::StepBackClip(GetParam()), 0);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  ASSERT_EQ(ShownIndex(), 0);
  EXPECT_EQ(Status().FrameInfo.FrameCount, cStepBackFrames);
  EXPECT_EQ(Status().FrameInfo.Duration, Time30(cStepBackFrames));
  const std::int32_t lSeeks = fDecoder->fSeeks;
  RideFrom(0, 0);
  Ride(0, Time30(cStepBackFrames) + kSecond, 1.0, cStepBackFrames - 1);
  if (HasFatalFailure()) return;
  std::vector<std::int32_t> lEvery(cStepBackFrames);
  std::iota(lEvery.begin(), lEvery.end(), 0);
  EXPECT_EQ(fRideSeen, lEvery);
  EXPECT_EQ(ShownIndex(), cStepBackFrames - 1);
  EXPECT_EQ(fRideOffTime, 0);
  EXPECT_EQ(fDecoder->fSeeks, lSeeks);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOnStepsBack, ::testing::ValuesIn(yrn::testfiles::cStepsBack),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A first frame held for 3 s, then a step back of a second at frame 150
// (at a join): the decoder describes the video as its clock times it
// (frame i at (i + 90) / 30 s, 13 s in all), and ridden at 1x from its
// start to a second past its end (a target every 1/60 s of an injected
// clock) every frame is shown once, in order, at its time and never
// before it, and the ride ends on the last frame without a seek.
TEST_F(PlayerOnFiles, AHeldFirstFrameAndAStepBackAreRiddenToTheLastFrame) {
  using yrn::testfiles::cHeldFrames;
  constexpr std::int32_t kFrames = 300;
  // Frame i's time (100 ns), and the frame a target asks for.
  const auto lTime = [](std::int32_t i) { return i == 0 ? 0 : Time30(i + cHeldFrames); };
  const auto lCovering = [](std::int64_t aTarget) { return std::max(0, FrameOf30(aTarget) - cHeldFrames); };
  Start(1);
  Open(yrn::testfiles::HeldFirstFrameThenStepBack(), 0);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  ASSERT_EQ(ShownIndex(), 0);
  EXPECT_EQ(Status().FrameInfo.Duration, Time30(kFrames + cHeldFrames));
  EXPECT_EQ(Status().FrameInfo.FrameCount, kFrames + cHeldFrames);
  const std::int32_t lSeeks = fDecoder->fSeeks;
  yrn::TyrnManualClock lClock;
  const std::uint64_t lStart = lClock.Nanoseconds();
  std::vector<std::int32_t> lSeen = {0};
  for (std::int64_t lTarget = 0; lTarget <= Time30(kFrames + cHeldFrames) + kSecond;) {
    Position(lTarget);
    const std::int32_t lShown = ShownIndex();
    ASSERT_LE(lShown, lCovering(lTarget)) << "target " << lTarget << ": a frame shown before its time";
    ASSERT_GE(lShown, lSeen.back()) << "target " << lTarget << ": the picture went back";
    ASSERT_EQ(Status().FrameInfo.LastSampleTime, lTime(lShown)) << "frame " << lShown;
    if (lShown != lSeen.back()) lSeen.push_back(lShown);
    lClock.AdvanceNanoseconds(1'000'000'000 / 60);
    lTarget = static_cast<std::int64_t>((lClock.Nanoseconds() - lStart) / 100);
  }
  std::vector<std::int32_t> lEvery(kFrames);
  std::iota(lEvery.begin(), lEvery.end(), 0);
  EXPECT_EQ(lSeen, lEvery);
  EXPECT_EQ(fDecoder->LastResult(), 0) << fDecoder->LastFailedStep();
  EXPECT_EQ(fDecoder->fSeeks, lSeeks);
}

// --- stamps in decode order ---------------------------------------------------

// Clips with B-frames stamped in decode order (from the start, or from
// their 101st packet on), ridden at 1x from the start to the end with one
// decoder thread and with the automatic count, a target every 1/60 s:
// every frame is shown, at its own time, one after the other, and riding
// never seeks.
class PlayerOnDecodeOrder : public PlayerOnFiles,
                            public ::testing::WithParamInterface<yrn::testfiles::TDecodeOrderClip> {};

TEST_P(PlayerOnDecodeOrder, EveryFrameIsShownInTurnAtItsTime) {
  const std::string lPath = GetParam().Make();
  constexpr std::int32_t kLast = yrn::testfiles::cRunClipFrames - 1;
  for (const std::int32_t lThreads : {1, 0}) {
    SCOPED_TRACE(lThreads);
    Start(lThreads);
    Open(lPath, 0);
    ASSERT_EQ(Status().State, qtnRlvPlayOpen);
    ASSERT_EQ(ShownIndex(), 0);
    const std::int32_t lSeeks = fDecoder->fSeeks;
    RideFrom(0, 0);
    yrn::TyrnManualClock lClock;
    const std::uint64_t lStart = lClock.Nanoseconds();
    std::int32_t lShown = 0;
    for (std::int64_t lTarget = 0; lTarget < Time30(kLast + 1);) {
      Position(lTarget);
      RideCheck(lTarget, kLast);
      if (HasFatalFailure()) return;
      ASSERT_LE(ShownIndex(), lShown + 1) << "target " << lTarget << ": a frame was not shown";
      lShown = ShownIndex();
      lClock.AdvanceNanoseconds(1'000'000'000 / 60);
      lTarget = static_cast<std::int64_t>((lClock.Nanoseconds() - lStart) / 100);
    }
    EXPECT_EQ(lShown, kLast);
    EXPECT_EQ(fRideOffTime, 0);
    EXPECT_EQ(fDecoder->fSeeks, lSeeks);
    fPlayer->RunFinish();
    fPlayer.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOnDecodeOrder, ::testing::ValuesIn(yrn::testfiles::cDecodeOrderClips),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- a pause in a variable-rate clip ---------------------------------------------

// A clip that pauses for two seconds after frame 149 (4.967 s; frame 150
// at 7.0 s), ridden at 1x from 0 to 6 s and from 8 to 9 s, then back to
// 5 s and on to 7.5 s: the jump back seeks once, landing on frame 149, whose
// time holds the target; that frame stands, without a seek, until frame
// 150 is due; from then on the frames come at their times.
TEST_F(PlayerOnFiles, AJumpBackIntoAPauseSeeksOnceAndTheFramesAfterItComeAtTheirTimes) {
  using yrn::testfiles::cPauseAfter;
  using yrn::testfiles::WrittenTime;
  const yrn::TyrnTestVideoParams p = yrn::testfiles::PausedClip();
  ASSERT_EQ(WrittenTime(p, cPauseAfter), Time30(cPauseAfter));
  ASSERT_EQ(WrittenTime(p, cPauseAfter + 1), 7 * kSecond);
  Start(1);
  Open(yrn::testfiles::Video("x264-paused.mp4", p), 0);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  // The frame whose time covers aTarget (the last at or before it).
  const auto lCovering = [&p](std::int64_t aTarget) {
    std::int32_t i = 0;
    while (i + 1 < p.FrameCount && WrittenTime(p, i + 1) <= aTarget) ++i;
    return i;
  };
  // Targets every 1/60 s from aFrom to aTo: the last one.
  const auto lRide = [&](std::int64_t aFrom, std::int64_t aTo) {
    std::int64_t lTarget = aFrom;
    for (; lTarget + kSecond / 60 <= aTo; lTarget += kSecond / 60) Position(lTarget);
    Position(lTarget);
    return lTarget;
  };
  lRide(0, 6 * kSecond);
  EXPECT_EQ(ShownIndex(), cPauseAfter);
  const std::int64_t lAtNine = lRide(8 * kSecond, 9 * kSecond);
  EXPECT_GE(ShownIndex(), lCovering(lAtNine) - 1);
  const std::int32_t lSeeks = fDecoder->fSeeks;
  std::int32_t lPrevious = -1;
  for (std::int64_t lTarget = 5 * kSecond; lTarget <= 75 * kSecond / 10; lTarget += kSecond / 60) {
    Position(lTarget);
    const std::int32_t lShown = ShownIndex();
    SCOPED_TRACE(lTarget);
    ASSERT_LE(fDecoder->fSeeks - lSeeks, 1);
    ASSERT_EQ(Status().FrameInfo.LastSampleTime, WrittenTime(p, lShown));
    if (lTarget < 7 * kSecond) {
      ASSERT_EQ(lShown, cPauseAfter);
    } else {
      // The frame that covers the target, or the one before it when the
      // target came less than a frame after that one.
      const std::int32_t lDue = lCovering(lTarget);
      ASSERT_LE(lShown, lDue);
      ASSERT_GE(lShown, std::max(lDue - 1, cPauseAfter + 1));
      ASSERT_GE(lShown, lPrevious);
    }
    lPrevious = lShown;
  }
  EXPECT_EQ(fDecoder->fSeeks - lSeeks, 1);
  EXPECT_GE(lPrevious, lCovering(75 * kSecond / 10) - 1);
}

// Pauses of 1, 3 and 10 s in a clip (H.264 in MP4, whose index tells the
// key frames; WMV2 in ASF, which tells none), ridden at 1x past the frame
// after the pause, then jumps back two thirds and one third of the way into
// the pause (6.7 s and 3.3 s after the frame before a 10 s pause), each
// ridden on at 1x, a target every 1/60 s, to half a second past the frame
// after the pause: each jump seeks once; the frame before the pause, whose
// time holds the target, stands until the frame after it is due; from then
// on each frame comes at its time (the one before it while the target came
// less than a frame after it).
struct TPauseJumpCase {
  const char* Name;
  yrn::testfiles::TPause Pause;
  const char* File;
  yrn::TyrnTestVideoCodec Codec;
};

void PrintTo(const TPauseJumpCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class PlayerOnPauses : public PlayerOnFiles, public ::testing::WithParamInterface<TPauseJumpCase> {};

TEST_P(PlayerOnPauses, AJumpBackIntoThePauseShowsTheFrameBeforeItUntilTheFrameAfterIsDue) {
  using yrn::testfiles::WrittenTime;
  const TPauseJumpCase& c = GetParam();
  const yrn::TyrnTestVideoParams p = yrn::testfiles::PausesClip(c.Codec);
  const std::int32_t lBefore = c.Pause.After;
  const std::int64_t lFrom = WrittenTime(p, lBefore);
  const std::int64_t lTo = WrittenTime(p, lBefore + 1);
  // The frame whose time holds aTarget (the last at or before it).
  const auto lCovering = [&p](std::int64_t aTarget) {
    std::int32_t i = 0;
    while (i + 1 < p.FrameCount && WrittenTime(p, i + 1) <= aTarget) ++i;
    return i;
  };
  Start(1);
  Open(yrn::testfiles::Video(c.File, p), lTo + kSecond / 10);
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  for (std::int64_t lTarget = lTo + kSecond / 10; lTarget < lTo + kSecond / 2; lTarget += kSecond / 60)
    Position(lTarget);
  ASSERT_GT(ShownIndex(), lBefore + 1);
  for (const std::int64_t lInto : {2 * c.Pause.Length / 3, c.Pause.Length / 3}) {
    SCOPED_TRACE(lInto);
    const std::int32_t lSeeks = fDecoder->fSeeks;
    std::int32_t lTicks = 0;
    std::int32_t lWrong = 0;
    std::int32_t lPrevious = lBefore;
    // Off the frames' times (a sixth of a frame), as a ride's targets are.
    for (std::int64_t lTarget = lFrom + lInto + kSecond / 180; lTarget < lTo + kSecond / 2;
         lTarget += kSecond / 60) {
      Position(lTarget);
      const std::int32_t lShown = ShownIndex();
      const std::int32_t lDue = lCovering(lTarget);
      ++lTicks;
      const bool lRight = lShown == lDue || (lDue > lBefore + 1 && lShown == lDue - 1);
      if (!lRight || lShown < lPrevious) {
        ++lWrong;
        if (lWrong <= 3) ADD_FAILURE() << "target " << lTarget << ": frame " << lShown << " shown, " << lDue << " due";
      }
      lPrevious = lShown;
    }
    EXPECT_EQ(lWrong, 0) << "ticks with the wrong frame (of " << lTicks << ")";
    EXPECT_EQ(fDecoder->fSeeks - lSeeks, 1);
  }
}

const TPauseJumpCase cPauseJumpCases[] = {
    {"one_second_mp4", yrn::testfiles::cPauses[0], "x264-pauses.mp4", yrn::TyrnTestVideoCodec::H264},
    {"three_seconds_mp4", yrn::testfiles::cPauses[1], "x264-pauses.mp4", yrn::TyrnTestVideoCodec::H264},
    {"ten_seconds_mp4", yrn::testfiles::cPauses[2], "x264-pauses.mp4", yrn::TyrnTestVideoCodec::H264},
    {"one_second_asf", yrn::testfiles::cPauses[0], "wmv2-pauses.wmv", yrn::TyrnTestVideoCodec::Wmv2},
    {"three_seconds_asf", yrn::testfiles::cPauses[1], "wmv2-pauses.wmv", yrn::TyrnTestVideoCodec::Wmv2},
    {"ten_seconds_asf", yrn::testfiles::cPauses[2], "wmv2-pauses.wmv", yrn::TyrnTestVideoCodec::Wmv2},
};

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOnPauses, ::testing::ValuesIn(cPauseJumpCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- jumps past the cut, riding into it -----------------------------------------

struct TCutRideCase {
  const char* Name;
  std::function<std::string()> File;
  std::int32_t Threads;
  double Speed;
};

void PrintTo(const TCutRideCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class PlayerRidingCutFiles : public PlayerOnFiles, public ::testing::WithParamInterface<TCutRideCase> {
 protected:
  void SetUp() override {
    fPath = GetParam().File();
    const std::vector<std::int32_t> lThere = FramesThere(fPath);
    ASSERT_GT(lThere.size(), 60u);
    fLast = lThere.back();
    Start(GetParam().Threads);
  }
  // The report of data whose last frame is aLast.
  std::string EndsAt(std::int32_t aLast) const {
    return "TyrnVideoFrameExtractor.ReadSample (file ends at " +
           yrn::yrnMediaTimeToStr(Time30(aLast) + Status().FrameInfo.FrameDuration) + ")";
  }

  std::string fPath;
  std::int32_t fLast = 0;  // the last frame there
};

// Riding into the cut from 1.5 s before it: decoding ahead meets the end
// of the data first; the frames before it are shown in order from what
// was decoded, no pass seeks, and the last frame there stays.
TEST_P(PlayerRidingCutFiles, RidingIntoTheCutShowsEveryFrameThereInOrderWithoutASeek) {
  const std::int32_t lFrom = fLast - 45;
  Open(fPath, Time30(lFrom));
  ASSERT_EQ(ShownIndex(), lFrom);
  const std::int32_t lSeeks = fDecoder->fSeeks;
  const std::int64_t lSamples = Status().FrameInfo.SamplesRead;
  RideFrom(lFrom, Time30(lFrom));
  Ride(Time30(lFrom), Time30(fLast + 30), GetParam().Speed, fLast);
  EXPECT_EQ(ShownIndex(), fLast);
  EXPECT_EQ(fDecoder->fSeeks, lSeeks);
  EXPECT_LE(Status().FrameInfo.SamplesRead - lSamples, 45 + 2);
}

const TCutRideCase cCutRideCases[] = {
    {"mp4_50_one_thread", yrn::testfiles::Mp4CutAt50, 1, 1.0},
    {"mp4_50_automatic_threads_2x", yrn::testfiles::Mp4CutAt50, 0, 2.0},
    {"mp4_99_one_thread", yrn::testfiles::Mp4CutAt99, 1, 1.0},
    {"mp4_99_automatic_threads_2x", yrn::testfiles::Mp4CutAt99, 0, 2.0},
    {"hevc_1080p_one_thread", yrn::testfiles::HevcCutNearItsEnd, 1, 1.0},
    {"hevc_1080p_automatic_threads_2x", yrn::testfiles::HevcCutNearItsEnd, 0, 2.0},
};

INSTANTIATE_TEST_SUITE_P(Files, PlayerRidingCutFiles, ::testing::ValuesIn(cCutRideCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// The jump past the cut, on the files whose index lists key frames past
// their data (the HEVC file's last key frame lies inside its data).
class PlayerJumpingCutFiles : public PlayerRidingCutFiles {};

// Riding, the target jumps from 1 s to 0.1 s before the end, past the data
// (a key-frame jump to a key frame that the index lists but the data
// lacks, where it does): the picture is the last frame there, the end
// reported is where that frame ends; riding back into the data shows its
// frames again, and on.
TEST_P(PlayerJumpingCutFiles, AJumpPastTheCutShowsTheLastFrameThereAndRidingBackWorks) {
  Open(fPath, Time30(15));
  RideFrom(15, Time30(15));
  Ride(Time30(15), kSecond, GetParam().Speed, fLast);
  if (HasFatalFailure()) return;
  const std::int64_t lNearTheEnd = Status().FrameInfo.Duration - kSecond / 10;
  Ride(lNearTheEnd, lNearTheEnd + kSecond / 20, GetParam().Speed, fLast);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ShownIndex(), fLast);
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, Time30(fLast));
  EXPECT_EQ(fDecoder->LastResult(), yrn::yrnVideoResultDataEnds);
  EXPECT_EQ(fDecoder->LastFailedStep(), EndsAt(fLast));
  // Back into the data (the picture goes back: a seek), and on.
  Position(Time30(45));
  EXPECT_EQ(ShownIndex(), 45);
  EXPECT_EQ(fDecoder->LastResult(), 0);
  RideFrom(45, Time30(45));
  Ride(Time30(45), Time30(75), GetParam().Speed, fLast);
  EXPECT_GE(ShownIndex(), 72);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerJumpingCutFiles, ::testing::ValuesIn(cCutRideCases, cCutRideCases + 4),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- a container that runs on past its video -----------------------------------

// The duration is the presentation's (6.5 s, a sound track past the 5 s
// video), frame count and frame duration follow from it; a target between
// the video's last frame and that end shows the last frame, riding into it
// or opened there, never a wrap to the start, and the video's end is no
// damage.
TEST_F(PlayerOnFiles, PastTheVideoBeforeThePresentationsEndTheLastFrameStays) {
  using yrn::testfiles::cSoundEnd;
  const std::string lPath = yrn::testfiles::SoundPastTheVideo();
  Start(1);
  Open(lPath, Time30(120));
  ASSERT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(Status().FrameInfo.Duration, cSoundEnd);
  EXPECT_EQ(Status().FrameInfo.FrameCount, 195);
  EXPECT_EQ(Status().FrameInfo.FrameDuration, kSecond / 30);
  RideFrom(120, Time30(120));
  Ride(Time30(120), cSoundEnd - 1, 1.0, 149);
  EXPECT_EQ(ShownIndex(), 149);
  EXPECT_EQ(fDecoder->LastResult(), 0) << fDecoder->LastFailedStep();
  // Riding, a target there 1.2 s ahead: decoding skips on to the end, and
  // the last frame comes.
  Open(lPath, Time30(141));
  Position(59 * kSecond / 10);
  EXPECT_EQ(ShownIndex(), 149);
  for (const std::int64_t lStart : {Time30(150), 55 * kSecond / 10, cSoundEnd - 1}) {
    SCOPED_TRACE(lStart);
    Open(lPath, lStart);
    EXPECT_EQ(ShownIndex(), 149);
    EXPECT_EQ(fDecoder->LastResult(), 0);
    // Not riding, a target there after one far behind it: the last frame.
    fPlayer->SetDecodeForward(true);
    Position(Time30(10));
    EXPECT_EQ(ShownIndex(), 10);
    Position(lStart);
    EXPECT_EQ(ShownIndex(), 149);
    fPlayer->SetDecodeForward(false);
  }
  // At the presentation's end: the start.
  Open(lPath, cSoundEnd);
  EXPECT_EQ(ShownIndex(), 0);
}

}  // namespace
}  // namespace qtn
