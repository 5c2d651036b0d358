/*
 * Tests two parts of the system events notifier. yrnUsbArrivalPath builds a device path from
 * vendor and product ids, a serial and a sysfs path. DoEvent passes an event to a handler once
 * SetOnEvent has set one. A stub subclass with empty Start and Stop tests the base class's
 * dispatch without any device source. The last test runs the real notifier from the factory, on
 * systems with or without udev.
 */
#include "support/platform/sys_events_notifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace yrn {
namespace {

TEST(UsbArrivalPath, KeepsTheVendorAndProductTokenCallersLookFor) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* expected;
  } cases[] = {
      {"16c0", "0480", "USB#VID_16C0&PID_0480#A1B2#/sys/devices/usb1/1-1"},
      {"fcf", "1008", "USB#VID_0FCF&PID_1008#A1B2#/sys/devices/usb1/1-1"},
      {"", "", "USB#VID_0000&PID_0000#A1B2#/sys/devices/usb1/1-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnUsbArrivalPath(c.vendor, c.product, "A1B2", "/sys/devices/usb1/1-1"), c.expected);
  }
}

class RecordingNotifier final : public TyrnSysEventsNotifier {
 public:
  void Start() override {}
  void Stop() override {}
};

TEST(SysEventsNotifier, DoEventCallsTheHandlerOnlyWhenAssigned) {
  RecordingNotifier lNotifier;
  // An event with no handler set is dropped with no error.
  lNotifier.DoEvent(yrnSysEventDeviceArrived, "nobody listens");
  std::vector<std::pair<int, std::string>> lSeen;
  lNotifier.SetOnEvent([&](std::uint8_t aKind, const std::string& aPath) { lSeen.emplace_back(aKind, aPath); });
  lNotifier.DoEvent(yrnSysEventDeviceArrived, "USB#VID_16C0&PID_0480#x#y");
  ASSERT_EQ(lSeen.size(), 1u);
  // The kind reaches the handler unchanged; the value checked here is the number passed for
  // yrnSysEventDeviceArrived.
  EXPECT_EQ(lSeen[0].first, 2);
  EXPECT_EQ(lSeen[0].second, "USB#VID_16C0&PID_0480#x#y");
}

TEST(SysEventsNotifierUdev, StartsAndStopsCleanlyWhetherOrNotUdevIsThere) {
  auto lNotifier = yrnCreateSysEventsNotifier();
  lNotifier->SetOnEvent([](std::uint8_t, const std::string&) {});
  lNotifier->Start();
  lNotifier->Start();  // a second start changes nothing
  lNotifier->Stop();
  lNotifier->Stop();
  // The notifier is left started, so its destructor has to stop a running instance.
  lNotifier->Start();  // and it can start again
}

}  // namespace
}  // namespace yrn
