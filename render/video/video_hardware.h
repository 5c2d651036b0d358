// Hardware decoding: a provider attaches a graphics device to the decoder
// and takes decoded frames into a texture it shares with the render engine.
//
// No hardware path is built yet: the program's provider (TyrnNoVideoHardware)
// is never ready, so every video decodes in software. Tests use the fake
// provider of render/video/testing to drive the decoder's hardware choices.
#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;

namespace yrn {

class IyrnVideoHardwareProvider {
 public:
  virtual ~IyrnVideoHardwareProvider() = default;
  // A device is there to decode on.
  virtual bool IsReady() = 0;
  // Offers the device to a decoder before it opens; false when that decoder
  // cannot decode on it (not "aware").
  virtual bool Attach(AVCodecContext* aDecoder) = 0;
  // Prepares the shared texture for frames of this size and returns its
  // handle (0: none, the hardware open fails).
  virtual std::uint64_t CreateSharedTexture(std::int32_t aWidth, std::int32_t aHeight) = 0;
  // Copies a decoded frame into the shared texture; false on failure.
  // Called under the frame lock.
  virtual bool Deliver(const AVFrame* aFrame) = 0;
  // Drops the shared texture (the video closed).
  virtual void ReleaseSharedTexture() = 0;
};

using IyrnVideoHardwareProviderRef = std::shared_ptr<IyrnVideoHardwareProvider>;

// The program's provider: never ready.
class TyrnNoVideoHardware final : public IyrnVideoHardwareProvider {
 public:
  bool IsReady() override { return false; }
  bool Attach(AVCodecContext*) override { return false; }
  std::uint64_t CreateSharedTexture(std::int32_t, std::int32_t) override { return 0; }
  bool Deliver(const AVFrame*) override { return false; }
  void ReleaseSharedTexture() override {}
};

}  // namespace yrn
