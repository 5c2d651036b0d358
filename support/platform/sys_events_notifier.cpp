/*
 * Watches udev for added USB devices on a thread of its own and hands each one to the owner's
 * handler as one path text. Start opens udev and a monitor filtered to usb/usb_device, makes the
 * stop pipe and starts Run. Run polls the monitor and the pipe until a byte arrives, then frees
 * the monitor it was handed. Stop writes that byte, joins, closes the pipe and drops the udev
 * context, so Start may run again.
 */
#include "support/platform/sys_events_notifier.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "support/text/ascii_text.h"

namespace yrn {
namespace {

// Keeps the leading hex digits upper-cased and fits them to four: "16c0" gives "16C0", "abcde"
// keeps its last four "BCDE", "4" pads to "0004", "12g4" stops at g and gives "0012".
std::string UpperHex4(std::string_view aHex) {
  std::string lResult;
  for (char c : aHex) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) break;
    lResult += yrnAsciiUpperChar(c);
  }
  if (lResult.size() > 4) lResult = lResult.substr(lResult.size() - 4);
  while (lResult.size() < 4) lResult.insert(lResult.begin(), '0');
  return lResult;
}

// udev getters give null for a missing attribute; it becomes empty text, so a device without a
// serial gives an empty field.
std::string_view Text(const char* aText) { return aText == nullptr ? std::string_view() : aText; }

}  // namespace

void TyrnSysEventsNotifier::DoEvent(std::uint8_t aKind, const std::string& aPath) {
  if (fOnEvent) fOnEvent(aKind, aPath);
}

std::string yrnUsbArrivalPath(std::string_view aVendorHex, std::string_view aProductHex,
                              std::string_view aSerial, std::string_view aSysPath) {
  // Vendor "16c0" and product "480" start the text as "USB#VID_16C0&PID_0480#".
  std::string lPath = "USB#VID_" + UpperHex4(aVendorHex) + "&PID_" + UpperHex4(aProductHex) + "#";
  lPath += aSerial;
  lPath += "#";
  lPath += aSysPath;
  return lPath;
}

TyrnSysEventsNotifierUdev::~TyrnSysEventsNotifierUdev() { Stop(); }

void TyrnSysEventsNotifierUdev::Start() {
  // A second Start while the thread runs does nothing.
  if (fThread.joinable()) return;
  udev* lUdev = udev_new();
  if (lUdev == nullptr) return;
  udev_monitor* lMonitor = udev_monitor_new_from_netlink(lUdev, "udev");
  // On any failure, what was acquired is released and the thread stays unstarted, so Running stays
  // false.
  if (lMonitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(lMonitor, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(lMonitor) < 0 || pipe2(fStopPipe, O_CLOEXEC) != 0) {
    if (lMonitor != nullptr) udev_monitor_unref(lMonitor);
    udev_unref(lUdev);
    return;
  }
  fUdev = lUdev;
  // The monitor goes to the thread by value; only udev is kept in a member for Stop.
  fThread = std::thread([this, lMonitor] { Run(lMonitor); });
}

void TyrnSysEventsNotifierUdev::Run(void* aMonitor) {
  auto* lMonitor = static_cast<udev_monitor*>(aMonitor);
  const int lFd = udev_monitor_get_fd(lMonitor);
  for (;;) {
    pollfd lFds[2] = {{lFd, POLLIN, 0}, {fStopPipe[0], POLLIN, 0}};
    if (poll(lFds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop byte ends the loop even when a device event is also pending.
    if (lFds[1].revents != 0) break;
    if ((lFds[0].revents & POLLIN) == 0) continue;
    udev_device* lDevice = udev_monitor_receive_device(lMonitor);
    if (lDevice == nullptr) continue;
    // A missing action becomes empty text, so it is handled like any non-"add" action.
    if (Text(udev_device_get_action(lDevice)) == "add") {
      const std::string lPath =
          yrnUsbArrivalPath(Text(udev_device_get_sysattr_value(lDevice, "idVendor")),
                            Text(udev_device_get_sysattr_value(lDevice, "idProduct")),
                            Text(udev_device_get_sysattr_value(lDevice, "serial")),
                            Text(udev_device_get_syspath(lDevice)));
      // The handler runs on the monitor thread; an exception from it is dropped so later arrivals
      // are still reported.
      try {
        DoEvent(yrnSysEventDeviceArrived, lPath);
      } catch (...) {
        // The owner's handler must not end the notifier.
      }
    }
    // Each received device is released, whatever its action.
    udev_device_unref(lDevice);
  }
  udev_monitor_unref(lMonitor);
}

void TyrnSysEventsNotifierUdev::Stop() {
  if (fThread.joinable()) {
    const char lByte = 0;
    [[maybe_unused]] const auto lWritten = write(fStopPipe[1], &lByte, 1);
    fThread.join();
  }
  for (int& lFd : fStopPipe) {
    if (lFd >= 0) close(lFd);
    lFd = -1;
  }
  // udev is dropped only after the join, once the thread has released its monitor.
  if (fUdev != nullptr) {
    udev_unref(static_cast<udev*>(fUdev));
    fUdev = nullptr;
  }
}

std::unique_ptr<TyrnSysEventsNotifier> yrnCreateSysEventsNotifier() {
  return std::make_unique<TyrnSysEventsNotifierUdev>();
}

}  // namespace yrn
