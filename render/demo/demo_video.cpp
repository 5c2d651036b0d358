/*
 * Paints synthetic ride frames of a route straight into 4:2:0 YUV planes and hands them to an
 * H.264 writer. Each frame places a camera on the route and projects samples of the road ahead. It
 * paints the ground near to far, which yields the topmost ground row and a clip row per sample.
 * The sky, clouds and ridges then fill the rows above that top, and roadside objects are drawn
 * last, far to near, hidden below the clip rows. Noise tiles, ridge lines and the cloud cover are
 * built once in the painter's constructor and only read while painting.
 */
#include "render/demo/demo_video.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "ridedata/demo/demo_route.h"

namespace qtn {

namespace {

constexpr double cPi = std::numbers::pi;
constexpr double cFieldOfView = 75.0 * cPi / 180;  // horizontal
constexpr double cCameraHeight = 1.5;              // m above the road
constexpr double cCameraOffset = 1.6;              // m right of the centre line
constexpr double cPitchShare = 0.5;                // of the road's grade ahead
constexpr double cHorizonShare = 0.46;             // of the height, from the top, when level
constexpr double cViewDistance = 450;              // m of road drawn
constexpr double cFogDistance = 650;               // m
constexpr double cTexel = 0.125;                   // m of ground per texel at the finest level
// Must stay a power of two: panorama indices are wrapped with a mask of cPanorama - 1.
constexpr std::int32_t cPanorama = 4096;           // columns of the horizon around a full turn
// A power of two as well, since every tile lookup wraps with a mask instead of a modulo.
constexpr std::int32_t cTile = 256;                // noise tile side at the finest level
constexpr std::int32_t cLevels = 6;                // 256 ... 8

// Lateral places of the road's features (m, right positive): shoulders,
// asphalt edges, the edge lines and the centre line.
constexpr std::array<double, 10> cFeatures = {-3.6, -3.0, -2.92, -2.8, -0.06, 0.06, 2.8, 2.92, 3.0, 3.6};
// Dashes cover 4 m of each 12 m, a third of the centre line.
constexpr double cDash = 4, cDashPeriod = 12;  // m of the centre line's dashes and of their period

// Channels on the byte scale, still unrounded, so mixes keep their precision until Byte.
struct TColor {
  double Y, U, V;
};

// BT.709, limited range (what the player's shader reads for 1080 rows).
TColor Rgb(double aR, double aG, double aB) {
  // Worked example: white (255, 255, 255) gives y = 1, so Y = 235 and U = V = 128. Black gives Y =
  // 16.
  const double r = aR / 255, g = aG / 255, b = aB / 255;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}

// aT = 0 gives aA and aT = 1 gives aB, channel by channel.
TColor Mix(const TColor& aA, const TColor& aB, double aT) {
  return {aA.Y + (aB.Y - aA.Y) * aT, aA.U + (aB.U - aA.U) * aT, aA.V + (aB.V - aA.V) * aT};
}

// Rounds to nearest by adding 0.5 before truncating. The clamp keeps out-of-range values at 0 or
// 255, e.g. -3 becomes 0.
std::uint8_t Byte(double aValue) { return static_cast<std::uint8_t>(std::clamp(aValue + 0.5, 0.0, 255.0)); }

const TColor cHaze = Rgb(196, 210, 224);
const TColor cZenith = Rgb(78, 126, 200);
const TColor cCloud = Rgb(246, 248, 252);
const TColor cGrass = Rgb(86, 128, 58);
const TColor cFarGrass = Rgb(112, 140, 92);
const TColor cGravel = Rgb(138, 130, 116);
const TColor cAsphalt = Rgb(78, 80, 84);
const TColor cPaint = Rgb(232, 232, 226);
const TColor cHills = Rgb(70, 104, 72);
const TColor cMountain = Rgb(112, 126, 150);
const TColor cSnow = Rgb(236, 240, 246);
const TColor cConifer = Rgb(34, 66, 40);
const TColor cLeaves = Rgb(74, 116, 44);
const TColor cBush = Rgb(66, 104, 46);
const TColor cTrunk = Rgb(92, 70, 50);
const TColor cPost = Rgb(236, 236, 232);
const TColor cPostBand = Rgb(30, 30, 30);
const TColor cReflector = Rgb(236, 120, 20);

// Smooth periodic noise on a tile (value noise of several octaves, each a
// lattice of random values interpolated smoothly), values 0..255 around
// 128, with its coarser levels (each the mean of 2 x 2 of the one before).
class TNoise {
 public:
  // aFirst: lattice cells across the tile of the coarsest octave.
  TNoise(std::uint32_t aSeed, std::int32_t aFirst, std::int32_t aOctaves, double aContrast) {
    TqtnDemoRandom lRandom(aSeed);
    std::vector<double> lSum(static_cast<std::size_t>(cTile) * cTile, 0.0);
    double lAmplitude = 1, lTotal = 0;
    // Each octave doubles the lattice and scales its weight by 0.6. For example, aFirst 4 with 6
    // octaves gives lattices of 4, 8, ... 128 cells.
    for (std::int32_t o = 0, lCells = aFirst; o < aOctaves; ++o, lCells *= 2, lAmplitude *= 0.6) {
      std::vector<double> lLattice(static_cast<std::size_t>(lCells) * lCells);
      // Values are centred on zero, so the sum sits around 0 and maps to 128 below.
      for (double& v : lLattice) v = lRandom.Unit() - 0.5;
      // Pixels per lattice cell: 256 / 4 = 64 for a 4-cell octave.
      const double lCell = static_cast<double>(cTile) / lCells;
      for (std::int32_t y = 0; y < cTile; ++y)
        for (std::int32_t x = 0; x < cTile; ++x) {
          const double fx = x / lCell, fy = y / lCell;
          const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
          const double tx = Smooth(fx - ix), ty = Smooth(fy - iy);
          const auto At = [&](std::int32_t i, std::int32_t j) {
            // The modulo wraps cell ix + 1 at the last column back to 0, which makes the tile
            // periodic.
            return lLattice[static_cast<std::size_t>((j % lCells) * lCells + (i % lCells))];
          };
          const double lTop = At(ix, iy) + (At(ix + 1, iy) - At(ix, iy)) * tx;
          const double lBottom = At(ix, iy + 1) + (At(ix + 1, iy + 1) - At(ix, iy + 1)) * tx;
          lSum[static_cast<std::size_t>(y * cTile + x)] += lAmplitude * (lTop + (lBottom - lTop) * ty);
        }
      // The sum of weights, used to normalise the octave sum before scaling to bytes.
      lTotal += lAmplitude;
    }
    for (std::int32_t l = 0, lSide = cTile; l < cLevels; ++l, lSide /= 2) {
      std::vector<std::uint8_t>& lLevel = fLevels[static_cast<std::size_t>(l)];
      lLevel.resize(static_cast<std::size_t>(lSide) * lSide);
      if (l == 0) {
        // The finest level is 128 plus the normalised sum scaled by 255 and the contrast, rounded
        // and clamped by Byte.
        for (std::size_t i = 0; i < lLevel.size(); ++i) lLevel[i] = Byte(128 + lSum[i] / lTotal * 255 * aContrast);
        continue;
      }
      const std::vector<std::uint8_t>& lFiner = fLevels[static_cast<std::size_t>(l - 1)];
      const std::int32_t lFine = lSide * 2;
      for (std::int32_t y = 0; y < lSide; ++y)
        for (std::int32_t x = 0; x < lSide; ++x) {
          const auto At = [&](std::int32_t i, std::int32_t j) { return lFiner[static_cast<std::size_t>(j * lFine + i)]; };
          // Each coarser texel is the rounded mean (+2 before dividing by 4) of its 2 × 2 finer
          // texels.
          lLevel[static_cast<std::size_t>(y * lSide + x)] = static_cast<std::uint8_t>(
              (At(2 * x, 2 * y) + At(2 * x + 1, 2 * y) + At(2 * x, 2 * y + 1) + At(2 * x + 1, 2 * y + 1) + 2) / 4);
        }
    }
  }
  // The row is wrapped with the level's mask, so any row (negative too) maps into the tile. A row
  // is lMask + 1 texels long.
  const std::uint8_t* Row(std::int32_t aLevel, std::int32_t aY) const {
    const std::int32_t lMask = Mask(aLevel);
    return fLevels[static_cast<std::size_t>(aLevel)].data() + static_cast<std::size_t>((aY & lMask) * (lMask + 1));
  }
  // The side minus one: 255 at level 0 and 7 at level 5.
  static std::int32_t Mask(std::int32_t aLevel) { return (cTile >> aLevel) - 1; }
  // Bilinear at level aLevel, texel coordinates.
  double At(std::int32_t aLevel, double aX, double aY) const {
    // floor, not truncation, so negative coordinates pick the texel to their left. Both neighbours
    // are then wrapped by the mask.
    const auto ix = static_cast<std::int32_t>(std::floor(aX)), iy = static_cast<std::int32_t>(std::floor(aY));
    const double tx = aX - ix, ty = aY - iy;
    const std::int32_t m = Mask(aLevel);
    const std::uint8_t* r0 = Row(aLevel, iy);
    const std::uint8_t* r1 = Row(aLevel, iy + 1);
    const double lTop = r0[ix & m] + (r0[(ix + 1) & m] - r0[ix & m]) * tx;
    const double lBottom = r1[ix & m] + (r1[(ix + 1) & m] - r1[ix & m]) * tx;
    return lTop + (lBottom - lTop) * ty;
  }

 private:
  // Smoothstep 3t² − 2t³, whose zero slope at cell corners hides the lattice.
  static double Smooth(double t) { return t * t * (3 - 2 * t); }
  std::array<std::vector<std::uint8_t>, cLevels> fLevels;
};

// A periodic ridge line of cPanorama columns: angles (rad) above the
// horizon, from aBase up to aBase + aHeight, peaked (smooth value noise of
// aOctaves octaves, the first with aCells lattice cells around the turn).
std::vector<float> Ridge(std::uint32_t aSeed, double aBase, double aHeight, std::int32_t aCells, int aOctaves) {
  TqtnDemoRandom lRandom(aSeed);
  std::vector<double> lSum(cPanorama, 0.0);
  double lAmplitude = 1;
  // Each octave doubles the cells and scales its weight by 0.45.
  for (int o = 0; o < aOctaves; ++o, aCells *= 2, lAmplitude *= 0.45) {
    std::vector<double> lLattice(static_cast<std::size_t>(aCells));
    for (double& v : lLattice) v = lRandom.Unit();
    for (std::int32_t i = 0; i < cPanorama; ++i) {
      const double f = static_cast<double>(i) * aCells / cPanorama;
      const auto k = static_cast<std::int32_t>(f);
      const double t = f - k, lSmooth = t * t * (3 - 2 * t);
      // k + 1 wraps to cell 0 after the last, so the ridge joins itself around the turn.
      const double a = lLattice[static_cast<std::size_t>(k % aCells)], b = lLattice[static_cast<std::size_t>((k + 1) % aCells)];
      lSum[static_cast<std::size_t>(i)] += lAmplitude * (a + (b - a) * lSmooth);
    }
  }
  // The extremes normalise the sum to 0..1 before shaping.
  const auto [lLow, lHigh] = std::minmax_element(lSum.begin(), lSum.end());
  std::vector<float> lRidge(cPanorama);
  for (std::size_t i = 0; i < lRidge.size(); ++i) {
    const double lUnit = (lSum[i] - *lLow) / (*lHigh - *lLow);
    // The power of 1.7 sharpens peaks and flattens valleys: a unit value of 0.5 becomes about 0.31
    // of aHeight.
    lRidge[i] = static_cast<float>(aBase + aHeight * std::pow(lUnit, 1.7));
  }
  return lRidge;
}

// One plane row's pointers; chroma only on even rows.
struct TRow {
  std::uint8_t* Y = nullptr;
  std::uint8_t* U = nullptr;
  std::uint8_t* V = nullptr;
};

// A sample of the road ahead, projected.
struct TSample {
  double Row = 0;       // screen row of the road there
  double InvZ = 0;      // 1 / depth
  double Distance = 0;  // along the route (m)
  std::array<double, cFeatures.size()> X{};  // columns of the features
  double Centre = 0;    // column of the centre line
  double PixelsPerMetre = 0;  // across the road
};

}  // namespace

// A colour as bytes.
struct TBytes {
  std::uint8_t Y, U, V;
};
TBytes Bytes(const TColor& aColor) { return {Byte(aColor.Y), Byte(aColor.U), Byte(aColor.V)}; }

struct TqtnDemoPainter::TImpl {
  const TqtnDemoRoute& Route;
  std::int32_t W, H;
  // F is the focal length in pixels. For example, W = 1920 with a 75° field gives F = 960 / tan
  // 37.5° ≈ 1251.
  double F, Cx;
  std::vector<double> ColumnAngle;  // panorama columns of each screen column, from the view's centre
  std::vector<float> FarRidge, NearRidge;
  TNoise Texture{0x1234567u, 4, 6, 0.9};  // ground, bark and leaves
  TNoise Rock{0x9abcdefu, 8, 5, 0.8};     // mountains and hills
  TNoise Sky{0x5c1e7u, 2, 5, 1.0};        // clouds
  std::vector<std::uint8_t> Clouds;        // cover 0..255 of the cloud tile
  static constexpr double cCloudHeight = 1500;  // m above the camera
  static constexpr double cCloudTexel = 40;     // m

  TImpl(const TqtnDemoRoute& aRoute, std::int32_t aW, std::int32_t aH)
      : Route(aRoute), W(aW), H(aH), F(aW / 2.0 / std::tan(cFieldOfView / 2)), Cx(aW / 2.0) {
    ColumnAngle.resize(static_cast<std::size_t>(W));
    for (std::int32_t x = 0; x < W; ++x)
      ColumnAngle[static_cast<std::size_t>(x)] = std::atan((x + 0.5 - Cx) / F) / (2 * cPi) * cPanorama;
    // Far ridges reach 0.03 to 0.16 rad above the horizon, near ones 0.008 to 0.048 rad.
    FarRidge = Ridge(0xfa5u, 0.03, 0.13, 7, 5);
    NearRidge = Ridge(0x4e4u, 0.008, 0.04, 11, 4);
    Clouds.resize(static_cast<std::size_t>(cTile) * cTile);
    for (std::int32_t y = 0; y < cTile; ++y) {
      const std::uint8_t* lRow = Sky.Row(0, y);
      for (std::int32_t x = 0; x < cTile; ++x)
        Clouds[static_cast<std::size_t>(y * cTile + x)] = Byte(std::clamp((lRow[x] - 140) / 50.0, 0.0, 1.0) * 235);
    }
  }

  TqtnDemoView Paint(double aDistance, const yrn::TyrnVideoPlanes& aPlanes) const;

 private:
  TRow RowAt(const yrn::TyrnVideoPlanes& aPlanes, std::int32_t aY) const {
    // Chroma rows cover two luma rows each, so only even rows get U and V pointers. Odd rows leave
    // them null, and callers then write luma only, which writes each chroma sample once per row
    // pair.
    TRow lRow;
    lRow.Y = aPlanes.Luma + static_cast<std::ptrdiff_t>(aY) * aPlanes.LumaStride;
    if (aY % 2 == 0) {
      lRow.U = aPlanes.U + static_cast<std::ptrdiff_t>(aY / 2) * aPlanes.ChromaStride;
      lRow.V = aPlanes.V + static_cast<std::ptrdiff_t>(aY / 2) * aPlanes.ChromaStride;
    }
    return lRow;
  }

  // Blends aColor over [aX0, aX1) by aAlpha; the edges' partial pixels by
  // their coverage too.
  void Span(const TRow& aRow, double aX0, double aX1, const TColor& aColor, double aAlpha = 1) const {
    // The edges may arrive in either order, e.g. features on a bend.
    if (aX1 < aX0) std::swap(aX0, aX1);
    aX0 = std::max(aX0, 0.0);
    aX1 = std::min(aX1, static_cast<double>(W));
    // Nothing to do if the clipped span is empty or fully transparent.
    if (aX1 <= aX0 || aAlpha <= 0) return;
    const auto lFirst = static_cast<std::int32_t>(aX0);
    const auto lLast = std::min(static_cast<std::int32_t>(std::ceil(aX1)) - 1, W - 1);
    const auto Blend = [&](std::int32_t x, double aCover) {
      std::uint8_t& lY = aRow.Y[x];
      lY = Byte(lY + (aColor.Y - lY) * aCover);
    };
    // The edge pixels blend by how much of them the span covers. For example, [10.25, 12.5) gives
    // pixel 10 a cover of 0.75, pixel 12 a cover of 0.5 and pixel 11 full. A span inside one pixel
    // uses its width.
    Blend(lFirst, aAlpha * (std::min(aX1, lFirst + 1.0) - aX0));
    if (lLast > lFirst) {
      // Interior pixels take an integer path with alpha in 1/256, rounded by +128 before the
      // shift.
      const auto lA = static_cast<std::int32_t>(aAlpha * 256 + 0.5);
      const auto lC = static_cast<std::int32_t>(aColor.Y * lA);
      for (std::int32_t x = lFirst + 1; x < lLast; ++x)
        aRow.Y[x] = static_cast<std::uint8_t>((aRow.Y[x] * (256 - lA) + lC + 128) >> 8);
      Blend(lLast, aAlpha * (aX1 - lLast));
    }
    if (aRow.U != nullptr) {
      // The chroma samples whose centre (2c + 1) lies in the span.
      const auto lC0 = std::max(static_cast<std::int32_t>(std::ceil((aX0 - 1) / 2)), 0);
      const auto lC1 = std::min(static_cast<std::int32_t>(std::ceil((aX1 - 1) / 2)) - 1, (W + 1) / 2 - 1);
      const auto lA = static_cast<std::int32_t>(aAlpha * 256 + 0.5);
      const auto lU = static_cast<std::int32_t>(aColor.U * lA), lV = static_cast<std::int32_t>(aColor.V * lA);
      for (std::int32_t c = lC0; c <= lC1; ++c) {
        aRow.U[c] = static_cast<std::uint8_t>((aRow.U[c] * (256 - lA) + lU + 128) >> 8);
        aRow.V[c] = static_cast<std::uint8_t>((aRow.V[c] * (256 - lA) + lV + 128) >> 8);
      }
    }
  }

  // The texture level whose texels are at least aFootprint metres, texels
  // of aTexel metres at the finest.
  static std::int32_t LevelFor(double aFootprint, double aTexel = cTexel) {
    std::int32_t lLevel = 0;
    while (lLevel < cLevels - 1 && aTexel * (1 << lLevel) < aFootprint) ++lLevel;
    return lLevel;
  }

  // Textured paint over [aX0, aX1): luma aBase + (noise - 128) * aContrast,
  // then fogged by aFog. The noise of level aLevel is read bilinearly at
  // texel row aTexRow and, across, at (x - aCentre) * aTexelsPerPixel + aShift.
  void Textured(const TRow& aRow, double aX0, double aX1, const TColor& aBase, double aContrast, std::int32_t aLevel,
                double aTexRow, double aCentre, double aTexelsPerPixel, double aFog, double aShift) const {
    if (aX1 < aX0) std::swap(aX0, aX1);
    // Pixels are whole here, without edge coverage: both edges round to the nearest pixel
    // boundary.
    const auto lFirst = std::max(static_cast<std::int32_t>(std::floor(aX0 + 0.5)), 0);
    const auto lLast = std::min(static_cast<std::int32_t>(std::floor(aX1 + 0.5)), W);
    if (lLast <= lFirst) return;
    const auto lRowIndex = static_cast<std::int32_t>(std::floor(aTexRow));
    // The fraction between the two texture rows, in 1/256.
    const auto lFy = static_cast<std::int32_t>((aTexRow - lRowIndex) * 256);
    const std::uint8_t* lRow0 = Texture.Row(aLevel, lRowIndex);
    const std::uint8_t* lRow1 = Texture.Row(aLevel, lRowIndex + 1);
    const std::int32_t lMask = TNoise::Mask(aLevel);
    // 16.16 fixed point along the row, kept positive.
    const double lStart = (lFirst + 0.5 - aCentre) * aTexelsPerPixel + aShift;
    // Removes whole tiles so the fixed-point position starts in [0, side). For example, a side of
    // 256 and a start of −10.5 give 245.5, and the mask handles the growth past the side.
    const double lWrap = std::floor(lStart / (lMask + 1)) * (lMask + 1);
    auto lU = static_cast<std::int64_t>((lStart - lWrap) * 65536);
    const auto lStep = static_cast<std::int64_t>(aTexelsPerPixel * 65536);
    const double lKeep = 1 - aFog;
    // The luma of each texel of the row (times 256): bias + noise * scale,
    // the noise blended between the two texture rows; one more at the end
    // for the wrap.
    const auto lScale = static_cast<std::int32_t>(aContrast * lKeep * 256);
    const auto lBias = static_cast<std::int32_t>((aBase.Y * lKeep + cHaze.Y * aFog - 128 * aContrast * lKeep) * 256);
    std::array<std::int32_t, cTile + 2> lLuma;
    const auto LumaOf = [&](std::int32_t aTexel) {
      const std::int32_t lNoise = lRow0[aTexel] * (256 - lFy) + lRow1[aTexel] * lFy;  // noise * 256
      // lNoise·lScale/256 is noise·contrast·keep·256, so the sum and the 0..255·256 clamp stay on
      // the ×256 scale.
      return std::clamp(lBias + ((lNoise * lScale) >> 8), 0, 255 * 256);
    };
    // Only the texels the span reads, unless it reads them all.
    const auto lFirstTexel = static_cast<std::int32_t>(lU >> 16);
    const auto lLastTexel = static_cast<std::int32_t>((lU + lStep * (lLast - lFirst - 1)) >> 16) + 1;
    // A span reading at least a whole tile computes every texel once, with a copy of texel 0
    // appended for the wrap. Otherwise only the texels it reads are computed.
    if (lLastTexel - lFirstTexel > lMask) {
      for (std::int32_t i = 0; i <= lMask; ++i) lLuma[static_cast<std::size_t>(i)] = LumaOf(i);
      lLuma[static_cast<std::size_t>(lMask) + 1] = lLuma[0];
      for (std::int32_t x = lFirst; x < lLast; ++x, lU += lStep) {
        const auto i = static_cast<std::size_t>((lU >> 16) & lMask);
        const auto fx = static_cast<std::int32_t>((lU >> 8) & 255);
        // The ×256 luma is interpolated by fx in 1/256, so the result is scaled by 65536 and
        // rounded by +32768 before the shift.
        aRow.Y[x] = static_cast<std::uint8_t>((lLuma[i] * (256 - fx) + lLuma[i + 1] * fx + 32768) >> 16);
      }
    } else {
      // Inclusive bound: lLastTexel already includes the right neighbour of the last pixel. The
      // count stays within lMask + 1 entries.
      for (std::int32_t k = 0; k <= lLastTexel - lFirstTexel; ++k)
        lLuma[static_cast<std::size_t>(k)] = LumaOf((lFirstTexel + k) & lMask);
      const std::int64_t lOrigin = static_cast<std::int64_t>(lFirstTexel) << 16;
      for (std::int32_t x = lFirst; x < lLast; ++x, lU += lStep) {
        // Offsets from the first computed texel, so no mask is needed here.
        const auto i = static_cast<std::size_t>((lU - lOrigin) >> 16);
        const auto fx = static_cast<std::int32_t>((lU >> 8) & 255);
        aRow.Y[x] = static_cast<std::uint8_t>((lLuma[i] * (256 - fx) + lLuma[i + 1] * fx + 32768) >> 16);
      }
    }
    if (aRow.U != nullptr) {
      // Chroma carries no noise: it is the fogged base colour over the chroma columns the span
      // touches.
      const TBytes lColor = Bytes(Mix(aBase, cHaze, aFog));
      for (std::int32_t c = lFirst / 2; c < std::min((lLast + 1) / 2, (W + 1) / 2); ++c) {
        aRow.U[c] = lColor.U;
        aRow.V[c] = lColor.V;
      }
    }
  }

  // Rows above the ground: sky, clouds, mountains, hills and the land
  // beyond the road's end (aBelow metres below the camera).
  void Background(const yrn::TyrnVideoPlanes& aPlanes, std::int32_t aRows, double aHorizon, double aHeading,
                  double aEast, double aNorth, double aBelow) const;
  void Road(const yrn::TyrnVideoPlanes& aPlanes, const std::vector<TSample>& aSamples, std::vector<std::int32_t>& aClip,
            std::int32_t& aTop) const;
  void Objects(const yrn::TyrnVideoPlanes& aPlanes, double aDistance, const std::vector<TSample>& aSamples,
               const std::vector<std::int32_t>& aClip, double aCamEast, double aCamNorth, double aCamElevation,
               double aHeading, double aHorizon) const;
};

void TqtnDemoPainter::TImpl::Background(const yrn::TyrnVideoPlanes& aPlanes, std::int32_t aRows, double aHorizon,
                                        double aHeading, double aEast, double aNorth, double aBelow) const {
  // Heading in panorama columns, so columns to the right of centre read smaller indices below.
  const double lHead = aHeading / (2 * cPi) * cPanorama;
  const auto lW = static_cast<std::size_t>(W);
  const auto lHalfW = static_cast<std::size_t>((W + 1) / 2);
  std::vector<std::int32_t> lFarTop(lW), lNearTop(lW), lColumn(lW);
  std::vector<std::int32_t> lDirEast(lHalfW), lDirNorth(lHalfW);
  for (std::size_t x = 0; x < lW; ++x) {
    const double lAt = lHead - ColumnAngle[x];
    // The panorama size is a power of two, so the mask wraps negative indices too.
    const auto lIndex = static_cast<std::int32_t>(std::floor(lAt)) & (cPanorama - 1);
    // A ridge angle becomes the screen row F·tan(angle) above the horizon.
    lFarTop[x] = static_cast<std::int32_t>(std::floor(aHorizon - F * std::tan(FarRidge[static_cast<std::size_t>(lIndex)])));
    lNearTop[x] =
        static_cast<std::int32_t>(std::floor(aHorizon - F * std::tan(NearRidge[static_cast<std::size_t>(lIndex)])));
    lColumn[x] = lIndex;
    // Cloud directions are needed for even columns only, one per chroma column.
    if (x % 2 == 0) {
      // The clouds' direction of this column, in 1/65536 texels per metre.
      const double lAzimuth = lAt / cPanorama * 2 * cPi;
      lDirEast[x / 2] = static_cast<std::int32_t>(std::cos(lAzimuth) / cCloudTexel * 65536);
      lDirNorth[x / 2] = static_cast<std::int32_t>(std::sin(lAzimuth) / cCloudTexel * 65536);
    }
  }
  // The snow line, in radians above the horizon.
  const double lSnowAngle = 0.11;
  const TBytes lCloud = Bytes(cCloud);
  const TColor lHills = Mix(cHills, cHaze, 0.3), lMountain = Mix(cMountain, cHaze, 0.2);
  // The camera over the cloud tile, in 1/65536 texels (wrapped).
  const auto lTileFixed = static_cast<std::int64_t>(cTile) << 16;
  // fmod keeps the camera within one tile, and its sign is dealt with later by the mask.
  const auto lCamU = static_cast<std::int64_t>(std::fmod(aEast / cCloudTexel, cTile) * 65536);
  const auto lCamV = static_cast<std::int64_t>(std::fmod(aNorth / cCloudTexel, cTile) * 65536);
  std::vector<TBytes> lSkyRow(lHalfW);
  // Only rows above the road's topmost ground row, which Road reported as aRows.
  for (std::int32_t y = 0; y < aRows; ++y) {
    const TRow lRow = RowAt(aPlanes, y);
    const double lCentre = y + 0.5;
    if (lCentre >= aHorizon) {
      // Below the horizon and above the road's ground: the land further
      // away, aBelow metres under the camera, fading into the haze.
      const double z = aBelow * F / std::max(lCentre - aHorizon, 0.5);
      const TBytes lLand = Bytes(Mix(Mix(cGrass, cFarGrass, 0.5), cHaze, std::min(1 - std::exp(-z / cFogDistance), 0.9)));
      std::fill(lRow.Y, lRow.Y + W, lLand.Y);
      if (lRow.U != nullptr) {
        std::fill(lRow.U, lRow.U + (W + 1) / 2, lLand.U);
        std::fill(lRow.V, lRow.V + (W + 1) / 2, lLand.V);
      }
      continue;
    }
    const double lAngle = std::atan((aHorizon - lCentre) / F);
    // The sky is computed on even rows and reused by the odd row below, since lSkyRow keeps its
    // values.
    if (y % 2 == 0) {
      // The sky of this row pair at half resolution, with the clouds: a
      // layer cCloudHeight up seen at this row's angle, thin towards the
      // horizon.
      const TBytes lSky = Bytes(Mix(cHaze, cZenith, std::pow(std::clamp(lAngle / 0.55, 0.0, 1.0), 0.6)));
      // The horizontal distance along this row's ray to the cloud layer. The tangent floor of 0.02
      // limits it to 75 km.
      const double lReach = cCloudHeight / std::max(std::tan(lAngle), 0.02);
      // Clouds fade out near the horizon: none below 0.015 rad and full from 0.095 rad up.
      const auto lThin = static_cast<std::int32_t>(std::clamp((lAngle - 0.015) / 0.08, 0.0, 1.0) * 256);
      for (std::size_t c = 0; c < lHalfW; ++c) {
        TBytes lColor = lSky;
        if (lThin > 0) {
          // The tile's side is a power of two: a mask wraps (negative too).
          const std::int64_t u = (lCamU + static_cast<std::int64_t>(lReach * lDirEast[c])) & (lTileFixed - 1);
          const std::int64_t v = (lCamV + static_cast<std::int64_t>(lReach * lDirNorth[c])) & (lTileFixed - 1);
          const auto iu = static_cast<std::int32_t>(u >> 16), iv = static_cast<std::int32_t>(v >> 16);
          const auto fu = static_cast<std::int32_t>((u >> 8) & 255), fv = static_cast<std::int32_t>((v >> 8) & 255);
          const auto At = [&](std::int32_t i, std::int32_t j) {
            return static_cast<std::int32_t>(Clouds[static_cast<std::size_t>((j & (cTile - 1)) * cTile + (i & (cTile - 1)))]);
          };
          const std::int32_t lTop = At(iu, iv) * (256 - fu) + At(iu + 1, iv) * fu;
          const std::int32_t lBottom = At(iu, iv + 1) * (256 - fu) + At(iu + 1, iv + 1) * fu;
          // Bilinear cover in 0..255, then scaled by the thinning weight.
          const std::int32_t lCover = (((lTop >> 8) * (256 - fv) + (lBottom >> 8) * fv) >> 8) * lThin >> 8;
          if (lCover > 0) {
            lColor.Y = static_cast<std::uint8_t>((lSky.Y * (256 - lCover) + lCloud.Y * lCover) >> 8);
            lColor.U = static_cast<std::uint8_t>((lSky.U * (256 - lCover) + lCloud.U * lCover) >> 8);
            lColor.V = static_cast<std::uint8_t>((lSky.V * (256 - lCover) + lCloud.V * lCover) >> 8);
          }
        }
        lSkyRow[c] = lColor;
      }
    }
    // Each half-resolution sky sample fills two luma pixels and one chroma sample.
    for (std::int32_t x = 0; x < W; x += 2) {
      const TBytes& lColor = lSkyRow[static_cast<std::size_t>(x / 2)];
      lRow.Y[x] = lColor.Y;
      if (x + 1 < W) lRow.Y[x + 1] = lColor.Y;
      if (lRow.U != nullptr) {
        lRow.U[x / 2] = lColor.U;
        lRow.V[x / 2] = lColor.V;
      }
    }
  }
  // The mountains and the hills in front of them, column by column down to
  // the horizon (or to the ground, when that is higher).
  const auto lLowest = std::min(aRows, static_cast<std::int32_t>(std::ceil(aHorizon - 0.5)));
  std::vector<double> lAngles(static_cast<std::size_t>(std::max(lLowest, 0)));
  for (std::int32_t y = 0; y < lLowest; ++y) lAngles[static_cast<std::size_t>(y)] = std::atan((aHorizon - y - 0.5) / F);
  for (std::int32_t x = 0; x < W; ++x) {
    const auto xs = static_cast<std::size_t>(x);
    for (std::int32_t y = std::max(lFarTop[xs], 0); y < lLowest; ++y) {
      const double lAngle = lAngles[static_cast<std::size_t>(y)];
      // The rock texture row follows the elevation angle, 900 rows per radian.
      const std::uint8_t* lRockRow = Rock.Row(0, static_cast<std::int32_t>(lAngle * 900));
      TBytes lColor;
      if (y >= lNearTop[xs]) {
        // Halving the 4096 panorama columns gives 2048, eight whole tiles around the turn.
        const int lNoise = lRockRow[(lColumn[xs] / 2) & TNoise::Mask(0)] - 128;
        lColor = {Byte(lHills.Y + lNoise * 0.15), Byte(lHills.U), Byte(lHills.V)};
      } else {
        // A whole number of tiles around the turn: no seam.
        const int lNoise = lRockRow[(lColumn[xs] / 4) & TNoise::Mask(0)] - 128;
        // The noise shifts the snow line by up to about ±0.026 rad, so its edge is ragged.
        if (lAngle > lSnowAngle + lNoise * 0.0002) {
          lColor = {Byte(cSnow.Y + lNoise * 0.08), Byte(cSnow.U), Byte(cSnow.V)};
        } else {
          // Darker at the foot, where the forest is.
          const double lFoot = std::clamp(1 - lAngle / 0.06, 0.0, 1.0);
          lColor = {Byte(lMountain.Y - lFoot * 18 + lNoise * 0.3), Byte(lMountain.U - lFoot * 4),
                    Byte(lMountain.V - lFoot * 3)};
        }
      }
      const TRow lRow = RowAt(aPlanes, y);
      lRow.Y[x] = lColor.Y;
      if (lRow.U != nullptr && x % 2 == 0) {
        lRow.U[x / 2] = lColor.U;
        lRow.V[x / 2] = lColor.V;
      }
    }
  }
}

void TqtnDemoPainter::TImpl::Road(const yrn::TyrnVideoPlanes& aPlanes, const std::vector<TSample>& aSamples,
                                  std::vector<std::int32_t>& aClip, std::int32_t& aTop) const {
  // Near to far: a sample paints the rows between the one before and
  // itself that nothing nearer covers (a crest hides what lies behind it).
  aTop = H;
  // aClip[k] becomes the ground top after sample k, used by Objects to hide what lies behind the
  // road. aClip[0] stays H.
  aClip.assign(aSamples.size(), H);
  const auto lCovered = [](double aAt) {
    // Metres of dash painted from 0 to aAt. For example, aAt = 14 gives one period (4 m) plus
    // min(2, 4) = 6 m.
    const double lPeriods = std::floor(aAt / cDashPeriod);
    return lPeriods * cDash + std::min(aAt - lPeriods * cDashPeriod, cDash);
  };
  for (std::size_t k = 1; k < aSamples.size(); ++k) {
    const TSample& a = aSamples[k - 1];
    const TSample& b = aSamples[k];
    // Limits far samples above the picture to just above its top row.
    const double lTopRow = std::max(b.Row, -1.0);
    // Starting below the highest row already painted skips rows a nearer crest covers.
    const auto lFrom = std::min(aTop - 1, static_cast<std::int32_t>(std::floor(a.Row)));
    const auto lTo = std::max(static_cast<std::int32_t>(std::ceil(lTopRow)), 0);
    // Only when b lies above a on screen. When the road drops behind a crest, the road between the
    // two samples is hidden and nothing is painted.
    if (a.Row - b.Row > 1e-9) {
      // Metres along the route per row at a's depth (it grows with the
      // square of the depth).
      const double lAlongPerRow = (b.Distance - a.Distance) / (a.Row - b.Row) * std::sqrt(b.InvZ / a.InvZ);
      for (std::int32_t y = lFrom; y >= lTo; --y) {
        // t runs along the screen rows between the two samples. 1/z is linear in screen space, so
        // depth and distance are interpolated through InvZ, which keeps the texture in true
        // perspective.
        const double t = std::clamp((a.Row - (y + 0.5)) / (a.Row - b.Row), 0.0, 1.0);
        const double lInvZ = a.InvZ + (b.InvZ - a.InvZ) * t;
        const double z = 1 / lInvZ;
        const double lAlong = (a.Distance * a.InvZ + (b.Distance * b.InvZ - a.Distance * a.InvZ) * t) / lInvZ;
        const auto X = [&](std::size_t i) { return a.X[i] + (b.X[i] - a.X[i]) * t; };
        const double lCentre = a.Centre + (b.Centre - a.Centre) * t;
        const double lPpm = std::max(a.PixelsPerMetre + (b.PixelsPerMetre - a.PixelsPerMetre) * t, 1e-6);
        const double lFog = 1 - std::exp(-z / cFogDistance);
        // Scales a's metres per row by the square of the depth ratio to this row.
        const double lAlongHere = lAlongPerRow * z * z * a.InvZ * a.InvZ;
        // The mip level follows the larger footprint: metres along per row or metres across per
        // pixel.
        const std::int32_t lLevel = LevelFor(std::max(lAlongHere, 1 / lPpm));
        const double lTexel = cTexel * (1 << lLevel);
        const double lTexRow = lAlong / lTexel;
        const double lAcross = 1 / (lPpm * lTexel);
        const TRow lRow = RowAt(aPlanes, y);
        // Grass lies outside the outermost shoulders. min and max allow for a bend that swaps
        // their columns.
        const double lLeft = std::min(X(0), X(9)), lRight = std::max(X(0), X(9));
        Textured(lRow, 0, lLeft, cGrass, 0.55, lLevel, lTexRow, lCentre, lAcross, lFog, 0);
        Textured(lRow, lRight, W, cGrass, 0.55, lLevel, lTexRow, lCentre, lAcross, lFog, 0);
        // Offsets in the row and the shift keep the gravel and asphalt noise from lining up with
        // the grass.
        Textured(lRow, X(0), X(1), cGravel, 0.35, lLevel, lTexRow + 17, lCentre, lAcross, lFog, 31);
        Textured(lRow, X(8), X(9), cGravel, 0.35, lLevel, lTexRow + 17, lCentre, lAcross, lFog, 31);
        // Asphalt reads its noise three times finer than the ground.
        Textured(lRow, X(1), X(8), cAsphalt, 0.18, lLevel, lTexRow * 3 + 101, lCentre, lAcross * 3, lFog, 57);
        const TColor lPaint = Mix(cPaint, cHaze, lFog);
        // The edge lines, features 2–3 and 6–7. The centre line, features 4–5, follows.
        Span(lRow, X(2), X(3), lPaint);
        Span(lRow, X(6), X(7), lPaint);
        // The dashes: the share of this row's stretch of road they cover.
        const double lHalf = std::max(lAlongHere, 1e-3) / 2;
        // Alpha is the dash cover averaged over the metres this row spans. For example, a far row
        // spanning 12 m gets 4/12 = 1/3, so dashes fade evenly instead of flickering.
        Span(lRow, X(4), X(5), lPaint, (lCovered(lAlong + lHalf) - lCovered(lAlong - lHalf)) / (2 * lHalf));
      }
    }
    // Even when nothing is painted, the top moves no lower than it was.
    aTop = std::min(aTop, std::max(lTo, static_cast<std::int32_t>(std::ceil(lTopRow))));
    aClip[k] = aTop;
  }
}

void TqtnDemoPainter::TImpl::Objects(const yrn::TyrnVideoPlanes& aPlanes, double aDistance,
                                     const std::vector<TSample>& aSamples, const std::vector<std::int32_t>& aClip,
                                     double aCamEast, double aCamNorth, double aCamElevation, double aHeading,
                                     double aHorizon) const {
  const std::vector<TqtnDemoObject>& lAll = Route.Objects();
  // Occlusion needs at least one pair of samples.
  if (lAll.empty() || aSamples.size() < 2) return;
  const double lFar = aSamples.back().Distance;
  // The objects ahead, this lap's and the next's, far to near.
  std::vector<std::pair<double, const TqtnDemoObject*>> lAhead;
  // The start of the current lap. Objects of the next lap are added too, so those past the lap's
  // end show up ahead.
  const double lLap = std::floor(aDistance / TqtnDemoRoute::cLength) * TqtnDemoRoute::cLength;
  for (double lBase : {lLap, lLap + TqtnDemoRoute::cLength})
    for (const TqtnDemoObject& o : lAll) {
      const double d = lBase + o.Distance;
      // Only objects more than 1 m ahead and within the sampled road.
      if (d > aDistance + 1 && d < lFar) lAhead.emplace_back(d, &o);
    }
  // Far to near, so nearer objects paint over farther ones.
  std::sort(lAhead.begin(), lAhead.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const double lCos = std::cos(aHeading), lSin = std::sin(aHeading);
  for (const auto& [lAt, lObject] : lAhead) {
    const TqtnDemoPlace lPlace = Route.PlaceAt(lAt);
    // The offset is to the right of the route, like the camera's.
    const double lEast = lPlace.East + lObject->Offset * std::sin(lPlace.Heading) - aCamEast;
    const double lNorth = lPlace.North - lObject->Offset * std::cos(lPlace.Heading) - aCamNorth;
    const double z = lEast * lCos + lNorth * lSin;
    // Objects closer than 2 m would scale out of bounds, so they are skipped.
    if (z < 2) continue;
    const double lScale = F / z;  // pixels per metre there
    const double lColumn = Cx + (lEast * lSin - lNorth * lCos) * lScale;
    const double lBase = aHorizon - (lPlace.Elevation - aCamElevation) * lScale;
    const double lHeight = lObject->Height * lScale;
    const double lReach = std::max(lHeight, 1.0) * 0.9 + 2;
    // Skips objects whose estimated width lies wholly off screen or whose top is below the
    // picture.
    if (lColumn + lReach < 0 || lColumn - lReach > W || lBase - lHeight > H) continue;
    // Hidden below the ground nearer than it.
    const auto lNearer = std::upper_bound(aSamples.begin(), aSamples.end(), lAt,
                                          [](double d, const TSample& s) { return d < s.Distance; });
    // The last sample at or before the object. Its clip row is the ground top up to there, so rows
    // below it are hidden.
    const std::size_t lIndex = static_cast<std::size_t>(std::max<std::ptrdiff_t>(lNearer - aSamples.begin() - 1, 0));
    const std::int32_t lBottom = std::min(aClip[lIndex], static_cast<std::int32_t>(std::ceil(lBase)));
    const auto lTop = std::max(static_cast<std::int32_t>(std::floor(lBase - lHeight)), 0);
    // Posts are skipped below 6 pixels per metre, where their 0.12 m width is under a pixel.
    if (lBottom <= lTop || (lObject->Kind == TqtnDemoObjectKind::Post && lScale < 6)) continue;
    const double lFog = 1 - std::exp(-z / cFogDistance);
    // Foliage texels of 0.08 m (0.64 of the ground's).
    // Bark and leaves: texels of 0.08 m.
    constexpr double cLeaf = 0.08;
    // The mip level for leaves uses the metres per pixel at the object's depth.
    const std::int32_t lLevel = LevelFor(1 / lScale, cLeaf);
    const double lLeafTexel = cLeaf * (1 << lLevel);
    // The object's look comes from its own seed, so it stays the same on every frame: a width
    // factor from 0.85 up and a texture shift of 0..255.
    TqtnDemoRandom lLook(lObject->Seed);
    const double lWiden = 0.85 + 0.3 * lLook.Unit();
    const auto lShift = static_cast<double>(lLook.Next() & 255);
    for (std::int32_t y = lBottom - 1; y >= lTop; --y) {
      const TRow lRow = RowAt(aPlanes, y);
      const double h = (lBase - (y + 0.5)) / lScale;  // metres above the ground
      const double lRel = h / lObject->Height;
      const double lTexRow = h / lLeafTexel + lShift;
      const double lAcross = 1 / (lScale * lLeafTexel);
      switch (lObject->Kind) {
        case TqtnDemoObjectKind::Post:
          // Posts are 1 m tall whatever their Height. The dark band covers 0.72–0.95 m, and the
          // unfogged reflector sits inside it at 0.78–0.9 m.
          if (h < 1.0) {
            const TColor lColor = h > 0.72 && h < 0.95 ? cPostBand : cPost;
            Span(lRow, lColumn - 0.06 * lScale, lColumn + 0.06 * lScale, Mix(lColor, cHaze, lFog));
            if (h > 0.78 && h < 0.9) Span(lRow, lColumn - 0.03 * lScale, lColumn + 0.03 * lScale, cReflector);
          }
          break;
        case TqtnDemoObjectKind::Conifer: {
          // The lowest 12 % of a conifer is its trunk.
          if (lRel < 0.12) {
            Span(lRow, lColumn - 0.16 * lScale, lColumn + 0.16 * lScale, Mix(cTrunk, cHaze, lFog));
          } else {
            const double lTier = std::fmod(h * 1.1 + lShift * 0.01, 1.0);
            // The width shrinks linearly from 0.21·Height·lWiden at 12 % up to zero at the top.
            // lTier adds a sawtooth repeating about every 0.9 m for the tiers.
            const double lHalf = lObject->Height * 0.21 * lWiden * (1 - lRel) / 0.88 * (0.8 + 0.25 * lTier) * lScale;
            const double lCentre = lColumn + std::sin(h * 2.3 + lShift) * 0.05 * lScale;
            Textured(lRow, lCentre - lHalf, lCentre + lHalf, cConifer, 0.45, lLevel, lTexRow, lCentre, lAcross, lFog,
                     lShift);
            // The right part is overlaid darker, as shading.
            Span(lRow, lCentre + lHalf * 0.35, lCentre + lHalf, Mix(cConifer, Rgb(10, 24, 14), 0.5), 0.45);
          }
          break;
        }
        case TqtnDemoObjectKind::Tree: {
          // The crown is an ellipse from 0.26 to 0.98 of the height. Below it, the trunk shows.
          const double lMiddle = 0.62, lRadius = 0.36;
          const double lDy = (lRel - lMiddle) / lRadius;
          if (std::fabs(lDy) < 1) {
            const double lWobble = 1 + 0.08 * std::sin(h * 3.1 + lShift);
            const double lHalf = lObject->Height * 0.3 * lWiden * std::sqrt(1 - lDy * lDy) * lWobble * lScale;
            // The lower half of the crown darkens towards its bottom.
            Textured(lRow, lColumn - lHalf, lColumn + lHalf, Mix(cLeaves, Rgb(40, 70, 30), std::max(-lDy, 0.0) * 0.6),
                     0.6, lLevel, lTexRow, lColumn, lAcross, lFog, lShift);
            Span(lRow, lColumn + lHalf * 0.3, lColumn + lHalf, Rgb(30, 52, 24), 0.35);
          } else if (lRel < lMiddle) {
            Span(lRow, lColumn - 0.18 * lScale, lColumn + 0.18 * lScale, Mix(cTrunk, cHaze, lFog));
          }
          break;
        }
        case TqtnDemoObjectKind::Bush: {
          // A bush is an ellipse over its whole height.
          const double lDy = (lRel - 0.5) / 0.5;
          if (std::fabs(lDy) < 1) {
            const double lHalf = lObject->Height * 0.9 * lWiden * std::sqrt(1 - lDy * lDy) * lScale;
            Textured(lRow, lColumn - lHalf, lColumn + lHalf, cBush, 0.55, lLevel, lTexRow, lColumn, lAcross, lFog,
                     lShift);
          }
          break;
        }
      }
    }
  }
}

TqtnDemoView TqtnDemoPainter::TImpl::Paint(double aDistance, const yrn::TyrnVideoPlanes& aPlanes) const {
  // The camera.
  const TqtnDemoPlace lPlace = Route.PlaceAt(aDistance);
  const double h = lPlace.Heading;
  const double lCos = std::cos(h), lSin = std::sin(h);
  // The camera sits 1.6 m right of the route's line.
  const double lCamEast = lPlace.East + cCameraOffset * lSin;
  const double lCamNorth = lPlace.North - cCameraOffset * lCos;
  const double lCamElevation = lPlace.Elevation + cCameraHeight;
  // The grade over the next 12 m. For example, a 0.6 m rise gives 0.05.
  const double lAhead = (Route.ElevationAt(aDistance + 12) - Route.ElevationAt(aDistance)) / 12;
  // The horizon moves down when climbing: a 5% grade tilts by half its angle (about 0.025 rad), so
  // with F = 1251 and H = 1080 it moves from 496.8 to about 528.
  const double lHorizon = H * cHorizonShare + F * std::tan(cPitchShare * std::atan(lAhead));

  // The road ahead, projected.
  std::vector<TSample> lSamples;
  lSamples.reserve(256);
  double lFarElevation = lPlace.Elevation;
  // Steps of 3.5% of the distance, at least 0.4 m, so near road is sampled densely: at 100 m the
  // step is 3.5 m.
  for (double u = 0.6; u < cViewDistance; u += std::max(0.4, u * 0.035)) {
    const TqtnDemoPlace p = Route.PlaceAt(aDistance + u);
    const double lEast = p.East - lCamEast, lNorth = p.North - lCamNorth;
    const double z = lEast * lCos + lNorth * lSin;
    // Points behind or too near the camera are skipped.
    if (z < 0.3) continue;
    const double x = lEast * lSin - lNorth * lCos;
    // The view ends where the road leaves the picture sideways (after a
    // bend): the land beyond is not the road's.
    if (std::fabs(x / z) * F > W && u > 10) break;
    // Features are placed across the route's heading at that point, so a bend turns the road's
    // edges in depth.
    const double lTurn = p.Heading - h;
    const double lAcross = std::cos(lTurn), lDeeper = std::sin(lTurn);
    TSample s;
    s.InvZ = 1 / z;
    s.Row = lHorizon - (p.Elevation - lCamElevation) * F / z;
    s.Distance = aDistance + u;
    for (std::size_t i = 0; i < cFeatures.size(); ++i) {
      // Keeps each feature in front of the camera on sharp bends.
      const double lZ = std::max(z + cFeatures[i] * lDeeper, 0.3);
      s.X[i] = Cx + F * (x + cFeatures[i] * lAcross) / lZ;
    }
    s.Centre = Cx + F * x / z;
    // The cosine floor of 0.05 keeps the texture scale finite where the road runs nearly along the
    // view.
    s.PixelsPerMetre = F * std::max(std::fabs(lAcross), 0.05) / z;
    lSamples.push_back(s);
    lFarElevation = p.Elevation;
  }

  std::vector<std::int32_t> lClip;
  std::int32_t lTop = H;
  // Road goes first because Background needs the ground's top, and Objects paints over both.
  Road(aPlanes, lSamples, lClip, lTop);
  // The drop to the road's far end, never less than the camera height, sets the land beyond.
  const double lBelow = lSamples.empty() ? cCameraHeight : std::max(lCamElevation - lFarElevation, cCameraHeight);
  Background(aPlanes, lTop, lHorizon, h, lCamEast, lCamNorth, lBelow);
  Objects(aPlanes, aDistance, lSamples, lClip, lCamEast, lCamNorth, lCamElevation, h, lHorizon);

  TqtnDemoView lView;
  lView.HorizonRow = lHorizon;
  lView.GroundTop = lTop;
  // The road centre column at the nearest sample, or the picture centre when nothing was sampled.
  lView.RoadCentre = lSamples.empty() ? Cx : lSamples.front().Centre;
  return lView;
}

TqtnDemoPainter::TqtnDemoPainter(const TqtnDemoRoute& aRoute, std::int32_t aWidth, std::int32_t aHeight) {
  // Even dimensions are needed by the half-size chroma planes.
  if (aWidth < 64 || aHeight < 36 || aWidth % 2 != 0 || aHeight % 2 != 0)
    throw std::invalid_argument("TqtnDemoPainter: bad picture size");
  fImpl = std::make_unique<TImpl>(aRoute, aWidth, aHeight);
}

TqtnDemoPainter::~TqtnDemoPainter() = default;

TqtnDemoView TqtnDemoPainter::Paint(double aDistance, const yrn::TyrnVideoPlanes& aPlanes) const {
  return fImpl->Paint(aDistance, aPlanes);
}

TqtnDemoVideoReport qtnWriteDemoVideo(const std::filesystem::path& aFile, const TqtnDemoRoute& aRoute,
                                      const TqtnDemoVideoParams& aParams) {
  const auto lStart = std::chrono::steady_clock::now();
  const TqtnDemoPainter lPainter(aRoute, aParams.Width, aParams.Height);
  TqtnDemoVideoReport lReport;
  // A negative limit means every frame of the route.
  lReport.Frames = aParams.FrameLimit >= 0 ? std::min(aParams.FrameLimit, aRoute.FrameCount()) : aRoute.FrameCount();
  yrn::TyrnVideoWriterParams lWriter;
  lWriter.Width = aParams.Width;
  lWriter.Height = aParams.Height;
  lWriter.RateNum = TqtnDemoRoute::cFps;
  lWriter.RateDen = 1;
  lWriter.Gop = aParams.Gop;
  lWriter.Codec = yrn::TyrnVideoCodec::H264;
  lWriter.Preset = aParams.Preset;
  lWriter.Tune = aParams.Tune;
  lWriter.Crf = aParams.Crf;
  lWriter.BFrames = 2;
  lWriter.Threads = aParams.Threads;
  lWriter.Container = "mp4";
  // The callback paints each requested frame at its route distance into the planes it is given.
  yrn::yrnWriteVideo(aFile.string(), lWriter, lReport.Frames,
                     [&](std::int32_t aFrame, const yrn::TyrnVideoPlanes& aPlanes) {
                       lPainter.Paint(aRoute.DistanceAtFrame(aFrame), aPlanes);
                     });
  // Wall time for painting and writing together.
  lReport.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
  return lReport;
}

}  // namespace qtn
