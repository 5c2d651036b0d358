/*
 * Simulates a HID library for tests: AddDevice fills a table of entries, Enumerate lists the
 * present entries of one vendor and product in path order, and Open hands out a wrapper around the
 * entry's endpoint. The wrapper and the entry share one atomic presence flag, so SetPresent(false)
 * hides the device from later listings and also makes reads and writes through wrappers already
 * handed out fail. One mutex guards the table. TyrnSimHidReportQueue is an endpoint with its own
 * lock that replays queued input reports and records written ones.
 */
#include "devices/usb/testing/sim_hid_backend.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace yrn {

namespace {

// An open simulated device: fails once its device is unplugged.
class TOpenSimDevice final : public IyrnHidDevice {
 public:
  // The presence flag is shared with the backend entry, so the wrapper sees an unplug that happens
  // after it was handed out; the endpoint itself may be shared by several entries.
  TOpenSimDevice(std::shared_ptr<IyrnHidDevice> aEndpoint, std::shared_ptr<std::atomic<bool>> aPresent)
      : fEndpoint(std::move(aEndpoint)), fPresent(std::move(aPresent)) {}

  std::int32_t ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override {
    // Checked on every call rather than once at open: after an unplug the next read returns -1
    // even while the endpoint still has reports queued.
    if (!fPresent->load()) {
      return -1;
    }
    return fEndpoint->ReadReport(aBuffer, aTimeoutMs);
  }
  std::int32_t WriteReport(std::span<const std::uint8_t> aReport, std::int32_t aTimeoutMs) override {
    if (!fPresent->load()) {
      return -1;
    }
    return fEndpoint->WriteReport(aReport, aTimeoutMs);
  }

 private:
  std::shared_ptr<IyrnHidDevice> fEndpoint;
  std::shared_ptr<std::atomic<bool>> fPresent;
};

}  // namespace

int TyrnSimHidBackend::AddDevice(const TyrnHidDeviceInfo& aInfo, std::shared_ptr<IyrnHidDevice> aEndpoint) {
  std::lock_guard lock(fLock);
  TEntry entry;
  entry.fInfo = aInfo;
  entry.fEndpoint = std::move(aEndpoint);
  fEntries.push_back(std::move(entry));
  // The number is the entry's index in fEntries, so the first device added is 0; no method removes
  // entries, so numbers stay valid.
  return static_cast<int>(fEntries.size()) - 1;
}

void TyrnSimHidBackend::SetPresent(int aDevice, bool aPresent) {
  std::lock_guard lock(fLock);
  // at() throws std::out_of_range for a number AddDevice never returned; open wrappers read this
  // flag without the lock, which is why it is atomic.
  fEntries.at(static_cast<std::size_t>(aDevice)).fPresent->store(aPresent);
}

void TyrnSimHidBackend::SetOpenable(int aDevice, bool aOpenable) {
  std::lock_guard lock(fLock);
  fEntries.at(static_cast<std::size_t>(aDevice)).fOpenable = aOpenable;
}

int TyrnSimHidBackend::OpenCount(int aDevice) const {
  std::lock_guard lock(fLock);
  return fEntries.at(static_cast<std::size_t>(aDevice)).fOpenCount;
}

std::vector<TyrnHidDeviceInfo> TyrnSimHidBackend::Enumerate(std::uint16_t aVendorId, std::uint16_t aProductId) {
  std::lock_guard lock(fLock);
  std::vector<TyrnHidDeviceInfo> result;
  for (const TEntry& entry : fEntries) {
    // Openability is not looked at here, so an unopenable device is still listed; only unplugged
    // entries and other vendor and product pairs are left out.
    if (entry.fPresent->load() && entry.fInfo.fVendorId == aVendorId && entry.fInfo.fProductId == aProductId) {
      result.push_back(entry.fInfo);
    }
  }
  // Listing order is by path, not by order of adding: devices added as /dev/hidraw3 then
  // /dev/hidraw1 come back as hidraw1, hidraw3; the stable sort keeps adding order among equal
  // paths.
  std::stable_sort(result.begin(), result.end(),
                   [](const TyrnHidDeviceInfo& a, const TyrnHidDeviceInfo& b) { return a.fPath < b.fPath; });
  return result;
}

std::unique_ptr<IyrnHidDevice> TyrnSimHidBackend::Open(const std::string& aPath) {
  std::lock_guard lock(fLock);
  for (TEntry& entry : fEntries) {
    // An unplugged entry with the same path is passed over, so the first present entry with that
    // path is the one opened.
    if (entry.fInfo.fPath == aPath && entry.fPresent->load()) {
      // A refused open returns null without counting, so OpenCount counts successful opens only.
      if (!entry.fOpenable) {
        return nullptr;
      }
      ++entry.fOpenCount;
      return std::make_unique<TOpenSimDevice>(entry.fEndpoint, entry.fPresent);
    }
  }
  return nullptr;
}

void TyrnSimHidReportQueue::Queue(std::vector<std::uint8_t> aReport) {
  std::lock_guard lock(fLock);
  fQueue.push_back(std::move(aReport));
}

std::vector<std::vector<std::uint8_t>> TyrnSimHidReportQueue::Written() const {
  std::lock_guard lock(fLock);
  return fWritten;
}

std::int32_t TyrnSimHidReportQueue::ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  // Counted before the lock and before any wait, so a test polling ReadCalls learns that a read
  // has begun even while it is still sleeping.
  ++fReadCalls;
  {
    std::lock_guard lock(fLock);
    if (!fQueue.empty()) {
      const std::vector<std::uint8_t> report = std::move(fQueue.front());
      fQueue.pop_front();
      // The report is copied with its report-id byte; a longer report is cut and its rest lost,
      // e.g. 100 bytes into a 10-byte buffer returns 10.
      const std::size_t n = std::min(report.size(), aBuffer.size());
      std::copy_n(report.begin(), n, aBuffer.begin());
      return static_cast<std::int32_t>(n);
    }
  }
  // The sleep runs outside the lock so Queue and Written on other threads are not held up; a
  // report queued during the sleep is returned only by the next call.
  std::this_thread::sleep_for(std::chrono::milliseconds(aTimeoutMs));
  return 0;
}

// The time-out is ignored; every write is recorded whole and succeeds with its full size.
std::int32_t TyrnSimHidReportQueue::WriteReport(std::span<const std::uint8_t> aReport, std::int32_t /*aTimeoutMs*/) {
  std::lock_guard lock(fLock);
  fWritten.emplace_back(aReport.begin(), aReport.end());
  return static_cast<std::int32_t>(aReport.size());
}

}  // namespace yrn
