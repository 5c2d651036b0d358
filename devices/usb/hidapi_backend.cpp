// hidapi (hidraw) implementation of the HID seam.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <cwchar>
#include <mutex>

#include "devices/usb/hid_device.h"

namespace yrn {
namespace {

// Encodes each wchar_t as one code point in UTF-8, so U+00E9 becomes the bytes C3 A9.
std::string WideToUtf8(const wchar_t* aText) {
  std::string result;
  if (aText == nullptr) {
    return result;
  }
  // Device strings are read into a buffer of 127 wide characters.
  std::size_t length = 0;
  // Stops after 127 characters even when no terminator was found.
  while (length < 127 && aText[length] != L'\0') {
    ++length;
  }
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<std::uint32_t>(aText[i]);
    // Values above U+10FFFF and surrogate values become U+FFFD, so a surrogate pair gives two
    // replacement characters.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else if (c < 0x800) {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      result += static_cast<char>(0xE0 | (c >> 12));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (c >> 18));
      result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

class THidApiDevice final : public IyrnHidDevice {
 public:
  explicit THidApiDevice(hid_device* aDevice) : fDevice(aDevice) {}
  // The object owns the hid_device and closes it when destroyed.
  ~THidApiDevice() override { hid_close(fDevice); }

  std::int32_t ReadReport(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override {
    // Needs room for the id byte plus at least one data byte.
    if (aBuffer.size() < 2) {
      return -1;
    }
    // hidraw hands over unnumbered reports without the id byte: the report
    // id 0 goes in front of the data.
    const int n = hid_read_timeout(fDevice, aBuffer.data() + 1, aBuffer.size() - 1, std::max(0, aTimeoutMs));
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      return 0;
    }
    aBuffer[0] = 0;
    // The added byte counts the report id placed at aBuffer[0].
    return n + 1;
  }

  std::int32_t WriteReport(std::span<const std::uint8_t> aReport, std::int32_t /*aTimeoutMs*/) override {
    if (aReport.empty()) {
      return -1;
    }
    // The report id byte goes as the first byte to hid_write; aTimeoutMs is not used.
    const int n = hid_write(fDevice, aReport.data(), aReport.size());
    return n < 0 ? -1 : n;
  }

 private:
  hid_device* fDevice;
};

class THidApiBackend final : public IyrnHidBackend {
 public:
  // hid_exit is called only when hid_init succeeded.
  THidApiBackend() : fAvailable(hid_init() == 0) {}
  ~THidApiBackend() override {
    if (fAvailable) {
      hid_exit();
    }
  }

  bool Available() override { return fAvailable; }

  std::vector<TyrnHidDeviceInfo> Enumerate(std::uint16_t aVendorId, std::uint16_t aProductId) override {
    std::vector<TyrnHidDeviceInfo> result;
    if (!fAvailable) {
      return result;
    }
    hid_device_info* list = nullptr;
    {
      std::lock_guard lock(fLock);  // hid_enumerate keeps library-wide state
      list = hid_enumerate(aVendorId, aProductId);
    }
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
      TyrnHidDeviceInfo info;
      info.fPath = d->path != nullptr ? d->path : "";
      info.fVendorId = d->vendor_id;
      info.fProductId = d->product_id;
      info.fUsagePage = d->usage_page;
      info.fUsage = d->usage;
      info.fSerialNumber = WideToUtf8(d->serial_number);
      info.fProduct = WideToUtf8(d->product_string);
      info.fManufacturer = WideToUtf8(d->manufacturer_string);
      result.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    // Sorting by path with stable_sort keeps hidapi's order among entries with equal paths.
    std::stable_sort(result.begin(), result.end(),
                     [](const TyrnHidDeviceInfo& a, const TyrnHidDeviceInfo& b) { return a.fPath < b.fPath; });
    return result;
  }

  std::unique_ptr<IyrnHidDevice> Open(const std::string& aPath) override {
    if (!fAvailable) {
      return nullptr;
    }
    hid_device* device = nullptr;
    {
      std::lock_guard lock(fLock);
      device = hid_open_path(aPath.c_str());
    }
    if (device == nullptr) {
      return nullptr;
    }
    return std::make_unique<THidApiDevice>(device);
  }

 private:
  bool fAvailable;
  std::mutex fLock;
};

}  // namespace

std::shared_ptr<IyrnHidBackend> yrnHidApiBackend() {
  // Function-local static: one backend per process, created on the first call with thread-safe
  // initialisation, and shared by every caller.
  static const std::shared_ptr<IyrnHidBackend> backend = std::make_shared<THidApiBackend>();
  return backend;
}

}  // namespace yrn
