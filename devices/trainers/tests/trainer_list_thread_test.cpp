// The USB trainer list with its controllers on their real threads: two
// simulated trainers each run their own controller on their own session,
// and a trainer unplugged and plugged in again keeps its handle, controller
// and session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/trainers/trainer_list.h"
#include "devices/usb/testing/sim_hid_backend.h"

namespace qtn {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& aDone, std::chrono::milliseconds aLimit) {
  const auto end = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (aDone()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return aDone();
}

TEST(TrainerListThreadTest, TwoTrainersRunTheirOwnControllersAndAReplugKeepsTheHandle) {
  TqtnSharedSession sessions;
  auto backend = std::make_shared<yrn::TyrnSimHidBackend>();
  auto v1 = std::make_shared<TqtnSimDorvTrainer>(nullptr, 1);  // real time, 1 ms reports
  auto v2 = std::make_shared<TqtnSimDorvTrainer>(nullptr, 2);
  v1->Attach(*backend, v1, "/dev/hidraw0", TqtnSimDorvTrainer::Serial(1, 100001, 1));
  v2->Attach(*backend, v2, "/dev/hidraw1", TqtnSimDorvTrainer::Serial(2, 100002, 2));
  TqtnDorvControllerContext context;
  context.Sessions = &sessions;
  context.Post = [](std::shared_ptr<const TqtnEventTrainer>) {};
  TQtnBikeTrainers list(backend, context);
  list.Rescan();
  list.Rescan();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.StartControllers(), 2);
  const std::int32_t s1 = list.Items(0)->SessionIndex();
  const std::int32_t s2 = list.Items(1)->SessionIndex();
  ASSERT_NE(s1, s2);
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(s1).Dorv.ControllerSubState == 5; }, 3000ms));
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(s2).Dorv.ControllerSubState == 5; }, 3000ms));
  EXPECT_EQ(sessions.GetTrainerState(s1).TrainerKind, 5);
  EXPECT_EQ(sessions.GetTrainerState(s2).TrainerKind, 6);
  EXPECT_EQ(sessions.GetTrainerState(s1).SerialParts[2], 100001);
  EXPECT_EQ(sessions.GetTrainerState(s2).SerialParts[2], 100002);

  // Unplugged: the list keeps it; plugged in again it is the same trainer.
  TqtnBikeTrainerHandleUSB* handle = list.Items(0);
  yrn::TyrnDeviceController* controller = handle->Controller();
  v1->SetPlugged(false);
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(s1).DeviceStatus == 1; }, 3000ms));
  list.Rescan();
  EXPECT_EQ(list.Count(), 2);
  v1->SetPlugged(true);
  list.Rescan();
  EXPECT_EQ(list.StartControllers(), 2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), handle);
  EXPECT_EQ(handle->Controller(), controller);
  EXPECT_EQ(handle->SessionIndex(), s1);
  EXPECT_EQ(sessions.Count(), 2);
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(s1).DeviceStatus == 2; }, 3000ms));
  ASSERT_TRUE(WaitFor([&] { return sessions.GetTrainerState(s1).Dorv.ControllerSubState == 5; }, 3000ms));
}

}  // namespace
}  // namespace qtn
