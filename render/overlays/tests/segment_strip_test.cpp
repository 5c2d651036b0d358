// The segment strip: window, bars, grid, cursor, pacers, riders, labels.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/overlays/segment_strip.h"
#include "render/overlays/tests/overlay_test_support.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn::test {
namespace {

class Strip : public ::testing::Test {
 protected:
  // The strip sits 0..1000 px across and 100..140 px down on a 1200x400 tree. All pixel numbers in
  // the tests below are taken from this rectangle.
  Strip() : fTree(1200, 400) {
    qtnCreateCtlBrushes(fBr, *fTree.Canvas);
    fStrip = new TqtnCtlSegmentMain(&fTree.Root, false);
    fStrip->SetRect(yrn::TyrnRectF::CreateBounds(0, 100, 1000, 40));
    fStrip->SetBr(&fBr);
    fHost.Font = fTree.Canvas->CreateFont(20);
  }
  // qtnSetRiderId is global state, and one test sets it to 4711. Resetting it here keeps later
  // tests from treating that rider as the own one.
  ~Strip() override { qtnSetRiderId(0); }
  // The strip only keeps the raw pointer, so the fixture owns the ride. Build runs after SetRide
  // so the tree lays out with the new ride.
  void Use(std::unique_ptr<TqtnRlvRide> aRide) {
    fRide = std::move(aRide);
    fStrip->SetRide(fRide.get());
    fTree.Build();
  }
  void Paint() {
    // Clearing the call log first means each FillRects or CountOf after Paint sees only the calls
    // of this one paint.
    fTree.Canvas->ClearCalls();
    fTree.Paint();
  }
  // The cursor's white bar centre.
  float CursorX() {
    const auto white = FillRects(*fTree.Canvas, fBr.White);
    EXPECT_EQ(white.size(), 1u);
    // Left + 3.5 is the centre only if the white bar is 7 px wide. Returning -1 when no bar was
    // painted makes the position checks fail as well.
    return white.empty() ? -1 : white[0].Rect.Left + 3.5f;
  }
  TRideCatalogue fCatalogue;
  TTree fTree;
  TqtnCtlBrushes fBr;
  TStripHost fHost;
  TqtnCtlSegmentMain* fStrip;
  std::unique_ptr<TqtnRlvRide> fRide;
};

TEST_F(Strip, WholeRideBarOfASegment) {
  Use(fCatalogue.Ride("0202_Long", 20000));
  ASSERT_EQ(fRide->SegmentCount(), 1);
  ASSERT_EQ(fRide->GetSegment(0).Start(), 10000);
  ASSERT_EQ(fRide->GetSegment(0).Stop(), 16093);
  Paint();
  const auto bars = FillRects(*fTree.Canvas, fBr.Zone[3]);
  ASSERT_EQ(bars.size(), 1u);
  // 10000 and 16093 m of 20000 m over 1000 px give 500 and 804.65. The bar is inset by 2 px on
  // each side, which gives 502 and 802.65.
  EXPECT_FLOAT_EQ(bars[0].Rect.Left, 502);
  EXPECT_NEAR(bars[0].Rect.Right, 802.65, 0.01);
  // Row 0 of 1 + 1 rows: a third of the height at most.
  EXPECT_FLOAT_EQ(fStrip->fRowHeight, 40.0f / 3);
  // 100 px strip top plus a 1 px inset.
  EXPECT_FLOAT_EQ(bars[0].Rect.Top, 101);
  EXPECT_EQ(fStrip->fFrom, 0);
  EXPECT_EQ(fStrip->fTo, 20000);
}

TEST_F(Strip, WindowAndCursor) {
  const struct {
    float Length, Position, From, To, Share;
  } cases[] = {{20000, 100, 0, 1000, 0.1f}, {5000, 4800, 4300, 5300, 0.5f}, {800, 300, 0, 1000, 0.3f}};
  for (const auto& c : cases) {
    Use(fCatalogue.Ride("0202_Long", c.Length));
    // Set after Use, so the new ride's defaults cannot override them before painting.
    fStrip->fWindowed = true;
    fStrip->fWindow = 1000;
    fRide->SetPosition(c.Position);
    Paint();
    EXPECT_FLOAT_EQ(fStrip->fFrom, c.From) << c.Length;
    EXPECT_FLOAT_EQ(fStrip->fTo, c.To) << c.Length;
    EXPECT_NEAR(CursorX(), 1000 * c.Share, 0.01) << c.Length;
    // The cursor's black core over it.
    const auto core = FillRects(*fTree.Canvas, fBr.Black);
    ASSERT_FALSE(core.empty());
    // core.back() is the black fill painted last, which is the cursor's 3 px core over the 7 px
    // white bar.
    EXPECT_FLOAT_EQ(core.back().Rect.Width(), 3);
  }
}

TEST_F(Strip, GridStripesFromTheClientLeftEdge) {
  fStrip->SetRect(yrn::TyrnRectF::CreateBounds(100, 100, 1000, 40));
  Use(fCatalogue.Ride("0202_Long", 20000));
  fStrip->fWindowed = true;
  fStrip->fWindow = 1000;
  fStrip->fGridStep = 100;
  fRide->SetPosition(1050);  // from 550: stripes at 600, 700, ... 1500
  Paint();
  const auto stripes = FillRects(*fTree.Canvas, fBr.BlackQuarter);
  // The window is 550..1550 m, with 100 m steps from 600 to 1500, giving ten stripes. The first
  // lands at 100 + (600 - 550) = 150 px, and each is 2.5 px wide.
  ASSERT_EQ(stripes.size(), 10u);
  EXPECT_FLOAT_EQ(stripes[0].Rect.Left, 150);
  EXPECT_FLOAT_EQ(stripes[0].Rect.Width(), 2.5f);
  EXPECT_FLOAT_EQ(stripes[1].Rect.Left, 250);
  // The last one starts at the right edge's tick... and is cut there.
  EXPECT_LE(stripes.back().Rect.Right, 1100);
}

TEST_F(Strip, NoBarsInAWindowUnderTenMetres) {
  Use(fCatalogue.Ride("0202_Long", 20000));
  fStrip->fWindowed = true;
  // A 5 m window, below the ten-metre threshold, suppresses the segment bar even though 12000 m
  // lies inside the segment. Widening the window to 1000 m brings it back.
  fStrip->fWindow = 5;
  fRide->SetPosition(12000);
  Paint();
  EXPECT_TRUE(FillRects(*fTree.Canvas, fBr.Zone[3]).empty());
  fStrip->fWindow = 1000;
  Paint();
  EXPECT_EQ(FillRects(*fTree.Canvas, fBr.Zone[3]).size(), 1u);
}

TEST_F(Strip, PacersHangingAndStanding) {
  Use(fCatalogue.Ride("0202_Long", 20000));
  fStrip->fPresenter = &fHost;
  fStrip->Include(soStalks);
  // Two pacers: one exactly at the rider's 12000 m, and one 0.2 m ahead.
  fRide->AddPacer(std::make_unique<TPlacedPacer>(fRide.get(), 0, 12000.0f));
  fRide->AddPacer(std::make_unique<TPlacedPacer>(fRide.get(), 0, 12000.2f));
  fHost.Distance = 12000;
  for (const bool upward : {false, true}) {
    fStrip->fUpward = upward;
    Paint();
    const auto zone = FillRects(*fTree.Canvas, fBr.Zone[3]);
    // The bar, then the half-size square at the rider.
    ASSERT_EQ(zone.size(), 2u);
    // zone[0] is the segment bar and zone[1] the square for the pacer at the rider. Its centre is
    // 12000 / 20000 x 1000 = 600 px.
    const yrn::TyrnRectF square = zone[1].Rect;
    EXPECT_FLOAT_EQ(square.Width(), 15);
    EXPECT_FLOAT_EQ(square.Height(), 15);
    EXPECT_NEAR(square.Left + 7.5f, 600, 0.01);
    // Level 0, k 1: the stalk runs from the row's bottom (141 - 1 + ...) to the
    // strip's bottom (downward), or from its top to its bottom less one row.
    const auto stalks = FillRects(*fTree.Canvas, fBr.Black);
    ASSERT_GE(stalks.size(), 2u);
    if (!upward) {
      EXPECT_FLOAT_EQ(stalks[0].Rect.Top, 100 + 40.0f / 3);
      EXPECT_FLOAT_EQ(stalks[0].Rect.Bottom, 140);
      EXPECT_FLOAT_EQ(square.Top, 140);
    } else {
      EXPECT_FLOAT_EQ(stalks[0].Rect.Top, 100);
      EXPECT_FLOAT_EQ(stalks[0].Rect.Bottom, 140 - 40.0f / 3);
      EXPECT_FLOAT_EQ(square.Bottom, 100);
    }
    // Exactly one outline rectangle, one stroked outline and one transform push per paint,
    // whichever way the stalks point.
    EXPECT_EQ(fTree.Canvas->CountOf("DrawRect"), 1);
    // 0.2 m ahead: the right-pointing triangle in the segment's colour.
    const auto fills = fTree.Canvas->CallTexts("FillGeometry");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0], "FillGeometry(" + std::to_string(fStrip->fAheadShape) + "; " +
                            std::to_string(fBr.Zone[3]) + ")");
    EXPECT_EQ(fTree.Canvas->CountOf("DrawGeometry"), 1);
    EXPECT_EQ(fTree.Canvas->CountOf("TransformPush"), 1);
  }
  // Behind the rider: the left-pointing one.
  fHost.Distance = 12001;
  Paint();
  const auto fills = fTree.Canvas->CallTexts("FillGeometry");
  // At 12001 m neither pacer is at the rider, so both get triangles. The first one filled is the
  // behind shape.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_NE(fills[0].find("(" + std::to_string(fStrip->fBehindShape) + ";"), std::string::npos);
}

TEST_F(Strip, FlatMarkersShareOneLevel) {
  fStrip->SetRect(yrn::TyrnRectF::CreateBounds(0, 100, 1000, 60));
  Use(fCatalogue.ThreeParts());
  fStrip->fPresenter = &fHost;
  fStrip->Include(soStalks);
  // Segment "Hill" of the second part; make the strip think in 2 rows.
  fStrip->fRows = 2;
  // The tree is built again so the layout picks up the forced two rows before painting.
  fTree.Build();
  fRide->AddPacer(std::make_unique<TPlacedPacer>(fRide.get(), 1, 4500.0f));
  fHost.Distance = 4500;
  for (const bool flat : {false, true}) {
    if (flat) fStrip->Include(soFlatMarkers);
    Paint();
    const auto stalks = FillRects(*fTree.Canvas, fBr.Black);
    ASSERT_FALSE(stalks.empty());
    // The segment's level moves the stalk's top and bottom down by level x row height. With
    // soFlatMarkers k is 0, and every marker uses the level-0 positions.
    const float level = static_cast<float>(fRide->GetSegment(1).GetLevel());
    const float k = flat ? 0.0f : 1.0f;
    EXPECT_FLOAT_EQ(stalks[0].Rect.Top, 100 + (level * k + 1) * fStrip->fRowHeight);
    EXPECT_FLOAT_EQ(stalks[0].Rect.Bottom, 160 + level * k * 15);
  }
}

TEST_F(Strip, NamedRidersOnLabelLinesAndTheOwnMark) {
  yrn::TyrnManualClock clock;
  TqtnClientPeerState peers(clock);
  fCatalogue.Dir().SetPeerState(&peers);
  AddPeers(peers,
           {{11, 202, 2000, "Anna"}, {12, 202, 4000, ""}, {13, 202, 6000, "Chloé"}, {14, 202, 8000, "Dora"},
            {4711, 202, 3000, "Me"}},
           1000);
  // Makes the peer with id 4711 the own rider, so it gets the magenta square and no label.
  qtnSetRiderId(4711);
  Use(fCatalogue.Ride("0202_Long", 20000));
  fRide->SetCatalogueRide(true);
  // Pulls the five peers added above into the ride; the ASSERT below checks that all five arrived.
  fRide->UpdateNetPeers(1000);
  ASSERT_EQ(fRide->NetPeerCount(), 5);
  fStrip->fPresenter = &fHost;
  fStrip->Include(soRiders);
  fStrip->Include(soRiderNames);
  fStrip->Include(soOwnMark);
  fHost.Distance = 3000;
  Paint();
  // The own mark: a cyan bar 5 pixels wide at 3000 m.
  const auto cyan = FillRects(*fTree.Canvas, fBr.Cyan);
  ASSERT_FALSE(cyan.empty());
  // 3000 of 20000 m is 150 px; a 5 px bar centred there starts at 147.5.
  EXPECT_FLOAT_EQ(cyan[0].Rect.Left, 147.5f);
  EXPECT_FLOAT_EQ(cyan[0].Rect.Width(), 5);
  // The rider himself: the small magenta square, no label.
  const auto magenta = FillRects(*fTree.Canvas, fBr.Magenta);
  ASSERT_EQ(magenta.size(), 1u);
  EXPECT_FLOAT_EQ(magenta[0].Rect.Width(), 7.5f);
  // Four labels, in painting order on lines 0, 1, 2, 0 below the triangles
  // (stalk 140 .. 140 + (1 + 1) x 15, box 30 high).
  const auto labels = FillRects(*fTree.Canvas, fBr.BlackHalf);
  ASSERT_EQ(labels.size(), 4u);
  const float boxBottom = 140 + 30 + 30;
  const float lines[] = {0, 1, 2, 0};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_FLOAT_EQ(labels[i].Rect.Top, boxBottom + lines[i] * 22) << i;
    EXPECT_FLOAT_EQ(labels[i].Rect.Height(), 22) << i;
  }
  // Width by characters: "Chloé" has 5 (6 bytes): box.left + 6 x 12.
  const auto texts = fTree.Canvas->CallTexts("DrawText");
  ASSERT_EQ(texts.size(), 4u);
  // A rider without nickname is named by his id.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("\"12\"") != std::string::npos; }),
            1);
  // Only the label at 300 px (Chloé at 6000 m) has its right edge checked.
  for (const auto& l : labels) {
    if (l.Rect.Left == 300) {
      EXPECT_FLOAT_EQ(l.Rect.Right, 300 - 15 + 6 * 12);
    }
  }
}

TEST_F(Strip, WithoutPresenterNoPacersNorRiders) {
  yrn::TyrnManualClock clock;
  TqtnClientPeerState peers(clock);
  fCatalogue.Dir().SetPeerState(&peers);
  AddPeers(peers, {{11, 202, 2000, "Anna"}}, 1000);
  Use(fCatalogue.Ride("0202_Long", 20000));
  fRide->SetCatalogueRide(true);
  fRide->UpdateNetPeers(1000);
  fRide->AddPacer(std::make_unique<TPlacedPacer>(fRide.get(), 0, 12000.0f));
  fStrip->fWindowed = true;
  fStrip->fWindow = 20000;
  fStrip->fGridStep = 5000;
  fStrip->Include(soRiders);
  fStrip->Include(soRiderNames);
  Paint();
  // Bars, grid stripes and the cursor still paint without a presenter. The own mark, the pacer
  // triangles and the rider labels all depend on it.
  EXPECT_EQ(FillRects(*fTree.Canvas, fBr.Zone[3]).size(), 1u);
  EXPECT_FALSE(FillRects(*fTree.Canvas, fBr.BlackQuarter).empty());
  EXPECT_EQ(FillRects(*fTree.Canvas, fBr.White).size(), 1u);
  EXPECT_TRUE(FillRects(*fTree.Canvas, fBr.Cyan).empty());
  EXPECT_EQ(fTree.Canvas->CountOf("FillGeometry"), 0);
  EXPECT_EQ(fTree.Canvas->CountOf("DrawText"), 0);
  // Without a ride nothing at all.
  fStrip->SetRide(nullptr);
  fTree.Build();
  Paint();
  // Not even the cursor or the bars are painted without a ride.
  EXPECT_TRUE(FillRects(*fTree.Canvas).empty());
}

}  // namespace
}  // namespace qtn::test
