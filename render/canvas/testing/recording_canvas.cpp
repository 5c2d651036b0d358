/*
 * Implements a canvas that draws nothing and appends one text entry per call to a log. The log,
 * the handle list and the known-file table sit in one shared state, which the root canvas creates
 * and each bitmap canvas it makes reuses. Every operation formats its arguments through the local
 * helpers, and creates add a heap copy of a small resource record before recording so the new
 * handle can appear in the entry. Path, sink and font resources carry the small amount of state
 * that OpenGeometrySink, CloseGeometrySink and MeasureText check.
 */
#include "render/canvas/testing/recording_canvas.h"

#include <charconv>
#include <stdexcept>

namespace yrn {

namespace {

// Narrows to float before formatting, so std::to_chars gives the shortest text that reads back as
// that float. For example, 0.1 becomes "0.1" and 10.0 becomes "10". Thirty-two characters is more
// than the longest such float text needs.
std::string Num(double aValue) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(aValue));
  return std::string(buffer, result.ptr);
}

std::string Pt(const TyrnPoint2F& aPoint) { return Num(aPoint.X) + "," + Num(aPoint.Y); }

std::string Rc(const TyrnRectF& aRect) {
  return Num(aRect.Left) + "," + Num(aRect.Top) + "," + Num(aRect.Right) + "," + Num(aRect.Bottom);
}

std::string Col(const TyrnColorF& aColor) {
  return "rgba(" + Num(aColor.R) + "," + Num(aColor.G) + "," + Num(aColor.B) + "," +
         Num(aColor.A) + ")";
}

// Writes only the six members m00, m01, m02, m10, m11 and m12, in that order, inside brackets.
std::string Mat(const TyrnMatrix3F& aM) {
  return "[" + Num(aM.m00) + "," + Num(aM.m01) + "," + Num(aM.m02) + "," + Num(aM.m10) + "," +
         Num(aM.m11) + "," + Num(aM.m12) + "]";
}

std::string H(TyrnCanvasHandle aHandle) { return std::to_string(aHandle); }

// Puts "; " between parts but not before the first one. An empty part still adds its separator, so
// the result can end with "; ".
std::string Join(std::initializer_list<std::string> aParts) {
  std::string out;
  for (const std::string& part : aParts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

// Puts single spaces between points. An empty array gives an empty string.
std::string Points(const TyrnPoints2F& aPoints) {
  std::string out;
  for (const TyrnPoint2F& point : aPoints) {
    if (!out.empty()) out += " ";
    out += Pt(point);
  }
  return out;
}

std::string Source(const std::optional<TyrnRectF>& aSource) {
  return aSource ? Rc(*aSource) : std::string("none");
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so each code point counts once.
// For example, "é" is two bytes, C3 and A9, and counts as 1, because A9 & C0 equals 80.
std::int32_t CodePoints(const std::string& aText) {
  std::int32_t count = 0;
  for (unsigned char c : aText) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

// The root canvas is numbered 0 and gets no prefix. Bitmap canvas 2 gives "#2 Op(Args)".
std::string TyrnCanvasCall::ToString() const {
  std::string out = Canvas == 0 ? std::string() : "#" + std::to_string(Canvas) + " ";
  return out + Op + "(" + Args + ")";
}

// The public constructor starts a new family with fresh shared state and makes itself canvas 0.
TyrnRecordingCanvas::TyrnRecordingCanvas(std::int32_t aWidth, std::int32_t aHeight)
    : TyrnRecordingCanvas(std::make_shared<TShared>(), 0, aWidth, aHeight) {}

TyrnRecordingCanvas::TyrnRecordingCanvas(std::shared_ptr<TShared> aShared, std::int32_t aNumber,
                                         std::int32_t aWidth, std::int32_t aHeight)
    : fShared(std::move(aShared)), fNumber(aNumber), fWidth(aWidth), fHeight(aHeight) {
  // Every canvas owns one bitmap named after its number and sized to the canvas. GetBitmap returns
  // it and does not reflect anything drawn.
  fBitmap = std::make_shared<TyrnRecordedBitmap>(
      "canvas#" + std::to_string(aNumber),
      TyrnPoint2F{static_cast<float>(aWidth), static_cast<float>(aHeight)});
}

// Reads the whole family's log, not only this canvas's calls. An empty aOp selects every entry.
std::vector<std::string> TyrnRecordingCanvas::CallTexts(const std::string& aOp) const {
  std::vector<std::string> out;
  for (const TyrnCanvasCall& call : fShared->Log) {
    if (aOp.empty() || call.Op == aOp) out.push_back(call.ToString());
  }
  return out;
}

std::int32_t TyrnRecordingCanvas::CountOf(const std::string& aOp) const {
  std::int32_t count = 0;
  for (const TyrnCanvasCall& call : fShared->Log) count += call.Op == aOp ? 1 : 0;
  return count;
}

// Walks every slot of the handle list and counts the slots whose handle is non-zero.
std::int32_t TyrnRecordingCanvas::LiveHandles() const {
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < fShared->Handles.Count(); ++i) {
    count += fShared->Handles.HandleAt(i) != 0 ? 1 : 0;
  }
  return count;
}

const TyrnRecordingCanvas::TResource* TyrnRecordingCanvas::Resource(
    TyrnCanvasHandle aHandle) const {
  return fShared->Handles.GetObject(aHandle);
}

// Shared by the whole family, so a file registered on a bitmap canvas is also known to the root.
// Registering the same name again replaces its size.
void TyrnRecordingCanvas::AddBitmapFile(const std::string& aFileName, std::int32_t aWidth,
                                        std::int32_t aHeight) {
  fShared->Files[aFileName] = {static_cast<float>(aWidth), static_cast<float>(aHeight)};
}

// Tags the entry with this canvas's number, which is how ToString tells family members apart in
// the shared log.
void TyrnRecordingCanvas::Record(const char* aOp, std::string aArgs) {
  fShared->Log.push_back({fNumber, aOp, std::move(aArgs)});
}

// The handle list receives a heap copy of the record, so callers can build the record on the
// stack.
TyrnCanvasHandle TyrnRecordingCanvas::Add(TResource aResource) {
  return fShared->Handles.AddObject(new TResource(aResource));
}

// Returns null when the handle is unknown and also when it names another kind. For example, a
// brush handle passed where a path is expected is treated like a missing handle.
TyrnRecordingCanvas::TResource* TyrnRecordingCanvas::Find(TyrnCanvasHandle aHandle,
                                                          TKind aKind) const {
  TResource* resource = fShared->Handles.GetObject(aHandle);
  return resource != nullptr && resource->Kind == aKind ? resource : nullptr;
}

void TyrnRecordingCanvas::BeginDraw() { Record("BeginDraw", ""); }
std::int32_t TyrnRecordingCanvas::EndDraw() {
  Record("EndDraw", "");
  return 0;
}
void TyrnRecordingCanvas::BeginDrawBehind() { Record("BeginDrawBehind", ""); }
std::int32_t TyrnRecordingCanvas::EndDrawBehind() {
  Record("EndDrawBehind", "");
  return 0;
}

// The entry is recorded before the release, so the log shows the handle value the caller passed
// in.
void TyrnRecordingCanvas::ReleaseResource(TyrnCanvasHandle& aHandle) {
  Record("ReleaseResource", H(aHandle));
  fShared->Handles.Release(aHandle);
}

std::int32_t TyrnRecordingCanvas::GetWidth() {
  Record("GetWidth", "-> " + std::to_string(fWidth));
  return fWidth;
}
std::int32_t TyrnRecordingCanvas::GetHeight() {
  Record("GetHeight", "-> " + std::to_string(fHeight));
  return fHeight;
}

void TyrnRecordingCanvas::SetTransform(const TyrnMatrix3F& aMatrix) {
  Record("SetTransform", Mat(aMatrix));
  fTransform = aMatrix;
}
void TyrnRecordingCanvas::ResetTransform() {
  Record("ResetTransform", "");
  fTransform = TyrnMatrix3F::Identity();
}
void TyrnRecordingCanvas::TransformPush() {
  Record("TransformPush", "");
  fStack.push_back(fTransform);
}
// The pop is recorded before the emptiness check, so an unbalanced pop appears in the log and then
// throws.
void TyrnRecordingCanvas::TransformPop() {
  Record("TransformPop", "");
  if (fStack.empty()) throw std::runtime_error("TyrnRecordingCanvas.TransformPop: stack is empty");
  fTransform = fStack.back();
  fStack.pop_back();
}

// The handle is added first so that the entry can end with " -> h".
TyrnCanvasHandle TyrnRecordingCanvas::CreatePathGeometry() {
  const TyrnCanvasHandle handle = Add({TKind::Path});
  Record("CreatePathGeometry", "-> " + H(handle));
  return handle;
}

// The polygon is marked as already opened, so a later OpenGeometrySink on its handle returns 0.
TyrnCanvasHandle TyrnRecordingCanvas::CreatePolygonGeometry(const TyrnPoints2F& aPoints) {
  TResource path{TKind::Path};
  path.Opened = true;
  const TyrnCanvasHandle handle = Add(path);
  Record("CreatePolygonGeometry", Points(aPoints) + " -> " + H(handle));
  return handle;
}

// A sink is issued only for a live path that has not been opened before. A second open on the same
// path, a non-path handle and an unknown handle all record "h -> 0" and return 0. Nothing clears
// Opened, so a path gets at most one sink.
TyrnCanvasHandle TyrnRecordingCanvas::OpenGeometrySink(TyrnCanvasHandle aPath) {
  TResource* path = Find(aPath, TKind::Path);
  TyrnCanvasHandle handle = 0;
  if (path != nullptr && !path->Opened) {
    path->Opened = true;
    TResource sink{TKind::Sink};
    sink.Path = aPath;
    handle = Add(sink);
  }
  Record("OpenGeometrySink", H(aPath) + " -> " + H(handle));
  return handle;
}

// Always recorded, but the handle is released only if it is still a live sink. Closing twice, or
// closing a non-sink handle, frees nothing.
void TyrnRecordingCanvas::CloseGeometrySink(TyrnCanvasHandle aSink) {
  Record("CloseGeometrySink", H(aSink));
  if (Find(aSink, TKind::Sink) != nullptr) fShared->Handles.Release(aSink);
}

// This call and the figure and line calls that follow only record their arguments. They do not
// check that the sink handle is live.
void TyrnRecordingCanvas::BeginFigure(TyrnCanvasHandle aSink, const TyrnPoint2F& aStart,
                                      bool aFilled) {
  Record("BeginFigure", Join({H(aSink), Pt(aStart), aFilled ? "filled" : "hollow"}));
}
void TyrnRecordingCanvas::EndFigure(TyrnCanvasHandle aSink, bool aClosed) {
  Record("EndFigure", Join({H(aSink), aClosed ? "closed" : "open"}));
}
void TyrnRecordingCanvas::SinkReserved() { Record("SinkReserved", ""); }
void TyrnRecordingCanvas::AddLine(TyrnCanvasHandle aSink, const TyrnPoint2F& aPoint) {
  Record("AddLine", Join({H(aSink), Pt(aPoint)}));
}
void TyrnRecordingCanvas::AddLines(TyrnCanvasHandle aSink, const TyrnPoints2F& aPoints) {
  Record("AddLines", Join({H(aSink), Points(aPoints)}));
}
void TyrnRecordingCanvas::AddArc(TyrnCanvasHandle aSink, const TyrnPoint2F& aEnd,
                                 const TyrnPoint2F& aRadius, float aAngle, bool aClockwise) {
  Record("AddArc",
         Join({H(aSink), Pt(aEnd), Pt(aRadius), Num(aAngle), aClockwise ? "cw" : "ccw"}));
}
void TyrnRecordingCanvas::DrawGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush,
                                       float aWidth) {
  Record("DrawGeometry", Join({H(aGeometry), H(aBrush), Num(aWidth)}));
}
void TyrnRecordingCanvas::FillGeometry(TyrnCanvasHandle aGeometry, TyrnCanvasHandle aBrush) {
  Record("FillGeometry", Join({H(aGeometry), H(aBrush)}));
}

TyrnCanvasHandle TyrnRecordingCanvas::CreateSolidBrush(const TyrnColorF& aColor) {
  const TyrnCanvasHandle handle = Add({TKind::SolidBrush});
  Record("CreateSolidBrush", Col(aColor) + " -> " + H(handle));
  return handle;
}

// The result depends on how many colors are passed. With no colors, no resource is added and the
// handle is 0. With one color, the resource is a SolidBrush. With two or more, it is a
// LinearBrush. The colors are joined with no separator, as "rgba(...)rgba(...)".
TyrnCanvasHandle TyrnRecordingCanvas::CreateLinearGradientBrush(const TyrnColorFArray& aColors,
                                                                const TyrnPoint2F& aStart,
                                                                const TyrnPoint2F& aEnd) {
  TyrnCanvasHandle handle = 0;
  if (aColors.size() == 1) handle = Add({TKind::SolidBrush});
  if (aColors.size() > 1) handle = Add({TKind::LinearBrush});
  std::string colors;
  for (const TyrnColorF& color : aColors) colors += Col(color);
  Record("CreateLinearGradientBrush", Join({colors, Pt(aStart), Pt(aEnd)}) + " -> " + H(handle));
  return handle;
}

void TyrnRecordingCanvas::SetBrushColor(TyrnCanvasHandle aBrush, const TyrnColorF& aColor) {
  Record("SetBrushColor", Join({H(aBrush), Col(aColor)}));
}
void TyrnRecordingCanvas::SetLinearGradientPoints(TyrnCanvasHandle aBrush,
                                                  const TyrnPoint2F& aStart,
                                                  const TyrnPoint2F& aEnd) {
  Record("SetLinearGradientPoints", Join({H(aBrush), Pt(aStart), Pt(aEnd)}));
}

// Chooses the handle by color count in the same way as the linear gradient brush, with RadialBrush
// as the kind for two or more colors.
TyrnCanvasHandle TyrnRecordingCanvas::CreateRadialGradientBrush(const TyrnColorFArray& aColors,
                                                                const TyrnPoint2F& aCenter,
                                                                const TyrnPoint2F& aOriginOffset,
                                                                const TyrnPoint2F& aRadius) {
  TyrnCanvasHandle handle = 0;
  if (aColors.size() == 1) handle = Add({TKind::SolidBrush});
  if (aColors.size() > 1) handle = Add({TKind::RadialBrush});
  std::string colors;
  for (const TyrnColorF& color : aColors) colors += Col(color);
  Record("CreateRadialGradientBrush",
         Join({colors, Pt(aCenter), Pt(aOriginOffset), Pt(aRadius)}) + " -> " + H(handle));
  return handle;
}

void TyrnRecordingCanvas::SetRadialGradientGeometry(TyrnCanvasHandle aBrush,
                                                    const TyrnPoint2F& aCenter,
                                                    const TyrnPoint2F& aOriginOffset,
                                                    const TyrnPoint2F& aRadius) {
  Record("SetRadialGradientGeometry",
         Join({H(aBrush), Pt(aCenter), Pt(aOriginOffset), Pt(aRadius)}));
}
void TyrnRecordingCanvas::SetBrushTransform(TyrnCanvasHandle aBrush, const TyrnMatrix3F& aMatrix) {
  Record("SetBrushTransform", Join({H(aBrush), Mat(aMatrix)}));
}
void TyrnRecordingCanvas::FillRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) {
  Record("FillRect", Join({Rc(aRect), H(aBrush)}));
}
void TyrnRecordingCanvas::FillRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                                          TyrnCanvasHandle aBrush) {
  Record("FillRoundedRect", Join({Rc(aRect), Pt(aRadius), H(aBrush)}));
}
void TyrnRecordingCanvas::FillEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush) {
  Record("FillEllipse", Join({Rc(aRect), H(aBrush)}));
}
void TyrnRecordingCanvas::FillEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                                      TyrnCanvasHandle aBrush) {
  Record("FillEllipse", Join({Pt(aCenter), Pt(aRadius), H(aBrush)}));
}
void TyrnRecordingCanvas::DrawRect(const TyrnRectF& aRect, TyrnCanvasHandle aBrush, float aWidth) {
  Record("DrawRect", Join({Rc(aRect), H(aBrush), Num(aWidth)}));
}
void TyrnRecordingCanvas::DrawRoundedRect(const TyrnRectF& aRect, const TyrnPoint2F& aRadius,
                                          TyrnCanvasHandle aBrush, float aWidth) {
  Record("DrawRoundedRect", Join({Rc(aRect), Pt(aRadius), H(aBrush), Num(aWidth)}));
}
void TyrnRecordingCanvas::DrawEllipse(const TyrnRectF& aRect, TyrnCanvasHandle aBrush,
                                      float aWidth) {
  Record("DrawEllipse", Join({Rc(aRect), H(aBrush), Num(aWidth)}));
}
void TyrnRecordingCanvas::DrawEllipse(const TyrnPoint2F& aCenter, const TyrnPoint2F& aRadius,
                                      TyrnCanvasHandle aBrush, float aWidth) {
  Record("DrawEllipse", Join({Pt(aCenter), Pt(aRadius), H(aBrush), Num(aWidth)}));
}

// Only the size is kept on the resource, because MeasureText needs it. Family, weight and stretch
// appear only in the log, with the two enums logged as integers.
TyrnCanvasHandle TyrnRecordingCanvas::CreateFont(const std::string& aFamily, std::int32_t aSize,
                                                 TyrnFontWeight aWeight,
                                                 TyrnFontStretch aStretch) {
  TResource font{TKind::Font};
  font.FontSize = aSize;
  const TyrnCanvasHandle handle = Add(font);
  Record("CreateFont", Join({"\"" + aFamily + "\"", std::to_string(aSize),
                             std::to_string(static_cast<int>(aWeight)),
                             std::to_string(static_cast<int>(aStretch))}) +
                           " -> " + H(handle));
  return handle;
}

void TyrnRecordingCanvas::DrawText(float aX, float aY, TyrnCanvasHandle aFont,
                                   TyrnCanvasHandle aBrush, const std::string& aText) {
  Record("DrawText", Join({Num(aX), Num(aY), H(aFont), H(aBrush), "\"" + aText + "\""}));
}
void TyrnRecordingCanvas::DrawTextCentered(float aX, float aY, TyrnCanvasHandle aFont,
                                           TyrnCanvasHandle aBrush, const std::string& aText) {
  Record("DrawTextCentered", Join({Num(aX), Num(aY), H(aFont), H(aBrush), "\"" + aText + "\""}));
}

// A handle that is not a live font leaves the box as it was default-constructed and adds no
// resource. Only trailing spaces and tabs are trimmed, and leading ones still count. For example,
// at size 12, "ab  " trims to "ab", 2 * 12 * 0.5 gives 12, and the result is "0,0,12,12". At size
// 11, "abc" gives 16.5.
TyrnRectF TyrnRecordingCanvas::MeasureText(TyrnCanvasHandle aFont, const std::string& aText) {
  const TResource* font = Find(aFont, TKind::Font);
  TyrnRectF box;
  if (font != nullptr) {
    std::string trimmed = aText;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    box = {0, 0, CodePoints(trimmed) * font->FontSize * 0.5f, static_cast<float>(font->FontSize)};
  }
  Record("MeasureText", Join({H(aFont), "\"" + aText + "\""}) + " -> " + Rc(box));
  return box;
}

// An empty dash array leaves the last joined part empty, so the arguments end with "; " before "
// -> h".
TyrnCanvasHandle TyrnRecordingCanvas::CreateStrokeStyle(std::uint8_t aStartCap,
                                                        std::uint8_t aEndCap,
                                                        std::uint8_t aDashCap,
                                                        std::uint8_t aLineJoin, float aMiterLimit,
                                                        std::uint8_t aDashStyle,
                                                        const TyrnFloatUiArray& aDashes) {
  const TyrnCanvasHandle handle = Add({TKind::StrokeStyle});
  std::string dashes;
  for (float dash : aDashes) dashes += (dashes.empty() ? "" : " ") + Num(dash);
  Record("CreateStrokeStyle",
         Join({std::to_string(aStartCap), std::to_string(aEndCap), std::to_string(aDashCap),
               std::to_string(aLineJoin), Num(aMiterLimit), std::to_string(aDashStyle), dashes}) +
             " -> " + H(handle));
  return handle;
}

void TyrnRecordingCanvas::DrawLine(const TyrnPoint2F& aFrom, const TyrnPoint2F& aTo,
                                   TyrnCanvasHandle aBrush, float aWidth,
                                   TyrnCanvasHandle aStrokeStyle) {
  Record("DrawLine", Join({Pt(aFrom), Pt(aTo), H(aBrush), Num(aWidth), H(aStrokeStyle)}));
}

// Post-increment numbers the first bitmap canvas 1. The new canvas shares the handles, log and
// files, but keeps its own transform and stack. Float sizes are truncated, so 10.7 becomes 10.
// Construction uses new because the sharing constructor is private.
std::shared_ptr<IyrnBitmapCanvas> TyrnRecordingCanvas::CreateBitmapCanvas(float aWidth,
                                                                          float aHeight) {
  const std::int32_t number = fShared->NextCanvas++;
  Record("CreateBitmapCanvas", Join({Num(aWidth), Num(aHeight)}) + " -> #" + std::to_string(number));
  return std::shared_ptr<TyrnRecordingCanvas>(
      new TyrnRecordingCanvas(fShared, number, static_cast<std::int32_t>(aWidth),
                              static_cast<std::int32_t>(aHeight)));
}

// A null canvas, or one that is not a recording canvas, is logged as "none", because dynamic_cast
// yields null for both.
void TyrnRecordingCanvas::DrawBitmapCanvas(const std::shared_ptr<IyrnBitmapCanvas>& aCanvas,
                                           const TyrnRectF& aDest, float aOpacity,
                                           std::uint8_t aInterpolation,
                                           const std::optional<TyrnRectF>& aSource) {
  auto* recorded = dynamic_cast<TyrnRecordingCanvas*>(aCanvas.get());
  const std::string which = recorded ? "#" + std::to_string(recorded->fNumber) : "none";
  Record("DrawBitmapCanvas", Join({which, Rc(aDest), Num(aOpacity),
                                   std::to_string(aInterpolation), Source(aSource)}));
}

void TyrnRecordingCanvas::DrawBitmap(const TyrnBitmapRef& aBitmap, const TyrnRectF& aDest,
                                     float aOpacity, std::uint8_t aInterpolation,
                                     const std::optional<TyrnRectF>& aSource) {
  auto* recorded = dynamic_cast<TyrnRecordedBitmap*>(aBitmap.get());
  Record("DrawBitmap", Join({recorded ? recorded->Name() : "none", Rc(aDest), Num(aOpacity),
                             std::to_string(aInterpolation), Source(aSource)}));
}

// A bitmap that is not a recorded one still reports its own size, but it is logged under the name
// "none".
TyrnPoint2F TyrnRecordingCanvas::GetBitmapSize(const TyrnBitmapRef& aBitmap) {
  const TyrnPoint2F size = aBitmap ? aBitmap->GetSize() : TyrnPoint2F{};
  auto* recorded = dynamic_cast<TyrnRecordedBitmap*>(aBitmap.get());
  Record("GetBitmapSize", (recorded ? recorded->Name() : std::string("none")) + " -> " + Pt(size));
  return size;
}

// The call is recorded before LoadKnown runs, so it appears in the log even when the load throws.
bool TyrnRecordingCanvas::LoadBitmapFromFile(const std::string& aFileName, std::int32_t aMaxSize,
                                             TyrnBitmapRef& aBitmap) {
  Record("LoadBitmapFromFile", Join({"\"" + aFileName + "\"", std::to_string(aMaxSize)}));
  return LoadKnown(aFileName, aMaxSize, aBitmap);
}

// Files and resources are looked up in the same table. The out bitmap is reset first, so it stays
// empty when an unknown name throws. Known sizes are reduced by yrnBitmapLoadSize, which the tests
// show turns 1024x512 with a limit of 256 into 256x128. Success always returns true.
bool TyrnRecordingCanvas::LoadKnown(const std::string& aFileName, std::int32_t aMaxSize,
                                    TyrnBitmapRef& aBitmap) {
  aBitmap.reset();
  const auto found = fShared->Files.find(aFileName);
  if (found == fShared->Files.end()) {
    throw EyrnCanvasLoad("Cannot open file \"" + aFileName + "\"");
  }
  std::int32_t width = 0;
  std::int32_t height = 0;
  yrnBitmapLoadSize(static_cast<std::int32_t>(found->second.X),
                    static_cast<std::int32_t>(found->second.Y), aMaxSize, width, height);
  aBitmap = std::make_shared<TyrnRecordedBitmap>(
      aFileName, TyrnPoint2F{static_cast<float>(width), static_cast<float>(height)});
  return true;
}

bool TyrnRecordingCanvas::LoadBitmapFromResource(const std::string& aName, std::int32_t aMaxSize,
                                                 TyrnBitmapRef& aBitmap) {
  Record("LoadBitmapFromResource", Join({"\"" + aName + "\"", std::to_string(aMaxSize)}));
  return LoadKnown(aName, aMaxSize, aBitmap);
}

// Streams are never read. The out bitmap is always emptied and the result is always false.
bool TyrnRecordingCanvas::LoadBitmapFromStream(TyrnStream& /*aStream*/, std::int32_t aMaxSize,
                                               TyrnBitmapRef& aBitmap) {
  Record("LoadBitmapFromStream", std::to_string(aMaxSize));
  aBitmap.reset();
  return false;
}

TyrnBitmapRef TyrnRecordingCanvas::GetBitmap() {
  Record("GetBitmap", "-> " + fBitmap->Name());
  return fBitmap;
}

}  // namespace yrn
