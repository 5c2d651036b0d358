// The simulated ANT stick in wall-clock time, for tests that run the
// program as it is (its ANT worker on its own thread, reading with real
// time-outs): a read first waits until the wall clock has caught up with
// the stick's virtual clock, so the stick's pages come at their channel
// periods instead of as fast as the worker can read.
//
//   auto lStick = std::make_shared<yrn::TyrnSimAntStick>(lClock, lKey);
//   lStick->Attach(lTrainer);
//   lContext.AntProvider = std::make_shared<yrn::TyrnRealTimeAntStickProvider>(lStick);
//
// The stick's clock must only be moved by the stick's reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "devices/ant/ant_transport.h"
#include "devices/ant/testing/sim_ant_stick.h"

namespace yrn {

class TyrnRealTimeAntStickProvider final : public IyrnAntStickProvider {
 public:
  explicit TyrnRealTimeAntStickProvider(std::shared_ptr<TyrnSimAntStick> aStick,
                                        std::uint16_t aProduct = yrnAntStickProduct1);

  bool DriverAvailable() override { return true; }
  std::shared_ptr<IyrnAntTransport> Open(std::uint16_t aVendor, std::uint16_t aProduct) override;

 private:
  class TTransport;
  std::shared_ptr<TyrnSimAntStick> fStick;
  TyrnSimAntStickProvider fInner;
  // The wall-clock instant of the stick's time 0.
  std::chrono::steady_clock::time_point fZero;
};

}  // namespace yrn
