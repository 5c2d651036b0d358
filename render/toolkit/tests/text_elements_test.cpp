/*
 * Tests the background and text controls against a recording canvas that logs each canvas call as
 * a line of text. The fixture makes a 200 by 100 root, a red and a blue solid brush and a size-10
 * font, then clears the log so each test sees only its own calls. The background tests check that
 * CreateResourcesTree renders the cache once and that the paint passes only blit it. The text test
 * checks that text is measured only after a text or font change, not after a move.
 */
#include "render/toolkit/text_elements.h"

#include <gtest/gtest.h>

#include "render/canvas/testing/recording_canvas.h"

namespace yrn {
namespace {

using Lines = std::vector<std::string>;

class TextElements : public ::testing::Test {
 protected:
  // The log shows the fill brush, the border brush and the font as handles 1, 2 and 3.
  TextElements() {
    fCanvas = std::make_shared<TyrnRecordingCanvas>(200, 100);
    fRoot.SetCanvas(fCanvas);
    fRoot.SetRect({0, 0, 200, 100});
    fBrush = fCanvas->CreateSolidBrush(TyrnColorF::Create(1, 0, 0, 1));
    fBorder = fCanvas->CreateSolidBrush(TyrnColorF::Create(0, 0, 1, 1));
    fFont = fCanvas->CreateFont(10);
    // Creating the brushes and the font logs calls; clearing here keeps them out of every expected
    // list.
    fCanvas->ClearCalls();
  }
  std::shared_ptr<TyrnRecordingCanvas> fCanvas;
  TyrnRoot fRoot;
  TyrnCanvasHandle fBrush = 0;
  TyrnCanvasHandle fBorder = 0;
  TyrnCanvasHandle fFont = 0;
};

TEST_F(TextElements, BackgroundIsRenderedOnceIntoItsBitmapCanvas) {
  auto* box = new TyrnBackgroundWithBrush(&fRoot);
  box->SetRect({10, 20, 50, 40});
  box->SetBrush(fBrush);
  box->SetRadius(4);
  box->SetBorder(fBorder, 2);
  fRoot.CreateResourcesTree();
  // The rect 10,20,50,40 gives a 40 by 20 cache, and both brushes are shifted by -10,-20 for the
  // drawing. Radius 4 is at least 1, so both shapes are rounded, and the border has width 2. The
  // shifts go back to identity before EndDraw.
  EXPECT_EQ(fCanvas->CallTexts(),
            (Lines{"CreateBitmapCanvas(40; 20 -> #1)", "#1 BeginDraw()",
                   "#1 SetBrushTransform(1; [1,0,-10,0,1,-20])",
                   "#1 SetBrushTransform(2; [1,0,-10,0,1,-20])",
                   "#1 FillRoundedRect(0,0,40,20; 4,4; 1)",
                   "#1 DrawRoundedRect(0,0,40,20; 4,4; 2; 2)",
                   "#1 SetBrushTransform(1; [1,0,0,0,1,0])",
                   "#1 SetBrushTransform(2; [1,0,0,0,1,0])", "#1 EndDraw()"}));
  fCanvas->ClearCalls();
  // This box was made without aPaintBehind, so the behind pass draws nothing.
  fRoot.PaintBehindTree();
  EXPECT_TRUE(fCanvas->Calls().empty());
  fRoot.PaintTree();
  fRoot.PaintTree();
  // Each paint only blits the same bitmap #1 at the control's rect; nothing is rendered again.
  EXPECT_EQ(fCanvas->CallTexts(), (Lines{"DrawBitmapCanvas(#1; 10,20,50,40; 1; 2; none)",
                                         "DrawBitmapCanvas(#1; 10,20,50,40; 1; 2; none)"}));
}

TEST_F(TextElements, SquareBackgroundBehindAndWithoutBorder) {
  // The second argument puts the blit in the behind pass. Radius 0.5 is below 1, so a plain
  // FillRect is used, and with no border there is no DrawRect.
  auto* box = new TyrnBackgroundWithBrush(&fRoot, true);
  box->SetRect({0, 0, 30, 10});
  box->SetBrush(fBrush);
  box->SetRadius(0.5f);
  fRoot.CreateResourcesTree();
  EXPECT_EQ(fCanvas->CountOf("FillRect"), 1);
  EXPECT_EQ(fCanvas->CountOf("FillRoundedRect"), 0);
  EXPECT_EQ(fCanvas->CountOf("DrawRect"), 0);
  fCanvas->ClearCalls();
  fRoot.PaintTree();
  EXPECT_TRUE(fCanvas->Calls().empty());
  fRoot.PaintBehindTree();
  EXPECT_EQ(fCanvas->CountOf("DrawBitmapCanvas"), 1);
}

TEST_F(TextElements, SettingTheBrushRebuildsTheCacheAtTheNextPaint) {
  auto* box = new TyrnBackgroundWithBrush(&fRoot);
  box->SetRect({0, 0, 30, 10});
  fRoot.CreateResourcesTree();
  // Without a brush the cache is still made, but nothing is filled into it. The log is not
  // cleared, so the counts below include this first create.
  EXPECT_EQ(fCanvas->CountOf("FillRect"), 0);
  box->SetBrush(fBrush);
  fRoot.PaintTree();
  // SetBrush invalidated the resources, so this paint rebuilt the cache: two creates in all.
  EXPECT_EQ(fCanvas->CountOf("CreateBitmapCanvas"), 2);
  EXPECT_EQ(fCanvas->CountOf("FillRect"), 1);
}

// The rect is never set, so its size is below one pixel and no bitmap is made.
TEST_F(TextElements, EmptyControlHasNoCache) {
  auto* box = new TyrnBackgroundWithBrush(&fRoot);
  box->SetBrush(fBrush);
  fRoot.CreateResourcesTree();
  fRoot.PaintTree();
  EXPECT_EQ(box->Cache(), nullptr);
  EXPECT_EQ(fCanvas->CountOf("CreateBitmapCanvas"), 0);
  EXPECT_EQ(fCanvas->CountOf("DrawBitmapCanvas"), 0);
}

TEST_F(TextElements, TextIsMeasuredOnceAndCentredOnTheControl) {
  auto* text = new TyrnTextWithBackground(&fRoot);
  text->SetRect({0, 0, 100, 40});
  text->SetFont(fFont);
  text->SetTextBrush(fBrush);
  // The recording canvas measures 4 characters at size 10 as 20 by 10. Centred on 50,20 that gives
  // 40,15,60,25.
  text->SetText("42 W");  // 4 characters at 10: 20 x 10
  fRoot.CreateResourcesTree();
  fCanvas->ClearCalls();
  fRoot.PaintTree();
  // The move changes neither text nor font, so the text keeps its centre at 50,20 while the blit
  // follows the rect.
  text->SetRect({100, 0, 200, 40});  // moving keeps the old place
  fRoot.PaintTree();
  // The background follows the control; the text stays where it was measured.
  EXPECT_EQ(fCanvas->CallTexts(), (Lines{"DrawBitmapCanvas(#1; 0,0,100,40; 1; 2; none)",
                                         "MeasureText(3; \"42 W\" -> 0,0,20,10)",
                                         "DrawTextCentered(50; 20; 3; 1; \"42 W\")",
                                         "DrawBitmapCanvas(#1; 100,0,200,40; 1; 2; none)",
                                         "DrawTextCentered(50; 20; 3; 1; \"42 W\")"}));
  EXPECT_EQ(text->TextRect(), TyrnRectF::Create(40, 15, 60, 25));
  fCanvas->ClearCalls();
  // SetFont returns early for the same handle. A new text brush is used at once without
  // re-measuring.
  text->SetFont(fFont);  // the same font: no new measure
  text->SetTextBrush(fBorder);
  fRoot.PaintTree();
  EXPECT_EQ(fCanvas->CountOf("MeasureText"), 0);
  // SetText always clears the measure, so the text is centred on the moved rect (150,20) and drawn
  // with brush 2.
  text->SetText("42 W");  // the same text: measured again, at the new place
  fRoot.PaintTree();
  EXPECT_EQ(fCanvas->CountOf("MeasureText"), 1);
  EXPECT_EQ(fCanvas->CallTexts("DrawTextCentered").back(),
            "DrawTextCentered(150; 20; 3; 2; \"42 W\")");
}

}  // namespace
}  // namespace yrn
