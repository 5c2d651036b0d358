/*
 * Keeps the remote riders the race client has heard of. A map from client id owns each rider
 * object, while an all-riders list and one list per SKU index point to riders without owning them.
 * UpdateClient stamps and lists a rider on each packet, RemoveStale unlists riders that went
 * quiet, and ApplyNickTable fills in nicknames and resets the changed flag. The peer proxy
 * extrapolates each rider's distance between packets, nudging a rate factor toward the received
 * distances. The client state copies SKU lists into snapshot records under its lock, and callers
 * sort these by distance to themselves and find where riders behind turn into riders ahead.
 */
#include "ridedata/race/peer_state.h"

#include <algorithm>
#include <cmath>

namespace qtn {

namespace {

constexpr std::int32_t kMaxClientId = 65535;

bool IdInRange(std::int32_t aId) { return aId >= 1 && aId <= kMaxClientId; }

}  // namespace

// ---------------------------------------------------------------------------
// TqtnNetRideState

TqtnNetRideState::TqtnNetRideState(TqtnNetClientFactory aClientFactory, TqtnNetSkuFactory aSkuFactory)
    : fClientFactory(aClientFactory), fSkuFactory(aSkuFactory) {
  // The list objects for every index 0..32767 are made up front, so any index from 1 to 32767 can
  // be used directly as a vector subscript. List 0 exists but is never filled or returned.
  fClients.reserve(1024);
  fSkuLists.reserve(qtnNetSkuListCount);
  for (std::int32_t i = 0; i < qtnNetSkuListCount; ++i) {
    std::unique_ptr<TqtnNetSkuBase> sku = fSkuFactory();
    // Each list learns its owner and its own index, which snapshots later copy into SkuIndex.
    sku->fOwner = this;
    sku->fSkuIndex = static_cast<std::int16_t>(i);
    fSkuLists.push_back(std::move(sku));
  }
}

// Clear takes the lock and empties the lists before the map destroys the riders they point to.
TqtnNetRideState::~TqtnNetRideState() { Clear(); }

std::unique_ptr<TqtnNetClientBase> TqtnNetRideState::NewClient(std::int32_t aId) {
  // The factory decides the concrete rider class. In the client state it is always TqtnPeerProxy,
  // which is why downcasts elsewhere hold.
  std::unique_ptr<TqtnNetClientBase> client = fClientFactory();
  client->fClientId = aId;
  client->fOwner = this;
  return client;
}

TqtnNetClientBase* TqtnNetRideState::FindClient(std::int32_t aId) const {
  auto it = fClients.find(aId);
  return it == fClients.end() ? nullptr : it->second.get();
}

TqtnNetSkuBase* TqtnNetRideState::SkuBucket(std::int32_t aSkuIndex) const {
  // The index is truncated to 16 bits, so 32768 becomes -32768 and gets nullptr like 0 and
  // negatives. 1..32767 stay within the 32768 lists.
  const std::int16_t index = static_cast<std::int16_t>(aSkuIndex);
  if (index < 1) return nullptr;
  return fSkuLists[static_cast<std::size_t>(index)].get();
}

TqtnNetClientBase* TqtnNetRideState::UpdateClient(std::int32_t aId, std::int32_t aSkuIndex, std::int64_t aTime) {
  if (!IdInRange(aId)) return nullptr;
  // The same 16-bit truncation applies here, so an index of 32768 or more that wraps to 0 or below
  // counts as "no list".
  const std::int16_t sku = static_cast<std::int16_t>(aSkuIndex);

  TqtnNetClientBase* client = FindClient(aId);
  if (client == nullptr) {
    std::unique_ptr<TqtnNetClientBase> created = NewClient(aId);
    client = created.get();
    fClients.emplace(aId, std::move(created));
    // The release store pairs with the acquire load in Changed(), so a thread seeing true also
    // sees the stores made before it.
    fChanged.store(true, std::memory_order_release);
  } else if (client->fNickname.empty() && client->fNicknameDone == 0) {
    fChanged.store(true, std::memory_order_release);
  }

  client->fUpdateTime = aTime;

  bool added = false;
  // A rider created just above or by ApplyNickTable has no all-riders node yet. It is put at the
  // head of the list and gets DoAdded instead of DoUpdated.
  if (client->fAllNode == nullptr) {
    client->fAllNode = fAllRiders.AddFirst(client);
    added = true;
  }
  client->fInList = 1;

  // Moving between lists is done in two steps: first leave the old list (index becomes 0), then
  // join the new one if the new index is above 0. An unchanged index skips both steps.
  if (client->fSkuIndex > 0 && client->fSkuIndex != sku) {
    fSkuLists[static_cast<std::size_t>(client->fSkuIndex)]->fRiders.Remove(client->fSkuNode);
    client->fSkuIndex = 0;
  }
  if (client->fSkuIndex <= 0 && sku > 0) {
    client->fSkuNode = fSkuLists[static_cast<std::size_t>(sku)]->fRiders.AddFirst(client);
    client->fSkuIndex = sku;
  }

  if (added) {
    client->DoAdded();
  } else {
    client->DoUpdated();
  }
  return client;
}

// Riders are taken out of the lists, never out of the map, so their object and nickname remain.
void TqtnNetRideState::RemoveStale(std::int64_t aTime) {
  TqtnNetClientList::TNode* node = fAllRiders.Head();
  while (node != nullptr) {
    // The next node is read before the current one is taken out, so the walk can go on.
    TqtnNetClientList::TNode* next = node->fNext;
    TqtnNetClientBase* client = node->fData;
    // The test is strictly greater: with the default 5000 ms, a rider stamped at 1000 stays at
    // 6000 and goes at 6001.
    if (aTime - client->fUpdateTime > fStaleTimeout) {
      client->fInList = 0;
      fAllRiders.Remove(client->fAllNode);
      if (client->fSkuIndex > 0) {
        fSkuLists[static_cast<std::size_t>(client->fSkuIndex)]->fRiders.Remove(client->fSkuNode);
      }
      // -1 marks the rider as removed as stale, as opposed to 0 for having only left a SKU list.
      client->fSkuIndex = -1;
      client->DoRemoved();
    }
    node = next;
  }
}

void TqtnNetRideState::ApplyNickTable(const TqtnNickTable& aTable) {
  for (const TqtnNickTableRec& row : aTable) {
    if (!IdInRange(row.RiderId)) continue;
    TqtnNetClientBase* client = FindClient(row.RiderId);
    if (client != nullptr) {
      // An existing nickname is never overwritten by the table.
      if (client->fNickname.empty()) client->fNickname = row.Nickname;
    } else {
      // A rider the table names but no packet has listed yet is created without a list node. Its
      // first UpdateClient then adds it and calls DoAdded.
      std::unique_ptr<TqtnNetClientBase> created = NewClient(row.RiderId);
      created->fNickname = row.Nickname;
      fClients.emplace(row.RiderId, std::move(created));
    }
  }
  for (TqtnNetClientList::TNode* node = fAllRiders.Head(); node != nullptr; node = node->fNext) {
    // Listed riders the table left without a nickname are marked done, so later packets for them
    // no longer set the changed flag.
    if (node->fData->fNickname.empty()) node->fData->fNicknameDone = 1;
  }
  fChanged.store(false, std::memory_order_release);
}

void TqtnNetRideState::Clear() {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  // The non-owning lists are emptied before the map frees the riders they point to.
  fAllRiders.Clear();
  for (auto& sku : fSkuLists) sku->fRiders.Clear();
  fClients.clear();
}

// ---------------------------------------------------------------------------
// TqtnPeerProxy

void TqtnPeerProxy::ApplyMotion(float aSignedSpeed, float aDistance) {
  // The sign of the speed only sets the backwards flag; Speed stays a magnitude.
  fSpeed = std::fabs(aSignedSpeed);
  fDistance = aDistance;
  fBackwards = aSignedSpeed < 0.0f ? 1 : 0;
}

void TqtnPeerProxy::ApplyLongData(const TqtnNetRiderDataLong& aData) {
  fLongData = 1;
  // fHasLongData is never cleared here, so after one long packet the snapshot keeps reporting the
  // last long value and power.
  fHasLongData = 1;
  fRiderValue = static_cast<float>(aData.fValue);
  fPower = static_cast<float>(aData.fPower);
  ApplyMotion(static_cast<float>(aData.Speed()), static_cast<float>(aData.Distance()));
}

void TqtnPeerProxy::ApplyShortData(const TqtnNetRiderDataShort& aData) {
  fLongData = 0;
  ApplyMotion(static_cast<float>(aData.Speed()), static_cast<float>(aData.Distance()));
}

void TqtnPeerProxy::DoAdded() {
  // The estimate restarts from the last received distance, with an even rate, counted from the
  // update time.
  fEstimatedDistance = fDistance;
  fRateFactor = 1.0f;
  fEstimateTime = fUpdateTime;
}

void TqtnPeerProxy::DoUpdated() {
  // e is positive when the estimate runs ahead of the received distance. Errors within ±0.1 m
  // leave the rate unchanged. Otherwise the rate moves against e by 0.005 per metre: 2 m ahead
  // takes a rate of 1.0 to 0.99, and the rate is held within 0.9..1.1.
  const float e = static_cast<float>(fEstimatedDistance - static_cast<double>(fDistance));
  double rate = fRateFactor;
  if (e > 0.1f || e < -0.1f) rate -= static_cast<double>(e) * 0.005;
  rate = std::clamp(rate, 0.9, 1.1);
  fRateFactor = static_cast<float>(rate);
  // Beyond 50 m the estimate jumps to the received distance instead of converging slowly.
  if (std::fabs(e) > 50.0f) {
    fEstimatedDistance = fDistance;
    fRateFactor = 1.0f;
    fEstimateTime = fUpdateTime;
  }
}

double TqtnPeerProxy::Estimate(std::int64_t aTime) {
  // Milliseconds are turned into seconds. For example, 500 ms at 10 m/s with a rate of 1.02 adds
  // 5.1 m. Each call moves the stored estimate, and an aTime earlier than the last one moves it
  // back.
  fEstimatedDistance += static_cast<double>(aTime - fEstimateTime) * 0.001 * static_cast<double>(fSpeed) *
                        static_cast<double>(fRateFactor);
  fEstimateTime = aTime;
  return fEstimatedDistance;
}

// ---------------------------------------------------------------------------
// TqtnClientPeerState

TqtnClientPeerState::TqtnClientPeerState(const yrn::IyrnClock& aClock)
    : TqtnNetRideState(&TqtnPeerProxy::Create, &TqtnPeerSkuProxy::Create), fClock(aClock) {}

std::int64_t TqtnClientPeerState::NowMs() const {
  return static_cast<std::int64_t>(fClock.ReadCounter(yrn::yrnModeTickCount));
}

TqtnPeerProxy* TqtnClientPeerState::FindPeer(std::int32_t aId) const {
  // This downcast holds because the constructor's factory only makes TqtnPeerProxy riders.
  return static_cast<TqtnPeerProxy*>(FindClient(aId));
}

TqtnPeerProxy* TqtnClientPeerState::UpdatePeer(std::int32_t aId, std::int32_t aSkuIndex, std::int64_t aTime) {
  return static_cast<TqtnPeerProxy*>(UpdateClient(aId, aSkuIndex, aTime));
}

void TqtnClientPeerState::AppendSku(std::int64_t aTime, const TqtnNetSkuBase& aSku, TqtnNetPeerStateDynArray& aOut) {
  for (const TqtnNetClientList::TNode* node = aSku.Riders().Head(); node != nullptr; node = node->fNext) {
    auto* peer = static_cast<TqtnPeerProxy*>(node->fData);
    TqtnNetPeerStateRec rec;
    rec.ClientId = peer->ClientId();
    rec.SkuIndex = aSku.SkuIndex();
    rec.HasLongData = peer->HasLongData() ? 1 : 0;
    rec.Speed = peer->Speed();
    // Taking a snapshot advances the rider's stored estimate to aTime.
    rec.Distance = static_cast<float>(peer->Estimate(aTime));
    // The relative distance stays 0 until qtnNetPeersSortByDistance fills it in.
    rec.RelativeDistance = 0.0f;
    rec.RiderValue = peer->HasLongData() ? peer->RiderValue() : 0.0f;
    rec.Power = peer->HasLongData() ? peer->Power() : 0.0f;
    rec.Nickname = peer->Nickname();
    aOut.push_back(std::move(rec));
  }
}

TqtnNetPeerStateDynArray TqtnClientPeerState::PeersOfSku(std::int64_t aTime, std::int32_t aSkuIndex) {
  TqtnNetPeerStateDynArray result;
  // The lock is taken before the list is read and held until the copies are done. Being
  // re-entrant, it may already be held by the caller.
  auto guard = Guard();
  const TqtnNetSkuBase* sku = SkuBucket(aSkuIndex);
  if (sku == nullptr) return result;
  result.reserve(static_cast<std::size_t>(sku->Riders().Count()));
  AppendSku(aTime, *sku, result);
  return result;
}

TqtnNetPeerStateDynArray TqtnClientPeerState::PeersOfSkus(std::int64_t aTime, const TqtnSkuIdxArray& aSkuIndexes) {
  TqtnNetPeerStateDynArray result;
  auto guard = Guard();
  // Indexes below 1 are skipped. An index given twice adds its riders twice.
  for (std::int16_t index : aSkuIndexes) {
    const TqtnNetSkuBase* sku = SkuBucket(index);
    if (sku != nullptr) AppendSku(aTime, *sku, result);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Snapshot helpers

TqtnNetPeerStatePtrDynArray qtnNetPeersSortByDistance(TqtnNetPeerStateDynArray& aSnapshot, float aOwnDistance) {
  // The pointers point into aSnapshot, so they are only valid while that vector is neither resized
  // nor destroyed.
  TqtnNetPeerStatePtrDynArray sorted;
  sorted.reserve(aSnapshot.size());
  for (TqtnNetPeerStateRec& rec : aSnapshot) {
    rec.RelativeDistance = rec.Distance - aOwnDistance;
    sorted.push_back(&rec);
  }
  // The sort is stable, so riders at equal relative distance keep their SKU-list order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TqtnNetPeerStateRec* a, const TqtnNetPeerStateRec* b) {
    return a->RelativeDistance < b->RelativeDistance;
  });
  return sorted;
}

namespace {

int SignOf(float aValue) {
  if (aValue > 0.0f) return 1;
  if (aValue < 0.0f) return -1;
  return 0;  // zero, minus zero (and NaN)
}

}  // namespace

std::int32_t qtnNetPeersSplitIndex(const TqtnNetPeerStatePtrDynArray& aSorted) {
  if (aSorted.empty()) return -1;
  const std::int32_t last = static_cast<std::int32_t>(aSorted.size()) - 1;
  // Some examples: -3, -1, 2, 5 gives 2, the first non-negative. -2, -1 gives 1, the last index.
  // 1, 2 gives 0. 0, 0, 3 gives 2. -1, 0 gives 1.
  if (SignOf(aSorted.back()->RelativeDistance) < 0) return last;
  const int first = SignOf(aSorted.front()->RelativeDistance);
  if (first > 0) return 0;
  for (std::int32_t i = 1; i <= last; ++i) {
    if (SignOf(aSorted[static_cast<std::size_t>(i)]->RelativeDistance) != first) return i;
  }
  return last;
}

}  // namespace qtn
