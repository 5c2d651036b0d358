/*
 * Provides a test GL platform: one desktop OpenGL 3.3 core context on Mesa's surfaceless EGL
 * platform, and per-window surfaces that draw into an offscreen framebuffer object instead of a
 * real window. The platform creates and owns the context. Each surface makes that shared context
 * current and builds its colour texture and framebuffer when first made current, rebuilding them
 * when Resize has changed its size. The platform keeps a mutex-guarded map from window handle to
 * surface so tests can read back what a window shows, and a surface removes itself from that map
 * when destroyed. Atomic flags let tests force Create, MakeCurrent or ResetOccurred to fail.
 */
#include "render/gl/testing/egl_gl_platform.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

#include "render/gl/gl_api.h"

namespace qtn {

namespace {

// The header stores the EGL handles as void*, and these casts turn them back into EGL types.
EGLDisplay Display(void* aDisplay) { return static_cast<EGLDisplay>(aDisplay); }
EGLContext Context(void* aContext) { return static_cast<EGLContext>(aContext); }

}  // namespace

// ------------------------------------------------------------ FBO surface

TqtnGlFboSurface::~TqtnGlFboSurface() {
  // Deleting GL objects needs this context current, so Release runs only when it is.
  if (fPlatform.IsCurrent()) Release();
  fPlatform.Forget(this);
}

bool TqtnGlFboSurface::MakeCurrent() {
  if (!fPlatform.MakeCurrent()) return false;
  // The existing objects are reused while their size matches; after Resize(800, 600) on a 640 x
  // 360 surface the sizes differ, so the old objects are released and rebuilt at 800 x 600.
  if (fFramebuffer != 0 && fFboWidth == fWidth && fFboHeight == fHeight) return true;
  Release();
  glGenTextures(1, &fColour);
  glBindTexture(GL_TEXTURE_2D, fColour);
  // Unsized GL_RGBA given BGRA: Mesa keeps it as BGRA (a sized GL_RGBA8 is
  // kept as RGBA, a layout no X window has).
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, fWidth, fHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &fFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, fFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fColour, 0);
  const bool lComplete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Recording the built size lets later calls skip the rebuild until Resize changes fWidth or
  // fHeight.
  fFboWidth = fWidth;
  fFboHeight = fHeight;
  return lComplete;
}

bool TqtnGlFboSurface::Swap() {
  // glFinish completes the frame before it is counted, so a later ReadPixels sees all of it.
  glFinish();
  const std::int32_t lWidth = fWindowWidth.load();
  const std::int32_t lHeight = fWindowHeight.load();
  // A simulated size of 0 x 0 means no mismatch. A simulated 640 x 360 on a 320 x 180 surface
  // returns false, and the swap is not counted.
  if ((lWidth != 0 || lHeight != 0) && (lWidth != fWidth || lHeight != fHeight)) return false;
  ++fSwaps;
  return true;
}

void TqtnGlFboSurface::Resize(std::int32_t aWidth, std::int32_t aHeight) {
  // Sizes below 1 are ignored, so the surface keeps its last valid size.
  if (aWidth < 1 || aHeight < 1) return;
  fWidth = aWidth;
  fHeight = aHeight;
}

void TqtnGlFboSurface::Release() {
  if (fFramebuffer != 0) glDeleteFramebuffers(1, &fFramebuffer);
  if (fColour != 0) glDeleteTextures(1, &fColour);
  fFramebuffer = 0;
  fColour = 0;
  fFboWidth = 0;
  fFboHeight = 0;
}

std::vector<std::uint8_t> TqtnGlFboSurface::ReadPixels() {
  std::vector<std::uint8_t> lPixels;
  if (fFramebuffer == 0) return lPixels;
  // Rows are tightly packed at 4 bytes per pixel. A pack alignment of 1 keeps GL from padding
  // them: width 321 gives 1284-byte rows.
  const std::size_t lRow = static_cast<std::size_t>(fFboWidth) * 4;
  std::vector<std::uint8_t> lBottomUp(lRow * static_cast<std::size_t>(fFboHeight));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fFramebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reading as GL_RGBA returns R, G, B, A bytes, even though the texture keeps B, G, R, A.
  glReadPixels(0, 0, fFboWidth, fFboHeight, GL_RGBA, GL_UNSIGNED_BYTE, lBottomUp.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  lPixels.resize(lBottomUp.size());
  // GL's row 0 is the bottom row. With height 360, output row 0 takes GL row 359.
  for (std::int32_t y = 0; y < fFboHeight; ++y)
    std::memcpy(lPixels.data() + lRow * static_cast<std::size_t>(y),
                lBottomUp.data() + lRow * static_cast<std::size_t>(fFboHeight - 1 - y), lRow);
  return lPixels;
}

// ---------------------------------------------------------------- platform

TqtnEglGlPlatform::TqtnEglGlPlatform() = default;

TqtnEglGlPlatform::~TqtnEglGlPlatform() { Destroy(); }

bool TqtnEglGlPlatform::Create(std::string& aError) {
  // Calling Create again with a live context does nothing and succeeds.
  if (fContext) return true;
  if (fCreateFails.load()) {
    aError = "EGL: the context could not be created (injected)";
    return false;
  }
  // The surfaceless platform needs no display server.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  EGLDisplay lDisplay = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (lDisplay == EGL_NO_DISPLAY) {
    aError = "EGL: no surfaceless display";
    return false;
  }
  EGLint lMajor = 0;
  EGLint lMinor = 0;
  if (!eglInitialize(lDisplay, &lMajor, &lMinor)) {
    aError = "EGL: eglInitialize failed";
    return false;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    aError = "EGL: no desktop OpenGL";
    return false;
  }
  const char* lExtensions = eglQueryString(lDisplay, EGL_EXTENSIONS);
  const bool lCanRobust = lExtensions && std::strstr(lExtensions, "EGL_EXT_create_context_robustness");
  EGLContext lContext = EGL_NO_CONTEXT;
  if (lCanRobust) {
    const EGLint lRobust[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE,
                              EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_LOSE_CONTEXT_ON_RESET_EXT,
                              EGL_NONE};
    // A robust context loses itself on reset, and fRobust records whether ResetOccurred may query
    // the reset status.
    lContext = eglCreateContext(lDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, lRobust);
    fRobust = lContext != EGL_NO_CONTEXT;
  }
  // This plain 3.3 core context is the fallback when the extension is absent or robust creation
  // failed.
  if (lContext == EGL_NO_CONTEXT) {
    const EGLint lPlain[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    lContext = eglCreateContext(lDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, lPlain);
  }
  if (lContext == EGL_NO_CONTEXT) {
    aError = "EGL: no OpenGL 3.3 core context";
    return false;
  }
  fDisplay = lDisplay;
  fContext = lContext;
  // Clears a reset simulated against an earlier context.
  fResetSimulated.store(false);
  // The context is bound without a surface, and all drawing goes to the surfaces' framebuffer
  // objects.
  if (!eglMakeCurrent(lDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, lContext)) {
    aError = "EGL: eglMakeCurrent failed";
    Destroy();
    return false;
  }
  // glGetString needs a current context, so it comes after eglMakeCurrent.
  if (const GLubyte* lRenderer = glGetString(GL_RENDERER)) fRenderer = reinterpret_cast<const char*>(lRenderer);
  return true;
}

void TqtnEglGlPlatform::Destroy() {
  if (!fContext) return;
  // The context is unbound from this thread before it is destroyed.
  eglMakeCurrent(Display(fDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(Display(fDisplay), Context(fContext));
  fContext = nullptr;
  // The display stays initialised: EGL counts no references, and other
  // platforms of this process may use it.
}

bool TqtnEglGlPlatform::IsCurrent() const { return fContext && eglGetCurrentContext() == Context(fContext); }

bool TqtnEglGlPlatform::MakeCurrent() {
  if (!fContext || fMakeCurrentFails.load()) return false;
  if (IsCurrent()) return true;
  return eglMakeCurrent(Display(fDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE, Context(fContext)) == EGL_TRUE;
}

std::unique_ptr<IqtnGlSurface> TqtnEglGlPlatform::CreateSurface(std::uintptr_t aWindow, std::int32_t aWidth,
                                                               std::int32_t aHeight) {
  auto lSurface = std::make_unique<TqtnGlFboSurface>(*this, aWidth, aHeight);
  std::lock_guard lGuard(fLock);
  // The map does not own the surface. A second surface for the same handle replaces the entry.
  fSurfaces[aWindow] = lSurface.get();
  return lSurface;
}

TqtnGlFboSurface* TqtnEglGlPlatform::Surface(std::uintptr_t aWindow) const {
  std::lock_guard lGuard(fLock);
  const auto lFound = fSurfaces.find(aWindow);
  return lFound == fSurfaces.end() ? nullptr : lFound->second;
}

void TqtnEglGlPlatform::Forget(const TqtnGlFboSurface* aSurface) {
  std::lock_guard lGuard(fLock);
  // Entries are matched by pointer, so an entry already replaced by a newer surface for the same
  // handle stays.
  for (auto it = fSurfaces.begin(); it != fSurfaces.end();) {
    if (it->second == aSurface)
      it = fSurfaces.erase(it);
    else
      ++it;
  }
}

bool TqtnEglGlPlatform::ResetOccurred() {
  // A simulated reset is reported whether or not a context exists.
  if (fResetSimulated.load()) return true;
  // Reset status is queried only on a robust context that is current on this thread.
  if (!fRobust || !IsCurrent()) return false;
  return glGetGraphicsResetStatus() != GL_NO_ERROR;
}

}  // namespace qtn
