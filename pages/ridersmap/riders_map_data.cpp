/*
 * Turns catalogue entries and the race client's peer state into plain data for the riders map:
 * per-route centre and thinned line, a SKU-to-route look-up, and per-refresh marker states, table
 * rows and rider stars. The index keeps a pointer to the route vector it was built from, so it has
 * to be rebuilt whenever that vector is replaced. qtnRidersMapTakeRiders copies what it needs from
 * the peers while holding their lock, and works out star positions from the copies afterwards.
 */
#include "pages/ridersmap/riders_map_data.h"

#include <cmath>

#include "ridedata/rides/rlv_dir.h"

namespace qtn {

namespace {

// Only every tenth record goes into a route's line.
constexpr std::int32_t kLineStride = 10;

// NaN or infinite power shows as "0"; other values are cut toward zero, so -3.7 gives "-3" and
// 212.9 gives "212".
std::string IntegerPart(float aValue) {
  if (!std::isfinite(aValue)) return "0";
  return std::to_string(static_cast<std::int64_t>(std::trunc(aValue)));
}

}  // namespace

TqtnMapLatLon qtnRouteCentre(const TqtnRlvDataEq& aData) {
  const TqtnRlvBounds b = aData.GetBounds();
  // Each pair is added as double, so latitudes 50.0 and 51.0 give a centre of 50.5.
  return {(static_cast<double>(b.MinLatitude) + b.MaxLatitude) / 2.0,
          (static_cast<double>(b.MinLongitude) + b.MaxLongitude) / 2.0};
}

std::vector<TqtnMapLatLon> qtnRouteLinePoints(const TqtnRlvDataEq& aData) {
  // Rounds the count down to a multiple of 10: 25 records give end 20 and points from records 0
  // and 10. The records past the last full stride are dropped, and fewer than 10 records give an
  // empty line.
  const std::int32_t end = aData.Count() / kLineStride * kLineStride;
  std::vector<TqtnMapLatLon> points;
  points.reserve(static_cast<std::size_t>(end / kLineStride));
  for (std::int32_t i = 0; i < end; i += kLineStride) {
    const TqtnRlvRecord& r = aData.GetRecord(i);
    points.push_back({r.Latitude, r.Longitude});
  }
  return points;
}

std::vector<TqtnRidersMapRoute> qtnRidersMapRoutes(const TqtnRlvDir& aDir) {
  std::vector<TqtnRidersMapRoute> routes;
  for (std::int32_t i = 0; i < aDir.EntryCount(); ++i) {
    const TqtnRlvDirEntryPtr entry = aDir.GetEntry(i);
    // Entries without a positive SKU index or without records are skipped, so every kept route has
    // data for GetRecordAt.
    if (!entry || entry->SkuIndex() < 1) continue;
    std::shared_ptr<const TqtnRlvDataEq> data = entry->GetRouteData();
    if (!data || data->Count() == 0) continue;
    TqtnRidersMapRoute route;
    route.SkuIndex = entry->SkuIndex();
    route.Name = entry->Name();
    route.Centre = qtnRouteCentre(*data);
    route.Line = qtnRouteLinePoints(*data);
    route.Data = std::move(data);
    routes.push_back(std::move(route));
  }
  return routes;
}

TqtnRidersMapRouteIndex::TqtnRidersMapRouteIndex(const std::vector<TqtnRidersMapRoute>& aRoutes)
    : fBySku(static_cast<std::size_t>(qtnNetSkuListCount), 0), fRoutes(&aRoutes) {
  for (std::size_t i = 0; i < aRoutes.size(); ++i) {
    // Slots store position + 1 so that 0 can mean no route: the route at position 3 with SKU 7
    // sets fBySku[7] to 4. SKUs outside 1 to qtnNetSkuListCount - 1 are left out.
    const std::int32_t sku = aRoutes[i].SkuIndex;
    // The first entry of a SKU wins, as the catalogue's own look-up.
    if (sku >= 1 && sku < qtnNetSkuListCount && fBySku[static_cast<std::size_t>(sku)] == 0)
      fBySku[static_cast<std::size_t>(sku)] = static_cast<std::int32_t>(i) + 1;
  }
}

const TqtnRidersMapRoute* TqtnRidersMapRouteIndex::Find(std::int32_t aSkuIndex) const {
  if (fRoutes == nullptr || aSkuIndex < 1 || aSkuIndex >= qtnNetSkuListCount) return nullptr;
  const std::int32_t at = fBySku[static_cast<std::size_t>(aSkuIndex)];
  return at == 0 ? nullptr : &(*fRoutes)[static_cast<std::size_t>(at - 1)];
}

std::string qtnRidersMapHint(const TqtnPeerProxy& aRider) {
  std::string hint = aRider.Nickname().empty() ? std::to_string(aRider.ClientId()) : aRider.Nickname();
  if (aRider.LongData()) hint += " - " + IntegerPart(aRider.Power()) + "W";
  return hint;
}

TqtnRidersMapRow qtnRidersMapRow(const TqtnPeerProxy& aRider, const std::string& aRouteName) {
  return {aRider.Nickname(), IntegerPart(aRider.Power()) + " W", (aRider.Backwards() ? "+" : "-") + aRouteName};
}

TqtnRidersMapRiders qtnRidersMapTakeRiders(TqtnClientPeerState& aPeers,
                                           const std::vector<TqtnRidersMapRoute>& aRoutes,
                                           const TqtnRidersMapRouteIndex& aIndex, bool aRebuild,
                                           bool aRows) {
  struct TPending {
    std::int32_t ClientId;
    std::string Hint;
    const TqtnRidersMapRoute* Route;
    float Distance;
  };
  TqtnRidersMapRiders out;
  // Both per-route vectors line up with aRoutes by position; a route with no SKU list keeps 0 and
  // -1.
  out.RouteRidden.assign(aRoutes.size(), 0);
  out.MarkerIndex.assign(aRoutes.size(), -1);
  std::vector<TPending> pending;
  {
    auto guard = aPeers.Guard();
    for (std::size_t i = 0; i < aRoutes.size(); ++i) {
      auto* list = static_cast<TqtnPeerSkuProxy*>(aPeers.SkuBucket(aRoutes[i].SkuIndex));
      if (list == nullptr) continue;
      // On a rebuild each SKU list gets its route's position, which is also where BuildRoutes adds
      // that route's marker.
      if (aRebuild) list->MapMarkerIndex = static_cast<std::int32_t>(i);
      out.MarkerIndex[i] = list->MapMarkerIndex;
      if (list->MapMarkerIndex < 0) continue;
      out.RouteRidden[i] = list->Riders().Count() > 0 ? 1 : 0;
      // A rebuild reads only marker state and ridden flags, so its rows and stars stay empty.
      if (aRebuild || !aRows) continue;
      for (auto* node = list->Riders().Head(); node != nullptr; node = node->fNext)
        out.Rows.push_back(qtnRidersMapRow(*static_cast<const TqtnPeerProxy*>(node->fData), aRoutes[i].Name));
    }
    if (!aRebuild) {
      for (auto* node = aPeers.AllRiders().Head(); node != nullptr; node = node->fNext) {
        const auto* rider = static_cast<const TqtnPeerProxy*>(node->fData);
        const TqtnRidersMapRoute* route = aIndex.Find(rider->SkuIndex());
        if (route == nullptr) continue;
        pending.push_back({rider->ClientId(), qtnRidersMapHint(*rider), route, rider->Distance()});
      }
    }
  }
  // Positions after the lock: route data is immutable.
  out.Stars.reserve(pending.size());
  // Pending holds copies of the rider's id, hint and distance, so nothing in the peer state is
  // read here.
  for (TPending& p : pending) {
    const TqtnRlvRecord r = p.Route->Data->GetRecordAt(p.Distance);
    out.Stars.push_back({p.ClientId, std::move(p.Hint), {r.Latitude, r.Longitude}});
  }
  return out;
}

}  // namespace qtn
