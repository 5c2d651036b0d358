/*
 * Lays out and paints the segment strip. CreateResources gives one row to each strip level and
 * fixes each segment state's top and bottom. Each paint pass then calls LayoutBars, which sets the
 * distance window [fFrom, fTo] and each segment's left and right edges; bars, grid, own mark,
 * markers and cursor are all drawn against that window. fStates is the shared state here:
 * CreateResources must run before painting, and the paint code walks only the smaller of fSegCount
 * and the ride's current segment count.
 */
#include "render/overlays/segment_strip.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ridedata/race/rider_id.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn {

using yrn::TyrnCanvasHandle;
using yrn::TyrnRectF;

namespace {

// Characters (UTF-8 code points) of a text.
std::int32_t CharCount(const std::string& aText) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a multi-byte code point
  // counts once: "Zoë" is four bytes but three characters.
  std::int32_t n = 0;
  for (unsigned char ch : aText)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void TqtnCtlSegmentBase::CreateResources() {
  // The states are cleared before the ride check, so a strip without a ride ends up with no
  // segments to lay out or paint.
  fStates.clear();
  fSegCount = 0;
  if (fRide == nullptr) return;
  fSegCount = fRide->SegmentCount();
  fStates.assign(static_cast<std::size_t>(fSegCount), TqtnCtlSegmentState{});
  const TyrnRectF c = GetClientRect();
  // With fRows set, fRows + 1 rows are reserved; otherwise there is one row per level up to the
  // ride's highest. A row is never taller than a third of the client: a height of 60 with 2 rows
  // gives min(30, 20) = 20.
  const std::int32_t rows = fRows > 0 ? fRows + 1 : fRide->HighestStripLevel() + 1;
  fRowHeight = std::min(c.Height() / static_cast<float>(std::max(rows, 1)), c.Height() / 3.0f);
  for (std::int32_t i = 0; i < fSegCount; ++i) {
    auto& state = fStates[static_cast<std::size_t>(i)];
    const std::int32_t level = fRide->GetSegment(i).GetLevel();
    // The bar fills its level's row except for the row's first pixel: its bottom works out to
    // c.Top + (level + 1) x fRowHeight.
    state.Top = c.Top + static_cast<float>(level) * fRowHeight + 1;
    state.Bottom = state.Top + fRowHeight - 1;
  }
}

void TqtnCtlSegmentMain::CreateResources() {
  TqtnCtlSegmentBase::CreateResources();
  if (fRide == nullptr) return;
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  const float m = fMarkerSize;
  // Both triangles are centred on the origin, with a reach of half the marker size, pointing right
  // for ahead and left for behind; DrawMarker moves them to its box centre.
  fAheadShape = canvas->CreatePolygonGeometry({{0, -m / 2}, {0, m / 2}, {m / 2, 0}});
  fBehindShape = canvas->CreatePolygonGeometry({{0, -m / 2}, {-m / 2, 0}, {0, m / 2}});
}

void TqtnCtlSegmentMain::ReleaseResources() {
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  canvas->ReleaseResource(fAheadShape);
  canvas->ReleaseResource(fBehindShape);
}

float TqtnCtlSegmentMain::DistanceToX(float aDistance) const {
  const TyrnRectF c = GetClientRect();
  const float span = fTo - fFrom;
  // An empty, reversed or NaN window sends every distance to the left edge instead of dividing by
  // zero.
  if (!(span > 0)) return c.Left;
  // Linear map: a window of 500..1500 on a width of 200 puts distance 1000 at Left + 100.
  return c.Left + (aDistance - fFrom) / span * c.Width();
}

bool TqtnCtlSegmentMain::LayoutBars() {
  if (!fWindowed) {
    fFrom = 0;
    fTo = fRide->Length();
  } else {
    // The window is centred on the rider but clamped at the ride's start. With position 200 and a
    // window of 1000, the window is 0..1000 and the rider sits left of centre.
    fFrom = std::max(fRide->Position() - fWindow * 0.5f, 0.0f);
    fTo = fFrom + fWindow;
  }
  // fFrom and fTo are already updated when this returns false, so the cursor and markers still use
  // the current window. A window under 10 m, or soSegments being off, leaves the segment states as
  // they were.
  if (fTo - fFrom < 10 || !Has(soSegments)) return false;
  const TyrnRectF c = GetClientRect();
  const std::int32_t count = std::min<std::int32_t>(fSegCount, fRide->SegmentCount());
  for (std::int32_t i = 0; i < count; ++i) {
    const TqtnRlvSegmentDef& seg = fRide->GetSegment(i);
    auto& state = fStates[static_cast<std::size_t>(i)];
    // Segment ends are shifted by the segment's ride offset and pulled in 2 px, then clamped to
    // the client. A bar counts as visible only when it overlaps the client by more than a pixel.
    state.Left = std::clamp(DistanceToX(static_cast<float>(seg.Start()) + seg.RideOffset()) + 2, c.Left, c.Right);
    state.Right = std::clamp(DistanceToX(static_cast<float>(seg.Stop()) + seg.RideOffset()) - 2, c.Left, c.Right);
    state.Visible = state.Right > c.Left + 1 && c.Right - 1 > state.Left;
  }
  return true;
}

TyrnCanvasHandle TqtnCtlSegmentMain::SegmentBrush(std::int32_t aIndex) const {
  const TqtnRlvSegmentDef& seg = fRide->GetSegment(aIndex);
  // Partial segments are grey and the rest take their power-zone brush. A level past the zone
  // table gives 0, and both PaintBars and PaintMarkers skip that.
  if (seg.Partial()) return fBr->Grey;
  const std::uint8_t level = seg.PowerLevel();
  return level < fBr->Zone.size() ? fBr->Zone[level] : 0;
}

void TqtnCtlSegmentMain::PaintBars() {
  if (!LayoutBars()) return;
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  const std::int32_t count = std::min<std::int32_t>(fSegCount, fRide->SegmentCount());
  for (std::int32_t i = 0; i < count; ++i) {
    const auto& state = fStates[static_cast<std::size_t>(i)];
    if (!state.Visible) continue;
    const TyrnCanvasHandle brush = SegmentBrush(i);
    if (brush == 0) continue;
    canvas->FillRect(TyrnRectF{state.Left, state.Top, state.Right, state.Bottom}, brush);
  }
}

void TqtnCtlSegmentMain::PaintBehind() {
  if (fRide == nullptr || fBr == nullptr) return;
  if (fPaintBehind) PaintBars();
}

void TqtnCtlSegmentMain::PaintInFront() {
  if (fRide == nullptr || fBr == nullptr) return;
  // When the bars were already painted behind, this pass only redoes the layout so the markers see
  // the current window. A windowed strip always paints its bars here.
  if (!fPaintBehind || fWindowed) PaintBars();
  else LayoutBars();
  if (fWindowed) PaintGrid();
  if (Has(soOwnMark)) PaintOwnMark();
  PaintMarkers();
  if (Has(soCursor)) PaintCursor();
}

void TqtnCtlSegmentMain::PaintGrid() {
  // Needs the grid option and a positive step and window; the negated tests also reject NaN.
  if (!Has(soGrid) || !(fGridStep > 0) || !(fWindow > 0)) return;
  fTicks.Position = fFrom;
  fTicks.Origin = 0;
  fTicks.Step = fGridStep;
  fTicks.Span = fWindow;
  // Gives up when there would be a million ticks or more. Window 1000 with step 100 gives 10
  // ticks.
  if (!(fWindow / fGridStep < 1e6f)) return;
  const std::int32_t count = fTicks.Update();
  const TyrnRectF c = GetClientRect();
  // Each stripe is fGridShare of a step wide. Step 100 on a 1000 m window over 500 px gives dx =
  // 50 and stripes 1.25 px wide at the default share of 0.025.
  const float dx = fTicks.Step / fTicks.Span * c.Width();
  const float x0 = c.Left + fTicks.FirstTickOffset / fTicks.Span * c.Width();
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  for (std::int32_t i = 0; i < count; ++i) {
    const float left = x0 + dx * static_cast<float>(i);
    if (left >= c.Right) break;
    const float right = std::min(left + dx * fGridShare, c.Right);
    canvas->FillRect(TyrnRectF{left, c.Top, right, c.Bottom}, fBr->BlackQuarter);
  }
}

void TqtnCtlSegmentMain::PaintCursor() {
  if (!(fTo - fFrom > 0)) return;
  const TyrnRectF c = GetClientRect();
  const float x = DistanceToX(fRide->Position());
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  // A white band of fCursorWidth is drawn first, then a narrower black core on top, both centred
  // on the rider's position.
  canvas->FillRect(TyrnRectF{x - fCursorWidth * 0.5f, c.Top, x + fCursorWidth * 0.5f, c.Bottom}, fBr->White);
  canvas->FillRect(TyrnRectF{x - fCursorCoreWidth * 0.5f, c.Top, x + fCursorCoreWidth * 0.5f, c.Bottom}, fBr->Black);
}

void TqtnCtlSegmentMain::PaintOwnMark() {
  // Only for catalogue or single-video rides. The loop stops at the first peer carrying the
  // rider's own id, drawn only if that peer falls within the client.
  if (!(fRide->CatalogueRide() || fRide->SingleVideo()) || !(fTo - fFrom > 0)) return;
  const std::int32_t own = qtnRiderId();
  const TyrnRectF c = GetClientRect();
  for (std::int32_t i = 0; i < fRide->NetPeerCount(); ++i) {
    const TqtnNetPeerStateRec& peer = fRide->GetNetPeer(i);
    if (peer.ClientId != own) continue;
    const float x = DistanceToX(peer.Distance);
    if (x >= c.Left && x <= c.Right)
      GetCanvas()->FillRect(TyrnRectF{x - 2.5f, c.Top, x + 2.5f, c.Bottom}, fBr->Cyan);
    return;
  }
}

TyrnRectF TqtnCtlSegmentMain::DrawMarker(float aX, float aTop, float aBottom, float aScale,
                                          TyrnCanvasHandle aShape, TyrnCanvasHandle aBrush) {
  const yrn::TyrnCanvasRef canvas = GetCanvas();
  if (Has(soStalks)) canvas->FillRect(TyrnRectF{aX - 0.5f, aTop, aX + 0.5f, aBottom}, fBr->Black);
  const float size = fMarkerSize * aScale;
  TyrnRectF box;
  box.Left = aX - size * 0.5f;
  box.Right = box.Left + size;
  // Downward markers hang below aBottom; upward ones stand on aTop.
  box.Top = fUpward ? aTop - size : aBottom;
  box.Bottom = box.Top + size;
  // Shape 0 draws an outlined square. A geometry is drawn under a translation to the box centre,
  // pushed and popped so the transform does not reach later drawing.
  if (aShape == 0) {
    canvas->FillRect(box, aBrush);
    canvas->DrawRect(box, fBr->Black, 1);
  } else {
    yrn::TyrnMatrix3F m;
    m.Translate(box.Center());
    canvas->TransformPush();
    canvas->SetTransform(m);
    canvas->FillGeometry(aShape, aBrush);
    canvas->DrawGeometry(aShape, fBr->Black, 1);
    canvas->TransformPop();
  }
  return box;
}

void TqtnCtlSegmentMain::PaintMarkers() {
  // Pacer and rider markers need the rider's distance and the label metrics
  // of a presenter.
  if (fPresenter == nullptr || !(fTo - fFrom > 0)) return;
  const TyrnRectF c = GetClientRect();
  // With soFlatMarkers, k is 0 and every level's markers share the first level's position.
  const float k = Has(soFlatMarkers) ? 0.0f : 1.0f;
  const float r = fPresenter->StripRiderDistance();
  // A marker is inside only when its one-pixel stalk lies wholly within the client.
  const auto inside = [&c](float aX) { return aX - 0.5f >= c.Left && aX + 0.5f <= c.Right; };
  const float step = fMarkerSize * fMarkerStep;
  if (Has(soPacers)) {
    for (std::int32_t i = 0; i < fRide->PacerCount(); ++i) {
      const auto* pacer = dynamic_cast<const TqtnSegmentPerfPacer*>(&fRide->GetPacer(i));
      if (pacer == nullptr || !pacer->Active()) continue;
      const TqtnRlvSegmentDef* seg = pacer->Segment();
      if (seg == nullptr) continue;
      const float x = DistanceToX(pacer->Position());
      if (!inside(x)) continue;
      const TyrnCanvasHandle brush = SegmentBrush(pacer->SegmentIndex());
      if (brush == 0) continue;
      // Downward, the stalk runs from the bottom of the segment's row to level x step below the
      // client. For level 2, row height 10 and step 15, top is c.Top + 30 and bottom is c.Bottom +
      // 30. Upward is the mirror image.
      const float lk = static_cast<float>(seg->GetLevel()) * k;
      float top;
      float bottom;
      if (!fUpward) {
        top = c.Top + (lk + 1) * fRowHeight;
        bottom = c.Bottom + lk * step;
      } else {
        top = c.Top - lk * step;
        bottom = c.Bottom - (lk + 1) * fRowHeight;
      }
      const float g = pacer->Position() - r;
      // A pacer within 0.1 m of the rider gets a half-size square; otherwise it gets the ahead or
      // behind triangle.
      if (std::abs(g) < 0.1f) DrawMarker(x, top, bottom, 0.5f, 0, brush);
      else DrawMarker(x, top, bottom, 1, g > 0 ? fAheadShape : fBehindShape, brush);
    }
  }
  if (Has(soRiders) && (fRide->CatalogueRide() || fRide->SingleVideo())) {
    const std::int32_t own = qtnRiderId();
    const float rows = static_cast<float>(fRide->HighestStripLevel() + 1);
    // Rider markers reach past every pacer level: with 2 rows and step 15 they extend 45 px beyond
    // the client edge.
    const float reach = (rows * k + 1) * step;
    const float top = fUpward ? c.Top - reach : c.Bottom;
    const float bottom = fUpward ? c.Top : c.Bottom + reach;
    const yrn::TyrnCanvasRef canvas = GetCanvas();
    const auto w = static_cast<float>(fPresenter->StripCharWidth());
    const auto h = static_cast<float>(fPresenter->StripLineHeight());
    std::int32_t line = 0;
    for (std::int32_t i = 0; i < fRide->NetPeerCount(); ++i) {
      const TqtnNetPeerStateRec& peer = fRide->GetNetPeer(i);
      const float x = DistanceToX(peer.Distance);
      if (!inside(x)) continue;
      // When the own id is positive, the rider's own peer gets a small magenta square and no
      // label.
      if (own > 0 && peer.ClientId == own) {
        DrawMarker(x, top, bottom, 0.25f, 0, fBr->Magenta);
        continue;
      }
      TyrnRectF box;
      const float g = peer.Distance - r;
      if (std::abs(peer.Distance) < 0.001f) box = DrawMarker(x, top, bottom, 0.25f, 0, fBr->Magenta);
      else if (std::abs(g) < 0.1f) box = DrawMarker(x, top, bottom, 0.5f, 0, fBr->Cyan);
      else box = DrawMarker(x, top, bottom, 1, g > 0 ? fAheadShape : fBehindShape, fBr->Cyan);
      if (!Has(soRiderNames)) continue;
      const std::string text = peer.Nickname.empty() ? std::to_string(peer.ClientId) : peer.Nickname;
      TyrnRectF label;
      label.Left = x;
      // The label starts at the marker's x and ends (characters + 1) label-widths past the box's
      // left edge.
      label.Right = box.Left + static_cast<float>(CharCount(text) + 1) * w;
      // Labels stack over three lines in turn, so neighbouring names are offset; upward strips
      // move the label above the marker.
      label.Top = box.Bottom + static_cast<float>(line) * h;
      if (fUpward) label.Top = label.Top - h - box.Height();
      label.Bottom = label.Top + h;
      canvas->FillRect(label, fBr->BlackHalf);
      canvas->DrawText(label.Left, label.Top, fPresenter->StripLabelFont(), fBr->Cyan, text);
      line = (line + 1) % 3;
    }
  }
}

}  // namespace qtn
