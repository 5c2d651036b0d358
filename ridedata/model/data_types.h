// The records the data model keeps in the entities of the data file: the
// configuration, one rider, the calibration of one Dorv trainer, and the
// small records inside them. Each maps its fields onto attribute keys of one
// entity (decimal texts; attribute "0" holds the entity's type).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ridedata/physics/trainer_resistance.h"

namespace yrn {
class IyrnEavEntity;
using IyrnEavEntityPtr = std::shared_ptr<IyrnEavEntity>;
}  // namespace yrn

namespace qtn {

using TDateTime = double;  // days since 30 December 1899

// Entity type texts (attribute "0").
inline constexpr std::string_view cEntityTypeConfig = "1";
inline constexpr std::string_view cEntityTypeDevice = "4";
inline constexpr std::string_view cEntityTypeUser = "12";

// Today's local date as a date-time value (whole days).
TDateTime qtnToday();

// A rider's nickname login: UTF-8, at most 32 bytes.
class TqtnDataUserLogin {
 public:
  static constexpr std::size_t cMaxBytes = 32;
  // Raises std::runtime_error "Login is too long" above 32 UTF-8 bytes.
  static TqtnDataUserLogin FromString(std::string_view aText);
  // The schema-1 form: at most 16 UTF-16 code units, else "Login is too long".
  static TqtnDataUserLogin FromStringV1(std::string_view aText);
  static bool IsValidLength(std::string_view aText) { return aText.size() <= cMaxBytes; }
  const std::string& AsString() const { return fText; }
  const std::string& AsStringV1() const { return fText; }
  bool operator==(const TqtnDataUserLogin&) const = default;

 private:
  std::string fText;
};

// aText cut at whole characters to at most aMaxBytes UTF-8 bytes.
std::string qtnCutUtf8(std::string_view aText, std::size_t aMaxBytes);

struct TqtnBikePhysicsRec {
  float WheelCircumference = 0;  // mm
  float RiderMass = 0;           // kg
  float BikeMass = 0;            // kg
  float Crr = 0;
  float CdA = 0;  // m^2
  float TotalMass() const { return RiderMass + BikeMass; }
};

// Layout of the ride overlay.
struct TqtnOverlayLayoutRec {
  std::int32_t Size = 0;    // "172", 10..30
  std::uint8_t Shown = 0;   // set to 1 by Init, not stored
  std::uint8_t Option1 = 0;   // "162"
  std::uint8_t Option3A = 0;  // "164"
  std::uint8_t Option4 = 0;   // "165"
  std::uint8_t Option2 = 0;   // "163"
  std::uint8_t Option3B = 0;  // "175"

  void Init();
  void ToggleOption1();  // key 1
  void NextOption2();    // key 2
  void NextOption3();    // key 3
  void ToggleOption4();  // key 4
  void DecSize();        // left arrow
  void IncSize();        // right arrow
  bool operator==(const TqtnOverlayLayoutRec&) const = default;
};

// The program configuration (entity type "1", ID 1).
struct TqtnDataConfig {
  std::int64_t ID = 0;
  std::string VideoFolder;       // "2"
  std::string LastGpxFolder;     // "170"
  std::int64_t StartupUserId = 0;  // "3"
  std::string Text150, Text151, Text152;
  std::int32_t FirstRunCounter = 0;    // "155"
  bool FullVideoAcceleration = true;   // "160"

  static TqtnDataConfig ReadEntity(const yrn::IyrnEavEntityPtr& aEntity);
  void WriteEntity(const yrn::IyrnEavEntityPtr& aEntity) const;
  bool operator==(const TqtnDataConfig&) const = default;
};

// The stored calibration of one Dorv trainer (entity type "4").
struct TqtnDataDeviceSettings {
  std::int64_t ID = 0;
  std::int32_t Kind = 0;  // "5"; 1 for the trainers this record serves
  std::int32_t SerialPart1 = 0, SerialPart2 = 0, SerialPart3 = 0;  // "6", "7", "8"
  bool CadenceForceStop = false;         // "171"
  std::int32_t TorqueLowSpeed = 166;     // "10"
  std::int32_t TorqueHighSpeed = 153;    // "11"
  float CalibrationTemperature = 30.0f;  // "48"
  float TorqueSlope = 1.0f;              // "49"

  // True when the calibration keys apply: SerialPart1 1, SerialPart2 1..3.
  bool HasCalibration() const;
  // Reads over the caller's values in aRec (the calibration fields keep them
  // when the calibration keys do not apply).
  static void ReadEntity(TqtnDataDeviceSettings& aRec, const yrn::IyrnEavEntityPtr& aEntity);
  static TqtnDataDeviceSettings ReadEntity(const yrn::IyrnEavEntityPtr& aEntity);
  void WriteEntity(const yrn::IyrnEavEntityPtr& aEntity) const;
  bool operator==(const TqtnDataDeviceSettings&) const = default;
};

// One rider (entity type "12").
struct TqtnDataUser {
  std::int64_t ID = 0;
  std::string SignInName;  // "157"
  std::string Password;    // "161"
  TqtnDataUserLogin Login; // "158"
  std::int32_t NetId = 0;  // "159"
  bool Metric = false;     // "16"
  std::int32_t Gender = 0; // "17"
  TDateTime BirthDate = 0; // "18"
  float Weight = 0;        // "19"
  float Height = 0;        // "20"
  std::int32_t HrMax = 0;  // "21"
  std::int32_t HrRest = 0; // "22"
  std::int32_t Ftp = 0;    // "23"
  float Power24 = 0;       // "24"
  std::int32_t PerfPurgeStrategy = 0;  // "37"
  float Bike1Mass = 0, Bike1CdA = 0;   // "26", "27"
  std::int32_t Bike1Wheel = 0;         // "40"
  float Bike2Mass = 0, Bike2CdA = 0;   // "28", "29"
  std::int32_t Bike2Wheel = 0;         // "41"
  float Bike3Mass = 0, Bike3CdA = 0;   // "30", "31"
  std::int32_t Bike3Wheel = 0;         // "42"
  std::int32_t BikeIndex = 0;          // "32"
  std::int32_t GradeReduceStart = 0;   // "33"
  std::int32_t GradeReduceMax = 0;     // "34"
  std::int32_t MinGrade = 0;           // "35"
  float FixedGrade = 0;                // "38"
  bool DisableVirtualBrake = false;    // "39"
  std::int32_t AntWheel = 0;           // "109"
  bool PowerUse = false;   std::int32_t PowerDevice = 0,   PowerTransType = 0;    // 100-102
  bool SpeedCadUse = false; std::int32_t SpeedCadDevice = 0, SpeedCadTransType = 0;  // 103-105
  bool HrUse = false;      std::int32_t HrDevice = 0,      HrTransType = 0;       // 106-108
  bool CadUse = false;     std::int32_t CadDevice = 0,     CadTransType = 0;      // 111-113
  bool SpeedUse = false;   std::int32_t SpeedDevice = 0,   SpeedTransType = 0;    // 114-116
  bool FecUse = false;     std::int32_t FecDevice = 0,     FecTransType = 0;      // 117-119
  bool SmartUse = false;   std::int32_t SmartDevice = 0,   SmartTransType = 0;    // 121-123
  std::int32_t SrmOffset = 0;          // "110"
  bool DoNotCoastTrainer = false;      // "124"
  std::string TrainerName;             // "50"
  float TrainerC1 = 0, TrainerC2 = 0, TrainerC3 = 0, TrainerC4 = 0;  // "51".."54"
  std::int32_t ViewMode = 0;           // "55"
  bool EliminateDescents = false;      // "36"
  bool PreserveRideList = false;       // "174"
  std::string RideListFilter;          // "173"
  TqtnOverlayLayoutRec Layout;         // "172", "162", "164", "165", "163", "175"

  // The defaults of a new user; an empty login gives "Guest". Raises "Login
  // is too long" above 32 UTF-8 bytes. Password is left as it is.
  void Defaults(std::string_view aLogin, TDateTime aToday);
  void Defaults(std::string_view aLogin) { Defaults(aLogin, qtnToday()); }
  static TqtnDataUser MakeDefaults(std::string_view aLogin, TDateTime aToday);

  // Defaults (empty login) overlaid by every key of the entity, a missing
  // key reading its "missing" value. Raises on a value of the wrong kind
  // and on a login over 32 bytes.
  static TqtnDataUser ReadEntity(const yrn::IyrnEavEntityPtr& aEntity, TDateTime aToday);
  static TqtnDataUser ReadEntity(const yrn::IyrnEavEntityPtr& aEntity) {
    return ReadEntity(aEntity, qtnToday());
  }
  void WriteEntity(const yrn::IyrnEavEntityPtr& aEntity) const;

  // Clamps the settings page's values; a value outside its range becomes
  // the lower bound of the range.
  void Validate(TDateTime aToday);
  void Validate() { Validate(qtnToday()); }

  TqtnDataUser ToImperialUnits() const;
  TqtnDataUser ToMetricUnits() const;
  TqtnDataUser FromImperialUnits() const;
  TqtnDataUser FromMetricUnits() const;

  // The physics of the selected bike; a BikeIndex outside 0..2 uses bike 1
  // (index 0).
  TqtnBikePhysicsRec BikePhysics() const;
  float EffectiveGrade(float aRouteGrade, float aTrainerMinGrade) const;
  TqtnTrainerResistanceRec TrainerResistance() const;
  // NetId as decimal text when above 0, else "NO_KASTREL", zero-padded in
  // front to at least 10 characters.
  std::string NetIdText() const;
  bool IsGuestId() const { return ID == 2; }
  bool IsGuest() const;

  bool operator==(const TqtnDataUser&) const = default;
};

}  // namespace qtn
