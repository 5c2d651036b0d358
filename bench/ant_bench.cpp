// The trainer's whole road through the ANT stack, on the simulated stick in
// virtual time (so only the program's own work is measured, not the radio
// or the 10 ms cycle wait):
// - a sensor page entering the transport until the trainer event that
//   carries its reading (read, framing, decoding, publication, event bus,
//   the virtual trainer's cycle, the trainer event);
// - a new target until the FE-C control page is on the wire (mailbox,
//   the trainer's next page, the 250 ms sender, the acknowledged message).
#include <benchmark/benchmark.h>

#include <memory>

#include "devices/ant/ant_server.h"
#include "devices/ant/testing/sim_ant_stick.h"
#include "devices/virtual/virtual_trainer.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"

namespace {

const std::array<std::uint8_t, 8> kKey = {0x21, 0x43, 0x65, 0x87, 0x09, 0xBA, 0xDC, 0xFE};

class TBenchBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TBenchBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

struct TRig {
  yrn::TyrnManualClock fClock;
  TBenchBus fBus;
  qtn::TqtnSharedSession fSessions{fClock};
  std::shared_ptr<yrn::TyrnSimAntStick> fSim = std::make_shared<yrn::TyrnSimAntStick>(fClock, kKey);
  std::unique_ptr<yrn::TyrnAntServer> fServer;

  TRig(std::shared_ptr<yrn::TyrnSimAntDevice> aDevice, yrn::TyrnAntSlot aSlot, std::uint8_t aKind) {
    yrn::yrnSetEventServer(&fBus);
    fSim->Attach(aDevice);
    yrn::TyrnAntServer::TOptions lOptions;
    lOptions.fClock = &fClock;
    lOptions.fStartWorker = false;
    lOptions.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
    fServer = std::make_unique<yrn::TyrnAntServer>(std::make_shared<yrn::TyrnSimAntStickProvider>(fSim), kKey,
                                                   lOptions);
    yrn::TyrnAntConfigRec lConfig = yrn::TyrnAntConfigRec::Default();
    lConfig.SetAllScanFlags(false);
    lConfig.fSlots[aSlot].fScan = 1;
    lConfig.fSlots[aSlot].fDevice = yrn::TyrnAntSearchRec::Create(aDevice->DeviceNumber(), 0, aKind);
    fServer->ApplyConfig(lConfig);
    for (int i = 0; i < 20; ++i) fServer->RunCycle();
  }
  ~TRig() {
    fServer.reset();
    yrn::yrnSetEventServer(nullptr);
  }
  void Pump() {
    while (fSim->DataWaiting()) fServer->RunCycle();
    fBus.Dispatch();
  }
};

void BM_SensorPageToTrainerEvent(benchmark::State& aState) {
  auto lMeter = std::make_shared<yrn::TyrnSimPowerMeter>(1111, yrn::TyrnSimPowerMeter::Kind::PowerOnly);
  TRig lRig(lMeter, yrn::yrnAntSlotPowerMeter, yrn::yrnAntKindPowerMeter);
  qtn::TqtnBikeVirtualBikeTrainer::TOptions lOptions;
  lOptions.fClock = &lRig.fClock;
  lOptions.fSessions = &lRig.fSessions;
  lOptions.fAntServer = lRig.fServer.get();
  lOptions.fStartWorker = false;
  qtn::TqtnBikeVirtualBikeTrainer lTrainer(lOptions);
  auto lEvents = lRig.fBus.CreateSubscriber();
  std::uint16_t lCarried = 0;
  lEvents->Subscribe<qtn::TqtnEventTrainer>([&](const qtn::TqtnEventTrainer&) {
    lCarried = lTrainer.Sensors().fPowerMeterPower;
  });
  lTrainer.SetPaused(false);
  for (int i = 0; i < 200; ++i) {  // fill the cycle window
    lRig.fClock.AdvanceMilliseconds(10);
    lRig.Pump();
    lTrainer.RunCycle();
    lEvents->Dispatch();
  }
  std::uint16_t lPower = 100;
  std::int64_t lMissed = 0;
  for (auto _ : aState) {
    lPower = static_cast<std::uint16_t>(lPower == 400 ? 100 : lPower + 1);
    lMeter->SetPower(lPower);
    // One channel period: exactly one page is due.
    lRig.fClock.AdvanceNanoseconds(8182ull * 1'000'000'000ull / 32768ull + 1);
    lRig.Pump();
    lTrainer.RunCycle();
    lEvents->Dispatch();
    if (lCarried != lPower) ++lMissed;
  }
  aState.counters["missed"] = static_cast<double>(lMissed);
  lRig.fBus.RemoveSubscriber(lEvents);
}
BENCHMARK(BM_SensorPageToTrainerEvent);

void BM_TargetToFecPageOnTheWire(benchmark::State& aState) {
  auto lTrainer = std::make_shared<yrn::TyrnSimFecTrainer>(4242);
  TRig lRig(lTrainer, yrn::yrnAntSlotFecTrainer, yrn::yrnAntKindFecTrainer);
  float lTarget = 100;
  std::int64_t lMissed = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    lRig.fSim->ClearWritten();
    lTarget = lTarget >= 400 ? 100 : lTarget + 1;
    // Past the sender's 250 ms: the next trainer page takes the target.
    lRig.fClock.AdvanceMilliseconds(251);
    aState.ResumeTiming();
    lRig.fServer->SetTargetPower(lTarget);
    lRig.Pump();
    aState.PauseTiming();
    const auto lQuarters = static_cast<int>(lTarget) * 4;
    bool lFound = false;
    for (const auto& lMessage : lRig.fSim->Written()) {
      if (lMessage.size() == 13 && lMessage[2] == 0x4F && lMessage[4] == 0x31 && lMessage[10] == (lQuarters & 0xFF) &&
          lMessage[11] == (lQuarters >> 8)) {
        lFound = true;
      }
    }
    if (!lFound) ++lMissed;
    aState.ResumeTiming();
  }
  aState.counters["missed"] = static_cast<double>(lMissed);
}
BENCHMARK(BM_TargetToFecPageOnTheWire);

}  // namespace
