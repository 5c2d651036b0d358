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

// Eight pixels at a time; returns the pixels done.
__attribute__((target_clones("avx2", "default"))) std::int32_t RowByEight(
    const TMatrix& aM, const std::uint8_t* aLuma, const std::uint8_t* aU, const std::uint8_t* aV,
    std::ptrdiff_t aStep, std::int32_t aWidth, std::uint8_t* aOut) {
  const v8f lZero = {};
  const v8f lTop = lZero + 255.0f;
  std::int32_t x = 0;
  for (; x + 8 <= aWidth; x += 8) {
    const std::uint8_t* l = aLuma + x;
    const std::ptrdiff_t k = x / 2 * aStep;
    const std::uint8_t* u = aU + k;
    const std::uint8_t* w = aV + k;
    const std::ptrdiff_t s = aStep;
    const v8f y = v8f{float(l[0]), float(l[1]), float(l[2]), float(l[3]),
                      float(l[4]), float(l[5]), float(l[6]), float(l[7])} - 16.0f;
    const v8f cu = v8f{float(u[0]), float(u[0]), float(u[s]), float(u[s]),
                       float(u[2 * s]), float(u[2 * s]), float(u[3 * s]), float(u[3 * s])} - 128.0f;
    const v8f cv = v8f{float(w[0]), float(w[0]), float(w[s]), float(w[s]),
                       float(w[2 * s]), float(w[2 * s]), float(w[3 * s]), float(w[3 * s])} - 128.0f;
    v8f r = aM.M[0] * y + aM.M[1] * cu + aM.M[2] * cv;
    v8f g = aM.M[3] * y + aM.M[4] * cu + aM.M[5] * cv;
    v8f b = aM.M[6] * y + aM.M[7] * cu + aM.M[8] * cv;
    r = r < lZero ? lZero : (r > lTop ? lTop : r);
    g = g < lZero ? lZero : (g > lTop ? lTop : g);
    b = b < lZero ? lZero : (b > lTop ? lTop : b);
    const v8u lR = __builtin_convertvector(__builtin_convertvector(r + 0.5f, v8i), v8u);
    const v8u lG = __builtin_convertvector(__builtin_convertvector(g + 0.5f, v8i), v8u);
    const v8u lB = __builtin_convertvector(__builtin_convertvector(b + 0.5f, v8i), v8u);
    const v8u lPixels = lB | (lG << 8) | (lR << 16) | 0xFF000000u;
    std::memcpy(aOut + 4 * static_cast<std::ptrdiff_t>(x), &lPixels, sizeof(lPixels));
  }
  return x;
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
