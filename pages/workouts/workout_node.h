// One node of the workout tree (a workout, a group or an interval) and the
// unit of the workout library file.
#pragma once

#include <cstdint>
#include <string>

#include "support/io/io_error.h"

namespace yrn {
class TyrnStream;
}

namespace qtn {

// A workout library file that cannot be read on: the text says where and why.
class EqtnWorkoutFileDamaged : public yrn::EyrnIo {
 public:
  using yrn::EyrnIo::EyrnIo;
};

// Node kinds.
constexpr std::uint8_t qtnWorkoutKindWorkout = 0;
constexpr std::uint8_t qtnWorkoutKindGroup = 1;
constexpr std::uint8_t qtnWorkoutKindInterval = 2;

// A node as written in the file:
//   i32 name length (UTF-16 code units), the name as UTF-16LE (nothing when
//   the length is 0), u8 kind; kind 1 adds i32 repeat count; kind 2 adds
//   i32 minutes, seconds, start per cent and end per cent.
// Values a kind does not use are 0. The name is kept as UTF-16 code units,
// so a node re-saves byte for byte whatever its name holds.
struct TqtnWorkoutNode {
  std::u16string Name;
  std::uint8_t Kind = qtnWorkoutKindWorkout;
  std::int32_t Value1 = 0;  // group: repeat count; interval: minutes
  std::int32_t Value2 = 0;  // interval: seconds
  std::int32_t Value3 = 0;  // interval: start per cent of FTP
  std::int32_t Value4 = 0;  // interval: end per cent of FTP

  static TqtnWorkoutNode Workout(std::u16string aName);
  static TqtnWorkoutNode Group(std::int32_t aRepeatCount);
  static TqtnWorkoutNode Interval(std::int32_t aMinutes, std::int32_t aSeconds, std::int32_t aStartPercent,
                                  std::int32_t aEndPercent);

  std::int32_t RepeatCount() const { return Value1; }
  std::int32_t Minutes() const { return Value1; }
  std::int32_t Seconds() const { return Value2; }
  std::int32_t StartPercent() const { return Value3; }
  std::int32_t EndPercent() const { return Value4; }

  // Reads one node at the stream's position. Raises EqtnWorkoutFileDamaged
  // when a field runs past the end of the stream, the name length is
  // negative or the kind is above 2; nothing is read past the end and
  // nothing is allocated beyond what the stream holds.
  void LoadFromStream(yrn::TyrnStream& aStream);
  void SaveToStream(yrn::TyrnStream& aStream) const;

  bool operator==(const TqtnWorkoutNode&) const = default;
};

// Reads the i32 the file holds next; raises EqtnWorkoutFileDamaged naming
// aWhat when fewer than 4 bytes are left.
std::int32_t qtnReadWorkoutInt(yrn::TyrnStream& aStream, const char* aWhat);
void qtnWriteWorkoutInt(yrn::TyrnStream& aStream, std::int32_t aValue);

}  // namespace qtn
