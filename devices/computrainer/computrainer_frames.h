// The CompuTrainer's serial frames: the 7-byte frames the trainer streams
// (speed, power, heart rate, cadence and a few status values) and the
// 56-byte commands the program sends (eight frames of the same layout
// carrying an ERG target or a slope).
//
// Frame layout, bytes b0..b6: b6 alone has bit 7 set (it closes the frame);
// b4 bits 3-6 hold the type (or a command's code), b4 bits 0-2 value bits
// 9-11, b5 bits 0-6 value bits 1-7, b6 bit 1 value bit 8, b6 bit 0 value
// bit 0. A command frame also has b6 bit 6 set and carries its check bit in
// b6 bit 5 and the rest of its check byte in b0.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qtn {

inline constexpr std::size_t qtnComputrainerFrameSize = 7;
inline constexpr std::size_t qtnComputrainerCommandSize = 56;

using TqtnComputrainerFrameBytes = std::array<std::uint8_t, qtnComputrainerFrameSize>;
using TqtnComputrainerCommand = std::array<std::uint8_t, qtnComputrainerCommandSize>;

// Frame types the trainer sends.
inline constexpr std::uint8_t qtnCtFrameSpeed = 1;
inline constexpr std::uint8_t qtnCtFramePower = 2;
inline constexpr std::uint8_t qtnCtFrameHeartRate = 3;
inline constexpr std::uint8_t qtnCtFrameCadence = 6;
inline constexpr std::uint8_t qtnCtFrameType9 = 9;
inline constexpr std::uint8_t qtnCtFrameCadenceFlag = 11;

// Metres per second per speed count.
inline constexpr double qtnCtSpeedPerCount = 0.009145822784810126;

// Command modes and the codes of the frames that carry the value.
inline constexpr std::uint8_t qtnCtModeErg = 0x0A;
inline constexpr std::uint8_t qtnCtModeSlope = 0x16;
inline constexpr std::uint8_t qtnCtCodeErgValue = 0x40;
inline constexpr std::uint8_t qtnCtCodeSlopeValue = 0x08;

// The handshake: the program sends "RacerMate", the trainer answers "LinkUp".
inline constexpr char qtnCtHandshake[] = "RacerMate";
inline constexpr char qtnCtHandshakeAnswer[] = "LinkUp";

// One decoded frame.
struct TqtnComputrainerFrame {
  std::uint8_t Type = 0;    // b4 bits 3-6
  std::uint16_t Value = 0;  // 12 bits
  std::uint8_t Low = 0;     // value bits 0-7
  std::uint8_t K = 0;       // b3 × 2 + b6 bit 2 (8 bits)

  static TqtnComputrainerFrame Decode(std::span<const std::uint8_t, qtnComputrainerFrameSize> aBytes);
};

// True when the seven bytes are one whole frame: b0..b5 with bit 7 clear and
// b6 with bit 7 set.
bool qtnComputrainerFrameAligned(std::span<const std::uint8_t, qtnComputrainerFrameSize> aBytes);

// The check byte of a rewritten frame for the 32-bit value v:
// (107 - (v mod 256) - (v shr 8)) mod 256. The ERG frame's templates carry
// exactly this; the slope frame uses the same formula.
std::uint8_t qtnComputrainerCheckByte(std::uint32_t aValue);

// One command frame: mode, code and the value (its low 12 bits are sent),
// with the check byte of aCheckValue.
TqtnComputrainerFrameBytes qtnComputrainerCommandFrame(std::uint8_t aMode, std::uint8_t aCode, std::uint32_t aValue,
                                                       std::uint32_t aCheckValue);

// The fixed templates (eight frames each).
const TqtnComputrainerCommand& qtnComputrainerErgTemplate();
const TqtnComputrainerCommand& qtnComputrainerSlopeTemplate();

// The ERG value sent for a target: Trunc(watts) kept inside the 12-bit
// field (0..4095); a target that is not a number sends 0.
std::uint32_t qtnComputrainerErgValue(float aWatts);
// The slope value for a grade in per cent, in tenths: below -9.9 gives -99,
// above 15 gives 150, else Trunc(grade × 10); not a number gives 0.
std::int32_t qtnComputrainerSlopeTenths(float aGradePercent);

// The ERG command: the template with its eighth frame rewritten.
TqtnComputrainerCommand qtnComputrainerErgCommand(float aWatts);
// The slope command: the template with its first frame rewritten; a negative
// value goes out as the complement of its magnitude (cut to 11 bits).
TqtnComputrainerCommand qtnComputrainerSlopeCommand(float aGradePercent);

}  // namespace qtn
