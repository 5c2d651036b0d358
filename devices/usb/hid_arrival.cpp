/*
 * Watches for the maker's HID devices on a thread of its own, which polls a wake-up pipe and a
 * udev netlink monitor limited to the hidraw subsystem. For an "add" event whose USB parent has
 * the configured vendor and product ids, it calls the callback with Arrived and the device node.
 * Independently, it calls the callback with Rescan every fRescanMs. Stop sets the flag and writes
 * a byte into the pipe so poll returns before joining the thread. If udev cannot be set up, only
 * the rescans remain.
 */
#include "devices/usb/hid_arrival.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "support/events/event.h"

namespace yrn {

namespace {

// Parses the sysfs attribute as hex text, so "1a2b" matches 0x1A2B. A missing attribute, or text
// with no leading hex digit, gives false.
bool HexAttributeIs(udev_device* aDevice, const char* aName, std::uint16_t aValue) {
  const char* text = udev_device_get_sysattr_value(aDevice, aName);
  if (text == nullptr) {
    return false;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  return end != text && value == aValue;
}

}  // namespace

TyrnHidArrivalMonitor::TyrnHidArrivalMonitor(TOnArrival aOnArrival, std::uint32_t aRescanMs, std::uint16_t aVendorId,
                                             std::uint16_t aProductId)
    : fOnArrival(std::move(aOnArrival)), fRescanMs(aRescanMs), fVendorId(aVendorId), fProductId(aProductId) {}

TyrnHidArrivalMonitor::~TyrnHidArrivalMonitor() { Stop(); }

void TyrnHidArrivalMonitor::Start() {
  if (fThread.joinable()) {
    return;
  }
  // When the pipe cannot be made, both ends stay -1. Stop then cannot wake poll, and the thread
  // ends after the current poll timeout of at most 1000 ms.
  if (pipe(fWakePipe) != 0) {
    fWakePipe[0] = fWakePipe[1] = -1;
  }
  fStop.store(false, std::memory_order_release);
  fThread = std::thread([this] { Run(); });
}

void TyrnHidArrivalMonitor::Stop() {
  if (!fThread.joinable()) {
    return;
  }
  // The flag is stored before the wake byte, so the thread sees it as soon as poll returns.
  fStop.store(true, std::memory_order_release);
  if (fWakePipe[1] >= 0) {
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = write(fWakePipe[1], &wake, 1);
  }
  fThread.join();
  // The descriptors are closed only after the join, so the thread never polls a closed descriptor;
  // resetting them to -1 lets a later Start create a new pipe.
  for (int& fd : fWakePipe) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
}

void TyrnHidArrivalMonitor::Run() {
  udev* context = udev_new();
  udev_monitor* monitor = nullptr;
  if (context != nullptr) {
    monitor = udev_monitor_new_from_netlink(context, "udev");
    // A monitor whose filter or receiving cannot be set up is dropped, leaving rescans only.
    if (monitor != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor) < 0)) {
      udev_monitor_unref(monitor);
      monitor = nullptr;
    }
  }
  fUdevListening.store(monitor != nullptr, std::memory_order_release);

  using TClock = std::chrono::steady_clock;
  auto nextRescan = TClock::now() + std::chrono::milliseconds(fRescanMs);
  while (!fStop.load(std::memory_order_acquire)) {
    pollfd fds[2];
    nfds_t count = 0;
    // The pipe goes first and the monitor last, so when there is a monitor, fds[count - 1] is
    // always its descriptor.
    if (fWakePipe[0] >= 0) {
      fds[count++] = {fWakePipe[0], POLLIN, 0};
    }
    if (monitor != nullptr) {
      fds[count++] = {udev_monitor_get_fd(monitor), POLLIN, 0};
    }
    // Without rescans, poll wakes every 100 ms. Otherwise it waits until the next rescan is due,
    // clamped to 0..1000 ms: 1500 ms left gives 1000, 300 left gives 300, and an overdue rescan
    // gives 0.
    int timeout = 100;
    if (fRescanMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextRescan - TClock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1000)));
    }
    const int ready = poll(fds, count, timeout);
    if (fStop.load(std::memory_order_acquire)) {
      break;
    }
    try {
      if (ready > 0 && monitor != nullptr && (fds[count - 1].revents & POLLIN) != 0) {
        if (udev_device* device = udev_monitor_receive_device(monitor)) {
          const char* action = udev_device_get_action(device);
          // The vendor and product ids are read from the USB device that is the hidraw node's
          // parent.
          udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
          if (action != nullptr && std::string(action) == "add" && usb != nullptr &&
              HexAttributeIs(usb, "idVendor", fVendorId) && HexAttributeIs(usb, "idProduct", fProductId)) {
            const char* node = udev_device_get_devnode(device);
            fOnArrival(TyrnHidArrivalKind::Arrived, node != nullptr ? node : "");
          }
          udev_device_unref(device);  // also releases the parent
        }
      }
      // The rescan is due by time alone, whether or not udev events arrived.
      if (fRescanMs > 0 && TClock::now() >= nextRescan) {
        nextRescan = TClock::now() + std::chrono::milliseconds(fRescanMs);
        fOnArrival(TyrnHidArrivalKind::Rescan, std::string());
      }
    } catch (...) {
      yrnReportEventError("TyrnHidArrivalMonitor.Run", std::current_exception());
    }
  }
  fUdevListening.store(false, std::memory_order_release);
  if (monitor != nullptr) {
    udev_monitor_unref(monitor);
  }
  if (context != nullptr) {
    udev_unref(context);
  }
}

}  // namespace yrn
