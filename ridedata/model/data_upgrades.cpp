/*
 * Upgrades a schema-1 data file to schema 2. TqtnDatabaseUpgrader::Transform runs
 * TTransform_001_002 only when the source reports version 1; the step copies the source into the
 * target, raises the version by one, moves the e-mail, nickname login and rider-network ID out of
 * the configuration entity into the start-up rider, and rewrites every rider entity in the
 * schema-2 layout. The outcome is left in a process-wide TqtnConversionResults, whose
 * OldLoginFolder turns the rider's old login into a path under the users folder.
 */
#include "ridedata/model/data_upgrades.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ridedata/model/entity_access.h"
#include "support/io/folders.h"
#include "support/store/eav_simple.h"

namespace qtn {

std::filesystem::path TqtnConversionResults::OldLoginFolder(
    const std::filesystem::path& aUsersFolder) const {
  return yrn::yrnJoinPathComponent(aUsersFolder, OldLogin, "TqtnConversionResults.OldLogin");
}

TqtnConversionResults& qtnConversionResults() {
  // A function-local static: created on first call and shared by every caller for the life of the
  // process; Execute is the writer here.
  static TqtnConversionResults results;
  return results;
}

void TTransform::CopyUserV1ToV2(const TqtnDataUserV1& aV1, TqtnDataUser& aV2) {
  // The reset uses the struct's zero values, not Defaults, so fields with no schema-1 counterpart,
  // such as Login, SignInName, Password, NetId, FixedGrade and Layout, end up empty or zero;
  // Text15 and AntMarker are dropped.
  aV2 = TqtnDataUser{};
  aV2.ID = aV1.ID;
  aV2.Metric = aV1.Metric;
  aV2.Gender = aV1.Gender;
  aV2.BirthDate = aV1.BirthDate;
  aV2.Weight = aV1.Weight;
  aV2.Height = aV1.Height;
  aV2.HrMax = aV1.HrMax;
  aV2.HrRest = aV1.HrRest;
  aV2.Ftp = aV1.Ftp;
  aV2.Power24 = aV1.Power24;
  aV2.Bike1Mass = aV1.Bike1Mass;
  aV2.Bike1CdA = aV1.Bike1CdA;
  aV2.Bike1Wheel = aV1.Bike1Wheel;
  aV2.Bike2Mass = aV1.Bike2Mass;
  aV2.Bike2CdA = aV1.Bike2CdA;
  aV2.Bike2Wheel = aV1.Bike2Wheel;
  aV2.Bike3Mass = aV1.Bike3Mass;
  aV2.Bike3CdA = aV1.Bike3CdA;
  aV2.Bike3Wheel = aV1.Bike3Wheel;
  aV2.BikeIndex = aV1.BikeIndex;
  aV2.GradeReduceStart = aV1.GradeReduceStart;
  aV2.GradeReduceMax = aV1.GradeReduceMax;
  aV2.MinGrade = aV1.MinGrade;
  aV2.AntWheel = aV1.AntWheel;
  aV2.PowerUse = aV1.PowerUse;
  aV2.PowerDevice = aV1.PowerDevice;
  aV2.PowerTransType = aV1.PowerTransType;
  aV2.SpeedCadUse = aV1.SpeedCadUse;
  aV2.SpeedCadDevice = aV1.SpeedCadDevice;
  aV2.SpeedCadTransType = aV1.SpeedCadTransType;
  aV2.HrUse = aV1.HrUse;
  aV2.HrDevice = aV1.HrDevice;
  aV2.HrTransType = aV1.HrTransType;
  aV2.CadUse = aV1.CadUse;
  aV2.CadDevice = aV1.CadDevice;
  aV2.CadTransType = aV1.CadTransType;
  aV2.SpeedUse = aV1.SpeedUse;
  aV2.SpeedDevice = aV1.SpeedDevice;
  aV2.SpeedTransType = aV1.SpeedTransType;
  aV2.FecUse = aV1.FecUse;
  aV2.FecDevice = aV1.FecDevice;
  aV2.FecTransType = aV1.FecTransType;
  aV2.SmartUse = aV1.SmartUse;
  aV2.SmartDevice = aV1.SmartDevice;
  aV2.SmartTransType = aV1.SmartTransType;
  aV2.SrmOffset = aV1.SrmOffset;
  aV2.TrainerName = aV1.TrainerName;
  aV2.TrainerC1 = aV1.TrainerC1;
  aV2.TrainerC2 = aV1.TrainerC2;
  aV2.TrainerC3 = aV1.TrainerC3;
  aV2.TrainerC4 = aV1.TrainerC4;
  aV2.ViewMode = aV1.ViewMode;
  aV2.EliminateDescents = aV1.EliminateDescents;
  // Set regardless of the source; in schema 2 key "124" holds this flag, whereas schema 1 used it
  // for AntMarker.
  aV2.DoNotCoastTrainer = true;
}

namespace {

// The entities whose type ("0") is aType, in ID order.
std::vector<yrn::IyrnEavEntityPtr> EntitiesOfType(yrn::IyrnEavCollection& aCollection,
                                                  std::string_view aType) {
  const auto list = aCollection.FindEntities({yrn::TyrnVariant("0"), yrn::TyrnVariant(aType)});
  std::vector<yrn::IyrnEavEntityPtr> result;
  for (std::int32_t i = 0; i < list->Count(); ++i) result.push_back(list->Get(i));
  // Sorting by ID fixes which configuration counts as the first and the order riders are rewritten
  // in.
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& aLeft, const auto& aRight) { return aLeft->GetID() < aRight->GetID(); });
  return result;
}

}  // namespace

void TTransform_001_002::Execute() {
  fSource.CopyTo(fTarget);
  fTarget.SetVersion(fSource.GetVersion() + 1);

  const auto configs = EntitiesOfType(fTarget, cEntityTypeConfig);
  if (configs.empty())
    throw std::runtime_error("TTransform_001_002.Execute: the data file holds no configuration");
  const yrn::IyrnEavEntityPtr configEntity = configs.front();
  // Read before the three keys are deleted below, since they are what the start-up rider inherits.
  const TqtnDataConfigV1 config = TqtnDataConfigV1::ReadEntityV1(configEntity);
  // Cut at whole characters within 32 bytes, so FromString on it cannot throw for length.
  const std::string nickLogin = qtnCutUtf8(config.NickLogin, TqtnDataUserLogin::cMaxBytes);

  configEntity->DeleteAttribute("157");
  configEntity->DeleteAttribute("158");
  configEntity->DeleteAttribute("159");
  fTarget.Update(configEntity);

  // The identity goes to the start-up rider only, and only when the
  // configuration holds a rider-network ID.
  const bool hasIdentity = config.NetId > 0 && config.StartupUserId != 0;
  // The result is discarded; the call serves to fail before any rider entity is replaced when the
  // start-up rider is absent.
  if (hasIdentity) (void)fTarget.Get(config.StartupUserId);  // "ID does not exsist"

  std::string oldLogin;
  const TDateTime today = qtnToday();
  for (const yrn::IyrnEavEntityPtr& entity : EntitiesOfType(fTarget, cEntityTypeUser)) {
    const TqtnDataUserV1 v1 = TqtnDataUserV1::ReadEntityV1(entity, today);
    TqtnDataUser v2;
    CopyUserV1ToV2(v1, v2);
    if (hasIdentity && v1.ID == config.StartupUserId) {
      oldLogin = v1.Login.AsStringV1();
      v2.SignInName = config.EMail;
      v2.Password.clear();
      v2.Login = TqtnDataUserLogin::FromString(nickLogin);
      v2.NetId = config.NetId;
    }
    // A new entity with the same ID is written from v2 alone and passed to AddOrReplace, so none
    // of the schema-1 entity's attributes are copied into it.
    const auto converted = yrn::TyrnEavEntitySimple::Create(v1.ID);
    v2.WriteEntity(converted);
    fTarget.AddOrReplace(converted);
  }
  fTarget.Update(configEntity);

  // Written only after every rider is converted; when the identity was not moved, OldLogin becomes
  // empty.
  TqtnConversionResults& results = qtnConversionResults();
  results.Converted = true;
  results.OldLogin = oldLogin;
}

void TqtnDatabaseUpgrader::Transform(yrn::IyrnEavCollection& aSource,
                                     yrn::IyrnEavCollection& aTarget) {
  // Any other version leaves aTarget untouched.
  if (aSource.GetVersion() == 1) {
    TTransform_001_002 step(aSource, aTarget);
    step.Execute();
  }
}

}  // namespace qtn
