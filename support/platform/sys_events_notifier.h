// System-events notifier: tells its owner when a USB device arrives, so the
// program can look for a newly plugged trainer or ANT stick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace yrn {

// Event kinds handed to the handler.
constexpr std::uint8_t yrnSysEventDeviceArrived = 2;

class TyrnSysEventsNotifier {
 public:
  // The owner's handler: the event kind and the device's path text.
  using TEventHandler = std::function<void(std::uint8_t aKind, const std::string& aPath)>;

  TyrnSysEventsNotifier() = default;
  TyrnSysEventsNotifier(const TyrnSysEventsNotifier&) = delete;
  TyrnSysEventsNotifier& operator=(const TyrnSysEventsNotifier&) = delete;
  // A subclass stops itself in its own destructor.
  virtual ~TyrnSysEventsNotifier() = default;

  // Assign before Start.
  void SetOnEvent(TEventHandler aHandler) { fOnEvent = std::move(aHandler); }

  // Calls the handler when one is assigned.
  virtual void DoEvent(std::uint8_t aKind, const std::string& aPath);
  virtual void Start() = 0;
  virtual void Stop() = 0;

 private:
  TEventHandler fOnEvent;
};

// The path text of an arriving USB device. It keeps the token
// "VID_xxxx&PID_xxxx" (upper-case hexadecimal) that callers look for, then
// the serial number and the device's system path:
// "USB#VID_16C0&PID_0480#<serial>#<syspath>". Vendor and product come from
// the device's properties as four hexadecimal digits.
std::string yrnUsbArrivalPath(std::string_view aVendorHex, std::string_view aProductHex,
                              std::string_view aSerial, std::string_view aSysPath);

// The Linux notifier: a udev monitor on USB devices, watched by a thread of
// its own. The handler runs on that thread, once per arriving device, with
// kind 2; removals call nothing. Start does nothing more when the monitor
// can't be had (no udev in a container, say): Running() tells, and the
// program's periodic rescan still finds devices.
class TyrnSysEventsNotifierUdev final : public TyrnSysEventsNotifier {
 public:
  TyrnSysEventsNotifierUdev() = default;
  ~TyrnSysEventsNotifierUdev() override;
  void Start() override;
  void Stop() override;
  bool Running() const { return fThread.joinable(); }

 private:
  void Run(void* aMonitor);

  int fStopPipe[2] = {-1, -1};
  void* fUdev = nullptr;
  std::thread fThread;
};

// Creates the platform's notifier; the owner assigns its handler, then
// calls Start.
std::unique_ptr<TyrnSysEventsNotifier> yrnCreateSysEventsNotifier();

}  // namespace yrn
