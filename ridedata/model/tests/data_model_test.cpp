/*
 * Tests TqtnMainData against a real folder tree made under a fresh temporary root, with the data
 * file and its neighbours checked through their bytes, inode numbers, modes and the recursive
 * listing of the data folder. Opening a current file must not rewrite it; a schema-1 file is
 * upgraded through TqtnDatabaseUpgrader, saved at once and kept as a copy; a newer schema is
 * refused untouched; and any damaged file is moved aside while defaults are written. Further tests
 * cover the start-up rider fallback, the case-insensitive login index, rider and device selection,
 * the configuration callback and saves killed at random. The process-wide conversion results are
 * reset around each test because an upgrade writes them.
 */
#include "ridedata/model/data_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ridedata/model/data_upgrades.h"
#include "ridedata/model/entity_access.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/io/testing/save_kill.h"
#include "support/store/eav_simple.h"

namespace fs = std::filesystem;

namespace qtn {
namespace {

using TBytes = std::vector<std::uint8_t>;

yrn::IyrnEavEntityPtr Entity(std::int64_t aId, std::string_view aType) {
  return qtnDataNewEntity(aId, aType);
}

// The rider entity gets both the collection ID aId and type "12"; the record's own ID is set as
// well so that WriteEntity agrees with the entity.
yrn::IyrnEavEntityPtr UserEntity(std::int64_t aId, std::string_view aSignIn,
                                 std::string_view aPassword = {}) {
  TqtnDataUser u;
  u.Defaults("Rider");
  u.ID = aId;
  u.SignInName = aSignIn;
  u.Password = aPassword;
  auto e = Entity(aId, "12");
  u.WriteEntity(e);
  return e;
}

class MainData : public ::testing::Test {
 public:
  // mkdtemp rewrites the XXXXXX in place, so pattern holds the created folder afterwards; the data
  // folder and file names come from fFolders, not from fRoot directly.
  void SetUp() override {
    char pattern[] = "/tmp/data_model_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    fs::create_directories(fRoot / "program");
    fFolders.Initialize(true, fRoot / "program" / "zelvo", fRoot / "usertemp");
    fData = fFolders.DataDirectory();
    fFile = fData / "zelvo.data";
    // Cleared because the results record is process-wide and an earlier test's upgrade would
    // otherwise leak into this one.
    qtnConversionResults() = TqtnConversionResults{};
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(fRoot, ec);
    qtnConversionResults() = TqtnConversionResults{};
  }

  // Writes a collection as the data file.
  void WriteFile(yrn::IyrnEavCollection& aCollection) { aCollection.SaveToFile(fFile, 0); }
  // Writes raw bytes, which lets the damage tests place content that SaveToFile could never
  // produce.
  void WriteBytes(const TBytes& aBytes) { yrn::yrnSafeReplaceFile(fFile, aBytes); }
  TBytes FileBytes(const fs::path& aFile) const { return yrn::yrnReadWholeFile(aFile); }
  std::shared_ptr<yrn::TyrnEavCollectionSimple> LoadFile() const {
    auto c = yrn::TyrnEavCollectionSimple::Create();
    c->LoadFromFile(fFile, 0);
    return c;
  }
  // The names in the data folder (recursively, relative).
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fData))
      names.insert(fs::relative(entry.path(), fData).string());
    return names;
  }
  // A failed stat leaves st zeroed and gives inode 0; comparing inodes before and after Open shows
  // whether the file was replaced even when its bytes come out the same.
  static ino_t Inode(const fs::path& aFile) {
    struct stat st {};
    ::stat(aFile.c_str(), &st);
    return st.st_ino;
  }
  // A valid schema-2 file: configuration, Guest and one more rider.
  std::shared_ptr<yrn::TyrnEavCollectionSimple> SchemaTwo() {
    auto c = yrn::TyrnEavCollectionSimple::Create();
    qtnDataDefaultDatabase(*c);
    c->SetVersion(2);
    c->Add(UserEntity(c->NewID(), "rider@example.org", "hash"));
    return c;
  }
  // The bytes of a valid schema-2 file of four entities (configuration,
  // Guest and two riders); its entity count's low byte is at offset 19.
  TBytes FourEntities() {
    auto c = SchemaTwo();
    c->Add(UserEntity(c->NewID(), "second@example.org", "hash"));
    WriteFile(*c);
    TBytes bytes = FileBytes(fFile);
    // These two checks pin the layout the count cases rely on: lowering byte 19 by one gives a
    // count of 3, by three a count of 1, while four entities remain.
    EXPECT_EQ(bytes[18], 0x00);
    EXPECT_EQ(bytes[19], 0x04);
    return bytes;
  }
  // Checks that the model holds exactly the default content.
  void ExpectDefaultContent(TqtnMainData& aData) {
    const auto& c = aData.Collection();
    EXPECT_EQ(c->Count(), 2);
    EXPECT_EQ(c->GetVersion(), 2);
    const auto config = c->Get(1);
    EXPECT_EQ(qtnReadText(config, "0"), "1");
    EXPECT_EQ(qtnReadInt64(config, "3", 0), 2);
    EXPECT_EQ(config->AttributeCount(), 2);
    EXPECT_EQ(qtnReadText(c->Get(2), "0"), "12");
    EXPECT_EQ(aData.User().ID, 2);
    EXPECT_EQ(aData.User().Login.AsString(), "Guest");
    EXPECT_TRUE(aData.IsFirstRun());
  }

  fs::path fRoot, fData, fFile;
  TqtnFolders fFolders;
  TqtnDatabaseUpgrader fUpgrader;
};

// Without a file, Open builds the defaults in memory only; the first Save creates the file, and
// the listing shows it left no copy or temporary file.
TEST_F(MainData, NoFileGivesTheDefaultsAndWritesNothingUntilSave) {
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  ExpectDefaultContent(data);
  EXPECT_FALSE(data.WasReset());
  EXPECT_FALSE(data.DataFileExists());
  EXPECT_EQ(data.DataFileName(), fFile);

  data.Save();
  ASSERT_TRUE(fs::exists(fFile));
  EXPECT_FALSE(data.IsModified());
  TqtnMainData again(fFolders);
  again.Open(&fUpgrader);
  ExpectDefaultContent(again);
  EXPECT_EQ(Names(), (std::set<std::string>{"zelvo.data"}));
}

// A current-schema file must keep its inode and bytes through Open and get no upgrade copy.
TEST_F(MainData, SchemaTwoFileIsNotSavedByOpen) {
  auto c = SchemaTwo();
  WriteFile(*c);
  const TBytes before = FileBytes(fFile);
  const ino_t inode = Inode(fFile);
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  EXPECT_EQ(data.Collection()->Count(), 3);
  EXPECT_EQ(Inode(fFile), inode);
  EXPECT_EQ(FileBytes(fFile), before);
  EXPECT_EQ(Names(), (std::set<std::string>{"zelvo.data"}));
  EXPECT_TRUE(data.UpgradeBackupFile().empty());
}

// The configuration names start-up rider 4294967296 and keeps the identity under "157", "158" and
// "159"; the four riders straddle the 32-bit boundary to check that no ID is cut.
TEST_F(MainData, SchemaOneFileIsUpgradedKeepingEveryRiderAndACopy) {
  auto c = yrn::TyrnEavCollectionSimple::Create();
  c->SetVersion(1);
  auto config = Entity(1, "1");
  qtnWriteInt(config, "3", 4294967296);
  qtnWriteText(config, "157", "rider@example.org");
  qtnWriteText(config, "158", "Nick");
  qtnWriteInt(config, "159", 77);
  c->Add(config);
  for (std::int64_t id : {std::int64_t{2}, std::int64_t{4294967296}, std::int64_t{4294967297},
                          std::int64_t{4294967298}}) {
    auto user = Entity(id, "12");
    // Key "13" holds the schema-1 login: rider 4294967296 gets "User6" since 4294967296 % 10 is 6,
    // which is the OldLogin expected below.
    qtnWriteText(user, "13", "User" + std::to_string(id % 10));
    // Ftp is 100 plus the ID's last digit, e.g. 106 for rider 4294967296, so each rider's value
    // can be told apart after the upgrade.
    qtnWriteInt(user, "23", 100 + id % 10);
    c->Add(user);
  }
  WriteFile(*c);
  const TBytes original = FileBytes(fFile);

  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  EXPECT_FALSE(data.WasReset());
  EXPECT_EQ(data.User().ID, 4294967296);
  EXPECT_EQ(data.User().SignInName, "rider@example.org");
  EXPECT_EQ(data.User().NetId, 77);
  EXPECT_EQ(data.User().Login.AsString(), "Nick");
  EXPECT_TRUE(qtnConversionResults().Converted);
  EXPECT_EQ(qtnConversionResults().OldLogin, "User6");

  // Saved at once, every rider kept, the old file kept beside it.
  auto saved = LoadFile();
  EXPECT_EQ(saved->GetVersion(), 2);
  // Five entities: the configuration and the four riders, none dropped by the conversion.
  EXPECT_EQ(saved->Count(), 5);
  for (std::int64_t id : {std::int64_t{2}, std::int64_t{4294967296}, std::int64_t{4294967297},
                          std::int64_t{4294967298}})
    EXPECT_EQ(TqtnDataUser::ReadEntity(saved->Get(id)).Ftp, 100 + id % 10) << id;
  // The copy is named after the data file plus ".v1.bak" and must hold the schema-1 bytes exactly.
  EXPECT_EQ(data.UpgradeBackupFile(), fData / "zelvo.data.v1.bak");
  EXPECT_EQ(FileBytes(fData / "zelvo.data.v1.bak"), original);
  EXPECT_FALSE(data.IsModified());

  // Opening the upgraded file again neither saves nor copies.
  const ino_t inode = Inode(fFile);
  TqtnMainData again(fFolders);
  again.Open(&fUpgrader);
  EXPECT_EQ(Inode(fFile), inode);
  EXPECT_EQ(Names(), (std::set<std::string>{"zelvo.data", "zelvo.data.v1.bak"}));
}

// A copy already under the ".v1.bak" name keeps its bytes {1, 2, 3}; the new copy goes to another
// name. With no "159" in the configuration no rider needs to receive an identity, so the step
// succeeds with no rider at all.
TEST_F(MainData, ExistingCopyOfAnOlderFileIsNotReplaced) {
  const TBytes earlier = {1, 2, 3};
  yrn::yrnSafeReplaceFile(fData / "zelvo.data.v1.bak", earlier);
  auto c = yrn::TyrnEavCollectionSimple::Create();
  c->SetVersion(1);
  auto config = Entity(1, "1");
  qtnWriteInt(config, "3", 2);
  c->Add(config);
  WriteFile(*c);
  const TBytes original = FileBytes(fFile);
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  EXPECT_EQ(FileBytes(fData / "zelvo.data.v1.bak"), earlier);
  EXPECT_EQ(FileBytes(data.UpgradeBackupFile()), original);
  EXPECT_NE(data.UpgradeBackupFile(), fData / "zelvo.data.v1.bak");
}

// The upgrader handles only schema 1 to 2, so version 3 is refused rather than treated as damage:
// WasReset stays false and the file keeps its inode and bytes.
TEST_F(MainData, NewerSchemaIsRefusedAndLeftUntouched) {
  auto c = SchemaTwo();
  c->SetVersion(3);
  WriteFile(*c);
  const TBytes before = FileBytes(fFile);
  const ino_t inode = Inode(fFile);
  TqtnMainData data(fFolders);
  try {
    data.Open(&fUpgrader);
    FAIL() << "a newer file was opened";
  } catch (const EqtnDataFileTooNew& e) {
    EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos);
  }
  // After a refused open the model also refuses to save or write the configuration, so the newer
  // file cannot be overwritten later.
  EXPECT_THROW(data.Save(), EqtnDataFileTooNew);
  EXPECT_THROW(data.WriteConfig(TqtnDataConfig{}), std::runtime_error);
  EXPECT_EQ(Inode(fFile), inode);
  EXPECT_EQ(FileBytes(fFile), before);
  EXPECT_EQ(Names(), (std::set<std::string>{"zelvo.data"}));
  EXPECT_FALSE(data.WasReset());
}

// Every way the file can be beyond use: it is moved aside untouched, the
// defaults are written in its place and nothing else in the data folder
// changes.
TEST_F(MainData, DamagedFileIsKeptAsideAndDefaultsWritten) {
  // Each case produces the damaged bytes for one pass of the loop below.
  struct Case {
    const char* What;
    std::function<TBytes(MainData&)> Make;
  };
  const auto valid = [](MainData& aTest) {
    auto c = aTest.SchemaTwo();
    aTest.WriteFile(*c);
    return aTest.FileBytes(aTest.fFile);
  };
  // Builds a valid schema-2 collection, alters it in memory and saves it, so the file is
  // well-formed as bytes while its content is invalid.
  const auto spoilt = [](std::function<void(yrn::TyrnEavCollectionSimple&)> aSpoil) {
    return [aSpoil](MainData& aTest) {
      auto c = aTest.SchemaTwo();
      aSpoil(*c);
      aTest.WriteFile(*c);
      return aTest.FileBytes(aTest.fFile);
    };
  };
  const Case cases[] = {
      {"truncated",
       [&](MainData& aTest) {
         TBytes bytes = valid(aTest);
         bytes.resize(bytes.size() / 2);
         return bytes;
       }},
      {"empty", [](MainData&) { return TBytes{}; }},
      {"garbage", [](MainData&) { return TBytes{0xFF, 0x13, 0x37, 0x00, 0x42}; }},
      {"version 0", spoilt([](yrn::TyrnEavCollectionSimple& c) { c.SetVersion(0); })},
      {"no configuration", spoilt([](yrn::TyrnEavCollectionSimple& c) { c.Delete(1); })},
      {"login over 32 bytes",
       spoilt([](yrn::TyrnEavCollectionSimple& c) {
         c.Get(2)->SetAttribute("158", yrn::TyrnVariant(std::string(33, 'a')));
       })},
      {"text for a number",
       spoilt([](yrn::TyrnEavCollectionSimple& c) {
         c.Get(2)->SetAttribute("19", yrn::TyrnVariant("heavy"));
       })},
      // Byte 19 is the low byte of the entity count (four entities).
      {"entity count lowered by one",
       [&](MainData& aTest) {
         TBytes bytes = aTest.FourEntities();
         bytes[19] -= 1;
         return bytes;
       }},
      {"entity count lowered by three",
       [&](MainData& aTest) {
         TBytes bytes = aTest.FourEntities();
         bytes[19] -= 3;
         return bytes;
       }},
      {"a byte appended",
       [&](MainData& aTest) {
         TBytes bytes = valid(aTest);
         bytes.push_back(0x00);
         return bytes;
       }},
      {"schema 1 whose start-up rider is missing",
       spoilt([](yrn::TyrnEavCollectionSimple& c) {
         c.SetVersion(1);
         c.Get(1)->SetAttribute("3", yrn::TyrnVariant(std::int64_t{99}));
         c.Get(1)->SetAttribute("159", yrn::TyrnVariant(std::int64_t{5}));
       })},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::error_code ec;
    // Each pass rebuilds the data folder with an unrelated workouts file and a performance file
    // under users, to show that a reset touches only the data file.
    fs::remove_all(fData, ec);
    fs::create_directories(fData / "users" / "0000000005" / "segperf");
    std::ofstream(fData / "workouts.vst") << "workouts";
    std::ofstream(fData / "users" / "0000000005" / "segperf" / "a.spf") << "perf";
    const TBytes damaged = k.Make(*this);
    WriteBytes(damaged);

    TqtnMainData data(fFolders);
    data.Open(&fUpgrader);
    EXPECT_TRUE(data.WasReset());
    ExpectDefaultContent(data);
    EXPECT_FALSE(data.IsModified());

    // The defaults are on disk.
    auto saved = LoadFile();
    EXPECT_EQ(saved->GetVersion(), 2);
    EXPECT_EQ(saved->Count(), 2);
    // The damaged file is kept, byte for byte.
    const fs::path aside = data.DamagedFileKeptAs();
    EXPECT_EQ(aside.parent_path(), fData);
    // rfind with position 0 matches only at the start, so this tests the name's prefix.
    EXPECT_EQ(aside.filename().string().rfind("zelvo.data.corrupt-", 0), 0u) << aside;
    EXPECT_EQ(FileBytes(aside), damaged);
    // Nothing else changed.
    EXPECT_EQ(Names(), (std::set<std::string>{"zelvo.data", aside.filename().string(), "workouts.vst",
                                              "users", "users/0000000005",
                                              "users/0000000005/segperf",
                                              "users/0000000005/segperf/a.spf"}));
    std::ifstream workouts(fData / "workouts.vst");
    std::string text;
    workouts >> text;
    EXPECT_EQ(text, "workouts");
    // A save afterwards leaves the kept copy alone.
    data.Save();
    EXPECT_EQ(FileBytes(aside), damaged);
  }
}

// The data file holds the rider's e-mail address and password digest: a
// new file, an existing file readable by others at its next save and the
// copy of a damaged file are for their owner only.
TEST_F(MainData, DataFileAndItsCopiesAreForTheOwnerOnly) {
  // 01000 is returned when stat fails; it matches none of the expected modes, so a missing file
  // fails the check. The mask keeps the permission bits together with setuid, setgid and sticky.
  const auto modeOf = [](const fs::path& aFile) {
    struct stat st {};
    return ::stat(aFile.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000u;
  };
  {
    TqtnMainData data(fFolders);
    data.Open(&fUpgrader);
    data.Save();
    EXPECT_EQ(modeOf(fFile), 0600u);
  }
  auto c = SchemaTwo();
  WriteFile(*c);
  ::chmod(fFile.c_str(), 0644);
  {
    TqtnMainData data(fFolders);
    data.Open(&fUpgrader);
    EXPECT_EQ(modeOf(fFile), 0644u);  // opening writes nothing
    data.Save();
    EXPECT_EQ(modeOf(fFile), 0600u);
  }
  WriteBytes({0xFF, 0x13, 0x37});
  ::chmod(fFile.c_str(), 0644);
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  ASSERT_TRUE(data.WasReset());
  EXPECT_EQ(modeOf(data.DamagedFileKeptAs()), 0600u);
  EXPECT_EQ(modeOf(fFile), 0600u);
}

// Three damaged files in turn: each must be kept with its own bytes, and the set of three distinct
// paths shows that no name was reused.
TEST_F(MainData, SecondDamagedFileDoesNotReplaceTheFirst) {
  std::vector<fs::path> kept;
  for (std::uint8_t mark : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
    WriteBytes(TBytes{0xEE, mark});
    TqtnMainData data(fFolders);
    data.Open(&fUpgrader);
    EXPECT_TRUE(data.WasReset());
    kept.push_back(data.DamagedFileKeptAs());
  }
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(FileBytes(kept[i]), (TBytes{0xEE, std::uint8_t(i + 1)}));
  EXPECT_EQ(std::set<fs::path>(kept.begin(), kept.end()).size(), 3u);
}

TEST_F(MainData, StartupRiderFallsBackToTheGuest) {
  // The start-up rider was deleted: the Guest becomes current and "3" stays.
  auto c = SchemaTwo();
  qtnWriteInt(c->Get(1), "3", 99);
  WriteFile(*c);
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  EXPECT_FALSE(data.WasReset());
  EXPECT_EQ(data.User().ID, 2);
  EXPECT_EQ(data.Config().StartupUserId, 99);

  // Neither the start-up rider nor the Guest: a new Guest "guest" with ID 2.
  c->Delete(2);
  WriteFile(*c);
  TqtnMainData other(fFolders);
  other.Open(&fUpgrader);
  EXPECT_FALSE(other.WasReset());
  EXPECT_EQ(other.User().ID, 2);
  EXPECT_EQ(other.User().Login.AsString(), "guest");
  // Unlike the first case, the start-up rider is rewritten to the new Guest, and the count of 3 is
  // the configuration, the new Guest and the rider.
  EXPECT_EQ(other.Config().StartupUserId, 2);
  EXPECT_EQ(qtnReadText(other.Collection()->Get(2), "0"), "12");
  EXPECT_EQ(other.Collection()->Count(), 3);
}

TEST_F(MainData, LoginIndex) {
  auto c = SchemaTwo();  // rider@example.org with password value "hash"
  // The two IDs are taken in order but added in reverse, so the lookup must choose the lower ID
  // whatever the insertion order.
  const std::int64_t first = c->NewID();
  const std::int64_t second = c->NewID();
  c->Add(UserEntity(second, "ANNA@EXAMPLE.ORG", "two"));
  c->Add(UserEntity(first, "anna@example.org", "one"));
  c->Add(UserEntity(c->NewID(), "\xC3\xBCmit@example.org", "three"));  // ü
  WriteFile(*c);
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  EXPECT_TRUE(data.HasSeveralUsers());

  std::int64_t id = -1;
  EXPECT_TRUE(data.FindLogin("Anna@Example.org", id));
  EXPECT_EQ(id, first);  // the lower ID of the two spellings
  // The match ignores case beyond ASCII: the upper-case two-byte character finds the rider stored
  // with its lower-case form.
  EXPECT_TRUE(data.FindLogin("\xC3\x9CMIT@EXAMPLE.ORG", id));  // Ü
  EXPECT_FALSE(data.FindLogin("nobody@example.org", id));
  EXPECT_EQ(id, 0);
  // The Guest has no sign-in name: indexed under the empty text.
  EXPECT_TRUE(data.FindLogin("", id));
  EXPECT_EQ(id, 2);

  EXPECT_TRUE(data.CheckLogin("ANNA@example.org", "one", id));
  EXPECT_EQ(id, first);
  id = -1;
  // CheckLogin fills in the ID of the rider it found even when the password does not match, and 0
  // when no rider has that name.
  EXPECT_FALSE(data.CheckLogin("anna@example.org", "two", id));
  EXPECT_EQ(id, first);  // found, wrong password
  EXPECT_FALSE(data.CheckLogin("nobody", "one", id));
  EXPECT_EQ(id, 0);
}

TEST_F(MainData, UsersAreSelectedAndStored) {
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  EXPECT_FALSE(data.HasSeveralUsers());
  // An unknown ID is passed through as the collection's own runtime_error, text included.
  EXPECT_THROW(
      {
        try {
          data.SelectUser(12345);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "TyrnEavCollection: ID does not exsist");
          throw;
        }
      },
      std::runtime_error);

  TqtnDataUser user = data.User();
  // After the defaults (IDs 1 and 2) the first new ID is 4294967296; StoreUser makes the stored
  // rider current and adds it to the login index.
  user.ID = data.NewId();
  EXPECT_EQ(user.ID, 4294967296);
  user.SignInName = "new@example.org";
  user.Ftp = 321;
  data.StoreUser(user);
  EXPECT_EQ(data.User().ID, user.ID);
  EXPECT_TRUE(data.HasSeveralUsers());
  std::int64_t id = 0;
  EXPECT_TRUE(data.FindLogin("NEW@EXAMPLE.ORG", id));
  EXPECT_EQ(id, user.ID);

  data.SelectUser(2);
  EXPECT_EQ(data.User().ID, 2);
  EXPECT_EQ(data.Config().StartupUserId, 2);  // selecting does not change the start-up rider
  data.Save();

  TqtnMainData again(fFolders);
  again.Open(&fUpgrader);
  again.SelectUser(user.ID);
  EXPECT_EQ(again.User().Ftp, 321);
  // The ID counter survives saving and reopening: the next ID follows the last one handed out.
  EXPECT_EQ(again.NewId(), user.ID + 1);
}

TEST_F(MainData, ConfigurationWritesCallTheCallback) {
  TqtnMainData data(fFolders);
  int calls = 0;
  // Set before Open, yet neither Open nor Save calls it; only configuration writes do, one call
  // each, so the count is 1 after IncFirstRunCounter and 2 after WriteConfig.
  data.SetOnConfigChanged([&] { ++calls; });
  data.Open(&fUpgrader);
  data.Save();
  EXPECT_TRUE(data.IsFirstRun());
  data.IncFirstRunCounter();
  EXPECT_FALSE(data.IsFirstRun());
  EXPECT_TRUE(data.IsModified());
  EXPECT_EQ(calls, 1);

  TqtnDataConfig config = data.Config();
  config.VideoFolder = "/home/rider/videos";
  data.WriteConfig(config);
  EXPECT_EQ(calls, 2);
  data.Save();
  TqtnMainData again(fFolders);
  again.Open(&fUpgrader);
  EXPECT_EQ(again.Config().VideoFolder, "/home/rider/videos");
  EXPECT_EQ(again.Config().FirstRunCounter, 1);
}

TEST_F(MainData, SecondDeviceSelectionBeforeSaveKeepsTheFirstWrites) {
  TqtnMainData data(fFolders);
  data.Open(&fUpgrader);
  // No device matches these serial parts, so a new device record is made with the calibration
  // defaults and the next free ID, 4294967296.
  data.SelectDevice(1, 2, 345);
  EXPECT_TRUE(data.DeviceSelected());
  const TqtnDataDeviceSettings fresh = data.Device();
  EXPECT_EQ(fresh.Kind, 1);
  EXPECT_EQ(fresh.TorqueLowSpeed, 166);
  EXPECT_EQ(fresh.TorqueHighSpeed, 153);
  EXPECT_EQ(fresh.CalibrationTemperature, 30.0f);
  EXPECT_EQ(fresh.TorqueSlope, 1.0f);
  EXPECT_FALSE(fresh.CadenceForceStop);
  EXPECT_EQ(fresh.ID, 4294967296);

  TqtnDataDeviceSettings device = fresh;
  device.TorqueLowSpeed = 120;
  device.TorqueSlope = 0.8f;
  data.WriteDevice(device);

  // Selecting the same trainer before saving finds the record already written in memory instead of
  // adding a second one, so the count of type "4" entities stays 1.
  data.SelectDevice(1, 2, 345);  // the same trainer again, before any save
  EXPECT_EQ(data.Device().ID, fresh.ID);
  EXPECT_EQ(data.Device().TorqueLowSpeed, 120);
  const auto devices =
      data.Collection()->FindIDs({yrn::TyrnVariant("0"), yrn::TyrnVariant("4")});
  EXPECT_EQ(devices->Count(), 1);

  data.SelectDevice(1, 3, 345);  // another trainer
  // Another serial number gets a new record with the following ID.
  EXPECT_EQ(data.Device().ID, fresh.ID + 1);
  data.Save();

  TqtnMainData again(fFolders);
  again.Open(&fUpgrader);
  again.SelectDevice(1, 2, 345);
  EXPECT_EQ(again.Device().ID, fresh.ID);
  EXPECT_EQ(again.Device().TorqueLowSpeed, 120);
  EXPECT_EQ(again.Device().TorqueSlope, 0.8f);
  EXPECT_EQ(again.Collection()->FindIDs({yrn::TyrnVariant("0"), yrn::TyrnVariant("4")})->Count(), 2);
}

// A file name is resolved inside the data folder; a parent reference or a separator raises.
TEST_F(MainData, DataFileNameIsOneComponent) {
  TqtnMainData data(fFolders);
  EXPECT_EQ(data.DataFileName("other.data"), fData / "other.data");
  EXPECT_THROW(data.DataFileName("../x"), std::invalid_argument);
  EXPECT_THROW(data.DataFileName("a/b"), std::invalid_argument);
}

// The data file saved by a child killed at random moments: it always opens
// as one whole save, at most one temporary file is left beside it, and
// opening or saving it again removes that one.
TEST_F(MainData, SavesKilledAtRandomLeaveOneWholeFileAndAtMostOneTemporaryFile) {
  auto riders = SchemaTwo();
  // The 300 extra riders make 303 entities, and every loaded file must hold all of them.
  for (int i = 0; i < 300; ++i) riders->Add(UserEntity(riders->NewID(), "rider" + std::to_string(i) + "@example.org", "hash"));
  WriteFile(*riders);
  const std::int32_t kEntities = riders->Count();
  TqtnMainData data(fFolders);  // each child saves through its own copy
  data.Open(&fUpgrader);
  yrn::test::TyrnSaveKillPlan plan;
  plan.File = fFile;
  plan.Kills = 100;
  plan.Seed = 20240501;
  // Each generation writes its number into VideoFolder and saves; Load accepts only a file opened
  // without reset, with all 303 entities and that folder text, and returns N by skipping the 11
  // characters of "generation ".
  plan.Save = [&](std::int32_t aGeneration) {
    TqtnDataConfig config = data.ReadConfig();
    config.VideoFolder = "generation " + std::to_string(aGeneration);
    data.WriteConfig(config);
    data.Save();
  };
  plan.Load = [&] {
    TqtnMainData loaded(fFolders);
    loaded.Open(&fUpgrader);
    const std::string folder = loaded.ReadConfig().VideoFolder;
    if (loaded.WasReset() || loaded.Collection()->Count() != kEntities || !folder.starts_with("generation "))
      throw std::runtime_error("not a whole save");
    return static_cast<std::int32_t>(std::stoi(folder.substr(11)));
  };
  const yrn::test::TyrnSaveKillReport report = yrn::test::yrnRunSaveKills(plan);
  EXPECT_EQ(report.Problems(100), std::vector<std::string>{});
  // After the last open, only the data file remains in the folder.
  EXPECT_EQ(Names(), (std::set<std::string>{"zelvo.data"}));
}

}  // namespace
}  // namespace qtn
