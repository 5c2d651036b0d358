// The roller trainer's controller on its real thread: start through the
// handle, readings in the session, a prompt stop, and a trainer unplugged
// and plugged in again keeping its handle, controller and session.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/dorv/dorv_controller.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/usb/raw_hid.h"
#include "devices/usb/testing/sim_hid_backend.h"

namespace qtn {
namespace {

using namespace std::chrono_literals;

// A trainer handle that runs the model-1 controller on a given session.
class TTrainerHandle final : public yrn::TyrnRawHidHandleKestovar {
 public:
  TTrainerHandle(std::shared_ptr<yrn::IyrnHidBackend> aBackend, TqtnSharedSession* aSessions = nullptr,
                 int aSession = 0)
      : TyrnRawHidHandleKestovar(std::move(aBackend)), fSessions(aSessions), fSession(aSession) {}
  // Copies the backend, session table pointer and index into the new handle, so every copy drives
  // the same session as this one.
  std::unique_ptr<yrn::TyrnDeviceHandle> Create() const override {
    return std::make_unique<TTrainerHandle>(fBackend, fSessions, fSession);
  }
  // Builds a model-1 controller on this handle's I/O; events it posts are dropped, and it reads
  // and writes the stored table at the stored index, tagged with the handle's serial number.
  std::unique_ptr<yrn::TyrnDeviceController> CreateController() override {
    TqtnDorvControllerContext context;
    context.Sessions = fSessions;
    context.Post = [](std::shared_ptr<const TqtnEventTrainer>) {};
    auto controller = std::make_unique<TqtnDorvControllerUSB_V1>(*this, context);
    controller->SetSessionIndex(fSession);
    controller->SetSerialNumber(fSerialNumber);
    return controller;
  }

 private:
  // Not owned and null by default; the context hands the same pointer to each controller made
  // here, so the table must outlive them.
  TqtnSharedSession* fSessions;
  int fSession;
};

// Polls the predicate every 2 ms until it holds or the limit passes; with 3000 ms that is about
// 1500 polls.
template <class TPredicate>
bool WaitFor(TPredicate aPredicate, std::chrono::milliseconds aLimit) {
  const auto end = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (aPredicate()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return aPredicate();
}

TEST(DorvThreadTest, RunsStopsPromptlyAndKeepsItsHandleOverAReplug) {
  TqtnSharedSession sessions;
  const int session = sessions.NewSession();
  auto backend = std::make_shared<yrn::TyrnSimHidBackend>();
  auto trainer = std::make_shared<TqtnSimDorvTrainer>(nullptr);  // real time, 1 ms reports
  trainer->Attach(*backend, trainer, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(1));
  // Each scan makes fresh handles through this factory, all bound to the same backend and session.
  auto handleClass = [&] { return std::make_unique<TTrainerHandle>(backend, &sessions, session); };

  yrn::TyrnRawHidHandleList trainers;  // long-lived, without a class
  int changes = 0;
  // Counts the handles the long-lived list announces; still being 1 after the replug shows that no
  // second trainer was added.
  trainers.SetOnChanged([&](yrn::TyrnDeviceHandle&) { ++changes; });
  {
    yrn::TyrnRawHidHandleList scan(handleClass, backend);
    scan.Enumerate();
    trainers.Merge(scan);
  }
  ASSERT_EQ(trainers.Count(), 1);
  EXPECT_EQ(changes, 1);
  yrn::TyrnDeviceHandle* handle = trainers.Items(0);
  ASSERT_TRUE(handle->StartController());
  EXPECT_TRUE(handle->ControllerRunning());
  // The controller runs on its own thread, so the test waits up to 3 s for it to write sub-state 5
  // into the session before reading the device status.
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(session).Dorv.ControllerSubState == 5; }, 3000ms));
  EXPECT_EQ(sessions.GetTrainerState(session).DeviceStatus, 2);

  // Unplugged: the controller drops back to connecting.
  trainer->SetPlugged(false);
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(session).DeviceStatus == 1; }, 3000ms));
  {
    yrn::TyrnRawHidHandleList scan(handleClass, backend);
    scan.Enumerate();
    EXPECT_EQ(scan.Count(), 0);
  }
  // Plugged in again: a rescan adds nothing, the same handle and controller
  // reconnect and start over.
  yrn::TyrnDeviceController* controller = handle->Controller();
  trainer->SetPlugged(true);
  {
    yrn::TyrnRawHidHandleList scan(handleClass, backend);
    scan.Enumerate();
    // Merging the rescanned device must match the existing entry, leaving the count, the
    // announcements, the handle and the controller as they were.
    ASSERT_EQ(scan.Count(), 1);
    trainers.Merge(scan);
  }
  EXPECT_EQ(trainers.Count(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(trainers.Items(0), handle);
  EXPECT_EQ(handle->Controller(), controller);
  // The same controller reconnects on its own thread: status 2 first, then sub-state 5 again.
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(session).DeviceStatus == 2; }, 3000ms));
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(session).Dorv.ControllerSubState == 5; }, 3000ms));

  // Stopping is timed from the caller's side; once it returns, the session's status must already
  // be 0 and the handle closed.
  const auto start = std::chrono::steady_clock::now();
  trainers.StopControllers();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(sessions.GetTrainerState(session).DeviceStatus, 0);
  EXPECT_FALSE(handle->IsOpen());
}

TEST(DorvThreadTest, StopWhileTheTrainerIsSilentReturnsPromptly) {
  TqtnSharedSession sessions;
  const int session = sessions.NewSession();
  auto backend = std::make_shared<yrn::TyrnSimHidBackend>();
  auto trainer = std::make_shared<TqtnSimDorvTrainer>(nullptr);
  trainer->Attach(*backend, trainer, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(1));
  yrn::TyrnRawHidHandleList list([&] { return std::make_unique<TTrainerHandle>(backend, &sessions, session); },
                                 backend);
  list.Enumerate();
  ASSERT_EQ(list.Count(), 1);
  ASSERT_TRUE(list.Items(0)->StartController());
  ASSERT_TRUE(WaitFor([&] { return trainer->Reads() > 20; }, 3000ms));
  trainer->SetReportPeriod(0);  // reads now wait their full 200 ms
  // Gives the controller time to enter a read that now waits its full 200 ms.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  list.Items(0)->StopController();
  // With reads waiting 200 ms, the 500 ms bound passes if the stop waits out one or two reads, but
  // a stop that waited out three (600 ms) would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
}  // namespace qtn
