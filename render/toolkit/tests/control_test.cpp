/*
 * Checks the control tree against a 100 x 80 recording canvas. The layout tests give each align
 * kind, the grid and the parentless case rectangles worked out by hand. Traced controls and
 * elements append every hook to one shared log, so the pass tests can compare call order exactly,
 * including the rebuild done inside PaintTree. The remaining tests cover a tree without a canvas,
 * deleting a child and the geometry setters.
 */
#include "render/toolkit/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/canvas/testing/recording_canvas.h"

namespace yrn {
namespace {

class ToolkitTree : public ::testing::Test {
 protected:
  // The root's rectangle matches the canvas area, so its own kind-0 docking leaves it unchanged.
  ToolkitTree() {
    fCanvas = std::make_shared<TyrnRecordingCanvas>(100, 80);
    fRoot.SetCanvas(fCanvas);
    fRoot.SetRect({0, 0, 100, 80});
  }
  // Made with new and a parent, so the parent owns the child; the parent defaults to the root.
  TyrnControl* Child(std::uint8_t aKind, TyrnRectF aRect, TyrnControl* aParent = nullptr) {
    auto* child = new TyrnControl(aParent ? aParent : &fRoot);
    child->SetAlign(aKind);
    child->SetRect(aRect);
    return child;
  }
  std::shared_ptr<TyrnRecordingCanvas> fCanvas;
  TyrnRoot fRoot;
};

TEST_F(ToolkitTree, DocksEveryAlignKindInDescendingOrder) {
  struct Case {
    std::uint8_t Kind;
    TyrnRectF Start;
    TyrnRectF Want;
  };
  // Created in this order; laid out by descending kind, equal kinds in
  // creation order.
  const Case cases[] = {
      {yrnAlignTop, {0, 0, 1, 10}, {10, 5, 94, 15}},
      {yrnAlignTop, {0, 0, 1, 10}, {10, 15, 94, 25}},
      {yrnAlignFirstTop, {0, 0, 1, 5}, {0, 0, 100, 5}},
      {yrnAlignLeft, {0, 0, 20, 1}, {10, 25, 30, 68}},
      {yrnAlignFirstLeft, {0, 0, 10, 1}, {0, 5, 10, 76}},
      {yrnAlignRight, {0, 0, 15, 1}, {79, 25, 94, 68}},
      {yrnAlignBottom, {0, 0, 1, 8}, {10, 68, 94, 76}},
      {yrnAlignFirstBottom, {0, 0, 1, 4}, {0, 76, 100, 80}},
      {yrnAlignFirstRight, {0, 0, 6, 1}, {94, 5, 100, 76}},
      {yrnAlignFill, {0, 0, 1, 1}, {30, 25, 79, 68}},
      {yrnAlignCenter, {0, 0, 10, 10}, {49.5f, 41.5f, 59.5f, 51.5f}},
      {yrnAlignNone, {70, 60, 200, 200}, {70, 60, 79, 68}},
      {12, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {255, {-5, -5, 500, 500}, {-5, -5, 500, 500}},
  };
  std::vector<TyrnControl*> children;
  for (const Case& c : cases) children.push_back(Child(c.Kind, c.Start));
  // Trace of the descending order: 255 and 12 stay as they are. 11 takes the bottom 4 rows, 10 the
  // top 5 and 9 the right 6 columns, leaving (0, 5, 94, 76). 8 takes 10 columns on the left, 7
  // takes 8 rows at the bottom, and the two 6s take 10 rows each, leaving (10, 25, 94, 68). 5 and
  // 4 then leave (30, 25, 79, 68). Fill takes that area without emptying it, so the centre (54.5,
  // 46.5) and the kind-0 cut still see it.
  fRoot.AlignControls();
  EXPECT_EQ(fRoot.GetRect(), TyrnRectF::Create(0, 0, 100, 80));
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(children[i]->GetRect(), cases[i].Want) << "child " << i << " kind " << int(cases[i].Kind);
  }
}

TEST_F(ToolkitTree, NothingIsLeftAfterAClientChild) {
  // Laid out as 12, top, client and then centre. The client child empties the remaining area, so
  // the centred one gets zeros.
  TyrnControl* client = Child(yrnAlignClient, {});
  TyrnControl* center = Child(yrnAlignCenter, {0, 0, 10, 10});
  TyrnControl* untouched = Child(12, {1, 2, 3, 4});
  TyrnControl* top = Child(yrnAlignTop, {0, 0, 1, 10});
  fRoot.AlignControls();
  EXPECT_EQ(top->GetRect(), TyrnRectF::Create(0, 0, 100, 10));
  EXPECT_EQ(client->GetRect(), TyrnRectF::Create(0, 10, 100, 80));
  EXPECT_EQ(center->GetRect(), TyrnRectF{});
  // Kind 12 was laid out before the client child, while space was left.
  EXPECT_EQ(untouched->GetRect(), TyrnRectF::Create(1, 2, 3, 4));
}

TEST_F(ToolkitTree, EmptyRemainderZeroesEveryKindAndATallTopKeepsItsHeight) {
  // A top child is not cut, so 200 rows stays 200 and shrinks the remaining area past its bottom.
  // That empties the area for every child after it.
  TyrnControl* tall = Child(yrnAlignTop, {0, 0, 1, 200});
  TyrnControl* kind12 = Child(12, {1, 2, 3, 4});
  auto* parent = Child(yrnAlignNone, {0, 0, 50, 50});
  // With a 50 x 50 rectangle this margin would already leave nothing. Docking into the empty
  // remainder zeroes the parent anyway.
  parent->SetMargin(30);  // its client area is empty
  TyrnControl* inner = Child(12, {1, 2, 3, 4}, parent);
  fRoot.AlignControls();
  EXPECT_EQ(tall->GetRect(), TyrnRectF::Create(0, 0, 100, 200));
  EXPECT_EQ(kind12->GetRect(), TyrnRectF::Create(1, 2, 3, 4));  // laid out first
  EXPECT_EQ(parent->GetRect(), TyrnRectF{});
  EXPECT_EQ(inner->GetRect(), TyrnRectF{});
}

TEST_F(ToolkitTree, ParentlessControlDocksIntoTheCanvasLessItsMargin) {
  // The root has no parent, so it docks itself into the canvas area less its own margin, (5, 5,
  // 95, 75). Its children then get that rectangle less the margin again.
  fRoot.SetAlign(yrnAlignClient);
  fRoot.SetMargin(5);
  fRoot.SetRect({});
  TyrnControl* fill = Child(yrnAlignFill, {});
  fRoot.AlignControls();
  EXPECT_EQ(fRoot.GetRect(), TyrnRectF::Create(5, 5, 95, 75));
  EXPECT_EQ(fill->GetRect(), TyrnRectF::Create(10, 10, 90, 70));
}

TEST_F(ToolkitTree, GridOfTwoRowsAndFiveColumnsWithSevenChildren) {
  auto* grid = Child(yrnAlignNone, {0, 0, 100, 40});
  // Cells are 100 / 5 = 20 wide and 40 / 2 = 20 high, each less 1 on every side. The children's
  // client kind is not used in grid layout.
  grid->SetGrid(2, 5, 1);
  std::vector<TyrnControl*> cells;
  for (int i = 0; i < 7; ++i) cells.push_back(Child(yrnAlignClient, {}, grid));
  fRoot.AlignControls();
  EXPECT_EQ(cells[0]->GetRect(), TyrnRectF::Create(1, 1, 19, 19));
  EXPECT_EQ(cells[4]->GetRect(), TyrnRectF::Create(81, 1, 99, 19));
  EXPECT_EQ(cells[5]->GetRect(), TyrnRectF::Create(1, 21, 19, 39));
  EXPECT_EQ(cells[6]->GetRect(), TyrnRectF::Create(21, 21, 39, 39));
  // Adding a child does not lay it out; its rectangle stays as set until the next AlignControls.
  // It then lands at index 7, which is row 1, column 2.
  TyrnControl* eighth = Child(yrnAlignClient, {7, 7, 8, 8}, grid);
  EXPECT_EQ(eighth->GetRect(), TyrnRectF::Create(7, 7, 8, 8));
  fRoot.AlignControls();
  EXPECT_EQ(eighth->GetRect(), TyrnRectF::Create(41, 21, 59, 39));
}

TEST_F(ToolkitTree, ChildrenBeyondTheGridKeepTheirRectangles) {
  auto* grid = Child(yrnAlignNone, {0, 0, 20, 20});
  // With one cell only the first child is placed; the second lies past rows x columns.
  grid->SetGrid(1, 1, 0);
  Child(yrnAlignNone, {}, grid);
  TyrnControl* extra = Child(yrnAlignNone, {3, 3, 4, 4}, grid);
  fRoot.AlignControls();
  EXPECT_EQ(extra->GetRect(), TyrnRectF::Create(3, 3, 4, 4));
}

// A control and its elements that write every hook into one log.
std::vector<std::string> gLog;

// Each hook writes the element's name, so the log shows where elements run relative to their
// owner.
class TracedElement : public TyrnUiPaintElement {
 public:
  TracedElement(TyrnControl* aOwner, std::string aName)
      : TyrnUiPaintElement(aOwner), fName(std::move(aName)) {}
  void CreateResources() override { gLog.push_back(fName + ".CreateResources"); }
  void ReleaseResources() override { gLog.push_back(fName + ".ReleaseResources"); }
  void PaintBehind() override { gLog.push_back(fName + ".PaintBehind"); }
  void PaintInFront() override { gLog.push_back(fName + ".PaintInFront"); }

 private:
  std::string fName;
};

class Traced : public TyrnControl {
 public:
  Traced(TyrnControl* aParent, std::string aName) : TyrnControl(aParent), fName(std::move(aName)) {}
  // Makes a fresh element on every create pass. The release pass deletes them, so the count stays
  // at one per pass.
  void ResourcesCreated() override {
    gLog.push_back(fName + ".ResourcesCreated");
    new TracedElement(this, fName + "e");
  }
  void CreateResources() override { gLog.push_back(fName + ".CreateResources"); }
  void ReleaseResources() override { gLog.push_back(fName + ".ReleaseResources"); }
  void PaintBehind() override { gLog.push_back(fName + ".PaintBehind"); }
  void PaintInFront() override { gLog.push_back(fName + ".PaintInFront"); }
  void Notify(std::int32_t aPhase, void*) override {
    gLog.push_back(fName + ".Notify" + std::to_string(aPhase));
  }

 private:
  std::string fName;
};

using Log = std::vector<std::string>;

TEST_F(ToolkitTree, PassesRunTheirHooksInOrder) {
  auto* a = new Traced(&fRoot, "A");
  new Traced(a, "B");
  new Traced(&fRoot, "C");
  gLog.clear();
  // The root's own hooks are the empty defaults, so only A, B and C and their elements appear. Per
  // control the order is CreateResources, then the children's passes, then ResourcesCreated, then
  // the new element's CreateResources.
  fRoot.CreateResourcesTree();
  EXPECT_EQ(gLog, (Log{"A.CreateResources", "B.CreateResources", "B.ResourcesCreated",
                       "Be.CreateResources", "A.ResourcesCreated", "Ae.CreateResources",
                       "C.CreateResources", "C.ResourcesCreated", "Ce.CreateResources"}));
  gLog.clear();
  // The first paint pass runs top-down: the control, then its elements, then its children.
  fRoot.PaintBehindTree();
  EXPECT_EQ(gLog, (Log{"A.PaintBehind", "Ae.PaintBehind", "B.PaintBehind", "Be.PaintBehind",
                       "C.PaintBehind", "Ce.PaintBehind"}));
  gLog.clear();
  // The second paint pass runs bottom-up: the elements, then the children, then the control's own
  // PaintInFront last.
  fRoot.PaintTree();
  EXPECT_EQ(gLog, (Log{"Ae.PaintInFront", "Be.PaintInFront", "B.PaintInFront", "A.PaintInFront",
                       "Ce.PaintInFront", "C.PaintInFront"}));
  gLog.clear();
  // Phase 0 runs before the children and phase 1 after them.
  fRoot.NotifyTree(nullptr);
  EXPECT_EQ(gLog, (Log{"A.Notify0", "B.Notify0", "B.Notify1", "A.Notify1", "C.Notify0",
                       "C.Notify1"}));
  gLog.clear();
  // Release mirrors the second paint pass: elements, children, then the control's own hook.
  fRoot.ReleaseResourcesTree();
  EXPECT_EQ(gLog, (Log{"Ae.ReleaseResources", "Be.ReleaseResources", "B.ReleaseResources",
                       "A.ReleaseResources", "Ce.ReleaseResources", "C.ReleaseResources"}));
  // The release pass deleted the element made in ResourcesCreated.
  EXPECT_EQ(a->ElementCount(), 0);
}

TEST_F(ToolkitTree, RebuildRecreatesEveryElementBelowExactlyOnceThenPaints) {
  auto* a = new Traced(&fRoot, "A");
  new Traced(a, "B");
  new Traced(&fRoot, "C");
  fRoot.CreateResourcesTree();
  a->InvalidateResources();
  gLog.clear();
  // Only A's subtree is released, re-created and repainted in the first pass. C keeps its
  // resources and draws only in front.
  fRoot.PaintTree();
  EXPECT_EQ(gLog, (Log{"Ae.ReleaseResources", "Be.ReleaseResources", "B.ReleaseResources",
                       "A.ReleaseResources", "A.CreateResources", "B.CreateResources",
                       "B.ResourcesCreated", "Be.CreateResources", "A.ResourcesCreated",
                       "Ae.CreateResources", "A.PaintBehind", "Ae.PaintBehind", "B.PaintBehind",
                       "Be.PaintBehind", "Ae.PaintInFront", "Be.PaintInFront", "B.PaintInFront",
                       "A.PaintInFront", "Ce.PaintInFront", "C.PaintInFront"}));
  EXPECT_FALSE(a->NeedsRebuild());
  // The old element was deleted by the release and one new one made, so there is one, not two.
  EXPECT_EQ(a->ElementCount(), 1);
  gLog.clear();
  fRoot.PaintTree();  // no second rebuild
  // The flag was cleared, so this run logs only the six PaintInFront entries: three controls and
  // three elements.
  EXPECT_EQ(gLog.size(), 6u);
}

TEST(ToolkitNoCanvas, ATreeWithoutCanvasDoesNothing) {
  // A parentless control on the stack owns its children and deletes them when it goes out of
  // scope.
  TyrnControl top(nullptr);
  top.SetRect({1, 2, 3, 4});
  top.SetAlign(yrnAlignClient);
  auto* child = new Traced(&top, "X");
  child->SetAlign(yrnAlignClient);
  EXPECT_FALSE(top.HasCanvas());
  // In a tree without a TyrnRoot, the topmost control serves as the root.
  EXPECT_EQ(child->GetRoot(), &top);
  gLog.clear();
  // Without a canvas, a client kind has no canvas area to dock into, so neither rectangle moves.
  top.AlignControls();
  top.CreateResourcesTree();
  top.PaintBehindTree();
  top.PaintTree();
  top.ReleaseResourcesTree();
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(top.GetRect(), TyrnRectF::Create(1, 2, 3, 4));
  // The child's rectangle is still the zero rectangle from its constructor.
  EXPECT_EQ(child->GetRect(), TyrnRectF{});
}

TEST_F(ToolkitTree, DeletingAChildTakesItOutOfItsParent) {
  TyrnControl* first = Child(yrnAlignNone, {});
  TyrnControl* second = Child(yrnAlignNone, {});
  EXPECT_EQ(first->GetParent(), &fRoot);
  // The deleted child leaves the root's list, so the root does not delete it again, and the second
  // child moves to index 0.
  delete first;
  ASSERT_EQ(fRoot.ChildCount(), 1);
  EXPECT_EQ(fRoot.GetChild(0), second);
}

TEST_F(ToolkitTree, GeometrySettersMoveAndSize) {
  TyrnControl* c = Child(yrnAlignNone, {10, 20, 30, 60});
  // The move setters keep the size: width 20 and height 40 survive the move to (0, 5). The size
  // setters keep the left and top.
  c->SetLeft(0);
  c->SetTop(5);
  EXPECT_EQ(c->GetRect(), TyrnRectF::Create(0, 5, 20, 45));
  c->SetWidth(7);
  c->SetHeight(8);
  EXPECT_EQ(c->GetRect(), TyrnRectF::Create(0, 5, 7, 13));
  c->SetMargin(2);
  // The client rectangle is (0, 5, 7, 13) less 2 on each side.
  EXPECT_EQ(c->GetClientRect(), TyrnRectF::Create(2, 7, 5, 11));
}

}  // namespace
}  // namespace yrn
