/*
 * Gives the riders map its services by reading from the process-wide application object, then
 * registers the page. Each accessor that uses the application returns null, 0 or an empty path
 * when there is none; the heartbeat count and the tile server are read without it.
 */
#include "pages/ridersmap/riders_map_app_host.h"

#include <stdexcept>

#include "app/core/application.h"
#include "app/framework/page_host.h"
#include "pages/map/tile_disk_cache.h"
#include "pages/ridersmap/riders_map_page.h"
#include "pages/ridersmap/riders_map_services.h"
#include "support/io/folders.h"

namespace qtn {

namespace {

class TqtnAppRidersMapServices final : public IqtnRidersMapServices {
 public:
  TqtnClientPeerState* PeerState() override {
    TqtnApplication* app = qtnApplication();
    return app ? &app->RaceClient().PeerState() : nullptr;
  }
  const TqtnRlvDir* Catalogue() override {
    TqtnApplication* app = qtnApplication();
    return app ? &app->RideDir() : nullptr;
  }
  void RaceSendIdle() override {
    if (TqtnApplication* app = qtnApplication()) app->RaceSendIdle();
  }
  std::uint8_t RaceStatus() override {
    TqtnApplication* app = qtnApplication();
    return app ? app->RaceClient().Status() : 0;
  }
  std::int64_t HeartbeatTick() override { return qtnHeartbeatCount().load(); }
  std::filesystem::path TileCacheFolder() override {
    TqtnApplication* app = qtnApplication();
    return app ? qtnTileCacheFolderOrMemory(app->Folders().GetTileCacheDirectory()) : std::filesystem::path();
  }
  TqtnTileServer TileServer() override { return qtnTileServerFromSettings(); }
};

}  // namespace

void qtnRegisterRidersMapMainPage() {
  // A function-local static keeps the installed pointer valid for the rest of the process, and
  // installing it before registering means the page finds its services once created.
  static TqtnAppRidersMapServices lServices;
  qtnSetRidersMapServices(&lServices);
  qtnRegisterRidersMapPage();
}

}  // namespace qtn
