/*
 * Checks the upgrade of a hand-built schema-1 collection to schema 2 through TqtnDatabaseUpgrader.
 * The identity keys on the configuration entity move to the start-up rider, and every rider keeps
 * its shared settings. Failed upgrades must leave version, entity count and results untouched, and
 * sources at other versions produce nothing. The schema-1 readers, the V1-to-V2 copy and the path
 * check of OldLoginFolder are tested directly. qtnConversionResults is global state that the
 * upgrade writes, so the fixture clears it around each test and looping tests clear it per case.
 */
#include "ridedata/model/data_upgrades.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ridedata/model/entity_access.h"
#include "support/store/eav_simple.h"

namespace qtn {
namespace {

constexpr TDateTime cToday = 45000.0;
// Both ids lie above the 32-bit range (2^32 and 2^32 + 1), so the checks below pass only if ids
// are kept as 64-bit values.
constexpr std::int64_t cRiderId = 4294967296;
constexpr std::int64_t cOtherId = 4294967297;
// "x" and thirteen three-byte characters: 40 UTF-8 bytes.
const std::string cLongNick = "x" + [] {
  std::string s;
  for (int i = 0; i < 13; ++i) s += "\xE2\x82\xAC";  // U+20AC
  return s;
}();

// Attribute "0" holds the entity's type text. In these tests "12" marks a rider and "1" the
// configuration.
yrn::IyrnEavEntityPtr Entity(std::int64_t aId, std::string_view aType) {
  auto e = yrn::TyrnEavEntitySimple::Create(aId);
  e->SetAttribute("0", yrn::TyrnVariant(aType));
  return e;
}

void Set(const yrn::IyrnEavEntityPtr& aEntity, const char* aKey, const yrn::TyrnVariant& aValue) {
  aEntity->SetAttribute(aKey, aValue);
}

// A schema-1 rider with every key of the old layout set to its own value.
yrn::IyrnEavEntityPtr RiderV1(std::int64_t aId, std::string_view aLogin, std::int64_t aMarker) {
  // Key "124" holds the ANT+ marker. The schema-1 reader reads the sensor keys and "109" only when
  // it is 1.
  auto e = Entity(aId, "12");
  Set(e, "124", aMarker);
  Set(e, "13", aLogin);
  Set(e, "15", "old text");
  Set(e, "16", false);
  Set(e, "17", std::int64_t{1});
  Set(e, "18", yrn::TyrnVariant::DateTime(30000.0));
  Set(e, "19", 71.5);
  Set(e, "20", 1.82);
  Set(e, "21", std::int64_t{190});
  Set(e, "22", std::int64_t{48});
  Set(e, "23", std::int64_t{260});
  Set(e, "24", 400.0);
  Set(e, "26", 8.5);
  Set(e, "27", 0.38);
  Set(e, "40", std::int64_t{2100});
  Set(e, "28", 9.5);
  Set(e, "29", 0.26);
  Set(e, "41", std::int64_t{2110});
  Set(e, "30", 13.0);
  Set(e, "31", 0.5);
  Set(e, "42", std::int64_t{2120});
  Set(e, "32", std::int64_t{1});
  Set(e, "33", std::int64_t{6});
  Set(e, "34", std::int64_t{11});
  Set(e, "35", std::int64_t{-3});
  Set(e, "109", std::int64_t{2096});
  // Each sensor key k holds a use flag. Key k+1 holds device 1000+i and k+2 holds transmission
  // type i+1, so "100" gives device 1000 and type 1, and "121" gives 1006 and 7.
  const char* sensors[] = {"100", "103", "106", "111", "114", "117", "121"};
  for (int i = 0; i < 7; ++i) {
    const int key = std::stoi(sensors[i]);
    Set(e, sensors[i], true);
    e->SetAttribute(std::to_string(key + 1), yrn::TyrnVariant(std::int64_t{1000 + i}));
    e->SetAttribute(std::to_string(key + 2), yrn::TyrnVariant(std::int64_t{i + 1}));
  }
  // Key "110" is the SRM offset. No key written by the loop matches it.
  Set(e, "110", std::int64_t{500});
  Set(e, "50", "Maker-Model 3");
  Set(e, "51", 1.5);
  Set(e, "52", 2.5);
  Set(e, "53", 3.5);
  Set(e, "54", 4.5);
  Set(e, "55", std::int64_t{0});
  Set(e, "36", true);
  return e;
}

// A schema-1 file: the configuration holding the identity, the Guest and
// two more riders.
std::shared_ptr<yrn::TyrnEavCollectionSimple> SchemaOne(std::int64_t aNetId,
                                                       std::int64_t aStartup = cRiderId) {
  auto c = yrn::TyrnEavCollectionSimple::Create();
  c->SetVersion(1);
  // Keys "157", "158" and "159" are the identity: sign-in name, the 40-byte nickname and the
  // network id. The upgrade removes them from the configuration.
  auto config = Entity(1, "1");
  Set(config, "2", "/videos");
  // Key "3" names the start-up rider, who receives the identity.
  Set(config, "3", aStartup);
  Set(config, "150", "a");
  Set(config, "155", std::int64_t{3});
  Set(config, "157", "rider@example.org");
  Set(config, "158", cLongNick);
  Set(config, "159", aNetId);
  Set(config, "160", false);
  c->Add(config);
  // The Guest has only a login, so all its other values come from the reader's defaults.
  auto guest = Entity(2, "12");
  Set(guest, "13", "Guest");
  c->Add(guest);
  c->Add(RiderV1(cRiderId, "Rider", 1));
  c->Add(RiderV1(cOtherId, "Other", 0));
  while (c->GetNextID() < cOtherId) (void)c->NewID();
  return c;
}

class SchemaUpgrade : public ::testing::Test {
 protected:
  // Clearing the global results before and after each test keeps one test's outcome from leaking
  // into the next.
  void SetUp() override { qtnConversionResults() = TqtnConversionResults{}; }
  void TearDown() override { qtnConversionResults() = TqtnConversionResults{}; }
  TqtnDatabaseUpgrader fUpgrader;
};

TEST_F(SchemaUpgrade, IdentityMovesToTheStartupRiderAndEveryRiderIsKept) {
  auto c = SchemaOne(5);
  c->Upgrade(fUpgrader, 2);

  EXPECT_EQ(c->GetVersion(), 2);
  // Still four entities: the upgrade neither adds nor drops a rider.
  EXPECT_EQ(c->Count(), 4);
  const auto config = c->Get(1);
  for (const char* key : {"157", "158", "159"}) EXPECT_FALSE(qtnHasAttribute(config, key)) << key;
  const TqtnDataConfig cfg = TqtnDataConfig::ReadEntity(config);
  EXPECT_EQ(cfg.VideoFolder, "/videos");
  EXPECT_EQ(cfg.StartupUserId, cRiderId);
  EXPECT_EQ(cfg.Text150, "a");
  EXPECT_EQ(cfg.FirstRunCounter, 3);
  EXPECT_FALSE(cfg.FullVideoAcceleration);

  const TqtnDataUser rider = TqtnDataUser::ReadEntity(c->Get(cRiderId), cToday);
  EXPECT_EQ(rider.SignInName, "rider@example.org");
  // The schema-1 text under key "15" is not carried over as the password.
  EXPECT_EQ(rider.Password, "");
  EXPECT_EQ(rider.NetId, 5);
  // Cut at whole characters to at most 32 bytes: "x" and ten euro signs.
  EXPECT_EQ(rider.Login.AsString(), cLongNick.substr(0, 31));
  EXPECT_EQ(rider.BikeIndex, 1);
  EXPECT_EQ(rider.Weight, 71.5f);
  EXPECT_TRUE(rider.DoNotCoastTrainer);

  // The other riders keep their settings and get no identity.
  for (std::int64_t id : {std::int64_t{2}, cOtherId}) {
    const auto entity = c->Get(id);
    EXPECT_EQ(qtnReadText(entity, "0"), "12");
    const TqtnDataUser u = TqtnDataUser::ReadEntity(entity, cToday);
    EXPECT_EQ(u.SignInName, "") << id;
    EXPECT_EQ(u.Login.AsString(), "") << id;
    EXPECT_EQ(u.NetId, 0) << id;
    EXPECT_TRUE(u.DoNotCoastTrainer) << id;
    // The schema-1 login key "13" is removed from every rider, and only the start-up rider gets a
    // login back.
    EXPECT_FALSE(qtnHasAttribute(entity, "13")) << id;
  }
  EXPECT_EQ(TqtnDataUser::ReadEntity(c->Get(cOtherId), cToday).Ftp, 260);
  // The old ANT+ marker under "124" is gone: the key is the Boolean now.
  EXPECT_EQ(c->Get(cOtherId)->GetAttribute("124").Kind(), yrn::TyrnVarKind::Boolean);

  // Converted reports success, and OldLogin keeps the start-up rider's schema-1 login.
  EXPECT_TRUE(qtnConversionResults().Converted);
  EXPECT_EQ(qtnConversionResults().OldLogin, "Rider");
}

TEST_F(SchemaUpgrade, WithoutNetworkIdEveryRiderIsConvertedWithoutIdentity) {
  // Both -1 and 0 mean no network id. The identity keys are still removed, no rider gets a sign-in
  // name or id, and OldLogin stays empty.
  for (std::int64_t netId : {std::int64_t{-1}, std::int64_t{0}}) {
    qtnConversionResults() = TqtnConversionResults{};
    auto c = SchemaOne(netId);
    c->Upgrade(fUpgrader, 2);
    const auto config = c->Get(1);
    for (const char* key : {"157", "158", "159"}) EXPECT_FALSE(qtnHasAttribute(config, key)) << key;
    EXPECT_EQ(c->Count(), 4);
    for (std::int64_t id : {std::int64_t{2}, cRiderId, cOtherId}) {
      const TqtnDataUser u = TqtnDataUser::ReadEntity(c->Get(id), cToday);
      EXPECT_EQ(u.SignInName, "") << id;
      EXPECT_EQ(u.NetId, 0) << id;
      EXPECT_FALSE(qtnHasAttribute(c->Get(id), "13")) << id;
    }
    EXPECT_EQ(TqtnDataUser::ReadEntity(c->Get(cRiderId), cToday).BikeIndex, 1);
    EXPECT_TRUE(qtnConversionResults().Converted);
    EXPECT_EQ(qtnConversionResults().OldLogin, "");
  }
}

TEST_F(SchemaUpgrade, CopyCarriesTheSharedSettingsOnly) {
  const TqtnDataUserV1 v1 = TqtnDataUserV1::ReadEntityV1(RiderV1(cRiderId, "Rider", 1), cToday);
  TqtnDataUser v2;
  v2.Defaults("Someone", cToday);
  v2.Password = "secret";
  // The copy overwrites the whole target. The login, password, FixedGrade and layout set before it
  // end up zero or empty, as in expected.
  TTransform::CopyUserV1ToV2(v1, v2);

  TqtnDataUser expected;  // all zero, empty and false
  expected.ID = cRiderId;
  expected.Metric = false;
  expected.Gender = 1;
  expected.BirthDate = 30000.0;
  expected.Weight = 71.5f;
  expected.Height = 1.82f;
  expected.HrMax = 190;
  expected.HrRest = 48;
  expected.Ftp = 260;
  expected.Power24 = 400.0f;
  expected.Bike1Mass = 8.5f;
  expected.Bike1CdA = 0.38f;
  expected.Bike1Wheel = 2100;
  expected.Bike2Mass = 9.5f;
  expected.Bike2CdA = 0.26f;
  expected.Bike2Wheel = 2110;
  expected.Bike3Mass = 13.0f;
  expected.Bike3CdA = 0.5f;
  expected.Bike3Wheel = 2120;
  expected.BikeIndex = 1;
  expected.GradeReduceStart = 6;
  expected.GradeReduceMax = 11;
  expected.MinGrade = -3;
  expected.AntWheel = 2096;
  // Every sensor is read here because RiderV1 was built with marker 1.
  expected.PowerUse = expected.SpeedCadUse = expected.HrUse = expected.CadUse = true;
  expected.SpeedUse = expected.FecUse = expected.SmartUse = true;
  expected.PowerDevice = 1000, expected.PowerTransType = 1;
  expected.SpeedCadDevice = 1001, expected.SpeedCadTransType = 2;
  expected.HrDevice = 1002, expected.HrTransType = 3;
  expected.CadDevice = 1003, expected.CadTransType = 4;
  expected.SpeedDevice = 1004, expected.SpeedTransType = 5;
  expected.FecDevice = 1005, expected.FecTransType = 6;
  expected.SmartDevice = 1006, expected.SmartTransType = 7;
  expected.SrmOffset = 500;
  expected.TrainerName = "Maker-Model 3";
  expected.TrainerC1 = 1.5f;
  expected.TrainerC2 = 2.5f;
  expected.TrainerC3 = 3.5f;
  expected.TrainerC4 = 4.5f;
  // ViewMode comes from key "55" and EliminateDescents from key "36". DoNotCoastTrainer is true
  // although no key supplies it.
  expected.ViewMode = 0;
  expected.EliminateDescents = true;
  expected.DoNotCoastTrainer = true;
  EXPECT_EQ(v2, expected);
  EXPECT_EQ(v2.FixedGrade, 0.0f);
  EXPECT_EQ(v2.Layout.Size, 0);
}

TEST_F(SchemaUpgrade, SchemaOneReaderMissingValuesAndMarker) {
  // An entity that has only its type shows the reader's defaults. Absent numbers read as 0, but
  // wheels read as 2086, the SRM offset as 420, ViewMode as 1 and the trainer as table entry 0.
  const TqtnDataUserV1 bare = TqtnDataUserV1::ReadEntityV1(Entity(7, "12"), cToday);
  EXPECT_EQ(bare.AntMarker, 0);
  EXPECT_EQ(bare.Login.AsStringV1(), "");
  EXPECT_FALSE(bare.Metric);
  EXPECT_EQ(bare.BirthDate, 0.0);
  EXPECT_EQ(bare.Weight, 0.0f);
  EXPECT_EQ(bare.Bike1Wheel, 2086);
  EXPECT_EQ(bare.Bike3Wheel, 2086);
  EXPECT_EQ(bare.MinGrade, 0);
  EXPECT_EQ(bare.AntWheel, 2086);  // not read without the marker: the default
  EXPECT_EQ(bare.SrmOffset, 420);
  EXPECT_EQ(bare.ViewMode, 1);
  const TqtnTrainerResistanceRec entry0 = qtnTrainerResistanceByIndex(0);
  EXPECT_EQ(bare.TrainerName, entry0.Name);
  EXPECT_EQ(bare.TrainerC4, entry0.C4);

  TqtnDataUserV1 defaults;
  defaults.DefaultsV1("", cToday);
  EXPECT_EQ(defaults.Login.AsStringV1(), "Guest");
  EXPECT_TRUE(defaults.Metric);
  EXPECT_EQ(defaults.BirthDate, cToday - 10950);
  EXPECT_EQ(defaults.Weight, 60.0f);
  EXPECT_EQ(defaults.Height, 1.6f);
  EXPECT_EQ(defaults.HrMax, 200);
  EXPECT_EQ(defaults.HrRest, 60);
  EXPECT_EQ(defaults.Ftp, 200);
  EXPECT_EQ(defaults.Power24, 350.0f);
  EXPECT_EQ(defaults.Bike3Mass, 12.0f);
  EXPECT_EQ(defaults.Bike2CdA, 0.25f);
  EXPECT_EQ(defaults.GradeReduceStart, 5);
  EXPECT_EQ(defaults.GradeReduceMax, 10);
  EXPECT_EQ(defaults.MinGrade, -1);
  // DefaultsV1 sets the marker to 1, so a rider saved from defaults would have its sensor keys
  // read.
  EXPECT_EQ(defaults.AntMarker, 1);

  // Marker 0: the ANT+ keys stay unread even when present.
  const TqtnDataUserV1 other = TqtnDataUserV1::ReadEntityV1(RiderV1(9, "Other", 0), cToday);
  EXPECT_FALSE(other.PowerUse);
  EXPECT_EQ(other.HrDevice, 0);
  EXPECT_EQ(other.AntWheel, 2086);
  EXPECT_EQ(other.Ftp, 260);
  const TqtnDataUserV1 marked = TqtnDataUserV1::ReadEntityV1(RiderV1(9, "Other", 1), cToday);
  EXPECT_TRUE(marked.SmartUse);
  EXPECT_EQ(marked.AntWheel, 2096);

  // A bare configuration reads NetId -1, which the upgrade treats as no identity, and start-up id
  // 0.
  const auto config = TqtnDataConfigV1::ReadEntityV1(Entity(1, "1"));
  EXPECT_EQ(config.NetId, -1);
  EXPECT_EQ(config.StartupUserId, 0);
  EXPECT_TRUE(config.FullVideoAcceleration);
}

TEST_F(SchemaUpgrade, SchemaOneLoginLength) {
  std::string sixteen;
  // Sixteen two-byte characters are 32 bytes but only 16 units, so the schema-1 reader accepts
  // them; one more character goes over.
  for (int i = 0; i < 16; ++i) sixteen += "\xC3\xA9";  // 16 UTF-16 code units
  auto e = Entity(3, "12");
  Set(e, "13", sixteen);
  EXPECT_EQ(TqtnDataUserV1::ReadEntityV1(e, cToday).Login.AsStringV1(), sixteen);
  Set(e, "13", sixteen + "a");
  EXPECT_THROW(
      {
        try {
          TqtnDataUserV1::ReadEntityV1(e, cToday);
        } catch (const std::runtime_error& err) {
          EXPECT_STREQ(err.what(), "Login is too long");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(SchemaUpgrade, FailuresLeaveTheCollectionAsLoaded) {
  struct Case {
    const char* What;
    std::function<void(yrn::TyrnEavCollectionSimple&)> Spoil;
  };
  const Case cases[] = {
      {"no configuration", [](yrn::TyrnEavCollectionSimple& c) { c.Delete(1); }},
      {"start-up rider missing",
       [](yrn::TyrnEavCollectionSimple& c) { c.Get(1)->SetAttribute("3", yrn::TyrnVariant(std::int64_t{99})); }},
      {"login too long",
       [](yrn::TyrnEavCollectionSimple& c) {
         // Seventeen characters go over the 16-unit schema-1 limit on a rider other than the
         // start-up one, so even that rider's login stops the whole upgrade.
         c.Get(cOtherId)->SetAttribute("13", yrn::TyrnVariant("seventeen letters"));
       }},
      {"version 0", [](yrn::TyrnEavCollectionSimple& c) { c.SetVersion(0); }},
  };
  for (const Case& k : cases) {
    qtnConversionResults() = TqtnConversionResults{};
    auto c = SchemaOne(5);
    k.Spoil(*c);
    // Count and version are taken after spoiling and before the upgrade, so they record the state
    // the failed upgrade must leave.
    const std::int32_t count = c->Count();
    const std::int32_t version = c->GetVersion();
    EXPECT_ANY_THROW(c->Upgrade(fUpgrader, 2)) << k.What;
    EXPECT_EQ(c->GetVersion(), version) << k.What;
    EXPECT_EQ(c->Count(), count) << k.What;
    EXPECT_FALSE(qtnConversionResults().Converted) << k.What;
  }
}

TEST_F(SchemaUpgrade, OtherVersionsAreLeftAlone) {
  // Only version 1 is transformed. Sources at 0, 2 or 3 leave the target empty and at version 0.
  for (std::int32_t version : {0, 2, 3}) {
    auto source = SchemaOne(5);
    source->SetVersion(version);
    yrn::TyrnEavCollectionSimple target;
    fUpgrader.Transform(*source, target);
    EXPECT_EQ(target.Count(), 0) << version;
    EXPECT_EQ(target.GetVersion(), 0) << version;
  }
}

TEST_F(SchemaUpgrade, OldLoginMustBeOnePathComponent) {
  const std::filesystem::path users = "/data/users";
  TqtnConversionResults results;
  results.OldLogin = "Rider";
  EXPECT_EQ(results.OldLoginFolder(users), users / "Rider");
  // Only a single plain name is accepted. Parent and current references, either slash, absolute
  // paths, control characters and the empty string all throw.
  for (const char* bad : {"../x", "..", ".", "a/b", "/abs", "a\\b", "tab\there", ""}) {
    results.OldLogin = bad;
    EXPECT_THROW(results.OldLoginFolder(users), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace qtn
