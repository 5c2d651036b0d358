// Race client, protocol layer: the rider's own state, what goes out each
// send interval (hello, join, ride data or watch) and the rider lists that
// come back, which go into the peer state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "network/race_client/net_config.h"
#include "network/race_client/ride_comm.h"
#include "ridedata/race/peer_state.h"

namespace qtn {

// Own states: what the client sends.
enum : std::uint8_t {
  qtnOwnStateHello = 0,
  qtnOwnStateJoin = 1,
  qtnOwnStateRideData = 2,
  qtnOwnStateWatch = 3,
};

// What this rider reports, copied whole in and out of the client. The
// setters keep the packed forms beside the values; values beyond a field
// are clamped to it (never wrapped).
struct TqtnNetOwnStateRec {
  std::uint8_t OwnState = qtnOwnStateHello;
  float Distance = 0.0f;              // m along the current route video
  std::uint32_t DistancePacked = 0;   // 24-bit centimetres
  std::int16_t SkuIndex = -1;         // video being ridden, -1 none
  float Speed = 0.0f;                 // m/s
  std::uint16_t SpeedPacked = 0;      // 0.002 m/s, two's complement
  float Weight = 0.0f;                // kg, whole number; never sent
  std::uint8_t RiderValue = 0;        // never set by the program
  float Power = 0.0f;                 // W
  std::uint16_t PowerPacked = 0;      // whole watts
  std::uint8_t Flag = 0;              // 1 watch request, 0 join request

  void SetDistance(float aMetres);
  void SetSpeed(float aSpeed);
  void SetPower(float aWatts);
  void SetWeight(float aKilograms);
};

// "Off line", "Connecting", "Connected", "Wrong version", "Timeout";
// "Off line" for any other status.
std::string qtnRideCommStatusText(std::uint8_t aStatus);

class TqtnRideClientProtocol : public TqtnRideCommClient {
 public:
  // Port 7100, status "Off line", client id 0, own state 0 (hello).
  explicit TqtnRideClientProtocol(std::uint8_t aSendInterval = 10,
                                  const yrn::IyrnClock& aClock = yrn::yrnSystemClock());
  ~TqtnRideClientProtocol() override;

  // Stops the client; then, when the configuration holds a server with an
  // address and aClientId is above 0, takes the first server's address and
  // port and the client id, and starts. The caller holds aConfig's lock.
  void Connect(const TqtnNetConfig& aConfig, std::int32_t aClientId);

  void SetOwnState(const TqtnNetOwnStateRec& aState);
  TqtnNetOwnStateRec GetOwnState() const;

  // Tenths of a second between sends; 0 is stored as 10.
  void SetSendInterval(std::uint8_t aTenths);
  std::uint8_t SendInterval() const { return fSendInterval.load(std::memory_order_acquire); }

  TqtnClientPeerState& PeerState() { return *fPeerState; }

 protected:
  // A (re)started loop sends its first packet at its first pass.
  void DoLoopStart() override;
  void DoSendTimer(std::int64_t aNow) override;
  void DoLoopEnd() override {}
  void DoPacket(const TqtnRideReceived& aPacket) override;
  void DoBeforeIo() override {}
  // Removes riders not listed within 5 s before the latest accepted packet.
  void DoAfterIo() override;

 private:
  // Under the comm lock.
  TqtnNetOwnStateRec fOwnState;
  bool fHasSent = false;
  std::int64_t fLastSendTime = 0;

  std::atomic<std::uint8_t> fSendInterval{10};
  std::unique_ptr<TqtnClientPeerState> fPeerState;
  // Comm thread: receive time of the last stale sweep.
  std::int64_t fLastSweepTime = -1;
};

}  // namespace qtn
