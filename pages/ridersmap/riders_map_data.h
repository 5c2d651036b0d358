// What the riders map shows, worked out apart from the map control: the
// catalogue's routes (centre of each route's bounding box and the line
// through every tenth 10-m record), the riders read from the peer state
// (route marker colours, table rows, a star per rider at its route
// position) and the texts of hints and rows.
//
// The routes are computed before the peer state's lock is taken (loading a
// catalogue's route files may take long, and the race thread waits on that
// lock); qtnRidersMapTakeRiders holds the lock only while it reads the
// riders and stores the marker indexes.
//
// UI thread; the route data it keeps is immutable and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pages/map/map_math.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/routes/rlv_data_eq.h"

namespace qtn {

class TqtnRlvDir;

// A route marker's colours and tags.
inline constexpr std::uint32_t qtnRidersMapGrey = 0x808080;       // red, green, blue 128
inline constexpr std::uint32_t qtnRidersMapLightBlue = 0x00C8FF;  // red 0, green 200, blue 255
inline constexpr std::int32_t qtnRidersMapTagEmpty = 1;
inline constexpr std::int32_t qtnRidersMapTagRidden = 2;

// One catalogue entry with a valid SKU index and a route.
struct TqtnRidersMapRoute {
  std::int16_t SkuIndex = 0;
  std::string Name;
  TqtnMapLatLon Centre;              // centre of the route's bounding box
  std::vector<TqtnMapLatLon> Line;   // records 0, 10, 20, ... (one point every 100 m)
  std::shared_ptr<const TqtnRlvDataEq> Data;
};

// The centre of a route's latitude/longitude bounding box.
TqtnMapLatLon qtnRouteCentre(const TqtnRlvDataEq& aData);
// Latitude and longitude of records 0, 10, 20, ... below the record count
// rounded down to a multiple of 10.
std::vector<TqtnMapLatLon> qtnRouteLinePoints(const TqtnRlvDataEq& aData);

// Every catalogue entry in catalogue order whose SKU index is valid (1 and
// above) and whose route has records; loads route data on first use.
std::vector<TqtnRidersMapRoute> qtnRidersMapRoutes(const TqtnRlvDir& aDir);

// The routes by SKU index, for the rider positions.
class TqtnRidersMapRouteIndex {
 public:
  TqtnRidersMapRouteIndex() = default;
  explicit TqtnRidersMapRouteIndex(const std::vector<TqtnRidersMapRoute>& aRoutes);
  // Null for an index without route.
  const TqtnRidersMapRoute* Find(std::int32_t aSkuIndex) const;

 private:
  std::vector<std::int32_t> fBySku;  // route position + 1, 0 none
  const std::vector<TqtnRidersMapRoute>* fRoutes = nullptr;
};

// Hint of a rider's star: the nickname, or the client id in decimal when it
// is empty; after long-form data " - " + the integer part of the power + "W".
std::string qtnRidersMapHint(const TqtnPeerProxy& aRider);

// One row of the riders table.
struct TqtnRidersMapRow {
  std::string Rider;  // the nickname
  std::string Power;  // "123 W"
  std::string Route;  // "+" (backwards) or "-", then the route's name
  friend bool operator==(const TqtnRidersMapRow&, const TqtnRidersMapRow&) = default;
};
TqtnRidersMapRow qtnRidersMapRow(const TqtnPeerProxy& aRider, const std::string& aRouteName);

// One rider's star.
struct TqtnRidersMapStar {
  std::int32_t ClientId = 0;
  std::string Hint;
  TqtnMapLatLon Position;
};

// What one refresh read from the peer state.
struct TqtnRidersMapRiders {
  // Per route (same order as the routes): its SKU list holds riders.
  std::vector<std::uint8_t> RouteRidden;
  // Per route: the marker index stored in its SKU list (-1 none).
  std::vector<std::int32_t> MarkerIndex;
  // One row per rider of each route's SKU list, routes in order (only when
  // rows were asked for).
  std::vector<TqtnRidersMapRow> Rows;
  // One star per rider of the all-riders list whose SKU index has a route,
  // head first, at its last received distance.
  std::vector<TqtnRidersMapStar> Stars;
};

// Reads the riders under the peer state's lock. With aRebuild the routes'
// SKU lists get their marker indexes (the route's position in aRoutes);
// without, only routes whose SKU list has a marker index of 0 or more count.
// aRows: build the table rows.
TqtnRidersMapRiders qtnRidersMapTakeRiders(TqtnClientPeerState& aPeers,
                                           const std::vector<TqtnRidersMapRoute>& aRoutes,
                                           const TqtnRidersMapRouteIndex& aIndex, bool aRebuild,
                                           bool aRows);

}  // namespace qtn
