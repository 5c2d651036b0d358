#include "render/gl/yuv_to_bgra.h"

#include <cstring>

#include "render/gl/gl_programs.h"
#include "ridedata/media/media_utils.h"

namespace qtn {

namespace {

// Where a frame's planes lie: U and V samples of chroma row r at
// U + r * Pitch + k * Step (V likewise).
struct TPlanes {
  const std::uint8_t* Luma;
  const std::uint8_t* U;
  const std::uint8_t* V;
  std::ptrdiff_t Pitch;
  std::ptrdiff_t Step;
};

struct TMatrix {
  float M[9];
};

std::uint32_t Pixel(const TMatrix& aM, int aY, int aU, int aV) {
  const float y = static_cast<float>(aY - 16);
  const float u = static_cast<float>(aU - 128);
  const float v = static_cast<float>(aV - 128);
  auto Level = [](float c) {
    c = c < 0.0f ? 0.0f : (c > 255.0f ? 255.0f : c);
    return static_cast<std::uint32_t>(c + 0.5f);
  };
  const std::uint32_t r = Level(aM.M[0] * y + aM.M[1] * u + aM.M[2] * v);
  const std::uint32_t g = Level(aM.M[3] * y + aM.M[4] * u + aM.M[5] * v);
  const std::uint32_t b = Level(aM.M[6] * y + aM.M[7] * u + aM.M[8] * v);
  return b | (g << 8) | (r << 16) | 0xFF000000u;
}

// Pixels from aFrom on, one by one (the pixels after the last eight).
void RowOneByOne(const TMatrix& aM, const std::uint8_t* aLuma, const std::uint8_t* aU, const std::uint8_t* aV,
                 std::ptrdiff_t aStep, std::int32_t aWidth, std::int32_t aFrom, std::uint8_t* aOut) {
  for (std::int32_t x = aFrom; x < aWidth; ++x) {
    const std::ptrdiff_t k = x / 2 * aStep;
    const std::uint32_t lPixel = Pixel(aM, aLuma[x], aU[k], aV[k]);
    std::memcpy(aOut + 4 * static_cast<std::ptrdiff_t>(x), &lPixel, sizeof(lPixel));
  }
}

using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));
using v8u = std::uint32_t __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
using v8b = std::uint8_t __attribute__((vector_size(8)));
using v4b = std::uint8_t __attribute__((vector_size(4)));

// A channel: clamped to 0..255 after rounding (half up, as the levels are
// never negative once clamped).
// (By reference: a 32-byte vector by value would change the calling
// convention between the clones.)
__attribute__((always_inline)) inline void Level(const v8f& aValue, v8i& aLevel) {
  const v8i lLevel = __builtin_convertvector(aValue + 0.5f, v8i);
  const v8i lZero = {};
  const v8i lTop = lZero + 255;
  const v8i lLow = lLevel < lZero ? lZero : lLevel;
  aLevel = lLow > lTop ? lTop : lLow;
}

// Eight pixels at a time; returns the pixels done. aStep 1: the U and V
// planes of I420; 2: the pairs of NV12 (U at aU, V at aU + 1).
template <int aStep>
__attribute__((always_inline)) inline std::int32_t RowByEightOf(const TMatrix& aM, const std::uint8_t* aLuma,
                                                                 const std::uint8_t* aU, const std::uint8_t* aV,
                                                                 std::int32_t aWidth, std::uint8_t* aOut) {
  // The coefficients held in registers (the stores below could alias the
  // matrix for all the compiler knows).
  v8f m[9];
  for (int i = 0; i < 9; ++i) m[i] = v8f{} + aM.M[i];
  std::int32_t x = 0;
  for (; x + 8 <= aWidth; x += 8) {
    v8b lLumaBytes;
    std::memcpy(&lLumaBytes, aLuma + x, sizeof(lLumaBytes));
    const v8f y = __builtin_convertvector(lLumaBytes, v8f) - 16.0f;
    v8f cu;
    v8f cv;
    if constexpr (aStep == 1) {
      v4b lU;
      v4b lV;
      std::memcpy(&lU, aU + x / 2, sizeof(lU));
      std::memcpy(&lV, aV + x / 2, sizeof(lV));
      const v4f u4 = __builtin_convertvector(lU, v4f) - 128.0f;
      const v4f v4 = __builtin_convertvector(lV, v4f) - 128.0f;
      cu = __builtin_shufflevector(u4, u4, 0, 0, 1, 1, 2, 2, 3, 3);
      cv = __builtin_shufflevector(v4, v4, 0, 0, 1, 1, 2, 2, 3, 3);
    } else {
      v8b lPairs;
      std::memcpy(&lPairs, aU + x, sizeof(lPairs));
      const v8f lUv = __builtin_convertvector(lPairs, v8f) - 128.0f;
      cu = __builtin_shufflevector(lUv, lUv, 0, 0, 2, 2, 4, 4, 6, 6);
      cv = __builtin_shufflevector(lUv, lUv, 1, 1, 3, 3, 5, 5, 7, 7);
    }
    v8i r;
    v8i g;
    v8i b;
    Level(m[0] * y + m[1] * cu + m[2] * cv, r);
    Level(m[3] * y + m[4] * cu + m[5] * cv, g);
    Level(m[6] * y + m[7] * cu + m[8] * cv, b);
    const v8u lPixels = __builtin_convertvector(b | (g << 8) | (r << 16), v8u) | 0xFF000000u;
    std::memcpy(aOut + 4 * static_cast<std::ptrdiff_t>(x), &lPixels, sizeof(lPixels));
  }
  (void)aV;
  return x;
}

// An AVX2 clone chosen at load time. ThreadSanitizer's runtime is not up
// yet when the dynamic loader runs the clones' resolver (a program that
// links this unit crashes before main): its build has the plain one only.
#if defined(__SANITIZE_THREAD__)
#define ZELVO_AVX2_CLONES
#else
#define ZELVO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

ZELVO_AVX2_CLONES std::int32_t RowByEight(
    const TMatrix& aM, const std::uint8_t* aLuma, const std::uint8_t* aU, const std::uint8_t* aV,
    std::ptrdiff_t aStep, std::int32_t aWidth, std::uint8_t* aOut) {
  return aStep == 1 ? RowByEightOf<1>(aM, aLuma, aU, aV, aWidth, aOut)
                    : RowByEightOf<2>(aM, aLuma, aU, aV, aWidth, aOut);
}

}  // namespace

bool qtnYuvToBgra(const yrn::TyrnVideoFrameInfo& aFrame, std::uint8_t* aDest, std::int32_t aPitch) {
  const std::uint8_t lFormat = aFrame.FrameFormat;
  const bool lI420 = lFormat == 2 || lFormat == 4;
  const bool lNv12 = lFormat == 5 || lFormat == 6;
  const std::int32_t lWidth = aFrame.Width;
  const std::int32_t lHeight = aFrame.Height;
  if ((!lI420 && !lNv12) || aFrame.FrameData == nullptr || aDest == nullptr || !qtnYuvToBgraFits(aFrame))
    return false;
  const std::int32_t lChromaWidth = lWidth / 2;
  const std::int32_t lChromaHeight = lHeight / 2;
  TMatrix lM;
  const TqtnYuvMatrix lYuv = qtnYuvMatrixForHeight(lHeight);
  std::memcpy(lM.M, lYuv.M, sizeof(lM.M));
  TPlanes lPlanes{aFrame.FrameData, nullptr, nullptr, 0, 0};
  const std::ptrdiff_t lLuma = static_cast<std::ptrdiff_t>(lWidth) * lHeight;
  if (lI420) {
    lPlanes.U = aFrame.FrameData + lLuma;
    lPlanes.V = lPlanes.U + static_cast<std::ptrdiff_t>(lChromaWidth) * lChromaHeight;
    lPlanes.Pitch = lChromaWidth;
    lPlanes.Step = 1;
  } else {
    lPlanes.U = aFrame.FrameData + yrn::yrnNv12ChromaOffset(lWidth, lHeight, aFrame.PaddedLuma);
    lPlanes.V = lPlanes.U + 1;
    lPlanes.Pitch = lWidth;
    lPlanes.Step = 2;
  }
  for (std::int32_t y = 0; y < lHeight; ++y) {
    const std::ptrdiff_t lRow = y / 2;
    const std::uint8_t* lLuma = lPlanes.Luma + static_cast<std::ptrdiff_t>(y) * lWidth;
    const std::uint8_t* lU = lPlanes.U + lRow * lPlanes.Pitch;
    const std::uint8_t* lV = lPlanes.V + lRow * lPlanes.Pitch;
    std::uint8_t* lOut = aDest + static_cast<std::ptrdiff_t>(y) * aPitch;
    const std::int32_t lDone = RowByEight(lM, lLuma, lU, lV, lPlanes.Step, lWidth, lOut);
    RowOneByOne(lM, lLuma, lU, lV, lPlanes.Step, lWidth, lDone, lOut);
  }
  return true;
}

bool qtnYuvToBgraFits(const yrn::TyrnVideoFrameInfo& aFrame) {
  return aFrame.Width >= 2 && aFrame.Height >= 2 && aFrame.Width % 2 == 0 && aFrame.Height % 2 == 0;
}

}  // namespace qtn
