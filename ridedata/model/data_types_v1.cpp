/*
 * Reads the schema-1 configuration and rider entities into their V1 records for the upgrade. A
 * rider is first filled by DefaultsV1 and then nearly every field is overwritten from its key with
 * an explicit value for a missing key, so most defaults survive only in fields that are not read.
 * The sensor table lets one loop read the seven ANT+ sensor key triples through member pointers.
 */
#include "ridedata/model/data_types_v1.h"

#include "ridedata/model/entity_access.h"

namespace qtn {

TqtnDataConfigV1 TqtnDataConfigV1::ReadEntityV1(const yrn::IyrnEavEntityPtr& aEntity) {
  TqtnDataConfigV1 rec;
  rec.ID = aEntity->GetID();
  rec.VideoFolder = qtnReadText(aEntity, "2");
  rec.StartupUserId = qtnReadInt64(aEntity, "3", 0);
  rec.Text150 = qtnReadText(aEntity, "150");
  rec.Text151 = qtnReadText(aEntity, "151");
  rec.Text152 = qtnReadText(aEntity, "152");
  rec.FirstRunCounter = qtnReadInt32(aEntity, "155", 0);
  rec.EMail = qtnReadText(aEntity, "157");
  rec.NickLogin = qtnReadText(aEntity, "158");
  // A missing "159" gives -1; the upgrade moves the identity only for a value above 0.
  rec.NetId = qtnReadInt32(aEntity, "159", -1);
  rec.FullVideoAcceleration = qtnReadBool(aEntity, "160", true);
  return rec;
}

void TqtnDataUserV1::DefaultsV1(std::string_view aLogin, TDateTime aToday) {
  const TqtnTrainerResistanceRec trainer = qtnTrainerResistanceByIndex(0);
  *this = TqtnDataUserV1{};
  // FromStringV1 applies the 16-code-unit limit, so a longer login throws here.
  Login = TqtnDataUserLogin::FromStringV1(aLogin.empty() ? std::string_view("Guest") : aLogin);
  Metric = true;
  BirthDate = aToday - 10950;
  Weight = 60;
  Height = 1.6f;
  HrMax = 200;
  HrRest = 60;
  Ftp = 200;
  Power24 = 350;
  Bike1Mass = 9;
  Bike1CdA = 0.4f;
  Bike1Wheel = 2086;
  Bike2Mass = 9;
  Bike2CdA = 0.25f;
  Bike2Wheel = 2086;
  Bike3Mass = 12;
  Bike3CdA = 0.55f;
  Bike3Wheel = 2086;
  GradeReduceStart = 5;
  GradeReduceMax = 10;
  MinGrade = -1;
  AntWheel = 2086;
  SrmOffset = 420;
  TrainerName = trainer.Name;
  TrainerC1 = trainer.C1;
  TrainerC2 = trainer.C2;
  TrainerC3 = trainer.C3;
  TrainerC4 = trainer.C4;
  ViewMode = 1;
  // ReadEntityV1 replaces this 1 with the stored "124", whose missing value is 0.
  AntMarker = 1;
}

namespace {

// One sensor's three keys and the matching members; the pointer-to-member fields let the loop in
// ReadEntityV1 assign any of the seven sensors without naming it.
struct TSensorKeysV1 {
  const char* Use;
  const char* Device;
  const char* TransType;
  bool TqtnDataUserV1::*UseField;
  std::int32_t TqtnDataUserV1::*DeviceField;
  std::int32_t TqtnDataUserV1::*TransTypeField;
};

const TSensorKeysV1 cSensorKeysV1[] = {
    {"100", "101", "102", &TqtnDataUserV1::PowerUse, &TqtnDataUserV1::PowerDevice,
     &TqtnDataUserV1::PowerTransType},
    {"103", "104", "105", &TqtnDataUserV1::SpeedCadUse, &TqtnDataUserV1::SpeedCadDevice,
     &TqtnDataUserV1::SpeedCadTransType},
    {"106", "107", "108", &TqtnDataUserV1::HrUse, &TqtnDataUserV1::HrDevice,
     &TqtnDataUserV1::HrTransType},
    {"111", "112", "113", &TqtnDataUserV1::CadUse, &TqtnDataUserV1::CadDevice,
     &TqtnDataUserV1::CadTransType},
    {"114", "115", "116", &TqtnDataUserV1::SpeedUse, &TqtnDataUserV1::SpeedDevice,
     &TqtnDataUserV1::SpeedTransType},
    {"117", "118", "119", &TqtnDataUserV1::FecUse, &TqtnDataUserV1::FecDevice,
     &TqtnDataUserV1::FecTransType},
    {"121", "122", "123", &TqtnDataUserV1::SmartUse, &TqtnDataUserV1::SmartDevice,
     &TqtnDataUserV1::SmartTransType},
};

}  // namespace

TqtnDataUserV1 TqtnDataUserV1::ReadEntityV1(const yrn::IyrnEavEntityPtr& aEntity,
                                            TDateTime aToday) {
  TqtnDataUserV1 u;
  u.DefaultsV1({}, aToday);
  u.ID = aEntity->GetID();
  // Read first because it decides below whether the ANT+ keys are read at all.
  u.AntMarker = qtnReadInt32(aEntity, "124", 0);
  u.Login = TqtnDataUserLogin::FromStringV1(qtnReadText(aEntity, "13"));
  u.Text15 = qtnReadText(aEntity, "15");
  u.Metric = qtnReadBool(aEntity, "16", false);
  u.Gender = qtnReadInt32(aEntity, "17", 0);
  u.BirthDate = qtnReadDateTime(aEntity, "18", 0);
  // The missing value 0 replaces the DefaultsV1 value, so a rider without "19" gets Weight 0, not
  // 60.
  u.Weight = qtnReadSingle(aEntity, "19", 0);
  u.Height = qtnReadSingle(aEntity, "20", 0);
  u.HrMax = qtnReadInt32(aEntity, "21", 0);
  u.HrRest = qtnReadInt32(aEntity, "22", 0);
  u.Ftp = qtnReadInt32(aEntity, "23", 0);
  u.Power24 = qtnReadSingle(aEntity, "24", 0);
  u.Bike1Mass = qtnReadSingle(aEntity, "26", 0);
  u.Bike1CdA = qtnReadSingle(aEntity, "27", 0);
  u.Bike1Wheel = qtnReadInt32(aEntity, "40", 2086);
  u.Bike2Mass = qtnReadSingle(aEntity, "28", 0);
  u.Bike2CdA = qtnReadSingle(aEntity, "29", 0);
  u.Bike2Wheel = qtnReadInt32(aEntity, "41", 2086);
  u.Bike3Mass = qtnReadSingle(aEntity, "30", 0);
  u.Bike3CdA = qtnReadSingle(aEntity, "31", 0);
  u.Bike3Wheel = qtnReadInt32(aEntity, "42", 2086);
  u.BikeIndex = qtnReadInt32(aEntity, "32", 0);
  u.GradeReduceStart = qtnReadInt32(aEntity, "33", 0);
  u.GradeReduceMax = qtnReadInt32(aEntity, "34", 0);
  u.MinGrade = qtnReadInt32(aEntity, "35", 0);
  // With any AntMarker other than 1, AntWheel keeps the DefaultsV1 value 2086 and every sensor
  // field stays 0 or false.
  if (u.AntMarker == 1) {
    u.AntWheel = qtnReadInt32(aEntity, "109", 2086);
    for (const TSensorKeysV1& k : cSensorKeysV1) {
      u.*k.UseField = qtnReadBool(aEntity, k.Use, false);
      u.*k.DeviceField = qtnReadInt32(aEntity, k.Device, 0);
      u.*k.TransTypeField = qtnReadInt32(aEntity, k.TransType, 0);
    }
  }
  u.SrmOffset = qtnReadInt32(aEntity, "110", 420);
  // The first built-in trainer supplies the missing values for the trainer keys, matching
  // DefaultsV1.
  const TqtnTrainerResistanceRec trainer = qtnTrainerResistanceByIndex(0);
  u.TrainerName = qtnReadText(aEntity, "50", trainer.Name);
  u.TrainerC1 = qtnReadSingle(aEntity, "51", trainer.C1);
  u.TrainerC2 = qtnReadSingle(aEntity, "52", trainer.C2);
  u.TrainerC3 = qtnReadSingle(aEntity, "53", trainer.C3);
  u.TrainerC4 = qtnReadSingle(aEntity, "54", trainer.C4);
  u.ViewMode = qtnReadInt32(aEntity, "55", 1);
  u.EliminateDescents = qtnReadBool(aEntity, "36", false);
  return u;
}

}  // namespace qtn
