// Workout library files built field by field for the tests, as the file
// layout gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtn {

using TBytes = std::vector<std::uint8_t>;

// Builds file bytes field by field, little-endian, as the layout gives them.
struct TFileBuilder {
  TBytes Bytes;
  TFileBuilder& I32(std::int32_t aValue) {
    const auto v = static_cast<std::uint32_t>(aValue);
    for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  TFileBuilder& U8(std::uint8_t aValue) {
    Bytes.push_back(aValue);
    return *this;
  }
  TFileBuilder& Name(const std::u16string& aName) {
    I32(static_cast<std::int32_t>(aName.size()));
    for (char16_t c : aName) {
      Bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      Bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return *this;
  }
  TFileBuilder& Workout(const std::u16string& aName) { return Name(aName).U8(0); }
  TFileBuilder& Group(std::int32_t aRepeat) { return Name(u"").U8(1).I32(aRepeat); }
  TFileBuilder& Interval(std::int32_t aMin, std::int32_t aSec, std::int32_t aStart, std::int32_t aEnd,
                         const std::u16string& aName = u"") {
    return Name(aName).U8(2).I32(aMin).I32(aSec).I32(aStart).I32(aEnd);
  }
};

// Workout "A": a group repeated twice of (1 min 30 s, 60 -> 80 %) and
// (0 min 45 s, 100 -> 100 %), then (5 min, 50 -> 50 %) under the workout.
inline TBytes ExampleFile() {
  return TFileBuilder()
      .I32(1)
      .Workout(u"A")
      .I32(2)
      .Group(2)
      .I32(2)
      .Interval(1, 30, 60, 80)
      .Interval(0, 45, 100, 100)
      .Interval(5, 0, 50, 50)
      .Bytes;
}

}  // namespace qtn
