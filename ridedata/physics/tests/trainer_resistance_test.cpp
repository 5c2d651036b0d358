/*
 * Checks the built-in trainer table through its public calls. It checks the coefficients of row 0
 * and of a few named rows, the speed clamping and unit conversion in PowerAtSpeed, the rules every
 * other row keeps (a unique "Maker-Model" name, a non-empty source, maker groups in a fixed
 * order), the out-of-range lookup, and the plot pixel helpers.
 */
#include "ridedata/physics/trainer_resistance.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qtn {
namespace {

TEST(TrainerResistance, RowZeroIsTheUserDefinedCurve) {
  // The table must have at least four rows before row 0 is read.
  ASSERT_GE(qtnTrainerResistanceCount(), 4u);
  const TqtnTrainerResistanceRec row = qtnTrainerResistanceByIndex(0);
  EXPECT_EQ(row.Name, "User defined trainer");
  // Exact equality: the converted row-0 values must round to these exact float literals, not
  // merely lie near them.
  EXPECT_EQ(row.C1, -1.7895447f);
  EXPECT_EQ(row.C2, 15.843619f);
  EXPECT_EQ(row.C3, -0.58999002f);
  EXPECT_EQ(row.C4, 0.045600548f);
}

TEST(TrainerResistance, PowerAtSpeedClampsTheSpeed) {
  const TqtnTrainerResistanceRec row = qtnTrainerResistanceByIndex(0);
  // At 10 m/s the curve gives -1.7895 + 158.436 - 58.999 + 45.6005 = 143.248 W.
  EXPECT_NEAR(row.PowerAtSpeed(10.0f), 143.25f, 0.005f);
  // At 5 m/s the sum is about 68.38 W, hence the wider tolerance.
  EXPECT_NEAR(row.PowerAtSpeed(5.0f), 68.0f, 0.5f);
  EXPECT_NEAR(row.PowerAtSpeed(20.0f), 443.89f, 0.005f);
  // 25 m/s is clamped to the 20 m/s plot maximum, so both calls give the same power.
  EXPECT_EQ(row.PowerAtSpeed(25.0f), row.PowerAtSpeed(20.0f));
  // A negative speed is clamped to 0, leaving only the constant term C1.
  EXPECT_EQ(row.PowerAtSpeed(-3.0f), row.C1);
  EXPECT_NEAR(row.PowerAtSpeed(-3.0f), -1.79f, 0.005f);
}

TEST(TrainerResistance, TellingRows) {
  struct Telling {
    const char* Name;
    float C1, C2, C3, C4;
  };
  const Telling rows[] = {
      {"CycleOps-Fluid 2", 1.1306061f, 15.925735f, 0.45301893f, 0.11280062f},
      {"CycleOps-Mag Low", -0.042636365f, 20.273611f, 0.014618183f, -0.00045478789f},
      {"Elite-Crono Mag Level 1", -0.530303f, 14.837805f, 0.18181819f, -0.0056565655f},
  };
  for (const Telling& t : rows) {
    bool found = false;
    // The scan does not stop at a match, so every row with the name is compared.
    for (std::size_t i = 0; i < qtnTrainerResistanceCount(); ++i) {
      const auto row = qtnTrainerResistanceByIndex(i);
      if (row.Name != t.Name) continue;
      found = true;
      EXPECT_EQ(row.C1, t.C1) << t.Name;
      EXPECT_EQ(row.C2, t.C2) << t.Name;
      EXPECT_EQ(row.C3, t.C3) << t.Name;
      EXPECT_EQ(row.C4, t.C4) << t.Name;
    }
    EXPECT_TRUE(found) << t.Name;
  }
}

TEST(TrainerResistance, ConvertsPublishedUnitsToMetresPerSecond) {
  // Kurt Kinetic Road Machine: P = 5.244820 mph + 0.019168 mph^3.
  for (std::size_t i = 0; i < qtnTrainerResistanceCount(); ++i) {
    const auto row = qtnTrainerResistanceByIndex(i);
    if (row.Name == "Kurt Kinetic-Road Machine") {
      // 10 m/s is 36 km/h, about 22.37 mph; the published cubic is evaluated at that value.
      const double mph = 10.0 * 3.6 * 0.62137119;
      EXPECT_NEAR(row.PowerAtSpeed(10.0f), 5.244820 * mph + 0.019168 * mph * mph * mph, 0.01);
    }
    if (row.Name == "Tacx-Satori Setting 2") {  // -19.5 + 3.9 km/h
      // For a km/h source the linear term becomes 3.9 x 36 = 140.4 W, giving 120.9 W.
      EXPECT_NEAR(row.PowerAtSpeed(10.0f), -19.5 + 3.9 * 36.0, 0.001);
    }
  }
}

TEST(TrainerResistance, NamesDistinctAndGroupedByMakerInOrder) {
  const std::vector<std::string> makers = {
      "1UP USA",     "Bike Technologies", "BlackBurn",   "Blackburn",   "Cateye",
      "CycleOps",    "Cycleops",          "CycleTEK",    "E-Motion",    "Elite",
      "JetBlack",    "Kreitler",          "Kurt Kinetic", "Lemond",     "Minoura",
      "Nashbar",     "Performance",       "Revbox",      "SportCrafters", "Spinervals",
      "Tacx",        "TravelTrac",        "Trek",        "TruTrainer",  "Vetta"};
  std::set<std::string> names;
  int lastMaker = -1;
  // Row 0 is skipped because the user-defined curve has no maker prefix.
  for (std::size_t i = 1; i < qtnTrainerResistanceCount(); ++i) {
    const auto row = qtnTrainerResistanceByIndex(i);
    // insert(...).second is false when the name is already in the set.
    EXPECT_TRUE(names.insert(row.Name).second) << "duplicate " << row.Name;
    // "Maker-Model": the longest maker name the row starts with.
    int maker = -1;
    std::size_t best = 0;
    for (std::size_t m = 0; m < makers.size(); ++m) {
      const std::string prefix = makers[m] + "-";
      // rfind(prefix, 0) == 0 tests whether the name starts with the prefix. The longest matching
      // prefix wins, so a maker whose name begins another maker's name cannot claim that maker's
      // rows.
      if (row.Name.rfind(prefix, 0) == 0 && prefix.size() > best) {
        maker = static_cast<int>(m);
        best = prefix.size();
      }
    }
    ASSERT_GE(maker, 0) << row.Name;
    // A model part must follow the dash.
    EXPECT_GT(row.Name.size(), best) << row.Name;
    // Maker indexes may only stay the same or grow. This keeps each maker's rows together and in
    // the order of the list above, which is not strictly alphabetical.
    EXPECT_GE(maker, lastMaker) << row.Name << " out of maker order";
    lastMaker = maker;
    EXPECT_FALSE(qtnTrainerResistanceSource(i).empty()) << row.Name;
  }
  // The first index past the end must throw, not read past the table.
  EXPECT_THROW(qtnTrainerResistanceByIndex(qtnTrainerResistanceCount()), std::out_of_range);
}

TEST(TrainerResistance, PixelHelpers) {
  // Pixels outside 0..width are clamped: -5 gives 0, and 500 of 400 gives 20. 100 of 400 gives 100
  // x 20 / 400 = 5 m/s.
  EXPECT_EQ(TqtnTrainerResistanceRec::SpeedAtPixel(-5, 400), 0.0f);
  EXPECT_EQ(TqtnTrainerResistanceRec::SpeedAtPixel(500, 400), 20.0f);
  EXPECT_EQ(TqtnTrainerResistanceRec::SpeedAtPixel(100, 400), 5.0f);
  EXPECT_EQ(TqtnTrainerResistanceRec::SpeedAtPixel(10, 0), 0.0f);
  // 143.25 / 2000 x 300 = 21.49, truncated to 21. For the negative case, -1.79 / 2000 x 3000 =
  // -2.685, truncated toward zero to -2.
  EXPECT_EQ(TqtnTrainerResistanceRec::ScaleToPixels(143.25f, 2000.0f, 300), 21);
  EXPECT_EQ(TqtnTrainerResistanceRec::ScaleToPixels(-1.79f, 2000.0f, 3000), -2);
  EXPECT_EQ(TqtnTrainerResistanceRec::ScaleToPixels(100.0f, 0.0f, 300), 0);
}

}  // namespace
}  // namespace qtn
