/*
 * Hosts a control tree in a QWidget and paints it through an offscreen canvas. Each paint event
 * calls the variant's PaintWindow, which uses EnsureCanvas to rebuild the canvas when needed, then
 * draws the tree and copies the canvas image onto the widget. The host makes its resources on each
 * new canvas and releases them before the canvas is replaced. UpdateBegin and UpdateEnd share a
 * counter that delays Repaint until the outermost pair closes. A failed paint leaves the widget
 * undrawn; the next paint tries again.
 */
#include "render/hosts/canvas_host.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "support/events/event.h"

namespace yrn {

TyrnControlD2DWinBase::TyrnControlD2DWinBase(QWidget* aParent) : QWidget(aParent) {
  // The parent shows through: no background of our own.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TyrnControlD2DWinBase::~TyrnControlD2DWinBase() { DestroyTree(); }

void TyrnControlD2DWinBase::DestroyTree() {
  // The flag is cleared before the hook runs, so a second DestroyTree (for example from the base
  // destructor after a subclass already called it) releases nothing again; fCanvas is still set,
  // so ReleaseResources can still use Canvas().
  if (fResourcesCreated) {
    fResourcesCreated = false;
    ReleaseResources();
  }
  fRoot.reset();
}

void TyrnControlD2DWinBase::UpdateBegin() { ++fUpdateCount; }

void TyrnControlD2DWinBase::UpdateEnd() {
  // The check comes before the decrement, so an unmatched call leaves the counter at 0 rather than
  // making it negative.
  if (fUpdateCount <= 0) throw std::runtime_error("TyrnControlD2D.UpdateEnd: unmatched calls");
  --fUpdateCount;
  if (fUpdateCount == 0) Repaint();
}

void TyrnControlD2DWinBase::Repaint() {
  // A zero width can never match the client width, so the next EnsureCanvas sees a size change and
  // makes a new canvas even at the same size.
  fCanvasRect.SetWidth(0);
  update();
}

void TyrnControlD2DWinBase::InvalidateBounds() { update(); }

void TyrnControlD2DWinBase::PaintBehind() {
  if (fRoot) fRoot->PaintBehindTree();
}

void TyrnControlD2DWinBase::PaintControls() {
  if (fRoot) fRoot->PaintTree();
}

bool TyrnControlD2DWinBase::EnsureCanvas(bool aForce, bool aTreePasses) {
  const TyrnRectF client = TyrnRectF::Create(0, 0, static_cast<float>(width()),
                                             static_cast<float>(height()));
  // For example, at 100 x 60 with an existing 100 x 60 canvas and no force, the canvas, resources
  // and layout are all kept as they are.
  if (!aForce && fCanvas && client.Width() == fCanvasRect.Width() &&
      client.Height() == fCanvasRect.Height()) {
    return false;
  }
  // Resources are released while the old canvas still exists, because the release hooks need the
  // canvas that made the handles.
  if (fResourcesCreated) {
    fResourcesCreated = false;
    if (aTreePasses && fRoot) fRoot->ReleaseResourcesTree();
    ReleaseResources();
  }
  const double ratio = PixelRatio();
  // If the constructor below throws, fCanvas stays null and fCanvasRect keeps its old value, so
  // the next paint also sees a mismatch and tries again.
  fCanvas.reset();
  // Raises EyrnCanvas for an empty client area: the paint then draws nothing
  // and the next one tries again.
  fCanvas = std::make_shared<TyrnCanvasQt>(
      static_cast<std::int32_t>(std::lround(client.Width() * ratio)),
      static_cast<std::int32_t>(std::lround(client.Height() * ratio)), ratio);
  // The rectangle is in DIPs while the image is in device pixels: at 100 x 60 with ratio 2, the
  // image is 200 x 120 and the rectangle stays 100 x 60.
  fCanvasRect = client;
  bool isNew = false;
  if (!fRoot) {
    fRoot = std::make_unique<TyrnRoot>();
    isNew = true;
  }
  fRoot->SetCanvas(fCanvas);
  fRoot->SetRect(fCanvasRect);
  // CreateControls runs only for the first root; later canvases reuse the same tree and only lay
  // it out again.
  if (isNew) CreateControls();
  fRoot->AlignControls();
  if (!fResourcesCreated) {
    fResourcesCreated = true;
    CreateResources();
    if (aTreePasses) fRoot->CreateResourcesTree();
  }
  return true;
}

bool TyrnControlD2DWinHandle::PaintWindow() {
  EnsureCanvas(false, false);
  fCanvas->BeginDraw();
  PaintControls();
  fCanvas->EndDraw();
  return true;
}

bool TyrnControlD2DDC::PaintWindow() {
  const double ratio = PixelRatio();
  // fCanvasRatio starts at 0, so the first paint forces a canvas. The ratio is stored only when a
  // canvas was really made, so a failed attempt forces another one next time.
  if (EnsureCanvas(ratio != fCanvasRatio, true)) fCanvasRatio = ratio;
  fCanvas->BeginDraw();
  PaintControls();
  fCanvas->EndDraw();
  return true;
}

void TyrnControlD2DWinBase::paintEvent(QPaintEvent* /*aEvent*/) {
  bool drawn = false;
  try {
    drawn = PaintWindow();
  } catch (const EyrnCanvas&) {
    // Nothing to draw on this time (an empty client area).
    fCanvas.reset();
  } catch (...) {
    // Closes any draw left open by the failed hook; drawn stays false, so the widget shows nothing
    // from this paint, while the kept canvas lets the next paint reuse it.
    if (fCanvas) fCanvas->EndDraw();
    yrnReportEventError("TyrnControlD2D.Paint", std::current_exception());
  }
  if (!drawn || !fCanvas) return;
  QPainter painter(this);
  // SourceOver blends the canvas over whatever the parent already painted, which pairs with the
  // constructor turning off the background fill.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.drawImage(QPointF(0, 0), fCanvas->Image());
}

}  // namespace yrn
