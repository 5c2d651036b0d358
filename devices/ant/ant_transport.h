// The seam between the ANT stack and the USB stick: a transport carries raw
// bytes to and from the stick's two endpoints, a provider finds and opens
// sticks. The libusb-1.0 implementation lives in libusb_transport.h; tests
// plug in the simulated stick of devices/ant/testing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace yrn {

// USB numbers of the ANT USB sticks, tried in this order.
inline constexpr std::uint16_t yrnAntStickVendor = 0x0FCF;
inline constexpr std::uint16_t yrnAntStickProduct1 = 0x1008;
inline constexpr std::uint16_t yrnAntStickProduct2 = 0x1009;

// Outcome of one transfer.
enum class TyrnUsbStatus : std::uint8_t {
  Ok,       // fBytes bytes moved (a read may move fewer than asked)
  Timeout,  // nothing moved within the time-out
  Gone,     // the stick was unplugged (I/O error, no device): reopen it
  Error,    // any other failure
};

struct TyrnUsbResult {
  TyrnUsbStatus fStatus = TyrnUsbStatus::Error;
  int fBytes = 0;
};

// The stick's USB string descriptors 1, 2 and 3.
struct TyrnUsbStrings {
  std::string fManufacturer;
  std::string fProduct;
  std::string fSerial;
};

// One open stick. Used by one thread at a time (the ANT worker).
class IyrnAntTransport {
 public:
  virtual ~IyrnAntTransport() = default;
  // Reads one transfer from the IN endpoint (0x81). A time-out of 0 is
  // treated as 1 ms, never as "wait forever".
  virtual TyrnUsbResult Read(std::span<std::uint8_t> aBuffer, unsigned aTimeoutMs) = 0;
  // Writes aData to the OUT endpoint (0x01).
  virtual TyrnUsbResult Write(std::span<const std::uint8_t> aData, unsigned aTimeoutMs) = 0;
  virtual TyrnUsbStrings Strings() = 0;
  // Releases the interface and closes the device; further transfers fail.
  virtual void Close() = 0;
};

// Finds sticks. Shared between the server and whoever made it.
class IyrnAntStickProvider {
 public:
  virtual ~IyrnAntStickProvider() = default;
  // False when the USB library cannot start ("NO ANT DRIVER").
  virtual bool DriverAvailable() = 0;
  // The first device with these numbers, configured and claimed; nullptr
  // when there is none or it cannot be opened.
  virtual std::shared_ptr<IyrnAntTransport> Open(std::uint16_t aVendor, std::uint16_t aProduct) = 0;
};

}  // namespace yrn
