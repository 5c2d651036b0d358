/*
 * Tests how the rider, configuration and device-settings records read from and write to a plain
 * in-memory entity. An entity with only its type key must read every field's missing value, and a
 * rider filled with non-default values must survive a write followed by a read unchanged. Further
 * cases check the store's rule for an empty password, that values which cannot be converted raise
 * while numbers stored as text convert, and that device calibration keys depend on the serial
 * number.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ridedata/model/data_types.h"
#include "support/store/eav_simple.h"

namespace qtn {
namespace {

// Passed to every rider read and to MakeDefaults; it only needs to be the same value on both sides
// of a round trip.
constexpr TDateTime cToday = 45000.0;

// The type text under key "0" tells which record an entity holds; the tests use "12" for a rider,
// "1" for the configuration and "4" for a device.
yrn::IyrnEavEntityPtr NewEntity(std::string_view aType) {
  auto entity = yrn::TyrnEavEntitySimple::Create();
  entity->SetAttribute("0", yrn::TyrnVariant(aType));
  return entity;
}

// Several missing values are not zero (wheel 2086, SrmOffset 420, NetId -1, ViewMode 1,
// DoNotCoastTrainer true), so a reader that fell back to zero or false would fail here.
TEST(UserEntity, OnlyTypeKeyReadsMissingValues) {
  const auto entity = NewEntity("12");
  const TqtnDataUser u = TqtnDataUser::ReadEntity(entity, cToday);
  EXPECT_EQ(u.Login.AsString(), "");
  EXPECT_FALSE(u.Metric);
  EXPECT_EQ(u.Weight, 0.0f);
  EXPECT_EQ(u.Bike1Wheel, 2086);
  EXPECT_EQ(u.Bike2Wheel, 2086);
  EXPECT_EQ(u.Bike3Wheel, 2086);
  EXPECT_EQ(u.FixedGrade, -1.0f);
  EXPECT_EQ(u.AntWheel, 2086);
  EXPECT_EQ(u.SrmOffset, 420);
  EXPECT_TRUE(u.DoNotCoastTrainer);
  EXPECT_TRUE(u.PreserveRideList);
  EXPECT_EQ(u.NetId, -1);
  EXPECT_EQ(u.ViewMode, 1);
  EXPECT_EQ(u.BirthDate, 0.0);
  EXPECT_EQ(u.GradeReduceStart, 0);
  EXPECT_EQ(u.TrainerName, "User defined trainer");
  EXPECT_EQ(u.TrainerC1, -1.7895447f);
  EXPECT_EQ(u.Layout.Size, 10);
  EXPECT_EQ(u.Layout.Option1, 2);
  EXPECT_EQ(u.Layout.Option3A, 1);
  EXPECT_EQ(u.Layout.Option4, 1);
  EXPECT_EQ(u.Layout.Option2, 5);
  EXPECT_EQ(u.Layout.Option3B, 0);
}

// Fields are moved away from their defaults so that one the writer or reader skipped would come
// back different; ID 4294967296 is 2^32 and fails if the ID is cut to 32 bits, and the login
// carries a two-byte UTF-8 character.
TqtnDataUser FilledUser() {
  TqtnDataUser u = TqtnDataUser::MakeDefaults("Rider \xC3\x84", cToday);
  u.ID = 4294967296;
  u.SignInName = "rider@example.org";
  u.Password = "0123456789abcdef0123456789abcdef01234567";
  u.NetId = 1234;
  u.Metric = false;
  u.Gender = 1;
  u.BirthDate = 31000.25;
  u.Weight = 72.5f;
  u.Height = 1.83f;
  u.HrMax = 190;
  u.HrRest = 48;
  u.Ftp = 280;
  u.Power24 = 410;
  u.PerfPurgeStrategy = 1;
  u.Bike1Mass = 7.5f; u.Bike1CdA = 0.35f; u.Bike1Wheel = 2096;
  u.Bike2Mass = 8.5f; u.Bike2CdA = 0.22f; u.Bike2Wheel = 2105;
  u.Bike3Mass = 13.5f; u.Bike3CdA = 0.6f; u.Bike3Wheel = 2070;
  u.BikeIndex = 2;
  u.GradeReduceStart = 6; u.GradeReduceMax = 12; u.MinGrade = -3;
  u.FixedGrade = 2.5f;
  u.DisableVirtualBrake = true;
  u.AntWheel = 2110;
  u.PowerUse = true; u.PowerDevice = 11; u.PowerTransType = 5;
  u.SpeedCadUse = true; u.SpeedCadDevice = 12; u.SpeedCadTransType = 6;
  u.HrUse = true; u.HrDevice = 13; u.HrTransType = 7;
  u.CadUse = true; u.CadDevice = 14; u.CadTransType = 8;
  u.SpeedUse = true; u.SpeedDevice = 15; u.SpeedTransType = 9;
  u.FecUse = true; u.FecDevice = 16; u.FecTransType = 10;
  u.SmartUse = true; u.SmartDevice = 17; u.SmartTransType = 11;
  u.SrmOffset = 510;
  u.DoNotCoastTrainer = false;
  u.TrainerName = "Tacx-Sirius Level 3";
  u.TrainerC1 = -36.5f; u.TrainerC2 = 19.6f; u.TrainerC3 = 0.25f; u.TrainerC4 = 0.01f;
  u.ViewMode = 0;
  u.EliminateDescents = true;
  u.PreserveRideList = true;
  u.RideListFilter = "<filter/>";
  u.Layout.Size = 17; u.Layout.Option1 = 1; u.Layout.Option3A = 0; u.Layout.Option4 = 0;
  u.Layout.Option2 = 3; u.Layout.Option3B = 1;
  return u;
}

// The entity's ID must come from u.ID, its type text must be "12" and key "19" must be stored with
// kind Double rather than as an integer.
TEST(UserEntity, EveryFieldRoundTrips) {
  const TqtnDataUser u = FilledUser();
  const auto entity = yrn::TyrnEavEntitySimple::Create();
  u.WriteEntity(entity);
  EXPECT_EQ(entity->GetID(), u.ID);
  EXPECT_EQ(entity->GetAttribute("0").AsText(), "12");
  EXPECT_EQ(entity->GetAttribute("19").Kind(), yrn::TyrnVarKind::Double);
  const TqtnDataUser back = TqtnDataUser::ReadEntity(entity, cToday);
  EXPECT_TRUE(back == u);
  // Field by field, so that a failure names the field.
  EXPECT_EQ(back.Login, u.Login);
  EXPECT_EQ(back.BirthDate, u.BirthDate);
  EXPECT_EQ(back.Bike3Wheel, u.Bike3Wheel);
  EXPECT_EQ(back.SmartTransType, u.SmartTransType);
  EXPECT_EQ(back.Layout, u.Layout);
}

// Key "161" holds the password: clearing it and rewriting the same entity removes the key, while
// writing the cleared password to a fresh entity adds "161" as empty text, so the result depends
// on what the entity held before.
TEST(UserEntity, EmptyPasswordRemovesOrAdds) {
  TqtnDataUser u = FilledUser();
  const auto entity = yrn::TyrnEavEntitySimple::Create();
  u.WriteEntity(entity);
  ASSERT_GE(entity->IndexOfAttribute("161"), 0);
  u.Password.clear();
  u.WriteEntity(entity);
  EXPECT_LT(entity->IndexOfAttribute("161"), 0);
  const auto fresh = yrn::TyrnEavEntitySimple::Create();
  u.WriteEntity(fresh);
  EXPECT_GE(fresh->IndexOfAttribute("161"), 0);
  EXPECT_EQ(fresh->GetAttribute("161").AsText(), "");
}

// A text that is not a number under "19" raises, and so does a 33-character text under "158"; a
// number stored as text under "23" converts, so failures come from the content, not from the
// stored kind.
TEST(UserEntity, UnreadableValuesRaise) {
  auto entity = NewEntity("12");
  entity->SetAttribute("19", yrn::TyrnVariant("heavy"));
  EXPECT_THROW(TqtnDataUser::ReadEntity(entity, cToday), std::runtime_error);
  entity = NewEntity("12");
  entity->SetAttribute("158", yrn::TyrnVariant(std::string(33, 'n')));
  EXPECT_THROW(TqtnDataUser::ReadEntity(entity, cToday), std::runtime_error);
  // A number stored as text converts.
  entity = NewEntity("12");
  entity->SetAttribute("23", yrn::TyrnVariant("250"));
  EXPECT_EQ(TqtnDataUser::ReadEntity(entity, cToday).Ftp, 250);
}

// StartupUserId 4294967297 is above 32 bits and checks the 64-bit path; FullVideoAcceleration
// reads true when missing, so the round trip sets it false to be seen.
TEST(ConfigEntity, RoundTripAndMissing) {
  const TqtnDataConfig missing = TqtnDataConfig::ReadEntity(NewEntity("1"));
  EXPECT_EQ(missing.StartupUserId, 0);
  EXPECT_EQ(missing.FirstRunCounter, 0);
  EXPECT_TRUE(missing.FullVideoAcceleration);
  EXPECT_EQ(missing.VideoFolder, "");

  TqtnDataConfig c;
  c.ID = 1;
  c.VideoFolder = "/media/videos";
  c.LastGpxFolder = "/home/r/gpx";
  c.StartupUserId = 4294967297;
  c.Text150 = "a";
  c.Text151 = "b";
  c.Text152 = "c";
  c.FirstRunCounter = 3;
  c.FullVideoAcceleration = false;
  const auto entity = yrn::TyrnEavEntitySimple::Create();
  c.WriteEntity(entity);
  EXPECT_EQ(entity->GetAttribute("0").AsText(), "1");
  EXPECT_EQ(TqtnDataConfig::ReadEntity(entity), c);
}

// With serial parts 1, 3 and 77 the writer stores calibration keys, and the round trip must give
// back every calibration value.
TEST(DeviceEntity, RoundTripAndCalibrationKeys) {
  TqtnDataDeviceSettings d;
  d.ID = 4294967300;
  d.Kind = 1;
  d.SerialPart1 = 1;
  d.SerialPart2 = 3;
  d.SerialPart3 = 77;
  d.CadenceForceStop = true;
  d.TorqueLowSpeed = 170;
  d.TorqueHighSpeed = 150;
  d.CalibrationTemperature = 21.5f;
  d.TorqueSlope = 1.25f;
  auto entity = yrn::TyrnEavEntitySimple::Create();
  d.WriteEntity(entity);
  EXPECT_EQ(entity->GetAttribute("0").AsText(), "4");
  EXPECT_EQ(TqtnDataDeviceSettings::ReadEntity(entity), d);

  // Other serial numbers carry no calibration keys; the reader keeps the
  // caller's values.
  d.SerialPart2 = 4;
  entity = yrn::TyrnEavEntitySimple::Create();
  d.WriteEntity(entity);
  // Key "10" is absent once SerialPart2 is 4, so the calibration fields were not written.
  EXPECT_LT(entity->IndexOfAttribute("10"), 0);
  TqtnDataDeviceSettings mine;
  mine.TorqueLowSpeed = 99;
  // The two-argument ReadEntity updates an existing object in place: fields the entity lacks keep
  // the caller's values, while SerialPart2 is read from the entity.
  TqtnDataDeviceSettings::ReadEntity(mine, entity);
  EXPECT_EQ(mine.TorqueLowSpeed, 99);
  EXPECT_EQ(mine.SerialPart2, 4);

  // Missing calibration keys read their defaults.
  entity = yrn::TyrnEavEntitySimple::Create();
  // Keys "5", "6" and "7" set to 1 with no calibration keys present: the reader replaces the
  // caller's zeros with the calibration defaults 166, 153, 30.0 and 1.0.
  entity->SetAttribute("5", yrn::TyrnVariant(std::int64_t{1}));
  entity->SetAttribute("6", yrn::TyrnVariant(std::int64_t{1}));
  entity->SetAttribute("7", yrn::TyrnVariant(std::int64_t{1}));
  TqtnDataDeviceSettings zero;
  zero.TorqueLowSpeed = 0;
  zero.CalibrationTemperature = 0;
  TqtnDataDeviceSettings::ReadEntity(zero, entity);
  EXPECT_EQ(zero.TorqueLowSpeed, 166);
  EXPECT_EQ(zero.TorqueHighSpeed, 153);
  EXPECT_EQ(zero.CalibrationTemperature, 30.0f);
  EXPECT_EQ(zero.TorqueSlope, 1.0f);
}

}  // namespace
}  // namespace qtn
