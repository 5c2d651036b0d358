/*
 * The protocol layer on top of the comm client. The own-state setters keep each value beside its
 * packed wire form. Connect points the client at the first configured server and starts it. On the
 * comm thread, DoSendTimer builds at most one packet per send interval, chosen by the own state,
 * and DoPacket folds the received rider lists into the peer state under its guard. DoAfterIo then
 * sweeps out stale riders. fOwnState is shared with other threads only through fLock, which is the
 * same lock DoSendTimer runs under.
 */
#include "network/race_client/ride_client_protocol.h"

#include <cmath>

namespace qtn {

void TqtnNetOwnStateRec::SetDistance(float aMetres) {
  Distance = aMetres;
  // The packed value is stored for readers of the record; DoSendTimer packs Distance again from
  // the float, so a Distance assigned directly is still sent consistently.
  DistancePacked = qtnNetPackDistance(aMetres);
}

void TqtnNetOwnStateRec::SetSpeed(float aSpeed) {
  Speed = aSpeed;
  SpeedPacked = qtnNetPackSpeed(aSpeed);
}

void TqtnNetOwnStateRec::SetPower(float aWatts) {
  Power = aWatts;
  PowerPacked = qtnNetPackPower(aWatts);
}

// std::nearbyint rounds under the current rounding mode, which by default sends halves to the even
// neighbour (72.5 kg becomes 72, 73.5 kg becomes 74).
void TqtnNetOwnStateRec::SetWeight(float aKilograms) { Weight = std::nearbyint(aKilograms); }

// The default branch covers qtnRideStatusOffLine as well as any unknown value.
std::string qtnRideCommStatusText(std::uint8_t aStatus) {
  switch (aStatus) {
    case qtnRideStatusConnecting: return "Connecting";
    case qtnRideStatusConnected: return "Connected";
    case qtnRideStatusWrongVersion: return "Wrong version";
    case qtnRideStatusTimeout: return "Timeout";
    default: return "Off line";
  }
}

TqtnRideClientProtocol::TqtnRideClientProtocol(std::uint8_t aSendInterval, const yrn::IyrnClock& aClock)
    : TqtnRideCommClient(aClock), fPeerState(std::make_unique<TqtnClientPeerState>(aClock)) {
  // This port and interval are only a starting point; Connect overwrites the port with the
  // server's, and the setter turns an interval of 0 into 10.
  SetPort(7100);
  SetSendInterval(aSendInterval);
}

TqtnRideClientProtocol::~TqtnRideClientProtocol() { Stop(); }

void TqtnRideClientProtocol::Connect(const TqtnNetConfig& aConfig, std::int32_t aClientId) {
  // Stopping first means the loop never runs while host, port or id change. Every early return
  // below leaves the client stopped, with status "Off line".
  Stop();
  if (aConfig.Count() < 1 || aClientId <= 0) return;
  const TqtnNcfPacketServer& server = aConfig.Server(0);
  // A server without an address (the built-in one as shipped): nothing is
  // sent and the status stays "Off line".
  if (server.Address.empty()) return;
  SetHost(server.Address);
  SetPort(server.Port);
  SetClientId(aClientId);
  Start();
}

void TqtnRideClientProtocol::SetOwnState(const TqtnNetOwnStateRec& aState) {
  // fLock is the comm lock DoSendTimer runs under, so a send never reads a half-copied record.
  std::lock_guard guard(fLock);
  fOwnState = aState;
}

TqtnNetOwnStateRec TqtnRideClientProtocol::GetOwnState() const {
  std::lock_guard guard(fLock);
  return fOwnState;
}

void TqtnRideClientProtocol::SetSendInterval(std::uint8_t aTenths) {
  // A stored 10 means one packet a second.
  fSendInterval.store(aTenths == 0 ? 10 : aTenths, std::memory_order_release);
}

void TqtnRideClientProtocol::DoLoopStart() {
  std::lock_guard guard(fLock);
  // Clearing fHasSent makes the next DoSendTimer send at once, whatever fLastSendTime holds.
  fHasSent = false;
}

void TqtnRideClientProtocol::DoSendTimer(std::int64_t aNow) {
  // Runs under the comm lock (inside TakeOutgoing).
  if (fHasSent && aNow - fLastSendTime <= static_cast<std::int64_t>(SendInterval()) * 100) return;
  fHasSent = true;
  fLastSendTime = aNow;
  // fLastSendTime has already moved on, so a skipped packet waits a full interval before the next
  // try.
  if (!TryBeginQueue()) return;  // the last packet still waits: skip this one
  const std::uint32_t clientId = static_cast<std::uint32_t>(ClientId());
  switch (fOwnState.OwnState) {
    case qtnOwnStateHello: {
      TqtnNetHelloPacket packet;
      packet.Init();
      QueuePacket(packet);
      break;
    }
    case qtnOwnStateJoin: {
      TqtnNetJoinPacket packet;
      packet.Init(clientId);
      QueuePacket(packet);
      break;
    }
    case qtnOwnStateRideData: {
      TqtnNetRideDataPacket packet;
      packet.Init(clientId, fOwnState.Flag);
      packet.fSkuIndex = fOwnState.SkuIndex;
      packet.fData.fSpeed = fOwnState.SpeedPacked;
      // This is packed from Distance, not taken from DistancePacked.
      packet.fData.fDistance = qtnNetPackDistance(fOwnState.Distance);
      packet.fData.fValue = fOwnState.RiderValue;
      packet.fData.fPower = fOwnState.PowerPacked;
      QueuePacket(packet);
      break;
    }
    case qtnOwnStateWatch: {
      TqtnNetWatchPacket packet;
      packet.Init(clientId, fOwnState.Flag);
      QueuePacket(packet);
      break;
    }
    default:
      // EndQueue still follows, closing the queue begun by TryBeginQueue even when nothing was
      // queued.
      break;  // no packet for an unknown own state
  }
  EndQueue();
}

void TqtnRideClientProtocol::DoPacket(const TqtnRideReceived& aPacket) {
  // HandleDatagram stores this receive time just before it calls DoPacket.
  const std::int64_t time = LastReceiveTime();
  const std::uint32_t ownId = static_cast<std::uint32_t>(ClientId());  // comm lock, released again
  TqtnClientPeerState& peers = *fPeerState;
  // ReadPacket resets all three optionals and sets at most one. Any other packet type reaches this
  // point with none set and changes nothing.
  if (aPacket.JoinAck) {
    // An acknowledgement meant for another client id is ignored.
    if (aPacket.JoinAck->fClientId != ownId) return;
    auto guard = peers.Guard();
    peers.UpdateClient(static_cast<std::int32_t>(ownId), -1, time);
  } else if (aPacket.SkuRiders) {
    const TqtnNetSkuRidersPacket& list = *aPacket.SkuRiders;
    if (list.fClientId != ownId) return;
    auto guard = peers.Guard();
    for (const auto& entry : list.fEntries) {
      // An entry for which UpdatePeer returns null is skipped. Every entry in this list shares the
      // list's video index, while all-riders entries carry their own.
      TqtnPeerProxy* peer = peers.UpdatePeer(entry.fClientId, list.fSkuIndex, time);
      if (peer == nullptr) continue;
      if (list.fLong) {
        peer->ApplyLongData(entry.fData);
      } else {
        // Short lists carry only speed and distance, taken from the same entry layout.
        peer->ApplyShortData(TqtnNetRiderDataShort{entry.fData.fSpeed, entry.fData.fDistance});
      }
    }
  } else if (aPacket.AllRiders) {
    const TqtnNetAllRidersPacket& list = *aPacket.AllRiders;
    if (list.fClientId != ownId) return;
    auto guard = peers.Guard();
    for (const auto& entry : list.fEntries) {
      TqtnPeerProxy* peer = peers.UpdatePeer(entry.fClientId, entry.fSkuIndex, time);
      if (peer == nullptr) continue;
      if (list.fLong) {
        peer->ApplyLongData(entry.fData);
      } else {
        peer->ApplyShortData(TqtnNetRiderDataShort{entry.fData.fSpeed, entry.fData.fDistance});
      }
    }
  }
}

void TqtnRideClientProtocol::DoAfterIo() {
  // Stale riders are measured against the latest accepted packet; with the
  // same time as the last sweep nobody more can be stale, so skip the walk.
  const std::int64_t time = LastReceiveTime();
  if (time == fLastSweepTime) return;
  fLastSweepTime = time;
  auto guard = fPeerState->Guard();
  fPeerState->RemoveStale(time);
}

}  // namespace qtn
