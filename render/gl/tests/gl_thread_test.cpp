// The GL device on its render thread (EGL surfaceless): the context is
// made, used and destroyed there while the UI thread adds windows, installs
// presenters and resizes one window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_presenter.h"
#include "render/gl/tests/gl_test_support.h"

namespace qtn::test {
namespace {

// Paints a band and counts its frames; remembers the size it last saw.
class TCountingPresenter final : public TqtnG3dPresenter {
 public:
  explicit TCountingPresenter(std::atomic<int>& aFrames, std::atomic<int>& aWidth)
      : TqtnG3dPresenter(TqtnOverlayLayoutRec{}), fFrames(aFrames), fWidth(aWidth) {}
  void CreateResources() override { fBrush = CreateSolidBrush(yrn::TyrnColorF::Create(1, 0, 0, 1)); }
  void ReleaseResources() override { ReleaseResource(fBrush); }
  void PaintBehind() override {}
  void PaintFrame() override {
    FillRect(yrn::TyrnRectF::Create(0, 0, static_cast<float>(GetWidth()), 10), fBrush);
    fWidth = GetWidth();
    ++fFrames;
  }

 private:
  std::atomic<int>& fFrames;
  std::atomic<int>& fWidth;
  yrn::TyrnCanvasHandle fBrush = 0;
};

bool WaitFor(const std::function<bool()>& aDone) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(90);  // watchdog
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > lEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(GlThreadTest, TwoWindowsOnTheRenderThreadAndAResizeFromTheUiThread) {
  auto lPlatform = std::make_shared<TqtnEglGlPlatform>();
  TThreadedRig lRig(lPlatform);
  TqtnG3dManager& lEngine = *lRig.fEngine;
  const std::shared_ptr<TqtnGraphicsGl>& lDevice = lRig.fDevice;
  const std::uint64_t lA = lEngine.AddContext(61, 160, 90);
  const std::uint64_t lB = lEngine.AddContext(62, 160, 90);
  lEngine.Start(0);
  ASSERT_EQ(lEngine.State(), qtnG3dStateRendering);
  std::atomic<int> lFramesA{0}, lFramesB{0}, lWidthA{0}, lWidthB{0};
  lEngine.SetPresenter(lA, TqtnOverlayLayoutRec{}, [&](const TqtnOverlayLayoutRec&) {
    return std::make_shared<TCountingPresenter>(lFramesA, lWidthA);
  });
  lEngine.SetPresenter(lB, TqtnOverlayLayoutRec{}, [&](const TqtnOverlayLayoutRec&) {
    return std::make_shared<TCountingPresenter>(lFramesB, lWidthB);
  });
  ASSERT_TRUE(WaitFor([&] { return lFramesA > 3 && lFramesB > 3; }))
      << lFramesA << "/" << lFramesB << " " << lDevice->LastError();
  EXPECT_EQ(lDevice->ProgramCount(), qtnGlProgramCount);
  lEngine.ResizeContext(lB, 120, 60);
  ASSERT_TRUE(WaitFor([&] { return lWidthB == 120; }));
  const int lNow = lFramesA;
  const int lSwapsA = lPlatform->Surface(61)->SwapCount();
  ASSERT_TRUE(WaitFor([&] { return lFramesA > lNow + 3; }));
  EXPECT_EQ(lWidthA, 160);
  EXPECT_EQ(lEngine.State(), qtnG3dStateRendering) << lDevice->LastError();
  // Window A was presented, and its unchanged frames were not presented
  // again.
  EXPECT_GE(lSwapsA, 1);
  EXPECT_EQ(lPlatform->Surface(61)->SwapCount(), lSwapsA);
  lEngine.Stop();
  EXPECT_FALSE(lPlatform->Created());
  EXPECT_EQ(lDevice->ProgramCount(), 0);
}

}  // namespace
}  // namespace qtn::test
