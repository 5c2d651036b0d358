// The shared brush set: order, colours, the unused entry, release.
#include <gtest/gtest.h>

#include "render/canvas/testing/recording_canvas.h"
#include "render/overlays/ctl_brushes.h"
#include "render/overlays/tests/overlay_test_support.h"
#include "support/text/display_texts.h"

namespace qtn::test {
namespace {

TEST(CtlBrushes, CreatesThirtyOneSolidBrushesInOrderAndReleasesThem) {
  yrn::TyrnRecordingCanvas canvas(100, 100);
  TqtnCtlBrushes brushes;
  // Handles on the recording canvas follow creation order from 1, which is how the test links each
  // call to its entry.
  qtnCreateCtlBrushes(brushes, canvas);
  const auto calls = canvas.CallTexts("CreateSolidBrush");
  ASSERT_EQ(calls.size(), 31u);
  EXPECT_EQ(canvas.LiveHandles(), 31);
  // Creation order: Grey first, AzureTranslucent fifth, Navy eighth, the
  // zones after Magenta, Cyan last.
  EXPECT_EQ(calls[0], "CreateSolidBrush(rgba(0.5,0.5,0.5,1) -> 1)");
  EXPECT_EQ(calls[4], "CreateSolidBrush(rgba(0,0.5,1,0.65) -> 5)");
  EXPECT_EQ(calls[7], "CreateSolidBrush(rgba(0,0.05,0.25,1) -> 8)");
  EXPECT_EQ(calls[30], "CreateSolidBrush(rgba(0,1,1,1) -> 31)");
  EXPECT_EQ(brushes.Grey, 1u);
  EXPECT_EQ(brushes.AzureTranslucent, 5u);
  EXPECT_EQ(brushes.Navy, 8u);
  EXPECT_EQ(brushes.Magenta, 17u);
  EXPECT_EQ(brushes.Cyan, 31u);
  // The set has 32 entries; entry 21 is never created and stays 0.
  EXPECT_EQ(brushes.Unused21, 0u);
  EXPECT_EQ(brushes.Entry(21), 0u);
  // Zones from the power-zone table, 0xRRGGBBAA / 255.
  for (std::size_t i = 0; i < 7; ++i) {
    // The seven zone brushes are handles 18..24, made by calls 17..23, with R, G and B taken from
    // the table and alpha expected to be 1.
    EXPECT_EQ(brushes.Zone[i], 18u + i);
    const yrn::TyrnColorF c = yrn::TyrnColorF::FromRGBA(qtnPowerZones[i].Color);
    const std::vector<double> n = CallNumbers(calls[17 + i]);
    ASSERT_EQ(n.size(), 5u);
    EXPECT_FLOAT_EQ(static_cast<float>(n[0]), c.R);
    EXPECT_FLOAT_EQ(static_cast<float>(n[1]), c.G);
    EXPECT_FLOAT_EQ(static_cast<float>(n[2]), c.B);
    EXPECT_FLOAT_EQ(static_cast<float>(n[3]), 1.0f);
    EXPECT_NE(calls[17 + i].find("-> " + std::to_string(18 + i)), std::string::npos);
  }
  // Entry colours of the table.
  EXPECT_EQ(qtnCtlBrushColour(17), yrn::TyrnColorF::Create(0.8f, 0.8f, 1, 1));   // Lavender
  EXPECT_EQ(qtnCtlBrushColour(18), yrn::TyrnColorF::Create(1, 0, 0.5f, 1));      // Pink
  EXPECT_EQ(qtnCtlBrushColour(19), yrn::TyrnColorF::Create(1, 1, 0.2f, 1));      // Yellow
  EXPECT_EQ(qtnCtlBrushColour(20), yrn::TyrnColorF::Create(0.6f, 1, 0.6f, 1));   // LightGreen
  EXPECT_EQ(qtnCtlBrushColour(15), yrn::TyrnColorF::Create(0, 0, 0, 0.75f));     // BlackThreeQuarter
  // Every entry except 21 holds a handle after creation.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(brushes.Entry(i) != 0, i != 21) << i;

  // Releasing frees every live handle and zeroes each entry.
  qtnReleaseCtlBrushes(brushes, canvas);
  EXPECT_EQ(canvas.LiveHandles(), 0);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(brushes.Entry(i), 0u) << i;
}

}  // namespace
}  // namespace qtn::test
