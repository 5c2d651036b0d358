/*
 * Opens an ANT stick through libusb and wraps the claimed handle as an IyrnAntTransport.
 * TyrnLibUsbStickProvider starts a single libusb context lazily under its mutex, and Open walks
 * the device list for a vendor/product match it can configure and claim. The transport reads and
 * writes through fixed IN and OUT endpoints, choosing bulk or interrupt transfers from the types
 * EndpointType found in the active configuration, and maps libusb codes to Ok, Timeout, Gone or
 * Error. Close releases the interface and closes the handle; the transport's destructor calls it,
 * and the provider's destructor ends the context.
 */
#include "devices/ant/libusb_transport.h"

#include <libusb.h>

#include <array>
#include <climits>

namespace yrn {

namespace {

constexpr unsigned char kEndpointIn = 0x81;
constexpr unsigned char kEndpointOut = 0x01;
constexpr int kConfiguration = 1;
constexpr int kInterface = 0;

// I/O, no-device and pipe errors count as a stick that is gone; any other failure is a plain error
// with no bytes. Example: a time-out after 12 bytes read becomes Ok with 12, a time-out after 0
// bytes becomes Timeout.
TyrnUsbResult MapResult(int aError, int aTransferred) {
  if (aError == 0) return {TyrnUsbStatus::Ok, aTransferred};
  // A time-out may still have moved bytes.
  if (aError == LIBUSB_ERROR_TIMEOUT) {
    return aTransferred > 0 ? TyrnUsbResult{TyrnUsbStatus::Ok, aTransferred}
                            : TyrnUsbResult{TyrnUsbStatus::Timeout, 0};
  }
  if (aError == LIBUSB_ERROR_IO || aError == LIBUSB_ERROR_NO_DEVICE || aError == LIBUSB_ERROR_PIPE) {
    return {TyrnUsbStatus::Gone, 0};
  }
  return {TyrnUsbStatus::Error, 0};
}

// The transfer type of an endpoint of interface 0 (bulk when not found).
std::uint8_t EndpointType(libusb_device* aDevice, unsigned char aAddress) {
  libusb_config_descriptor* lConfig = nullptr;
  std::uint8_t lType = LIBUSB_TRANSFER_TYPE_BULK;
  // Without a readable active configuration the bulk default is returned and there is nothing to
  // free.
  if (libusb_get_active_config_descriptor(aDevice, &lConfig) != 0 || lConfig == nullptr) return lType;
  // Every alternate setting of interface 0 is scanned; if the address appears more than once the
  // last match wins, and only the transfer-type bits of bmAttributes are kept.
  for (int i = 0; i < lConfig->bNumInterfaces; ++i) {
    const libusb_interface& lInterface = lConfig->interface[i];
    for (int a = 0; a < lInterface.num_altsetting; ++a) {
      const libusb_interface_descriptor& lAlt = lInterface.altsetting[a];
      if (lAlt.bInterfaceNumber != kInterface) continue;
      for (int e = 0; e < lAlt.bNumEndpoints; ++e) {
        if (lAlt.endpoint[e].bEndpointAddress == aAddress) {
          lType = lAlt.endpoint[e].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        }
      }
    }
  }
  libusb_free_config_descriptor(lConfig);
  return lType;
}

// Owns one opened and claimed handle; fInType and fOutType are the libusb transfer types found for
// the IN and OUT endpoints when it was opened.
class TyrnLibUsbTransport final : public IyrnAntTransport {
 public:
  TyrnLibUsbTransport(libusb_device_handle* aHandle, std::uint8_t aInType, std::uint8_t aOutType)
      : fHandle(aHandle), fInType(aInType), fOutType(aOutType) {}
  ~TyrnLibUsbTransport() override { Close(); }

  TyrnUsbResult Read(std::span<std::uint8_t> aBuffer, unsigned aTimeoutMs) override {
    return Transfer(kEndpointIn, fInType, aBuffer.data(), aBuffer.size(), aTimeoutMs);
  }

  TyrnUsbResult Write(std::span<const std::uint8_t> aData, unsigned aTimeoutMs) override {
    // libusb takes a non-const buffer for both directions; it does not write
    // to an OUT buffer.
    return Transfer(kEndpointOut, fOutType, const_cast<std::uint8_t*>(aData.data()), aData.size(),
                    aTimeoutMs);
  }

  // Reads string descriptors at the fixed indexes 1, 2 and 3; a string that cannot be read stays
  // empty, and after Close all three do.
  TyrnUsbStrings Strings() override {
    TyrnUsbStrings lStrings;
    if (fHandle == nullptr) return lStrings;
    lStrings.fManufacturer = ReadString(1);
    lStrings.fProduct = ReadString(2);
    lStrings.fSerial = ReadString(3);
    return lStrings;
  }

  // Clearing fHandle makes a second call, such as the destructor's after an explicit Close, do
  // nothing.
  void Close() override {
    if (fHandle == nullptr) return;
    libusb_release_interface(fHandle, kInterface);
    libusb_close(fHandle);
    fHandle = nullptr;
  }

 private:
  // Common path for Read and Write: the recorded endpoint type picks the interrupt or bulk call,
  // and sizes above INT_MAX are cut to INT_MAX because libusb takes an int length.
  TyrnUsbResult Transfer(unsigned char aEndpoint, std::uint8_t aType, std::uint8_t* aData,
                         std::size_t aSize, unsigned aTimeoutMs) {
    if (fHandle == nullptr) return {TyrnUsbStatus::Error, 0};
    const int lSize = aSize > INT_MAX ? INT_MAX : static_cast<int>(aSize);
    const unsigned lTimeout = aTimeoutMs == 0 ? 1 : aTimeoutMs;  // 0 would wait forever
    int lTransferred = 0;
    const int lError =
        aType == LIBUSB_TRANSFER_TYPE_INTERRUPT
            ? libusb_interrupt_transfer(fHandle, aEndpoint, aData, lSize, &lTransferred, lTimeout)
            : libusb_bulk_transfer(fHandle, aEndpoint, aData, lSize, &lTransferred, lTimeout);
    return MapResult(lError, lTransferred);
  }

  // At most 255 bytes are requested into the 256-byte buffer; an error or an empty descriptor
  // gives an empty string.
  std::string ReadString(std::uint8_t aIndex) {
    std::array<unsigned char, 256> lText{};
    const int lLength = libusb_get_string_descriptor_ascii(fHandle, aIndex, lText.data(), 255);
    if (lLength <= 0) return {};
    return std::string(reinterpret_cast<const char*>(lText.data()), static_cast<std::size_t>(lLength));
  }

  libusb_device_handle* fHandle;
  std::uint8_t fInType;
  std::uint8_t fOutType;
};

}  // namespace

TyrnLibUsbStickProvider::~TyrnLibUsbStickProvider() {
  if (fContext != nullptr) libusb_exit(fContext);
}

// A failed init clears fTried again, so each call while libusb cannot start retries libusb_init;
// once it succeeds the context is kept until the provider is destroyed.
bool TyrnLibUsbStickProvider::DriverAvailable() {
  std::lock_guard lGuard(fLock);
  if (fContext == nullptr && !fTried) {
    fTried = true;
    if (libusb_init(&fContext) != 0) fContext = nullptr;
  }
  if (fContext == nullptr) fTried = false;  // ask again next time
  return fContext != nullptr;
}

// The provider lock is held for the whole scan, so Open and DriverAvailable never interleave over
// the context. Returns nullptr when libusb is not started, the list cannot be read or no matching
// device can be opened, configured and claimed.
std::shared_ptr<IyrnAntTransport> TyrnLibUsbStickProvider::Open(std::uint16_t aVendor,
                                                                std::uint16_t aProduct) {
  std::lock_guard lGuard(fLock);
  if (fContext == nullptr) return nullptr;
  libusb_device** lList = nullptr;
  const ssize_t lCount = libusb_get_device_list(fContext, &lList);
  if (lCount < 0) return nullptr;
  std::shared_ptr<IyrnAntTransport> lResult;
  for (ssize_t i = 0; i < lCount && !lResult; ++i) {
    libusb_device* lDevice = lList[i];
    libusb_device_descriptor lDescriptor{};
    if (libusb_get_device_descriptor(lDevice, &lDescriptor) != 0) continue;
    if (lDescriptor.idVendor != aVendor || lDescriptor.idProduct != aProduct) continue;
    libusb_device_handle* lHandle = nullptr;
    if (libusb_open(lDevice, &lHandle) != 0) break;  // found but not ours to open
    // A kernel driver (usb-serial) may hold the stick: let libusb detach it
    // while we hold the interface.
    libusb_set_auto_detach_kernel_driver(lHandle, 1);
    // The configuration is only set when the active one is not 1; a failure at any step closes
    // this handle before moving on.
    int lActive = 0;
    bool lReady = libusb_get_configuration(lHandle, &lActive) == 0;
    if (lReady && lActive != kConfiguration) {
      lReady = libusb_set_configuration(lHandle, kConfiguration) == 0;
    }
    if (lReady) lReady = libusb_claim_interface(lHandle, kInterface) == 0;
    if (!lReady) {
      libusb_close(lHandle);
      continue;  // try the next device with these numbers
    }
    // A non-null result ends the loop, so only one transport is made per call.
    lResult = std::make_shared<TyrnLibUsbTransport>(lHandle, EndpointType(lDevice, kEndpointIn),
                                                    EndpointType(lDevice, kEndpointOut));
  }
  // Unreferencing the listed devices leaves the opened handle valid, since libusb_open holds its
  // own reference to the device.
  libusb_free_device_list(lList, 1);
  return lResult;
}

}  // namespace yrn
