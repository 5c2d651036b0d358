/*
 * Decodes the trainer's 7-byte frames and builds its 56-byte commands. A command is a fixed
 * eight-frame template with one frame replaced by a frame carrying the ERG target or the slope.
 * The value helpers first clamp the input into range. qtnComputrainerCommandFrame then packs the
 * value into the same bit layout that Decode reads, with the check byte from
 * qtnComputrainerCheckByte split between b0 and b6.
 */
#include "devices/computrainer/computrainer_frames.h"

#include <algorithm>
#include <cmath>

namespace qtn {

// Bytes b0..b2 are not read. Example: b4 = 0x11, b5 = 0x05, b6 = 0x83 gives Type 2, Value 512 + 10
// + 256 + 1 = 779 and Low 11.
TqtnComputrainerFrame TqtnComputrainerFrame::Decode(std::span<const std::uint8_t, qtnComputrainerFrameSize> aBytes) {
  const std::uint8_t b3 = aBytes[3];
  const std::uint8_t b4 = aBytes[4];
  const std::uint8_t b5 = aBytes[5];
  const std::uint8_t b6 = aBytes[6];
  TqtnComputrainerFrame f;
  f.Type = static_cast<std::uint8_t>((b4 >> 3) & 0x0F);
  f.Value = static_cast<std::uint16_t>(((b4 & 0x07u) << 9) | ((b5 & 0x7Fu) << 1) | (((b6 >> 1) & 1u) << 8) |
                                       (b6 & 1u));
  f.Low = static_cast<std::uint8_t>(f.Value & 0xFF);
  f.K = static_cast<std::uint8_t>(((b3 & 0x7Fu) << 1) | ((b6 >> 2) & 1u));
  return f;
}

// Only b6 may carry bit 7, so any high bit in b0..b5 means the window straddles two frames and the
// caller must slide on.
bool qtnComputrainerFrameAligned(std::span<const std::uint8_t, qtnComputrainerFrameSize> aBytes) {
  for (std::size_t i = 0; i + 1 < qtnComputrainerFrameSize; ++i) {
    if ((aBytes[i] & 0x80) != 0) {
      return false;
    }
  }
  return (aBytes[qtnComputrainerFrameSize - 1] & 0x80) != 0;
}

// Example: v = 200 gives 107 - 200 = -93, which wraps to 163.
std::uint8_t qtnComputrainerCheckByte(std::uint32_t aValue) {
  // Unsigned arithmetic wraps modulo 2^32, so the low byte is the result
  // modulo 256.
  return static_cast<std::uint8_t>(107u - (aValue & 0xFFu) - (aValue >> 8));
}

TqtnComputrainerFrameBytes qtnComputrainerCommandFrame(std::uint8_t aMode, std::uint8_t aCode, std::uint32_t aValue,
                                                       std::uint32_t aCheckValue) {
  const std::uint8_t check = qtnComputrainerCheckByte(aCheckValue);
  const std::uint32_t v = aValue & 0x0FFFu;
  // Traced for value 200 with check 163: b0 = 81, b4 = code (bits 9-11 are zero), b5 = 100, and b6
  // = 0xE0 because the check's low bit is 1.
  return {static_cast<std::uint8_t>(check >> 1),
          0,
          0,
          aMode,
          static_cast<std::uint8_t>(aCode | ((v >> 9) & 0x07u)),
          static_cast<std::uint8_t>((v >> 1) & 0x7Fu),
          static_cast<std::uint8_t>(0xC0u | ((check & 1u) << 5) | (((v >> 8) & 1u) << 1) | (v & 1u))};
}

const TqtnComputrainerCommand& qtnComputrainerErgTemplate() {
  // A function-local static is built once, on the first call, so every command starts from the
  // same template bytes.
  static const TqtnComputrainerCommand kTemplate = {
      0x6D, 0x00, 0x00, 0x0A, 0x08, 0x00, 0xE0,  //
      0x65, 0x00, 0x00, 0x0A, 0x10, 0x00, 0xE0,  //
      0x00, 0x00, 0x00, 0x0A, 0x18, 0x5D, 0xC1,  //
      0x33, 0x00, 0x00, 0x0A, 0x24, 0x1E, 0xE0,  //
      0x6A, 0x00, 0x00, 0x0A, 0x2C, 0x5F, 0xE0,  //
      0x41, 0x00, 0x00, 0x0A, 0x34, 0x00, 0xE0,  //
      0x2D, 0x00, 0x00, 0x0A, 0x38, 0x10, 0xC2,  //
      0x03, 0x00, 0x00, 0x0A, 0x40, 0x32, 0xE0,  //
  };
  return kTemplate;
}

const TqtnComputrainerCommand& qtnComputrainerSlopeTemplate() {
  static const TqtnComputrainerCommand kTemplate = {
      0x61, 0x00, 0x00, 0x16, 0x08, 0x00, 0xE0,  //
      0x59, 0x00, 0x00, 0x16, 0x10, 0x00, 0xE0,  //
      0x74, 0x00, 0x00, 0x16, 0x18, 0x5D, 0xC1,  //
      0x27, 0x00, 0x00, 0x16, 0x24, 0x1E, 0xE0,  //
      0x5E, 0x00, 0x00, 0x16, 0x2C, 0x5F, 0xE0,  //
      0x35, 0x00, 0x00, 0x16, 0x34, 0x00, 0xE0,  //
      0x21, 0x00, 0x00, 0x16, 0x38, 0x10, 0xC2,  //
      0x29, 0x00, 0x00, 0x16, 0x40, 0x00, 0xE0,  //
  };
  return kTemplate;
}

std::uint32_t qtnComputrainerErgValue(float aWatts) {
  // NaN and both infinities send 0, so +infinity gives 0, not 4095. Example: 250.7 W sends 250.
  if (!std::isfinite(aWatts)) {
    return 0;
  }
  // The field holds 12 bits: larger targets send the largest, never a
  // wrapped small one.
  const float truncated = std::trunc(std::clamp(aWatts, 0.0f, 4095.0f));
  return static_cast<std::uint32_t>(truncated);
}

std::int32_t qtnComputrainerSlopeTenths(float aGradePercent) {
  // Infinities fall into the clamps (+inf gives 150, -inf gives -99). Trunc rounds toward zero, so
  // -0.35 % gives -3 and 2.57 % gives 25.
  if (std::isnan(aGradePercent)) {
    return 0;
  }
  if (aGradePercent < -9.9f) {
    return -99;
  }
  if (aGradePercent > 15.0f) {
    return 150;
  }
  return static_cast<std::int32_t>(std::trunc(aGradePercent * 10.0f));
}

TqtnComputrainerCommand qtnComputrainerErgCommand(float aWatts) {
  TqtnComputrainerCommand command = qtnComputrainerErgTemplate();
  const std::uint32_t v = qtnComputrainerErgValue(aWatts);
  const TqtnComputrainerFrameBytes frame = qtnComputrainerCommandFrame(qtnCtModeErg, qtnCtCodeErgValue, v, v);
  // The eighth frame starts at byte 49 and runs to the end of the command.
  std::copy(frame.begin(), frame.end(), command.begin() + 7 * qtnComputrainerFrameSize);
  return command;
}

TqtnComputrainerCommand qtnComputrainerSlopeCommand(float aGradePercent) {
  TqtnComputrainerCommand command = qtnComputrainerSlopeTemplate();
  const std::int32_t tenths = qtnComputrainerSlopeTenths(aGradePercent);
  std::uint32_t v = static_cast<std::uint32_t>(tenths);
  if (tenths < 0) {
    // Example: -25 tenths gives magnitude 25 and v = ~25 = 0xFFFFFFE6. The frame keeps its low 12
    // bits (0xFE6), while the check byte uses all 32 bits: 107 - 230 - 0xFFFFFF wraps to 134.
    const std::uint32_t magnitude = static_cast<std::uint32_t>(-tenths) & 0x07FFu;
    v = ~magnitude;
  }
  // The check byte is computed from the whole 32-bit value, as the program
  // always has; the trainers answer to exactly these bytes.
  const TqtnComputrainerFrameBytes frame = qtnComputrainerCommandFrame(qtnCtModeSlope, qtnCtCodeSlopeValue, v, v);
  // The first frame, bytes 0..6, is replaced; the other seven stay as in the template.
  std::copy(frame.begin(), frame.end(), command.begin());
  return command;
}

}  // namespace qtn
