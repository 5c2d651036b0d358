// Test support of the riders map: a three-route catalogue at distinct
// places, a race client on a manual clock talking to the loopback race-
// server simulator (its receive path fills the peer state), and fake
// services over both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "network/race_client/ride_client_protocol.h"
#include "network/race_client/testing/race_server_sim.h"
#include "pages/ridersmap/riders_map_services.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/platform/clock.h"

namespace qtn::test {

inline constexpr std::int32_t kOwnClientId = 77;

// A route file of aLength metres, a point every 10 m from aStart going
// aNorth / aEast degrees per km.
void WriteMapRoute(const std::filesystem::path& aFile, double aLength, double aLat, double aLon, double aNorth,
                   double aEast, double aClimb);

class TqtnFakeRidersMapServices final : public IqtnRidersMapServices {
 public:
  TqtnClientPeerState* PeerState() override { return fPeers; }
  const TqtnRlvDir* Catalogue() override { return fDir; }
  void RaceSendIdle() override {
    ++fWatchRequests;
    if (fClient != nullptr) {
      TqtnNetOwnStateRec own = fClient->GetOwnState();
      own.OwnState = qtnOwnStateWatch;
      own.Flag = 1;
      own.SkuIndex = -1;
      fClient->SetOwnState(own);
      fClient->SetSendInterval(10);
    }
  }
  std::uint8_t RaceStatus() override { return fClient ? fClient->Status() : 0; }
  std::int64_t HeartbeatTick() override { return fTick; }
  std::filesystem::path TileCacheFolder() override { return fTileFolder; }
  TqtnTileServer TileServer() override { return fTileServer; }

  TqtnClientPeerState* fPeers = nullptr;
  const TqtnRlvDir* fDir = nullptr;
  TqtnRideClientProtocol* fClient = nullptr;
  int fWatchRequests = 0;
  std::int64_t fTick = 0;
  std::filesystem::path fTileFolder;
  TqtnTileServer fTileServer;
};

// The catalogue, the race client and the simulator, with the services
// installed while it runs.
class TRidersMapRig {
 public:
  void StartRig();
  void StopRig();

  // The SKU index of a catalogue entry.
  std::int16_t Sku(const std::string& aVideoName) const;
  // Sends one all-riders list from the simulator and lets the client read
  // it, at the clock's time.
  void SendAllRiders(bool aLong, const std::vector<TqtnNetAllRidersPacket::TEntry>& aEntries);
  void SendJoinAck();
  // An entry of a rider list.
  static TqtnNetAllRidersPacket::TEntry Rider(std::int32_t aId, std::int16_t aSku, double aDistance,
                                             double aPower, double aSpeed = 8.0);
  void SetNicknames(const std::vector<std::pair<std::int32_t, std::string>>& aNames);

  std::unique_ptr<TScratch> fScratch;
  std::filesystem::path fData, fVideo;
  std::unique_ptr<TqtnRlvDir> fDir;
  yrn::TyrnManualClock fClock;
  std::unique_ptr<TqtnRaceServerSim> fSim;
  std::unique_ptr<TqtnRideClientProtocol> fClient;
  TqtnFakeRidersMapServices fServices;
};

class RidersMapFixture : public ::testing::Test, public TRidersMapRig {
 protected:
  void SetUp() override { StartRig(); }
  void TearDown() override { StopRig(); }
};

}  // namespace qtn::test
