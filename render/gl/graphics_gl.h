// TqtnGraphicsGl: the render engine's graphics device on OpenGL 3.3 core.
//
// One GL context (the platform's) serves every window; each window has a
// surface of the platform and, while its presenter is built, an overlay
// canvas (QPainter on a premultiplied QImage) with two textures: the
// overlay of this frame and the behind layer kept since the last build.
//
// Video: the decoded frame is copied into the plane textures (Y, U, V as
// GL_R8, U and V of (w div 2) x (h div 2); an RGB frame, code 1, as one
// BGRA texture) only when the decoder's second samples-read counter
// changed, then converted into the video target (a framebuffer texture of
// the picture as shown: turned and mirrored as the frame description's
// Rotation and Mirrored say, width and height swapped for a quarter turn)
// by the YUV program (every planar code: 2, 4, 5, 6) or the pass-through
// program (code 1). With hardware frames the decoder's
// texture, handed over by an IqtnGlTextureSource, is drawn into the target
// by the colour-fix program. The YUV matrix and the colour fix are those of
// docs/architecture.md.
//
// Device failure: a context that cannot be created, programs that do not
// build (the compiler's log is kept as LastError and logged), a failed
// make-current or a reset of the context. The device then releases every
// presenter, the programs and the video textures, and ConnectDevice
// answers false (the engine's state 0) until the render thread is started
// again.
//
// Render thread only, except CreateContext (UI thread, thread stopped) and
// the read-outs for tests (LastError, counters), which are safe from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "render/engine/g3d_device.h"
#include "render/gl/gl_programs.h"
#include "render/gl/gl_surface.h"
#include "render/gl/scene_rlv.h"

namespace yrn {
class TyrnCanvasQt;
}

namespace qtn {

class TqtnSceneRlv;
class TqtnGraphicsGl;

// Hands over the decoder's shared texture as a GL texture of the device's
// context (hardware decoding). No decoder does yet.
class IqtnGlTextureSource {
 public:
  virtual ~IqtnGlTextureSource() = default;
  // The GL texture for a shared handle, 0 when it cannot be opened.
  virtual std::uint32_t OpenSharedTexture(std::uint64_t aHandle, std::int32_t aWidth, std::int32_t aHeight) = 0;
  // The device no longer uses the texture.
  virtual void CloseSharedTexture(std::uint32_t aTexture) = 0;
};

// What the device keeps per window.
class TqtnGlContextData final : public TqtnG3dContextDeviceData {
 public:
  TqtnGlContextData(TqtnGraphicsGl& aDevice, TqtnG3dContext& aContext, std::unique_ptr<IqtnGlSurface> aSurface);
  ~TqtnGlContextData() override;

  TqtnGraphicsGl& fDevice;
  TqtnG3dContext& fContext;
  std::unique_ptr<IqtnGlSurface> fSurface;
  std::shared_ptr<yrn::TyrnCanvasQt> fOverlay;
  std::uint32_t fOverlayTexture = 0;
  std::uint32_t fBehindTexture = 0;
  bool fHasBehind = false;
  std::unique_ptr<TqtnSceneRlv> fScene;
};

class TqtnGraphicsGl final : public IqtnG3dDevice {
 public:
  struct TOptions {
    IqtnGlPlatformRef fPlatform;                            // required
    std::shared_ptr<IqtnGlTextureSource> fTextureSource;   // null: no hardware frames
    // Fragment sources that replace a program's by name (tests).
    std::map<std::string, std::string> fShaderOverrides;
    // What the rider scene of a window shows (null: the engine's ride,
    // marker mode and rider id).
    std::function<TqtnSceneInput(TqtnG3dContext& aContext)> fSceneInput;
  };

  explicit TqtnGraphicsGl(TOptions aOptions);
  ~TqtnGraphicsGl() override;

  // Read-outs (any thread).
  std::string LastError() const;
  std::int32_t UploadCount() const { return fUploads.load(); }
  std::int32_t TextureBuildCount() const { return fTextureBuilds.load(); }
  std::int32_t ProgramCount() const { return fProgramCount.load(); }
  bool Failed() const { return fFailed.load(); }
  // Render thread: what exists now.
  bool HasTexY() const { return fTexY != 0; }
  bool HasTexU() const { return fTexU != 0; }
  bool HasTexV() const { return fTexV != 0; }
  std::uint32_t VideoTarget() const { return fVideoTarget; }
  // The program of the last video pass ("yuv", "pass_through",
  // "colour_fix"; empty before the first).
  std::string LastPass() const { return fLastPass; }
  std::int64_t UploadedPosition() const { return fUploadedPosition; }
  // The converted frame as shown, RGBA, top row first (render thread).
  std::vector<std::uint8_t> ReadVideoTarget();
  std::int32_t VideoTargetWidth() const { return fTargetWidth; }
  std::int32_t VideoTargetHeight() const { return fTargetHeight; }
  const TqtnGlPrograms& Programs() const { return fPrograms; }
  const std::function<TqtnSceneInput(TqtnG3dContext&)>& SceneInput() const { return fSceneInput; }
  IqtnGlPlatform& Platform() const { return *fPlatform; }
  // Makes the context current without a window (render thread).
  bool MakeCurrent();
  // Uploads a premultiplied QImage into a texture (made when 0), render
  // thread with the context current.
  void UploadImage(std::uint32_t& aTexture, const yrn::TyrnCanvasQt& aCanvas);

  // IqtnG3dDevice.
  void RenderThreadStarted() override;
  void RenderThreadStopped() override;
  bool ConnectDevice() override;
  bool PresentWaitsForVSync() const override;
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
  friend class TqtnGlContextData;
  enum class TPass { None, Software, Hardware };

  bool SetUp();
  // Set up now unless failed; false when the device cannot be used.
  bool Ready();
  void Fail(const std::string& aReason);
  void ReleaseDeviceResources();
  bool CreateVideoTextures(const yrn::TyrnVideoFrameInfo& aFrame);
  void CloseSharedTexture();
  void RunPass(TPass aPass, const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix& aColourFix);
  void UploadPlanes(const yrn::TyrnVideoFrameInfo& aFrame);
  // Binds the window's framebuffer with its viewport (render thread).
  void BindWindow(TqtnGlContextData& aData);
  void DrawTexture(std::uint32_t aTexture, const TqtnG3dContext& aContext, const yrn::TyrnRect& aRect,
                   bool aOpaque);
  static TqtnGlContextData* DataOf(TqtnG3dContext& aContext);
  bool GlAlive() const;

  IqtnGlPlatformRef fPlatform;
  std::shared_ptr<IqtnGlTextureSource> fTextureSource;
  std::map<std::string, std::string> fShaderOverrides;
  std::function<TqtnSceneInput(TqtnG3dContext&)> fSceneInput;

  std::mutex fContextsLock;  // fContexts (UI thread adds while stopped)
  std::set<TqtnGlContextData*> fContexts;

  TqtnGlPrograms fPrograms;
  bool fReady = false;                 // programs built, context usable
  std::atomic<bool> fFailed{false};    // failed until the next thread start
  mutable std::mutex fErrorLock;
  std::string fLastError;

  std::int64_t fFrameChanged = -1;     // second samples-read counter uploaded last
  std::uint32_t fTexY = 0;
  std::uint32_t fTexU = 0;
  std::uint32_t fTexV = 0;
  bool fTexPlanar = false;             // the plane textures hold Y, U, V (else BGRA)
  std::uint32_t fVideoTarget = 0;
  std::uint32_t fVideoFramebuffer = 0;
  std::int32_t fTargetWidth = 0;       // the picture as shown
  std::int32_t fTargetHeight = 0;
  std::int32_t fPlaneWidth = 0;        // the decoded frame
  std::int32_t fPlaneHeight = 0;
  bool fTextureSizeChanged = false;
  std::int32_t fTextureWidth = 0;
  std::int32_t fTextureHeight = 0;
  bool fTextureTurned = false;
  std::uint32_t fSharedTexture = 0;
  std::int64_t fUploadedPosition = 0;
  std::string fLastPass;
  std::vector<std::uint8_t> fStaging;

  std::atomic<std::int32_t> fUploads{0};
  std::atomic<std::int32_t> fTextureBuilds{0};
  std::atomic<std::int32_t> fProgramCount{0};
};

}  // namespace qtn
