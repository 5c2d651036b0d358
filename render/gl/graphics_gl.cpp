#include "render/gl/graphics_gl.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "render/engine/g3d_context.h"
#include "render/gl/gl_api.h"
#include "render/gl/scene_rlv.h"
#include "render/media/media_utils.h"
#include "render/qtcanvas/canvas_qt.h"

namespace qtn {

namespace {

std::unique_lock<yrn::TyrnFrameLock> LockFrame(const yrn::TyrnVideoFrameInfo& aFrame) {
  return aFrame.FrameLock ? std::unique_lock<yrn::TyrnFrameLock>(*aFrame.FrameLock)
                          : std::unique_lock<yrn::TyrnFrameLock>();
}

bool IsPlanar(std::uint8_t aFormat) { return aFormat == 2 || aFormat == 4 || aFormat == 5 || aFormat == 6; }
bool CopiesSomething(std::uint8_t aFormat) { return aFormat == 1 || IsPlanar(aFormat); }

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
      fSceneInput(std::move(aOptions.fSceneInput)) {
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
      fTexY = fTexU = fTexV = fVideoTarget = fVideoFramebuffer = 0;
    }
  }
  CloseSharedTexture();
  fPrograms.Release(lAlive);
  fProgramCount.store(0);
  fReady = false;
}

bool TqtnGraphicsGl::PresentWaitsForVSync() const { return fPlatform->SwapWaitsForVSync(); }

void TqtnGraphicsGl::BindWindow(TqtnGlContextData& aData) {
  glBindFramebuffer(GL_FRAMEBUFFER, aData.fSurface->Framebuffer());
  // The whole window in device pixels; what is drawn into it is placed in
  // the context's logical pixels (DrawTexture), so it fills the window at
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
  BindWindow(*lData);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  aContext.RenderFrame();
  if (!fReady) return;  // failed while drawing
  lData->fSurface->Swap();
}

// ------------------------------------------------------------------ video

bool TqtnGraphicsGl::EnsureVideoTextures(bool aVideoOpened, const yrn::TyrnVideoFrameInfo& aFrame) {
  if (!aVideoOpened || !fReady || !MakeCurrent()) return false;
  if (fVideoTarget) {
    if (!fTextureSizeChanged) return true;
    fTextureSizeChanged = false;
    return CreateVideoTextures(aFrame);
  }
  const bool lResult = CreateVideoTextures(aFrame);
  fTextureSizeChanged = false;
  return lResult;
}

bool TqtnGraphicsGl::CreateVideoTextures(const yrn::TyrnVideoFrameInfo& aFrame) {
  FreeVideoTextures();
  const std::int32_t lWidth = aFrame.Width;
  const std::int32_t lHeight = aFrame.Height;
  if (lWidth < 1 || lHeight < 1) return false;
  ++fTextureBuilds;
  bool lOk = true;
  if (!aFrame.HardwareFrames) {
    fTexPlanar = aFrame.FrameFormat != 1;
    if (fTexPlanar) {
      fTexY = MakeTexture(GL_R8, lWidth, lHeight, GL_RED, GL_NEAREST);
      if (lWidth / 2 > 0 && lHeight / 2 > 0) {
        fTexU = MakeTexture(GL_R8, lWidth / 2, lHeight / 2, GL_RED, GL_NEAREST);
        fTexV = MakeTexture(GL_R8, lWidth / 2, lHeight / 2, GL_RED, GL_NEAREST);
      }
      lOk = fTexY && fTexU && fTexV;
    } else {
      fTexY = MakeTexture(GL_RGBA8, lWidth, lHeight, GL_BGRA, GL_NEAREST);
      lOk = fTexY != 0;
    }
  }
  // The target holds the picture as shown: turned a quarter, on its side.
  const std::int32_t lTargetWidth = aFrame.ShownWidth();
  const std::int32_t lTargetHeight = aFrame.ShownHeight();
  if (lOk) {
    fVideoTarget = MakeTexture(GL_RGBA8, lTargetWidth, lTargetHeight, GL_RGBA, GL_LINEAR);
    if (fVideoTarget) {
      glGenFramebuffers(1, &fVideoFramebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, fVideoFramebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fVideoTarget, 0);
      lOk = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      if (lOk) {
        // Black until the first frame arrives.
        glViewport(0, 0, lTargetWidth, lTargetHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
      lOk = false;
    }
  }
  if (!lOk) {
    FreeVideoTextures();
    return false;
  }
  fTargetWidth = lTargetWidth;
  fTargetHeight = lTargetHeight;
  fPlaneWidth = lWidth;
  fPlaneHeight = lHeight;
  // New textures hold no frame yet: the current one is uploaded again.
  fFrameChanged = -1;
  return true;
}

void TqtnGraphicsGl::FreeVideoTextures() {
  const bool lAlive = GlAlive();
  DeleteTexture(fTexY, lAlive);
  DeleteTexture(fTexU, lAlive);
  DeleteTexture(fTexV, lAlive);
  DeleteTexture(fVideoTarget, lAlive);
  if (fVideoFramebuffer && lAlive) glDeleteFramebuffers(1, &fVideoFramebuffer);
  fVideoFramebuffer = 0;
  fTargetWidth = 0;
  fTargetHeight = 0;
  fPlaneWidth = 0;
  fPlaneHeight = 0;
}

void TqtnGraphicsGl::UploadPlanes(const yrn::TyrnVideoFrameInfo& aFrame) {
  const std::int32_t lWidth = aFrame.Width;
  const std::int32_t lHeight = aFrame.Height;
  const bool lPlanar = IsPlanar(aFrame.FrameFormat);
  const std::size_t lPitch1 = static_cast<std::size_t>(lPlanar ? lWidth : lWidth * 4);
  const std::size_t lPitch2 = static_cast<std::size_t>(lWidth / 2);
  const std::size_t lSize1 = lPitch1 * static_cast<std::size_t>(lHeight);
  const std::size_t lSize2 = lPitch2 * static_cast<std::size_t>(lHeight / 2);
  fStaging.resize(lSize1 + 2 * lSize2 + 1);
  std::uint8_t* lPlane1 = fStaging.data();
  std::uint8_t* lPlane2 = lPlane1 + lSize1;
  std::uint8_t* lPlane3 = lPlane2 + lSize2;
  yrn::yrnCopyVideoFrame(aFrame.FrameFormat, lWidth, lHeight, aFrame.FrameData, lPlane1, lPlane2, lPlane3,
                         static_cast<std::int32_t>(lPitch1), static_cast<std::int32_t>(lPitch2),
                         static_cast<std::int32_t>(lPitch2), aFrame.PaddedLuma);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, fTexY);
  if (lPlanar) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lWidth, lHeight, GL_RED, GL_UNSIGNED_BYTE, lPlane1);
    glBindTexture(GL_TEXTURE_2D, fTexU);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lWidth / 2, lHeight / 2, GL_RED, GL_UNSIGNED_BYTE, lPlane2);
    glBindTexture(GL_TEXTURE_2D, fTexV);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lWidth / 2, lHeight / 2, GL_RED, GL_UNSIGNED_BYTE, lPlane3);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lWidth, lHeight, GL_BGRA, GL_UNSIGNED_BYTE, lPlane1);
  }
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
    // Textures of another kind (planar against packed) are rebuilt too.
    const bool lWrongKind = fTexY && fTexPlanar != IsPlanar(aFrame.FrameFormat);
    const bool lWrongSize = fTexY && (fPlaneWidth != aFrame.Width || fPlaneHeight != aFrame.Height ||
                                      fTargetWidth != aFrame.ShownWidth());
    if (!fTexY || lWrongKind || lWrongSize) {
      if (!CreateVideoTextures(aFrame)) return;
      fFrameChanged = aFrame.SamplesRead2;
    }
    fUploadedPosition = aFrame.LastSampleTime;
    UploadPlanes(aFrame);
    lPass = TPass::Software;
  }
  if (lPass != TPass::None && fVideoFramebuffer) RunPass(lPass, aFrame, aColourFix);
}

void TqtnGraphicsGl::RunPass(TPass aPass, const yrn::TyrnVideoFrameInfo& aFrame, const TqtnColourFix& aColourFix) {
  glBindFramebuffer(GL_FRAMEBUFFER, fVideoFramebuffer);
  glViewport(0, 0, fTargetWidth, fTargetHeight);
  glDisable(GL_BLEND);
  // Plane textures hold row 0 at v = 0, as the target does; the picture is
  // turned as the video's display matrix asks.
  const TqtnGlTurn lTurn = qtnGlTurn(aFrame.Rotation, aFrame.Mirrored);
  const float lNdc[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  TqtnGlProgramKind lKind = TqtnGlProgramKind::PassThrough;
  if (aPass == TPass::Hardware) {
    lKind = TqtnGlProgramKind::ColourFix;
    fPrograms.Use(lKind);
    glUniform3f(fPrograms.Uniform(lKind, "vlv"), aColourFix.Floor, aColourFix.Scale, aColourFix.Power);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fSharedTexture);
  } else if (fTexPlanar) {
    lKind = TqtnGlProgramKind::Yuv;
    fPrograms.Use(lKind);
    glUniform3f(fPrograms.Uniform(lKind, "vlv"), aColourFix.Floor, aColourFix.Scale, aColourFix.Power);
    const TqtnYuvMatrix lMatrix = qtnYuvMatrixForHeight(aFrame.Height);
    glUniformMatrix3fv(fPrograms.Uniform(lKind, "uMatrix"), 1, GL_TRUE, lMatrix.M);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, fTexU);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, fTexV);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fTexY);
  } else {
    fPrograms.Use(lKind);
    glUniform1f(fPrograms.Uniform(lKind, "uOpaque"), 1.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fTexY);
  }
  fPrograms.DrawQuad(lKind, lNdc, lTurn.Tex, lTurn.SwapAxes);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  fLastPass = qtnGlProgramName(lKind);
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
  if (!fVideoFramebuffer || !MakeCurrent()) return lPixels;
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
  if (TqtnGlContextData* lData = DataOf(aContext)) lData->fSurface->Resize(aPixelWidth, aPixelHeight);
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
  if (!aTexture) aTexture = MakeTexture(GL_RGBA8, lImage.width(), lImage.height(), GL_BGRA, GL_LINEAR);
  if (!aTexture) return;
  glBindTexture(GL_TEXTURE_2D, aTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(lImage.bytesPerLine() / 4));
  // Premultiplied ARGB32 is B, G, R, A in memory on little-endian machines.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lImage.width(), lImage.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                  lImage.constBits());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void TqtnGraphicsGl::DrawTexture(std::uint32_t aTexture, const TqtnG3dContext& aContext, const yrn::TyrnRect& aRect,
                                 bool aOpaque) {
  const float lWidth = static_cast<float>(aContext.Width());
  const float lHeight = static_cast<float>(aContext.Height());
  const float lNdc[4] = {2.0f * static_cast<float>(aRect.Left) / lWidth - 1.0f,
                         1.0f - 2.0f * static_cast<float>(aRect.Top) / lHeight,
                         2.0f * static_cast<float>(aRect.Right) / lWidth - 1.0f,
                         1.0f - 2.0f * static_cast<float>(aRect.Bottom) / lHeight};
  const float lTex[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  fPrograms.Use(TqtnGlProgramKind::PassThrough);
  glUniform1f(fPrograms.Uniform(TqtnGlProgramKind::PassThrough, "uOpaque"), aOpaque ? 1.0f : 0.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, aTexture);
  fPrograms.DrawQuad(TqtnGlProgramKind::PassThrough, lNdc, lTex);
}

void TqtnGraphicsGl::KeepBehindLayer(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !lData->fOverlay || !fReady) return;
  UploadImage(lData->fBehindTexture, *lData->fOverlay);
  lData->fHasBehind = lData->fBehindTexture != 0;
}

void TqtnGraphicsGl::ComposeLayers(TqtnG3dContext& aContext) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !lData->fOverlay || !fReady) return;
  UploadImage(lData->fOverlayTexture, *lData->fOverlay);
  BindWindow(*lData);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  const yrn::TyrnRect lAll{0, 0, aContext.Width(), aContext.Height()};
  if (lData->fHasBehind) DrawTexture(lData->fBehindTexture, aContext, lAll, false);
  if (lData->fOverlayTexture) DrawTexture(lData->fOverlayTexture, aContext, lAll, false);
  glDisable(GL_BLEND);
}

void TqtnGraphicsGl::DrawVideo(TqtnG3dContext& aContext, const yrn::TyrnRect& aRect, bool aVideoReady) {
  TqtnGlContextData* lData = DataOf(aContext);
  if (!lData || !fReady) return;
  BindWindow(*lData);
  if (aVideoReady && fVideoTarget) {
    glDisable(GL_BLEND);
    DrawTexture(fVideoTarget, aContext, aRect, true);
  }
  // The riders, once the video textures exist.
  if (fVideoTarget && lData->fScene) lData->fScene->Render();
  BindWindow(*lData);
}

}  // namespace qtn
