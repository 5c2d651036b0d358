/*
 * Tests of saving and loading the nick table file, each in a fresh temporary folder.
 * WriteCollection builds EAV collections by hand, with any version and any attribute types. This
 * reaches cases qtnNickTableSaveToFile cannot produce: another version, ids of the wrong type or
 * range, and unsanitised nicknames.
 */
#include "network/update/nick_table_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/store/eav_simple.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class NickTableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char lPattern[] = "/tmp/zelvo-nckt-XXXXXX";
    // mkdtemp fills in the X's of the array in place and returns null on failure, so fDir is taken
    // from the array afterwards.
    ASSERT_NE(::mkdtemp(lPattern), nullptr);
    fDir = lPattern;
    fPath = fDir / qtnNickTableFileName;
  }
  void TearDown() override { fs::remove_all(fDir); }

  // A collection written by hand: version and (attribute "1", attribute "2") rows.
  void WriteCollection(std::int32_t aVersion, const std::vector<std::pair<yrn::TyrnVariant, yrn::TyrnVariant>>& aRows) {
    // Attribute "1" holds the id and "2" the nickname, the layout the loader reads; each entity
    // takes the collection's next id.
    auto lCollection = yrn::TyrnEavCollectionSimple::Create();
    lCollection->SetVersion(aVersion);
    for (const auto& [lId, lNick] : aRows) {
      auto lEntity = yrn::TyrnEavEntitySimple::Create(lCollection->NewID());
      lEntity->SetAttribute("1", lId);
      lEntity->SetAttribute("2", lNick);
      lCollection->Add(lEntity);
    }
    lCollection->SaveToFile(fPath, 0);
  }

  fs::path fDir;
  fs::path fPath;
};

TEST_F(NickTableFile, RowsReadBackInOrder) {
  const TqtnNickTable lTable = {{17, "Anna"}, {3, ""}, {2000000000, "Zoë"}};
  qtnNickTableSaveToFile(lTable, fPath);
  // The stale row must not survive: loading replaces the table instead of appending to it.
  TqtnNickTable lRead = {{1, "stale"}};
  ASSERT_TRUE(qtnNickTableLoadFromFile(lRead, fPath));
  ASSERT_EQ(lRead.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lRead[i].RiderId, lTable[i].RiderId);
    EXPECT_EQ(lRead[i].Nickname, lTable[i].Nickname);
  }
  // The empty nickname leaves its attribute out.
  auto lCollection = yrn::TyrnEavCollectionSimple::Create();
  lCollection->LoadFromFile(fPath, 0);
  // The saved collection carries schema version 1.
  EXPECT_EQ(lCollection->GetVersion(), 1);
  EXPECT_EQ(lCollection->GetEntity(1)->IndexOfAttribute("2") < 0, true);
}

TEST_F(NickTableFile, OtherVersionMissingOrDamagedFileReadsFalseAndStays) {
  TqtnNickTable lTable = {{1, "kept"}};
  EXPECT_FALSE(qtnNickTableLoadFromFile(lTable, fPath));  // missing

  WriteCollection(2, {{std::int32_t{5}, "Five"}});
  // The size is taken before the load, so comparing it afterwards shows the refused file was left
  // as written.
  const auto lSize = fs::file_size(fPath);
  EXPECT_FALSE(qtnNickTableLoadFromFile(lTable, fPath));
  EXPECT_EQ(fs::file_size(fPath), lSize);

  // Text that is no collection must also read false without the file being deleted, and lTable
  // keeps its old row through all three failures.
  std::ofstream(fPath, std::ios::binary | std::ios::trunc) << "damaged nick table";
  EXPECT_FALSE(qtnNickTableLoadFromFile(lTable, fPath));
  EXPECT_TRUE(fs::exists(fPath));
  ASSERT_EQ(lTable.size(), 1u);
  EXPECT_EQ(lTable[0].Nickname, "kept");
}

TEST_F(NickTableFile, RowsFromTheFileAreSanitised) {
  // Ids 4294967296 (past 32 bits) and "x" (not an integer) drop their rows. The others keep their
  // ids, with nicknames cut to 32 bytes, stripped of control and override characters, and with
  // invalid UTF-8 replaced; for example, row 2 loses its two control bytes and keeps "[31m".
  WriteCollection(1, {{std::int32_t{1}, std::string(40, 'L')},
                      {std::int32_t{2}, "Ctl\x01\x1b[31m"},
                      {std::int32_t{3}, "bi\xe2\x80\xae" "di"},
                      {std::int32_t{4}, "bad\xc3("},
                      {std::int64_t{4294967296}, "Too big"},
                      {yrn::TyrnVariant("x"), "Text id"}});
  TqtnNickTable lTable;
  ASSERT_TRUE(qtnNickTableLoadFromFile(lTable, fPath));
  const TqtnNickTable lExpected = {
      {1, std::string(32, 'L')}, {2, "Ctl[31m"}, {3, "bidi"}, {4, "bad\xef\xbf\xbd("}};
  ASSERT_EQ(lTable.size(), lExpected.size());
  for (std::size_t i = 0; i < lTable.size(); ++i) {
    EXPECT_EQ(lTable[i].RiderId, lExpected[i].RiderId);
    EXPECT_EQ(lTable[i].Nickname, lExpected[i].Nickname);
  }
}

}  // namespace
}  // namespace qtn
