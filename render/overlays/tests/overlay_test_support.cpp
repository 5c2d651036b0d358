/*
 * Tooling for the overlay tests. CallNumbers reads the numbers out of a recorded canvas call's
 * text, and FillRects turns the main canvas's FillRect calls into rectangles with brushes. TTree
 * ties a root control to a recording canvas and runs the layout, resource and paint passes; Build
 * has to come before Paint so that controls have their rectangles and resources. The fixtures also
 * write a small ride catalogue to disk, feed race peers into a peer state and place pacers at
 * fixed positions.
 */
#include "render/overlays/tests/overlay_test_support.h"

#include <cstdlib>

namespace qtn::test {

std::vector<double> CallNumbers(const std::string& aCall) {
  std::vector<double> out;
  const std::size_t open = aCall.find('(');
  // Parsing starts after the first '(' so the operation name adds nothing; without one, it starts
  // at the first character.
  std::size_t i = open == std::string::npos ? 0 : open + 1;
  while (i < aCall.size()) {
    const char ch = aCall[i];
    // Quoted text is skipped whole so that digits inside labels are not read; an unclosed quote
    // ends the parse.
    if (ch == '"') {  // skip texts
      const std::size_t close = aCall.find('"', i + 1);
      if (close == std::string::npos) break;
      i = close + 1;
      continue;
    }
    if ((ch >= '0' && ch <= '9') || ch == '-' || ch == '.') {
      char* end = nullptr;
      const double v = std::strtod(aCall.c_str() + i, &end);
      const std::size_t used = static_cast<std::size_t>(end - (aCall.c_str() + i));
      // strtod read nothing (a lone '.' or '-', as in the "->" arrow), so one character is
      // skipped.
      if (used == 0) {
        ++i;
        continue;
      }
      // The result handle after the arrow is read as the last number.
      // "CreateSolidBrush(rgba(0,0.5,1,0.65) -> 5)" yields 0, 0.5, 1, 0.65 and 5.
      if (!(ch == '-' && i + 1 < aCall.size() && aCall[i + 1] == '>')) out.push_back(v);
      i += used;
      continue;
    }
    ++i;
  }
  return out;
}

std::vector<TRectCall> FillRects(const yrn::TyrnRecordingCanvas& aCanvas, yrn::TyrnCanvasHandle aBrush) {
  std::vector<TRectCall> out;
  for (const yrn::TyrnCanvasCall& call : aCanvas.Calls()) {
    // Only calls on the main canvas (0) count, not calls on bitmap canvases. A call needs four
    // coordinates plus a brush, and aBrush 0 keeps every brush.
    if (call.Canvas != 0 || call.Op != "FillRect") continue;
    const std::vector<double> n = CallNumbers(call.ToString());
    if (n.size() < 5) continue;
    TRectCall r{yrn::TyrnRectF{static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                               static_cast<float>(n[3])},
                static_cast<yrn::TyrnCanvasHandle>(n[4])};
    if (aBrush == 0 || r.Brush == aBrush) out.push_back(r);
  }
  return out;
}

TTree::TTree(int aWidth, int aHeight) : Canvas(std::make_shared<yrn::TyrnRecordingCanvas>(aWidth, aHeight)) {
  Root.SetCanvas(Canvas);
  Root.SetAlign(yrn::yrnAlignClient);
}

// Alignment runs first because CreateResources reads the laid-out client rectangles.
void TTree::Build() {
  Root.AlignControls();
  Root.CreateResourcesTree();
}

void TTree::Paint() {
  // Both paint passes run inside one BeginDraw/EndDraw, as in a real frame.
  Canvas->BeginDraw();
  Root.PaintBehindTree();
  Root.PaintTree();
  Canvas->EndDraw();
}

}  // namespace qtn::test

#include <stdexcept>

#include "ridedata/rides/rlv_ride.h"

namespace qtn::test {

namespace {
// Three active videos, of which the second and third each have one segment.
const char* cCatalogue = R"(<RIDES><VER>1</VER><VIDEO_LIST>
  <VIDEO VIDEO_NAME="0201_Slope"><STATUS>ACTIVE</STATUS></VIDEO>
  <VIDEO VIDEO_NAME="0202_Long"><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_GRP>
    <SEG NAME="Climb" POWER_LEVEL="3" START="9999" STOP="16094"/>
  </SEG_GRP></SEG_LIST></VIDEO>
  <VIDEO VIDEO_NAME="0203_Part"><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_GRP>
    <SEG NAME="Hill" POWER_LEVEL="5" START="1000" STOP="2000"/>
  </SEG_GRP></SEG_LIST></VIDEO>
</VIDEO_LIST></RIDES>)";
}  // namespace

TRideCatalogue::TRideCatalogue() {
  // Route lengths are 10100, 20100 and 3100. The slope's elevation is 100 + 0.01 x distance, and
  // the other two stay flat at 100.
  WriteRoute(fRoot / "def" / "0201_Slope.qtnd", 10100, [](double d) { return 100 + 0.01 * d; });
  WriteFlatRoute(fRoot / "def" / "0202_Long.qtnd", 20100, 100);
  WriteFlatRoute(fRoot / "def" / "0203_Part.qtnd", 3100, 100);
  WriteText(fRoot / "def" / qtnRlvCatalogueName, cCatalogue);
  fDir.SetDataFolder(fRoot / "def");
  fDir.SetVideoFolder(fRoot / "video");
}

// Clones the first ride with that name and, for a positive aLength, limits its first part to
// 0..aLength; throws when no ride matches.
std::unique_ptr<TqtnRlvRide> TRideCatalogue::Ride(std::string_view aName, float aLength) {
  for (std::int32_t i = 0; i < fDir.RideCount(); ++i) {
    if (fDir.GetRide(i).Name() != aName) continue;
    auto ride = fDir.GetRide(i).Clone();
    if (aLength > 0) ride->GetPart(0).SetRange(0, aLength);
    return ride;
  }
  throw std::runtime_error("no ride");
}

std::unique_ptr<TqtnRlvRide> TRideCatalogue::ThreeParts() {
  auto ride = Ride("0203_Part", 3000);
  ride->BeginBuild();
  // Adds two parts on the first part's entry, each ranging 0..3000, inside BeginBuild/EndBuild.
  // Recalculate then brings the ride up to date, and the catalogue flag lets the strip draw
  // riders.
  for (int i = 0; i < 2; ++i) ride->AddPart(ride->GetPart(0).EntryPtr()).SetRange(0, 3000);
  ride->EndBuild();
  ride->Recalculate();
  ride->SetCatalogueRide(true);
  return ride;
}

}  // namespace qtn::test

#include "ridedata/race/nick_table.h"
#include "ridedata/race/race_packets.h"

namespace qtn::test {

void AddPeers(TqtnClientPeerState& aState, const std::vector<TPeer>& aPeers, std::int64_t aTime) {
  // The state's guard is held for all updates and for the nickname table.
  auto guard = aState.Guard();
  TqtnNickTable names;
  for (const TPeer& p : aPeers) {
    // Twice: a new rider's estimate snaps to its distance on its second packet.
    for (int i = 0; i < 2; ++i)
      aState.UpdatePeer(p.Id, p.Sku, aTime)->ApplyLongData(TqtnNetRiderDataLong::Pack(0, p.Distance, 200));
    if (!p.Nickname.empty()) names.push_back(TqtnNickTableRec{p.Id, p.Nickname});
  }
  aState.ApplyNickTable(names);
}

// The pacer takes a default performance on the given segment and is made active at a fixed
// position.
TPlacedPacer::TPlacedPacer(TqtnRlvRide* aRide, std::int32_t aSegment, float aPosition) : TqtnSegmentPerfPacer(aRide) {
  SetPerformance(TqtnSegmentPerformance{}, aSegment);
  fActive = true;
  fPosition = aPosition;
}

}  // namespace qtn::test
