// The overlay control base and the value line.
#include <gtest/gtest.h>

#include <stdexcept>

#include "render/overlays/control_01.h"
#include "render/overlays/tests/overlay_test_support.h"

namespace qtn::test {
namespace {

// CheckValid throws a runtime_error naming the missing brush set and stops throwing once SetBr has
// given it one.
TEST(Control01, CheckValidNamesTheMissingBrushSet) {
  yrn::TyrnRoot root;
  TqtnControl_01 control(&root);
  try {
    control.CheckValid();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnControl_01.CheckValid: property Br is not assigned");
  }
  TqtnCtlBrushes brushes;
  control.SetBr(&brushes);
  EXPECT_NO_THROW(control.CheckValid());
}

class ValueLine : public ::testing::Test {
 protected:
  ValueLine() : fTree(1000, 200) {
    // One row of ten cells across a 1000 x 40 line. The last grid argument insets each cell by 2
    // px on every side, as the next test's numbers show.
    fLine = new TqtnRlvStdLine_01(&fTree.Root, false);
    fLine->SetRect(yrn::TyrnRectF::CreateBounds(0, 0, 1000, 40));
    fLine->SetAlign(yrn::yrnAlignFirstBottom);
    fLine->SetGrid(1, 10, 2);
    fBrush = fTree.Canvas->CreateSolidBrush(yrn::TyrnColorF::Create(0, 0, 0, 0.75f));
    fFont = fTree.Canvas->CreateFont(20);
    fLine->SetBrush(fBrush);
    fLine->SetFont(fFont);
    fLine->SetRadius(10);
    for (int i = 0; i < 10; ++i) fLine->Cell(i).SetText("v" + std::to_string(i));
  }
  TTree fTree;
  TqtnRlvStdLine_01* fLine = nullptr;
  yrn::TyrnCanvasHandle fBrush = 0;
  yrn::TyrnCanvasHandle fFont = 0;
};

TEST_F(ValueLine, TenCellsInAGridOfOneRow) {
  fTree.Build();
  ASSERT_EQ(fLine->ChildCount(), 10);
  const float left = fLine->GetRect().Left;
  const yrn::TyrnRectF cell3 = fLine->Cell(3).GetRect();
  // Each slot is 1000 / 10 = 100 wide, so cell 3 spans 300 + 2 .. 400 - 2 and is 40 - 4 = 36 high.
  EXPECT_FLOAT_EQ(cell3.Left, left + 302);
  EXPECT_FLOAT_EQ(cell3.Right, left + 398);
  EXPECT_FLOAT_EQ(cell3.Height(), 36);
  // Two rows of five: cells 0..4 on the first row.
  fLine->SetGrid(2, 5, 2);
  fTree.Build();
  EXPECT_FLOAT_EQ(fLine->Cell(4).GetRect().Top, fLine->Cell(0).GetRect().Top);
  EXPECT_GT(fLine->Cell(5).GetRect().Top, fLine->Cell(4).GetRect().Top);
  EXPECT_FLOAT_EQ(fLine->Cell(5).GetRect().Left, fLine->Cell(0).GetRect().Left);
}

TEST_F(ValueLine, RadiusRebuildsEachBackgroundOnceAndTheSameFontMeasuresNothing) {
  fTree.Build();
  fTree.Paint();
  fTree.Paint();
  fTree.Canvas->ClearCalls();
  // Setting the radius, even to its current value of 10, still makes every cell rebuild its cached
  // background.
  fLine->SetRadius(10);
  fTree.Paint();
  // Each cell made its cached background again: one bitmap canvas each.
  EXPECT_EQ(fTree.Canvas->CountOf("CreateBitmapCanvas"), 10);
  fTree.Canvas->ClearCalls();
  fTree.Paint();
  EXPECT_EQ(fTree.Canvas->CountOf("CreateBitmapCanvas"), 0);
  // Setting the font a cell already has causes no measuring.
  fLine->SetFont(fFont);
  fTree.Paint();
  EXPECT_EQ(fTree.Canvas->CountOf("MeasureText"), 0);
  // A new text brush needs no rebuild and no measuring.
  fLine->SetTextBrush(fBrush);
  fTree.Paint();
  EXPECT_EQ(fTree.Canvas->CountOf("CreateBitmapCanvas"), 0);
  EXPECT_EQ(fTree.Canvas->CountOf("MeasureText"), 0);
  // Another font: every cell measures again.
  const yrn::TyrnCanvasHandle other = fTree.Canvas->CreateFont(30);
  fLine->SetFont(other);
  fTree.Paint();
  // Each of the ten cells measures its text once with the new font.
  EXPECT_EQ(fTree.Canvas->CountOf("MeasureText"), 10);
}

}  // namespace
}  // namespace qtn::test
