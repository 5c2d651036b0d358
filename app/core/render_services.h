// The render engine as the application object holds it: a TqtnG3dManager
// on a graphics device and a route-video player. Freeing it stops the
// render thread and frees the player (which stops its thread).
#pragma once

#include <memory>
#include <utility>

#include "app/core/app_services.h"
#include "render/engine/g3d_manager.h"

namespace qtn {

class TqtnEngineRenderer final : public IqtnRenderer {
 public:
  TqtnEngineRenderer(std::shared_ptr<IqtnG3dDevice> aDevice, IqtnRlvPlayRef aPlayer, TqtnSharedSession* aSessions,
                     yrn::TyrnEventServerMainThreadBase* aServer, const yrn::IyrnClock* aClock) {
    TqtnG3dManager::TOptions lOptions;
    lOptions.fDevice = std::move(aDevice);
    lOptions.fPlayer = std::move(aPlayer);
    lOptions.fServer = aServer;
    lOptions.fClock = aClock;
    lOptions.fSessions = aSessions;
    fEngine = std::make_unique<TqtnG3dManager>(std::move(lOptions));
  }
  ~TqtnEngineRenderer() override {
    fEngine->Stop();
    fEngine.reset();
  }

  TqtnG3dManager* Engine() override { return fEngine.get(); }

 private:
  std::unique_ptr<TqtnG3dManager> fEngine;
};

}  // namespace qtn
