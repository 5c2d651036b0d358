// The records of the older data-file layout (schema 1), read only while the
// data file is upgraded. In that layout the rider's e-mail address, nickname
// login and rider-network ID lived in the configuration entity, and the user
// entities kept the local login under "13".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ridedata/model/data_types.h"

namespace qtn {

// The schema-1 configuration (entity type "1").
struct TqtnDataConfigV1 {
  std::int64_t ID = 0;
  std::string VideoFolder;          // "2"
  std::int64_t StartupUserId = 0;   // "3"
  std::string Text150, Text151, Text152;
  std::int32_t FirstRunCounter = 0;   // "155"
  std::string EMail;                  // "157"
  std::string NickLogin;              // "158"
  std::int32_t NetId = -1;            // "159"
  bool FullVideoAcceleration = true;  // "160"

  static TqtnDataConfigV1 ReadEntityV1(const yrn::IyrnEavEntityPtr& aEntity);
};

// The schema-1 rider (entity type "12").
struct TqtnDataUserV1 {
  std::int64_t ID = 0;
  std::int32_t AntMarker = 0;  // "124"; the ANT+ keys are read only when it is 1
  TqtnDataUserLogin Login;     // "13", at most 16 UTF-16 code units
  std::string Text15;          // "15", not carried over
  bool Metric = false;         // "16"
  std::int32_t Gender = 0;     // "17"
  TDateTime BirthDate = 0;     // "18"
  float Weight = 0;            // "19"
  float Height = 0;            // "20"
  std::int32_t HrMax = 0;      // "21"
  std::int32_t HrRest = 0;     // "22"
  std::int32_t Ftp = 0;        // "23"
  float Power24 = 0;           // "24"
  float Bike1Mass = 0, Bike1CdA = 0;  // "26", "27"
  std::int32_t Bike1Wheel = 0;        // "40"
  float Bike2Mass = 0, Bike2CdA = 0;  // "28", "29"
  std::int32_t Bike2Wheel = 0;        // "41"
  float Bike3Mass = 0, Bike3CdA = 0;  // "30", "31"
  std::int32_t Bike3Wheel = 0;        // "42"
  std::int32_t BikeIndex = 0;         // "32"
  std::int32_t GradeReduceStart = 0;  // "33"
  std::int32_t GradeReduceMax = 0;    // "34"
  std::int32_t MinGrade = 0;          // "35"
  std::int32_t AntWheel = 0;          // "109"
  bool PowerUse = false;    std::int32_t PowerDevice = 0,    PowerTransType = 0;     // 100-102
  bool SpeedCadUse = false; std::int32_t SpeedCadDevice = 0, SpeedCadTransType = 0;  // 103-105
  bool HrUse = false;       std::int32_t HrDevice = 0,       HrTransType = 0;        // 106-108
  bool CadUse = false;      std::int32_t CadDevice = 0,      CadTransType = 0;       // 111-113
  bool SpeedUse = false;    std::int32_t SpeedDevice = 0,    SpeedTransType = 0;     // 114-116
  bool FecUse = false;      std::int32_t FecDevice = 0,      FecTransType = 0;       // 117-119
  bool SmartUse = false;    std::int32_t SmartDevice = 0,    SmartTransType = 0;     // 121-123
  std::int32_t SrmOffset = 0;         // "110"
  std::string TrainerName;            // "50"
  float TrainerC1 = 0, TrainerC2 = 0, TrainerC3 = 0, TrainerC4 = 0;  // "51".."54"
  std::int32_t ViewMode = 0;          // "55"
  bool EliminateDescents = false;     // "36"

  // The schema-1 defaults; an empty login gives "Guest".
  void DefaultsV1(std::string_view aLogin, TDateTime aToday);
  // The defaults (empty login) overlaid by every key, a missing key reading
  // its "missing" value. Raises "Login is too long" for a login over 16
  // UTF-16 code units and on a value of the wrong kind.
  static TqtnDataUserV1 ReadEntityV1(const yrn::IyrnEavEntityPtr& aEntity, TDateTime aToday);
  static TqtnDataUserV1 ReadEntityV1(const yrn::IyrnEavEntityPtr& aEntity) {
    return ReadEntityV1(aEntity, qtnToday());
  }
};

}  // namespace qtn
