// The libusb provider on this machine: there is no ANT stick here, so it
// either cannot start ("NO ANT DRIVER") or finds no device ("NO ANT STICK").
#include <gtest/gtest.h>

#include "devices/ant/ant_low.h"
#include "devices/ant/libusb_transport.h"

namespace yrn {
namespace {

TEST(AntLibUsb, NoStickOnThisMachine) {
  TyrnLibUsbStickProvider lProvider;
  if (!lProvider.DriverAvailable()) {
    EXPECT_EQ(lProvider.Open(yrnAntStickVendor, yrnAntStickProduct1), nullptr);
    return;
  }
  // An id that no device has.
  EXPECT_EQ(lProvider.Open(0xFFFF, 0xFFFE), nullptr);
  TyrnAntStick lStick;
  yrnAntInitHandle(lStick, nullptr);
  if (lProvider.Open(yrnAntStickVendor, yrnAntStickProduct1) == nullptr &&
      lProvider.Open(yrnAntStickVendor, yrnAntStickProduct2) == nullptr) {
    EXPECT_FALSE(yrnAntOpenStick(lStick, lProvider));
  }
}

}  // namespace
}  // namespace yrn
