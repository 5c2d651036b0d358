// The HID seam: the program reaches raw HID devices only through these two
// interfaces. The real implementation sits on hidapi (hidraw backend); the
// tests use a simulated backend with simulated devices.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yrn {

// One present HID interface as the system lists it, without opening it.
struct TyrnHidDeviceInfo {
  std::string fPath;  // system path, valid until the device goes away
  std::uint16_t fVendorId = 0;
  std::uint16_t fProductId = 0;
  std::uint16_t fUsagePage = 0;
  std::uint16_t fUsage = 0;
  std::string fSerialNumber;  // UTF-8
  std::string fProduct;
  std::string fManufacturer;
};

// An open HID device. Reports travel with their report-id byte in front
// (0 for devices without numbered reports), as the Windows HID driver
// hands them over.
class IyrnHidDevice {
 public:
  virtual ~IyrnHidDevice() = default;
  // Waits up to aTimeoutMs for one input report and puts it (report id
  // first) into aBuffer, cut to the buffer's size. Returns the bytes put
  // there, 0 on a time-out, -1 when the device failed or went away.
  virtual std::int32_t ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) = 0;
  // Sends one output report (report id first). Returns the bytes written
  // (report id included) or -1.
  virtual std::int32_t WriteReport(std::span<const std::uint8_t> aReport, std::int32_t aTimeoutMs) = 0;
};

class IyrnHidBackend {
 public:
  virtual ~IyrnHidBackend() = default;
  // False when the HID library cannot be used at all.
  virtual bool Available() = 0;
  // The present interfaces of one vendor and product, ordered by path.
  virtual std::vector<TyrnHidDeviceInfo> Enumerate(std::uint16_t aVendorId, std::uint16_t aProductId) = 0;
  // Opens an interface for reading and writing; null when that fails.
  virtual std::unique_ptr<IyrnHidDevice> Open(const std::string& aPath) = 0;
};

// The process's backend on hidapi (hidraw).
std::shared_ptr<IyrnHidBackend> yrnHidApiBackend();

}  // namespace yrn
