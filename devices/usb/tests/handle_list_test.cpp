// The handle list: find, merge order and callbacks, lists without a class.
#include <gtest/gtest.h>

#include "devices/usb/device.h"
#include "support/containers/list_range_error.h"

namespace yrn {
namespace {

// Counts TFakeHandle destructions; tests reset it just before the step they measure.
int gFreed = 0;

class TFakeHandle final : public TyrnDeviceHandle {
 public:
  // The id is the identity that Find and Merge compare.
  explicit TFakeHandle(std::string aId = {}) { fId = std::move(aId); }
  ~TFakeHandle() override {
    StopController();
    ++gFreed;
  }
  bool IsOpen() const override { return false; }
  bool Open() override { return false; }
  void Close() override {}
  std::int32_t Read(std::span<std::uint8_t>, std::int32_t) override { return -1; }
  std::int32_t Write(std::span<const std::uint8_t>, std::int32_t) override { return -1; }
  // Create gives a handle with an empty id, not a copy of this one's id.
  std::unique_ptr<TyrnDeviceHandle> Create() const override { return std::make_unique<TFakeHandle>(); }
};

// A list that "finds" the ids it is given.
class TFakeList final : public TyrnDeviceHandleList {
 public:
  explicit TFakeList(std::vector<std::string> aPresent = {}, bool aWithClass = true)
      : TyrnDeviceHandleList(aWithClass ? TyrnDeviceHandleClass([] { return std::make_unique<TFakeHandle>(); })
                                        : TyrnDeviceHandleClass()),
        fPresent(std::move(aPresent)) {}

 protected:
  // Follows the filter protocol: without a filter every candidate is taken; dfSkip drops the
  // candidate, freed at the end of its iteration; dfTakeAndStop adds it and ends the listing.
  void DoEnumerate(const TyrnDeviceFilter& aFilter) override {
    for (const std::string& id : fPresent) {
      auto handle = std::make_unique<TFakeHandle>(id);
      const TyrnDeviceFilterAnswer answer = aFilter ? aFilter(*handle) : dfTake;
      if (answer == dfSkip) continue;
      Add(std::move(handle));
      if (answer == dfTakeAndStop) return;
    }
  }

 private:
  std::vector<std::string> fPresent;
};

// Slots left empty after Merge moved their handles away show as "<empty>".
std::vector<std::string> Ids(const TyrnDeviceHandleList& aList) {
  std::vector<std::string> ids;
  for (std::int32_t i = 0; i < aList.Count(); ++i) {
    ids.push_back(aList.Items(i) != nullptr ? aList.Items(i)->Id() : "<empty>");
  }
  return ids;
}

TEST(HandleListTest, FindComparesIdentities) {
  TFakeList list({"a", "b", "b"});
  list.Enumerate();
  std::int32_t index = 7;
  // "b" is at both 1 and 2; Find reports the first match, 1.
  EXPECT_TRUE(list.Find(TFakeHandle("b"), index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find(TFakeHandle("c"), index));
  // Items checks both ends of the range and throws EyrnListRange.
  EXPECT_THROW(list.Items(3), EyrnListRange);
  EXPECT_THROW(list.Items(-1), EyrnListRange);
}

TEST(HandleListTest, MergeOfNewDevicesAddsThemReversedWithOneCallbackEach) {
  TFakeList target;
  std::vector<std::string> added;
  target.SetOnChanged([&](TyrnDeviceHandle& aHandle) { added.push_back(aHandle.Id()); });
  target.Add(std::make_unique<TFakeHandle>("old"));
  // Drops the callback caused by adding "old", so only the merge's callbacks are checked.
  added.clear();
  TFakeList other({"x", "y"});
  other.Enumerate();
  TyrnDeviceHandle* y = other.Items(1);
  // Merge walks the other list from its end, so x, y arrive as y, x after "old", each with one
  // OnChanged callback.
  target.Merge(other);
  EXPECT_EQ(Ids(target), (std::vector<std::string>{"old", "y", "x"}));
  EXPECT_EQ(added, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(target.Items(1), y);  // the very handle moved over
  // The moved handles leave null slots behind; the other list keeps its count of 2.
  EXPECT_EQ(Ids(other), (std::vector<std::string>{"<empty>", "<empty>"}));
}

TEST(HandleListTest, MergeOfKnownDevicesAddsNothingAndFreesTheDuplicatesWithTheirList) {
  TFakeList target({"a", "b"});
  target.Enumerate();
  TyrnDeviceHandle* a = target.Items(0);
  int callbacks = 0;
  target.SetOnChanged([&](TyrnDeviceHandle&) { ++callbacks; });
  gFreed = 0;
  {
    // Both identities are already in target, so the handles stay in other and are freed when the
    // block ends, giving gFreed 2.
    TFakeList other({"b", "a"});
    other.Enumerate();
    target.Merge(other);
    EXPECT_EQ(Ids(other), (std::vector<std::string>{"b", "a"}));
  }
  EXPECT_EQ(gFreed, 2);
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(Ids(target), (std::vector<std::string>{"a", "b"}));
  // Target keeps its own handle rather than the duplicate.
  EXPECT_EQ(target.Items(0), a);
}

TEST(HandleListTest, ListWithoutClassReceivesMergedHandlesButCannotEnumerate) {
  TFakeList target({"never"}, false);
  EXPECT_FALSE(target.HasHandleClass());
  // Without a class no new handle can be made, so NewHandle gives null.
  EXPECT_EQ(target.NewHandle(), nullptr);
  TFakeList other({"m"});
  other.Enumerate();
  target.Merge(other);
  EXPECT_EQ(Ids(target), std::vector<std::string>{"m"});
  target.Enumerate();  // no class: stays as it is
  EXPECT_EQ(Ids(target), std::vector<std::string>{"m"});
}

TEST(HandleListTest, EnumerateClearsFirstAndHonoursTheFilter) {
  TFakeList list({"a", "b", "c"});
  list.Enumerate();
  gFreed = 0;
  // "a" is made, skipped and freed; "b" is taken and ends the listing; "c" is never made.
  list.Enumerate([](TyrnDeviceHandle& aHandle) { return aHandle.Id() == "b" ? dfTakeAndStop : dfSkip; });
  EXPECT_EQ(gFreed, 3 + 1);  // the old three and the skipped candidate before the stop
  EXPECT_EQ(Ids(list), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace yrn
