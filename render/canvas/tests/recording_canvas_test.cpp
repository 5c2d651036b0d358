/*
 * Exercises the recording canvas only through its public calls. The tests cover handle numbering
 * and reuse, geometry sinks, the text metric, and bitmap canvases that share the parent's handles
 * and call log. They also cover the transform stack, gradient brushes and registered bitmap files.
 */
#include "render/canvas/testing/recording_canvas.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

TEST(RecordingCanvas, HandlesStartAtOneAndReuseReleasedSlots) {
  TyrnRecordingCanvas canvas(100, 50);
  TyrnCanvasHandle a = canvas.CreateSolidBrush(TyrnColorF::Create(1, 0, 0, 1));
  TyrnCanvasHandle b = canvas.CreateFont(14);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // Releasing also sets the caller's handle variable to 0, which the next check relies on.
  canvas.ReleaseResource(a);
  EXPECT_EQ(a, 0u);
  canvas.ReleaseResource(a);  // a second release does nothing
  // Slot 1 is free again, so the new path reuses it while the font keeps 2, leaving two live
  // handles.
  EXPECT_EQ(canvas.CreatePathGeometry(), 1u);
  EXPECT_EQ(canvas.LiveHandles(), 2);
}

TEST(RecordingCanvas, SinkIsReleasedOnCloseAndAPathOpensOnce) {
  TyrnRecordingCanvas canvas(100, 50);
  const TyrnCanvasHandle path = canvas.CreatePathGeometry();
  // The sink takes the next handle after the path. A path accepts only one sink, so the second
  // open below returns 0.
  const TyrnCanvasHandle sink = canvas.OpenGeometrySink(path);
  EXPECT_EQ(sink, 2u);
  EXPECT_EQ(canvas.OpenGeometrySink(path), 0u);
  canvas.BeginFigure(sink, {1, 2}, true);
  canvas.AddLines(sink, {{3, 4}, {5, 6}});
  canvas.EndFigure(sink, true);
  canvas.CloseGeometrySink(sink);
  // Closing the sink frees its handle, so the lookup finds nothing.
  EXPECT_EQ(canvas.Resource(sink), nullptr);
  EXPECT_EQ(canvas.CallTexts("AddLines"), std::vector<std::string>{"AddLines(2; 3,4 5,6)"});
  EXPECT_EQ(canvas.CallTexts("BeginFigure"),
            std::vector<std::string>{"BeginFigure(2; 1,2; filled)"});
}

TEST(RecordingCanvas, MeasuresTextByHalfTheSizePerCharacterWithoutTrailingBlanks) {
  TyrnRecordingCanvas canvas(100, 50);
  const TyrnCanvasHandle font = canvas.CreateFont(20);
  // Size 20 gives 10 per character. The two trailing blanks are not counted, so four characters
  // give 40. The height equals the size, even for empty text.
  EXPECT_EQ(canvas.MeasureText(font, "abcd  "), TyrnRectF::Create(0, 0, 40, 20));
  // These five bytes of UTF-8 measure as three characters: 3 × 10 = 30.
  EXPECT_EQ(canvas.MeasureText(font, "\xC3\xA9t\xC3\xA9"), TyrnRectF::Create(0, 0, 30, 20));
  EXPECT_EQ(canvas.MeasureText(font, ""), TyrnRectF::Create(0, 0, 0, 20));
  // Handle 0 names no font and measures as an empty rectangle.
  EXPECT_EQ(canvas.MeasureText(0, "abc"), TyrnRectF{});
}

TEST(RecordingCanvas, BitmapCanvasSharesHandlesAndLogBothWays) {
  TyrnRecordingCanvas canvas(100, 50);
  const TyrnCanvasHandle brush = canvas.CreateSolidBrush({});
  auto bitmap = std::dynamic_pointer_cast<TyrnRecordingCanvas>(canvas.CreateBitmapCanvas(20, 10));
  ASSERT_TRUE(bitmap);
  const TyrnCanvasHandle font = bitmap->CreateFont(12);
  // The bitmap canvas takes handles from the parent's counter. The brush holds 1, so the font gets
  // 2, and each canvas can resolve the other's handles.
  EXPECT_EQ(font, 2u);
  EXPECT_NE(canvas.Resource(font), nullptr);
  EXPECT_NE(bitmap->Resource(brush), nullptr);
  bitmap->FillRect({0, 0, 20, 10}, brush);
  canvas.DrawBitmapCanvas(bitmap, {5, 5, 25, 15}, 1.0f, 2, std::nullopt);
  // Calls made on the bitmap canvas land in the parent's log, prefixed with the bitmap's number.
  // Getters log their result after an arrow.
  EXPECT_EQ(canvas.CallTexts("FillRect"), std::vector<std::string>{"#1 FillRect(0,0,20,10; 1)"});
  EXPECT_EQ(canvas.CallTexts("DrawBitmapCanvas"),
            std::vector<std::string>{"DrawBitmapCanvas(#1; 5,5,25,15; 1; 2; none)"});
  EXPECT_EQ(bitmap->GetWidth(), 20);
  EXPECT_EQ(canvas.CallTexts("GetWidth"), std::vector<std::string>{"#1 GetWidth(-> 20)"});
}

TEST(RecordingCanvas, TransformStackRaisesWhenEmpty) {
  TyrnRecordingCanvas canvas(10, 10);
  // Popping with nothing pushed throws. A push saves the current matrix, so the pop after the
  // reset restores the translation.
  EXPECT_THROW(canvas.TransformPop(), std::runtime_error);
  TyrnMatrix3F m;
  m.Translate({3, 4});
  canvas.SetTransform(m);
  canvas.TransformPush();
  canvas.ResetTransform();
  canvas.TransformPop();
  EXPECT_EQ(canvas.CurrentTransform(), m);
}

TEST(RecordingCanvas, GradientOfOneColourIsSolidAndNoneIsZero) {
  TyrnRecordingCanvas canvas(10, 10);
  const TyrnCanvasHandle one = canvas.CreateLinearGradientBrush({TyrnColorF{}}, {0, 0}, {1, 1});
  // A gradient of a single colour becomes a solid brush, and one with no colours yields handle 0.
  EXPECT_EQ(canvas.Resource(one)->Kind, TyrnRecordingCanvas::TKind::SolidBrush);
  EXPECT_EQ(canvas.CreateRadialGradientBrush({}, {0, 0}, {0, 0}, {1, 1}), 0u);
}

TEST(RecordingCanvas, KnownBitmapFilesLoadScaledAndUnknownOnesRaise) {
  TyrnRecordingCanvas canvas(10, 10);
  canvas.AddBitmapFile("a.png", 1024, 512);
  TyrnBitmapRef bitmap;
  ASSERT_TRUE(canvas.LoadBitmapFromFile("a.png", 256, bitmap));
  // Loading at width 256 scales the registered 1024 × 512 size by a quarter and keeps the aspect
  // ratio. A name that was never registered throws.
  EXPECT_EQ(canvas.GetBitmapSize(bitmap), (TyrnPoint2F{256, 128}));
  EXPECT_THROW(canvas.LoadBitmapFromFile("b.png", 256, bitmap), EyrnCanvasLoad);
}

}  // namespace
}  // namespace yrn
