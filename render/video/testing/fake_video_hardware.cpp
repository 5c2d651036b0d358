/*
 * Counts each Attach, shared-texture request and accepted frame in the test's atomics, answering
 * with the values the test set; a refused delivery counts nothing.
 */
#include "render/video/testing/fake_video_hardware.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace yrn {

bool TyrnFakeVideoHardware::Attach(AVCodecContext*) {
  ++fAttaches;
  return fAware;
}

std::uint64_t TyrnFakeVideoHardware::CreateSharedTexture(std::int32_t, std::int32_t) {
  ++fTextures;
  return fHandle;
}

bool TyrnFakeVideoHardware::Deliver(const AVFrame* aFrame) {
  if (!fDeliverResult) return false;
  ++fDelivered;
  fLastFramePts = aFrame != nullptr ? aFrame->pts : 0;
  return true;
}

}  // namespace yrn
