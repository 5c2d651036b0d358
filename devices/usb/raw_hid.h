// Raw HID devices: handles that exchange raw reports with a HID interface,
// their enumeration, and the serial string by which the maker's own
// devices identify themselves.
//
// Enumeration lists the interfaces of one vendor and product (the maker's
// 0x16C0 / 0x0480 unless told otherwise) without keeping any open: the
// handles of a list are closed; Open finds the device again by its identity
// (vendor, product and USB serial string).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "devices/usb/device.h"
#include "devices/usb/hid_device.h"
#include "devices/usb/usb_handle.h"

namespace yrn {

inline constexpr std::uint16_t yrnKestovarVendorId = 0x16C0;
inline constexpr std::uint16_t yrnKestovarProductId = 0x0480;

// The ten-digit marker that opens the serial string of every device of the
// maker. Every test for the maker's devices uses this one constant.
inline constexpr std::string_view yrnKestovarSerialMarker = "4406170480";

// The four numbers of a serial string
// "<marker>_CCCC?MMMM?NNNNNN?NNNNNN" (34 characters).
struct TyrnKestovarSerial {
  std::int32_t fDeviceClass = 0;  // 1 = trainer
  std::int32_t fModel = 0;
  std::int32_t fSerialPart1 = 0;
  std::int32_t fSerialPart2 = 0;
};

// The one parser of the maker's serial strings: true when the text is 34
// characters, starts with the marker and "_", and its four fields are
// decimal digits. Fields are read in order; on a field that is not a
// number it stops with false and the fields before keep their values.
bool yrnParseKestovarSerial(std::string_view aText, TyrnKestovarSerial& aSerial);
// True when the text is a serial string of the maker (same rules).
bool yrnIsKestovarSerial(std::string_view aText);

// Raised when the HID library cannot be used.
class EyrnRawHidException : public std::runtime_error {
 public:
  explicit EyrnRawHidException(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

// Size of the transfer buffer: one report-id byte and up to 515 data bytes.
inline constexpr std::size_t yrnRawHidBufferSize = 516;

class TyrnRawHidHandle : public TyrnUSBHandle {
 public:
  // aBackend null: the hidapi backend.
  explicit TyrnRawHidHandle(std::shared_ptr<IyrnHidBackend> aBackend = nullptr);
  ~TyrnRawHidHandle() override;

  // Finds the device again by its identity and opens it; false when it is
  // no longer present or cannot be opened. Raises EyrnRawHidException when
  // the HID library cannot be used.
  bool Open() override;
  // Data bytes of one input report (its report-id byte dropped), at most
  // aBuffer.size() and at most 515; -1 on failure or time-out.
  std::int32_t Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override;
  // Sends report id 0 and the data; the data bytes written, or -1 (also for
  // more than 515 bytes).
  std::int32_t Write(std::span<const std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override;
  std::unique_ptr<TyrnDeviceHandle> Create() const override;

  const std::shared_ptr<IyrnHidBackend>& Backend() const { return fBackend; }
  // Used by the enumeration: the identity and strings of a listed device.
  void AssignInfo(const TyrnHidDeviceInfo& aInfo);
  // Used by the enumeration: takes over an open device.
  void AssignOsHandle(std::unique_ptr<IyrnHidDevice> aDevice) { fOsHandle = std::move(aDevice); }

 protected:
  std::shared_ptr<IyrnHidBackend> fBackend;
  std::array<std::uint8_t, yrnRawHidBufferSize> fBuffer{};
};

// A raw HID handle of the maker's devices, with its parsed serial string.
class TyrnRawHidHandleKestovar : public TyrnRawHidHandle {
 public:
  using TyrnRawHidHandle::TyrnRawHidHandle;

  std::unique_ptr<TyrnDeviceHandle> Create() const override;
  // Parses the serial string: state 1 and true, or state 2 and false.
  bool ParseSerialNumber();

  std::int32_t DeviceClass() const { return fDeviceClass; }
  std::int32_t Model() const { return fModel; }
  std::int32_t SerialPart1() const { return fSerialPart1; }
  std::int32_t SerialPart2() const { return fSerialPart2; }
  std::uint8_t SerialState() const { return fSerialState; }

 protected:
  std::int32_t fDeviceClass = 0;
  std::int32_t fModel = 0;
  std::int32_t fSerialPart1 = 0;
  std::int32_t fSerialPart2 = 0;
  std::uint8_t fSerialState = 0;  // 0 not parsed, 1 parsed, 2 failed
};

// Lists present raw HID devices of one vendor and product as handles of its
// handle class (which must make TyrnRawHidHandle descendants).
class TyrnRawHidHandleList : public TyrnDeviceHandleList {
 public:
  // aBackend null: the hidapi backend.
  explicit TyrnRawHidHandleList(TyrnDeviceHandleClass aHandleClass = {},
                                std::shared_ptr<IyrnHidBackend> aBackend = nullptr,
                                std::uint16_t aVendorId = yrnKestovarVendorId,
                                std::uint16_t aProductId = yrnKestovarProductId);

  // The enumeration. With aOpen it looks for that handle's device, hands
  // it the open device and ends; otherwise it adds what the filter takes.
  void Run(const TyrnDeviceFilter& aFilter, TyrnRawHidHandle* aOpen);

 protected:
  void DoEnumerate(const TyrnDeviceFilter& aFilter) override;

 private:
  std::shared_ptr<IyrnHidBackend> fBackend;
  std::uint16_t fVendorId;
  std::uint16_t fProductId;
};

// The identity of a listed device: vendor, product and serial string
// ("16C0:0480:<serial>"), or the system path when it has no serial string.
std::string yrnRawHidIdentity(const TyrnHidDeviceInfo& aInfo);

// The class of handles of type T, made with the given backend.
template <class T>
TyrnDeviceHandleClass yrnRawHidHandleClass(std::shared_ptr<IyrnHidBackend> aBackend = nullptr) {
  return [aBackend]() -> std::unique_ptr<TyrnDeviceHandle> { return std::make_unique<T>(aBackend); };
}

}  // namespace yrn
