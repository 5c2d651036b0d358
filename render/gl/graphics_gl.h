// TqtnGraphicsGl: the render engine's graphics device on OpenGL 3.3 core.
//
// One GL context (the platform's) serves every window; each window has a
// surface of the platform and, while its presenter is built, an overlay
// canvas (QPainter on a premultiplied QImage) with two textures: the
// overlay of this frame and the behind layer kept since the last build.
//
// Video: a frame is brought to the device only when the decoder's second
// samples-read counter changed. On a renderer that rasterises on the
// processor (llvmpipe) a planar frame of even size without a colour fix is
// converted by the processor (yuv_to_bgra.h: the YUV program's result, a
// fraction of its cost) into one BGRA texture, which the picture program
// copies on llvmpipe's linear path. Otherwise it is uploaded into the plane
// textures (Y as GL_R8, U and V as the two channels of one GL_RG8 texture
// of (w div 2) x (h div 2)) straight from the frame buffer (the chroma of
// an I420 frame, or of an odd width, gathered into pairs first) and
// converted by the YUV program (every planar code: 2, 4, 5, 6); an RGB
// frame, code 1, goes into one BGRA texture and is copied by the picture
// program. Either way the picture is turned and mirrored as the
// frame description's Rotation and Mirrored say (width and height swapped
// for a quarter turn), either straight into the window (one window shows the
// video, once per frame) or into the video target (a framebuffer texture of
// the picture as shown) that the windows then copy: the target serves
// several windows, and a frame presented more than once (the overlay
// changed between two frames of the video), converting it once. Which of
// the two follows how often the last frame was presented. With hardware
// frames the decoder's texture, handed over by an IqtnGlTextureSource, is
// drawn into the target by the colour-fix program under the decoder's
// frame lock. The YUV matrix and the colour fix are those of
// docs/architecture.md; an identity fix is skipped.
//
// Frames: a window is drawn when its frame is complete (after the
// presenter's paint), in the layers' order: the video where a control
// asked for it, the rider scene, the behind layer, the overlay; the back
// buffer is cleared only where no video covers it. It is presented only
// when something changed since its last frame (the video frame or where it
// is drawn, the scene's markers, the overlay's pixels, a new build or
// size, an expose), else the window keeps what it shows; while its video
// plays, a change of the overlay alone waits for the next video frame (two
// passes at most), so the window is not presented twice a video frame.
// Overlay textures
// take only the rows that changed; layers are blended only over the bands
// of rows that hold something. Pictures are BGRA textures (unsized RGBA),
// uploaded without conversion and copied or blended 1:1 with nearest
// sampling, which Mesa's llvmpipe does on its linear path.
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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "render/engine/g3d_device.h"
#include "render/gl/gl_programs.h"
#include "render/gl/gl_surface.h"
#include "render/gl/overlay_changes.h"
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

// A place where a control asked for the video in a frame.
struct TqtnGlVideoDraw {
  yrn::TyrnRect Rect;
  bool Ready = false;
  friend bool operator==(const TqtnGlVideoDraw&, const TqtnGlVideoDraw&) = default;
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
  // The layers' pixels as uploaded, and where they hold something.
  TqtnOverlayChanges fOverlayRows;
  TqtnOverlayChanges fBehindRows;
  std::vector<yrn::TyrnRect> fOverlayBands;
  std::vector<yrn::TyrnRect> fBehindBands;
  // This frame: the video asked for, whether an overlay was composed and
  // changed.
  std::vector<TqtnGlVideoDraw> fVideoDraws;
  bool fOverlayComposed = false;
  bool fOverlayChanged = false;
  // What the window shows (its last frame presented).
  std::vector<TqtnGlVideoDraw> fShownVideoDraws;
  std::int64_t fShownFrame = -1;
  bool fShownOverlay = false;
  bool fRepaint = true;  // present the next frame whatever changed
  // Passes since a new video frame was presented, and passes an overlay
  // change has waited for one.
  std::int32_t fPassesSinceVideo = 1000;
  std::int32_t fOverlayWaits = 0;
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
    // Whether planar frames without a colour fix are converted by the
    // processor (yuv_to_bgra.h) and drawn as a BGRA picture; unset: when
    // the GL renderer rasterises on the processor (llvmpipe, softpipe).
    std::optional<bool> fConvertOnCpu;
  };

  explicit TqtnGraphicsGl(TOptions aOptions);
  ~TqtnGraphicsGl() override;

  // Read-outs (any thread).
  std::string LastError() const;
  std::int32_t UploadCount() const { return fUploads.load(); }
  std::int32_t TextureBuildCount() const { return fTextureBuilds.load(); }
  std::int32_t ProgramCount() const { return fProgramCount.load(); }
  // Frames presented (all windows), conversions into the video target and
  // conversions drawn straight into a window.
  std::int32_t PresentCount() const { return fPresents.load(); }
  // Frames drawn but not shown: the window had another size by then.
  std::int32_t StaleFrameCount() const { return fStaleFrames.load(); }
  std::int32_t TargetPassCount() const { return fTargetPasses.load(); }
  std::int32_t DirectDrawCount() const { return fDirectDraws.load(); }
  bool Failed() const { return fFailed.load(); }
  // Render thread: what exists now.
  bool HasTexY() const { return fTexY != 0; }
  // The chroma texture (U and V as the red and green of one texture).
  bool HasTexUV() const { return fTexUV != 0; }
  std::uint32_t VideoTarget() const { return fVideoTarget; }
  // The pass that converts the current frame: a program ("yuv",
  // "yuv_fix", "picture" for a BGRX frame, "colour_fix") or "yuv_cpu" (the
  // processor's conversion, drawn as a picture); empty before the first.
  std::string LastPass() const {
    return fFrameConverted ? "yuv_cpu" : fFrameKind ? qtnGlProgramName(*fFrameKind) : "";
  }
  // Whether planar frames are converted by the processor (once set up).
  bool ConvertsOnCpu() const { return fConvertOnCpu.load(); }
  std::int64_t UploadedPosition() const { return fUploadedPosition; }
  // The converted frame as shown, RGBA, top row first (render thread): the
  // frame is converted into the video target first when it is not there
  // yet.
  std::vector<std::uint8_t> ReadVideoTarget();
  std::int32_t VideoTargetWidth() const { return fTargetWidth; }
  std::int32_t VideoTargetHeight() const { return fTargetHeight; }
  const TqtnGlPrograms& Programs() const { return fPrograms; }
  const std::function<TqtnSceneInput(TqtnG3dContext&)>& SceneInput() const { return fSceneInput; }
  IqtnGlPlatform& Platform() const { return *fPlatform; }
  // Makes the context current without a window (render thread).
  bool MakeCurrent();
  // Uploads a premultiplied QImage into a texture (made when 0, linear
  // filtering), render thread with the context current.
  void UploadImage(std::uint32_t& aTexture, const yrn::TyrnCanvasQt& aCanvas);

  // IqtnG3dDevice.
  void RenderThreadStarted() override;
  void RenderThreadStopped() override;
  bool ConnectDevice() override;
  double RefreshRate() const override;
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
  // What the frame textures hold: Y and U, V planes; a picture converted
  // by the processor; a BGRX frame as it came.
  enum class TTextures { Planes, Converted, Bgrx };

  bool SetUp();
  // Set up now unless failed; false when the device cannot be used.
  bool Ready();
  void Fail(const std::string& aReason);
  void ReleaseDeviceResources();
  // Where a quad goes and what of its texture it shows.
  struct TQuad {
    float Ndc[4];   // left, top, right, bottom in normalised device coordinates
    float Tex[4];   // u at left, v at top, u at right, v at bottom
    bool SwapAxes;  // u runs down and v across
  };

  TTextures TexturesFor(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix& aColourFix) const;
  bool CreateVideoTextures(const yrn::TyrnVideoFrameInfo& aFrame, TTextures aKind);
  void CloseSharedTexture();
  void UploadPlanes(const yrn::TyrnVideoFrameInfo& aFrame);
  void UploadConverted(const yrn::TyrnVideoFrameInfo& aFrame);
  // The video target of the frame size, made (black) when missing.
  bool EnsureTarget();
  // Converts the current frame into the video target unless it holds it.
  void ConvertIntoTarget();
  // Draws the current frame's conversion program over aQuad of the bound
  // framebuffer, its planes sampled nearest or linear.
  void DrawConversion(const TQuad& aQuad, bool aLinear);
  // The quad of the picture as shown drawn into aRect of a aViewWidth x
  // aViewHeight viewport (the whole picture, row 0 at the top; a layer's
  // band sets the texture rectangle it shows).
  static TQuad VideoQuad(const yrn::TyrnRect& aRect, std::int32_t aViewWidth, std::int32_t aViewHeight);
  // aQuad showing the current frame's planes turned and mirrored as its
  // display matrix asks.
  TQuad Turned(TQuad aQuad) const;
  // Binds the window's framebuffer with its viewport (render thread).
  void BindWindow(TqtnGlContextData& aData);
  // Draws a layer's texture 1:1 over its bands (premultiplied, blended).
  void DrawBands(std::uint32_t aTexture, const TqtnOverlayChanges& aRows, const std::vector<yrn::TyrnRect>& aBands);
  // Uploads the rows of a layer that changed since its last upload and
  // finds where it holds something; false when nothing changed.
  bool UploadLayer(std::uint32_t& aTexture, TqtnOverlayChanges& aRows, std::vector<yrn::TyrnRect>& aBands,
                   const yrn::TyrnCanvasQt& aCanvas);
  // The window's frame, drawn and presented when it differs from the one
  // the window shows.
  void PresentFrame(TqtnGlContextData& aData);
  void DrawVideoLayer(TqtnGlContextData& aData);
  static void SetFilter(std::uint32_t aTexture, bool aLinear);
  static TqtnGlContextData* DataOf(TqtnG3dContext& aContext);
  bool GlAlive() const;

  IqtnGlPlatformRef fPlatform;
  std::shared_ptr<IqtnGlTextureSource> fTextureSource;
  std::map<std::string, std::string> fShaderOverrides;
  std::function<TqtnSceneInput(TqtnG3dContext&)> fSceneInput;
  const std::optional<bool> fConvertOption;
  std::atomic<bool> fConvertOnCpu{false};

  mutable std::mutex fContextsLock;  // fContexts (UI thread adds while stopped)
  std::set<TqtnGlContextData*> fContexts;

  TqtnGlPrograms fPrograms;
  bool fReady = false;                 // programs built, context usable
  std::atomic<bool> fFailed{false};    // failed until the next thread start
  mutable std::mutex fErrorLock;
  std::string fLastError;

  std::int64_t fFrameChanged = -1;     // second samples-read counter uploaded last
  // The current frame: its number (frames brought to the device so far),
  // how it converts, and the number of the frame the video target holds.
  std::int64_t fFrameNumber = 0;
  TPass fFramePass = TPass::None;
  // The program that converts it (kept when the textures are rebuilt or
  // freed; none before the first frame).
  std::optional<TqtnGlProgramKind> fFrameKind;
  bool fFrameConverted = false;        // converted by the processor
  TqtnColourFix fFrameFix;
  std::int32_t fFrameHeight = 0;
  std::int32_t fFrameRotation = 0;
  bool fFrameMirrored = false;
  std::int64_t fTargetFrame = -1;
  // The frame presented last and how often (the choice of a direct draw).
  std::int64_t fCountedFrame = -1;
  std::int32_t fFramePresents = 0;
  bool fVideoTextures = false;         // textures for the current frame size exist
  std::uint32_t fTexY = 0;
  std::uint32_t fTexUV = 0;
  TTextures fTexKind = TTextures::Planes;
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
  std::vector<std::uint8_t> fStaging;  // chroma pairs gathered, or a converted frame

  std::atomic<std::int32_t> fUploads{0};
  std::atomic<std::int32_t> fTextureBuilds{0};
  std::atomic<std::int32_t> fProgramCount{0};
  std::atomic<std::int32_t> fPresents{0};
  std::atomic<std::int32_t> fStaleFrames{0};
  std::atomic<std::int32_t> fTargetPasses{0};
  std::atomic<std::int32_t> fDirectDraws{0};
};

}  // namespace qtn
