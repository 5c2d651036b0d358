/*
 * Test double of the graphics device that draws nothing. Each engine call is appended as a text to
 * one mutex-guarded log, and counters and the last upload's index and time are atomics the test
 * reads without the lock. Overlays are recording canvases kept per context handle. Test code (draw
 * hook, frame-index reader) is copied out of the lock before it runs, so it never runs with the
 * lock held.
 */
#include "render/engine/testing/fake_g3d_device.h"

#include <cstdio>

#include "render/engine/g3d_context.h"

namespace qtn {

namespace {

std::string RectText(const yrn::TyrnRect& aRect) {
  return std::to_string(aRect.Left) + "," + std::to_string(aRect.Top) + "," + std::to_string(aRect.Right) + "," +
         std::to_string(aRect.Bottom);
}

}  // namespace

void TqtnFakeG3dDevice::SetOverlaySize(std::int32_t aWidth, std::int32_t aHeight) {
  std::lock_guard lGuard(fLock);
  fOverlayWidth = aWidth;
  fOverlayHeight = aHeight;
}

void TqtnFakeG3dDevice::SetFrameIndexReader(TFrameIndexReader aReader) {
  std::lock_guard lGuard(fLock);
  fReader = std::move(aReader);
}

std::vector<std::string> TqtnFakeG3dDevice::Calls() const {
  std::lock_guard lGuard(fLock);
  return fCalls;
}

// rfind(aPrefix, 0) matches only at the start, so "CreateOverlay" counts "CreateOverlay 1 640x360"
// but not "ReleaseOverlay 1"; an empty prefix counts every call.
std::int32_t TqtnFakeG3dDevice::CountOf(const std::string& aPrefix) const {
  std::lock_guard lGuard(fLock);
  std::int32_t lCount = 0;
  for (const auto& lCall : fCalls)
    if (lCall.rfind(aPrefix, 0) == 0) ++lCount;
  return lCount;
}

void TqtnFakeG3dDevice::ClearCalls() {
  std::lock_guard lGuard(fLock);
  fCalls.clear();
}

std::shared_ptr<yrn::TyrnRecordingCanvas> TqtnFakeG3dDevice::Overlay(std::uint64_t aHandle) const {
  std::lock_guard lGuard(fLock);
  const auto lFound = fOverlays.find(aHandle);
  return lFound == fOverlays.end() ? nullptr : lFound->second;
}

void TqtnFakeG3dDevice::Log(std::string aCall) {
  std::lock_guard lGuard(fLock);
  fCalls.push_back(std::move(aCall));
}

void TqtnFakeG3dDevice::RenderThreadStarted() { Log("RenderThreadStarted"); }

void TqtnFakeG3dDevice::RenderThreadStopped() { Log("RenderThreadStopped"); }

// Every attempt is counted, failed or not, so a test can see retries.
bool TqtnFakeG3dDevice::ConnectDevice() {
  ++fConnects;
  return !fConnectFails.load();
}

void TqtnFakeG3dDevice::SetDrawHook(std::function<void()> aHook) {
  std::lock_guard lGuard(fLock);
  fDrawHook = std::move(aHook);
}

// The hook runs outside the lock, so a hook that sleeps or blocks holds up only the render thread
// while the test thread can still read the log. The context's own frame is rendered after the
// hook.
void TqtnFakeG3dDevice::RenderContext(TqtnG3dContext& aContext) {
  ++fRenders;
  Log("RenderContext " + std::to_string(aContext.Handle()));
  std::function<void()> lHook;
  {
    std::lock_guard lGuard(fLock);
    lHook = fDrawHook;
  }
  if (lHook) lHook();
  aContext.RenderFrame();
}

// Textures exist only for an opened video with a positive width and height; otherwise the flag is
// cleared and false returned.
bool TqtnFakeG3dDevice::EnsureVideoTextures(bool aVideoOpened, const yrn::TyrnVideoFrameInfo& aFrame) {
  std::lock_guard lGuard(fLock);
  fTextures = aVideoOpened && aFrame.Width > 0 && aFrame.Height > 0;
  return fTextures;
}

void TqtnFakeG3dDevice::FreeVideoTextures() {
  Log("FreeVideoTextures");
  std::lock_guard lGuard(fLock);
  fTextures = false;
}

// An unchanged SamplesRead2 returns before anything is counted, so uploading the same picture
// every pass leaves UploadCount and LastFrameIndex alone.
void TqtnFakeG3dDevice::UploadVideoFrame(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix&) {
  TFrameIndexReader lReader;
  {
    std::lock_guard lGuard(fLock);
    // Only a new frame is uploaded, as on the CPU path.
    if (aFrame.SamplesRead2 == fUploadedSamples) return;
    fUploadedSamples = aFrame.SamplesRead2;
    lReader = fReader;
  }
  std::int64_t lIndex = -1;
  std::int64_t lTime = -1;
  // With a frame lock, the reader runs under it and is skipped when FrameData is null, leaving the
  // index at -1.
  if (aFrame.FrameLock) {
    std::lock_guard lFrame(*aFrame.FrameLock);
    if (lReader && aFrame.FrameData) lIndex = lReader(aFrame);
    lTime = aFrame.LastSampleTime;
  } else {
    if (lReader) lIndex = lReader(aFrame);
    lTime = aFrame.LastSampleTime;
  }
  ++fUploads;
  fLastFrameIndex.store(lIndex);
  fLastUploadTime.store(lTime);
}

void TqtnFakeG3dDevice::VideoOpened(const yrn::TyrnVideoFrameInfo& aFrame) {
  Log(std::string("VideoOpened ") + (aFrame.Open ? "open" : "not open"));
  std::lock_guard lGuard(fLock);
  // With the mark back at -1, the first frame of the new video uploads even if its SamplesRead2
  // matches the previous video's last one.
  fUploadedSamples = -1;
}

void TqtnFakeG3dDevice::VideoClosed() { Log("VideoClosed"); }

void TqtnFakeG3dDevice::CreateContext(TqtnG3dContext& aContext) {
  Log("CreateContext " + std::to_string(aContext.Width()) + "x" + std::to_string(aContext.Height()));
}

void TqtnFakeG3dDevice::ResizeContext(TqtnG3dContext& aContext, std::int32_t aPixelWidth, std::int32_t aPixelHeight) {
  Log("ResizeContext " + std::to_string(aContext.Handle()) + " " + std::to_string(aPixelWidth) + "x" +
      std::to_string(aPixelHeight));
}

std::shared_ptr<yrn::IyrnCanvas> TqtnFakeG3dDevice::CreateOverlay(TqtnG3dContext& aContext) {
  // The logical size, and the pixel ratio when it is not 1 ("@2").
  std::string lRatio;
  // %g drops trailing zeros, so a ratio of 2 logs " @2" and 1.5 logs " @1.5"; a ratio of exactly 1
  // adds nothing.
  if (aContext.PixelRatio() != 1.0) {
    char lText[32];
    std::snprintf(lText, sizeof lText, " @%g", aContext.PixelRatio());
    lRatio = lText;
  }
  Log("CreateOverlay " + std::to_string(aContext.Handle()) + " " + std::to_string(aContext.Width()) + "x" +
      std::to_string(aContext.Height()) + lRatio);
  // The call is logged even when creation is set to fail; then no canvas is stored.
  if (fOverlayFails.load()) return nullptr;
  std::lock_guard lGuard(fLock);
  // Each dimension falls back on its own: with SetOverlaySize(0, 100) the canvas is the context's
  // width by 100.
  auto lCanvas = std::make_shared<yrn::TyrnRecordingCanvas>(fOverlayWidth > 0 ? fOverlayWidth : aContext.Width(),
                                                            fOverlayHeight > 0 ? fOverlayHeight : aContext.Height());
  fOverlays[aContext.Handle()] = lCanvas;
  return lCanvas;
}

void TqtnFakeG3dDevice::ReleaseOverlay(TqtnG3dContext& aContext) {
  Log("ReleaseOverlay " + std::to_string(aContext.Handle()));
}

void TqtnFakeG3dDevice::CreateScene(TqtnG3dContext& aContext) {
  Log("CreateScene " + std::to_string(aContext.Handle()));
}

void TqtnFakeG3dDevice::ReleaseScene(TqtnG3dContext& aContext) {
  Log("ReleaseScene " + std::to_string(aContext.Handle()));
}

void TqtnFakeG3dDevice::ComposeLayers(TqtnG3dContext& aContext) {
  Log("ComposeLayers " + std::to_string(aContext.Handle()));
}

void TqtnFakeG3dDevice::KeepBehindLayer(TqtnG3dContext& aContext) {
  Log("KeepBehindLayer " + std::to_string(aContext.Handle()));
}

void TqtnFakeG3dDevice::DrawVideo(TqtnG3dContext& aContext, const yrn::TyrnRect& aRect, bool aVideoReady) {
  Log("DrawVideo " + std::to_string(aContext.Handle()) + " " + RectText(aRect) + (aVideoReady ? " ready" : " none"));
}

}  // namespace qtn
