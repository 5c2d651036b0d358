/*
 * Tests the on-disk format of TyrnEavCollectionSimple: a collection built in code must save to one
 * fixed byte sequence, and loading those bytes must give back the same counters, entity order,
 * IDs, names, value kinds and texts. The damaged-input tests (truncated, trailing bytes, bad tags,
 * huge or negative counts, unsavable values, missing file) check both the exception raised and
 * that the collection or file on disk is left as it was. Describe turns a collection into text so
 * that one string comparison covers everything a load must restore. Each test runs in its own
 * temporary directory from the EavFile fixture, and one test forks a child that is killed partway
 * through a save.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/var_codec.h"
#include "support/store/eav_simple.h"

namespace yrn {
namespace {

using TBytes = std::vector<std::uint8_t>;

// The golden file, item by item as the layout gives it: each item is one
// tagged variant, its first byte the tag.
std::vector<TBytes> GoldenItems() {
  // Shared by every attribute: in the golden layout each name and value item is followed by this
  // two-byte item.
  const TBytes flag = {0x03, 0x00};
  // Items are in file order: three header items, then for each entity its ID, its attribute count
  // and a name, value, flag triple per attribute. Attributes are listed in yrnEavCompareNames
  // order ("0" < "10" < "2" < "B" < "d" < "E"), not in the order GoldenCollection sets them.
  return {
      {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0},           // version 2
      {0x00, 0x01, 0, 0, 0, 0x01, 0, 0, 0},        // next ID 4294967297
      {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0},           // two entities
      {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0},           // ID 1
      {0x00, 0x06, 0, 0, 0, 0, 0, 0, 0},           // six attributes
      {0x02, 0x01, 0, 0, 0, '0'},                  // "0"
      {0x02, 0x02, 0, 0, 0, '1', '2'},             //   text "12"
      flag,
      {0x02, 0x02, 0, 0, 0, '1', '0'},             // "10"
      {0x00, 0x05, 0, 0, 0, 0, 0, 0, 0},           //   integer 5
      flag,
      {0x02, 0x01, 0, 0, 0, '2'},                  // "2"
      {0x01, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F},        //   double 0.5
      flag,
      {0x02, 0x01, 0, 0, 0, 'B'},                  // "B"
      {0x03, 0x01},                                //   true
      flag,
      {0x02, 0x01, 0, 0, 0, 'd'},                  // "d"
      {0x04, 0, 0, 0, 0, 0, 0, 0x04, 0x40},        //   date-time 2.5
      flag,
      {0x02, 0x01, 0, 0, 0, 'E'},                  // "E"
      {0x05, 0x39, 0x30, 0, 0, 0, 0, 0, 0},        //   currency 1.2345
      flag,
      {0x00, 0x00, 0, 0, 0, 0x01, 0, 0, 0},        // ID 4294967296
      {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0},           // one attribute
      {0x02, 0x04, 0, 0, 0, 'N', 'a', 'm', 'e'},   // "Name"
      {0x02, 0x02, 0, 0, 0, 0xC3, 0x84},           //   "Ä"
      flag,
  };
}

// Joins the items into one buffer; when aTagOffsets is given it also collects the offset where
// each item starts, which EveryTagByteSetToNoTagFails uses to reach every tag byte.
TBytes Golden(std::vector<std::size_t>* aTagOffsets = nullptr) {
  TBytes bytes;
  for (const TBytes& item : GoldenItems()) {
    // Taken before the item is appended, so the offset points at that item's tag byte.
    if (aTagOffsets != nullptr) aTagOffsets->push_back(bytes.size());
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  return bytes;
}

std::shared_ptr<TyrnEavCollectionSimple> GoldenCollection() {
  auto c = TyrnEavCollectionSimple::Create();
  c->SetVersion(2);
  // Two NewID calls advance the counter from yrnEavFirstNextID, 4294967295, to the 4294967297 that
  // the golden header and kGoldenLoaded expect.
  c->NewID();
  c->NewID();
  auto first = TyrnEavEntitySimple::Create(1);
  // Set in reverse name order, so matching the golden bytes shows the save writes attributes
  // sorted by name.
  first->SetAttribute("E", TyrnVariant::CurrencyScaled(12345));
  first->SetAttribute("d", TyrnVariant::DateTime(2.5));
  first->SetAttribute("B", TyrnVariant(true));
  // A single-precision value; kGoldenLoaded expects it back as a double (kind 11), and the re-save
  // in the round-trip test must still give the golden bytes.
  first->SetAttribute("2", TyrnVariant(0.5f));
  first->SetAttribute("10", TyrnVariant(std::int32_t{5}));
  first->SetAttribute("0", TyrnVariant("12"));
  c->Add(first);
  // 2^32 needs the high half of the 64-bit ID, which the golden ID item for this entity carries.
  auto second = TyrnEavEntitySimple::Create(4294967296);
  second->SetAttribute("Name", TyrnVariant("\xC3\x84"));
  c->Add(second);
  return c;
}

// Everything a load must give back: counters, order, IDs, names, values.
std::string Describe(TyrnEavCollectionSimple& aCollection) {
  // Kind is written as a number next to the text, so a value that loads with the right text but
  // the wrong kind still fails the comparison.
  std::string text = "v" + std::to_string(aCollection.GetVersion()) + " n" +
                     std::to_string(aCollection.GetNextID()) + "\n";
  for (std::int32_t i = 0; i < aCollection.Count(); ++i) {
    const auto e = aCollection.GetEntity(i);
    text += e->GetIDText() + ":";
    for (std::int32_t k = 0; k < e->AttributeCount(); ++k) {
      const TyrnVariant v = e->AttributeValue(k);
      text += " " + e->AttributeName(k) + "=" + std::to_string(static_cast<int>(v.Kind())) + "/" + v.AsText();
    }
    text += "\n";
  }
  return text;
}

// The golden collection after loading: integers as Int64 (kind 5), the
// single as a double (kind 11).
const std::string kGoldenLoaded =
    "v2 n4294967297\n"
    "1: 0=15/12 10=5/5 2=11/0.5 B=14/True d=13/2.5 E=12/1.2345\n"
    "4294967296: Name=15/\xC3\x84\n";

// Gives each test a fresh directory under /tmp and removes it with everything in it afterwards, so
// file tests never see each other's files.
class EavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/zelvo-eav-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }
  std::filesystem::path fDir;
};

TEST_F(EavFile, SavingGivesTheGoldenFileAndLoadingGivesTheCollectionBack) {
  const auto path = fDir / "zelvo.data";
  auto c = GoldenCollection();
  c->SaveToFile(path, 0);
  EXPECT_FALSE(c->IsModified());
  EXPECT_EQ(yrnReadWholeFile(path), Golden());
  TyrnEavCollectionSimple loaded;
  // Set first so that the check after loading shows LoadFromFile clears the modified flag.
  loaded.SetModified(true);
  loaded.LoadFromFile(path, 0);
  EXPECT_FALSE(loaded.IsModified());
  EXPECT_EQ(Describe(loaded), kGoldenLoaded);
  // Saved again, the loaded collection gives the same bytes.
  TyrnMemoryStream again;
  // The loaded values now have other kinds (Int64, double), yet saving them must give exactly the
  // golden bytes again.
  loaded.SaveToStream(again, 0);
  EXPECT_EQ(again.Data(), Golden());
}

TEST_F(EavFile, EmptyCollectionIs27Bytes) {
  TyrnEavCollectionSimple c;
  TyrnMemoryStream stream;
  c.SaveToStream(stream, 0);
  // Three nine-byte header items: version 0, next ID yrnEavFirstNextID, entity count 0.
  const TBytes expected = {0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                           0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                           0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(stream.Data(), expected);
  TyrnMemoryStream nothing;
  c.SaveToStream(nothing, 1);
  EXPECT_TRUE(nothing.Data().empty());
}

TEST_F(EavFile, HeaderItemsOfOtherKindsAreConvertedAndDuplicatesKeepTheLastValue) {
  // Shows that a name found again in any case ("A" after "a") keeps the stored spelling but takes
  // the later value, that the integer name 7 becomes text and sorts before "a", and that an empty
  // text value removes its attribute.
  TBytes bytes = {0x02, 0x01, 0, 0, 0, '2',           // version as the text "2"
                  0x00, 0x10, 0, 0, 0, 0, 0, 0, 0,    // next ID 16
                  0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,    // two entities
                  0x00, 0x05, 0, 0, 0, 0, 0, 0, 0,    // ID 5
                  0x00, 0x03, 0, 0, 0, 0, 0, 0, 0,    // three attributes
                  0x02, 0x01, 0, 0, 0, 'a', 0x02, 0x01, 0, 0, 0, 'x', 0x03, 0x00,
                  0x02, 0x01, 0, 0, 0, 'A', 0x02, 0x01, 0, 0, 0, 'y', 0x03, 0x01,
                  0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00,  // name 7
                  0x00, 0x05, 0, 0, 0, 0, 0, 0, 0,    // ID 5 again: not tested on load
                  0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,
                  0x02, 0x01, 0, 0, 0, 'a', 0x02, 0x01, 0, 0, 0, 'x', 0x03, 0x00,
                  0x02, 0x01, 0, 0, 0, 'a', 0x02, 0x00, 0, 0, 0, 0x03, 0x00};  // empty: removes
  TyrnMemoryStream stream(bytes);
  TyrnEavCollectionSimple c;
  c.LoadFromStream(stream, 0);
  EXPECT_EQ(Describe(c), "v2 n16\n5: 7=5/1 a=15/y\n5:\n");
}

// Every proper prefix of the golden file, from empty to one byte short, must raise EyrnIo and
// leave entity 99 as the only content, showing that a load takes nothing over unless the whole
// file was read.
TEST_F(EavFile, FileCutAtEveryOffsetFailsAndKeepsTheCollection) {
  const TBytes golden = Golden();
  TyrnEavCollectionSimple c;
  c.Add(TyrnEavEntitySimple::Create(99));
  const std::string before = Describe(c);
  for (std::size_t cut = 0; cut < golden.size(); ++cut) {
    TyrnMemoryStream stream(TBytes(golden.begin(), golden.begin() + static_cast<long>(cut)));
    EXPECT_THROW(c.LoadFromStream(stream, 0), EyrnIo) << cut;
    // ASSERT stops at the first offset that changed the collection; later cuts would compare
    // against a state that is no longer the one before.
    ASSERT_EQ(Describe(c), before) << cut;
  }
  // The same through the file reader.
  const auto path = fDir / "cut.data";
  // The same check through LoadFromFile, with a 100-byte prefix written to disk.
  yrnSafeReplaceFile(path, TBytes(golden.begin(), golden.begin() + 100));
  EXPECT_THROW(c.LoadFromFile(path, 0), EyrnIo);
  EXPECT_EQ(Describe(c), before);
}

// Lowering the entity count to 1 leaves the second entity as unread bytes; appending one byte does
// the same with the whole file. Both must be refused and leave the collection as it was.
TEST_F(EavFile, FileMustEndWithItsLastEntity) {
  const TBytes golden = Golden();
  // Byte 19 is the low byte of the entity count (tag at 18).
  ASSERT_EQ(golden[18], 0x00);
  // The first two header items take nine bytes each, so the count item starts at offset 18; these
  // checks guard that layout before byte 19 is changed.
  ASSERT_EQ(golden[19], 0x02);
  TBytes lowered = golden;
  lowered[19] = 0x01;
  TBytes appended = golden;
  appended.push_back(0x00);
  const auto path = fDir / "damaged.data";
  TyrnEavCollectionSimple c;
  c.Add(TyrnEavEntitySimple::Create(99));
  const std::string before = Describe(c);
  for (const TBytes& bytes : {lowered, appended}) {
    yrnSafeReplaceFile(path, bytes);
    try {
      c.LoadFromFile(path, 0);
      ADD_FAILURE() << "a file with bytes after its last entity loaded";
    } catch (const EyrnIo& e) {
      EXPECT_NE(std::string(e.what()).find("bytes after the last entity"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Describe(c), before);
  }
  // The whole file loads.
  yrnSafeReplaceFile(path, golden);
  // The intact file replaces entity 99 with the two golden entities.
  c.LoadFromFile(path, 0);
  EXPECT_EQ(c.Count(), 2);
}

TEST_F(EavFile, EveryTagByteSetToNoTagFails) {
  std::vector<std::size_t> tags;
  const TBytes golden = Golden(&tags);
  TyrnEavCollectionSimple c;
  for (const std::size_t at : tags) {
    // The golden items use tags 0 to 5 only, so every value from 6 up must be refused with the
    // exact message, at every item position.
    for (int tag = 6; tag <= 255; ++tag) {
      TBytes bytes = golden;
      bytes[at] = static_cast<std::uint8_t>(tag);
      TyrnMemoryStream stream(bytes);
      try {
        c.LoadFromStream(stream, 0);
        ADD_FAILURE() << at << " " << tag;
      } catch (const EyrnIo& e) {
        ASSERT_STREQ(e.what(), "yrnVarToStream: invalid data type") << at << " " << tag;
      }
    }
  }
  // No attempt took content over, so the collection is still empty.
  EXPECT_EQ(c.Count(), 0);
}

TEST_F(EavFile, HostileCountsAreRefusedBeforeAllocating) {
  // Each input declares a count or name length far beyond the bytes that follow; the test checks
  // only that the load raises EyrnIo.
  const TBytes hugeEntities = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                               0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  const TBytes hugeAttributes = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0,
                                 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  const TBytes hugeName = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                           0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0,
                           0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xF0, 0xFF, 0xFF, 0x7F, 'a'};
  const TBytes countTooBig = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x00, 0, 0, 0, 0, 0x01, 0, 0, 0};  // 2^32 entities: no Int32
  for (const TBytes* bytes : {&hugeEntities, &hugeAttributes, &hugeName, &countTooBig}) {
    TyrnMemoryStream stream(*bytes);
    TyrnEavCollectionSimple c;
    EXPECT_THROW(c.LoadFromStream(stream, 0), EyrnIo);
  }
  // Counts of 0 and below read nothing more.
  const TBytes negative = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                           0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  TyrnMemoryStream stream(negative);
  TyrnEavCollectionSimple c;
  c.LoadFromStream(stream, 0);
  EXPECT_EQ(c.Count(), 0);
}

TEST_F(EavFile, SavingANullAttributeFailsAndKeepsTheOldFile) {
  const auto path = fDir / "zelvo.data";
  auto c = GoldenCollection();
  c->SaveToFile(path, 0);
  // Get returns the stored entity, so this change reaches the collection and the next save meets a
  // value it cannot write.
  c->Get(1)->SetAttribute("zz", TyrnVariant::Null());
  // Set explicitly so the check below shows the failed save left the flag as it was.
  c->SetModified(true);
  try {
    c->SaveToFile(path, 0);
    ADD_FAILURE();
  } catch (const EyrnIo& e) {
    EXPECT_STREQ(e.what(), "yrnVarToStream: invalid data type");
  }
  EXPECT_TRUE(c->IsModified());
  EXPECT_EQ(yrnReadWholeFile(path), Golden());
  // Only the data file remains: the failed save left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fDir), {}), 1);
}

TEST_F(EavFile, MissingFileRaisesTheStreamError) {
  TyrnEavCollectionSimple c;
  const auto path = fDir / "none.data";
  try {
    c.LoadFromFile(path, 0);
    ADD_FAILURE();
  } catch (const EyrnStreamError& e) {
    // The message names the path and ends with a code after two spaces.
    EXPECT_EQ(std::string(e.what()), "Cannot open " + path.string() + ".  2");
  }
}

// An entity that kills its process while the file is being written.
class TKillingEntity final : public IyrnEavEntity {
 public:
  // A fake entity that reports ten attributes; asking for the value at index 5 kills the process,
  // so a save dies partway through writing this entity.
  IyrnEavEntityPtr Clone() const override { return nullptr; }
  void CopyTo(IyrnEavEntity&) const override {}
  void DeleteAttribute(const std::string&) override {}
  void DeleteAttributeAt(std::int32_t) override {}
  void ClearAttributes() override {}
  std::int64_t GetID() const override { return 1'000'000; }
  void SetID(std::int64_t) override {}
  std::string GetIDText() const override { return "1000000"; }
  TyrnVariant GetAttribute(const std::string&) const override { return {}; }
  void SetAttribute(const std::string&, const TyrnVariant&) override {}
  std::int32_t AttributeCount() const override { return 10; }
  std::string AttributeName(std::int32_t aIndex) const override { return std::to_string(aIndex); }
  std::int32_t IndexOfAttribute(const std::string&) const override { return -1; }
  TyrnVariant AttributeValue(std::int32_t aIndex) const override {
    // SIGKILL cannot be caught or handled, so no cleanup code runs, as in a crash.
    if (aIndex == 5) ::raise(SIGKILL);
    return TyrnVariant(1);
  }
  bool AttributeFlag(std::int32_t) const override { return false; }
  TyrnVariant GetAttributeDef(const std::string&, const TyrnVariant& aDefault) const override { return aDefault; }
};

TEST_F(EavFile, SaveKilledHalfwayLeavesThePreviousFileLoadable) {
  const auto path = fDir / "zelvo.data";
  GoldenCollection()->SaveToFile(path, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TyrnEavCollectionSimple big;
    // Fifty thousand text attributes make the write run well past yrnEavFileWriteBuffer, so the
    // save is deep into its output before the killing entity is reached.
    for (std::int64_t id = 1; id <= 5000; ++id) {
      auto e = TyrnEavEntitySimple::Create(id);
      for (int k = 0; k < 10; ++k) e->SetAttribute(std::to_string(k), TyrnVariant("some text value"));
      big.AddUnchecked(e);
    }
    // Its ID, 1000000, is above every other ID, so it is written last.
    big.AddUnchecked(std::make_shared<TKillingEntity>());
    big.SaveToFile(path, 0);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A signal, not a normal exit, shows the child died inside SaveToFile and never reached _exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The interrupted save did not touch the old file: it still holds the golden bytes and loads to
  // the golden description.
  EXPECT_EQ(yrnReadWholeFile(path), Golden());
  TyrnEavCollectionSimple loaded;
  loaded.LoadFromFile(path, 0);
  EXPECT_EQ(Describe(loaded), kGoldenLoaded);
}

}  // namespace
}  // namespace yrn
