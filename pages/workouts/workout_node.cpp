/*
 * Reads and writes single workout nodes in the library file's little-endian layout, turning any
 * short or malformed field into EqtnWorkoutFileDamaged with the stream position in its text. Each
 * read helper checks Remaining before calling ReadBuffer, so a damaged stream raises instead of
 * reading past its end. LoadFromStream builds the node in a local and assigns it to *this only
 * after every field was read, so a throw leaves the target node unchanged. SaveToStream writes the
 * same fields in the same order, so a node whose unused values are 0 reads back equal.
 */
#include "pages/workouts/workout_node.h"

#include <cstdint>
#include <string>
#include <vector>

#include "support/io/byte_order.h"
#include "support/io/stream.h"

namespace qtn {

namespace {

// Called before the failed read, so the position is where the missing or bad field starts, e.g.
// "kind missing at byte 120".
[[noreturn]] void Damaged(yrn::TyrnStream& aStream, const std::string& aWhat) {
  throw EqtnWorkoutFileDamaged(aWhat + " at byte " + std::to_string(aStream.GetPosition()));
}

std::uint8_t ReadByte(yrn::TyrnStream& aStream, const char* aWhat) {
  if (aStream.Remaining() < 1) Damaged(aStream, std::string(aWhat) + " missing");
  std::uint8_t value = 0;
  aStream.ReadBuffer(&value, 1);
  return value;
}

}  // namespace

// Four bytes must remain or the read raises; they are decoded little-endian, so the bytes 05 00 00
// 00 give 5.
std::int32_t qtnReadWorkoutInt(yrn::TyrnStream& aStream, const char* aWhat) {
  if (aStream.Remaining() < 4) Damaged(aStream, std::string(aWhat) + " missing");
  std::uint8_t bytes[4];
  aStream.ReadBuffer(bytes, 4);
  return yrn::yrnGetLe<std::int32_t>(bytes);
}

void qtnWriteWorkoutInt(yrn::TyrnStream& aStream, std::int32_t aValue) {
  std::uint8_t bytes[4];
  yrn::yrnPutLe(bytes, aValue);
  aStream.WriteBuffer(bytes, 4);
}

TqtnWorkoutNode TqtnWorkoutNode::Workout(std::u16string aName) {
  TqtnWorkoutNode node;
  node.Name = std::move(aName);
  node.Kind = qtnWorkoutKindWorkout;
  return node;
}

TqtnWorkoutNode TqtnWorkoutNode::Group(std::int32_t aRepeatCount) {
  TqtnWorkoutNode node;
  node.Kind = qtnWorkoutKindGroup;
  node.Value1 = aRepeatCount;
  return node;
}

TqtnWorkoutNode TqtnWorkoutNode::Interval(std::int32_t aMinutes, std::int32_t aSeconds, std::int32_t aStartPercent,
                                          std::int32_t aEndPercent) {
  TqtnWorkoutNode node;
  node.Kind = qtnWorkoutKindInterval;
  node.Value1 = aMinutes;
  node.Value2 = aSeconds;
  node.Value3 = aStartPercent;
  node.Value4 = aEndPercent;
  return node;
}

void TqtnWorkoutNode::LoadFromStream(yrn::TyrnStream& aStream) {
  TqtnWorkoutNode node;
  const std::int32_t length = qtnReadWorkoutInt(aStream, "name length");
  if (length < 0) Damaged(aStream, "negative name length " + std::to_string(length));
  // Checked against what the stream holds before anything is allocated.
  if (static_cast<std::int64_t>(length) * 2 > aStream.Remaining() || length > INT32_MAX / 2)
    Damaged(aStream, "name length " + std::to_string(length) + " runs past the end");
  // A length of 0 reads no name bytes and leaves Name empty.
  if (length > 0) {
    // Each code unit takes 2 bytes: a length of 3 reads 6 bytes, and unit i is decoded from bytes
    // 2i (low) and 2i+1 (high).
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) * 2);
    aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    node.Name.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < node.Name.size(); ++i)
      node.Name[i] = static_cast<char16_t>(yrn::yrnGetLe<std::uint16_t>(&bytes[2 * i]));
  }
  // The kind byte decides how many i32 follow: 0 none, 1 one, 2 four; any other value raises, so
  // nothing after an unknown kind is read.
  node.Kind = ReadByte(aStream, "kind");
  switch (node.Kind) {
    case qtnWorkoutKindWorkout:
      break;
    case qtnWorkoutKindGroup:
      node.Value1 = qtnReadWorkoutInt(aStream, "repeat count");
      break;
    case qtnWorkoutKindInterval:
      node.Value1 = qtnReadWorkoutInt(aStream, "minutes");
      node.Value2 = qtnReadWorkoutInt(aStream, "seconds");
      node.Value3 = qtnReadWorkoutInt(aStream, "start");
      node.Value4 = qtnReadWorkoutInt(aStream, "end");
      break;
    default:
      Damaged(aStream, "unknown kind " + std::to_string(node.Kind));
  }
  *this = std::move(node);
}

void TqtnWorkoutNode::SaveToStream(yrn::TyrnStream& aStream) const {
  // The length written is the count of UTF-16 units, not bytes, matching what LoadFromStream
  // multiplies by 2.
  qtnWriteWorkoutInt(aStream, static_cast<std::int32_t>(Name.size()));
  if (!Name.empty()) {
    std::vector<std::uint8_t> bytes(Name.size() * 2);
    for (std::size_t i = 0; i < Name.size(); ++i)
      yrn::yrnPutLe(&bytes[2 * i], static_cast<std::uint16_t>(Name[i]));
    aStream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  // A workout node writes no values after its kind, so its Value fields never reach the file.
  aStream.WriteBuffer(&Kind, 1);
  if (Kind == qtnWorkoutKindGroup) {
    qtnWriteWorkoutInt(aStream, Value1);
  } else if (Kind == qtnWorkoutKindInterval) {
    qtnWriteWorkoutInt(aStream, Value1);
    qtnWriteWorkoutInt(aStream, Value2);
    qtnWriteWorkoutInt(aStream, Value3);
    qtnWriteWorkoutInt(aStream, Value4);
  }
}

}  // namespace qtn
