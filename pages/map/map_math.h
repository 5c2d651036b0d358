// Web Mercator maths of the map widget: 256-pixel XYZ tiles, "world pixels"
// at a zoom level (the whole world is 256 * 2^zoom pixels square, x growing
// east from longitude -180, y growing south from latitude +85.0511...), tile
// numbers, and the zoom that fits a latitude/longitude box into a view.
// Pure functions, no Qt.
#pragma once

#include <cstdint>

namespace qtn {

// Latitude and longitude in degrees (north and east positive).
struct TqtnMapLatLon {
  double fLat = 0.0;
  double fLon = 0.0;
  friend bool operator==(const TqtnMapLatLon&, const TqtnMapLatLon&) = default;
};

// A latitude/longitude box. Valid when south <= north and west <= east.
struct TqtnMapBounds {
  double fSouth = 0.0;
  double fWest = 0.0;
  double fNorth = 0.0;
  double fEast = 0.0;
  bool Valid() const { return fSouth <= fNorth && fWest <= fEast; }
  TqtnMapLatLon Center() const { return {(fSouth + fNorth) / 2.0, (fWest + fEast) / 2.0}; }
  friend bool operator==(const TqtnMapBounds&, const TqtnMapBounds&) = default;
};

// A point in world pixels at some zoom.
struct TqtnMapPixel {
  double fX = 0.0;
  double fY = 0.0;
};

// One tile: zoom and tile numbers (x east, y south, both 0 .. 2^zoom - 1).
struct TqtnTileKey {
  std::int32_t fZoom = 0;
  std::int32_t fX = 0;
  std::int32_t fY = 0;
  friend auto operator<=>(const TqtnTileKey&, const TqtnTileKey&) = default;
};

constexpr std::int32_t qtnTileSize = 256;
// Zoom levels the widget accepts at all.
constexpr std::int32_t qtnMapZoomFloor = 0;
constexpr std::int32_t qtnMapZoomCeiling = 19;
// Latitudes beyond this are clamped (the square world of Web Mercator).
constexpr double qtnMercatorMaxLat = 85.0511287798066;

// Side of the world in pixels at aZoom: 256 * 2^aZoom.
double qtnWorldSize(std::int32_t aZoom);
// The latitude/longitude's world pixel at aZoom (latitude clamped to
// +-qtnMercatorMaxLat; longitude taken as given, -180 maps to x = 0).
TqtnMapPixel qtnLatLonToPixel(const TqtnMapLatLon& aPoint, std::int32_t aZoom);
// The inverse of qtnLatLonToPixel.
TqtnMapLatLon qtnPixelToLatLon(const TqtnMapPixel& aPixel, std::int32_t aZoom);
// The tile holding the latitude/longitude at aZoom (clamped into the world).
TqtnTileKey qtnLatLonToTile(const TqtnMapLatLon& aPoint, std::int32_t aZoom);
// Tile numbers wrapped east-west (x modulo 2^zoom); false when y is outside
// the world.
bool qtnNormalizeTile(TqtnTileKey& aKey);

// The largest zoom in [aMinZoom, aMaxZoom] at which aBounds fits into a view
// of aWidth x aHeight pixels; aMinZoom when it fits at none, aMaxZoom for a
// box of one point, aMinZoom for an invalid box or an empty view.
std::int32_t qtnZoomToFit(const TqtnMapBounds& aBounds, std::int32_t aWidth, std::int32_t aHeight,
                          std::int32_t aMinZoom, std::int32_t aMaxZoom);

}  // namespace qtn
