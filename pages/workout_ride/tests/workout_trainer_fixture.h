// The workout page riding the virtual trainer on the simulated ANT stick
// with a simulated FE-C trainer, in virtual time: every 10 ms step runs the
// stick's due pages, the UI thread's bus pass (the page's trainer events)
// and one trainer cycle.
#pragma once

#include <gtest/gtest.h>

#include <QVariantList>
#include <array>
#include <memory>

#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_devices.h"
#include "devices/ant/testing/sim_ant_stick.h"
#include "devices/virtual/virtual_trainer.h"
#include "pages/workout_ride/testing/workout_test_host.h"
#include "pages/workout_ride/workout_page.h"
#include "support/events/event_server.h"

namespace qtn::test {

// The bus without a relay: the test thread plays the UI thread.
class TWorkoutTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  // Destroy runs in the derived destructor, while the overriding EventPosted still belongs to this
  // object.
  ~TWorkoutTestBus() override { Destroy(); }

 protected:
  // Nothing is relayed when an event is posted. Events wait until Step calls Dispatch, so the page
  // receives trainer events only at that point in each step.
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

class WorkoutTrainerFixture : public ::testing::Test {
 protected:
  // The same key is given to the simulated stick and to the server.
  static constexpr std::array<std::uint8_t, 8> kKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

  // The order matters here. The bus is installed as the event server before anything can post to
  // it. The server runs with no worker thread, and the only device it searches for is FE-C trainer
  // 4242. The page subscribes before the trainer is unpaused.
  void SetUp() override {
    yrn::yrnSetEventServer(&fBus);
    fFec = std::make_shared<yrn::TyrnSimFecTrainer>(4242);
    fFec->SetPower(180);
    fSim = std::make_shared<yrn::TyrnSimAntStick>(fHost.fClock, kKey);
    fSim->Attach(fFec);
    yrn::TyrnAntServer::TOptions options;
    options.fClock = &fHost.fClock;
    options.fStartWorker = false;
    // Wherever the server would sleep, the virtual clock moves on by that many milliseconds
    // instead.
    options.fSleep = [this](unsigned aMs) { fHost.fClock.AdvanceMilliseconds(aMs); };
    fServer = std::make_unique<yrn::TyrnAntServer>(std::make_shared<yrn::TyrnSimAntStickProvider>(fSim), kKey, options);
    yrn::TyrnAntConfigRec config = yrn::TyrnAntConfigRec::Default();
    config.SetAllScanFlags(false);
    config.fSlots[yrn::yrnAntSlotFecTrainer].fScan = 1;
    config.fSlots[yrn::yrnAntSlotFecTrainer].fDevice =
        yrn::TyrnAntSearchRec::Create(4242, 0, yrn::yrnAntKindFecTrainer);
    fServer->ApplyConfig(config);
    // The server gets 3 virtual seconds of cycles to search before the virtual trainer is built on
    // it. The loop ends only as those cycles move the virtual clock on.
    const double end = Seconds() + 3;
    while (Seconds() < end) fServer->RunCycle();

    TqtnBikeVirtualBikeTrainer::TOptions trainerOptions;
    trainerOptions.fClock = &fHost.fClock;
    trainerOptions.fSessions = &fHost.fSessions;
    trainerOptions.fAntServer = fServer.get();
    trainerOptions.fStartWorker = false;
    // The virtual trainer shares the fixture's clock, sessions and ANT server, and has no worker
    // thread. The session it owns is the one given to the page.
    fTrainer = std::make_unique<TqtnBikeVirtualBikeTrainer>(trainerOptions);
    fSession = fTrainer->SessionIndex();

    fPage = std::make_unique<TfrmWorkout>(fHost);
    fPage->resize(1600, 900);
    fPage->InitPage(QVariantList{fSession});
    fPage->FirstShow();  // subscribes to the trainer events
    fTrainer->SetPaused(false);
  }
  // Teardown runs in reverse order of creation: the page, then the trainer, then the server. Only
  // after that is the event server cleared.
  void TearDown() override {
    fPage.reset();
    fTrainer.reset();
    fServer.reset();
    yrn::yrnSetEventServer(nullptr);
  }

  double Seconds() const { return static_cast<double>(fHost.fClock.Nanoseconds()) / 1e9; }
  // One step moves 10 ms forward. It drains every message the stick holds, delivers posted events
  // to the page, then runs one trainer cycle.
  void Step() {
    fHost.fClock.AdvanceMilliseconds(10);
    while (fSim->DataWaiting()) fServer->RunCycle();
    fBus.Dispatch();
    fTrainer->RunCycle();
  }
  void RideFor(double aSeconds) {
    // The time is rounded to whole steps: 3 s is 300 steps, and a value such as 0.29 × 100 =
    // 28.999… still gives 29.
    const auto steps = static_cast<int>(std::lround(aSeconds * 100));
    for (int i = 0; i < steps; ++i) Step();
  }
  // Rides until the trainer's riding time reaches aSeconds.
  void RideUntil(double aRidingTime) {
    // The guard stops after 100000 steps, or 1000 virtual seconds, and fails with the trainer
    // state to show why the time stalled.
    for (int guard = 0; guard < 100000; ++guard) {
      if (fHost.fSessions.GetTrainerState(fSession).RidingTime >= aRidingTime) return;
      Step();
    }
    const auto s = fHost.fSessions.GetTrainerState(fSession);
    FAIL() << "riding time never reached " << aRidingTime << " riding " << int(s.Riding) << " time " << s.RidingTime << " kind " << int(s.TrainerKind) << " power " << s.SmoothedPower;
  }
  // Three steps at FTP 250: 100 % (250 W), 60 -> 80 % (150 -> 200 W), 120 %
  // (300 W), 15 s each.
  void UseThreeSteps() {
    TqtnWorkoutFlat flat;
    flat.Add(2, 100, 100, 0.25f);
    flat.Add(2, 60, 80, 0.25f);
    flat.Add(2, 120, 120, 0.25f);
    fPage->Ride().BaseWorkout() = flat;
    fPage->Ride().SetScale(1);
  }

  TqtnWorkoutTestHost fHost;
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
  TWorkoutTestBus fBus;
  std::shared_ptr<yrn::TyrnSimFecTrainer> fFec;
  std::shared_ptr<yrn::TyrnSimAntStick> fSim;
  std::unique_ptr<yrn::TyrnAntServer> fServer;
  std::unique_ptr<TqtnBikeVirtualBikeTrainer> fTrainer;
  std::int32_t fSession = 0;
  std::unique_ptr<TfrmWorkout> fPage;
};

}  // namespace qtn::test
