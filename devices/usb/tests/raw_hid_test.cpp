// Raw HID handles on the simulated backend: enumeration with filters,
// opening by identity, bounded report reads and writes, the serial string.
#include <gtest/gtest.h>

#include <chrono>

#include "devices/usb/raw_hid.h"
#include "devices/usb/testing/sim_hid_backend.h"

namespace yrn {
namespace {

// 34 characters: the ten-character marker, "_", and 23 of fields, which parse to 1, 2, 123456 and
// 654321.
const std::string kSerial = std::string(yrnKestovarSerialMarker) + "_0001-0002-123456-654321";

// Vendor and product default to the pair the list looks for, so a device is listed unless a test
// passes another pair.
TyrnHidDeviceInfo Info(const std::string& aPath, const std::string& aSerial, std::uint16_t aVendor = 0x16C0,
                       std::uint16_t aProduct = 0x0480) {
  TyrnHidDeviceInfo info;
  info.fPath = aPath;
  info.fVendorId = aVendor;
  info.fProductId = aProduct;
  info.fSerialNumber = aSerial;
  info.fProduct = "Trainer";
  info.fManufacturer = "Maker";
  return info;
}

class RawHidTest : public ::testing::Test {
 protected:
  // Each test gets a fresh backend and one report queue, which every device the test adds shares
  // as its endpoint.
  std::shared_ptr<TyrnSimHidBackend> fBackend = std::make_shared<TyrnSimHidBackend>();
  std::shared_ptr<TyrnSimHidReportQueue> fQueue = std::make_shared<TyrnSimHidReportQueue>();

  TyrnRawHidHandleList List() {
    // The handle class and the list use the same backend, so listing and a later Open go to the
    // same simulated table.
    return TyrnRawHidHandleList(yrnRawHidHandleClass<TyrnRawHidHandleKestovar>(fBackend), fBackend);
  }
  // An open handle of device 0 (added with kSerial).
  std::unique_ptr<TyrnRawHidHandle> OpenFirst() {
    TyrnRawHidHandleList list = List();
    list.Enumerate();
    EXPECT_EQ(list.Count(), 1);
    // Extract takes the handle out of the list, so it outlives the list destroyed on return.
    std::unique_ptr<TyrnDeviceHandle> handle = list.Extract(0);
    // Sound because the list's class makes TyrnRawHidHandleKestovar, a TyrnRawHidHandle
    // descendant.
    auto* raw = static_cast<TyrnRawHidHandle*>(handle.release());
    std::unique_ptr<TyrnRawHidHandle> result(raw);
    // Listed handles are closed; Open must find the device again by its identity.
    EXPECT_FALSE(result->IsOpen());
    EXPECT_TRUE(result->Open());
    return result;
  }
};

TEST_F(RawHidTest, NoDevicePresentGivesAnEmptyListAndNoFilterCall) {
  TyrnRawHidHandleList list = List();
  int calls = 0;
  list.Enumerate([&](TyrnDeviceHandle&) {
    ++calls;
    return dfTake;
  });
  EXPECT_EQ(list.Count(), 0);
  // With no device present the filter is never called.
  EXPECT_EQ(calls, 0);
}

TEST_F(RawHidTest, EnumerationListsClosedHandlesWithTheirIdentity) {
  fBackend->AddDevice(Info("/dev/hidraw3", kSerial), fQueue);
  fBackend->AddDevice(Info("/dev/hidraw1", "other"), fQueue);
  // Same vendor but another product, so it must not be listed.
  fBackend->AddDevice(Info("/dev/hidraw2", kSerial, 0x16C0, 0x0481), fQueue);  // another product
  TyrnRawHidHandleList list = List();
  list.Enumerate();
  ASSERT_EQ(list.Count(), 2);
  // Ordered by path.
  auto* first = dynamic_cast<TyrnRawHidHandleKestovar*>(list.Items(0));
  ASSERT_NE(first, nullptr);
  // The identity is vendor and product as four upper-case hex digits each, then the serial string.
  EXPECT_EQ(first->Id(), "16C0:0480:other");
  EXPECT_EQ(list.Items(1)->Id(), "16C0:0480:" + kSerial);
  EXPECT_FALSE(first->IsOpen());
  EXPECT_FALSE(list.Items(1)->IsOpen());
  EXPECT_EQ(first->Product(), "Trainer");
  EXPECT_EQ(first->Manufacturer(), "Maker");
}

TEST_F(RawHidTest, UnopenableDevicesAreNeverOffered) {
  const int locked = fBackend->AddDevice(Info("/dev/hidraw0", "locked"), fQueue);
  fBackend->AddDevice(Info("/dev/hidraw1", kSerial), fQueue);
  fBackend->SetOpenable(locked, false);
  TyrnRawHidHandleList list = List();
  std::vector<std::string> offered;
  // The locked device is present and listed by the backend, yet the filter is never offered it:
  // unopenable devices are dropped before the filter.
  list.Enumerate([&](TyrnDeviceHandle& aHandle) {
    offered.push_back(aHandle.Id());
    return dfTake;
  });
  EXPECT_EQ(offered, std::vector<std::string>{"16C0:0480:" + kSerial});
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(RawHidTest, FilterAnswersDecideWhatIsAdded) {
  for (int i = 0; i < 3; ++i) {
    fBackend->AddDevice(Info("/dev/hidraw" + std::to_string(i), "s" + std::to_string(i)), fQueue);
  }
  struct TCase {
    TyrnDeviceFilterAnswer fAnswer;
    int fCount;
    int fCalls;
  };
  // dfTake adds all three after three calls; dfTakeAndStop adds the first and ends after one call;
  // dfSkip is asked about all three and adds none.
  for (const TCase& c : {TCase{dfTake, 3, 3}, TCase{dfTakeAndStop, 1, 1}, TCase{dfSkip, 0, 3}}) {
    TyrnRawHidHandleList list = List();
    int calls = 0;
    list.Enumerate([&](TyrnDeviceHandle&) {
      ++calls;
      return c.fAnswer;
    });
    EXPECT_EQ(list.Count(), c.fCount) << int(c.fAnswer);
    EXPECT_EQ(calls, c.fCalls) << int(c.fAnswer);
  }
}

TEST_F(RawHidTest, MissingLibraryRaises) {
  // With the library unavailable both the enumeration and a direct Open raise instead of returning
  // empty or false.
  fBackend->SetAvailable(false);
  TyrnRawHidHandleList list = List();
  EXPECT_THROW(list.Enumerate(), EyrnRawHidException);
  TyrnRawHidHandle handle(fBackend);
  EXPECT_THROW(handle.Open(), EyrnRawHidException);
}

TEST_F(RawHidTest, OpenFindsTheDeviceByIdentityAndFailsOnceUnplugged) {
  const int device = fBackend->AddDevice(Info("/dev/hidraw0", kSerial), fQueue);
  std::unique_ptr<TyrnRawHidHandle> handle = OpenFirst();
  EXPECT_TRUE(handle->IsOpen());
  handle->Close();
  EXPECT_FALSE(handle->IsOpen());
  fBackend->SetPresent(device, false);
  // The identity is no longer present, so Open fails and the handle stays closed.
  EXPECT_FALSE(handle->Open());
  EXPECT_FALSE(handle->IsOpen());
  // Plugged in again under another path: found by its identity.
  fBackend->AddDevice(Info("/dev/hidraw7", kSerial), fQueue);
  // Open looks the identity up again, so the new path /dev/hidraw7 is used, not the old
  // /dev/hidraw0.
  EXPECT_TRUE(handle->Open());
}

TEST_F(RawHidTest, ReadDropsTheReportIdAndCutsToTheRequestedCount) {
  fBackend->AddDevice(Info("/dev/hidraw0", kSerial), fQueue);
  std::unique_ptr<TyrnRawHidHandle> handle = OpenFirst();
  // 65 bytes holding 0 to 64: byte 0 is the report id, dropped by Read, so buffer[0] is 1 and
  // buffer[63] is 64.
  std::vector<std::uint8_t> report(65);
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
  fQueue->Queue(report);
  std::array<std::uint8_t, 64> buffer{};
  ASSERT_EQ(handle->Read(buffer, 200), 64);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[63], 64);
  // A longer report: only the requested count is copied.
  std::vector<std::uint8_t> longer(100, 0xAB);
  fQueue->Queue(longer);
  std::array<std::uint8_t, 70> big{};
  std::span<std::uint8_t> ten(big.data(), 10);
  // Ten bytes asked from a 100-byte report; big[10] still 0 shows nothing is written past the
  // span.
  EXPECT_EQ(handle->Read(ten, 200), 10);
  EXPECT_EQ(big[9], 0xAB);
  EXPECT_EQ(big[10], 0);
  // A report far longer than the transfer buffer is cut at 515 data bytes.
  fQueue->Queue(std::vector<std::uint8_t>(2000, 0x5A));
  std::vector<std::uint8_t> huge(1000, 0);
  // The handle reads into its 516-byte transfer buffer, the id byte and 515 data bytes, so 515
  // comes back though the caller offered 1000.
  EXPECT_EQ(handle->Read(huge, 200), 515);
  EXPECT_EQ(huge[514], 0x5A);
  EXPECT_EQ(huge[515], 0);
}

TEST_F(RawHidTest, ReadWithNothingPendingTimesOutWithMinusOne) {
  fBackend->AddDevice(Info("/dev/hidraw0", kSerial), fQueue);
  std::unique_ptr<TyrnRawHidHandle> handle = OpenFirst();
  std::array<std::uint8_t, 64> buffer{};
  const auto start = std::chrono::steady_clock::now();
  // The queue answers 0 after sleeping; the handle turns that time-out into -1, and the 25 ms
  // lower bound allows for timer slack on the 30 ms wait.
  EXPECT_EQ(handle->Read(buffer, 30), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST_F(RawHidTest, WritePutsReportIdZeroInFrontAndRefusesOversizedReports) {
  fBackend->AddDevice(Info("/dev/hidraw0", kSerial), fQueue);
  std::unique_ptr<TyrnRawHidHandle> handle = OpenFirst();
  std::array<std::uint8_t, 64> report{};
  report[0] = 3;
  report[1] = 0x05;
  // The count returned is the 64 data bytes, not the 65 bytes sent.
  EXPECT_EQ(handle->Write(report, 200), 64);
  const auto written = fQueue->Written();
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(written[0].size(), 65u);
  // Report id 0 is put in front, so the caller's first byte 3 moves to position 1.
  EXPECT_EQ(written[0][0], 0);
  EXPECT_EQ(written[0][1], 3);
  EXPECT_EQ(written[0][2], 0x05);
  std::vector<std::uint8_t> oversized(516, 1);
  // 516 data bytes exceed the 515 allowed: refused before anything reaches the device, as the
  // written count staying at 1 shows.
  EXPECT_EQ(handle->Write(oversized, 200), -1);
  EXPECT_EQ(fQueue->Written().size(), 1u);
}

TEST_F(RawHidTest, ClosedHandleReadsAndWritesMinusOne) {
  // A handle never opened answers -1 to reads and writes.
  TyrnRawHidHandle handle(fBackend);
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(handle.Read(buffer, 10), -1);
  EXPECT_EQ(handle.Write(buffer, 10), -1);
}

TEST_F(RawHidTest, UnpluggedDeviceFailsItsOpenReads) {
  const int device = fBackend->AddDevice(Info("/dev/hidraw0", kSerial), fQueue);
  std::unique_ptr<TyrnRawHidHandle> handle = OpenFirst();
  // Unplugged after opening: the open device checks presence on each call, so both fail with -1.
  fBackend->SetPresent(device, false);
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(handle->Read(buffer, 10), -1);
  EXPECT_EQ(handle->Write(buffer, 10), -1);
}

struct TSerialCase {
  std::string fText;
  bool fValid;
  TyrnKestovarSerial fParts;
};

TEST(KestovarSerialTest, ParsesTheFourFieldsAndRejectsEveryOtherForm) {
  const std::string m(yrnKestovarSerialMarker);
  // Field values are checked only for 34-character texts starting with the marker and "_", since
  // other texts are rejected before any field is read; e.g. the 33-character case fails the length
  // test.
  const TSerialCase cases[] = {
      {m + "_0001-0002-123456-654321", true, {1, 2, 123456, 654321}},
      {m + "_0001x0001y000042z000007", true, {1, 1, 42, 7}},  // separators are not looked at
      {m + "_0001-0002-123456-65432", false, {1, 2, 123456, 0}},  // 33 characters
      {m + "_0001-0002-123456-6543210", false, {}},                // 35 characters
      {"1234567890_0001-0002-123456-654321", false, {}},            // another marker
      {m + "-0001-0002-123456-654321", false, {}},                  // no "_" after the marker
      {m + "_0001-00x2-123456-654321", false, {1, 0, 0, 0}},        // stops at the model
      {m + "_0001-0002-+12345-654321", false, {1, 2, 0, 0}},        // digits only
      {m + "_0001-0002-123456- 54321", false, {1, 2, 123456, 0}},
      {"", false, {}},
  };
  for (const TSerialCase& c : cases) {
    TyrnKestovarSerial parts;
    EXPECT_EQ(yrnParseKestovarSerial(c.fText, parts), c.fValid) << c.fText;
    EXPECT_EQ(yrnIsKestovarSerial(c.fText), c.fValid) << c.fText;
    if (c.fText.size() == 34 && c.fText.compare(0, 11, m + "_") == 0) {
      EXPECT_EQ(parts.fDeviceClass, c.fParts.fDeviceClass) << c.fText;
      EXPECT_EQ(parts.fModel, c.fParts.fModel) << c.fText;
      EXPECT_EQ(parts.fSerialPart1, c.fParts.fSerialPart1) << c.fText;
      EXPECT_EQ(parts.fSerialPart2, c.fParts.fSerialPart2) << c.fText;
    }
  }
}

TEST_F(RawHidTest, HandleParseSetsTheSerialState) {
  fBackend->AddDevice(Info("/dev/hidraw0", kSerial), fQueue);
  // "0000" is not a serial string of the maker, but the handle is listed anyway; only parsing
  // fails.
  fBackend->AddDevice(Info("/dev/hidraw1", "0000"), fQueue);
  TyrnRawHidHandleList list = List();
  list.Enumerate();
  // Listed by path, so hidraw0 with kSerial is first and hidraw1 second.
  auto* good = dynamic_cast<TyrnRawHidHandleKestovar*>(list.Items(0));
  auto* bad = dynamic_cast<TyrnRawHidHandleKestovar*>(list.Items(1));
  ASSERT_NE(good, nullptr);
  ASSERT_NE(bad, nullptr);
  // The enumeration does not parse, so the state is 0 until ParseSerialNumber is called.
  EXPECT_EQ(good->SerialState(), 0);
  EXPECT_TRUE(good->ParseSerialNumber());
  EXPECT_EQ(good->SerialState(), 1);
  EXPECT_EQ(good->DeviceClass(), 1);
  EXPECT_EQ(good->Model(), 2);
  EXPECT_EQ(good->SerialPart1(), 123456);
  EXPECT_EQ(good->SerialPart2(), 654321);
  EXPECT_FALSE(bad->ParseSerialNumber());
  EXPECT_EQ(bad->SerialState(), 2);
}

TEST(RawHidIdentityTest, VendorProductAndSerialOrThePath) {
  TyrnHidDeviceInfo info;
  info.fPath = "/dev/hidraw4";
  info.fVendorId = 0x16C0;
  info.fProductId = 0x0480;
  // Without a serial string the identity falls back to the system path.
  EXPECT_EQ(yrnRawHidIdentity(info), "/dev/hidraw4");
  info.fSerialNumber = "abc";
  EXPECT_EQ(yrnRawHidIdentity(info), "16C0:0480:abc");
}

}  // namespace
}  // namespace yrn
