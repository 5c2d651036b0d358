/*
 * Wraps the simulated stick provider so its reads follow the wall clock. The provider fixes fZero,
 * the wall instant that matches stick time 0, from the stick's time when it is built; each opened
 * transport shares that instant and the stick, and before passing a Read to the inner transport it
 * sleeps while the stick's time is ahead of the elapsed wall time. Writes, strings and Close go
 * straight through.
 */
#include "devices/ant/testing/real_time_ant_stick.h"

#include <algorithm>
#include <thread>

namespace yrn {

class TyrnRealTimeAntStickProvider::TTransport final : public IyrnAntTransport {
 public:
  TTransport(std::shared_ptr<IyrnAntTransport> aInner, std::shared_ptr<TyrnSimAntStick> aStick,
             std::chrono::steady_clock::time_point aZero)
      : fInner(std::move(aInner)), fStick(std::move(aStick)), fZero(aZero) {}

  // Example with a 20 ms time-out and the stick 12 ms ahead: sleeps 5, 5 and 2 ms until the gap
  // closes, then reads; if the stick stays ahead for the whole 20 ms, Timeout is returned without
  // calling the inner Read. A time-out of 0 counts as 1 ms.
  TyrnUsbResult Read(std::span<std::uint8_t> aBuffer, unsigned aTimeoutMs) override {
    // Wait (in steps of at most the time-out) while the stick is ahead.
    const auto lAhead = [this] {
      const auto lWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - fZero).count();
      return fStick->Time() - lWall;
    };
    const double lLimit = std::max(1u, aTimeoutMs) / 1000.0;
    double lWaited = 0;
    for (double lGap = lAhead(); lGap > 0 && lWaited < lLimit; lGap = lAhead()) {
      const double lStep = std::min({lGap, lLimit - lWaited, 0.005});
      std::this_thread::sleep_for(std::chrono::duration<double>(lStep));
      lWaited += lStep;
    }
    if (lAhead() > 0) return {TyrnUsbStatus::Timeout, 0};
    return fInner->Read(aBuffer, aTimeoutMs);
  }
  TyrnUsbResult Write(std::span<const std::uint8_t> aData, unsigned aTimeoutMs) override {
    return fInner->Write(aData, aTimeoutMs);
  }
  TyrnUsbStrings Strings() override { return fInner->Strings(); }
  void Close() override { fInner->Close(); }

 private:
  std::shared_ptr<IyrnAntTransport> fInner;
  std::shared_ptr<TyrnSimAntStick> fStick;
  const std::chrono::steady_clock::time_point fZero;
};

// fStick is declared before fInner, so it copies aStick before fInner takes it by move. Backdating
// fZero by the stick's current time keeps an already advanced stick from waiting for its own past.
TyrnRealTimeAntStickProvider::TyrnRealTimeAntStickProvider(std::shared_ptr<TyrnSimAntStick> aStick,
                                                           std::uint16_t aProduct)
    : fStick(aStick), fInner(std::move(aStick), aProduct) {
  fZero = std::chrono::steady_clock::now() -
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(fStick->Time()));
}

// A null inner transport is passed on as null; every transport opened shares the same fZero.
std::shared_ptr<IyrnAntTransport> TyrnRealTimeAntStickProvider::Open(std::uint16_t aVendor, std::uint16_t aProduct) {
  std::shared_ptr<IyrnAntTransport> lInner = fInner.Open(aVendor, aProduct);
  if (!lInner) return nullptr;
  return std::make_shared<TTransport>(std::move(lInner), fStick, fZero);
}

}  // namespace yrn
