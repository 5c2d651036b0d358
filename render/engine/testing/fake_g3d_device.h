// TqtnFakeG3dDevice: a graphics device for the engine tests. It draws
// nothing and records what the engine asks of it; ConnectDevice fails on
// demand; each uploaded frame's index is read from its picture by a reader
// the test gives; overlays are recording canvases of the context's size
// (or none on demand). The refresh rate is unknown (the engine takes 60)
// unless the test sets one. A test's draw hook runs in every RenderContext,
// on the render thread: a slow pass or a thread that stops, as a busy
// machine makes them.
//
// The engine calls it on the render thread; the test reads it on its own
// thread: everything is under one lock or atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/canvas/testing/recording_canvas.h"
#include "render/engine/g3d_device.h"

namespace qtn {

class TqtnFakeG3dDevice final : public IqtnG3dDevice {
 public:
  // The index of the frame in a delivered picture, or -1.
  using TFrameIndexReader = std::function<std::int64_t(const yrn::TyrnVideoFrameInfo& aFrame)>;

  TqtnFakeG3dDevice() = default;

  // Test side.
  void SetConnectFails(bool aFails) { fConnectFails.store(aFails); }
  void SetOverlayFails(bool aFails) { fOverlayFails.store(aFails); }
  // Overlay canvases of this size instead of the context's (0: the context's).
  void SetOverlaySize(std::int32_t aWidth, std::int32_t aHeight);
  void SetFrameIndexReader(TFrameIndexReader aReader);
  // Called on the render thread as each context is drawn (empty: none).
  void SetDrawHook(std::function<void()> aHook);
  // The refresh rate the device reports (0: unknown, the default).
  void SetRefreshRate(double aRate) { fRefreshRate.store(aRate); }
  // Calls as texts, in order ("CreateOverlay 1", "DrawVideo 0,0,640,360 ready").
  std::vector<std::string> Calls() const;
  std::int32_t CountOf(const std::string& aPrefix) const;
  void ClearCalls();
  std::int32_t ConnectCount() const { return fConnects.load(); }
  std::int32_t RenderCount() const { return fRenders.load(); }
  std::int32_t UploadCount() const { return fUploads.load(); }
  // Index of the last uploaded frame (-1 before the first).
  std::int64_t LastFrameIndex() const { return fLastFrameIndex.load(); }
  std::int64_t LastUploadTime() const { return fLastUploadTime.load(); }
  // The overlay canvas made last for a context handle, or null.
  std::shared_ptr<yrn::TyrnRecordingCanvas> Overlay(std::uint64_t aHandle) const;

  // IqtnG3dDevice.
  void RenderThreadStarted() override;
  void RenderThreadStopped() override;
  bool ConnectDevice() override;
  double RefreshRate() const override { return fRefreshRate.load(); }
  void RenderContext(TqtnG3dContext& aContext) override;
  bool EnsureVideoTextures(bool aVideoOpened, const yrn::TyrnVideoFrameInfo& aFrame) override;
  void FreeVideoTextures() override;
  void UploadVideoFrame(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix& aColourFix) override;
  void VideoOpened(const yrn::TyrnVideoFrameInfo& aFrame) override;
  void VideoClosed() override;
  void CreateContext(TqtnG3dContext& aContext) override;
  void ResizeContext(TqtnG3dContext& aContext, std::int32_t aPixelWidth, std::int32_t aPixelHeight) override;
  std::shared_ptr<yrn::IyrnCanvas> CreateOverlay(TqtnG3dContext& aContext) override;
  void ReleaseOverlay(TqtnG3dContext& aContext) override;
  void CreateScene(TqtnG3dContext& aContext) override;
  void ReleaseScene(TqtnG3dContext& aContext) override;
  void ComposeLayers(TqtnG3dContext& aContext) override;
  void KeepBehindLayer(TqtnG3dContext& aContext) override;
  void DrawVideo(TqtnG3dContext& aContext, const yrn::TyrnRect& aRect, bool aVideoReady) override;

 private:
  void Log(std::string aCall);

  std::atomic<double> fRefreshRate{0.0};
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
  TFrameIndexReader fReader;
  std::function<void()> fDrawHook;
  std::map<std::uint64_t, std::shared_ptr<yrn::TyrnRecordingCanvas>> fOverlays;
  bool fTextures = false;
  std::int32_t fOverlayWidth = 0;
  std::int32_t fOverlayHeight = 0;
  std::int64_t fUploadedSamples = -1;
  std::atomic<bool> fConnectFails{false};
  std::atomic<bool> fOverlayFails{false};
  std::atomic<std::int32_t> fConnects{0};
  std::atomic<std::int32_t> fRenders{0};
  std::atomic<std::int32_t> fUploads{0};
  std::atomic<std::int64_t> fLastFrameIndex{-1};
  std::atomic<std::int64_t> fLastUploadTime{-1};
};

}  // namespace qtn
