/*
 * Builds video frames by hand in I420, NV12 and BGRX layouts, each in a buffer the frame owns, and
 * works out the RGB that a limited-range YUV sample should become under BT.601 or BT.709, with or
 * without the floor, scale and power fix. DecodedTestFrame writes a test clip, decodes its first
 * frame and copies it out. TGlRig owns an EGL platform, a GL device and an engine without its own
 * thread: add windows, call Begin, run Passes, then read a window with Pixels. TThreadedRig builds
 * the same engine on a platform the test supplies and leaves the engine's own settings for
 * threading and the clock.
 */
#include "render/gl/tests/gl_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "render/engine/testing/fake_rlv_player.h"
#include "render/video/video_frame_extractor.h"

namespace qtn::test {

namespace {

// Gives unrounded channels clamped to 0..1; green is solved from y = kr·r + kg·g + kb·b. Example:
// (180, 128, 128) gives y = 164 / 219 ≈ 0.7489 and pb = pr = 0, so all three channels are 0.7489.
void UnitRgb(int aY, int aU, int aV, bool aBt709, double aRgb[3]) {
  const double kr = aBt709 ? 0.2126 : 0.299;
  const double kb = aBt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double y = (aY - 16) / 219.0;
  const double pb = (aU - 128) / 224.0;
  const double pr = (aV - 128) / 224.0;
  aRgb[0] = y + 2 * (1 - kr) * pr;
  aRgb[2] = y + 2 * (1 - kb) * pb;
  aRgb[1] = (y - kr * aRgb[0] - kb * aRgb[2]) / kg;
  for (int i = 0; i < 3; ++i) aRgb[i] = std::clamp(aRgb[i], 0.0, 1.0);
}

}  // namespace

// Applies the fix before rounding, so bytes are rounded only once. Example: grey 0.7489 with floor
// 0.3, scale 1 and power 1 gives 0.4489 × 255 ≈ 114.5, which rounds to 114.
TRgb ExpectedFixedRgb(int aY, int aU, int aV, bool aBt709, float aFloor, float aScale, float aPower) {
  double lRgb[3];
  UnitRgb(aY, aU, aV, aBt709, lRgb);
  int lOut[3];
  for (int i = 0; i < 3; ++i)
    lOut[i] = static_cast<int>(std::lround(std::pow(std::clamp((lRgb[i] - aFloor) * aScale, 0.0, 1.0), aPower) * 255.0));
  return TRgb{lOut[0], lOut[1], lOut[2]};
}

// Uses the same arithmetic as UnitRgb, but rounds each channel to a byte. Grey (180, 128, 128)
// gives 0.7489 × 255 ≈ 191, and (16, 128, 128) gives 0.
TRgb ExpectedRgb(int aY, int aU, int aV, bool aBt709) {
  const double kr = aBt709 ? 0.2126 : 0.299;
  const double kb = aBt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double y = (aY - 16) / 219.0;
  const double pb = (aU - 128) / 224.0;
  const double pr = (aV - 128) / 224.0;
  const double r = y + 2 * (1 - kr) * pr;
  const double b = y + 2 * (1 - kb) * pb;
  const double g = (y - kr * r - kb * b) / kg;
  auto lByte = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
  return TRgb{lByte(r), lByte(g), lByte(b)};
}

// Works on bytes that are already rounded. With floor 0.1, scale 1.5 and power 2, a value of 200
// maps to (0.784 − 0.1) × 1.5 ≈ 1.03, which clamps to 255; a value of 50 maps to 0.144² × 255 ≈ 5.
TRgb ExpectedFix(TRgb aRgb, float aFloor, float aScale, float aPower) {
  auto lFix = [&](int c) {
    const double v = std::clamp((c / 255.0 - aFloor) * aScale, 0.0, 1.0);
    return static_cast<int>(std::lround(std::pow(v, aPower) * 255.0));
  };
  return TRgb{lFix(aRgb.R), lFix(aRgb.G), lFix(aRgb.B)};
}

namespace {

// Both read counters are set to aSample, so frames built with different samples count as different
// frames. Each frame also gets its own fresh lock.
yrn::TyrnVideoFrameInfo Info(int aWidth, int aHeight, std::uint8_t aFormat, std::int64_t aSample) {
  yrn::TyrnVideoFrameInfo lInfo;
  lInfo.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
  lInfo.Width = aWidth;
  lInfo.Height = aHeight;
  lInfo.FrameFormat = aFormat;
  lInfo.Open = true;
  lInfo.SamplesRead = aSample;
  lInfo.SamplesRead2 = aSample;
  lInfo.LastSampleTime = aSample * 333667;
  return lInfo;
}

}  // namespace

TFrame MakeI420(int aWidth, int aHeight, const TPixelFn& aPixel, std::int64_t aSample) {
  TFrame lFrame;
  const int w2 = aWidth / 2;
  const int h2 = aHeight / 2;
  // Holds the Y plane, then U, then V, with each chroma plane (w/2)·(h/2); 64×32 needs 2048 + 2 ×
  // 512 = 3072 bytes. At width 63, w2 is 31, so the last column has no chroma of its own.
  lFrame.Data.resize(static_cast<std::size_t>(aWidth * aHeight + 2 * w2 * h2));
  std::uint8_t* lU = lFrame.Data.data() + aWidth * aHeight;
  std::uint8_t* lV = lU + w2 * h2;
  // Luma takes the sample at the even corner of its 2×2 block, so it matches the chroma that is
  // taken from the same point.
  for (int y = 0; y < aHeight; ++y)
    for (int x = 0; x < aWidth; ++x) lFrame.Data[static_cast<std::size_t>(y * aWidth + x)] =
        static_cast<std::uint8_t>(aPixel(x & ~1, y & ~1).Y);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      const TYuv s = aPixel(2 * x, 2 * y);
      lU[y * w2 + x] = static_cast<std::uint8_t>(s.U);
      lV[y * w2 + x] = static_cast<std::uint8_t>(s.V);
    }
  lFrame.Info = Info(aWidth, aHeight, 2, aSample);
  lFrame.Info.FrameData = lFrame.Data.data();
  return lFrame;
}

TFrame MakeNv12(int aWidth, int aHeight, const TPixelFn& aPixel, std::int64_t aSample) {
  TFrame lFrame;
  // After the luma come h/2 rows of interleaved U and V with a stride of aWidth. At width 63, each
  // row holds 31 pairs and its last byte stays zero.
  lFrame.Data.resize(static_cast<std::size_t>(aWidth * aHeight + aWidth * (aHeight / 2)));
  for (int y = 0; y < aHeight; ++y)
    for (int x = 0; x < aWidth; ++x) lFrame.Data[static_cast<std::size_t>(y * aWidth + x)] =
        static_cast<std::uint8_t>(aPixel(x & ~1, y & ~1).Y);
  std::uint8_t* lUv = lFrame.Data.data() + aWidth * aHeight;
  for (int y = 0; y < aHeight / 2; ++y)
    for (int x = 0; x < aWidth / 2; ++x) {
      const TYuv s = aPixel(2 * x, 2 * y);
      lUv[y * aWidth + 2 * x] = static_cast<std::uint8_t>(s.U);
      lUv[y * aWidth + 2 * x + 1] = static_cast<std::uint8_t>(s.V);
    }
  lFrame.Info = Info(aWidth, aHeight, 5, aSample);
  lFrame.Info.FrameData = lFrame.Data.data();
  return lFrame;
}

TFrame MakeBgrx(int aWidth, int aHeight, const std::function<TRgb(int, int)>& aPixel, std::int64_t aSample) {
  TFrame lFrame;
  lFrame.Data.resize(static_cast<std::size_t>(aWidth * aHeight * 4));
  for (int y = 0; y < aHeight; ++y)
    for (int x = 0; x < aWidth; ++x) {
      const TRgb c = aPixel(x, y);
      std::uint8_t* p = lFrame.Data.data() + (y * aWidth + x) * 4;
      p[0] = static_cast<std::uint8_t>(c.B);
      p[1] = static_cast<std::uint8_t>(c.G);
      p[2] = static_cast<std::uint8_t>(c.R);
      p[3] = 0;  // X: not alpha
    }
  lFrame.Info = Info(aWidth, aHeight, 1, aSample);
  lFrame.Info.FrameData = lFrame.Data.data();
  return lFrame;
}

TFrame DecodedTestFrame(const yrn::TyrnTestVideoParams& aParams) {
  // The process id plus a counter gives each call its own folder, whether across processes or
  // across calls.
  static std::atomic<int> sCount{0};
  const std::string lDir =
      ::testing::TempDir() + "zelvo_gl_frame_" + std::to_string(getpid()) + "_" + std::to_string(++sCount);
  std::filesystem::create_directories(lDir);
  TFrame lFrame;
  try {
    yrn::yrnWriteTestVideo(lDir + "/clip.mp4", aParams);
    yrn::TyrnVideoFrameExtractor lDecoder;
    // If any step fails, the frame keeps no data, but Close and Shutdown still run.
    if (lDecoder.Startup() && lDecoder.Open(lDir + "/clip.mp4", false) && lDecoder.ReadSample(0, true)) {
      const yrn::TyrnVideoFrameInfo& lInfo = lDecoder.FrameInfo();
      // Copies the packed frame, then points FrameData at the copy and gives it its own lock, so
      // the frame no longer depends on the decoder's buffer or lock.
      const std::size_t lSize = yrn::yrnPackedFrameSize(lInfo.FrameFormat, lInfo.Width, lInfo.Height);
      lFrame.Data.assign(lInfo.FrameData, lInfo.FrameData + lSize);
      lFrame.Info = lInfo;
      lFrame.Info.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
      lFrame.Info.FrameData = lFrame.Data.data();
    }
    lDecoder.Close();
    lDecoder.Shutdown();
  } catch (const std::exception& aError) {
    // An exception counts as a non-fatal test failure; the empty frame is returned and the folder
    // is still removed.
    ADD_FAILURE() << aError.what();
  }
  std::filesystem::remove_all(lDir);
  return lFrame;
}

TRgb TestColourRgb(int aArea, bool aBt709, TqtnColourFix aFix) {
  // aArea indexes yrnTestColours directly.
  const yrn::TyrnTestColour& c = yrn::yrnTestColours[aArea];
  return ExpectedFixedRgb(c.Y, c.U, c.V, aBt709, aFix.Floor, aFix.Scale, aFix.Power);
}

TRgb At(const std::vector<std::uint8_t>& aPixels, int aWidth, int aX, int aY) {
  const std::size_t i = static_cast<std::size_t>(aY * aWidth + aX) * 4;
  // Returns (-1, -1, -1) past the end of the buffer; Near then fails against any colour in 0..255
  // at the tolerances the tests use.
  if (i + 3 >= aPixels.size()) return TRgb{-1, -1, -1};
  return TRgb{aPixels[i], aPixels[i + 1], aPixels[i + 2]};
}

// The tolerance is checked per channel and is inclusive.
bool Near(TRgb aA, TRgb aB, int aTolerance) {
  return std::abs(aA.R - aB.R) <= aTolerance && std::abs(aA.G - aB.G) <= aTolerance &&
         std::abs(aA.B - aB.B) <= aTolerance;
}

std::string Text(TRgb aRgb) {
  std::ostringstream lText;
  lText << "(" << aRgb.R << ", " << aRgb.G << ", " << aRgb.B << ")";
  return lText.str();
}

TGlRig::TGlRig(TqtnGraphicsGl::TOptions aOptions) {
  // The device is given the rig's platform, so Pixels reads surfaces from the platform the device
  // draws on.
  aOptions.fPlatform = fPlatform;
  fDevice = std::make_shared<TqtnGraphicsGl>(std::move(aOptions));
  TqtnG3dManager::TOptions lOptions;
  lOptions.fDevice = fDevice;
  lOptions.fPlayer = std::make_shared<TqtnFakeRlvPlayer>();
  lOptions.fServer = &fBus;
  lOptions.fClock = &fClock;
  lOptions.fSessions = &fSessions;
  // Without a thread, the test drives the engine through RunBegin and RunStep. Its sleeps only
  // advance the manual clock, so they take no real time.
  lOptions.fStartThread = false;
  lOptions.fSleep = [this](unsigned aMs) { fClock.AdvanceMilliseconds(aMs); };
  fEngine = std::make_unique<TqtnG3dManager>(std::move(lOptions));
  fSessions.NewSession();
}

// The engine goes first, while the bus, clock and sessions it holds pointers to still exist.
TGlRig::~TGlRig() { fEngine.reset(); }

std::uint64_t TGlRig::AddWindow(std::uintptr_t aWindow, std::int32_t aWidth, std::int32_t aHeight,
                                double aPixelRatio) {
  return fEngine->AddContext(aWindow, aWidth, aHeight, aPixelRatio);
}

// Start(0) comes before RunBegin; Passes then runs one RunStep per count.
void TGlRig::Begin() {
  fEngine->Start(0);
  fEngine->RunBegin();
}

void TGlRig::Passes(int aCount) {
  for (int i = 0; i < aCount; ++i) fEngine->RunStep();
}

std::vector<std::uint8_t> TGlRig::Pixels(std::uintptr_t aWindow) {
  TqtnGlFboSurface* lSurface = fPlatform->Surface(aWindow);
  // Returns an empty vector when the window has no surface or the context cannot be made current.
  if (!lSurface || !fPlatform->MakeCurrent()) return {};
  return lSurface->ReadPixels();
}

TThreadedRig::TThreadedRig(std::shared_ptr<IqtnGlPlatform> aPlatform)
    : fDevice(std::make_shared<TqtnGraphicsGl>(TqtnGraphicsGl::TOptions{std::move(aPlatform), nullptr, {}, {}, {}})) {
  fSessions.NewSession();
  TqtnG3dManager::TOptions lOptions;
  lOptions.fDevice = fDevice;
  lOptions.fPlayer = std::make_shared<TqtnFakeRlvPlayer>();
  lOptions.fServer = &fBus;
  lOptions.fSessions = &fSessions;
  // The first frame compiles the programs on llvmpipe: a pass may take long.
  lOptions.fStallLimit = std::chrono::seconds(90);
  fEngine = std::make_unique<TqtnG3dManager>(std::move(lOptions));
}

}  // namespace qtn::test
