// The packet-server list and the race client as the application object
// holds them: thin adapters over TqtnNetConfig and TqtnRideClientProtocol
// (network/race_client).
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/core/app_services.h"
#include "network/race_client/net_config.h"
#include "network/race_client/ride_client_protocol.h"
#include "support/platform/clock.h"

namespace qtn {

// Lock, Unlock and the file load all go to the one TqtnNetConfig held here. NetConfig never
// returns null, so TqtnRaceClientService::Connect always connects through this list.
class TqtnRacePacketServers final : public IqtnPacketServers {
 public:
  void Lock() override { fConfig.Lock(); }
  void Unlock() override { fConfig.Unlock(); }
  // A missing or unreadable file leaves the built-in server.
  void LoadFromFile(const std::filesystem::path& aFile) override { fConfig.LoadFromFile(aFile); }
  TqtnNetConfig* NetConfig() override { return &fConfig; }

 private:
  TqtnNetConfig fConfig;
};

class TqtnRaceClientService final : public IqtnRaceClient {
 public:
  // The clock defaults to the system clock; tests can pass their own.
  explicit TqtnRaceClientService(std::uint8_t aSendInterval, const yrn::IyrnClock& aClock = yrn::yrnSystemClock())
      : fClient(aSendInterval, aClock) {}

  TqtnClientPeerState& PeerState() override { return fClient.PeerState(); }
  void SetOnReply(TOnReply aOnReply) override { fClient.SetOnReply(std::move(aOnReply)); }
  // A list without a TqtnNetConfig (a null list) connects nothing.
  void Connect(IqtnPacketServers& aServers, std::int32_t aRaceId) override {
    // A null NetConfig skips the connect without raising, so the race id is then dropped.
    if (TqtnNetConfig* lConfig = aServers.NetConfig()) fClient.Connect(*lConfig, aRaceId);
  }
  void SetOwnStateCode(std::uint8_t aState) override {
    // Each setter here reads the whole own-state record, changes only its own fields and writes it
    // back. Fields it does not name keep their last value; SetOwnStateCode, for example, keeps
    // Flag, SkuIndex and the ride data.
    TqtnNetOwnStateRec lState = fClient.GetOwnState();
    lState.OwnState = aState;
    fClient.SetOwnState(lState);
  }
  void SetOwnState(std::uint8_t aState, std::uint8_t aFlag, std::int32_t aSkuIndex) override {
    TqtnNetOwnStateRec lState = fClient.GetOwnState();
    lState.OwnState = aState;
    lState.Flag = aFlag;
    // The record holds the index in 16 bits. Only values from -32768 to 32767 pass through the
    // cast unchanged.
    lState.SkuIndex = static_cast<std::int16_t>(aSkuIndex);
    fClient.SetOwnState(lState);
  }
  void SetSendInterval(std::uint8_t aTenths) override { fClient.SetSendInterval(aTenths); }
  void SetRideData(std::int32_t aSkuIndex, float aDistance, float aSpeed, float aPower, float aWeight) override {
    TqtnNetOwnStateRec lState = fClient.GetOwnState();
    // The state code is set here, so a caller need not call SetOwnStateCode before sending ride
    // data. Flag stays as it was.
    lState.OwnState = qtnOwnStateRideData;
    lState.SkuIndex = static_cast<std::int16_t>(aSkuIndex);
    lState.SetDistance(aDistance);
    lState.SetSpeed(aSpeed);
    lState.SetPower(aPower);
    lState.SetWeight(aWeight);
    fClient.SetOwnState(lState);
  }
  void SetClientId(std::int32_t aClientId) override { fClient.SetClientId(aClientId); }
  std::uint8_t Status() const override { return fClient.Status(); }
  void Stop() override { fClient.Stop(); }

  // Gives direct access to the protocol, outside the IqtnRaceClient interface.
  TqtnRideClientProtocol& Client() { return fClient; }

 private:
  TqtnRideClientProtocol fClient;
};

}  // namespace qtn
