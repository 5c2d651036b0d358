/*
 * Builds a tree of controls in which each parent holds its children in fChildren and each child
 * keeps fParent and the topmost fRoot. A canvas is found by walking up the parents. AlignControls
 * docks the root into the canvas area, then lays out each control's children by dock order or by
 * grid cells, recursing downward. Paint elements register with an owner control. Resource
 * creation, release, painting and notification each walk self, elements and children in a fixed
 * order.
 */
#include "render/toolkit/control.h"

#include <algorithm>

namespace yrn {

// fRoot becomes the topmost ancestor found by climbing fParent. The parent then takes this into a
// unique_ptr in its fChildren.
TyrnControl::TyrnControl(TyrnControl* aParent, bool aPaintBehind)
    : fPaintBehind(aPaintBehind), fParent(aParent) {
  if (aParent != nullptr) {
    TyrnControl* top = aParent;
    while (top->fParent != nullptr) top = top->fParent;
    fRoot = top;
    aParent->fChildren.emplace_back(this);
  }
}

// Children go first, then this control's resources while the parent chain can still reach a
// canvas, then its elements. When the control is deleted directly, it unhooks from its parent.
// release() comes before erase so the parent's unique_ptr does not delete this a second time.
TyrnControl::~TyrnControl() {
  FreeChildren();
  ReleaseResourcesTree();
  fElements.clear();
  if (fParent != nullptr) {
    auto& siblings = fParent->fChildren;
    const auto found = std::find_if(siblings.begin(), siblings.end(),
                                    [this](const auto& aChild) { return aChild.get() == this; });
    if (found != siblings.end()) {
      found->release();
      siblings.erase(found);
    }
  }
}

// Each child is taken out of fChildren and its fParent set to null before it is destroyed. This
// way the child's destructor skips the sibling search and never touches a half-emptied list.
void TyrnControl::FreeChildren() {
  while (!fChildren.empty()) {
    std::unique_ptr<TyrnControl> child = std::move(fChildren.front());
    fChildren.erase(fChildren.begin());
    child->fParent = nullptr;
    child.reset();
  }
}

// Walks up to the top of the chain; the base returns null at a control without a parent.
TyrnCanvasRef TyrnControl::GetCanvas() const {
  return fParent != nullptr ? fParent->GetCanvas() : nullptr;
}

void TyrnControl::SetGrid(std::int32_t aRows, std::int32_t aCols, float aMargin) {
  fLayout = yrnLayoutGrid;
  fGridRows = aRows;
  fGridCols = aCols;
  fMargin = aMargin;
}

// An empty remaining area gives the child an empty rect. Client takes the whole area and empties
// it, so later children get nothing. Fill takes the whole area but leaves it for the others. The
// side alignments hand the cutting of aRemaining to the dock helpers.
void TyrnControl::DockInto(TyrnRectF& aRemaining, TyrnControl& aChild) {
  if (aRemaining.IsEmpty()) {
    aChild.fRect = {};
    return;
  }
  TyrnRectF& rect = aChild.fRect;
  const TyrnRectF area = aRemaining;
  switch (aChild.fAlign) {
    case yrnAlignNone:
      rect = rect.ClipTo(area);
      break;
    case yrnAlignCenter:
      yrnCenterRectInside(area, rect);
      break;
    case yrnAlignClient:
      rect = area;
      aRemaining = {};
      break;
    case yrnAlignFill:
      rect = area;
      break;
    case yrnAlignLeft:
    case yrnAlignFirstLeft:
      yrnDockRectLeft(area, aRemaining, rect);
      break;
    case yrnAlignRight:
    case yrnAlignFirstRight:
      yrnDockRectRight(area, aRemaining, rect);
      break;
    case yrnAlignTop:
    case yrnAlignFirstTop:
      yrnDockRectTop(area, aRemaining, rect);
      break;
    case yrnAlignBottom:
    case yrnAlignFirstBottom:
      yrnDockRectBottom(area, aRemaining, rect);
      break;
    default:
      break;
  }
}

// Only the root docks itself, into the canvas inset by fMargin on each side. For example, an 800
// by 600 canvas with a margin of 10 gives (10, 10) to (790, 590). Without a canvas nothing is laid
// out.
void TyrnControl::AlignControls() {
  const TyrnCanvasRef canvas = GetCanvas();
  if (!canvas) return;
  if (fParent == nullptr) {
    TyrnRectF area = TyrnRectF::Create(0, 0, static_cast<float>(canvas->GetWidth()),
                                       static_cast<float>(canvas->GetHeight()))
                         .InflateUniform(-fMargin);
    DockInto(area, *this);
  }
  if (fLayout == yrnLayoutDock) AlignDock();
  if (fLayout == yrnLayoutGrid) AlignGrid();
}

void TyrnControl::AlignDock() {
  std::vector<TyrnControl*> order;
  order.reserve(fChildren.size());
  for (const auto& child : fChildren) order.push_back(child.get());
  // Sorts by fAlign, highest first. stable_sort keeps children with equal alignment in the order
  // they were added, so the alignment values decide who takes space first.
  std::stable_sort(order.begin(), order.end(),
                   [](const TyrnControl* a, const TyrnControl* b) { return a->fAlign > b->fAlign; });
  TyrnRectF remaining = GetClientRect();
  for (TyrnControl* child : order) {
    DockInto(remaining, *child);
    child->AlignControls();
  }
}

void TyrnControl::AlignGrid() {
  // Splits fRect, not the client rect, into equal cells filled row by row, then insets each cell
  // by fMargin. In a 2 by 3 grid 300 wide, child 4 sits at row 1, column 1, starting 100 from
  // Left. Children beyond rows times columns are left unplaced.
  if (fGridRows <= 0 || fGridCols <= 0) return;
  const float cellWidth = fRect.Width() / static_cast<float>(fGridCols);
  const float cellHeight = fRect.Height() / static_cast<float>(fGridRows);
  const auto count = static_cast<std::int32_t>(fChildren.size());
  for (std::int32_t row = 0; row < fGridRows; ++row) {
    for (std::int32_t col = 0; col < fGridCols; ++col) {
      const std::int32_t index = col + row * fGridCols;
      if (index >= count) return;
      TyrnControl& child = *fChildren[index];
      child.fRect = TyrnRectF::CreateBounds(fRect.Left + col * cellWidth,
                                            fRect.Top + row * cellHeight, cellWidth, cellHeight)
                        .InflateUniform(-fMargin);
      child.AlignControls();
    }
  }
}

// Runs in order: this control, its children, the ResourcesCreated hook, then its elements. It also
// clears fRebuild.
void TyrnControl::CreateResourcesTree() {
  if (!HasCanvas()) return;
  fRebuild = false;
  CreateResources();
  for (std::size_t i = 0; i < fChildren.size(); ++i) fChildren[i]->CreateResourcesTree();
  ResourcesCreated();
  for (std::size_t i = 0; i < fElements.size(); ++i) fElements[i]->CreateResources();
}

// Reverses the creation order. Elements are released, lose their canvas and are removed from
// fElements, then the children are released, then this control.
void TyrnControl::ReleaseResourcesTree() {
  if (!HasCanvas()) return;
  for (std::size_t i = 0; i < fElements.size(); ++i) {
    fElements[i]->ReleaseResources();
    fElements[i]->fCanvas.reset();
  }
  fElements.clear();
  for (std::size_t i = 0; i < fChildren.size(); ++i) fChildren[i]->ReleaseResourcesTree();
  ReleaseResources();
}

void TyrnControl::PaintBehindTree() {
  if (!HasCanvas()) return;
  PaintBehind();
  for (std::size_t i = 0; i < fElements.size(); ++i) fElements[i]->PaintBehind();
  for (std::size_t i = 0; i < fChildren.size(); ++i) fChildren[i]->PaintBehindTree();
}

// A pending rebuild remakes this subtree's resources and repaints its background first. In the
// front pass, elements paint, then children, then this control, last and on top.
void TyrnControl::PaintTree() {
  if (!HasCanvas()) return;
  if (fRebuild) {
    fRebuild = false;
    ReleaseResourcesTree();
    CreateResourcesTree();
    PaintBehindTree();
  }
  for (std::size_t i = 0; i < fElements.size(); ++i) fElements[i]->PaintInFront();
  for (std::size_t i = 0; i < fChildren.size(); ++i) fChildren[i]->PaintTree();
  PaintInFront();
}

// Notify gets 0 before the children are visited and 1 after, bracketing the subtree.
void TyrnControl::NotifyTree(void* aData) {
  Notify(0, aData);
  for (std::size_t i = 0; i < fChildren.size(); ++i) fChildren[i]->NotifyTree(aData);
  Notify(1, aData);
}

TyrnRoot::~TyrnRoot() {
  // The tree goes while the canvas is still here; the canvas last.
  FreeChildren();
  ReleaseResourcesTree();
  // The canvas is reset only after the children and resources that use it are gone.
  fCanvas.reset();
}

// The element takes the owner's canvas and rect as they are at construction. It then joins the
// owner's fElements, where the owner's tree walks reach it.
TyrnUiPaintElement::TyrnUiPaintElement(TyrnControl* aOwner)
    : fOwner(aOwner), fCanvas(aOwner->GetCanvas()), fRect(aOwner->GetRect()) {
  aOwner->fElements.emplace_back(this);
}

}  // namespace yrn
