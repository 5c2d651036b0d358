// The ANT stick over libusb-1.0: finds the device by vendor and product,
// detaches a kernel driver that holds it, selects configuration 1, claims
// interface 0 and moves bytes on endpoints 0x81 (IN) and 0x01 (OUT) with the
// transfer type their descriptors declare.
#pragma once

#include <memory>
#include <mutex>

#include "devices/ant/ant_transport.h"

struct libusb_context;

namespace yrn {

class TyrnLibUsbStickProvider final : public IyrnAntStickProvider {
 public:
  TyrnLibUsbStickProvider() = default;
  ~TyrnLibUsbStickProvider() override;
  TyrnLibUsbStickProvider(const TyrnLibUsbStickProvider&) = delete;
  TyrnLibUsbStickProvider& operator=(const TyrnLibUsbStickProvider&) = delete;

  // Starts libusb on first use; false when it cannot start.
  bool DriverAvailable() override;
  std::shared_ptr<IyrnAntTransport> Open(std::uint16_t aVendor, std::uint16_t aProduct) override;

 private:
  std::mutex fLock;
  libusb_context* fContext = nullptr;
  bool fTried = false;
};

}  // namespace yrn
