// The CompuTrainer controller on its real worker thread with the termios
// port, against the simulated trainer behind a pseudo-terminal: the
// handshake, the running state, an ERG request arriving within the command
// interval, a stream that starts inside a frame, a busy port left alone and
// the far end closing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/computrainer/computrainer.h"
#include "devices/computrainer/testing/sim_computrainer.h"
#include "support/events/event_server.h"
#include "support/events/ui_thread_sync.h"

namespace qtn {
namespace {

using namespace std::chrono_literals;

class TFixedPorts final : public IqtnSerialPortLister {
 public:
  explicit TFixedPorts(TComNamesArray aPorts) : fPorts(std::move(aPorts)) {}
  TComNamesArray Ports() override { return fPorts; }

 private:
  TComNamesArray fPorts;
};

bool WaitFor(const std::function<bool()>& aDone, std::chrono::milliseconds aLimit) {
  const auto end = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (aDone()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return aDone();
}

class ComputrainerPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fServer = std::make_unique<yrn::TyrnEventServerMainThread>(std::make_shared<yrn::TyrnPumpedUiThreadSync>());
    fTrainer = std::make_shared<TqtnSimComputrainer>();
    fTrainer->SetSpeedCounts(800);
    fTrainer->SetPower(100);
  }
  void TearDown() override {
    if (fCt) fCt->SetActive(false);
    fCt.reset();
    fPty.reset();
    fServer.reset();
  }
  void Start(TComNamesArray aPorts) {
    TqtnComputrainerContext context;
    context.Sessions = &fSessions;
    context.EventServer = fServer.get();
    context.Post = [](std::shared_ptr<const TqtnEventTrainer>) {};
    context.Ports = std::make_shared<TFixedPorts>(std::move(aPorts));
    fCt = std::make_unique<TqtnComputrainer>(context);
    fCt->SetOnFrame([this](const TqtnComputrainerFrame& aFrame) {
      std::lock_guard lock(fFramesLock);
      fFrames.push_back(aFrame);
    });
    fCt->SetActive(true);
  }
  std::vector<TqtnComputrainerFrame> Frames() {
    std::lock_guard lock(fFramesLock);
    return fFrames;
  }

  TqtnSharedSession fSessions;
  std::unique_ptr<yrn::TyrnEventServerMainThread> fServer;
  std::shared_ptr<TqtnSimComputrainer> fTrainer;
  std::unique_ptr<TqtnSimComputrainerPty> fPty;
  std::unique_ptr<TqtnComputrainer> fCt;
  std::mutex fFramesLock;
  std::vector<TqtnComputrainerFrame> fFrames;
};

TEST_F(ComputrainerPtyTest, FindsTheTrainerRunsAndDeliversAnErgTargetWithinTheCommandInterval) {
  // A port held by another program comes first: it is never written to.
  auto busyTrainer = std::make_shared<TqtnSimComputrainer>();
  TqtnSimComputrainerPty busy(busyTrainer);
  busy.Start();
  const int holder = ::open(busy.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  fPty = std::make_unique<TqtnSimComputrainerPty>(fTrainer, 100.0);
  fPty->Start();
  Start({"/dev/pts/does-not-exist", busy.SlavePath(), fPty->SlavePath()});
  ASSERT_TRUE(WaitFor([&] { return fCt->Running() != 0; }, 5000ms));
  EXPECT_EQ(fCt->ControllerState(), 3);
  EXPECT_EQ(busyTrainer->BytesReceived(), 0u);
  EXPECT_EQ(fTrainer->Handshakes(), 1);
  ASSERT_FALSE(fTrainer->Commands().empty());
  EXPECT_EQ(fTrainer->Commands().front().Mode, qtnCtModeSlope);

  const std::uint64_t sentBefore = fTrainer->FramesSent();
  fSessions.UpdateTrainerRequest(fCt->SessionIndex(), [](TqtnTrainerRequestRec& r) { r.TargetPower = 150; });
  TqtnSimComputrainerCommandRec erg;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& c : fTrainer->Commands()) {
          if (c.Mode == qtnCtModeErg) {
            erg = c;
            return true;
          }
        }
        return false;
      },
      2000ms));
  EXPECT_EQ(erg.Value, 150);
  EXPECT_TRUE(erg.CheckOk);
  // The simulator counts the frames it has written, and a busy machine can
  // leave several of them in the line's buffer before the controller reads
  // them: allow a second command interval here. The exact eleven-frame
  // interval is checked in virtual time.
  EXPECT_LE(erg.AtFrame - sentBefore, 22u);
  EXPECT_EQ(fTrainer->BadCommands(), 0);

  const TqtnTrainerStateRec s = fSessions.GetTrainerState(fCt->SessionIndex());
  EXPECT_EQ(s.SmoothedPower, 100);
  EXPECT_NEAR(s.MeasuredSpeed, 800 * 0.009145822784810126, 1e-4);
  ::close(holder);
}

TEST_F(ComputrainerPtyTest, AStreamStartingInsideAFrameYieldsNoSpuriousValue) {
  // Unused bytes that are not zero, and the tail of a 4095 W frame ahead of
  // the first whole frame: a window mixed from two frames would read as a
  // power frame of another value.
  fTrainer->SetFiller({0x05, 0x12, 0x34});
  const TqtnComputrainerFrameBytes big = TqtnSimComputrainer::Frame(qtnCtFramePower, 4095, 0, {0x05, 0x12, 0x34});
  fTrainer->SetLeadingBytes({big[3], big[4], big[5], big[6]});
  fPty = std::make_unique<TqtnSimComputrainerPty>(fTrainer, 100.0);
  fPty->Start();
  Start({fPty->SlavePath()});
  ASSERT_TRUE(WaitFor([&] { return fCt->Running() != 0; }, 5000ms));
  const std::vector<TqtnComputrainerFrame> frames = Frames();
  ASSERT_GE(frames.size(), 100u);
  int power = 0;
  for (const TqtnComputrainerFrame& f : frames) {
    ASSERT_TRUE(f.Type == qtnCtFrameSpeed || f.Type == qtnCtFramePower || f.Type == qtnCtFrameHeartRate ||
                f.Type == qtnCtFrameCadence || f.Type == qtnCtFrameCadenceFlag)
        << int(f.Type);
    if (f.Type == qtnCtFramePower) {
      ++power;
      EXPECT_EQ(f.Value, 100);
    }
  }
  EXPECT_GT(power, 0);
  // The first frame used is the trainer's first whole one.
  EXPECT_EQ(frames.front().Type, qtnCtFrameSpeed);
  EXPECT_EQ(frames.front().Value, 800);
}

TEST_F(ComputrainerPtyTest, ClosingTheFarEndIsNoticedAndTheSearchResumes) {
  fPty = std::make_unique<TqtnSimComputrainerPty>(fTrainer, 100.0);
  fPty->Start();
  Start({fPty->SlavePath()});
  ASSERT_TRUE(WaitFor([&] { return fCt->Running() != 0; }, 5000ms));
  const auto unplugged = std::chrono::steady_clock::now();
  fPty->Unplug();
  ASSERT_TRUE(WaitFor([&] { return fCt->Running() == 0; }, 2000ms));
  // A hang-up, not the 1000 ms frame time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 900ms);
  EXPECT_EQ(fCt->ControllerState(), 0);
  // Stopping the worker is prompt while it searches.
  const auto stop = std::chrono::steady_clock::now();
  fCt->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 1000ms);
}

}  // namespace
}  // namespace qtn
