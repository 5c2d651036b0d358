#include "render/gl/graphics_gl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "render/engine/g3d_context.h"
#include "render/gl/gl_api.h"
#include "render/gl/scene_rlv.h"
#include "render/gl/yuv_to_bgra.h"
#include "render/qtcanvas/canvas_qt.h"
#include "ridedata/media/media_utils.h"

namespace qtn {

namespace {

std::unique_lock<yrn::TyrnFrameLock> LockFrame(const yrn::TyrnVideoFrameInfo& aFrame) {
  return aFrame.FrameLock ? std::unique_lock<yrn::TyrnFrameLock>(*aFrame.FrameLock)
                          : std::unique_lock<yrn::TyrnFrameLock>();
}

bool IsPlanar(std::uint8_t aFormat) { return aFormat == 2 || aFormat == 4 || aFormat == 5 || aFormat == 6; }

// A renderer that rasterises on the processor (Mesa's llvmpipe, softpipe,
// the old swrast).
bool SoftwareRenderer(const char* aRenderer) {
  if (aRenderer == nullptr) return false;
  const std::string lName = aRenderer;
  return lName.find("llvmpipe") != std::string::npos || lName.find("softpipe") != std::string::npos ||
         lName.find("swrast") != std::string::npos;
}
bool CopiesSomething(std::uint8_t aFormat) { return aFormat == 1 || IsPlanar(aFormat); }

// Layer bands closer than this (rows) are blended as one.
constexpr std::int32_t cBandGap = 16;
// While a window's video plays (a new frame presented within this many
// passes), a change of the overlay alone waits for the next video frame,
// at most cOverlayWait passes.
constexpr std::int32_t cVideoPlaying = 3;
constexpr std::int32_t cOverlayWait = 2;

// BGRA pictures take the unsized internal format GL_RGBA: Mesa then stores
// them as BGRA, copies uploads unconverted and blits them on llvmpipe's
// linear path (a sized GL_RGBA8 becomes RGBA, converted on every upload).
std::uint32_t MakeTexture(GLint aInternal, std::int32_t aWidth, std::int32_t aHeight, GLenum aFormat, GLint aFilter) {
  GLuint lTexture = 0;
  glGenTextures(1, &lTexture);
  glBindTexture(GL_TEXTURE_2D, lTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, aInternal, aWidth, aHeight, 0, aFormat, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, aFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, aFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  return glGetError() == GL_NO_ERROR ? lTexture : (glDeleteTextures(1, &lTexture), 0u);
}

void DeleteTexture(std::uint32_t& aTexture, bool aGlAlive) {
  if (aTexture && aGlAlive) glDeleteTextures(1, &aTexture);
  aTexture = 0;
}

// Uploads rows [aFirst, aLast) of a premultiplied canvas picture into the
// same rows of its texture.
void UploadRows(std::uint32_t aTexture, const QImage& aImage, std::int32_t aFirst, std::int32_t aLast) {
  const auto lStride = static_cast<std::size_t>(aImage.bytesPerLine());
  glBindTexture(GL_TEXTURE_2D, aTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(lStride / 4));
  // Premultiplied ARGB32 is B, G, R, A in memory on little-endian machines.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, aFirst, aImage.width(), aLast - aFirst, GL_BGRA, GL_UNSIGNED_BYTE,
                  aImage.constBits() + lStride * static_cast<std::size_t>(aFirst));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

}  // namespace

// ----------------------------------------------------------- context data

TqtnGlContextData::TqtnGlContextData(TqtnGraphicsGl& aDevice, TqtnG3dContext& aContext,
                                     std::unique_ptr<IqtnGlSurface> aSurface)
    : fDevice(aDevice), fContext(aContext), fSurface(std::move(aSurface)) {
  std::lock_guard lGuard(fDevice.fContextsLock);
  fDevice.fContexts.insert(this);
}

TqtnGlContextData::~TqtnGlContextData() {
  fScene.reset();
  const bool lAlive = fDevice.GlAlive();
  DeleteTexture(fOverlayTexture, lAlive);
  DeleteTexture(fBehindTexture, lAlive);
  fSurface.reset();
  std::lock_guard lGuard(fDevice.fContextsLock);
  fDevice.fContexts.erase(this);
}

// ------------------------------------------------------------------ device

TqtnGraphicsGl::TqtnGraphicsGl(TOptions aOptions)
    : fPlatform(std::move(aOptions.fPlatform)),
      fTextureSource(std::move(aOptions.fTextureSource)),
      fShaderOverrides(std::move(aOptions.fShaderOverrides)),
      fSceneInput(std::move(aOptions.fSceneInput)),
      fConvertOption(aOptions.fConvertOnCpu) {
  if (!fPlatform) throw std::invalid_argument("TqtnGraphicsGl.Create: a GL platform is needed");
}

TqtnGraphicsGl::~TqtnGraphicsGl() {
  if (fReady && GlAlive()) ReleaseDeviceResources();
}

std::string TqtnGraphicsGl::LastError() const {
  std::lock_guard lGuard(fErrorLock);
  return fLastError;
}

bool TqtnGraphicsGl::GlAlive() const { return fPlatform->Created() && fPlatform->MakeCurrent(); }

bool TqtnGraphicsGl::MakeCurrent() { return fPlatform->MakeCurrent(); }

TqtnGlContextData* TqtnGraphicsGl::DataOf(TqtnG3dContext& aContext) {
  return dynamic_cast<TqtnGlContextData*>(aContext.DeviceData());
}

void TqtnGraphicsGl::Fail(const std::string& aReason) {
  {
    std::lock_guard lGuard(fErrorLock);
    fLastError = aReason;
  }
  std::fprintf(stderr, "zelvo: graphics device failed: %s\n", aReason.c_str());
  fFailed.store(true);
  ReleaseDeviceResources();
}

void TqtnGraphicsGl::RenderThreadStarted() {
  // A restart of the render thread tries the device again.
  fFailed.store(false);
}

void TqtnGraphicsGl::RenderThreadStopped() {
  ReleaseDeviceResources();
  fPlatform->Destroy();
}

bool TqtnGraphicsGl::SetUp() {
  std::string lError;
  if (!fPlatform->Create(lError)) {
    Fail("the GL context could not be created: " + lError);
    return false;
  }
  if (!fPlatform->MakeCurrent()) {
    Fail("the GL context could not be made current");
    return false;
  }
  if (!fPrograms.Build(fShaderOverrides, lError)) {
    Fail(lError);
    return false;
  }
  fProgramCount.store(fPrograms.Count());
  fConvertOnCpu.store(fConvertOption.value_or(
      SoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)))));
  fReady = true;
  return true;
}

bool TqtnGraphicsGl::Ready() {
  if (fFailed.load()) return false;
  return fReady || SetUp();
}

bool TqtnGraphicsGl::ConnectDevice() {
  if (!Ready()) return false;
  if (fPlatform->ResetOccurred()) {
    Fail("the GL context was reset");
    return false;
  }
  return true;
}

void TqtnGraphicsGl::ReleaseDeviceResources() {
  const bool lAlive = GlAlive();
  // Presenters first: their overlays and scenes hold GL textures.
  std::vector<TqtnGlContextData*> lContexts;
  {
    std::lock_guard lGuard(fContextsLock);
    lContexts.assign(fContexts.begin(), fContexts.end());
  }
  for (TqtnGlContextData* lData : lContexts) {
    lData->fContext.ReleasePresenter();
    if (lAlive) lData->fSurface->Release();
  }
  if (fTexY || fVideoTarget) {
    if (lAlive) {
      FreeVideoTextures();
    } else {
      fTexY = fTexUV = fVideoTarget = fVideoFramebuffer = 0;
      fVideoTextures = false;
    }
  }
  CloseSharedTexture();
  fPrograms.Release(lAlive);
  fProgramCount.store(0);
  fReady = false;
}

double TqtnGraphicsGl::RefreshRate() const {
  // The fastest display of the windows (each surface read its own).
  double lRate = 0.0;
  std::lock_guard lGuard(fContextsLock);
  for (const TqtnGlContextData* lData : fContexts) lRate = std::max(lRate, lData->fSurface->RefreshRate());
  return lRate;
}

void TqtnGraphicsGl::BindWindow(TqtnGlContextData& aData) {
  glBindFramebuffer(GL_FRAMEBUFFER, aData.fSurface->Framebuffer());
  // The whole window in device pixels; what is drawn into it is placed in
  // the context's logical pixels (VideoQuad), so it fills the window at
  // any pixel ratio.
  glViewport(0, 0, aData.fContext.PixelWidth(), aData.fContext.PixelHeight());
}

void TqtnGraphicsGl::RenderContext(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!fReady || !lData) return;
  if (!lData->fSurface->MakeCurrent()) {
    Fail("the GL context could not be made current on a window");
    return;
  }
  // The presenter paints its overlay; the video it asks for and the
  // composed layers are drawn once the frame is complete.
  lData->fVideoDraws.clear();
  lData->fOverlayComposed = false;
  lData->fOverlayChanged = false;
  aContext.RenderFrame();
  if (!fReady) return;  // failed while drawing
  PresentFrame(*lData);
}

void TqtnGraphicsGl::PresentFrame(TqtnGlContextData& aData) {
  const bool lVideo = std::any_of(aData.fVideoDraws.begin(), aData.fVideoDraws.end(),
                                  [](const TqtnGlVideoDraw& d) { return d.Ready; });
  const std::int64_t lFrame = lVideo && fFramePass != TPass::None ? fFrameNumber : -1;
  // The riders, once the video textures exist and a control asked for the
  // video.
  TqtnSceneRlv* lScene = fVideoTextures && !aData.fVideoDraws.empty() ? aData.fScene.get() : nullptr;
  std::vector<TqtnSceneMarker> lMarkers;
  if (lScene) lMarkers = lScene->Markers();
  const bool lExposed = aData.fSurface->TakeExposed();
  const bool lNewVideo = lFrame >= 0 && lFrame != aData.fShownFrame;
  const bool lChanged = aData.fRepaint || lExposed || aData.fOverlayComposed != aData.fShownOverlay ||
                        aData.fVideoDraws != aData.fShownVideoDraws || lFrame != aData.fShownFrame ||
                        (lScene && lMarkers != lScene->LastDrawn());
  const bool lOverlay = aData.fOverlayChanged || aData.fOverlayWaits > 0;
  // The overlay alone changed while the video plays: it is shown with the
  // next video frame (the overlay's texture already holds it).
  const bool lPlaying = aData.fPassesSinceVideo < cVideoPlaying;
  if (!lChanged && (!lOverlay || (lPlaying && aData.fOverlayWaits < cOverlayWait))) {
    if (lOverlay) ++aData.fOverlayWaits;
    aData.fPassesSinceVideo = std::min(aData.fPassesSinceVideo + 1, cVideoPlaying);
    return;
  }

  BindWindow(aData);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  // Black wherever the video does not cover the window.
  const std::int32_t lWidth = aData.fContext.Width();
  const std::int32_t lHeight = aData.fContext.Height();
  const bool lCovered = lFrame >= 0 && std::any_of(aData.fVideoDraws.begin(), aData.fVideoDraws.end(),
                                                   [&](const TqtnGlVideoDraw& d) {
                                                     return d.Ready && d.Rect.Left <= 0 && d.Rect.Top <= 0 &&
                                                            d.Rect.Right >= lWidth && d.Rect.Bottom >= lHeight;
                                                   });
  if (!lCovered) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (lFrame >= 0) DrawVideoLayer(aData);
  if (lScene) {
    BindWindow(aData);
    lScene->Draw(lMarkers);
  }
  if (aData.fOverlayComposed) {
    BindWindow(aData);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (aData.fHasBehind) DrawBands(aData.fBehindTexture, aData.fBehindRows, aData.fBehindBands);
    if (aData.fOverlayTexture) DrawBands(aData.fOverlayTexture, aData.fOverlayRows, aData.fOverlayBands);
    glDisable(GL_BLEND);
  }
  if (!aData.fSurface->Swap()) {
    // Drawn at a size the window no longer has, or the window is being
    // resized: shown at the next pass.
    aData.fRepaint = true;
    ++fStaleFrames;
    return;
  }
  ++fPresents;
  aData.fShownVideoDraws = aData.fVideoDraws;
  aData.fShownFrame = lFrame;
  aData.fShownOverlay = aData.fOverlayComposed;
  aData.fRepaint = false;
  aData.fOverlayWaits = 0;
  aData.fPassesSinceVideo = lNewVideo ? 0 : std::min(aData.fPassesSinceVideo + 1, cVideoPlaying);
  if (lFrame >= 0) {
    if (lFrame == fCountedFrame) {
      ++fFramePresents;
    } else {
      fCountedFrame = lFrame;
      fFramePresents = 1;
    }
  }
}

void TqtnGraphicsGl::DrawVideoLayer(TqtnGlContextData& aData) {
  const std::int32_t lWidth = aData.fContext.Width();
  const std::int32_t lHeight = aData.fContext.Height();
  std::size_t lReady = 0;
  for (const TqtnGlVideoDraw& lDraw : aData.fVideoDraws) lReady += lDraw.Ready ? 1 : 0;
  // Straight into the window: one window shows the frame once, it was not
  // presented yet, and the frame before it was presented at most once
  // (else the overlay changes between frames, and the target converts
  // each frame once for all its presents).
  bool lDirect = false;
  if (fFramePass == TPass::Software && fTargetFrame != fFrameNumber && lReady == 1) {
    std::size_t lWindows = 0;
    {
      std::lock_guard lGuard(fContextsLock);
      lWindows = fContexts.size();
    }
    // Counted last: the frame before this one (this one is new).
    lDirect = lWindows == 1 && fCountedFrame != fFrameNumber && fFramePresents <= 1;
  }
  if (!lDirect) ConvertIntoTarget();
  for (const TqtnGlVideoDraw& lDraw : aData.fVideoDraws) {
    if (!lDraw.Ready) continue;
    const TQuad lQuad = VideoQuad(lDraw.Rect, lWidth, lHeight);
    // 1:1 when the rectangle has the picture's size in device pixels.
    const double lRatio = aData.fContext.PixelRatio();
    const std::int32_t lPixelWidth = TqtnG3dContext::DevicePixels(lDraw.Rect.Right - lDraw.Rect.Left, lRatio);
    const std::int32_t lPixelHeight = TqtnG3dContext::DevicePixels(lDraw.Rect.Bottom - lDraw.Rect.Top, lRatio);
    const bool lScaled = lPixelWidth != fTargetWidth || lPixelHeight != fTargetHeight;
    BindWindow(aData);
    glDisable(GL_BLEND);
    if (lDirect) {
      DrawConversion(Turned(lQuad), lScaled);
      ++fDirectDraws;
    } else if (fVideoTarget && fTargetFrame >= 0) {
      // The target is opaque (converted and cleared with alpha one).
      fPrograms.Use(TqtnGlProgramKind::Picture);
      glActiveTexture(GL_TEXTURE0);
      SetFilter(fVideoTarget, lScaled);
      fPrograms.DrawQuad(TqtnGlProgramKind::Picture, lQuad.Ndc, lQuad.Tex);
    }
  }
}

// ------------------------------------------------------------------ video

bool TqtnGraphicsGl::EnsureVideoTextures(bool aVideoOpened, const yrn::TyrnVideoFrameInfo& aFrame) {
  if (!aVideoOpened || !fReady || !MakeCurrent()) return false;
  if (fVideoTextures) {
    if (!fTextureSizeChanged) return true;
    fTextureSizeChanged = false;
    return CreateVideoTextures(aFrame, TexturesFor(aFrame, fFrameFix));
  }
  const bool lResult = CreateVideoTextures(aFrame, TexturesFor(aFrame, fFrameFix));
  fTextureSizeChanged = false;
  return lResult;
}

TqtnGraphicsGl::TTextures TqtnGraphicsGl::TexturesFor(const yrn::TyrnVideoFrameInfo& aFrame,
                                                       const TqtnColourFix& aColourFix) const {
  if (!IsPlanar(aFrame.FrameFormat)) return TTextures::Bgrx;
  // The colour fix, and frames of an odd size, stay with the program.
  const bool lConverts = fConvertOnCpu.load() && qtnYuvToBgraFits(aFrame) &&
                         qtnColourFixIsIdentity(aColourFix.Floor, aColourFix.Scale, aColourFix.Power);
  return lConverts ? TTextures::Converted : TTextures::Planes;
}

bool TqtnGraphicsGl::CreateVideoTextures(const yrn::TyrnVideoFrameInfo& aFrame, TTextures aKind) {
  FreeVideoTextures();
  const std::int32_t lWidth = aFrame.Width;
  const std::int32_t lHeight = aFrame.Height;
  if (lWidth < 1 || lHeight < 1) return false;
  ++fTextureBuilds;
  bool lOk = true;
  if (!aFrame.HardwareFrames) {
    fTexKind = aKind;
    if (aKind == TTextures::Planes) {
      fTexY = MakeTexture(GL_R8, lWidth, lHeight, GL_RED, GL_NEAREST);
      // U and V as the two channels of one texture: one fetch for both.
      if (lWidth / 2 > 0 && lHeight / 2 > 0)
        fTexUV = MakeTexture(GL_RG8, lWidth / 2, lHeight / 2, GL_RG, GL_NEAREST);
      lOk = fTexY && fTexUV;
    } else {
      fTexY = MakeTexture(GL_RGBA, lWidth, lHeight, GL_BGRA, GL_NEAREST);
      // The X byte of a BGRX frame is not alpha: the frame is opaque. A
      // converted frame has alpha one (and without a swizzle llvmpipe
      // copies it on its linear path).
      if (fTexY && aKind == TTextures::Bgrx) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
      lOk = fTexY != 0;
    }
  }
  // The target holds the picture as shown: turned a quarter, on its side.
  fTargetWidth = aFrame.ShownWidth();
  fTargetHeight = aFrame.ShownHeight();
  fPlaneWidth = lWidth;
  fPlaneHeight = lHeight;
  // Hardware frames are converted into the target as they come.
  if (lOk && aFrame.HardwareFrames) lOk = EnsureTarget();
  if (!lOk) {
    FreeVideoTextures();
    return false;
  }
  fVideoTextures = true;
  // New textures hold no frame yet: the current one is uploaded again.
  fFrameChanged = -1;
  fFramePass = TPass::None;
  return true;
}

bool TqtnGraphicsGl::EnsureTarget() {
  if (fVideoTarget) return true;
  if (fTargetWidth < 1 || fTargetHeight < 1) return false;
  fVideoTarget = MakeTexture(GL_RGBA, fTargetWidth, fTargetHeight, GL_BGRA, GL_NEAREST);
  if (!fVideoTarget) return false;
  glGenFramebuffers(1, &fVideoFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, fVideoFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fVideoTarget, 0);
  const bool lOk = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (lOk) {
    // Black until the first frame arrives.
    glViewport(0, 0, fTargetWidth, fTargetHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!lOk) {
    DeleteTexture(fVideoTarget, true);
    glDeleteFramebuffers(1, &fVideoFramebuffer);
    fVideoFramebuffer = 0;
  }
  fTargetFrame = -1;
  return lOk;
}

void TqtnGraphicsGl::FreeVideoTextures() {
  const bool lAlive = GlAlive();
  DeleteTexture(fTexY, lAlive);
  DeleteTexture(fTexUV, lAlive);
  DeleteTexture(fVideoTarget, lAlive);
  if (fVideoFramebuffer && lAlive) glDeleteFramebuffers(1, &fVideoFramebuffer);
  fVideoFramebuffer = 0;
  fTargetWidth = 0;
  fTargetHeight = 0;
  fPlaneWidth = 0;
  fPlaneHeight = 0;
  fTargetFrame = -1;
  fVideoTextures = false;
  fFramePass = TPass::None;
}

void TqtnGraphicsGl::UploadPlanes(const yrn::TyrnVideoFrameInfo& aFrame) {
  const std::int32_t lWidth = aFrame.Width;
  const std::int32_t lHeight = aFrame.Height;
  // Luma, or a BGRX frame's pixels, straight from the frame: its rows are
  // tight.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, fTexY);
  if (!IsPlanar(aFrame.FrameFormat)) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lWidth, lHeight, GL_BGRA, GL_UNSIGNED_BYTE, aFrame.FrameData);
    ++fUploads;
    return;
  }
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lWidth, lHeight, GL_RED, GL_UNSIGNED_BYTE, aFrame.FrameData);
  const std::int32_t lChromaWidth = lWidth / 2;
  const std::int32_t lChromaHeight = lHeight / 2;
  if (lChromaWidth > 0 && lChromaHeight > 0) {
    // NV12 chroma of an even width is already the pairs, row for row;
    // otherwise the pairs are gathered first.
    const bool lNv12 = aFrame.FrameFormat == 5 || aFrame.FrameFormat == 6;
    const std::uint8_t* lPairs = nullptr;
    if (lNv12 && lWidth % 2 == 0) {
      lPairs = aFrame.FrameData + yrn::yrnNv12ChromaOffset(lWidth, lHeight, aFrame.PaddedLuma);
    } else {
      const std::size_t lPitch = static_cast<std::size_t>(lChromaWidth) * 2;
      fStaging.resize(lPitch * static_cast<std::size_t>(lChromaHeight));
      yrn::yrnCopyChromaPairs(aFrame.FrameFormat, lWidth, lHeight, aFrame.FrameData, fStaging.data(),
                              static_cast<std::int32_t>(lPitch), aFrame.PaddedLuma);
      lPairs = fStaging.data();
    }
    glBindTexture(GL_TEXTURE_2D, fTexUV);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lChromaWidth, lChromaHeight, GL_RG, GL_UNSIGNED_BYTE, lPairs);
  }
  ++fUploads;
}

void TqtnGraphicsGl::UploadConverted(const yrn::TyrnVideoFrameInfo& aFrame) {
  const std::size_t lPitch = static_cast<std::size_t>(aFrame.Width) * 4;
  fStaging.resize(lPitch * static_cast<std::size_t>(aFrame.Height));
  qtnYuvToBgra(aFrame, fStaging.data(), static_cast<std::int32_t>(lPitch));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, fTexY);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, aFrame.Width, aFrame.Height, GL_BGRA, GL_UNSIGNED_BYTE, fStaging.data());
  ++fUploads;
}

void TqtnGraphicsGl::UploadVideoFrame(const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix& aColourFix) {
  if (!fReady || !MakeCurrent()) return;
  auto lLock = LockFrame(aFrame);
  TPass lPass = TPass::None;
  if (!aFrame.HardwareFrames) {
    if (aFrame.SamplesRead2 == fFrameChanged) return;
    fFrameChanged = aFrame.SamplesRead2;
  }
  if (aFrame.HardwareFrames && aFrame.SharedHandle != 0 && fSharedTexture) {
    lPass = TPass::Hardware;
  } else if (!aFrame.HardwareFrames && aFrame.FrameData && CopiesSomething(aFrame.FrameFormat)) {
    // Textures of another kind (planes, a converted or a BGRX picture) are
    // rebuilt too.
    const TTextures lKind = TexturesFor(aFrame, aColourFix);
    const bool lWrongKind = fTexY && fTexKind != lKind;
    const bool lWrongSize = fTexY && (fPlaneWidth != aFrame.Width || fPlaneHeight != aFrame.Height ||
                                      fTargetWidth != aFrame.ShownWidth());
    if (!fTexY || lWrongKind || lWrongSize) {
      if (!CreateVideoTextures(aFrame, lKind)) return;
      fFrameChanged = aFrame.SamplesRead2;
    }
    fUploadedPosition = aFrame.LastSampleTime;
    if (lKind == TTextures::Converted)
      UploadConverted(aFrame);
    else
      UploadPlanes(aFrame);
    lPass = TPass::Software;
  }
  if (lPass == TPass::None) return;
  ++fFrameNumber;
  fFramePass = lPass;
  fFrameFix = aColourFix;
  fFrameHeight = aFrame.Height;
  fFrameRotation = aFrame.Rotation;
  fFrameMirrored = aFrame.Mirrored;
  const bool lFix = !qtnColourFixIsIdentity(aColourFix.Floor, aColourFix.Scale, aColourFix.Power);
  fFrameConverted = lPass == TPass::Software && fTexKind == TTextures::Converted;
  fFrameKind = lPass == TPass::Hardware              ? TqtnGlProgramKind::ColourFix
               : fTexKind != TTextures::Planes ? TqtnGlProgramKind::Picture
               : lFix                                ? TqtnGlProgramKind::YuvFix
                                                     : TqtnGlProgramKind::Yuv;
  // The decoder's texture is read under its frame lock: converted now.
  if (lPass == TPass::Hardware) ConvertIntoTarget();
}

void TqtnGraphicsGl::ConvertIntoTarget() {
  if (fFramePass == TPass::None || fTargetFrame == fFrameNumber || !EnsureTarget()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fVideoFramebuffer);
  glViewport(0, 0, fTargetWidth, fTargetHeight);
  glDisable(GL_BLEND);
  // Plane textures hold row 0 at v = 0, as the target does.
  DrawConversion(Turned(TQuad{{-1.0f, -1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, false}), false);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  fTargetFrame = fFrameNumber;
  ++fTargetPasses;
}

void TqtnGraphicsGl::SetFilter(std::uint32_t aTexture, bool aLinear) {
  const GLint lFilter = aLinear ? GL_LINEAR : GL_NEAREST;
  glBindTexture(GL_TEXTURE_2D, aTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, lFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, lFilter);
}

void TqtnGraphicsGl::DrawConversion(const TQuad& aQuad, bool aLinear) {
  // Chosen with the frame (UploadVideoFrame): there is a frame to convert.
  const TqtnGlProgramKind lKind = *fFrameKind;
  fPrograms.Use(lKind);
  if (lKind == TqtnGlProgramKind::ColourFix || lKind == TqtnGlProgramKind::YuvFix)
    glUniform3f(fPrograms.Uniform(lKind, "vlv"), fFrameFix.Floor, fFrameFix.Scale, fFrameFix.Power);
  switch (lKind) {
    case TqtnGlProgramKind::ColourFix:
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, fSharedTexture);
      break;
    case TqtnGlProgramKind::Yuv:
    case TqtnGlProgramKind::YuvFix: {
      const TqtnYuvMatrix lMatrix = qtnYuvMatrixForHeight(fFrameHeight);
      glUniformMatrix3fv(fPrograms.Uniform(lKind, "uMatrix"), 1, GL_TRUE, lMatrix.M);
      glActiveTexture(GL_TEXTURE1);
      SetFilter(fTexUV, aLinear);
      glActiveTexture(GL_TEXTURE0);
      SetFilter(fTexY, aLinear);
      break;
    }
    default:  // a BGRX frame: the picture copy
      glActiveTexture(GL_TEXTURE0);
      SetFilter(fTexY, aLinear);
      break;
  }
  fPrograms.DrawQuad(lKind, aQuad.Ndc, aQuad.Tex, aQuad.SwapAxes);
}

TqtnGraphicsGl::TQuad TqtnGraphicsGl::VideoQuad(const yrn::TyrnRect& aRect, std::int32_t aViewWidth,
                                                std::int32_t aViewHeight) {
  const float lWidth = static_cast<float>(std::max(aViewWidth, 1));
  const float lHeight = static_cast<float>(std::max(aViewHeight, 1));
  return TQuad{{2.0f * static_cast<float>(aRect.Left) / lWidth - 1.0f,
                1.0f - 2.0f * static_cast<float>(aRect.Top) / lHeight,
                2.0f * static_cast<float>(aRect.Right) / lWidth - 1.0f,
                1.0f - 2.0f * static_cast<float>(aRect.Bottom) / lHeight},
               {0.0f, 0.0f, 1.0f, 1.0f},
               false};
}

TqtnGraphicsGl::TQuad TqtnGraphicsGl::Turned(TQuad aQuad) const {
  // Plane textures hold row 0 at v = 0; the picture is turned as the
  // video's display matrix asks.
  const TqtnGlTurn lTurn = qtnGlTurn(fFrameRotation, fFrameMirrored);
  std::copy(std::begin(lTurn.Tex), std::end(lTurn.Tex), std::begin(aQuad.Tex));
  aQuad.SwapAxes = lTurn.SwapAxes;
  return aQuad;
}

void TqtnGraphicsGl::VideoOpened(const yrn::TyrnVideoFrameInfo& aFrame) {
  {
    auto lLock = LockFrame(aFrame);
    CloseSharedTexture();
    if (aFrame.SharedHandle != 0 && fTextureSource && fReady && MakeCurrent())
      fSharedTexture = fTextureSource->OpenSharedTexture(aFrame.SharedHandle, aFrame.Width, aFrame.Height);
    fTextureSizeChanged = aFrame.Width != fTextureWidth || aFrame.Height != fTextureHeight ||
                          aFrame.Turned() != fTextureTurned;
    fTextureWidth = aFrame.Width;
    fTextureHeight = aFrame.Height;
    fTextureTurned = aFrame.Turned();
  }
  fFrameChanged = -1;
}

void TqtnGraphicsGl::VideoClosed() { CloseSharedTexture(); }

void TqtnGraphicsGl::CloseSharedTexture() {
  if (fSharedTexture && fTextureSource) fTextureSource->CloseSharedTexture(fSharedTexture);
  fSharedTexture = 0;
}

std::vector<std::uint8_t> TqtnGraphicsGl::ReadVideoTarget() {
  std::vector<std::uint8_t> lPixels;
  if (!fReady || !MakeCurrent()) return lPixels;
  ConvertIntoTarget();
  if (!fVideoFramebuffer) return lPixels;
  lPixels.resize(static_cast<std::size_t>(fTargetWidth) * static_cast<std::size_t>(fTargetHeight) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fVideoFramebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Row 0 of the frame is row 0 of the target: no flip.
  glReadPixels(0, 0, fTargetWidth, fTargetHeight, GL_RGBA, GL_UNSIGNED_BYTE, lPixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return lPixels;
}

// --------------------------------------------------------------- contexts

void TqtnGraphicsGl::CreateContext(TqtnG3dContext& aContext) {
  auto lSurface = fPlatform->CreateSurface(aContext.WindowHandle(), aContext.PixelWidth(), aContext.PixelHeight());
  aContext.SetDeviceData(std::make_unique<TqtnGlContextData>(*this, aContext, std::move(lSurface)));
}

void TqtnGraphicsGl::ResizeContext(TqtnG3dContext& aContext, std::int32_t aPixelWidth, std::int32_t aPixelHeight) {
  // The context's own surface, whatever became of the other windows.
  if (TqtnGlContextData* lData = DataOf(aContext)) {
    lData->fSurface->Resize(aPixelWidth, aPixelHeight);
    lData->fRepaint = true;
  }
}

std::shared_ptr<yrn::IyrnCanvas> TqtnGraphicsGl::CreateOverlay(TqtnG3dContext& aContext) {
  // A presenter may be built before the loop's first ConnectDevice (its
  // event is handled first): the device is set up here then.
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !Ready() || !MakeCurrent()) return nullptr;
  try {
    // At device resolution: the presenter draws in logical pixels, its text
    // and lines come out sharp at any pixel ratio.
    lData->fOverlay =
        std::make_shared<yrn::TyrnCanvasQt>(aContext.PixelWidth(), aContext.PixelHeight(), aContext.PixelRatio());
  } catch (const std::exception& aError) {
    std::fprintf(stderr, "zelvo: no overlay canvas: %s\n", aError.what());
    return nullptr;
  }
  lData->fHasBehind = false;
  lData->fRepaint = true;
  return lData->fOverlay;
}

void TqtnGraphicsGl::ReleaseOverlay(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData) return;
  const bool lAlive = GlAlive();
  DeleteTexture(lData->fOverlayTexture, lAlive);
  DeleteTexture(lData->fBehindTexture, lAlive);
  lData->fHasBehind = false;
  lData->fOverlay.reset();
  lData->fOverlayRows.Reset();
  lData->fBehindRows.Reset();
  lData->fOverlayBands.clear();
  lData->fBehindBands.clear();
  lData->fRepaint = true;
}

void TqtnGraphicsGl::CreateScene(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !Ready() || !MakeCurrent()) return;
  try {
    lData->fScene = std::make_unique<TqtnSceneRlv>(*this, aContext);
    lData->fScene->CreateResources();
  } catch (const std::exception& aError) {
    std::fprintf(stderr, "zelvo: no rider scene: %s\n", aError.what());
    lData->fScene.reset();
  }
}

void TqtnGraphicsGl::ReleaseScene(TqtnG3dContext& aContext) {
  if (TqtnGlContextData* lData = DataOf(aContext)) lData->fScene.reset();
}

void TqtnGraphicsGl::UploadImage(std::uint32_t& aTexture, const yrn::TyrnCanvasQt& aCanvas) {
  const QImage& lImage = aCanvas.Image();
  if (!aTexture) aTexture = MakeTexture(GL_RGBA, lImage.width(), lImage.height(), GL_BGRA, GL_LINEAR);
  if (aTexture) UploadRows(aTexture, lImage, 0, lImage.height());
}

bool TqtnGraphicsGl::UploadLayer(std::uint32_t& aTexture, TqtnOverlayChanges& aRows,
                                 std::vector<yrn::TyrnRect>& aBands, const yrn::TyrnCanvasQt& aCanvas) {
  const QImage& lImage = aCanvas.Image();
  if (!aTexture) {
    aTexture = MakeTexture(GL_RGBA, lImage.width(), lImage.height(), GL_BGRA, GL_NEAREST);
    aRows.Reset();
    aBands.clear();
    if (!aTexture) return false;
  }
  const TqtnRowRange lRows = aRows.Update(lImage.constBits(), lImage.width(), lImage.height(),
                                          static_cast<std::size_t>(lImage.bytesPerLine()));
  if (lRows.Empty()) return false;
  UploadRows(aTexture, lImage, lRows.First, lRows.Last);
  aBands = aRows.Bands(cBandGap);
  return true;
}

void TqtnGraphicsGl::DrawBands(std::uint32_t aTexture, const TqtnOverlayChanges& aRows,
                               const std::vector<yrn::TyrnRect>& aBands) {
  // The layer's picture covers the whole viewport (both in device pixels):
  // each band shows the same rectangle of the texture.
  const float lTexWidth = static_cast<float>(std::max(aRows.Width(), 1));
  const float lTexHeight = static_cast<float>(std::max(aRows.Height(), 1));
  fPrograms.Use(TqtnGlProgramKind::Picture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, aTexture);
  for (const yrn::TyrnRect& lBand : aBands) {
    TQuad lQuad = VideoQuad(lBand, aRows.Width(), aRows.Height());
    lQuad.Tex[0] = static_cast<float>(lBand.Left) / lTexWidth;
    lQuad.Tex[1] = static_cast<float>(lBand.Top) / lTexHeight;
    lQuad.Tex[2] = static_cast<float>(lBand.Right) / lTexWidth;
    lQuad.Tex[3] = static_cast<float>(lBand.Bottom) / lTexHeight;
    fPrograms.DrawQuad(TqtnGlProgramKind::Picture, lQuad.Ndc, lQuad.Tex);
  }
}

void TqtnGraphicsGl::KeepBehindLayer(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !lData->fOverlay || !fReady) return;
  UploadLayer(lData->fBehindTexture, lData->fBehindRows, lData->fBehindBands, *lData->fOverlay);
  lData->fHasBehind = lData->fBehindTexture != 0;
  lData->fRepaint = true;
}

void TqtnGraphicsGl::ComposeLayers(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !lData->fOverlay || !fReady) return;
  lData->fOverlayComposed = true;
  if (UploadLayer(lData->fOverlayTexture, lData->fOverlayRows, lData->fOverlayBands, *lData->fOverlay))
    lData->fOverlayChanged = true;
}

void TqtnGraphicsGl::DrawVideo(TqtnG3dContext& aContext, const yrn::TyrnRect& aRect, bool aVideoReady) {
  // Drawn with the rest of the frame (PresentFrame).
  if (TqtnGlContextData* lData = DataOf(aContext)) lData->fVideoDraws.push_back(TqtnGlVideoDraw{aRect, aVideoReady});
}

}  // namespace qtn
