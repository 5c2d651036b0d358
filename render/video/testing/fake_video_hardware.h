// A hardware provider for tests: ready or not, its decoders aware or not,
// and a shared texture that counts the frames it is given. Safe to read
// from the test thread while the player's thread uses it.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/video/video_hardware.h"

namespace yrn {

class TyrnFakeVideoHardware final : public IyrnVideoHardwareProvider {
 public:
  std::atomic<bool> fReady{true};
  std::atomic<bool> fAware{true};            // what Attach answers
  std::atomic<std::uint64_t> fHandle{0x5EED};  // what CreateSharedTexture returns
  std::atomic<bool> fDeliverResult{true};

  // What happened.
  std::atomic<std::int32_t> fAttaches{0};
  std::atomic<std::int32_t> fTextures{0};     // shared textures made
  std::atomic<std::int32_t> fReleases{0};
  std::atomic<std::int32_t> fDelivered{0};    // frames taken into the texture
  std::atomic<std::int64_t> fLastFramePts{0};

  bool IsReady() override { return fReady; }
  bool Attach(AVCodecContext* aDecoder) override;
  std::uint64_t CreateSharedTexture(std::int32_t aWidth, std::int32_t aHeight) override;
  bool Deliver(const AVFrame* aFrame) override;
  void ReleaseSharedTexture() override { ++fReleases; }
};

}  // namespace yrn
