/*
 * Converts between latitude/longitude, Web Mercator world pixels and tile numbers, and searches
 * for the zoom at which a box fits. Pixel conversions scale by the world size of the zoom, so a
 * point at zoom z+1 lies at twice its coordinates at zoom z.
 */
#include "pages/map/map_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qtn {

// ldexp scales 256 by exactly 2^aZoom; zoom 3 gives 2048.
double qtnWorldSize(std::int32_t aZoom) { return std::ldexp(static_cast<double>(qtnTileSize), aZoom); }

TqtnMapPixel qtnLatLonToPixel(const TqtnMapLatLon& aPoint, std::int32_t aZoom) {
  const double lSize = qtnWorldSize(aZoom);
  // The clamp keeps the sine away from plus or minus one, so the log stays finite.
  const double lLat = std::clamp(aPoint.fLat, -qtnMercatorMaxLat, qtnMercatorMaxLat);
  const double lSin = std::sin(lLat * std::numbers::pi / 180.0);
  const double lX = (aPoint.fLon + 180.0) / 360.0 * lSize;
  // Example at zoom 0: latitude 0 and longitude 0 give sine 0 and log 1 = 0, so the pixel is (128,
  // 128).
  const double lY = (0.5 - std::log((1.0 + lSin) / (1.0 - lSin)) / (4.0 * std::numbers::pi)) * lSize;
  return {lX, lY};
}

TqtnMapLatLon qtnPixelToLatLon(const TqtnMapPixel& aPixel, std::int32_t aZoom) {
  const double lSize = qtnWorldSize(aZoom);
  const double lLon = aPixel.fX / lSize * 360.0 - 180.0;
  const double lN = std::numbers::pi * (1.0 - 2.0 * aPixel.fY / lSize);
  const double lLat = std::atan(std::sinh(lN)) * 180.0 / std::numbers::pi;
  return {lLat, lLon};
}

TqtnTileKey qtnLatLonToTile(const TqtnMapLatLon& aPoint, std::int32_t aZoom) {
  const TqtnMapPixel lPixel = qtnLatLonToPixel(aPoint, aZoom);
  const double lTiles = std::ldexp(1.0, aZoom);
  const auto lTile = [&](double aValue) {
    // The clamp keeps edge points inside the world. Longitude +180 gives x equal to the world
    // size, which would be tile 2^zoom, so it is pulled back to the last tile.
    return static_cast<std::int32_t>(std::clamp(std::floor(aValue / qtnTileSize), 0.0, lTiles - 1.0));
  };
  return {aZoom, lTile(lPixel.fX), lTile(lPixel.fY)};
}

bool qtnNormalizeTile(TqtnTileKey& aKey) {
  if (aKey.fZoom < qtnMapZoomFloor || aKey.fZoom > qtnMapZoomCeiling) return false;
  // The zoom check above keeps this shift within range.
  const std::int32_t lTiles = std::int32_t{1} << aKey.fZoom;
  if (aKey.fY < 0 || aKey.fY >= lTiles) return false;
  aKey.fX %= lTiles;
  // In C++, % keeps the sign of the dividend, so x = -1 at zoom 2 first gives -1 and then 3.
  if (aKey.fX < 0) aKey.fX += lTiles;
  return true;
}

std::int32_t qtnZoomToFit(const TqtnMapBounds& aBounds, std::int32_t aWidth, std::int32_t aHeight,
                          std::int32_t aMinZoom, std::int32_t aMaxZoom) {
  if (!aBounds.Valid() || aWidth <= 0 || aHeight <= 0 || aMaxZoom < aMinZoom) return aMinZoom;
  // Searches from the largest zoom down and stops at the first fit. aMinZoom itself is never
  // tested, because it is returned anyway.
  for (std::int32_t lZoom = aMaxZoom; lZoom > aMinZoom; --lZoom) {
    const TqtnMapPixel lNorthWest = qtnLatLonToPixel({aBounds.fNorth, aBounds.fWest}, lZoom);
    const TqtnMapPixel lSouthEast = qtnLatLonToPixel({aBounds.fSouth, aBounds.fEast}, lZoom);
    // The north-west corner has the smaller pixel coordinates, so both differences are
    // non-negative for a valid box.
    if (lSouthEast.fX - lNorthWest.fX <= aWidth && lSouthEast.fY - lNorthWest.fY <= aHeight) return lZoom;
  }
  return aMinZoom;
}

}  // namespace qtn
