/*
 * Checks the numeric helpers against values worked out by hand: range wrapping and mapping,
 * flat-earth distance and bearing, counters, slew limiting, filters, windowed averages, lookup
 * tables, rate monitoring, grid ticks and decimation. Time-dependent records read a manual clock
 * that the test advances itself, so results do not depend on the machine. Error paths go through
 * ExpectError, which pins the exact message text.
 */
#include "support/math/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace yrn {
namespace {

// Fails when the call returns normally, and compares what() exactly; an exception not derived from
// std::runtime_error escapes and fails the test.
template <typename F>
void ExpectError(F aCall, const char* aText) {
  try {
    aCall();
    FAIL() << "no exception, expected " << aText;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), aText);
  }
}

TEST(RangeRoutines, WrapLerpMapSwap) {
  struct Case {
    float value, low, high, minRange;
    float want;
    std::int32_t laps;
  };
  const Case cases[] = {
      {27, 0, 10, 0, 7, 2},    {27, 0, 10, 20, 5, 0}, {35, 10, 20, 0, 15, 3},
      {5, 10, 20, 0, 15, 0},   {-3, 0, 10, 0, -3, 0}, {-13, 0, 10, 0, -3, -1},
      {4, 3, 3, 0, 3, 0},  // zero range: low
  };
  for (const Case& c : cases) {
    // Preset to −99 so the check proves the lap count is written, not left over.
    std::int32_t laps = -99;
    EXPECT_FLOAT_EQ(yrnWrapRangeCount(c.value, c.low, c.high, c.minRange, laps), c.want) << c.value;
    EXPECT_EQ(laps, c.laps) << c.value;
    EXPECT_FLOAT_EQ(yrnWrapRange(c.value, c.low, c.high, c.minRange), c.want);
  }
  std::int32_t nanLaps = -99;  // a value that is not a number counts no laps
  EXPECT_TRUE(std::isnan(yrnWrapRangeCount(std::nanf(""), 0, 10, 0, nanLaps)));
  EXPECT_EQ(nanLaps, 0);
  EXPECT_FLOAT_EQ(yrnLerp(10, 20, 0.25f), 12.5f);
  EXPECT_FLOAT_EQ(yrnMapRange(15, 10, 20, 0, 100), 50);
  // (30 − 10)/(20 − 10) × 100 = 200: a value past the range maps past the target range.
  EXPECT_FLOAT_EQ(yrnMapRange(30, 10, 20, 0, 100), 200);  // no clamping
  float a = 3, b = 1;
  yrnOrderSingles(a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  // A second call on an already ordered pair leaves it as is, while the swap below always
  // exchanges.
  yrnOrderSingles(a, b);
  EXPECT_EQ(a, 1);
  yrnSwapSingle(a, b);
  EXPECT_EQ(a, 3);
  std::int64_t v = 5;
  // Returns false and changes nothing on an equal value; a different value is stored and reported.
  EXPECT_FALSE(yrnSetChanged(v, 5));
  EXPECT_TRUE(yrnSetChanged(v, 6));
  EXPECT_EQ(v, 6);
}

TEST(Geography, FlatEarthDistanceAndBearing) {
  // One degree of latitude is 6371000 × π/180 metres; at latitude 60 a degree of longitude is half
  // that, since cos 60° = 0.5.
  EXPECT_NEAR(yrnGeoDistance(0, 0, 1, 0), 6371000.0 * M_PI / 180.0, 1e-6);
  EXPECT_NEAR(yrnGeoDistance(60, 0, 60, 1), 6371000.0 * M_PI / 180.0 * 0.5, 1e-3);
  struct Case {
    double lat2, lon2, bearing;
  };
  // The expected angles put 0 along increasing longitude, 90 along increasing latitude and −90
  // along decreasing latitude.
  const Case cases[] = {{0, 1, 0}, {1, 0, 90}, {0, -1, 180}, {-1, 0, -90}};
  for (const Case& c : cases) {
    EXPECT_NEAR(yrnGeoBearing(0, 0, c.lat2, c.lon2), c.bearing, 1e-9);
  }
  // With east scaled by cos 45° ≈ 0.707, the angle is atan(0.001 / 0.000707) ≈ 54.74°.
  EXPECT_NEAR(yrnGeoBearing(45, 7, 45.001, 7.001), 54.74, 0.01);  // east shrinks with cos 45°
}

TEST(TyrnCounterMarkRec, ElapsedMovesTheMarkPastTheThreshold) {
  TyrnCounterMarkRec m = TyrnCounterMarkRec::Create();
  EXPECT_FALSE(m.Elapsed(500, 1000));
  EXPECT_TRUE(m.Elapsed(1001, 1000));
  EXPECT_EQ(m.Mark, 1001);
  // A difference of exactly the threshold (2001 − 1001 = 1000) does not count; 1001 does.
  EXPECT_FALSE(m.Elapsed(2001, 1000));
  EXPECT_EQ(m.LastDifference, 1000);
  EXPECT_TRUE(m.Elapsed(2002, 1000));
}

TEST(TyrnSlewLimiterRec, MovesAtItsRateBothWays) {
  // Bounds given in either order come out sorted: smallest step 0.001, largest 1, outputs 0..200.
  // From 100 at rate 10 the first step gives 90, then it falls by 10 per unit time and holds at
  // 40.
  TyrnSlewLimiterRec down = TyrnSlewLimiterRec::Create(10, 1, 0.001f, 200, 0, 100, false);
  EXPECT_EQ(down.SmallestStep, 0.001f);  // bounds put in order
  EXPECT_EQ(down.OutputMax, 200);
  std::vector<float> got{down.SetTarget(1, 40)};
  for (int i = 0; i < 6; ++i) {
    got.push_back(down.Step(1));
  }
  EXPECT_EQ(got, (std::vector<float>{90, 80, 70, 60, 50, 40, 40}));

  TyrnSlewLimiterRec up = TyrnSlewLimiterRec::Create(10, 0.001f, 1, 0, 200, 40, false);
  got = {up.SetTarget(1, 100)};
  for (int i = 0; i < 6; ++i) {
    got.push_back(up.Step(1));
  }
  EXPECT_EQ(got, (std::vector<float>{50, 60, 70, 80, 90, 100, 100}));

  // The time step is clamped to the largest step, the target to the outputs.
  TyrnSlewLimiterRec clamped = TyrnSlewLimiterRec::Create(10, 0.001f, 1, 0, 50, 300, false);
  EXPECT_EQ(clamped.Current, 50);
  // The time step 5 clamps to the largest step 1, so the output moves 10 from 50 to 40, heading
  // for the target clamped to 0.
  EXPECT_EQ(clamped.SetTarget(5, -100), 40);
  // Proportional: the step scales with the distance.
  TyrnSlewLimiterRec prop = TyrnSlewLimiterRec::Create(0.5f, 0, 1, 0, 100, 0, true);
  // Rate 0.5 covers half the remaining distance per unit time: 0 → 5 → 7.5 toward 10.
  EXPECT_FLOAT_EQ(prop.SetTarget(1, 10), 5);
  EXPECT_FLOAT_EQ(prop.Step(1), 7.5f);
}

TEST(Filters, LowPassAndBiquad) {
  TyrnLowPassRec lp = TyrnLowPassRec::Create(static_cast<float>(1 / (2 * M_PI)), 2);
  EXPECT_FLOAT_EQ(lp.Alpha, 0.5f);
  // With alpha 0.5 each output moves halfway to the input: 0 → 5 → 7.5.
  EXPECT_FLOAT_EQ(lp.Filter(10), 5);
  EXPECT_FLOAT_EQ(lp.Filter(10), 7.5f);

  // A new filter starts as type 0 at half the sample rate, with quality 0.3 in bandwidth mode.
  TyrnRbjFilter f = TyrnRbjFilter::Create(1000);
  EXPECT_EQ(f.FilterType, 0);
  EXPECT_EQ(f.Frequency, 500.0f);
  EXPECT_EQ(f.Quality, 0.3f);
  EXPECT_TRUE(f.BandwidthMode);

  // Low-pass coefficients in the quality form, computed by hand.
  f.Setup(0, 50, 0.5f, 0, false);
  EXPECT_FLOAT_EQ(f.Quality, 0.49f);
  // The expected coefficients are normalised by 1 + alpha, with alpha = sin w / (2Q) and w =
  // 2π·50/1000.
  const double w = 2 * M_PI * 50 / 1000, alpha = std::sin(w) / (2 * 0.49);
  EXPECT_NEAR(f.B0, (1 - std::cos(w)) / 2 / (1 + alpha), 1e-6);
  EXPECT_NEAR(f.A2, (1 - alpha) / (1 + alpha), 1e-6);

  struct Case {
    const char* name;
    std::int32_t type;
    float gain;
    float input;  // a constant signal
    float settled;
  };
  // Each constant input runs 3000 samples so only the steady gain remains; 6.0206 dB is 20·log10
  // 2, so the low shelf doubles 1 to 2.
  const Case cases[] = {
      {"low-pass passes a constant", 0, 0, 2, 2},     {"high-pass blocks it", 1, 0, 2, 0},
      {"band-pass blocks it", 3, 0, 2, 0},            {"notch passes it", 4, 0, 2, 2},
      {"low shelf +6 dB lifts it", 7, 6.0206f, 1, 2}, {"high shelf leaves it", 8, 6.0206f, 1, 1},
      {"unknown type passes it", 42, 0, 3, 3},
  };
  for (const Case& c : cases) {
    TyrnRbjFilter g = TyrnRbjFilter::Create(1000);
    g.Setup(c.type, 50, 0.5f, c.gain, true);
    float y = 0;
    for (int i = 0; i < 3000; ++i) {
      y = g.Process(c.input);
    }
    EXPECT_NEAR(y, c.settled, 1e-3f) << c.name;
  }
}

TEST(TyrnFloatArray, SlidesAndAveragesAndRefusesAnEmptyWindow) {
  TyrnFloatArray a = TyrnFloatArray::Create(4, 1);
  EXPECT_EQ(a.Capacity, 5);
  for (int i = 1; i <= 7; ++i) {
    a.Push(static_cast<float>(i));
    if (i == 5) {
      // After five pushes the five-slot window holds 1..5, mean 3; later pushes drop the oldest,
      // leaving 3..7, mean 5.
      EXPECT_TRUE(a.Full);
      EXPECT_FLOAT_EQ(a.Mean, 3);
    }
  }
  EXPECT_FLOAT_EQ(a.Mean, 5);
  EXPECT_EQ(a.Values, (std::vector<float>{3, 4, 5, 6, 7}));

  TyrnFloatArray blocks = TyrnFloatArray::Create(10, 2);
  EXPECT_EQ(blocks.Capacity, 6);
  // With blocks of two, 1 and 3 become one stored value, their mean 2, after the second sample.
  EXPECT_FLOAT_EQ(blocks.PushSubSampled(1), 1);
  EXPECT_FLOAT_EQ(blocks.PushSubSampled(3), 0);
  EXPECT_EQ(blocks.Count, 1);
  EXPECT_FLOAT_EQ(blocks.Mean, 2);

  TyrnFloatArray empty = TyrnFloatArray::Create(0, 1);
  ExpectError([&] { empty.Push(1); }, "TyrnFloatArray.Push: no capacity");
  ExpectError([&] { empty.PushSubSampled(1); }, "TyrnFloatArray.Push: no capacity");
}

TEST(TyrnRollingAverage, MeansWithAndWithoutPriming) {
  TyrnRollingAverage r = TyrnRollingAverage::Create(4, 1);
  std::vector<float> means;
  for (int x = 1; x <= 14; ++x) {
    means.push_back(r.Push(x, false));
  }
  // Unprimed means grow over the values so far: 1, 1.5, 2, 2.5; after that the four-value window
  // ending at x gives x − 1.5, so the highest is 12.5 at x = 14.
  std::vector<float> want{1, 1.5f, 2, 2.5f};
  for (int x = 5; x <= 14; ++x) {
    want.push_back(static_cast<float>(x) - 1.5f);
  }
  EXPECT_EQ(means, want);
  EXPECT_TRUE(r.Full);
  EXPECT_TRUE(r.ReplacedOnce);
  EXPECT_EQ(r.LowestMean, 1);
  EXPECT_EQ(r.HighestMean, 12.5f);

  TyrnRollingAverage p = TyrnRollingAverage::Create(4, 1);
  means.clear();
  for (int x = 1; x <= 5; ++x) {
    means.push_back(p.Push(x, true));
  }
  // Priming fills the window with the first value: {1,1,1,2} gives 1.25, {1,1,2,3} 1.75, {2,3,4,5}
  // 3.5.
  EXPECT_EQ(means, (std::vector<float>{1, 1.25f, 1.75f, 2.5f, 3.5f}));

  // Reset clears the state, not the stored values.
  p.Reset();
  EXPECT_EQ(p.Count, 0);
  EXPECT_FALSE(p.Full);
  EXPECT_EQ(p.Values, (std::vector<float>{2, 3, 4, 5}));
  // These are FLT_MAX and FLT_MIN, the largest float and the smallest positive normal float.
  EXPECT_EQ(p.LowestMean, 3.4028235e38f);
  EXPECT_EQ(p.HighestMean, 1.17549435e-38f);
}

TEST(TyrnRollingAverage, DeviationOfAConstantAndOfASteadySignal) {
  TyrnRollingAverage c = TyrnRollingAverage::Create(8, 1);
  for (int i = 0; i < 20; ++i) {
    c.Push(42, false);
  }
  EXPECT_EQ(c.Deviation, 0);
  TyrnRollingAverage s = TyrnRollingAverage::Create(2, 1);
  s.Push(0, false);
  s.Push(2, false);  // mean 1, accumulator (1-0)^2 from... and (1-2)^2
  EXPECT_GT(s.Deviation, 0);
  EXPECT_LT(s.Deviation, 2);
}

TEST(TyrnRollingAverage, SubSampledPrimingPushesExactlyX) {
  // Values such as 0.7 and 123.456 are not exact in binary, so the exact comparison shows priming
  // stores float(x) itself in all ten slots.
  for (double x : {3.0, 0.7, 123.456, -5.5}) {
    TyrnRollingAverage r = TyrnRollingAverage::Create(100, 10);
    EXPECT_EQ(r.Capacity, 10);
    EXPECT_EQ(r.PushSubSampled(x, true), static_cast<float>(x));
    EXPECT_EQ(r.Count, 10);
    for (float v : r.Values) {
      EXPECT_EQ(v, static_cast<float>(x));
    }
    // Later calls collect a block again.
    EXPECT_FLOAT_EQ(r.PushSubSampled(1, true), 1);
    EXPECT_EQ(r.BlockCounter, 1);
  }
  TyrnRollingAverage u = TyrnRollingAverage::Create(100, 10);
  // Unprimed, the sample is returned but still waits in its block, so nothing is stored yet.
  EXPECT_FLOAT_EQ(u.PushSubSampled(2, false), 2);
  EXPECT_EQ(u.Count, 0);
}

TEST(TyrnRollingAverageMedian, WindowTrimAndMedian) {
  // An even length rises to the next odd number, and a length below 7 rises to 7.
  EXPECT_EQ(TyrnRollingAverageMedian::Create(8, 6).Window, 9);
  EXPECT_EQ(TyrnRollingAverageMedian::Create(3, 6).Window, 7);
  EXPECT_EQ(TyrnRollingAverageMedian::Create(11, 6).Window, 11);
  TyrnRollingAverageMedian m = TyrnRollingAverageMedian::Create(7, 6);
  float t = 0;
  for (int x : {5, 3, 7, 1, 6, 2, 4}) {
    t = m.Push(static_cast<float>(x));
  }
  // Sorted 1..7 with divisor 6 drop one value at each end, leaving 2..6: mean 4, median 4.
  EXPECT_FLOAT_EQ(t, 4);  // 2..6: the smallest and the largest dropped
  EXPECT_FLOAT_EQ(m.Median, 4);
  // After 5 leaves and 100 enters, sorted 1,2,3,4,6,7,100 lose 1 and 100: (2+3+4+6+7)/5 = 4.4.
  EXPECT_FLOAT_EQ(m.Push(100), (2 + 3 + 4 + 6 + 7) / 5.0f);  // 5 left the window
  EXPECT_FLOAT_EQ(m.Median, 4);
  EXPECT_FLOAT_EQ(TyrnRollingAverageMedian::Create(7, 2).Push(7), 0);  // only the median stays
  for (std::int32_t divisor : {1, 0, -3}) {
    ExpectError([&] { TyrnRollingAverageMedian::Create(7, divisor); },
                "TyrnRollingAverageMedian.Create: trim divisor below 2");
  }
}

TEST(TyrnPeakHoldRec, HoldsAndDecays) {
  TyrnPeakHoldRec p = TyrnPeakHoldRec::Create(0.5f);
  EXPECT_FLOAT_EQ(p.Decay, 0.5f);
  // A rise is taken at once; with no input the held value falls by Decay × time: 10 × (1 − 0.5) =
  // 5, and 1 − 0.5 × 4 = −1 clamps to 0.
  EXPECT_FLOAT_EQ(p.Update(10, 0.1f), 10);
  EXPECT_FLOAT_EQ(p.Update(0, 1), 5);
  EXPECT_FLOAT_EQ(p.Update(20, 1), 20);
  EXPECT_FLOAT_EQ(p.Update(0, 4), 0);  // the factor is clamped at 0
  EXPECT_FLOAT_EQ(TyrnPeakHoldRec::Create(2).Decay, 0);
}

TEST(TyrnMinMaxMeanRec, HeldSignalMeanAndExtremesFromZero) {
  TyrnMinMaxMeanRec m = TyrnMinMaxMeanRec::Create();
  m.Add(10);
  m.Add(20);
  // The first Add averages against the starting 0: (0 + 10)/2 = 5, and the minimum is that 0.
  EXPECT_FLOAT_EQ(m.Mean, 5);
  EXPECT_FLOAT_EQ(m.Maximum, 20);
  EXPECT_FLOAT_EQ(m.Minimum, 0);
  m.Add(30);
  EXPECT_FLOAT_EQ(m.Mean, 10);  // (0 + 10 + 20) / 3
  m.Reset();
  m.Add(-5);
  EXPECT_FLOAT_EQ(m.Maximum, 0);
  EXPECT_FLOAT_EQ(m.Minimum, -5);
  EXPECT_EQ(m.Count, 1);
}

TEST(TyrnDataConversionTable, InterpolatesAndHoldsTheEnds) {
  const float pairs[] = {0, 0, 10, 100, 20, 150, 99};  // the odd last value is ignored
  const TyrnDataConversionTable t = TyrnDataConversionTable::Create(pairs);
  // Pairs (0,0), (10,100), (20,150); x = 15 interpolates to 125, and x outside 0..20 holds the end
  // values.
  EXPECT_EQ(t.PointCount, 3);
  struct Case {
    float x, y;
  };
  for (const Case& c : {Case{5, 50}, Case{15, 125}, Case{20, 150}, Case{25, 150}, Case{-1, 0},
                        Case{10, 100}, Case{0, 0}}) {
    EXPECT_FLOAT_EQ(t.Convert(c.x), c.y) << c.x;
  }
  const float one[] = {3, 7};
  EXPECT_FLOAT_EQ(TyrnDataConversionTable::Create(one).Convert(100), 7);
  const TyrnDataConversionTable empty = TyrnDataConversionTable::Create({});
  ExpectError([&] { (void)empty.Convert(1); }, "TyrnDataConversionTable.Convert: empty table");
}

TEST(TyrnRequestRateMonitor, SteadyTicksAndAnOutlier) {
  TyrnManualClock clock;
  // Ten 10 ms ticks fill the ten-interval average, so smoothing turns on only at the tenth, at
  // 1/0.010 = 100 per second.
  TyrnRequestRateMonitor m = TyrnRequestRateMonitor::Create(yrnModeTsc, 10, 0.001, 1.0, clock);
  EXPECT_EQ(m.Tick(), 0);
  EXPECT_TRUE(m.Started);
  double rate = 0;
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMilliseconds(10);
    rate = m.Tick();
    EXPECT_EQ(m.SmoothingActive, i == 9);
  }
  EXPECT_NEAR(rate, 100, 1e-3);
  EXPECT_TRUE(m.SmoothedInRange);
  // One 20 ms gap moves the interval by a tenth of the jump before averaging.
  clock.AdvanceMilliseconds(20);
  m.Tick();
  EXPECT_NEAR(m.RawRate, 50, 1e-6);
  // The 20 ms interval enters as 0.010 + (0.020 − 0.010)/10 = 0.011 and is averaged with nine 10
  // ms intervals.
  EXPECT_NEAR(m.SmoothedInterval, (9 * 0.010 + 0.011) / 10, 1e-7);
  // A gap beyond the longest interval is clamped.
  clock.AdvanceSeconds(5);
  m.Tick();
  EXPECT_FALSE(m.RawInRange);
  EXPECT_EQ(m.LastClampedInterval, 1.0);

  TyrnRequestRateMonitor fresh = TyrnRequestRateMonitor::Create(yrnModePerfCounter, 10, 0.001, 1.0, clock);
  fresh.Tick();
  clock.AdvanceMilliseconds(40);
  // 40 ms gives 1/0.040 = 25 per second straight from the clamped interval.
  EXPECT_NEAR(fresh.Tick(), 25, 1e-6);  // before the average is full: the clamped interval
  EXPECT_FALSE(fresh.SmoothingActive);
}

TEST(TyrnGridTicksRec, CountAndFirstOffset) {
  TyrnGridTicksRec g;
  g.Position = 25;
  g.Origin = 0;
  g.Step = 10;
  g.Span = 105;
  // Span 105 over step 10 gives 10 ticks; the first lies 5 from the position 25.
  EXPECT_EQ(g.Update(), 10);
  EXPECT_FLOAT_EQ(g.FirstTickOffset, 5);
  // A count that no integer holds (step 0, a huge span, not a number) raises.
  for (const float step : {0.0f, 1e-30f, std::nanf("")}) {
    g.Step = step;
    ExpectError([&] { g.Update(); }, "TyrnGridTicksRec.Update: span / step out of range");
  }
}

TEST(Resampling, DecimateSingle) {
  std::vector<float> v(10);
  std::iota(v.begin(), v.end(), 0.0f);
  // The results match input index i × countIn / countOut rounded to nearest, ties to even: 2.5
  // gives 2, 7.5 gives 8.
  EXPECT_EQ(yrnDecimateSingle(v, 10, 4), (std::vector<float>{0, 2, 5, 8}));
  EXPECT_EQ(yrnDecimateSingle(v, 3, 6), (std::vector<float>{0, 0, 1, 2, 2, 2}));
  EXPECT_EQ(yrnDecimateSingle(v, 10, 1), (std::vector<float>{0}));
  // With both counts zero the output count is reported, so it is checked first; an input count
  // past the vector's ten values is refused.
  ExpectError([&] { yrnDecimateSingle(v, 0, 0); }, "yrnDecimateSingle: aCountOut=0");
  ExpectError([&] { yrnDecimateSingle(v, 0, 3); }, "yrnDecimateSingle: aCountIn=0");
  ExpectError([&] { yrnDecimateSingle(v, 11, 3); }, "yrnDecimateSingle: aCountIn=11");
}

}  // namespace
}  // namespace yrn
