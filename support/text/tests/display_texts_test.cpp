/*
 * Tests the qtn display-text helpers that turn grades, durations, elevations, distances, speeds
 * and other ride values into texts. It checks that each text comes out the same under every locale
 * in kLocales. It also checks the metre-to-display-unit factor and the power-zone table with its
 * bounds, colours, names and arc spans.
 */
#include "support/text/display_texts.h"

#include <gtest/gtest.h>

#include "support/text/tests/locale_guard.h"

namespace qtn {
namespace {

TEST(DisplayTexts, TextsAreTheSameUnderEveryLocale) {
  struct Case {
    std::string got;
    const char* want;
  };
  for (const char* name : yrn::testing::kLocales) {
    yrn::testing::TyrnLocaleGuard guard(name);
    ASSERT_TRUE(guard.Ok()) << name;
    // The cases are built inside the locale loop so that each helper runs while the guard's locale
    // is active.
    const Case cases[] = {
        {qtnGradeToText(-3.46f), "-3.4%"},
        {qtnGradeToText(2.0f), "2%"},
        {qtnGradeToText(-0.04f), "0%"},
        {qtnGradeToText(12.75f), "12.7%"},
        {qtnGradeRangeToText(-1.25f, 4.5f), "[-1.2]4.5%"},
        {qtnDurationToText(3725.4), "1:02:05"},
        {qtnDurationToText(90000), "25:00:00"},
        {qtnDurationToText(59.5), "0:01:00"},
        {qtnDurationToText(0), "0:00:00"},
        {qtnElevationToText(100, true), "328f"},
        {qtnElevationToText(-12.9f, false), "-12m"},
        {qtnDistanceToText(12345, false), " 12.35km"},
        {qtnDistanceToText(1609.34f, true), "  1.00mi"},
        {qtnDistanceToText(123456789, false), "123456.79km"},
        {qtnDistanceToFixedText(500, false), " .50 km"},
        {qtnDistanceToFixedText(5000, false), " 5.00 km"},
        {qtnDistanceToFixedText(12345, false), " 12.345km"},
        {qtnDistanceToFixedText(123456, false), " 123.456km"},
        {qtnDistanceToShortText(500, false), " .50 km"},
        {qtnDistanceToShortText(12345, false), " 12.35km"},
        {qtnSpeedToText(10, false), " 36. kph"},
        {qtnSpeedToText(2.5f, false), " 9.0 kph"},
        {qtnSpeedToText(10, true), " 22.4mph"},
        {qtnAverageSpeedToText(2.5f, false), " 9.0 kph"},
        {qtnCadenceToText(89.9f), "89 RPM"},
        {qtnPowerToText(250.7f), "250 W"},
        {qtnEnergyToText(512.2f), "512kJ"},
        {qtnHeartRateToText(142.99f), "142 BPM"},
        {qtnTwoDigits(7), "07"},
        {qtnTwoDigits(10), "10"},
        {qtnTwoDigits(0), "00"},
        {qtnDateTimeToFileStamp(yrn::yrnEncodeDateTime(2024, 9, 15, 8, 5, 9)), "2024_09_15_08_05_09"},
        {qtnDecorateValueText("12", 1, true), "\xCE\xA3" "12"},
        {qtnDecorateValueText("12", 2, false), "12\xE2\x96\x84"},
        {qtnDecorateValueText("12", 3, true), "\xE2\x96\x80" "12"},
        {qtnDecorateValueText("12", 0, true), "12"},
        {qtnDecorateValueText("12", 9, false), "12"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.got, c.want) << "under " << name;
    }
  }
}

TEST(DisplayTexts, MetersToDisplayUnit) {
  EXPECT_FLOAT_EQ(qtnMetersToDisplayUnit(100, false), 100);
  EXPECT_FLOAT_EQ(qtnMetersToDisplayUnit(100, true), 328.084f);
}

// The colour packs red, green and blue from the high byte down, with 255 in the lowest byte.
TEST(PowerZones, BoundsColoursAndArcs) {
  struct Zone {
    float bound;
    std::uint8_t r, g, b;
    const char* name;
  };
  const Zone zones[] = {
      {55, 8, 1, 130, "Active recovery"}, {75, 23, 17, 247, "Endurance"},
      {90, 0, 175, 80, "Tempo"},          {105, 253, 255, 3, "Lactate threshold"},
      {120, 255, 108, 15, "VO2 Max"},     {150, 255, 11, 24, "Anaerobic"},
      {200, 198, 2, 102, "Neuromuscular"},
  };
  ASSERT_EQ(qtnPowerZones.size(), 7u);
  float arcs = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    const TqtnPowerZoneRec& z = qtnPowerZones[i];
    EXPECT_EQ(z.UpperBound, zones[i].bound);
    EXPECT_EQ(z.Color >> 24, zones[i].r) << z.Name;
    EXPECT_EQ((z.Color >> 16) & 0xFF, zones[i].g) << z.Name;
    EXPECT_EQ((z.Color >> 8) & 0xFF, zones[i].b) << z.Name;
    EXPECT_EQ(z.Color & 0xFF, 255u) << z.Name;
    EXPECT_STREQ(z.Name, zones[i].name);
    // A zone's arc span is its width over the top bound of 200. Zone 0 covers 0..55 (55/200) and
    // zone 6 covers 150..200 (50/200), so the seven spans add up to 1.
    arcs += qtnPowerZoneArcSpan(i);
  }
  EXPECT_FLOAT_EQ(qtnPowerZoneArcSpan(0), 55.0f / 200);
  EXPECT_FLOAT_EQ(qtnPowerZoneArcSpan(6), 50.0f / 200);
  EXPECT_FLOAT_EQ(arcs, 1);
}

}  // namespace
}  // namespace qtn
