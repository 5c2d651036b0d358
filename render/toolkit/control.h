// The retained-mode toolkit: a tree of TyrnControl nodes topped by a
// TyrnRoot that holds the canvas. The tree is laid out in float pixels,
// builds its canvas resources in a create pass, releases them in a release
// pass and draws in two paint passes (PaintBehindTree for content that
// changes rarely, PaintTree every frame). Paint elements (TyrnUiPaintElement)
// are drawable parts that live from a create pass to the next release pass.
//
// Host order: TyrnRoot::SetCanvas and SetRect; AlignControls and
// CreateResourcesTree on the root; PaintTree between the canvas's BeginDraw
// and EndDraw; ReleaseResourcesTree before the canvas is replaced; align
// again after a size change. InvalidateResources makes the next PaintTree of
// that control release and re-create its subtree's resources and repaint its
// first pass.
//
// Ownership: a control made with a parent appends itself to the parent's
// children, and the parent deletes it (make children with new). A control
// without parent belongs to whoever made it. Elements belong to their owner
// and are deleted by its release pass. Deleting a child directly takes it out
// of its parent's list.
//
// Every pass does nothing when the tree gives no canvas. Exceptions from
// hooks pass to the caller of the pass. A tree belongs to the thread of its
// canvas and has no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/canvas/canvas.h"

namespace yrn {

class TyrnUiPaintElement;

// Align kinds (the table in AlignControls).
enum : std::uint8_t {
  yrnAlignNone = 0,
  yrnAlignCenter = 1,
  yrnAlignClient = 2,
  yrnAlignFill = 3,
  yrnAlignLeft = 4,
  yrnAlignRight = 5,
  yrnAlignTop = 6,
  yrnAlignBottom = 7,
  yrnAlignFirstLeft = 8,
  yrnAlignFirstRight = 9,
  yrnAlignFirstTop = 10,
  yrnAlignFirstBottom = 11
};

// Layout modes.
enum : std::uint8_t { yrnLayoutDock = 0, yrnLayoutGrid = 1 };

class TyrnControl {
 public:
  // Zero rectangle, align 0, dock layout, margin 0; appends itself to the
  // parent (which then owns it).
  explicit TyrnControl(TyrnControl* aParent, bool aPaintBehind = false);
  virtual ~TyrnControl();
  TyrnControl(const TyrnControl&) = delete;
  TyrnControl& operator=(const TyrnControl&) = delete;

  // The canvas: asks the parent (none without one).
  virtual TyrnCanvasRef GetCanvas() const;
  // Hook of the create pass, after the children and before the elements
  // build theirs; controls that use paint elements make them here.
  virtual void ResourcesCreated() {}
  // Hook called first in the create pass.
  virtual void CreateResources() {}
  // Hook called last in the release pass.
  virtual void ReleaseResources() {}
  // Own drawing in the first and in the second paint pass.
  virtual void PaintBehind() {}
  virtual void PaintInFront() {}
  // Phase 0 before the children, 1 after.
  virtual void Notify(std::int32_t /*aPhase*/, void* /*aData*/) {}
  // Lays out this control's subtree.
  //
  // A control without parent first docks itself, by its own kind, into the
  // canvas area (0, 0, GetWidth, GetHeight) less its margin. Dock layout:
  // the remaining area starts as GetClientRect; children are taken in
  // descending align kind (equal kinds in creation order), each docked into
  // the remaining area and laid out at once. An empty remaining area gives
  // the child (0, 0, 0, 0). Kinds: 0 cut to the area; 1 centred, then cut; 2
  // the area, which is then empty; 3 the area; 4 and 8 left, 5 and 9 right,
  // 7 and 11 bottom (cut to the area; the area shrinks by the child's size);
  // 6 and 10 top (not cut); 12 and above untouched. Grid layout: cells of
  // fRect's width / columns by height / rows, row by row, each less the
  // margin; children past rows x columns keep their rectangles.
  virtual void AlignControls();

  void SetRect(const TyrnRectF& aRect) { fRect = aRect; }
  const TyrnRectF& GetRect() const { return fRect; }
  void SetLeft(float aX) { fRect = fRect.MovedToLeft(aX); }
  void SetTop(float aY) { fRect = fRect.MovedToTop(aY); }
  void SetWidth(float aWidth) { fRect.SetWidth(aWidth); }
  void SetHeight(float aHeight) { fRect.SetHeight(aHeight); }
  float GetLeft() const { return fRect.Left; }
  float GetWidth() const { return fRect.Width(); }
  float GetHeight() const { return fRect.Height(); }
  // fRect less the margin on all four sides.
  TyrnRectF GetClientRect() const { return fRect.InflateUniform(-fMargin); }
  void SetAlign(std::uint8_t aKind) { fAlign = aKind; }
  std::uint8_t GetAlign() const { return fAlign; }
  void SetMargin(float aMargin) { fMargin = aMargin; }
  float GetMargin() const { return fMargin; }
  void SetLayout(std::uint8_t aLayout) { fLayout = aLayout; }
  std::uint8_t GetLayout() const { return fLayout; }
  // Grid layout with rows, columns and the cell margin.
  void SetGrid(std::int32_t aRows, std::int32_t aCols, float aMargin);

  std::int32_t ChildCount() const { return static_cast<std::int32_t>(fChildren.size()); }
  TyrnControl* GetChild(std::int32_t aIndex) const { return fChildren.at(aIndex).get(); }
  std::int32_t ElementCount() const { return static_cast<std::int32_t>(fElements.size()); }
  TyrnUiPaintElement* GetElement(std::int32_t aIndex) const { return fElements.at(aIndex).get(); }
  TyrnControl* GetParent() const { return fParent; }
  TyrnControl* GetRoot() const { return fRoot; }
  bool HasCanvas() const { return GetCanvas() != nullptr; }
  bool GetPaintBehind() const { return fPaintBehind; }
  bool NeedsRebuild() const { return fRebuild; }

  void InvalidateResources() { fRebuild = true; }

  // Passes (see the header comment).
  void CreateResourcesTree();
  void ReleaseResourcesTree();
  void PaintBehindTree();
  void PaintTree();
  void NotifyTree(void* aData);

 protected:
  TyrnRectF fRect;
  std::uint8_t fAlign = 0;
  std::uint8_t fLayout = yrnLayoutDock;
  std::int32_t fGridRows = 0;
  std::int32_t fGridCols = 0;
  float fMargin = 0;
  bool fRebuild = false;
  bool fPaintBehind = false;

  // Deletes the children, each taken out of the list and its parent link
  // cleared first (so they no longer see a canvas).
  void FreeChildren();

 private:
  friend class TyrnUiPaintElement;
  static void DockInto(TyrnRectF& aRemaining, TyrnControl& aChild);
  void AlignDock();
  void AlignGrid();

  std::vector<std::unique_ptr<TyrnControl>> fChildren;
  std::vector<std::unique_ptr<TyrnUiPaintElement>> fElements;
  TyrnControl* fParent = nullptr;
  TyrnControl* fRoot = nullptr;
};

// The top of a tree: holds the canvas.
class TyrnRoot : public TyrnControl {
 public:
  TyrnRoot() : TyrnControl(nullptr, false) {}
  ~TyrnRoot() override;
  TyrnCanvasRef GetCanvas() const override { return fCanvas; }
  // Stores the canvas (dropping the previous one).
  void SetCanvas(TyrnCanvasRef aCanvas) { fCanvas = std::move(aCanvas); }

 private:
  TyrnCanvasRef fCanvas;
};

// A drawable part of a control, alive from its construction (normally in
// the owner's ResourcesCreated) to the owner's next release pass.
class TyrnUiPaintElement {
 public:
  // Takes the owner's canvas and a copy of its rectangle, and appends itself
  // to the owner's elements (which then own it).
  explicit TyrnUiPaintElement(TyrnControl* aOwner);
  virtual ~TyrnUiPaintElement() = default;
  TyrnUiPaintElement(const TyrnUiPaintElement&) = delete;
  TyrnUiPaintElement& operator=(const TyrnUiPaintElement&) = delete;

  virtual void CreateResources() {}
  virtual void ReleaseResources() {}
  virtual void PaintBehind() {}
  virtual void PaintInFront() {}

  TyrnControl* Owner() const { return fOwner; }
  const TyrnCanvasRef& Canvas() const { return fCanvas; }
  const TyrnRectF& Rect() const { return fRect; }

 protected:
  TyrnControl* fOwner;
  TyrnCanvasRef fCanvas;
  TyrnRectF fRect;

 private:
  friend class TyrnControl;
};

}  // namespace yrn
