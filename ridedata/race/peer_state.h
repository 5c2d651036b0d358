// Peer state: every other rider the race server has reported, by client id
// and by the route video (SKU index) they ride, with their position
// estimated between packets.
//
// The race client's comm thread writes it as rider lists arrive; the ride,
// the renderer, the ride list, the riders map and the main window read it
// on their own threads, through snapshots or while holding its lock.
//
// Times are milliseconds of the tick clock (yrnTickCount64 / an injected
// IyrnClock in mode 0): the race client passes the arrival time of a packet,
// readers the current tick.
//
// Lock: one re-entrant lock per state. Callers hold it (Lock/Unlock or
// Guard) for every TqtnNetRideState and rider operation; the snapshot
// operations of TqtnClientPeerState take it themselves. Never take another
// lock of the race client while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ridedata/race/nick_table.h"
#include "ridedata/race/race_packets.h"
#include "ridedata/race/sku_rec.h"
#include "support/containers/linked_list.h"
#include "support/platform/clock.h"

namespace qtn {

class TqtnNetRideState;
class TqtnNetClientBase;
class TqtnNetSkuBase;

using TqtnNetClientList = yrn::TyrnLinkedList<TqtnNetClientBase>;

// Number of SKU lists: one per signed 16-bit index 0..32767.
inline constexpr std::int32_t qtnNetSkuListCount = 32768;
inline constexpr std::int64_t qtnNetStaleTimeoutMs = 5000;

// One remote rider.
class TqtnNetClientBase {
 public:
  TqtnNetClientBase() = default;
  virtual ~TqtnNetClientBase() = default;
  TqtnNetClientBase(const TqtnNetClientBase&) = delete;
  TqtnNetClientBase& operator=(const TqtnNetClientBase&) = delete;

  std::int64_t UpdateTime() const { return fUpdateTime; }
  bool InList() const { return fInList != 0; }
  std::int32_t ClientId() const { return fClientId; }
  // -1 new or removed as stale, 0 after leaving a SKU list, else the index
  // of the SKU list that holds the rider.
  std::int16_t SkuIndex() const { return fSkuIndex; }
  TqtnNetRideState* Owner() const { return fOwner; }
  const std::string& Nickname() const { return fNickname; }
  bool NicknameDone() const { return fNicknameDone != 0; }
  bool LongData() const { return fLongData != 0; }
  bool HasLongData() const { return fHasLongData != 0; }
  float RiderValue() const { return fRiderValue; }

 protected:
  // Hooks, called by the state with its lock held.
  virtual void DoRemoved() {}  // removed as stale
  virtual void DoAdded() {}    // entered the all-riders list
  virtual void DoUpdated() {}  // a further packet listed the rider

  std::int64_t fUpdateTime = 0;
  std::uint8_t fInList = 0;
  std::int32_t fClientId = 0;
  std::int16_t fSkuIndex = -1;
  TqtnNetRideState* fOwner = nullptr;
  TqtnNetClientList::TNode* fSkuNode = nullptr;
  TqtnNetClientList::TNode* fAllNode = nullptr;
  std::string fNickname;
  std::uint8_t fNicknameDone = 0;
  std::uint8_t fLongData = 0;
  std::uint8_t fHasLongData = 0;
  float fRiderValue = 0.0f;

  friend class TqtnNetRideState;
};

// The riders on one SKU (route video); new riders go to the head.
class TqtnNetSkuBase {
 public:
  TqtnNetSkuBase() = default;
  virtual ~TqtnNetSkuBase() = default;
  TqtnNetSkuBase(const TqtnNetSkuBase&) = delete;
  TqtnNetSkuBase& operator=(const TqtnNetSkuBase&) = delete;

  const TqtnNetClientList& Riders() const { return fRiders; }
  TqtnNetRideState* Owner() const { return fOwner; }
  std::int16_t SkuIndex() const { return fSkuIndex; }

 protected:
  TqtnNetClientList fRiders;
  TqtnNetRideState* fOwner = nullptr;
  std::int16_t fSkuIndex = 0;

  friend class TqtnNetRideState;
};

// Makers of the rider and SKU-list objects (the state's two classes).
using TqtnNetClientFactory = std::unique_ptr<TqtnNetClientBase> (*)();
using TqtnNetSkuFactory = std::unique_ptr<TqtnNetSkuBase> (*)();

class TqtnNetRideState {
 public:
  TqtnNetRideState(TqtnNetClientFactory aClientFactory, TqtnNetSkuFactory aSkuFactory);
  virtual ~TqtnNetRideState();
  TqtnNetRideState(const TqtnNetRideState&) = delete;
  TqtnNetRideState& operator=(const TqtnNetRideState&) = delete;

  void Lock() { fLock.lock(); }
  void Unlock() { fLock.unlock(); }
  std::unique_lock<std::recursive_mutex> Guard() { return std::unique_lock<std::recursive_mutex>(fLock); }

  // The operations below expect the caller to hold the lock.

  TqtnNetClientBase* FindClient(std::int32_t aId) const;
  // nullptr for an index below 1 (taken as signed 16-bit).
  TqtnNetSkuBase* SkuBucket(std::int32_t aSkuIndex) const;
  // Finds or creates the rider, stamps it with aTime, moves it into the
  // list of aSkuIndex (out of every SKU list for an index of 0 or below)
  // and calls its DoAdded or DoUpdated hook. nullptr, changing nothing, for
  // an id outside 1..65535.
  TqtnNetClientBase* UpdateClient(std::int32_t aId, std::int32_t aSkuIndex, std::int64_t aTime);
  // Takes every rider not stamped within the stale time-out before aTime
  // out of the lists (it stays known, with its nickname).
  void RemoveStale(std::int64_t aTime);
  // Gives riders their nicknames; riders not yet known are created outside
  // every list. Clears the changed flag.
  void ApplyNickTable(const TqtnNickTable& aTable);
  // Forgets every rider.
  void Clear();

  const TqtnNetClientList& AllRiders() const { return fAllRiders; }
  std::int32_t ClientCount() const { return static_cast<std::int32_t>(fClients.size()); }
  std::int64_t StaleTimeout() const { return fStaleTimeout; }
  void SetStaleTimeout(std::int64_t aMilliseconds) { fStaleTimeout = aMilliseconds; }

  // Set when a packet created a rider or listed one still without a
  // nickname (and not marked done); cleared by ApplyNickTable. May be read
  // without the lock.
  bool Changed() const { return fChanged.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<TqtnNetClientBase> NewClient(std::int32_t aId);

  TqtnNetClientFactory fClientFactory;
  TqtnNetSkuFactory fSkuFactory;
  std::unordered_map<std::int32_t, std::unique_ptr<TqtnNetClientBase>> fClients;
  std::vector<std::unique_ptr<TqtnNetSkuBase>> fSkuLists;
  TqtnNetClientList fAllRiders;
  std::int64_t fStaleTimeout = qtnNetStaleTimeoutMs;
  mutable std::recursive_mutex fLock;
  std::atomic<bool> fChanged{false};
};

// A rider with speed, distance and power, and its position estimate.
class TqtnPeerProxy : public TqtnNetClientBase {
 public:
  TqtnPeerProxy() = default;
  static std::unique_ptr<TqtnNetClientBase> Create() { return std::make_unique<TqtnPeerProxy>(); }

  float Speed() const { return fSpeed; }  // m/s, never negative
  float Distance() const { return fDistance; }  // m along the video, last received
  double EstimatedDistance() const { return fEstimatedDistance; }
  float Power() const { return fPower; }
  float RateFactor() const { return fRateFactor; }
  std::int64_t EstimateTime() const { return fEstimateTime; }
  bool Backwards() const { return fBackwards != 0; }

  // Rider data of the packet that UpdateClient was just called for.
  void ApplyLongData(const TqtnNetRiderDataLong& aData);
  void ApplyShortData(const TqtnNetRiderDataShort& aData);
  // Advances the estimate to aTime and returns it (metres).
  double Estimate(std::int64_t aTime);

 protected:
  void DoRemoved() override {}
  void DoAdded() override;
  void DoUpdated() override;

 private:
  void ApplyMotion(float aSignedSpeed, float aDistance);

  float fSpeed = 0.0f;
  float fDistance = 0.0f;
  double fEstimatedDistance = 0.0;
  float fPower = 0.0f;
  float fRateFactor = 1.0f;
  std::int64_t fEstimateTime = 0;
  std::uint8_t fBackwards = 0;
};

class TqtnPeerSkuProxy : public TqtnNetSkuBase {
 public:
  static std::unique_ptr<TqtnNetSkuBase> Create() { return std::make_unique<TqtnPeerSkuProxy>(); }
  // The riders map's marker of this SKU's route, -1 when none.
  std::int32_t MapMarkerIndex = -1;
};

// One other rider in a snapshot; safe to use after the lock is released.
struct TqtnNetPeerStateRec {
  std::int32_t ClientId = 0;
  std::int16_t SkuIndex = 0;
  std::uint8_t HasLongData = 0;
  float Speed = 0.0f;             // m/s, never negative
  float Distance = 0.0f;          // m, estimated at the snapshot time
  float RelativeDistance = 0.0f;  // m, filled by qtnNetPeersSortByDistance
  float RiderValue = 0.0f;        // 0 without long data
  float Power = 0.0f;             // W, 0 without long data
  std::string Nickname;
};

using TqtnNetPeerStateDynArray = std::vector<TqtnNetPeerStateRec>;
using TqtnNetPeerStatePtrDynArray = std::vector<TqtnNetPeerStateRec*>;

class TqtnClientPeerState : public TqtnNetRideState {
 public:
  // aClock gives the current tick for the overloads without a time; it
  // must outlive the state.
  explicit TqtnClientPeerState(const yrn::IyrnClock& aClock = yrn::yrnSystemClock());

  // Current tick of the state's clock, milliseconds.
  std::int64_t NowMs() const;

  // Snapshot of the riders on one SKU, head of its list first, estimated
  // at aTime; empty for an index below 1 or without riders.
  TqtnNetPeerStateDynArray PeersOfSku(std::int64_t aTime, std::int32_t aSkuIndex);
  TqtnNetPeerStateDynArray PeersOfSku(std::int32_t aSkuIndex) { return PeersOfSku(NowMs(), aSkuIndex); }
  // Snapshots of several SKUs, grouped in the order of the given indexes.
  TqtnNetPeerStateDynArray PeersOfSkus(std::int64_t aTime, const TqtnSkuIdxArray& aSkuIndexes);
  TqtnNetPeerStateDynArray PeersOfSkus(const TqtnSkuIdxArray& aSkuIndexes) {
    return PeersOfSkus(NowMs(), aSkuIndexes);
  }

  // The rider of an id as a peer proxy, or nullptr (lock held by caller).
  TqtnPeerProxy* FindPeer(std::int32_t aId) const;
  // UpdateClient returning the peer proxy (lock held by caller).
  TqtnPeerProxy* UpdatePeer(std::int32_t aId, std::int32_t aSkuIndex, std::int64_t aTime);

 private:
  void AppendSku(std::int64_t aTime, const TqtnNetSkuBase& aSku, TqtnNetPeerStateDynArray& aOut);

  const yrn::IyrnClock& fClock;
};

// One pointer per record, in record order; each record's relative
// distance := its distance - aOwnDistance; sorted by relative distance,
// ascending (equal distances keep their record order).
TqtnNetPeerStatePtrDynArray qtnNetPeersSortByDistance(TqtnNetPeerStateDynArray& aSnapshot, float aOwnDistance);

// Where riders behind turn into riders ahead in a sorted array: -1 when
// empty; the last index when the last rider is behind; 0 when the first is
// ahead; else the first index whose sign (-, 0, +) differs from the first
// rider's, or the last index when all share one sign.
std::int32_t qtnNetPeersSplitIndex(const TqtnNetPeerStatePtrDynArray& aSorted);

}  // namespace qtn
