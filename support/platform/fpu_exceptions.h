// A per-thread stack of floating-point exception masks, used to bracket
// calls into libraries that expect every exception masked. The mask is the
// set of six bits: invalid operation (bit 0), denormal operand (1), division
// by zero (2), overflow (3), underflow (4), inexact result (5); a set bit
// masks the exception (SSE control word MXCSR bits 7 to 12).
#pragma once

#include <cstdint>

namespace yrn {

using TyrnFpuExceptionMask = std::uint8_t;
inline constexpr TyrnFpuExceptionMask yrnFpuAllExceptions = 0x3F;
inline constexpr std::int32_t yrnFpuMaskStackSize = 16;

// The calling thread's current mask, and a way to set it.
TyrnFpuExceptionMask yrnGetFpuExceptionMask();
void yrnSetFpuExceptionMask(TyrnFpuExceptionMask aMask);

// Pushes the current mask (nothing is saved once 16 are on the stack).
void yrnSaveFpuExceptionMask();
// Saves, then masks all six exceptions.
void yrnMaskFpuExceptions();
// Pops and restores the last saved mask; nothing happens on an empty stack.
void yrnRestoreFpuExceptions();
// Entries on the calling thread's stack.
std::int32_t yrnFpuExceptionMaskDepth();

}  // namespace yrn
