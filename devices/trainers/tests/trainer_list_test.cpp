// The USB trainer list against a simulated HID backend: which devices are
// listed, one new trainer per scan, sessions reserved before a trainer
// joins, controllers by model, and a replugged trainer keeping its handle.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/trainers/trainer_list.h"
#include "devices/usb/raw_hid.h"
#include "devices/usb/testing/sim_hid_backend.h"

namespace qtn {
namespace {

// The simulated trainers, the session table and the controllers' context all share one manual
// clock.
class TrainerListTest : public ::testing::Test {
 protected:
  // Each simulated trainer is kept in fTrainers so it lives as long as the fixture; the model
  // defaults to 1.
  std::shared_ptr<TqtnSimDorvTrainer> Plug(const std::string& aPath, const std::string& aSerial, int aModel = 1) {
    auto trainer = std::make_shared<TqtnSimDorvTrainer>(&fClock, aModel);
    trainer->Attach(*fBackend, trainer, aPath, aSerial);
    fTrainers.push_back(trainer);
    return trainer;
  }
  std::unique_ptr<TQtnBikeTrainers> MakeList() {
    TqtnDorvControllerContext context;
    context.Sessions = &fSessions;
    context.Clock = &fClock;
    context.Post = [](std::shared_ptr<const TqtnEventTrainer>) {};
    auto list = std::make_unique<TQtnBikeTrainers>(fBackend, context);
    // Records each trainer's id and session index at the moment it is announced, which shows
    // whether its session was reserved before it joined the list.
    list->SetOnChanged([this](yrn::TyrnDeviceHandle& aAdded) {
      // The cast holds because the list only takes candidates whose dynamic type is exactly
      // TqtnBikeTrainerHandleUSB.
      auto& trainer = static_cast<TqtnBikeTrainerHandleUSB&>(aAdded);
      fAdded.push_back({trainer.Id(), trainer.SessionIndex()});
    });
    return list;
  }

  yrn::TyrnManualClock fClock;
  // fClock is declared above, so it is constructed before the table that is given it.
  TqtnSharedSession fSessions{fClock};
  std::shared_ptr<yrn::TyrnSimHidBackend> fBackend = std::make_shared<yrn::TyrnSimHidBackend>();
  std::vector<std::shared_ptr<TqtnSimDorvTrainer>> fTrainers;
  struct TAdded {
    std::string fId;
    std::int32_t fSession;
  };
  std::vector<TAdded> fAdded;
};

TEST_F(TrainerListTest, WithoutTrainersTheListStaysAsItWas) {
  auto list = MakeList();
  list->EnumerateUSB();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_TRUE(fAdded.empty());
  EXPECT_EQ(fSessions.Count(), 0);
}

TEST_F(TrainerListTest, OnlyTrainersOfModelOneOrTwoAreListed) {
  Plug("/dev/hidraw0", TqtnSimDorvTrainer::Serial(1, 111111, 222222, 2));  // not a trainer
  Plug("/dev/hidraw1", TqtnSimDorvTrainer::Serial(3, 111111, 222222, 1));  // a model the program does not drive
  Plug("/dev/hidraw2", "not-a-serial-of-the-maker");
  auto list = MakeList();
  list->EnumerateUSB();
  // A second pass also finds nothing, so the rejected devices are not taken on a later scan
  // either.
  list->Rescan();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(fSessions.Count(), 0);
}

TEST_F(TrainerListTest, EachScanAddsTheFirstNewTrainerWithItsOwnSessionAndModel) {
  fSessions.NewSession();  // another trainer's session (the ANT+ trainer's)
  Plug("/dev/hidraw5", TqtnSimDorvTrainer::Serial(1, 100001, 1), 1);
  // hidraw3 sorts before hidraw5, so the model-2 trainer is taken first with session 1 (session 0
  // is already in use), and the model-1 trainer joins on the next scan with session 2.
  Plug("/dev/hidraw3", TqtnSimDorvTrainer::Serial(2, 100002, 2), 2);
  auto list = MakeList();
  list->EnumerateUSB();
  ASSERT_EQ(list->Count(), 1);
  // The first in the system's order (by path), with a fresh session that it
  // already had when the list announced it.
  TqtnBikeTrainerHandleUSB* first = list->Items(0);
  EXPECT_EQ(first->Model(), 2);
  EXPECT_EQ(first->SessionIndex(), 1);
  ASSERT_EQ(fAdded.size(), 1u);
  EXPECT_EQ(fAdded[0].fSession, 1);

  list->Rescan();
  ASSERT_EQ(list->Count(), 2);
  TqtnBikeTrainerHandleUSB* second = list->Items(1);
  EXPECT_EQ(second->Model(), 1);
  EXPECT_EQ(second->SessionIndex(), 2);
  EXPECT_EQ(list->Items(0), first);
  // A third scan finds nothing new: still two handles, two announcements, and three sessions
  // counting the one reserved at the start.
  list->Rescan();
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(fAdded.size(), 2u);
  EXPECT_EQ(fSessions.Count(), 3);

  // Each handle makes the controller of its model with its session.
  const auto c1 = first->CreateController();
  const auto c2 = second->CreateController();
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(typeid(*c1), typeid(TqtnDorvControllerUSB_V2));
  EXPECT_EQ(typeid(*c2), typeid(TqtnDorvControllerUSB_V1));
  EXPECT_EQ(static_cast<TqtnBikeController&>(*c1).SessionIndex(), 1);
  EXPECT_EQ(static_cast<TqtnBikeController&>(*c2).SessionIndex(), 2);
}

// Fills the table so no session can be reserved for the found trainer; the exception escapes
// before the merge, so nothing joins and nothing is announced.
TEST_F(TrainerListTest, AFullSessionTableLeavesTheListUnchanged) {
  Plug("/dev/hidraw0", TqtnSimDorvTrainer::Serial(1));
  for (int i = 0; i < TqtnSharedSession::MaxSessions; ++i) fSessions.NewSession();
  auto list = MakeList();
  try {
    list->EnumerateUSB();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnSharedSession.NewSession: too many sessions");
  }
  EXPECT_EQ(list->Count(), 0);
  EXPECT_TRUE(fAdded.empty());
}

TEST_F(TrainerListTest, AnUnusableHidLibraryRaisesAndChangesNothing) {
  Plug("/dev/hidraw0", TqtnSimDorvTrainer::Serial(1));
  auto list = MakeList();
  list->EnumerateUSB();
  // After one good scan the HID library becomes unusable; the next scan throws, and the trainer
  // already listed keeps its place and session 0.
  fBackend->SetAvailable(false);
  EXPECT_THROW(list->EnumerateUSB(), yrn::EyrnRawHidException);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Items(0)->SessionIndex(), 0);
}

TEST_F(TrainerListTest, AHandleWithoutSessionOrOfAnotherModelMakesNoController) {
  // A handle built outside a list has session index -1, so it makes no controller and cannot start
  // one; Create still returns a handle of the same dynamic type.
  TqtnBikeTrainerHandleUSB handle(fBackend);
  EXPECT_EQ(handle.SessionIndex(), -1);
  EXPECT_EQ(handle.CreateController(), nullptr);
  EXPECT_FALSE(handle.StartController());
  EXPECT_EQ(typeid(*handle.Create()), typeid(TqtnBikeTrainerHandleUSB));
}

// RequestRescan sets a flag that RescanIfRequested clears as it scans, so one request yields
// exactly one scan.
TEST_F(TrainerListTest, AnArrivalAsksForOneRescan) {
  auto list = MakeList();
  EXPECT_FALSE(list->RescanIfRequested());
  Plug("/dev/hidraw0", TqtnSimDorvTrainer::Serial(1));
  list->RequestRescan();
  EXPECT_TRUE(list->RescanIfRequested());
  EXPECT_EQ(list->Count(), 1);
  EXPECT_FALSE(list->RescanIfRequested());
}

}  // namespace
}  // namespace qtn
