// Web Mercator maths: latitude/longitude to world pixel and tile at several
// zooms against published values, the inverse, tile wrapping, and the zoom
// that fits a box.
#include "pages/map/map_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qtn {
namespace {

struct TPixelCase {
  const char* fName;
  TqtnMapLatLon fPoint;
  std::int32_t fZoom;
  double fX;
  double fY;
  std::int32_t fTileX;
  std::int32_t fTileY;
};

// Chicago (41.85 N, 87.65 W) is the worked example of Google's "Map and tile
// coordinates" documentation: world coordinate (65.67111111111113,
// 95.17492654697409), which is the pixel at zoom 0; pixel (525, 761) and
// tile (2, 2) at zoom 3. At zoom z the pixel is the world coordinate times
// 2^z. The origin of latitude/longitude is the world's middle; the corners
// are +-85.0511287798066 and +-180.
const TPixelCase cPixelCases[] = {
    {"ChicagoZoom0", {41.85, -87.65}, 0, 65.67111111111113, 95.17492654697409, 0, 0},
    {"ChicagoZoom3", {41.85, -87.65}, 3, 525.3688888888890, 761.3994123757927, 2, 2},
    {"ChicagoZoom5", {41.85, -87.65}, 5, 2101.475555555556, 3045.597649503171, 8, 11},
    {"ChicagoZoom13", {41.85, -87.65}, 13, 537977.7422222222, 779672.9982728118, 2101, 3045},
    {"OriginZoom0", {0.0, 0.0}, 0, 128.0, 128.0, 0, 0},
    {"OriginZoom5", {0.0, 0.0}, 5, 4096.0, 4096.0, 16, 16},
    {"OriginZoom13", {0.0, 0.0}, 13, 1048576.0, 1048576.0, 4096, 4096},
    {"NorthWestCornerZoom5", {qtnMercatorMaxLat, -180.0}, 5, 0.0, 0.0, 0, 0},
    {"NorthWestCornerZoom13", {qtnMercatorMaxLat, -180.0}, 13, 0.0, 0.0, 0, 0},
    // Beyond the corner: clamped, and the tile stays inside the world.
    {"SouthEastBeyondZoom5", {-89.0, 180.0}, 5, 8192.0, 8192.0, 31, 31},
    {"SouthEastBeyondZoom13", {-89.0, 180.0}, 13, 2097152.0, 2097152.0, 8191, 8191},
};

void PrintTo(const TPixelCase& aCase, std::ostream* aOut) { *aOut << aCase.fName; }

class MapPixel : public ::testing::TestWithParam<TPixelCase> {};

TEST_P(MapPixel, LatLonGivesThePublishedPixelAndTile) {
  const TPixelCase& c = GetParam();
  const TqtnMapPixel lPixel = qtnLatLonToPixel(c.fPoint, c.fZoom);
  // The published digits, give or take the last one (1e-7 pixel at 0).
  EXPECT_NEAR(lPixel.fX, c.fX, std::max(1e-7, 1e-12 * c.fX));
  EXPECT_NEAR(lPixel.fY, c.fY, std::max(1e-7, 1e-12 * c.fY));
  const TqtnTileKey lTile = qtnLatLonToTile(c.fPoint, c.fZoom);
  EXPECT_EQ(lTile, (TqtnTileKey{c.fZoom, c.fTileX, c.fTileY}));
}

TEST_P(MapPixel, PixelGivesTheLatLonBack) {
  const TPixelCase& c = GetParam();
  // Latitudes beyond the world come back as its edge.
  const double lLat = std::clamp(c.fPoint.fLat, -qtnMercatorMaxLat, qtnMercatorMaxLat);
  const TqtnMapLatLon lBack = qtnPixelToLatLon({c.fX, c.fY}, c.fZoom);
  EXPECT_NEAR(lBack.fLat, lLat, 1e-9);
  EXPECT_NEAR(lBack.fLon, c.fPoint.fLon, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Published, MapPixel, ::testing::ValuesIn(cPixelCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.fName); });

TEST(MapTiles, XWrapsAroundTheWorldAndRowsOutsideItAreDropped) {
  TqtnTileKey lKey{5, -1, 3};
  ASSERT_TRUE(qtnNormalizeTile(lKey));
  EXPECT_EQ(lKey, (TqtnTileKey{5, 31, 3}));
  lKey = {5, 33, 0};
  ASSERT_TRUE(qtnNormalizeTile(lKey));
  EXPECT_EQ(lKey, (TqtnTileKey{5, 1, 0}));
  lKey = {5, 0, 32};
  EXPECT_FALSE(qtnNormalizeTile(lKey));
  lKey = {5, 0, -1};
  EXPECT_FALSE(qtnNormalizeTile(lKey));
  lKey = {qtnMapZoomCeiling + 1, 0, 0};
  EXPECT_FALSE(qtnNormalizeTile(lKey));
}

// A box of 0.1 degrees around 43 N: 0.1 degree of longitude is
// 0.1 / 360 * 256 * 2^z pixels, 582 at zoom 13; 0.1 degree of latitude about
// 1.367 times that, 398 at zoom 12 and 796 at 13.
constexpr TqtnMapBounds cBox{42.9, 0.1, 43.0, 0.2};

TEST(MapFit, LargestZoomAtWhichTheBoxFits) {
  EXPECT_EQ(qtnZoomToFit(cBox, 800, 600, 0, 19), 12);  // too tall at 13
  EXPECT_EQ(qtnZoomToFit(cBox, 800, 800, 0, 19), 13);
  EXPECT_EQ(qtnZoomToFit(cBox, 800, 300, 0, 19), 11);
}

TEST(MapFit, ZoomLimitsHold) {
  EXPECT_EQ(qtnZoomToFit(cBox, 800, 600, 5, 10), 10);
  // The whole world fits nowhere above 0: the minimum.
  EXPECT_EQ(qtnZoomToFit({-80, -179, 80, 179}, 200, 200, 5, 13), 5);
  // One point fits everywhere: the maximum.
  EXPECT_EQ(qtnZoomToFit({43, 0.1, 43, 0.1}, 200, 200, 5, 13), 13);
  // An invalid box or an empty view: the minimum.
  EXPECT_EQ(qtnZoomToFit({43, 0.2, 42, 0.1}, 200, 200, 5, 13), 5);
  EXPECT_EQ(qtnZoomToFit(cBox, 0, 200, 5, 13), 5);
}

}  // namespace
}  // namespace qtn
