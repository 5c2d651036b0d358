/*
 * Keeps a per-thread stack of floating-point exception masks. On x86 the mask lives in MXCSR bits
 * starting at bit 7; elsewhere a thread-local value stands for it. Saves beyond
 * yrnFpuMaskStackSize are not recorded, and a restore with an empty stack does nothing.
 */
#include "support/platform/fpu_exceptions.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define YRN_HAS_MXCSR 1
#endif

namespace yrn {
namespace {

constexpr unsigned kMaskShift = 7;

thread_local TyrnFpuExceptionMask tStack[yrnFpuMaskStackSize] = {};
thread_local std::int32_t tDepth = 0;
#if !YRN_HAS_MXCSR
thread_local TyrnFpuExceptionMask tEmulatedMask = yrnFpuAllExceptions;
#endif

}  // namespace

TyrnFpuExceptionMask yrnGetFpuExceptionMask() {
#if YRN_HAS_MXCSR
  return static_cast<TyrnFpuExceptionMask>((_mm_getcsr() >> kMaskShift) & yrnFpuAllExceptions);
#else
  return tEmulatedMask;
#endif
}

void yrnSetFpuExceptionMask(TyrnFpuExceptionMask aMask) {
#if YRN_HAS_MXCSR
  const unsigned csr = _mm_getcsr() & ~(static_cast<unsigned>(yrnFpuAllExceptions) << kMaskShift);
  _mm_setcsr(csr | (static_cast<unsigned>(aMask & yrnFpuAllExceptions) << kMaskShift));
#else
  tEmulatedMask = aMask & yrnFpuAllExceptions;
#endif
}

void yrnSaveFpuExceptionMask() {
  // Once the stack is full the mask is not recorded and the depth stays put.
  if (tDepth < yrnFpuMaskStackSize) {
    tStack[tDepth] = yrnGetFpuExceptionMask();
    ++tDepth;
  }
}

void yrnMaskFpuExceptions() {
  yrnSaveFpuExceptionMask();
  yrnSetFpuExceptionMask(yrnFpuAllExceptions);
}

void yrnRestoreFpuExceptions() {
  if (tDepth > 0) {
    --tDepth;
    yrnSetFpuExceptionMask(tStack[tDepth]);
    // The popped slot is cleared to 0.
    tStack[tDepth] = 0;
  }
}

std::int32_t yrnFpuExceptionMaskDepth() { return tDepth; }

}  // namespace yrn
