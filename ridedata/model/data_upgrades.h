// Upgrade of older data files to the current layout (schema 2).
//
// The one step, from schema 1 to 2, converts every rider to the new keys and
// moves the rider's identity (e-mail address, nickname login, rider-network
// ID) out of the configuration into the start-up rider.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ridedata/model/data_types.h"
#include "ridedata/model/data_types_v1.h"
#include "support/store/eav.h"

namespace qtn {

// What the last upgrade did; the application reads it after start-up to
// carry the rider's best segment performances over from the folder of the
// old login to the folder of the new rider-network ID, then clears
// Converted.
struct TqtnConversionResults {
  bool Converted = false;
  std::string OldLogin;  // the start-up rider's schema-1 login (file text)

  // The old login's folder below aUsersFolder (the "users" folder of the
  // data folder). The login comes from the file: it must be one plain path
  // component, else std::invalid_argument is raised.
  std::filesystem::path OldLoginFolder(const std::filesystem::path& aUsersFolder) const;
};

// The process-wide results record (UI thread only).
TqtnConversionResults& qtnConversionResults();

// One upgrade step on a source and an (empty) target collection.
class TTransform {
 public:
  TTransform(yrn::IyrnEavCollection& aSource, yrn::IyrnEavCollection& aTarget)
      : fSource(aSource), fTarget(aTarget) {}
  virtual ~TTransform() = default;
  virtual void Execute() = 0;

  // The schema-2 rider made of a schema-1 rider: the settings both layouts
  // know are carried over, DoNotCoastTrainer is set, everything else is
  // zero, empty or false (identity fields included).
  static void CopyUserV1ToV2(const TqtnDataUserV1& aV1, TqtnDataUser& aV2);

 protected:
  yrn::IyrnEavCollection& fSource;
  yrn::IyrnEavCollection& fTarget;
};

class TTransform_001_002 final : public TTransform {
 public:
  using TTransform::TTransform;
  // Copies the source into the target at version 2, converts every rider
  // entity, gives the start-up rider the identity kept in the
  // configuration (when the rider-network ID is above 0) and removes that
  // identity ("157", "158", "159") from the configuration. Raises when the
  // configuration is missing, when the start-up rider that should receive
  // the identity does not exist, or on a schema-1 login over 16 characters;
  // the results record is written only when the step succeeds.
  void Execute() override;
};

// The transformer the application hands to the data model: runs the step
// from schema 1 to 2; any other version is left alone (the target stays
// empty, which the collection refuses as a failed upgrade).
class TqtnDatabaseUpgrader final : public yrn::TyrnEavCollectionTransformer {
 public:
  void Transform(yrn::IyrnEavCollection& aSource, yrn::IyrnEavCollection& aTarget) override;
};

}  // namespace qtn
