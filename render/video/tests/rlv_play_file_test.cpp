// The player's passes on generated files with the FFmpeg decoder, no
// thread: riding through a variable-rate clip's wide gaps, and files cut
// short (opened beyond the cut, ridden into it).
#include "render/video/rlv_play.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "render/video/testing/test_video_writer.h"
#include "render/video/tests/video_test_files.h"
#include "render/video/video_frame_extractor.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"

namespace qtn {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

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
  // once after it.
  void Position(std::int64_t aTarget) {
    fPlayer->Position(aTarget);
    fPlayer->RunPass();
    for (int i = 0; i < 100 && fPlayer->Behind(); ++i) fPlayer->RunPass();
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

  yrn::TyrnEventServerMainThread fServer;
  std::shared_ptr<SeekCounter> fDecoder;
  std::unique_ptr<TqtnRlvPlay> fPlayer;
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

// A cut file: the frames there (read forward by one decoder thread).
std::int32_t FramesThere(const std::string& aPath) {
  yrn::TyrnVideoFrameExtractor lReader(nullptr, 1);
  if (!lReader.Startup() || !lReader.Open(aPath, false)) return 0;
  std::int32_t lFrames = 1;
  while (lReader.ReadSample(0, true)) ++lFrames;
  return lFrames;
}

std::int64_t Time30(std::int32_t i) { return std::llround(i * kSecond / 30.0); }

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
  const std::int32_t lFrames = FramesThere(lPath);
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

}  // namespace
}  // namespace qtn
