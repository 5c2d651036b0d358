// What the riders map needs of the program, behind a small interface (the
// program's adapter over the application object, tests their own): the race
// client's peer state, connection status and watch request, the route
// catalogue, the main window's heartbeat counter and the map's tile cache
// and server.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>

#include "pages/map/tile_server.h"

namespace qtn {

class TqtnClientPeerState;
class TqtnRlvDir;

class IqtnRidersMapServices {
 public:
  virtual ~IqtnRidersMapServices() = default;
  // Null while there is none.
  virtual TqtnClientPeerState* PeerState() = 0;
  virtual const TqtnRlvDir* Catalogue() = 0;
  // The watch request: own state 3, flag 1, SKU index -1, send interval 10.
  virtual void RaceSendIdle() = 0;
  // 0 off line .. 4 time-out.
  virtual std::uint8_t RaceStatus() = 0;
  // The main window's heartbeat counter (one tick every 100 ms).
  virtual std::int64_t HeartbeatTick() = 0;
  // The map's disk tile cache folder; empty: tiles in memory only.
  virtual std::filesystem::path TileCacheFolder() = 0;
  virtual TqtnTileServer TileServer() = 0;
};

// The process-wide services (null until the program or a test installs
// them).
IqtnRidersMapServices* qtnRidersMapServices();
void qtnSetRidersMapServices(IqtnRidersMapServices* aServices);

}  // namespace qtn
