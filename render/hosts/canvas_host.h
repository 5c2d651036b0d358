// Host widgets: a QWidget that owns a TyrnRoot control tree and paints it
// through a canvas on QPainter (TyrnCanvasQt).
//
// The paint event makes the canvas lazily at the client size times the
// device pixel ratio, and again whenever the client size changes or Repaint
// was called; then it draws the tree into the canvas and paints the image
// onto the widget with no background fill, so the parent shows through.
// Subclasses get five hooks: CreateControls (once, right after the root is
// made), CreateResources (after every new canvas), ReleaseResources (before
// a canvas is replaced and when the host goes), PaintBehind and
// PaintControls (the tree's first and second paint passes).
//
// Two variants: TyrnControlD2DWinHandle runs only the hooks on a new canvas
// (its subclasses make and release their own resources);
// TyrnControlD2DDC also runs the tree's release and create passes and also
// makes a new canvas when the device pixel ratio changes.
//
// A canvas that cannot be made (EyrnCanvas) ends the paint without drawing;
// any other exception from a hook or pass ends that paint without drawing and
// is reported through yrnReportEventError ("TyrnControlD2D.Paint"): Qt event
// handlers never throw.
//
// A base destructor cannot reach an override: a subclass that overrides
// ReleaseResources calls DestroyTree() first thing in its own destructor.
//
// UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "render/qtcanvas/canvas_qt.h"
#include "render/toolkit/control.h"

namespace yrn {

class TyrnControlD2DWinBase : public QWidget {
  Q_OBJECT

 public:
  explicit TyrnControlD2DWinBase(QWidget* aParent = nullptr);
  ~TyrnControlD2DWinBase() override;

  // Batch changes: the host repaints when the outermost pair ends.
  void UpdateBegin();
  // Raises std::runtime_error "TyrnControlD2D.UpdateEnd: unmatched calls"
  // when no UpdateBegin is open (the counter is left alone).
  void UpdateEnd();
  // The next paint makes a new canvas (even at the same size); asks Qt for
  // a paint.
  virtual void Repaint();
  // Asks Qt for a paint of the whole control.
  void InvalidateBounds();

  TyrnRoot* Root() const { return fRoot.get(); }
  // The canvas of the last paint, or null.
  const std::shared_ptr<TyrnCanvasQt>& Canvas() const { return fCanvas; }
  // The client rectangle (DIPs) the canvas was made for.
  const TyrnRectF& CanvasRect() const { return fCanvasRect; }
  bool ResourcesCreated() const { return fResourcesCreated; }
  std::int32_t UpdateCount() const { return fUpdateCount; }

 protected:
  virtual void CreateControls() {}
  virtual void CreateResources() {}
  virtual void ReleaseResources() {}
  // The root's first paint pass (not called by the paint event).
  virtual void PaintBehind();
  // The root's second paint pass.
  virtual void PaintControls();
  // The device pixel ratio the canvas is made at.
  virtual double PixelRatio() const { return devicePixelRatioF(); }

  // Releases the resources when they were created and frees the tree; a
  // second call does nothing.
  void DestroyTree();

  // The paint-window operation of the variant; true when the canvas holds a
  // new picture.
  virtual bool PaintWindow() = 0;
  // Steps 2 and 3 of the paint-window operation: true when a new canvas was
  // made (aTreePasses: also the tree's release and create passes).
  bool EnsureCanvas(bool aForce, bool aTreePasses);

  void paintEvent(QPaintEvent* aEvent) override;

  std::shared_ptr<TyrnCanvasQt> fCanvas;
  bool fResourcesCreated = false;
  TyrnRectF fCanvasRect;
  std::unique_ptr<TyrnRoot> fRoot;
  std::int32_t fUpdateCount = 0;
};

// Canvas hooks only on a new canvas.
class TyrnControlD2DWinHandle : public TyrnControlD2DWinBase {
  Q_OBJECT

 public:
  using TyrnControlD2DWinBase::TyrnControlD2DWinBase;

 protected:
  bool PaintWindow() override;
};

// Also the tree's release and create passes; a new device pixel ratio makes
// a new canvas as a new size does.
class TyrnControlD2DDC : public TyrnControlD2DWinBase {
  Q_OBJECT

 public:
  using TyrnControlD2DWinBase::TyrnControlD2DWinBase;

 protected:
  bool PaintWindow() override;

 private:
  double fCanvasRatio = 0;
};

}  // namespace yrn
