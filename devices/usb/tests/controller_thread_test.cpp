// Controller threads on real threads: start and stop, the running latch,
// exceptions in the loop, and a prompt stop out of a blocking read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "devices/usb/device.h"
#include "devices/usb/hid_arrival.h"
#include "devices/usb/raw_hid.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "support/events/event.h"

namespace yrn {
namespace {

// A handle that never opens, counting Close calls and remembering the thread of the last one; its
// kind chooses what CreateController returns.
class TCountingHandle : public TyrnDeviceHandle {
 public:
  enum class TKind { Plain, None, Throwing };
  explicit TCountingHandle(TKind aKind = TKind::Plain) : fKind(aKind) { fId = "h"; }
  // Stops a running controller before the members its thread may still touch are destroyed.
  ~TCountingHandle() override { StopController(); }
  bool IsOpen() const override { return false; }
  bool Open() override { return false; }
  void Close() override {
    fCloseThread = std::this_thread::get_id();
    ++fCloses;
  }
  std::int32_t Read(std::span<std::uint8_t>, std::int32_t) override { return -1; }
  std::int32_t Write(std::span<const std::uint8_t>, std::int32_t) override { return -1; }
  std::unique_ptr<TyrnDeviceHandle> Create() const override { return std::make_unique<TCountingHandle>(fKind); }
  std::unique_ptr<TyrnDeviceController> CreateController() override;

  TKind fKind;
  std::atomic<int> fCloses{0};
  std::thread::id fCloseThread;
  std::atomic<int> fCreated{0};
};

// A controller whose loop throws at once, to show that the base still closes the device and ends
// the thread.
class TThrowingController final : public TyrnDeviceController {
 public:
  using TyrnDeviceController::TyrnDeviceController;
  ~TThrowingController() override { StopThread(); }
  void Execute() override { throw std::runtime_error("TThrowingController.Execute: broken"); }
};

std::unique_ptr<TyrnDeviceController> TCountingHandle::CreateController() {
  // Counted on every call, so a test can show that a second StartController reuses the controller
  // already there instead of making another.
  ++fCreated;
  switch (fKind) {
    case TKind::None:
      // No controller: StartController must then report false and start no thread.
      return nullptr;
    case TKind::Throwing:
      return std::make_unique<TThrowingController>(*this);
    default:
      return TyrnDeviceHandle::CreateController();
  }
}

// An error hook that swallows the exception raised by TThrowingController so it is not reported.
void QuietErrors(const char*, std::exception_ptr) {}

TEST(ControllerThreadTest, StartRunsTheThreadOnceAndStopIsIdempotent) {
  TCountingHandle handle;
  handle.StopController();  // nothing to stop
  EXPECT_EQ(handle.Controller(), nullptr);
  ASSERT_TRUE(handle.StartController());
  EXPECT_TRUE(handle.ControllerRunning());  // set before StartController returned
  TyrnDeviceController* first = handle.Controller();
  ASSERT_NE(first, nullptr);
  // A second start while a controller exists still answers true and makes nothing new, as fCreated
  // staying at 1 shows.
  EXPECT_TRUE(handle.StartController());
  EXPECT_EQ(handle.Controller(), first);
  EXPECT_EQ(handle.fCreated, 1);
  const auto start = std::chrono::steady_clock::now();
  handle.StopController();
  // The plain controller must stop within 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(handle.Controller(), nullptr);
  EXPECT_FALSE(handle.ControllerRunning());
  EXPECT_EQ(handle.fCloses, 1);
  EXPECT_NE(handle.fCloseThread, std::this_thread::get_id());  // closed on the controller thread
  // A second stop after the controller is gone must not call Close again.
  handle.StopController();
  EXPECT_EQ(handle.fCloses, 1);
}

TEST(ControllerThreadTest, HandleWithoutControllerReportsItAndStartsNothing) {
  TCountingHandle handle(TCountingHandle::TKind::None);
  EXPECT_FALSE(handle.StartController());
  EXPECT_EQ(handle.Controller(), nullptr);
  EXPECT_FALSE(handle.ControllerRunning());
}

TEST(ControllerThreadTest, ExceptionInTheLoopStillClosesTheDeviceAndEndsTheThread) {
  yrnSetEventErrorHook(&QuietErrors);
  TCountingHandle handle(TCountingHandle::TKind::Throwing);
  ASSERT_TRUE(handle.StartController());
  // Polls up to 1000 times 5 ms, about five seconds, for the close that the controller thread does
  // after the throw.
  for (int i = 0; i < 1000 && handle.fCloses == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(handle.fCloses, 1);
  // After the exception the controller is marked terminated but stays owned by the handle until it
  // is stopped.
  EXPECT_TRUE(handle.Controller()->Terminated());
  EXPECT_TRUE(handle.ControllerRunning());  // until StopController
  handle.StopController();
  EXPECT_FALSE(handle.ControllerRunning());
  yrnSetEventErrorHook(nullptr);
}

// A loop that reads with the full 200 ms time-out until stopped.
class TReadingController final : public TyrnDeviceController {
 public:
  using TyrnDeviceController::TyrnDeviceController;
  ~TReadingController() override { StopThread(); }
  void Execute() override {
    // If the device cannot be opened the loop never runs; the test below asserts IsOpen, so here
    // it must succeed.
    if (!OpenDevice()) return;
    std::array<std::uint8_t, 64> buffer{};
    // Stopping is checked only between reads, so a stop requested during a read waits for that
    // read to end.
    while (!Stopping()) {
      ReadDevice(buffer, 200);
      ++fReads;
    }
  }
  std::atomic<int> fReads{0};
};

class TReadingHandle final : public TyrnRawHidHandle {
 public:
  using TyrnRawHidHandle::TyrnRawHidHandle;
  std::unique_ptr<TyrnDeviceController> CreateController() override {
    return std::make_unique<TReadingController>(*this);
  }
};

// The queue holds no reports, so every read sleeps its full 200 ms; the 500 ms bound on
// StopControllers leaves room to finish the read in progress but not many more.
TEST(ControllerThreadTest, StoppingAControllerBlockedInAReadReturnsPromptly) {
  auto backend = std::make_shared<TyrnSimHidBackend>();
  auto queue = std::make_shared<TyrnSimHidReportQueue>();
  TyrnHidDeviceInfo info;
  info.fPath = "/dev/hidraw0";
  info.fVendorId = 0x16C0;
  info.fProductId = 0x0480;
  info.fSerialNumber = "s";
  backend->AddDevice(info, queue);
  // The handle class makes TReadingHandle objects on the same backend, so the listed handle gets
  // the reading controller and can reopen the simulated device.
  TyrnRawHidHandleList list(yrnRawHidHandleClass<TReadingHandle>(backend), backend);
  list.Enumerate();
  ASSERT_EQ(list.Count(), 1);
  TyrnDeviceHandle& handle = *list.Items(0);
  ASSERT_TRUE(handle.StartController());
  // Waits up to about 400 ms (200 times 2 ms) until the controller thread has entered its first
  // read, so the stop below meets a read already under way.
  for (int i = 0; i < 200 && queue->ReadCalls() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(queue->ReadCalls(), 0);
  EXPECT_TRUE(handle.IsOpen());
  const auto start = std::chrono::steady_clock::now();
  list.StopControllers();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Stopping also closes the device and drops the controller.
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.Controller(), nullptr);
}

}  // namespace
}  // namespace yrn

namespace yrn {
namespace {

TEST(HidArrivalMonitorTest, PeriodicRescanFiresAndStopIsPrompt) {
  std::atomic<int> rescans{0};
  // Counts only Rescan callbacks with an empty path, the kind the periodic timer is expected to
  // give.
  TyrnHidArrivalMonitor monitor(
      [&](TyrnHidArrivalKind aKind, const std::string& aPath) {
        if (aKind == TyrnHidArrivalKind::Rescan && aPath.empty()) ++rescans;
      },
      20);
  monitor.Start();
  // Allows about one second (500 times 2 ms) for two rescans, with 20 passed to the monitor.
  for (int i = 0; i < 500 && rescans < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(rescans.load(), 2);
  const auto start = std::chrono::steady_clock::now();
  monitor.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // After Stop returns no callback may fire: the count taken now must be unchanged 50 ms later.
  const int after = rescans.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rescans.load(), after);
}

}  // namespace
}  // namespace yrn
