// A handle of a USB device: its open device and the identity strings and
// numbers that enumeration read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/usb/device.h"
#include "devices/usb/hid_device.h"

namespace yrn {

class TyrnUSBHandle : public TyrnDeviceHandle {
 public:
  bool IsOpen() const override { return fOsHandle != nullptr; }
  void Close() override { fOsHandle.reset(); }

  const std::string& Product() const { return fProduct; }
  const std::string& Manufacturer() const { return fManufacturer; }
  std::uint16_t ProductId() const { return fProductId; }
  std::uint16_t VendorId() const { return fVendorId; }
  const std::string& SerialNumber() const { return fSerialNumber; }
  std::uint16_t UsagePage() const { return fUsagePage; }
  std::uint16_t Usage() const { return fUsage; }

 protected:
  std::unique_ptr<IyrnHidDevice> fOsHandle;  // the open device; null when closed
  std::string fProduct;
  std::string fManufacturer;
  std::uint16_t fProductId = 0;
  std::uint16_t fVendorId = 0;
  std::string fSerialNumber;
  std::uint16_t fUsagePage = 0;
  std::uint16_t fUsage = 0;
};

}  // namespace yrn
