// Helpers of the overlay tests: recorded calls taken apart, a tree on a
// recording canvas.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "render/canvas/testing/recording_canvas.h"
#include "render/toolkit/control.h"

namespace qtn::test {

// The numbers of a recorded call's arguments, in order ("FillRect(1,2,3,4;
// 5)" gives 1 2 3 4 5; a create's result after "->" too).
std::vector<double> CallNumbers(const std::string& aCall);

struct TRectCall {
  yrn::TyrnRectF Rect;
  yrn::TyrnCanvasHandle Brush = 0;
};
// Every FillRect of the main canvas (optionally with one brush only).
std::vector<TRectCall> FillRects(const yrn::TyrnRecordingCanvas& aCanvas, yrn::TyrnCanvasHandle aBrush = 0);

// A root of the given size on a recording canvas.
struct TTree {
  TTree(int aWidth, int aHeight);
  std::shared_ptr<yrn::TyrnRecordingCanvas> Canvas;
  yrn::TyrnRoot Root;
  // Layout, create pass, both paint passes.
  void Build();
  void Paint();
};

}  // namespace qtn::test

#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {

// A catalogue of test videos: "0201_Slope" (10 km at 1 %, no segments),
// "0202_Long" (20.1 km flat, segment "Climb" 10000..16093 m at power level
// 3) and "0203_Part" (3 km flat, segment "Hill" 1000..2000 m at level 5).
class TRideCatalogue {
 public:
  TRideCatalogue();
  // A clone of the named ride, its first part cut to 0..aLength when > 0.
  std::unique_ptr<TqtnRlvRide> Ride(std::string_view aName, float aLength = 0);
  // A catalogue ride of three "0203_Part" parts of 0..3000 m.
  std::unique_ptr<TqtnRlvRide> ThreeParts();
  TqtnRlvDir& Dir() { return fDir; }

 private:
  TScratch fRoot;
  TqtnRlvDir fDir;
};

}  // namespace qtn::test

#include "render/overlays/segment_strip.h"
#include "ridedata/race/peer_state.h"

namespace qtn::test {

// Other riders on the race network: (id, SKU, video distance, nickname).
struct TPeer {
  std::int32_t Id;
  std::int32_t Sku;
  double Distance;
  std::string Nickname;
};
void AddPeers(TqtnClientPeerState& aState, const std::vector<TPeer>& aPeers, std::int64_t aTime);

// A segment-performance pacer placed by hand.
class TPlacedPacer : public TqtnSegmentPerfPacer {
 public:
  TPlacedPacer(TqtnRlvRide* aRide, std::int32_t aSegment, float aPosition);
};

// A strip host with fixed answers.
struct TStripHost : IqtnSegmentStripHost {
  float Distance = 0;
  yrn::TyrnCanvasHandle Font = 0;
  float StripRiderDistance() const override { return Distance; }
  yrn::TyrnCanvasHandle StripLabelFont() const override { return Font; }
  std::int32_t StripCharWidth() const override { return 12; }
  std::int32_t StripLineHeight() const override { return 22; }
};

}  // namespace qtn::test
