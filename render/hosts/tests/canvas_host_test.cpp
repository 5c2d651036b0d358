/*
 * Tests both host variants for when the hooks run, for batched repaints, for the pixels that grab
 * and render produce, for recovery after a failed paint, and for the variant-only behaviour around
 * the pixel ratio and the tree passes. CountingHost paints a blue fill with a red box and counts
 * its hooks into a Counts record owned by the test. TreeHost and PassCounter check that the tree's
 * own create and release passes run only for TyrnControlD2DDC.
 */
#include "render/hosts/canvas_host.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include "render/toolkit/text_elements.h"
#include "support/events/event.h"

namespace yrn {
namespace {

// Owned by the test, outside the host's scope, so the release counted by the host's destructor can
// still be checked after the host is gone.
struct Counts {
  int Controls = 0;
  int Created = 0;
  int Released = 0;
};

// A host with a blue background over its whole area and a red 20 x 20 box
// at (10, 10); its hooks count into a record that outlives it.
template <class TBase>
class CountingHost : public TBase {
 public:
  explicit CountingHost(Counts& aCounts) : fCounts(aCounts) { this->resize(100, 60); }
  // Calls DestroyTree while the overrides still exist; the base destructor's later call then finds
  // nothing to release.
  ~CountingHost() override { this->DestroyTree(); }
  double fRatio = 1.0;
  bool fThrow = false;

 protected:
  void CreateControls() override {
    ++fCounts.Controls;
    fBack = new TyrnBackgroundWithBrush(this->Root());
    fBack->SetAlign(yrnAlignFill);
    fBox = new TyrnBackgroundWithBrush(this->Root());
    // With the box at left 10, top 10, right 30, bottom 30 it covers pixels 10..29, so (20, 20) is
    // red and (9, 20) shows the blue fill.
    fBox->SetRect({10, 10, 30, 30});
  }
  void CreateResources() override {
    ++fCounts.Created;
    fBlue = this->Canvas()->CreateSolidBrush(TyrnColorF::Create(0, 0, 1, 1));
    fRed = this->Canvas()->CreateSolidBrush(TyrnColorF::Create(1, 0, 0, 1));
    fBack->SetBrush(fBlue);
    fBox->SetBrush(fRed);
  }
  void ReleaseResources() override {
    ++fCounts.Released;
    this->Canvas()->ReleaseResource(fBlue);
    this->Canvas()->ReleaseResource(fRed);
  }
  void PaintControls() override {
    // Throws inside PaintWindow, after BeginDraw and after the resources exist, so the test
    // exercises the paint event's catch-all path.
    if (fThrow) throw std::runtime_error("CountingHost.PaintControls: failed");
    TBase::PaintControls();
  }
  double PixelRatio() const override { return fRatio; }

 private:
  Counts& fCounts;
  TyrnBackgroundWithBrush* fBack = nullptr;
  TyrnBackgroundWithBrush* fBox = nullptr;
  TyrnCanvasHandle fBlue = 0;
  TyrnCanvasHandle fRed = 0;
};

template <class T>
class CanvasHost : public ::testing::Test {};
using Variants = ::testing::Types<TyrnControlD2DWinHandle, TyrnControlD2DDC>;
TYPED_TEST_SUITE(CanvasHost, Variants);

void ExpectCounts(const Counts& aCounts, int aControls, int aCreated, int aReleased) {
  EXPECT_EQ(aCounts.Controls, aControls);
  EXPECT_EQ(aCounts.Created, aCreated);
  EXPECT_EQ(aCounts.Released, aReleased);
}

// Each new canvas adds one release of the old resources and one creation of new ones. A same-size
// paint adds nothing, and Repaint adds a pair even at an unchanged size.
TYPED_TEST(CanvasHost, HooksRunOnTheFirstPaintAndOnEverySizeChange) {
  Counts counts;
  {
    CountingHost<TypeParam> host(counts);
    host.grab();
    ExpectCounts(counts, 1, 1, 0);
    host.grab();
    ExpectCounts(counts, 1, 1, 0);
    host.resize(100, 70);  // height only
    host.grab();
    // Changing the height alone counts as a size change: one release of the 100 x 60 resources,
    // then a new creation.
    ExpectCounts(counts, 1, 2, 1);
    host.resize(90, 70);  // width only
    host.grab();
    ExpectCounts(counts, 1, 3, 2);
    host.Repaint();  // same size, new canvas
    host.grab();
    ExpectCounts(counts, 1, 4, 3);
    EXPECT_EQ(host.CanvasRect(), TyrnRectF::Create(0, 0, 90, 70));
    EXPECT_EQ(host.Root()->GetRect(), TyrnRectF::Create(0, 0, 90, 70));
  }
  // Four creations are balanced by three releases on replacement and one on destruction.
  ExpectCounts(counts, 1, 4, 4);  // released on destruction
}

TYPED_TEST(CanvasHost, ANeverPaintedHostCallsNoHook) {
  Counts counts;
  { CountingHost<TypeParam> host(counts); }
  // The root and resources are made only by the first paint, so destroying an unpainted host calls
  // no hook.
  ExpectCounts(counts, 0, 0, 0);
}

TYPED_TEST(CanvasHost, UpdatePairsRepaintWhenTheOutermostEnds) {
  Counts counts;
  CountingHost<TypeParam> host(counts);
  host.grab();
  host.UpdateBegin();
  host.UpdateBegin();
  host.UpdateEnd();
  EXPECT_EQ(host.CanvasRect().Width(), 100);  // no repaint yet
  host.UpdateEnd();
  // A CanvasRect width of 0 is the mark Repaint leaves so that the next paint rebuilds the canvas.
  EXPECT_EQ(host.CanvasRect().Width(), 0);  // the next paint makes a new canvas
  try {
    host.UpdateEnd();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TyrnControlD2D.UpdateEnd: unmatched calls");
  }
  // The unmatched call threw without touching the counter.
  EXPECT_EQ(host.UpdateCount(), 0);
  host.grab();
  // The paint after Repaint makes a second canvas: one more creation and one release.
  ExpectCounts(counts, 1, 2, 1);
}

TYPED_TEST(CanvasHost, GrabAndRenderShowTheTree) {
  Counts counts;
  CountingHost<TypeParam> host(counts);
  const QImage grabbed = host.grab().toImage();
  EXPECT_EQ(grabbed.pixel(20, 20), qRgb(255, 0, 0));
  EXPECT_EQ(grabbed.pixel(50, 40), qRgb(0, 0, 255));
  EXPECT_EQ(grabbed.pixel(9, 20), qRgb(0, 0, 255));
  // How the ride list paints its row templates: render into an image.
  QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    host.render(&painter, QPoint(20, 20));
  }
  // The image is rendered at offset (20, 20), so image (40, 40) is host (20, 20), which is the red
  // box.
  EXPECT_EQ(image.pixel(40, 40), qRgba(255, 0, 0, 255));
  EXPECT_EQ(image.pixel(70, 60), qRgba(0, 0, 255, 255));
  // Image (10, 10) lies outside the host's area, so it keeps the transparent fill.
  EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
}

TYPED_TEST(CanvasHost, AnExceptionEndsThePaintWithoutDrawingAndIsReported) {
  static int reports = 0;
  static std::string where;
  reports = 0;
  // The hook lambda captures nothing, so it records its calls in the static variables above.
  yrnSetEventErrorHook([](const char* aWhere, std::exception_ptr) {
    ++reports;
    where = aWhere;
  });
  Counts counts;
  CountingHost<TypeParam> host(counts);
  host.fThrow = true;
  QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    host.render(&painter);
  }
  // Host (20, 20) through the failed paint
  EXPECT_NE(image.pixel(20, 20), qRgba(255, 0, 0, 255));  // at most the window's background
  EXPECT_NE(image.pixel(50, 40), qRgba(0, 0, 255, 255));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(where, "TyrnControlD2D.Paint");
  host.fThrow = false;
  // The failure did not stick: the next paint reuses the canvas and draws the box.
  EXPECT_EQ(host.grab().toImage().pixel(20, 20), qRgb(255, 0, 0));
  yrnSetEventErrorHook(nullptr);
}

// Passes 2.0 through the PixelRatio override so the ratio can change without a real screen.
TEST(CanvasHostDC, ANewPixelRatioMakesANewCanvas) {
  Counts counts;
  CountingHost<TyrnControlD2DDC> host(counts);
  host.grab();
  ExpectCounts(counts, 1, 1, 0);
  EXPECT_EQ(host.Canvas()->Image().width(), 100);
  host.fRatio = 2.0;
  host.grab();
  ExpectCounts(counts, 1, 2, 1);
  // At ratio 2 the image is 200 device pixels wide while the canvas still reports 100 DIPs.
  EXPECT_EQ(host.Canvas()->Image().width(), 200);
  EXPECT_EQ(host.Canvas()->GetWidth(), 100);
  host.grab();
  // The same ratio and size again make no new canvas.
  ExpectCounts(counts, 1, 2, 1);
}

TEST(CanvasHostWinHandle, APixelRatioAloneDoesNotMakeANewCanvas) {
  Counts counts;
  CountingHost<TyrnControlD2DWinHandle> host(counts);
  host.grab();
  host.fRatio = 2.0;
  host.grab();
  // WinHandle never forces a canvas, and an unchanged size keeps the old one, so the counts stay
  // at one creation.
  ExpectCounts(counts, 1, 1, 0);
}

// A tree control that counts its create and release hooks.
class PassCounter : public TyrnControl {
 public:
  using TyrnControl::TyrnControl;
  int fCreated = 0;
  int fReleased = 0;
  void CreateResources() override { ++fCreated; }
  void ReleaseResources() override { ++fReleased; }
};

template <class TBase>
class TreeHost : public TBase {
 public:
  TreeHost() { this->resize(50, 40); }
  ~TreeHost() override { this->DestroyTree(); }
  PassCounter* fCounter = nullptr;

 protected:
  void CreateControls() override { fCounter = new PassCounter(this->Root()); }
};

// The DC variant runs the tree's create pass on each new canvas and its release pass before each
// replacement; the WinHandle variant never calls either on the tree.
TEST(CanvasHostPasses, OnlyTheDeviceContextVariantRunsTheTreePasses) {
  TreeHost<TyrnControlD2DDC> dc;
  dc.grab();
  EXPECT_EQ(dc.fCounter->fCreated, 1);
  EXPECT_EQ(dc.fCounter->fReleased, 0);
  dc.resize(50, 41);
  dc.grab();
  EXPECT_EQ(dc.fCounter->fCreated, 2);
  EXPECT_EQ(dc.fCounter->fReleased, 1);

  TreeHost<TyrnControlD2DWinHandle> handle;
  handle.grab();
  handle.resize(50, 41);
  handle.grab();
  EXPECT_EQ(handle.fCounter->fCreated, 0);
  EXPECT_EQ(handle.fCounter->fReleased, 0);
}

// A 0 x 0 client makes canvas creation raise EyrnCanvas, so the paint leaves Canvas() null; after
// a resize the next paint builds everything.
TEST(CanvasHostEmpty, AnEmptyHostDrawsNothingAndTriesAgainLater) {
  Counts counts;
  CountingHost<TyrnControlD2DWinHandle> host(counts);
  host.resize(0, 0);
  QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    host.render(&painter);
  }
  EXPECT_EQ(host.Canvas(), nullptr);
  host.resize(100, 60);
  EXPECT_EQ(host.grab().toImage().pixel(20, 20), qRgb(255, 0, 0));
}

}  // namespace
}  // namespace yrn
