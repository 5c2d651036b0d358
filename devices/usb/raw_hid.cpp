/*
 * Reads the maker's serial strings, builds device identities, and drives raw HID devices through a
 * backend. Read and Write pass each report through an internal buffer with a report-id byte of 0
 * in front, which the caller never sees. The handle list's Run works in two modes: enumeration
 * adds a handle for each device it can probe-open that the filter accepts, while open mode finds
 * the device whose identity equals a given handle's Id and gives that handle the open OS device.
 * Open uses the second mode through a temporary list.
 */
#include "devices/usb/raw_hid.h"

#include <algorithm>
#include <cstdio>

namespace yrn {

namespace {

constexpr std::size_t kSerialLength = 34;

// A fixed-width field of decimal digits only.
bool ReadField(std::string_view aText, std::size_t aFirst, std::size_t aLength, std::int32_t& aValue) {
  // Each field has at most 6 digits, so the value stays at or below 999999. aValue is written only
  // when every character in the field is a digit.
  std::int32_t value = 0;
  for (std::size_t i = aFirst; i < aFirst + aLength; ++i) {
    const char c = aText[i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  aValue = value;
  return true;
}

}  // namespace

bool yrnParseKestovarSerial(std::string_view aText, TyrnKestovarSerial& aSerial) {
  // The text must be exactly 34 characters, begin with the marker and have '_' at index 10. Fields
  // are read left to right, so fields before the first bad one have already been written.
  if (aText.size() != kSerialLength || aText.substr(0, yrnKestovarSerialMarker.size()) != yrnKestovarSerialMarker ||
      aText[10] != '_') {
    return false;
  }
  // 0-based offsets of the fields (1-based 12-15, 17-20, 22-27, 29-34).
  return ReadField(aText, 11, 4, aSerial.fDeviceClass) && ReadField(aText, 16, 4, aSerial.fModel) &&
         ReadField(aText, 21, 6, aSerial.fSerialPart1) && ReadField(aText, 28, 6, aSerial.fSerialPart2);
}

bool yrnIsKestovarSerial(std::string_view aText) {
  TyrnKestovarSerial serial;
  return yrnParseKestovarSerial(aText, serial);
}

// Without a serial the system path is the identity; otherwise it is upper-case hex ids plus the
// serial. Vendor 0x1234, product 0xABCD and serial "S1" give "1234:ABCD:S1". Nine characters and
// the terminator fit in ids.
std::string yrnRawHidIdentity(const TyrnHidDeviceInfo& aInfo) {
  if (aInfo.fSerialNumber.empty()) {
    return aInfo.fPath;
  }
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X:", aInfo.fVendorId, aInfo.fProductId);
  return ids + aInfo.fSerialNumber;
}

// ---------------------------------------------------------------------------
// TyrnRawHidHandle

TyrnRawHidHandle::TyrnRawHidHandle(std::shared_ptr<IyrnHidBackend> aBackend)
    : fBackend(aBackend ? std::move(aBackend) : yrnHidApiBackend()) {}

TyrnRawHidHandle::~TyrnRawHidHandle() {
  // The controller thread uses this handle's I/O: stop it while they exist.
  StopController();
}

std::unique_ptr<TyrnDeviceHandle> TyrnRawHidHandle::Create() const {
  return std::make_unique<TyrnRawHidHandle>(fBackend);
}

// fId is set here, and it is what Find, SameDevice and Open compare.
void TyrnRawHidHandle::AssignInfo(const TyrnHidDeviceInfo& aInfo) {
  fVendorId = aInfo.fVendorId;
  fProductId = aInfo.fProductId;
  fUsagePage = aInfo.fUsagePage;
  fUsage = aInfo.fUsage;
  fSerialNumber = aInfo.fSerialNumber;
  fProduct = aInfo.fProduct;
  fManufacturer = aInfo.fManufacturer;
  fId = yrnRawHidIdentity(aInfo);
}

bool TyrnRawHidHandle::Open() {
  // The temporary list uses this handle's backend and ids. Run in open mode assigns the OS device
  // to this handle when an entry with a matching identity opens, and IsOpen reports whether that
  // happened.
  TyrnRawHidHandleList list([this] { return Create(); }, fBackend, fVendorId, fProductId);
  list.Run({}, this);
  return IsOpen();
}

std::int32_t TyrnRawHidHandle::Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  if (!fOsHandle) {
    return -1;
  }
  // One report-id byte and at most 515 data bytes: a longer report is cut.
  const std::size_t want = std::min(aBuffer.size() + 1, fBuffer.size());
  std::fill(fBuffer.begin(), fBuffer.end(), 0);
  const std::int32_t bytes = fOsHandle->ReadReport(std::span<std::uint8_t>(fBuffer.data(), want), aTimeoutMs);
  // A time-out (0) returns -1, the same as a failure.
  if (bytes <= 0) {
    return -1;
  }
  const auto got = std::min<std::size_t>(static_cast<std::size_t>(bytes), want);
  // got is at least 1 here, because bytes is positive.
  const std::size_t n = std::min(got - 1, aBuffer.size());
  std::copy_n(fBuffer.begin() + 1, n, aBuffer.begin());
  return static_cast<std::int32_t>(n);
}

std::int32_t TyrnRawHidHandle::Write(std::span<const std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  // A report that does not fit into fBuffer together with its id byte is refused.
  if (!fOsHandle || aBuffer.size() + 1 > fBuffer.size()) {
    return -1;
  }
  fBuffer[0] = 0;
  std::copy(aBuffer.begin(), aBuffer.end(), fBuffer.begin() + 1);
  const std::int32_t bytes =
      fOsHandle->WriteReport(std::span<const std::uint8_t>(fBuffer.data(), aBuffer.size() + 1), aTimeoutMs);
  if (bytes <= 0) {
    return -1;
  }
  // The id byte is subtracted and the count is capped at the caller's length.
  return std::min<std::int32_t>(bytes - 1, static_cast<std::int32_t>(aBuffer.size()));
}

// ---------------------------------------------------------------------------
// TyrnRawHidHandleKestovar

std::unique_ptr<TyrnDeviceHandle> TyrnRawHidHandleKestovar::Create() const {
  return std::make_unique<TyrnRawHidHandleKestovar>(fBackend);
}

bool TyrnRawHidHandleKestovar::ParseSerialNumber() {
  // The state is 2 while parsing fails. Fields are seeded with their current values, so fields the
  // parse did not reach keep them.
  fSerialState = 2;
  TyrnKestovarSerial serial{fDeviceClass, fModel, fSerialPart1, fSerialPart2};
  const bool ok = yrnParseKestovarSerial(fSerialNumber, serial);
  fDeviceClass = serial.fDeviceClass;
  fModel = serial.fModel;
  fSerialPart1 = serial.fSerialPart1;
  fSerialPart2 = serial.fSerialPart2;
  if (!ok) {
    return false;
  }
  fSerialState = 1;
  return true;
}

// ---------------------------------------------------------------------------
// TyrnRawHidHandleList

TyrnRawHidHandleList::TyrnRawHidHandleList(TyrnDeviceHandleClass aHandleClass,
                                           std::shared_ptr<IyrnHidBackend> aBackend, std::uint16_t aVendorId,
                                           std::uint16_t aProductId)
    : TyrnDeviceHandleList(std::move(aHandleClass)),
      fBackend(aBackend ? std::move(aBackend) : yrnHidApiBackend()),
      fVendorId(aVendorId),
      fProductId(aProductId) {}

void TyrnRawHidHandleList::DoEnumerate(const TyrnDeviceFilter& aFilter) { Run(aFilter, nullptr); }

void TyrnRawHidHandleList::Run(const TyrnDeviceFilter& aFilter, TyrnRawHidHandle* aOpen) {
  // Raises in both modes, including a reopen from Open.
  if (!fBackend->Available()) {
    throw EyrnRawHidException("TyrnUSBRawHidHandleList.Init: Could not load hidapi");
  }
  if (aOpen == nullptr && !HasHandleClass()) {
    return;
  }
  for (const TyrnHidDeviceInfo& info : fBackend->Enumerate(fVendorId, fProductId)) {
    if (aOpen != nullptr) {
      // Entries are matched by identity, which is the path when the device has no serial.
      if (yrnRawHidIdentity(info) != aOpen->Id()) {
        continue;
      }
      std::unique_ptr<IyrnHidDevice> device = fBackend->Open(info.fPath);
      if (!device) {
        continue;  // not ours to open (yet): look on
      }
      aOpen->AssignOsHandle(std::move(device));
      return;
    }
    // A device that cannot be opened for reading and writing is never
    // offered; the probe is closed again at once.
    if (!fBackend->Open(info.fPath)) {
      continue;
    }
    std::unique_ptr<TyrnDeviceHandle> candidate = NewHandle();
    auto* raw = dynamic_cast<TyrnRawHidHandle*>(candidate.get());
    // A handle class that does not make raw HID handles ends the enumeration.
    if (raw == nullptr) {
      return;
    }
    raw->AssignInfo(info);
    // Without a filter, every openable device is taken; Add then fires the change callback.
    const TyrnDeviceFilterAnswer answer = aFilter ? aFilter(*candidate) : dfTake;
    if (answer == dfSkip) {
      continue;
    }
    Add(std::move(candidate));
    if (answer == dfTakeAndStop) {
      return;
    }
  }
}

}  // namespace yrn
