// Mapping of the data-file records onto entity attributes.
#include "ridedata/model/data_types.h"
#include "ridedata/model/entity_access.h"

namespace qtn {

// --- entity mapping ---------------------------------------------------

namespace {

// Sets the ID and the type attribute "0"; every WriteEntity in this file calls this first, so the
// type that the data model's searches match on is always present.
void WriteHeader(const yrn::IyrnEavEntityPtr& aEntity, std::int64_t aId, std::string_view aType) {
  aEntity->SetID(aId);
  qtnWriteText(aEntity, "0", aType);
}

}  // namespace

// Builds a fresh record. The third reader argument is the value given for a missing attribute, so
// an entity without "160" gives FullVideoAcceleration true and one without "3" gives start-up
// rider 0.
TqtnDataConfig TqtnDataConfig::ReadEntity(const yrn::IyrnEavEntityPtr& aEntity) {
  TqtnDataConfig rec;
  rec.ID = aEntity->GetID();
  rec.VideoFolder = qtnReadText(aEntity, "2");
  rec.LastGpxFolder = qtnReadText(aEntity, "170");
  rec.StartupUserId = qtnReadInt64(aEntity, "3", 0);
  rec.Text150 = qtnReadText(aEntity, "150");
  rec.Text151 = qtnReadText(aEntity, "151");
  rec.Text152 = qtnReadText(aEntity, "152");
  rec.FirstRunCounter = qtnReadInt32(aEntity, "155", 0);
  rec.FullVideoAcceleration = qtnReadBool(aEntity, "160", true);
  return rec;
}

// Writes under the same keys that ReadEntity reads, one for one, after the header.
void TqtnDataConfig::WriteEntity(const yrn::IyrnEavEntityPtr& aEntity) const {
  WriteHeader(aEntity, ID, cEntityTypeConfig);
  qtnWriteText(aEntity, "2", VideoFolder);
  qtnWriteText(aEntity, "170", LastGpxFolder);
  qtnWriteInt(aEntity, "3", StartupUserId);
  qtnWriteText(aEntity, "150", Text150);
  qtnWriteText(aEntity, "151", Text151);
  qtnWriteText(aEntity, "152", Text152);
  qtnWriteInt(aEntity, "155", FirstRunCounter);
  qtnWriteBool(aEntity, "160", FullVideoAcceleration);
}

// Fills aRec in stages: Kind first, the serial parts only when Kind is 1, the calibration only
// when HasCalibration then holds. Fields of a skipped stage keep whatever aRec already held.
void TqtnDataDeviceSettings::ReadEntity(TqtnDataDeviceSettings& aRec,
                                        const yrn::IyrnEavEntityPtr& aEntity) {
  aRec.ID = aEntity->GetID();
  aRec.Kind = qtnReadInt32(aEntity, "5", 0);
  if (aRec.Kind != 1) return;
  aRec.SerialPart1 = qtnReadInt32(aEntity, "6", 0);
  aRec.SerialPart2 = qtnReadInt32(aEntity, "7", 0);
  aRec.SerialPart3 = qtnReadInt32(aEntity, "8", 0);
  // Checked after the serial parts have been loaded, so it sees the values just read rather than
  // those aRec came in with.
  if (!aRec.HasCalibration()) return;
  aRec.CadenceForceStop = qtnReadBool(aEntity, "171", false);
  // A device without these attributes reads with the same values that SelectDevice gives a newly
  // created device.
  aRec.TorqueLowSpeed = qtnReadInt32(aEntity, "10", 166);
  aRec.TorqueHighSpeed = qtnReadInt32(aEntity, "11", 153);
  aRec.CalibrationTemperature = qtnReadSingle(aEntity, "48", 30.0f);
  aRec.TorqueSlope = qtnReadSingle(aEntity, "49", 1.0f);
}

TqtnDataDeviceSettings TqtnDataDeviceSettings::ReadEntity(const yrn::IyrnEavEntityPtr& aEntity) {
  // Starts from a default-constructed record, so the stages that are skipped leave its member
  // defaults.
  TqtnDataDeviceSettings rec;
  ReadEntity(rec, aEntity);
  return rec;
}

void TqtnDataDeviceSettings::WriteEntity(const yrn::IyrnEavEntityPtr& aEntity) const {
  WriteHeader(aEntity, ID, cEntityTypeDevice);
  qtnWriteInt(aEntity, "5", Kind);
  // Returns at the same points as the reader, so a device whose Kind is not 1 stores only its
  // header and Kind, and the reader never looks for attributes that were not written.
  if (Kind != 1) return;
  qtnWriteInt(aEntity, "6", SerialPart1);
  qtnWriteInt(aEntity, "7", SerialPart2);
  qtnWriteInt(aEntity, "8", SerialPart3);
  if (!HasCalibration()) return;
  qtnWriteBool(aEntity, "171", CadenceForceStop);
  qtnWriteInt(aEntity, "10", TorqueLowSpeed);
  qtnWriteInt(aEntity, "11", TorqueHighSpeed);
  qtnWriteDouble(aEntity, "48", CalibrationTemperature);
  qtnWriteDouble(aEntity, "49", TorqueSlope);
}

namespace {

// Pairs one sensor's three attribute keys with pointers to the TqtnDataUser members they fill, so
// the reader and the writer walk one shared table.
struct TqtnSensorKeys {
  const char* Use;
  const char* Device;
  const char* TransType;
  bool TqtnDataUser::*UseField;
  std::int32_t TqtnDataUser::*DeviceField;
  std::int32_t TqtnDataUser::*TransTypeField;
};

// Seven sensors with three keys each; adding a row is enough for a new sensor to be both read and
// written. Keys must differ from every other key of the user entity, or two fields would share one
// attribute.
const TqtnSensorKeys cSensorKeys[] = {
    {"100", "101", "102", &TqtnDataUser::PowerUse, &TqtnDataUser::PowerDevice,
     &TqtnDataUser::PowerTransType},
    {"103", "104", "105", &TqtnDataUser::SpeedCadUse, &TqtnDataUser::SpeedCadDevice,
     &TqtnDataUser::SpeedCadTransType},
    {"106", "107", "108", &TqtnDataUser::HrUse, &TqtnDataUser::HrDevice,
     &TqtnDataUser::HrTransType},
    {"111", "112", "113", &TqtnDataUser::CadUse, &TqtnDataUser::CadDevice,
     &TqtnDataUser::CadTransType},
    {"114", "115", "116", &TqtnDataUser::SpeedUse, &TqtnDataUser::SpeedDevice,
     &TqtnDataUser::SpeedTransType},
    {"117", "118", "119", &TqtnDataUser::FecUse, &TqtnDataUser::FecDevice,
     &TqtnDataUser::FecTransType},
    {"121", "122", "123", &TqtnDataUser::SmartUse, &TqtnDataUser::SmartDevice,
     &TqtnDataUser::SmartTransType},
};

std::uint8_t ReadByte(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                      std::int32_t aMissing) {
  // Keeps the low eight bits of the stored int32: 300 comes back as 44, and -1 as 255.
  return static_cast<std::uint8_t>(qtnReadInt32(aEntity, aKey, aMissing));
}

}  // namespace

TqtnDataUser TqtnDataUser::ReadEntity(const yrn::IyrnEavEntityPtr& aEntity, TDateTime aToday) {
  TqtnDataUser u;
  // Defaults runs first, so any member not read here keeps its default; each read below then
  // overrides its field, falling back to its own missing-value argument, which need not match what
  // Defaults set.
  u.Defaults({}, aToday);
  u.ID = aEntity->GetID();
  u.SignInName = qtnReadText(aEntity, "157");
  u.Password = qtnReadText(aEntity, "161");
  u.Login = TqtnDataUserLogin::FromString(qtnReadText(aEntity, "158"));
  u.NetId = qtnReadInt32(aEntity, "159", -1);
  u.Metric = qtnReadBool(aEntity, "16", false);
  u.Gender = qtnReadInt32(aEntity, "17", 0);
  u.BirthDate = qtnReadDateTime(aEntity, "18", 0);
  u.Weight = qtnReadSingle(aEntity, "19", 0);
  u.Height = qtnReadSingle(aEntity, "20", 0);
  u.HrMax = qtnReadInt32(aEntity, "21", 0);
  u.HrRest = qtnReadInt32(aEntity, "22", 0);
  u.Ftp = qtnReadInt32(aEntity, "23", 0);
  u.Power24 = qtnReadSingle(aEntity, "24", 0);
  u.PerfPurgeStrategy = qtnReadInt32(aEntity, "37", 0);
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
  u.FixedGrade = qtnReadSingle(aEntity, "38", -1.0f);
  u.DisableVirtualBrake = qtnReadBool(aEntity, "39", false);
  u.AntWheel = qtnReadInt32(aEntity, "109", 2086);
  for (const TqtnSensorKeys& k : cSensorKeys) {
    // u.*k.UseField is the member the row names; for the first row that is PowerUse, read from key
    // "100".
    u.*k.UseField = qtnReadBool(aEntity, k.Use, false);
    u.*k.DeviceField = qtnReadInt32(aEntity, k.Device, 0);
    u.*k.TransTypeField = qtnReadInt32(aEntity, k.TransType, 0);
  }
  u.SrmOffset = qtnReadInt32(aEntity, "110", 420);
  u.DoNotCoastTrainer = qtnReadBool(aEntity, "124", true);
  // The trainer fields fall back to the first entry of the resistance table instead of zero.
  const TqtnTrainerResistanceRec trainer = qtnTrainerResistanceByIndex(0);
  u.TrainerName = qtnReadText(aEntity, "50", trainer.Name);
  u.TrainerC1 = qtnReadSingle(aEntity, "51", trainer.C1);
  u.TrainerC2 = qtnReadSingle(aEntity, "52", trainer.C2);
  u.TrainerC3 = qtnReadSingle(aEntity, "53", trainer.C3);
  u.TrainerC4 = qtnReadSingle(aEntity, "54", trainer.C4);
  u.ViewMode = qtnReadInt32(aEntity, "55", 1);
  u.EliminateDescents = qtnReadBool(aEntity, "36", false);
  u.PreserveRideList = qtnReadBool(aEntity, "174", true);
  u.RideListFilter = qtnReadText(aEntity, "173");
  u.Layout.Size = qtnReadInt32(aEntity, "172", 10);
  // The keys are not in ascending order, but each read is independent of the others, so the order
  // has no effect.
  u.Layout.Option1 = ReadByte(aEntity, "162", 2);
  u.Layout.Option3A = ReadByte(aEntity, "164", 1);
  u.Layout.Option4 = ReadByte(aEntity, "165", 1);
  u.Layout.Option2 = ReadByte(aEntity, "163", 5);
  u.Layout.Option3B = ReadByte(aEntity, "175", 0);
  return u;
}

void TqtnDataUser::WriteEntity(const yrn::IyrnEavEntityPtr& aEntity) const {
  // Writes every field ReadEntity reads, under the same keys; fields that only Defaults sets are
  // not stored and come back from Defaults on the next read.
  WriteHeader(aEntity, ID, cEntityTypeUser);
  qtnWriteText(aEntity, "157", SignInName);
  qtnWriteText(aEntity, "161", Password);
  qtnWriteText(aEntity, "158", Login.AsString());
  qtnWriteInt(aEntity, "159", NetId);
  qtnWriteBool(aEntity, "16", Metric);
  qtnWriteInt(aEntity, "17", Gender);
  qtnWriteDateTime(aEntity, "18", BirthDate);
  qtnWriteDouble(aEntity, "19", Weight);
  qtnWriteDouble(aEntity, "20", Height);
  qtnWriteInt(aEntity, "21", HrMax);
  qtnWriteInt(aEntity, "22", HrRest);
  qtnWriteInt(aEntity, "23", Ftp);
  qtnWriteDouble(aEntity, "24", Power24);
  qtnWriteInt(aEntity, "37", PerfPurgeStrategy);
  qtnWriteDouble(aEntity, "26", Bike1Mass);
  qtnWriteDouble(aEntity, "27", Bike1CdA);
  qtnWriteInt(aEntity, "40", Bike1Wheel);
  qtnWriteDouble(aEntity, "28", Bike2Mass);
  qtnWriteDouble(aEntity, "29", Bike2CdA);
  qtnWriteInt(aEntity, "41", Bike2Wheel);
  qtnWriteDouble(aEntity, "30", Bike3Mass);
  qtnWriteDouble(aEntity, "31", Bike3CdA);
  qtnWriteInt(aEntity, "42", Bike3Wheel);
  qtnWriteInt(aEntity, "32", BikeIndex);
  qtnWriteInt(aEntity, "33", GradeReduceStart);
  qtnWriteInt(aEntity, "34", GradeReduceMax);
  qtnWriteInt(aEntity, "35", MinGrade);
  qtnWriteDouble(aEntity, "38", FixedGrade);
  qtnWriteBool(aEntity, "39", DisableVirtualBrake);
  qtnWriteInt(aEntity, "109", AntWheel);
  for (const TqtnSensorKeys& k : cSensorKeys) {
    // Walks the same table as the reader, reaching each member through this->*.
    qtnWriteBool(aEntity, k.Use, this->*k.UseField);
    qtnWriteInt(aEntity, k.Device, this->*k.DeviceField);
    qtnWriteInt(aEntity, k.TransType, this->*k.TransTypeField);
  }
  qtnWriteInt(aEntity, "110", SrmOffset);
  qtnWriteBool(aEntity, "124", DoNotCoastTrainer);
  qtnWriteText(aEntity, "50", TrainerName);
  qtnWriteDouble(aEntity, "51", TrainerC1);
  qtnWriteDouble(aEntity, "52", TrainerC2);
  qtnWriteDouble(aEntity, "53", TrainerC3);
  qtnWriteDouble(aEntity, "54", TrainerC4);
  qtnWriteInt(aEntity, "55", ViewMode);
  qtnWriteBool(aEntity, "36", EliminateDescents);
  qtnWriteBool(aEntity, "174", PreserveRideList);
  qtnWriteText(aEntity, "173", RideListFilter);
  qtnWriteInt(aEntity, "172", Layout.Size);
  // The byte-sized layout options widen to int when written, and ReadByte narrows them again when
  // read.
  qtnWriteInt(aEntity, "162", Layout.Option1);
  qtnWriteInt(aEntity, "164", Layout.Option3A);
  qtnWriteInt(aEntity, "165", Layout.Option4);
  qtnWriteInt(aEntity, "163", Layout.Option2);
  qtnWriteInt(aEntity, "175", Layout.Option3B);
}

}  // namespace qtn
