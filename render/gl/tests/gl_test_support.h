// The GL device on EGL surfaceless (Mesa llvmpipe) for the tests: frames
// built by hand in every layout, the expected RGB of a YUV sample, and an
// engine driven pass by pass on the test thread (which is the render
// thread) with a scripted player.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "render/engine/g3d_manager.h"
#include "render/gl/graphics_gl.h"
#include "render/gl/testing/egl_gl_platform.h"
#include "render/video/testing/test_video_writer.h"
#include "ridedata/session/shared_session.h"
#include "support/events/event_server.h"
#include "support/platform/clock.h"

namespace qtn::test {

struct TRgb {
  int R = 0;
  int G = 0;
  int B = 0;
};

// RGB (0..255, rounded) of a limited-range sample: BT.709 when aBt709,
// else BT.601; worked out here from the standards' Kr and Kb.
TRgb ExpectedRgb(int aY, int aU, int aV, bool aBt709);
// pow(clamp((c - floor) x scale, 0, 1), power) on 0..255 values.
TRgb ExpectedFix(TRgb aRgb, float aFloor, float aScale, float aPower);
// The same on the unrounded colour of a limited-range sample.
TRgb ExpectedFixedRgb(int aY, int aU, int aV, bool aBt709, float aFloor, float aScale, float aPower);

// A frame with its own buffer.
struct TFrame {
  std::vector<std::uint8_t> Data;
  yrn::TyrnVideoFrameInfo Info;
};
struct TYuv {
  int Y;
  int U;
  int V;
};
// Frames of aWidth x aHeight whose 2 x 2 blocks take their sample from
// aPixel(x, y) (x, y even), in the layout of the format code.
using TPixelFn = std::function<TYuv(int aX, int aY)>;
TFrame MakeI420(int aWidth, int aHeight, const TPixelFn& aPixel, std::int64_t aSample = 1);
TFrame MakeNv12(int aWidth, int aHeight, const TPixelFn& aPixel, std::int64_t aSample = 1);
TFrame MakeBgrx(int aWidth, int aHeight, const std::function<TRgb(int, int)>& aPixel, std::int64_t aSample = 1);

// The first frame of a generated test video (written into a temporary
// folder, read back by the program's decoder) in its own buffer; no data
// when the video could not be written or read.
TFrame DecodedTestFrame(const yrn::TyrnTestVideoParams& aParams);
// The colour the quadrant aArea of a test video with Colours shows
// (BT.709 for frames of 720 rows or more), after the colour fix.
TRgb TestColourRgb(int aArea, bool aBt709, TqtnColourFix aFix = {});

// RGBA pixels, top row first.
TRgb At(const std::vector<std::uint8_t>& aPixels, int aWidth, int aX, int aY);
bool Near(TRgb aA, TRgb aB, int aTolerance);
std::string Text(TRgb aRgb);

// Hands over a texture the test made on the device's context.
class TFakeTextureSource final : public IqtnGlTextureSource {
 public:
  std::uint32_t OpenSharedTexture(std::uint64_t aHandle, std::int32_t aWidth, std::int32_t aHeight) override {
    fOpened = aHandle;
    fSize = {aWidth, aHeight};
    return fTexture;
  }
  void CloseSharedTexture(std::uint32_t aTexture) override { fClosed.push_back(aTexture); }
  std::uint32_t fTexture = 0;
  std::uint64_t fOpened = 0;
  std::pair<int, int> fSize;
  std::vector<std::uint32_t> fClosed;
};

// The bus without a relay thread.
class TTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TTestBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

class TGlRig {
 public:
  explicit TGlRig(TqtnGraphicsGl::TOptions aOptions = {});
  ~TGlRig();

  // A window of the engine (render thread stopped): aWidth x aHeight
  // logical pixels at aPixelRatio device pixels each.
  std::uint64_t AddWindow(std::uintptr_t aWindow, std::int32_t aWidth, std::int32_t aHeight,
                          double aPixelRatio = 1.0);
  // Starts the engine and begins its loop on this thread.
  void Begin();
  void Passes(int aCount);
  TqtnG3dContext& Context(std::uint64_t aHandle) { return *fEngine->ContextOf(aHandle); }
  // What a window shows (RGBA, top row first).
  std::vector<std::uint8_t> Pixels(std::uintptr_t aWindow);

  yrn::TyrnManualClock fClock;
  TTestBus fBus;
  TqtnSharedSession fSessions{fClock};
  std::shared_ptr<TqtnEglGlPlatform> fPlatform = std::make_shared<TqtnEglGlPlatform>();
  std::shared_ptr<TqtnGraphicsGl> fDevice;
  std::unique_ptr<TqtnG3dManager> fEngine;
};

// The device and the engine on their own render thread (as the program
// runs them) on a platform of the test's, with a fake player.
struct TThreadedRig {
  explicit TThreadedRig(std::shared_ptr<IqtnGlPlatform> aPlatform);
  TTestBus fBus;
  yrn::TyrnManualClock fClock;
  TqtnSharedSession fSessions{fClock};
  std::shared_ptr<TqtnGraphicsGl> fDevice;
  std::unique_ptr<TqtnG3dManager> fEngine;
};

}  // namespace qtn::test
