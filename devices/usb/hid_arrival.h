// Notice of arriving devices of the maker (vendor 0x16C0, product 0x0480):
// a libudev monitor on the hidraw subsystem, with a periodic rescan as the
// fallback when udev gives no events (no udev daemon, a container) or
// misses one.
//
// The callback runs on the monitor's own thread: it should only set a flag
// or post an event that the owner's thread acts on (a rescan of the trainer
// list runs on the UI thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace yrn {

enum class TyrnHidArrivalKind : std::uint8_t {
  Arrived = 2,  // a hidraw device of the maker was added (path given)
  Rescan = 3,   // the periodic rescan is due (no path)
};

class TyrnHidArrivalMonitor {
 public:
  using TOnArrival = std::function<void(TyrnHidArrivalKind aKind, const std::string& aDevicePath)>;

  // aRescanMs 0: no periodic rescan.
  explicit TyrnHidArrivalMonitor(TOnArrival aOnArrival, std::uint32_t aRescanMs = 2000,
                                 std::uint16_t aVendorId = 0x16C0, std::uint16_t aProductId = 0x0480);
  TyrnHidArrivalMonitor(const TyrnHidArrivalMonitor&) = delete;
  TyrnHidArrivalMonitor& operator=(const TyrnHidArrivalMonitor&) = delete;
  ~TyrnHidArrivalMonitor();

  // Starts the monitor thread; a second call does nothing.
  void Start();
  // Stops and waits for the thread; prompt (a wake-up pipe ends the wait).
  void Stop();
  // True while a udev monitor is listening (false: rescans only).
  bool UdevListening() const { return fUdevListening.load(std::memory_order_acquire); }

 private:
  void Run();

  TOnArrival fOnArrival;
  std::uint32_t fRescanMs;
  std::uint16_t fVendorId;
  std::uint16_t fProductId;
  int fWakePipe[2] = {-1, -1};
  std::atomic<bool> fStop{false};
  std::atomic<bool> fUdevListening{false};
  std::thread fThread;
};

}  // namespace yrn
