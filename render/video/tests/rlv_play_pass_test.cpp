// The player's decisions, one pass at a time on the fake decoder: no thread.
#include "render/video/rlv_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "render/video/testing/fake_video_frame_extractor.h"
#include "render/video/testing/test_video_writer.h"
#include "ridedata/events/renderer_events.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"
#include "support/platform/clock.h"

namespace qtn {
namespace {

using yrn::TyrnFakeVideoFrameExtractor;
using TCallKind = TyrnFakeVideoFrameExtractor::TCallKind;

constexpr std::int64_t F = 333'667;     // frame duration of the fake video
constexpr std::int64_t kFrames = 900;   // 30 s
constexpr std::int64_t D = kFrames * F;
constexpr std::int64_t C = 300 * F;     // where each case starts

int gErrors = 0;
void CountError(const char*, std::exception_ptr) { ++gErrors; }

class PlayerPass : public ::testing::Test {
 protected:
  PlayerPass() : fServer(std::make_shared<yrn::TyrnPumpedUiThreadSync>()) {}

  void SetUp() override {
    fFake->AddVideo("ride.mp4", {kFrames, F, 64, 48});
    fFake->AddVideo("other.mp4", {kFrames, F, 64, 48});
    fFake->AddVideo("texture.mp4", {kFrames, F, 64, 48, true});
    fFake->AddVideo("gop.mp4", {kFrames, F, 64, 48, false, 30});
    fFake->AddVideo("long_gop.mp4", {kFrames, F, 64, 48, false, 600});
    fPump = fServer.CreateSubscriber();
    fPump->Subscribe<TqtnEventVideoOpened>([this](const TqtnEventVideoOpened& e) { fOpened.push_back(e.fFrameInfo); });
    gErrors = 0;
    yrn::yrnSetEventErrorHook(CountError);
  }
  void TearDown() override {
    yrn::yrnSetEventErrorHook(nullptr);
    fPlayer.reset();
    fServer.RemoveSubscriber(fPump);
  }

  void Start() {
    fPlayer = std::make_unique<TqtnRlvPlay>(fFake, &fServer, false, qtnRlvAheadFrames, &fClock);
    fPlayer->RunStartup();
  }
  void Open(const std::string& aName, std::int64_t aStart) {
    fPlayer->PostCommand({qtnRlvCommandOpen, aName, aStart, false});
    fPlayer->RunPass();
    fPump->Dispatch();
  }
  void Position(std::int64_t aTarget) {
    fPlayer->Position(aTarget);
    fPlayer->RunPass();
  }
  // aName opened at C, frames 301 to 306 decoded ahead.
  void OpenWithTheQueueFull(const std::string& aName) {
    Open(aName, C);
    fPlayer->Position(C + F / 2);
    RunWhileBehind();
    ASSERT_EQ(fPlayer->Waiting(), qtnRlvAheadFrames);
  }
  // Passes until the player has nothing more to do at once (at most 20).
  void RunWhileBehind() {
    for (int i = 0; i < 20; ++i) {
      fPlayer->RunPass();
      if (!fPlayer->Behind()) return;
    }
  }
  TqtnRlvPlayStatus Status() const {
    TqtnRlvPlayStatus lStatus;
    fPlayer->GetStatus(lStatus);
    return lStatus;
  }
  // The frame shown after each of aPasses passes (each shown at its time).
  std::vector<std::int64_t> ShownOverPasses(int aPasses) {
    std::vector<std::int64_t> lShown;
    for (int i = 0; i < aPasses; ++i) {
      fPlayer->RunPass();
      lShown.push_back(ShownIndex());
      EXPECT_EQ(Status().FrameInfo.LastSampleTime, lShown.back() * F);
    }
    return lShown;
  }
  // Counts the frames the decoder decodes and those it skips undecoded.
  void CountFrames() {
    fFake->SetFrameHook([this](bool aDecoded, std::int64_t) { ++(aDecoded ? fDecoded : fSkipped); });
  }
  std::int32_t ShownIndex() const {
    const auto lStatus = Status();
    std::lock_guard lGuard(*lStatus.FrameInfo.FrameLock);
    return yrn::yrnReadTestFrameIndex(lStatus.FrameInfo.FrameData, 64, 64, 48);
  }

  std::shared_ptr<TyrnFakeVideoFrameExtractor> fFake = std::make_shared<TyrnFakeVideoFrameExtractor>();
  std::int32_t fDecoded = 0;  // CountFrames
  std::int32_t fSkipped = 0;
  // Times the decoder's reads: it moves only where a test moves it.
  yrn::TyrnManualClock fClock;
  yrn::TyrnEventServerMainThread fServer;
  yrn::IyrnMessagePumpRef fPump;
  std::vector<yrn::TyrnVideoFrameInfo> fOpened;
  std::unique_ptr<TqtnRlvPlay> fPlayer;
};

TEST_F(PlayerPass, OpenMovesToTheStartAndPostsTheDescription) {
  Start();
  EXPECT_EQ(Status().State, qtnRlvPlayNoVideo);
  Open("ride.mp4", C);
  const auto lStatus = Status();
  EXPECT_EQ(lStatus.State, qtnRlvPlayOpen);
  EXPECT_EQ(lStatus.FrameInfo.LastSampleTime, C);
  EXPECT_EQ(ShownIndex(), 300);
  ASSERT_EQ(fOpened.size(), 1u);
  EXPECT_TRUE(fOpened[0].Open);
  EXPECT_EQ(fOpened[0].LastSampleTime, C);
  EXPECT_EQ(fOpened[0].FrameLock, lStatus.FrameInfo.FrameLock);
  EXPECT_EQ(fPlayer->PendingCommand().Kind, qtnRlvCommandNone);
  EXPECT_EQ(fPlayer->CommandsDone(), 1);
}

struct PositionCase {
  const char* Name;
  std::int64_t Target;
  bool DecodeForward;
  std::int32_t Passes;
  std::int32_t Reads;
  bool Next;            // the reads are one frame forward (else up to a time)
  std::int32_t Seeks;
  std::int64_t Shown;   // the status's last sample time afterwards
  std::int32_t Waiting; // frames decoded ahead afterwards
  bool Behind;          // the next pass follows at once
};

// Decoding ahead: one frame a pass into the queue, the picture moving on
// through it by the exact-frame rules.
TEST_F(PlayerPass, PositionTable) {
  const PositionCase lCases[] = {
      {"4.9 s ahead: decodes on, three frames a pass", C + 49'000'000, false, 3, 3, false, 0, C + 9 * F, 0, true},
      {"3.5 frames ahead: the frame that covers it", C + 7 * F / 2, false, 1, 1, false, 0, C + 3 * F, 0, true},
      {"exactly three frames ahead: that frame", C + 3 * F, false, 1, 1, false, 0, C + 3 * F, 0, true},
      {"6.5 frames ahead: three, then the covering one", C + 13 * F / 2, false, 2, 2, false, 0, C + 6 * F, 0, true},
      {"2.5 frames ahead: one frame a pass, then ahead", C + 5 * F / 2, false, 3, 3, true, 0, C + 2 * F, 1, true},
      {"2.5 frames ahead: the queue full", C + 5 * F / 2, false, 8, 8, true, 0, C + 2 * F, 6, false},
      {"5.1 s ahead: one seek", C + 51'000'000, false, 1, 0, false, 1, (C + 51'000'000 + F - 1) / F * F, 0,
       false},
      {"half a frame ahead: nothing shown, the queue fills", C + F / 2, false, 2, 2, true, 0, C, 2, true},
      {"half a frame ahead, decode forward: one frame", C + F / 2, true, 1, 1, true, 0, C + F, 0, true},
      {"exactly one frame ahead: one frame", C + F, false, 1, 1, true, 0, C + F, 0, true},
      {"1.9 frames ahead: one frame", C + 2 * F - 1, false, 1, 1, true, 0, C + F, 0, true},
      {"one frame behind: nothing", C - F, false, 2, 0, true, 0, C, 0, false},
      {"1.9 frames behind: nothing", C - 2 * F + 1, false, 1, 0, true, 0, C, 0, false},
      {"two frames behind: a seek", C - 2 * F, false, 1, 0, true, 1, C - 2 * F, 0, false},
      {"three frames behind: a seek", C - 3 * F, false, 1, 0, true, 1, C - 3 * F, 0, false},
      {"on the open's seek target: nothing", C, false, 3, 0, true, 0, C, 0, false},
      {"at the duration: nothing", D, false, 1, 0, true, 0, C, 0, false},
      {"past the duration: nothing", D + 5 * F, false, 1, 0, true, 0, C, 0, false},
  };
  Start();
  for (const PositionCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    Open("ride.mp4", C);
    fFake->ClearCalls();
    fPlayer->SetDecodeForward(c.DecodeForward);
    fPlayer->Position(c.Target);
    for (int i = 0; i < c.Passes; ++i) {
      fPlayer->RunPass();
      // The position command stays pending; the wake is reset.
      EXPECT_EQ(fPlayer->PendingCommand().Kind, qtnRlvCommandPosition);
      EXPECT_FALSE(fPlayer->WakeSet());
    }
    EXPECT_EQ(fFake->CountCalls(TCallKind::Read), c.Reads);
    EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), c.Seeks);
    for (const auto& lCall : fFake->Calls()) {
      if (lCall.Kind == TCallKind::Read) {
        EXPECT_EQ(lCall.Next, c.Next);
      } else if (lCall.Kind == TCallKind::Seek) {
        EXPECT_EQ(lCall.Position, c.Target);
      }
    }
    EXPECT_EQ(Status().FrameInfo.LastSampleTime, c.Shown);
    EXPECT_EQ(ShownIndex(), c.Shown / F);
    EXPECT_EQ(fPlayer->Waiting(), c.Waiting);
    EXPECT_EQ(fPlayer->Behind(), c.Behind);
  }
}

// Frames the queue cannot hold (a hardware decoder's, in its shared
// texture) are read when a target asks for them, as many as it asks for.
TEST_F(PlayerPass, PositionTableWithoutTheQueue) {
  const PositionCase lCases[] = {
      {"4.9 s ahead: three frames a pass", C + 49'000'000, false, 3, 3, false, 0, C + 9 * F, 0, true},
      {"3.5 frames ahead: the frame that covers it", C + 7 * F / 2, false, 1, 1, false, 0, C + 3 * F, 0, false},
      {"exactly three frames ahead: that frame", C + 3 * F, false, 1, 1, false, 0, C + 3 * F, 0, false},
      {"6.5 frames ahead: three, then the covering one", C + 13 * F / 2, false, 2, 2, false, 0, C + 6 * F, 0, false},
      {"7.5 frames ahead: three, then still behind", C + 15 * F / 2, false, 1, 1, false, 0, C + 3 * F, 0, true},
      {"2.5 frames ahead: one frame a pass", C + 5 * F / 2, false, 1, 1, true, 0, C + F, 0, true},
      {"2.5 frames ahead, two passes", C + 5 * F / 2, false, 2, 2, true, 0, C + 2 * F, 0, false},
      {"5.1 s ahead: one seek", C + 51'000'000, false, 1, 0, false, 1, (C + 51'000'000 + F - 1) / F * F, 0,
       false},
      {"half a frame ahead: nothing", C + F / 2, false, 2, 0, true, 0, C, 0, false},
      {"half a frame ahead, decode forward: one frame", C + F / 2, true, 1, 1, true, 0, C + F, 0, false},
      {"exactly one frame ahead: one frame", C + F, false, 1, 1, true, 0, C + F, 0, false},
      {"1.9 frames ahead: one frame", C + 2 * F - 1, false, 1, 1, true, 0, C + F, 0, false},
      {"one frame behind: nothing", C - F, false, 2, 0, true, 0, C, 0, false},
      {"1.9 frames behind: nothing", C - 2 * F + 1, false, 1, 0, true, 0, C, 0, false},
      {"two frames behind: a seek", C - 2 * F, false, 1, 0, true, 1, C - 2 * F, 0, false},
      {"three frames behind: a seek", C - 3 * F, false, 1, 0, true, 1, C - 3 * F, 0, false},
      {"on the open's seek target: nothing", C, false, 3, 0, true, 0, C, 0, false},
      {"at the duration: nothing", D, false, 1, 0, true, 0, C, 0, false},
      {"past the duration: nothing", D + 5 * F, false, 1, 0, true, 0, C, 0, false},
  };
  Start();
  for (const PositionCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    Open("texture.mp4", C);
    fFake->ClearCalls();
    fPlayer->SetDecodeForward(c.DecodeForward);
    fPlayer->Position(c.Target);
    for (int i = 0; i < c.Passes; ++i) fPlayer->RunPass();
    EXPECT_EQ(fFake->CountCalls(TCallKind::Read), c.Reads);
    EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), c.Seeks);
    for (const auto& lCall : fFake->Calls()) {
      if (lCall.Kind == TCallKind::Read) {
        EXPECT_EQ(lCall.Next, c.Next);
      }
    }
    const auto lStatus = Status();
    EXPECT_TRUE(lStatus.FrameInfo.HardwareFrames);
    EXPECT_EQ(lStatus.FrameInfo.LastSampleTime, c.Shown);
    EXPECT_EQ(fFake->TextureFrame(), c.Shown / F);
    EXPECT_EQ(fPlayer->Waiting(), 0);
    EXPECT_EQ(fPlayer->Behind(), c.Behind);
  }
}

// The pass that needs a frame takes it from the queue: with frames decoded
// ahead, each new target moves the picture on at once, without a pass of
// the player (which may be busy decoding), and never back.
TEST_F(PlayerPass, APositionTakesADecodedFrameWithoutThePlayer) {
  Start();
  OpenWithTheQueueFull("ride.mp4");
  fFake->ClearCalls();
  const std::int64_t fDecoded = fFake->FrameInfo().SamplesRead;
  struct TStep {
    std::int64_t Target;
    std::int64_t Shown;
  };
  // Half a frame a pass (1x at 60 passes a second), a skip of three, a
  // step back.
  for (const TStep t : {TStep{C + F, 301}, TStep{C + 3 * F / 2, 301}, TStep{C + 2 * F, 302},
                        TStep{C + 5 * F + F / 2, 305}, TStep{C + 4 * F, 305}, TStep{C + 5 * F + F / 2, 305}}) {
    fPlayer->Position(t.Target);
    EXPECT_EQ(ShownIndex(), t.Shown) << t.Target;
    EXPECT_EQ(Status().FrameInfo.LastSampleTime, t.Shown * F);
  }
  EXPECT_TRUE(fFake->Calls().empty());
  EXPECT_EQ(fFake->FrameInfo().SamplesRead, fDecoded);
  EXPECT_EQ(fPlayer->Waiting(), 1);
  // The player fills the queue again behind it.
  RunWhileBehind();
  EXPECT_EQ(fPlayer->Waiting(), qtnRlvAheadFrames);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Read), qtnRlvAheadFrames - 1);
}

// The status names the first frame waiting after the one shown (what the
// frame tick counts the video lag from): none after an open or a seek,
// nor without the queue; the next frame of the file once decoded ahead,
// also after the render thread took frames.
TEST_F(PlayerPass, TheStatusNamesTheFirstFrameWaiting) {
  Start();
  Open("ride.mp4", C);
  EXPECT_EQ(Status().NextFrameTime, -1);
  fPlayer->Position(C + F / 2);
  RunWhileBehind();
  EXPECT_EQ(Status().NextFrameTime, C + F);
  fPlayer->Position(C + 2 * F);
  EXPECT_EQ(ShownIndex(), 301);
  EXPECT_EQ(Status().NextFrameTime, C + 2 * F);
  Position(C - 10 * F);
  EXPECT_EQ(ShownIndex(), 290);
  EXPECT_EQ(Status().NextFrameTime, -1);
  Open("texture.mp4", C);
  fPlayer->Position(C + 2 * F);
  RunWhileBehind();
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, C + 2 * F);
  EXPECT_EQ(Status().NextFrameTime, -1);
}

// Catching up while riding a video whose key frames the index tells: a
// jump to the key frame before the target when it skips enough frames
// (its frame is shown at once and the picture moves on from it), else
// decoding forward, also more than 5 s (a seek would decode the same
// frames with the picture standing). Not riding, or without an index, a
// target more than 5 s ahead is one exact seek, as before.
TEST_F(PlayerPass, CatchingUpJumpsToAKeyFrameOrDecodesForward) {
  struct TCase {
    const char* Name;
    const char* File;
    std::int64_t Start;   // frame
    std::int64_t Target;  // frame
    bool DecodeForward;
    std::int32_t Jumps;
    std::int32_t Seeks;
    std::int64_t Shown;   // frame after one pass
  };
  const TCase lCases[] = {
      {"8 s ahead: a jump to its key frame", "gop.mp4", 300, 540, false, 1, 0, 540},
      {"40 frames ahead: a jump to the key frame at 330", "gop.mp4", 300, 340, false, 1, 0, 330},
      {"20 frames ahead, the key frame behind: forward", "gop.mp4", 300, 320, false, 0, 0, 303},
      {"the key frame 4 frames after the decoder: forward", "gop.mp4", 326, 340, false, 0, 0, 329},
      {"8 s ahead in one long GOP: forward, no seek", "long_gop.mp4", 300, 540, false, 0, 0, 303},
      {"8 s ahead, not riding: one seek", "gop.mp4", 300, 540, true, 0, 1, 541},
      {"8 s ahead without an index: one seek", "ride.mp4", 300, 540, false, 0, 1, 541},
  };
  Start();
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    Open(c.File, c.Start * F);
    fPlayer->SetDecodeForward(c.DecodeForward);
    fFake->ClearCalls();
    Position(c.Target * F + F / 2);
    EXPECT_EQ(fFake->CountCalls(TCallKind::SeekKeyFrame), c.Jumps);
    EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), c.Seeks);
    EXPECT_EQ(ShownIndex(), c.Shown);
  }
}

// After a jump the picture moves on from the key frame, frame by frame, to
// the frame that covers the target.
TEST_F(PlayerPass, AfterAJumpThePictureMovesOnToTheTarget) {
  Start();
  Open("gop.mp4", C);
  fFake->ClearCalls();
  fPlayer->Position(C + 40 * F + F / 2);
  const std::vector<std::int64_t> lShown = ShownOverPasses(20);
  EXPECT_EQ(lShown.front(), 330);
  EXPECT_EQ(lShown.back(), 340);
  EXPECT_TRUE(std::is_sorted(lShown.begin(), lShown.end()));
  EXPECT_EQ(fFake->CountCalls(TCallKind::SeekKeyFrame), 1);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 0);
}

// A key-frame seek that lands behind the picture (an index that misled)
// does not take the picture back: it stays until the decoder has passed
// it, then moves on to the target.
TEST_F(PlayerPass, AJumpThatLandsBehindThePictureLeavesItStanding) {
  Start();
  OpenWithTheQueueFull("gop.mp4");
  fFake->SetKeyFrameMiss(40);  // the jump to 330 lands on 290
  fFake->ClearCalls();
  fPlayer->Position(C + 40 * F + F / 2);
  const std::vector<std::int64_t> lShown = ShownOverPasses(40);
  EXPECT_EQ(fFake->CountCalls(TCallKind::SeekKeyFrame), 1);
  EXPECT_TRUE(std::is_sorted(lShown.begin(), lShown.end()));
  EXPECT_GE(lShown.front(), 300);
  EXPECT_EQ(lShown.back(), 340);
}

// A key-frame jump that lands on a frame stamped far past the target (out
// of line, with no neighbour before it to tell) does not show it: decoding
// goes on from it, and the picture moves on to the target in order.
TEST_F(PlayerPass, AJumpThatLandsOnAFrameStampedOutOfLineDoesNotShowIt) {
  fFake->SetFrameStamp(330, 330 * F + 600'000'000);
  Start();
  Open("gop.mp4", C);
  fFake->ClearCalls();
  fPlayer->Position(C + 40 * F + F / 2);
  const std::vector<std::int64_t> lShown = ShownOverPasses(20);
  EXPECT_EQ(fFake->CountCalls(TCallKind::SeekKeyFrame), 1);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 0);
  EXPECT_TRUE(std::is_sorted(lShown.begin(), lShown.end()));
  EXPECT_EQ(std::count(lShown.begin(), lShown.end(), 330), 0);
  EXPECT_EQ(lShown.back(), 340);
}

// Behind the ride on a video whose every other frame others lean on (I B P
// B P ...): each read skips the frames before the one that covers the
// target that no other frame leans on, undecoded, and delivers the first
// frame it decodes: each frame decoded is shown, none is thrown away.
TEST_F(PlayerPass, BehindTheRideTheFramesNoOtherLeansOnAreSkippedAndEachFrameDecodedIsShown) {
  fFake->AddVideo("ibp.mp4", {kFrames, F, 64, 48, false, 0, 2});
  CountFrames();
  Start();
  Open("ibp.mp4", C);
  fFake->ClearCalls();
  fDecoded = fSkipped = 0;
  const std::int64_t lTarget = C + 20 * F + F / 2;
  fPlayer->Position(lTarget);
  EXPECT_EQ(ShownOverPasses(6), (std::vector<std::int64_t>{302, 304, 306, 308, 310, 312}));
  EXPECT_EQ(fDecoded, 6);
  EXPECT_EQ(fSkipped, 6);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Read), 6);
  for (const auto& lCall : fFake->Calls()) {
    EXPECT_TRUE(lCall.Skipping);
    EXPECT_EQ(lCall.SkipBefore, lTarget - F + 1);  // before the frame that covers the target
  }
}

// Riding faster than the picture can follow (qtnRlvOutrunSpeed times the
// video and more: it shows at most about 1.1 new frames per frame time),
// once decoding has fallen three frames behind the target the frames no
// other frame leans on are not decoded at all, ahead of the target too.
// At a slower ride, once decoding has stayed behind while qtnRlvBehindLong
// of the video (30 frames) was decoded, not counting the catching up
// after a jump to a key frame. A decoder that keeps up, a shorter fall, or
// not riding: every frame.
TEST_F(PlayerPass, ADecoderThatFellBehindTheRideOutrunningThePictureSkipsTheFramesNoOtherLeansOn) {
  struct TCase {
    const char* Name;
    double Speed;
    bool DecodeForward;
    std::int64_t Behind;  // frames the first target lies ahead of the frame shown
    bool Skips;           // riding on afterwards, frames are skipped
    const char* Video = "ibp.mp4";
  };
  const TCase lCases[] = {
      {"twice the video's speed, decoding keeping up: every frame", 2.0, false, 0, false},
      {"twice the video's speed, two frames behind: every frame", 2.0, false, 2, false},
      {"twice the video's speed, three frames behind: every other frame", 2.0, false, 3, true},
      {"the speed that outruns the picture, ten frames behind", qtnRlvOutrunSpeed, false, 10, true},
      {"a little slower, ten frames behind: every frame once caught up", qtnRlvOutrunSpeed - 0.1, false, 10, false},
      {"the video's speed, behind while 25 frames were decoded: every frame once caught up", 1.0, false, 27, false},
      {"the video's speed, behind while 30 frames were decoded: every other frame", 1.0, false, 33, true},
      {"half the video's speed, behind while 40 frames were decoded: every other frame", 0.5, false, 43, true},
      {"the video's speed, catching up 40 frames after a jump to a key frame: every frame once caught up", 1.0,
       false, 100, false, "ibp_keys.mp4"},
      {"speed not known, ten frames behind", 0, false, 10, false},
      {"not riding, ten frames behind", 2.0, true, 10, false},
  };
  fFake->AddVideo("ibp.mp4", {kFrames, F, 64, 48, false, 0, 2});
  fFake->AddVideo("ibp_keys.mp4", {kFrames, F, 64, 48, false, 60, 2});
  CountFrames();
  Start();
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    Open(c.Video, C);
    fPlayer->SetRideSpeed(c.Speed);
    fPlayer->SetDecodeForward(c.DecodeForward);
    fFake->ClearCalls();
    std::int64_t lTarget = C + c.Behind * F + F / 2;
    fPlayer->Position(lTarget);
    RunWhileBehind();
    EXPECT_EQ(fFake->CountCalls(TCallKind::SeekKeyFrame), std::string(c.Video) == "ibp_keys.mp4" ? 1 : 0);
    // Riding on a frame at a time, the decoder ahead of the picture (after
    // the last frames of the catching up).
    for (int i = 0; i < 3; ++i) {
      lTarget += F;
      fPlayer->Position(lTarget);
      RunWhileBehind();
    }
    fDecoded = fSkipped = 0;
    const std::int32_t lShownBefore = ShownIndex();
    const std::int32_t lWaitingBefore = fPlayer->Waiting();
    for (int i = 0; i < 30; ++i) {
      lTarget += F;
      fPlayer->Position(lTarget);
      RunWhileBehind();
    }
    ASSERT_GT(fDecoded, 0);
    if (c.Skips) {
      EXPECT_NEAR(fSkipped, fDecoded, 1);
      EXPECT_EQ(Status().NextFrameTime, (ShownIndex() + 2) * F);
    } else {
      EXPECT_EQ(fSkipped, 0);
      if (!c.DecodeForward) {
        EXPECT_EQ(Status().NextFrameTime, (ShownIndex() + 1) * F);
      }
    }
    // Each frame decoded is shown or waits to be.
    if (!c.DecodeForward) {
      EXPECT_EQ(fDecoded,
                fPlayer->Waiting() - lWaitingBefore + (ShownIndex() - lShownBefore) / (c.Skips ? 2 : 1));
    }
    fPlayer->SetRideSpeed(0);
    fPlayer->SetDecodeForward(false);
  }
}

// At the video's speed, decoding that fell three frames behind and then
// stayed one or two frames short of its target (a decoder that only keeps
// pace) counts as behind all the while: once it falls three frames behind
// again after qtnRlvBehindLong (30 frames), it skips the frames no other
// frame leans on.
TEST_F(PlayerPass, ADecoderThatDoesNotReachItsTargetForAWhileSkipsTheFramesNoOtherLeansOn) {
  struct TCase {
    const char* Name;
    std::int64_t Short;  // frames decoded two frames short of the target
    bool Skips;
  };
  const TCase lCases[] = {
      {"short of the target while 40 frames were decoded: every other frame", 40, true},
      {"short of the target while 20 frames were decoded: every frame once caught up", 20, false},
  };
  fFake->AddVideo("ibp.mp4", {kFrames, F, 64, 48, false, 0, 2});
  CountFrames();
  Start();
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    Open("ibp.mp4", C);
    fPlayer->SetRideSpeed(1.0);
    // Three frames behind: a read to the frame that covers the target.
    std::int64_t lTarget = C + 3 * F + F / 2;
    Position(lTarget);
    // Then a frame decoded a pass, the target two frames and a half ahead.
    lTarget += 2 * F;
    for (std::int64_t i = 0; i < c.Short; ++i) {
      fPlayer->Position(lTarget);
      fPlayer->RunPass();
      lTarget += F;
    }
    ASSERT_EQ(Status().FrameInfo.LastSampleTime, C + (3 + c.Short) * F);
    // Three frames behind again, then riding on a frame at a time after the
    // last frames of the catching up.
    lTarget += F;
    for (int i = 0; i < 3; ++i) {
      fPlayer->Position(lTarget);
      RunWhileBehind();
      lTarget += F;
    }
    fDecoded = fSkipped = 0;
    for (int i = 0; i < 30; ++i) {
      fPlayer->Position(lTarget);
      RunWhileBehind();
      lTarget += F;
    }
    ASSERT_GT(fDecoded, 0);
    if (c.Skips) {
      EXPECT_NEAR(fSkipped, fDecoded, 1);
    } else {
      EXPECT_EQ(fSkipped, 0);
    }
    fPlayer->SetRideSpeed(0);
  }
}

// Skipping so does not last: after qtnRlvOutrunTry of video decoded so,
// after a seek, or once the ride slows down, every frame is decoded again
// (until decoding falls behind once more).
TEST_F(PlayerPass, OutrunningEndsAfterAWhileAfterASeekAndWhenTheRideSlowsDown) {
  fFake->AddVideo("ibp.mp4", {kFrames, F, 64, 48, false, 0, 2});
  CountFrames();
  Start();
  std::int64_t lTarget = 0;
  // Rides aFrames frames on, two at a time, counting what is decoded.
  const auto lRide = [&](std::int64_t aFrames) {
    fDecoded = fSkipped = 0;
    for (std::int64_t i = 0; i < aFrames; i += 2) {
      lTarget += 2 * F;
      fPlayer->Position(lTarget);
      RunWhileBehind();
    }
  };
  const auto lFallBehind = [&] {
    Open("ibp.mp4", C);
    fPlayer->SetRideSpeed(2.0);
    lTarget = C + 10 * F + F / 2;
    fPlayer->Position(lTarget);
    RunWhileBehind();
    lRide(20);
    ASSERT_GT(fSkipped, 0);
  };
  {
    SCOPED_TRACE("after a while");
    lFallBehind();
    const std::int64_t lFell = C + 10 * F;
    lRide(qtnRlvOutrunTry / F - 40);
    EXPECT_GT(fSkipped, 0);
    EXPECT_LE(Status().NextFrameTime, lFell + qtnRlvOutrunTry + 3 * F);
    lRide(60);
    EXPECT_EQ(fSkipped, 0);
    EXPECT_EQ(Status().NextFrameTime, (ShownIndex() + 1) * F);
  }
  {
    SCOPED_TRACE("after a while, unless a read took longer than the frames waiting last");
    lFallBehind();
    // One frame takes as long as three frames more than may wait ahead, at
    // twice the video's speed (a key frame on a slow machine).
    bool lLong = true;
    fFake->SetFrameHook([&](bool aDecoded, std::int64_t) {
      ++(aDecoded ? fDecoded : fSkipped);
      if (aDecoded && std::exchange(lLong, false)) fClock.AdvanceNanoseconds((qtnRlvAheadFrames + 3) * F * 100 / 2);
    });
    lRide(qtnRlvOutrunTry / F);
    ASSERT_FALSE(lLong);
    lRide(60);
    EXPECT_NEAR(fSkipped, fDecoded, 1);
    // Another while without one: every frame again.
    lRide(qtnRlvOutrunTry / F);
    lRide(60);
    EXPECT_EQ(fSkipped, 0);
    CountFrames();
  }
  {
    SCOPED_TRACE("after a while, only once decoding got ahead of the picture");
    lFallBehind();
    // A pass a step of three frames: the frames waiting run out, then
    // decoding keeps pace with the ride, never ahead of it.
    fDecoded = fSkipped = 0;
    std::int32_t lMostWaiting = 0;
    for (std::int64_t i = 0; i < qtnRlvOutrunTry / F + 60; i += 3) {
      lTarget += 3 * F;
      fPlayer->Position(lTarget);
      fPlayer->RunPass();
      if (i >= 60) lMostWaiting = std::max(lMostWaiting, fPlayer->Waiting());
    }
    EXPECT_LT(lMostWaiting, qtnRlvAheadFrames);
    EXPECT_NEAR(fSkipped, fDecoded, 1);
    // Ahead: every frame again.
    lRide(60);
    lRide(60);
    EXPECT_EQ(fSkipped, 0);
  }
  {
    SCOPED_TRACE("at the video's speed, after a while, until decoding falls behind again");
    Open("ibp.mp4", C);
    fPlayer->SetRideSpeed(1.0);
    lTarget = C + 40 * F + F / 2;
    fPlayer->Position(lTarget);
    RunWhileBehind();
    lRide(20);
    EXPECT_GT(fSkipped, 0);
    lRide(qtnRlvOutrunTry / F);
    lRide(60);
    EXPECT_EQ(fSkipped, 0);
    // Three frames behind the frames decoded ahead: skipping at once.
    lTarget = Status().FrameInfo.LastSampleTime + (qtnRlvAheadFrames + 3) * F + F / 2;
    fPlayer->Position(lTarget);
    RunWhileBehind();
    lRide(20);
    EXPECT_NEAR(fSkipped, fDecoded, 1);
  }
  {
    SCOPED_TRACE("after a seek");
    lFallBehind();
    lTarget -= 10 * F;
    fPlayer->Position(lTarget);
    RunWhileBehind();
    lRide(30);
    EXPECT_EQ(fSkipped, 0);
  }
  {
    SCOPED_TRACE("the ride slowed down, and went faster again");
    lFallBehind();
    fPlayer->SetRideSpeed(1.0);
    lRide(2);
    fPlayer->SetRideSpeed(2.0);
    lRide(30);
    EXPECT_EQ(fSkipped, 0);
  }
  {
    SCOPED_TRACE("the ride slowed a little: skipping goes on");
    lFallBehind();
    fPlayer->SetRideSpeed(2.0 * qtnRlvOutrunSlowDown + 0.01);
    lRide(30);
    EXPECT_GT(fSkipped, 0);
  }
}

// A decoder that decodes a frame in aCost frame times of an injected clock
// (a key frame in KeyCost, a tenth of Cost for one it is told to skip), on
// a video whose every other frame others lean on with a key frame every
// 60, ridden at a speed with a frame rendered every 1/Hz s of that clock
// (the passes the player thread would run in between). Where decoding
// cannot keep up, the picture shows at least four of every five frames
// decoded as new frames (reading on towards each target and delivering
// only the frame it reached showed 5.6 a second at 1x with the slowest
// decoder, one frame in three it decoded); a decoder that keeps up decodes
// and shows every frame it can. Where MaxGap is given, the frame shown
// lies at most that many frames behind the target from the fifth second
// on (the first key frames come before decoding is known to be slow).
TEST_F(PlayerPass, ADecoderSlowerThanTheRideShowsNearlyEveryFrameItDecodes) {
  struct TCase {
    const char* Name;
    double Cost;            // frame times a frame decoded takes
    double KeyCost;         // frame times a key frame takes (0: Cost)
    double Speed;           // times the video's speed
    std::uint64_t Hz;       // frames rendered a second
    double ShownOfDecoded;  // new frames shown of frames decoded, at least (0: any)
    std::int32_t NewPerSecond;  // at least
    bool SkipsNone;
    double MaxGap = 0;      // frames (0: any)
  };
  const TCase lCases[] = {
      {"twice as slow as the ride at 1x", 2.0, 0, 1.0, 60, 0.8, 10, false},
      {"four times as slow as the ride at 2x", 2.0, 0, 2.0, 60, 0.8, 10, false},
      {"as fast as the ride at 1x, too slow at 2x", 0.8, 0, 2.0, 30, 0.8, 25, false},
      {"fast enough for 2x", 0.2, 0, 2.0, 60, 0, 55, true},
      {"a little faster than the ride at 1x", 0.9, 0, 1.0, 60, 0, 29, true},
      {"fast enough for 1x, each key frame a quarter of a second", 0.6, 7, 1.0, 60, 0, 29, true},
      {"a little slower than the ride at 1x, each key frame half a second", 1.2, 15, 1.0, 60, 0.8, 14, false, 6},
  };
  fFake->AddVideo("slow.mp4", {2 * kFrames, F, 64, 48, false, 60, 2});  // 60 s: 20 s at 2x
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    yrn::TyrnManualClock& lClock = fClock;
    std::int32_t lDecoded = 0;
    std::int32_t lSkipped = 0;
    const auto lCost = static_cast<std::uint64_t>(c.Cost * F * 100);
    const auto lKeyCost = c.KeyCost > 0 ? static_cast<std::uint64_t>(c.KeyCost * F * 100) : lCost;
    fFake->SetFrameHook([&](bool aDecoded, std::int64_t aFrame) {
      ++(aDecoded ? lDecoded : lSkipped);
      lClock.AdvanceNanoseconds(!aDecoded ? lCost / 10 : aFrame % 60 == 0 ? lKeyCost : lCost);
    });
    Start();
    fPlayer->SetRideSpeed(c.Speed);
    Open("slow.mp4", 0);
    lDecoded = lSkipped = 0;
    const std::uint64_t lStart = lClock.Nanoseconds();
    std::uint64_t lRender = lStart;
    const std::uint64_t lFrameTime = 1'000'000'000 / c.Hz;
    constexpr std::uint64_t kRide = 20'000'000'000;  // 20 s
    std::int32_t lShownIndex = 0;
    std::int32_t lNewFrames = 0;
    double lMaxGap = 0;
    while (lRender - lStart < kRide) {
      // The rendered frames due by now, each with its target, then the
      // passes the player thread runs until the next is due.
      while (lRender <= lClock.Nanoseconds() && lRender - lStart < kRide) {
        const auto lTarget = static_cast<std::int64_t>(static_cast<double>(lRender - lStart) * c.Speed / 100);
        fPlayer->Position(lTarget);
        const std::int32_t lIndex = ShownIndex();
        ASSERT_GE(lIndex, lShownIndex);
        if (lIndex != lShownIndex) ++lNewFrames;
        lShownIndex = lIndex;
        if (lRender - lStart >= 5'000'000'000)
          lMaxGap = std::max(lMaxGap, static_cast<double>(lTarget) / F - lIndex);
        lRender += lFrameTime;
      }
      const std::uint64_t lBefore = lClock.Nanoseconds();
      fPlayer->RunPass();
      // A pass that decoded nothing waits for the next rendered frame.
      if (lClock.Nanoseconds() == lBefore || !fPlayer->Behind())
        lClock.AdvanceNanoseconds(std::max<std::uint64_t>(lRender, lClock.Nanoseconds()) - lClock.Nanoseconds());
    }
    fFake->SetFrameHook(nullptr);
    ASSERT_GT(lDecoded, 0);
    EXPECT_GE(lNewFrames, 20 * c.NewPerSecond) << lNewFrames << " new frames shown in 20 s";
    if (c.ShownOfDecoded > 0) {
      EXPECT_GE(lNewFrames, c.ShownOfDecoded * lDecoded)
          << lNewFrames << " new frames shown of " << lDecoded << " decoded";
    }
    if (c.SkipsNone) {
      EXPECT_EQ(lSkipped, 0);
    }
    if (c.MaxGap > 0) {
      EXPECT_LE(lMaxGap, c.MaxGap);
    }
  }
}

// At the end of the video the queue stops filling and the player waits.
TEST_F(PlayerPass, DecodingAheadStopsAtTheEnd) {
  Start();
  Open("ride.mp4", D - 3 * F);
  fPlayer->Position(D - 3 * F + F / 2);
  for (int i = 0; i < 5; ++i) fPlayer->RunPass();
  EXPECT_EQ(fPlayer->Waiting(), 2);
  EXPECT_FALSE(fPlayer->Behind());
  fFake->ClearCalls();
  for (int i = 0; i < 5; ++i) fPlayer->RunPass();
  EXPECT_TRUE(fFake->Calls().empty());
  fPlayer->Position(D - F);
  EXPECT_EQ(ShownIndex(), kFrames - 2);
  fPlayer->Position(D - F / 2);
  EXPECT_EQ(ShownIndex(), kFrames - 1);
}

// A target standing on the last frame's time seeks once: that seek's
// picture then stands until a frame is read.
TEST_F(PlayerPass, OnTheLastFramesTimeItSeeksOnce) {
  Start();
  Open("ride.mp4", C);
  Position(C + F);  // one frame read
  fFake->ClearCalls();
  fPlayer->Position(C + F);
  for (int i = 0; i < 3; ++i) fPlayer->RunPass();
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 1);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Read), 0);
  EXPECT_EQ(ShownIndex(), 301);
  // After frames were read, the old target is a new step back.
  Position(C + 2 * F);
  Position(C + 3 * F);
  fFake->ClearCalls();
  Position(C + F);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 1);
  EXPECT_EQ(ShownIndex(), 301);
}

// At the ride's start the target is the open's start: nothing is decoded
// while it stands.
TEST_F(PlayerPass, AStillTargetAtTheStartDecodesNothing) {
  Start();
  Open("ride.mp4", 0);
  fFake->ClearCalls();
  const std::int64_t lSamples = Status().FrameInfo.SamplesRead;
  fPlayer->Position(0);
  for (int i = 0; i < 60; ++i) fPlayer->RunPass();
  EXPECT_TRUE(fFake->Calls().empty());
  EXPECT_EQ(Status().FrameInfo.SamplesRead, lSamples);
  EXPECT_EQ(ShownIndex(), 0);
}

// A seek that lands two or more frames after its target (a gap in a
// variable-rate video, a demuxer's key frame) is not repeated while the
// target stands, though the step back rule would ask for one.
TEST_F(PlayerPass, ASeekThatLandsLateIsNotRepeatedWhileTheTargetStands) {
  Start();
  Open("ride.mp4", C);
  fFake->SetSeekLateness(3);
  fFake->ClearCalls();
  const std::int64_t lSamples = Status().FrameInfo.SamplesRead;
  fPlayer->Position(C - 10 * F);
  for (int i = 0; i < 60; ++i) fPlayer->RunPass();
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 1);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Read), 0);
  EXPECT_EQ(Status().FrameInfo.SamplesRead, lSamples + 1);
  EXPECT_EQ(ShownIndex(), 293);
  // A target that moves is followed again.
  Position(C - 20 * F);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 2);
  EXPECT_EQ(ShownIndex(), 283);
}

// A target between the last seek's target and the frame it landed on (in a
// pause of a variable-rate video; here a seek that lands three frames
// late), while that frame is shown, is served by it: no seek, the frames
// after it are decoded ahead, and once the target passes it the picture
// moves on through them. A step back there after the picture moved on
// follows the step-back rule again.
TEST_F(PlayerPass, ATargetBetweenASeeksTargetAndTheFrameItLandedOnIsServedByIt) {
  Start();
  Open("ride.mp4", C);
  fFake->SetSeekLateness(3);
  Position(C - 10 * F);
  ASSERT_EQ(ShownIndex(), 293);
  fFake->ClearCalls();
  for (const std::int64_t lTarget : {C - 10 * F + F / 2, C - 9 * F, C - 7 * F - 1, C - 9 * F + 1}) {
    SCOPED_TRACE(lTarget);
    Position(lTarget);
    RunWhileBehind();
    EXPECT_EQ(ShownIndex(), 293);
  }
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 0);
  EXPECT_EQ(fPlayer->Waiting(), qtnRlvAheadFrames);
  Position(C - 6 * F);
  EXPECT_EQ(ShownIndex(), 294);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 0);
  Position(C - 9 * F);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 1);
  EXPECT_EQ(ShownIndex(), 294);  // the seek to frame 291 lands late again
}

// A cut file: the seek into the missing part fails with the decoder's
// "data ends" result; the last frame stays shown, targets further on
// decode nothing, and a target behind the last frame seeks and clears it.
TEST_F(PlayerPass, DataThatEndsEarlyKeepsTheLastFrameUntilATargetBehindIt) {
  Start();
  fFake->SetDataFrames(400);
  Open("ride.mp4", C);
  Position(C + 200 * F);  // more than 5 s ahead: a seek
  EXPECT_EQ(fFake->LastResult(), yrn::yrnVideoResultDataEnds);
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(ShownIndex(), 399);
  fFake->ClearCalls();
  for (int i = 1; i <= 30; ++i) Position(C + 200 * F + i * F);
  EXPECT_TRUE(fFake->Calls().empty());
  EXPECT_EQ(ShownIndex(), 399);
  Position(C + 10 * F);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 1);
  EXPECT_EQ(fFake->LastResult(), 0);
  EXPECT_EQ(ShownIndex(), 310);
  Position(C + 11 * F);
  EXPECT_EQ(ShownIndex(), 311);
}

// Opened at a start beyond a cut file's data: the video stays open on the
// last frame there; with no frame there at all it closes.
TEST_F(PlayerPass, AStartBeyondACutFilesDataShowsItsLastFrame) {
  Start();
  fFake->SetDataFrames(400);
  Open("ride.mp4", 500 * F);
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(fFake->LastResult(), yrn::yrnVideoResultDataEnds);
  EXPECT_EQ(ShownIndex(), 399);
  ASSERT_EQ(fOpened.size(), 1u);
  EXPECT_TRUE(fOpened[0].Open);
  fFake->SetDataFrames(0);
  Open("ride.mp4", 500 * F);
  EXPECT_EQ(Status().State, qtnRlvPlayNoVideo);
}

TEST_F(PlayerPass, ASecondPositionBeforeThePassReplacesTheFirst) {
  Start();
  Open("ride.mp4", C);
  fFake->ClearCalls();
  fPlayer->Position(C + 60'000'000);
  fPlayer->Position(C + F);
  fPlayer->RunPass();
  ASSERT_EQ(fFake->Calls().size(), 1u);
  EXPECT_EQ(fFake->Calls()[0].Kind, TCallKind::Read);
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, C + F);
}

// The render thread may post a newer target, and show the frames decoded
// for it, while the player thread handles the older one: the frame shown
// is past the older target then, but that is no step back. No seek, the
// picture stays, and the next pass takes the newer target.
TEST_F(PlayerPass, AnOlderTargetThatTheRenderThreadHasPassedIsNoStepBack) {
  Start();
  OpenWithTheQueueFull("ride.mp4");
  fFake->ClearCalls();
  fPlayer->Position(C + F + F / 2);  // frame 301, the player's next command
  ASSERT_EQ(ShownIndex(), 301);
  fFake->SetNextStartedHook([this] { fPlayer->Position(C + 4 * F + F / 2); });
  fPlayer->RunPass();
  EXPECT_EQ(ShownIndex(), 304);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 0);
  EXPECT_EQ(fFake->CountCalls(TCallKind::SeekKeyFrame), 0);
  RunWhileBehind();
  EXPECT_EQ(ShownIndex(), 304);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 0);
  EXPECT_EQ(fPlayer->Waiting(), qtnRlvAheadFrames);
}

// A frame stamped out of line that reaches the player (the decoder could
// not tell) costs at most itself: one stamped 60 s ahead gives way to the
// frame after it, one stamped behind the frame before it is dropped; the
// picture keeps moving and every other frame comes at its time.
TEST_F(PlayerPass, AFrameStampedOutOfLineCostsAtMostItself) {
  fFake->SetFrameStamp(305, 305 * F + 600'000'000);
  fFake->SetFrameStamp(312, 309 * F);
  Start();
  Open("ride.mp4", C);
  std::int32_t lShown = 300;
  for (std::int64_t lTarget = C + F / 2; lTarget < C + 20 * F; lTarget += F / 2) {
    Position(lTarget);
    RunWhileBehind();
    const std::int32_t lNow = ShownIndex();
    const auto lAsks = static_cast<std::int32_t>(lTarget / F);
    ASSERT_GE(lNow, lShown) << lTarget;
    ASSERT_NE(lNow, 305);
    ASSERT_NE(lNow, 312);
    ASSERT_EQ(Status().FrameInfo.LastSampleTime, lNow * F);
    ASSERT_EQ(lNow, lAsks == 305 || lAsks == 312 ? lAsks - 1 : lAsks) << lTarget;
    lShown = lNow;
  }
  EXPECT_EQ(lShown, 319);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 1);  // the open's
}

// A seek that the render thread outran: while it ran, a newer target moved
// the picture on through the frames waiting. The seek's frame, older than
// that picture, does not replace it; the picture moves on from there.
TEST_F(PlayerPass, ALateSeeksFrameDoesNotReplaceANewerPicture) {
  Start();
  OpenWithTheQueueFull("ride.mp4");
  bool lMovedOn = false;
  fFake->SetDecodeHook([&] {
    if (lMovedOn) return;
    lMovedOn = true;
    fPlayer->Position(C + F + F / 2);
  });
  fPlayer->Position(C - 3 * F);  // a step back: a seek
  fPlayer->RunPass();
  EXPECT_TRUE(lMovedOn);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Seek), 2);
  EXPECT_EQ(ShownIndex(), 301);
  RunWhileBehind();
  EXPECT_EQ(ShownIndex(), 301);
  fFake->SetDecodeHook(nullptr);
  for (std::int32_t i = 2; i <= 10; ++i) {
    Position(C + i * F + F / 2);
    RunWhileBehind();
    EXPECT_EQ(ShownIndex(), 300 + i);
  }
}

TEST_F(PlayerPass, AStartPastTheEndOpensAtTheStart) {
  Start();
  Open("ride.mp4", D + 10 * F);
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, 0);
  EXPECT_EQ(ShownIndex(), 0);
  const auto lCalls = fFake->Calls();
  ASSERT_FALSE(lCalls.empty());
  EXPECT_EQ(lCalls.back().Kind, TCallKind::Seek);
  EXPECT_EQ(lCalls.back().Position, D);  // limited to the duration
}

TEST_F(PlayerPass, AnEmptyNameOpensNothingAndPostsOneEventPerOpen) {
  Start();
  Open("", 0);
  EXPECT_EQ(Status().State, qtnRlvPlayNoVideo);
  ASSERT_EQ(fOpened.size(), 1u);
  EXPECT_FALSE(fOpened[0].Open);
  Open("", 0);
  ASSERT_EQ(fOpened.size(), 2u);
  EXPECT_FALSE(fOpened[1].Open);
  EXPECT_EQ(fPlayer->CommandsDone(), 2);
}

TEST_F(PlayerPass, AFailedSeekAtTheStartClosesTheVideo) {
  Start();
  fFake->FailNextSeek(-7);
  Open("ride.mp4", C);
  EXPECT_EQ(Status().State, qtnRlvPlayNoVideo);
  ASSERT_EQ(fOpened.size(), 1u);
  EXPECT_FALSE(fOpened[0].Open);
}

TEST_F(PlayerPass, AfterAFailedReadPositionsOnlyRefreshButOpenWorks) {
  Start();
  Open("ride.mp4", C);
  fFake->FailNextRead(-5);
  Position(C + F);
  EXPECT_LT(fFake->LastResult(), 0);
  fFake->ClearCalls();
  Position(C + 80'000'000);
  Position(C - 10 * F);
  EXPECT_TRUE(fFake->Calls().empty());
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  // Another video opens (this used to need a restart of the program).
  Open("other.mp4", 2 * F);
  EXPECT_EQ(Status().State, qtnRlvPlayOpen);
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, 2 * F);
  EXPECT_EQ(fFake->LastResult(), 0);
  Position(3 * F);
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, 3 * F);
}

TEST_F(PlayerPass, CloseClearsAFailedRead) {
  Start();
  Open("ride.mp4", C);
  fFake->FailNextRead(-5);
  Position(C + F);
  fPlayer->PostCommand({qtnRlvCommandClose, {}, 0, false});
  fPlayer->RunPass();
  EXPECT_EQ(Status().State, qtnRlvPlayNoVideo);
  EXPECT_EQ(fFake->LastResult(), 0);
  EXPECT_TRUE(fFake->LastFailedStep().empty());
  EXPECT_EQ(fPlayer->CommandsDone(), 2);
}

TEST_F(PlayerPass, CloseWithoutAVideoCompletes) {
  Start();
  fPlayer->PostCommand({qtnRlvCommandClose, {}, 0, false});
  fPlayer->RunPass();
  EXPECT_EQ(fPlayer->CommandsDone(), 1);
  EXPECT_EQ(Status().State, qtnRlvPlayNoVideo);
  EXPECT_EQ(fPlayer->PendingCommand().Kind, qtnRlvCommandNone);
}

TEST_F(PlayerPass, WithoutTheDecoderLibraryEveryCommandCompletesWithoutEffect) {
  fFake->SetStartupResult(false);
  Start();
  EXPECT_EQ(Status().State, qtnRlvPlayNoDecoder);
  Open("ride.mp4", 0);
  EXPECT_EQ(Status().State, qtnRlvPlayNoDecoder);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Open), 0);
  EXPECT_TRUE(fOpened.empty());  // no event without a decoder
  fPlayer->PostCommand({qtnRlvCommandClose, {}, 0, false});
  fPlayer->RunPass();
  Position(F);
  EXPECT_EQ(fPlayer->CommandsDone(), 2);
  EXPECT_EQ(fFake->CountCalls(TCallKind::Close), 0);
  EXPECT_EQ(Status().State, qtnRlvPlayNoDecoder);
}

TEST_F(PlayerPass, AnExceptionInACommandIsReportedAndTheCommandCompletes) {
  Start();
  fFake->SetOpenHook([] { throw std::runtime_error("decoder broke"); });
  Open("ride.mp4", 0);
  EXPECT_EQ(fPlayer->CommandsDone(), 1);
  EXPECT_EQ(gErrors, 1);
  fFake->SetOpenHook(nullptr);
  Open("ride.mp4", C);
  fFake->SetDecodeHook([] { throw std::runtime_error("decoder broke"); });
  Position(C + F);
  EXPECT_EQ(gErrors, 2);
  fFake->SetDecodeHook(nullptr);
  Position(C + F);
  EXPECT_EQ(Status().FrameInfo.LastSampleTime, C + F);
}

TEST_F(PlayerPass, TheEndClosesTheVideoAndShutsTheDecoderDown) {
  Start();
  Open("ride.mp4", C);
  fPlayer->RunFinish();
  EXPECT_FALSE(fFake->FrameInfo().Open);
  EXPECT_FALSE(fFake->Started());
}

}  // namespace
}  // namespace qtn
