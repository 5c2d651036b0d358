// A simulated HID backend for tests: a table of simulated devices that can
// be plugged, unplugged and made unopenable, each answering through an
// endpoint of its own. Thread-safe: a test thread may unplug a device while
// a controller thread reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "devices/usb/hid_device.h"

namespace yrn {

class TyrnSimHidBackend final : public IyrnHidBackend {
 public:
  // Adds a present, openable device; returns its number.
  int AddDevice(const TyrnHidDeviceInfo& aInfo, std::shared_ptr<IyrnHidDevice> aEndpoint);
  // Unplugged devices are not listed and their open devices fail (-1).
  void SetPresent(int aDevice, bool aPresent);
  void SetOpenable(int aDevice, bool aOpenable);
  void SetAvailable(bool aAvailable) { fAvailable.store(aAvailable); }
  // Successful opens of a device so far.
  int OpenCount(int aDevice) const;

  bool Available() override { return fAvailable.load(); }
  std::vector<TyrnHidDeviceInfo> Enumerate(std::uint16_t aVendorId, std::uint16_t aProductId) override;
  std::unique_ptr<IyrnHidDevice> Open(const std::string& aPath) override;

 private:
  struct TEntry {
    TyrnHidDeviceInfo fInfo;
    std::shared_ptr<IyrnHidDevice> fEndpoint;
    std::shared_ptr<std::atomic<bool>> fPresent = std::make_shared<std::atomic<bool>>(true);
    bool fOpenable = true;
    int fOpenCount = 0;
  };
  mutable std::mutex fLock;
  std::vector<TEntry> fEntries;
  std::atomic<bool> fAvailable{true};
};

// An endpoint that hands out queued input reports (report id first) and
// records the reports written to it. With nothing queued a read waits the
// time-out in real time and reports a time-out (0).
class TyrnSimHidReportQueue final : public IyrnHidDevice {
 public:
  void Queue(std::vector<std::uint8_t> aReport);
  std::vector<std::vector<std::uint8_t>> Written() const;
  int ReadCalls() const { return fReadCalls.load(); }

  std::int32_t ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override;
  std::int32_t WriteReport(std::span<const std::uint8_t> aReport, std::int32_t aTimeoutMs) override;

 private:
  mutable std::mutex fLock;
  std::deque<std::vector<std::uint8_t>> fQueue;
  std::vector<std::vector<std::uint8_t>> fWritten;
  std::atomic<int> fReadCalls{0};
};

}  // namespace yrn
