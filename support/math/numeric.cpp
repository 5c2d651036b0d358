/*
 * Implements the range routines, flat-earth geography and the per-sample records of numeric.h. A
 * record is prepared by its Create, which orders, clamps or sizes the arguments, and then driven
 * by one call per sample that rewrites its public fields in place. TyrnRequestRateMonitor times
 * the gap between Tick calls with its TyrnStopwatchRec and smooths it with its TyrnRollingAverage.
 */
#include "support/math/numeric.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace yrn {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

float Clamp(float aValue, float aLow, float aHigh) {
  return aValue < aLow ? aLow : (aValue > aHigh ? aHigh : aValue);
}

}  // namespace

void yrnSwapSingle(float& aA, float& aB) { std::swap(aA, aB); }

void yrnOrderSingles(float& aA, float& aB) {
  if (aA > aB) {
    std::swap(aA, aB);
  }
}

float yrnLerp(float aA, float aB, float aT) { return aA + (aB - aA) * aT; }

// No clamping: yrnMapRange(15, 0, 10, 100, 200) extrapolates to 100 + 1.5 × 100 = 250.
float yrnMapRange(float aX, float aInLow, float aInHigh, float aOutLow, float aOutHigh) {
  return aOutLow + (aX - aInLow) / (aInHigh - aInLow) * (aOutHigh - aOutLow);
}

// Laps come from aValue itself, not from aValue - aLow: with low 10, high 15 and value 7 the range
// is 5, laps = trunc(1.4) = 1 and the result is 10 + 7 - 5 = 12.
float yrnWrapRangeCount(float aValue, float aLow, float aHigh, float aMinRange, std::int32_t& aLaps) {
  const float range = aHigh - aLow;
  if (aMinRange > range) {
    aLaps = 0;
    return aLow + range * 0.5f;
  }
  if (range == 0) {
    aLaps = 0;
    return aLow;
  }
  // The quotient stays in double and is clamped to the int32 range before the cast, and a NaN
  // quotient gives 0 laps, so the conversion cannot overflow.
  const double laps = std::trunc(static_cast<double>(aValue) / static_cast<double>(range));
  aLaps = std::isnan(laps) ? 0 : static_cast<std::int32_t>(std::clamp(laps, -2147483648.0, 2147483647.0));
  return aLow + aValue - static_cast<float>(laps) * range;
}

float yrnWrapRange(float aValue, float aLow, float aHigh, float aMinRange) {
  std::int32_t laps = 0;
  return yrnWrapRangeCount(aValue, aLow, aHigh, aMinRange, laps);
}

bool yrnSetChanged(std::int64_t& aVariable, std::int64_t aNewValue) {
  const bool changed = aVariable != aNewValue;
  aVariable = aNewValue;
  return changed;
}

// Equirectangular: the longitude difference is shrunk by the cosine of the mean latitude; one
// degree of latitude along a meridian gives 6371000 × 0.0174533 ≈ 111195 m.
double yrnGeoDistance(double aLat1, double aLon1, double aLat2, double aLon2) {
  const double x = (aLon2 - aLon1) * kDegToRad * std::cos((aLat1 + aLat2) * 0.5 * kDegToRad);
  const double y = (aLat2 - aLat1) * kDegToRad;
  return yrnEarthRadius * std::sqrt(x * x + y * y);
}

// atan2 takes north first and east second, so angles run counterclockwise from east: a point due
// north gives dLambda = 0, east = 0 and north > 0, hence 90.
double yrnGeoBearing(double aLat1, double aLon1, double aLat2, double aLon2) {
  const double phi1 = aLat1 * kDegToRad;
  const double phi2 = aLat2 * kDegToRad;
  const double dLambda = (aLon2 - aLon1) * kDegToRad;
  const double north = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
  const double east = std::sin(dLambda) * std::cos(phi2);
  return std::atan2(north, east) * 180.0 / kPi;
}

// Only a difference above the threshold moves the mark, so an equal one returns false and later
// calls keep measuring from the old mark.
bool TyrnCounterMarkRec::Elapsed(std::int64_t aNow, std::int64_t aThreshold) {
  LastDifference = aNow - Mark;
  if (LastDifference > aThreshold) {
    Mark = aNow;
    return true;
  }
  return false;
}

// Swapped bounds are put in order, and the clamped initial value is also the target, so Step
// before any SetTarget does not move.
TyrnSlewLimiterRec TyrnSlewLimiterRec::Create(float aRatePerSecond, float aSmallestStep,
                                              float aLargestStep, float aOutputMin, float aOutputMax,
                                              float aInitial, bool aProportional) {
  TyrnSlewLimiterRec r;
  r.RatePerSecond = aRatePerSecond;
  r.SmallestStep = aSmallestStep;
  r.LargestStep = aLargestStep;
  yrnOrderSingles(r.SmallestStep, r.LargestStep);
  r.OutputMin = aOutputMin;
  r.OutputMax = aOutputMax;
  yrnOrderSingles(r.OutputMin, r.OutputMax);
  r.Proportional = aProportional;
  r.Current = Clamp(aInitial, r.OutputMin, r.OutputMax);
  r.Target = r.Current;
  return r;
}

float TyrnSlewLimiterRec::SetTarget(float aTimeStep, float aTarget) {
  Target = Clamp(aTarget, OutputMin, OutputMax);
  return Step(aTimeStep);
}

float TyrnSlewLimiterRec::Step(float aTimeStep) {
  const float factor = Proportional ? std::fabs(Target - Current) : 1.0f;
  const float step = Clamp(aTimeStep, SmallestStep, LargestStep) * RatePerSecond * factor;
  if (Target >= Current) {
    Current = step <= Target - Current ? Current + step : Target;
  } else {
    Current = step <= Current - Target ? Current - step : Target;
  }
  Current = Clamp(Current, OutputMin, OutputMax);
  return Current;
}

// Filter moves State by Alpha of the gap: a = b = 1 gives Alpha ≈ 0.159, so from 0 an input of 10
// first yields about 1.59.
TyrnLowPassRec TyrnLowPassRec::Create(float aA, float aB) {
  TyrnLowPassRec r;
  r.Alpha = static_cast<float>(1.0 / (2.0 * kPi * static_cast<double>(aA) * static_cast<double>(aB)));
  return r;
}

float TyrnLowPassRec::Filter(float aX) {
  State = State + Alpha * (aX - State);
  return State;
}

TyrnRbjFilter TyrnRbjFilter::Create(float aSampleRate) {
  TyrnRbjFilter r;
  r.SampleRate = aSampleRate;
  return r;
}

void TyrnRbjFilter::Setup(std::int32_t aType, float aFrequency, float aResonance, float aGainDb,
                          bool aBandwidthMode) {
  FilterType = aType;
  Frequency = aFrequency;
  Quality = (1 - aResonance) * 0.98f;
  GainDb = aGainDb;
  BandwidthMode = aBandwidthMode;
  ComputeCoefficients();
}

void TyrnRbjFilter::ComputeCoefficients() {
  // w is the angle per sample: rate 1000 and frequency 250 give π/2, so sn = 1, cs = 0. Bandwidth
  // mode reads the quality as a bandwidth in octaves; a = 10^(gain/40).
  const double w = 2.0 * kPi * Frequency / SampleRate;
  const double sn = std::sin(w);
  const double cs = std::cos(w);
  const double q = Quality;
  const double alpha = BandwidthMode ? sn * std::sinh(std::log(2.0) / 2.0 * q * w / sn) : sn / (2.0 * q);
  const double a = std::pow(10.0, GainDb / 40.0);
  const double beta = std::sqrt(a) / q * sn;  // 2√A × alpha in the quality form
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (FilterType) {
    case 0:
      b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case 1:
      b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case 2:
      b0 = sn / 2, b1 = 0, b2 = -sn / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case 3:
      b0 = alpha, b1 = 0, b2 = -alpha;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case 4:
      b0 = 1, b1 = -2 * cs, b2 = 1;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case 5:
      b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    case 6:
      b0 = 1 + alpha * a, b1 = -2 * cs, b2 = 1 - alpha * a;
      a0 = 1 + alpha / a, a1 = -2 * cs, a2 = 1 - alpha / a;
      break;
    case 7:
      b0 = a * ((a + 1) - (a - 1) * cs + beta);
      b1 = 2 * a * ((a - 1) - (a + 1) * cs);
      b2 = a * ((a + 1) - (a - 1) * cs - beta);
      a0 = (a + 1) + (a - 1) * cs + beta;
      a1 = -2 * ((a - 1) + (a + 1) * cs);
      a2 = (a + 1) + (a - 1) * cs - beta;
      break;
    case 8:
      b0 = a * ((a + 1) + (a - 1) * cs + beta);
      b1 = -2 * a * ((a - 1) + (a + 1) * cs);
      b2 = a * ((a + 1) + (a - 1) * cs - beta);
      a0 = (a + 1) - (a - 1) * cs + beta;
      a1 = 2 * ((a - 1) - (a + 1) * cs);
      a2 = (a + 1) - (a - 1) * cs - beta;
      break;
    default:
      break;
  }
  // Dividing by a0 lets Process leave it out; the default case keeps b0 = a0 = 1 and the rest 0.
  B0 = static_cast<float>(b0 / a0);
  B1 = static_cast<float>(b1 / a0);
  B2 = static_cast<float>(b2 / a0);
  A1 = static_cast<float>(a1 / a0);
  A2 = static_cast<float>(a2 / a0);
}

float TyrnRbjFilter::Process(float aX) {
  const float y = B0 * aX + B1 * X1 + B2 * X2 - A1 * Y1 - A2 * Y2;
  X2 = X1;
  X1 = aX;
  Y2 = Y1;
  Y1 = y;
  return y;
}

// 10 samples in blocks of 3 give capacity 10 / 3 + 1 = 4.
TyrnFloatArray TyrnFloatArray::Create(std::int32_t aSamples, std::int32_t aBlockSize) {
  TyrnFloatArray r;
  r.BlockSize = std::max(1, aBlockSize);
  r.BlockReciprocal = 1.0f / static_cast<float>(r.BlockSize);
  if (aSamples > 0) {
    r.Capacity = aSamples / r.BlockSize + 1;
    r.Values.assign(static_cast<std::size_t>(r.Capacity), 0.0f);
  }
  return r;
}

void TyrnFloatArray::Push(float aX) {
  if (Capacity <= 0 || Values.size() < static_cast<std::size_t>(Capacity)) {
    throw std::runtime_error("TyrnFloatArray.Push: no capacity");
  }
  // Once full, the oldest value at slot 0 leaves the sum and every later value moves down one slot
  // on each push.
  if (!Full) {
    Values[static_cast<std::size_t>(Count)] = aX;
    ++Count;
    Full = Count == Capacity;
  } else {
    Sum -= Values[0];
    std::move(Values.begin() + 1, Values.begin() + Capacity, Values.begin());
    Values[static_cast<std::size_t>(Capacity - 1)] = aX;
  }
  Sum += aX;
  Mean = Sum / static_cast<float>(Count);
}

float TyrnFloatArray::PushSubSampled(float aX) {
  BlockSum += aX;
  ++BlockCounter;
  if (BlockCounter >= BlockSize) {
    Push(BlockSum * BlockReciprocal);
    BlockSum = 0;
    BlockCounter = 0;
    return 0;
  }
  return BlockSum;
}

TyrnRollingAverage TyrnRollingAverage::Create(std::int32_t aSamples, std::int32_t aBlockSize) {
  TyrnRollingAverage r;
  r.BlockSize = std::max(1, aBlockSize);
  r.BlockReciprocal = 1.0f / static_cast<float>(r.BlockSize);
  // No + 1 here: 10 samples in blocks of 3 give capacity 3, 2 in blocks of 3 give 1.
  r.Capacity = std::max(1, aSamples / r.BlockSize);
  r.Values.assign(static_cast<std::size_t>(r.Capacity), 0.0f);
  r.Reset();
  return r;
}

void TyrnRollingAverage::Reset() {
  Count = 0;
  Position = 0;
  Sum = 0;
  Accumulator = 0;
  Deviation = 0;
  Mean = 0;
  LowestMean = 3.4028235e38f;
  HighestMean = 1.17549435e-38f;
  Full = false;
  ReplacedOnce = false;
}

float TyrnRollingAverage::Push(double aX, bool aPrime) {
  const auto x = static_cast<float>(aX);
  const auto updateExtremes = [this] {
    LowestMean = std::min(LowestMean, Mean);
    HighestMean = std::max(HighestMean, Mean);
  };
  // Priming fills every slot and marks the window full, so the mean starts at x rather than
  // growing from a partial window.
  if (aPrime && Count == 0) {
    std::fill(Values.begin(), Values.end(), x);
    Count = Capacity;
    Full = true;
    Position = 0;
    Sum = x * static_cast<float>(Capacity);
    Mean = x;
    Accumulator = 0;
    Deviation = 0;
    updateExtremes();
    return Mean;
  }
  if (!Full) {
    Values[static_cast<std::size_t>(Position)] = x;
    Position = (Position + 1) % Capacity;
    ++Count;
    Sum += x;
    Full = Count == Capacity;
  } else {
    // Position holds the oldest value; its squared deviation from the previous mean leaves
    // Accumulator, an incremental estimate clamped below at 0.
    const float oldest = Values[static_cast<std::size_t>(Position)];
    Sum = Sum - oldest + x;
    Accumulator -= (Mean - oldest) * (Mean - oldest);
    Values[static_cast<std::size_t>(Position)] = x;
    Position = (Position + 1) % Capacity;
    ReplacedOnce = true;
  }
  // Before full the mean is over Count values: capacity 3, pushing 3 then 6 gives means 3 and 4.5,
  // Accumulator 2.25 and Deviation sqrt(2.25 / 2) ≈ 1.06.
  Mean = Sum / static_cast<float>(Count);
  updateExtremes();
  Accumulator += (Mean - x) * (Mean - x);
  if (Accumulator < 0) {
    Accumulator = 0;
  }
  Deviation = std::fabs(Accumulator) <= 1e-4f ? 0.0f : std::sqrt(Accumulator / static_cast<float>(Count));
  return Mean;
}

float TyrnRollingAverage::PushSubSampled(double aX, bool aPrime) {
  const auto x = static_cast<float>(aX);
  if (aPrime && Count == 0) {
    // The first call completes a block whose mean is x (pushed as x itself,
    // not as x × block size × reciprocal, which may round off).
    BlockSum = 0;
    BlockCounter = 0;
    return Push(x, true);
  }
  BlockSum += x;
  ++BlockCounter;
  if (BlockCounter < BlockSize) {
    return BlockSum;
  }
  const float mean = Push(BlockSum * BlockReciprocal, aPrime);
  BlockSum = 0;
  BlockCounter = 0;
  return mean;
}

TyrnRollingAverageMedian TyrnRollingAverageMedian::Create(std::int32_t aWindow, std::int32_t aTrimDivisor) {
  if (aTrimDivisor < 2) {
    throw std::runtime_error("TyrnRollingAverageMedian.Create: trim divisor below 2");
  }
  TyrnRollingAverageMedian r;
  r.Window = std::max(7, aWindow);
  if (r.Window % 2 == 0) {
    ++r.Window;
  }
  r.TrimDivisor = aTrimDivisor;
  r.History.assign(static_cast<std::size_t>(r.Window), 0.0f);
  r.Sorted.assign(static_cast<std::size_t>(r.Window), 0.0f);
  return r;
}

float TyrnRollingAverageMedian::Push(float aX) {
  // History starts as zeros that count until Window values are in: window 7, divisor 6, pushing 10
  // first gives trimmed mean and median 0.
  std::move(History.begin() + 1, History.end(), History.begin());
  History.back() = aX;
  Sorted = History;
  std::sort(Sorted.begin(), Sorted.end());
  // Window 9, divisor 6: k = 1, mean of sorted slots 1 to 7; window 7, divisor 2: k = 3, m = 1,
  // the median alone.
  const std::int32_t k = Window / TrimDivisor;
  const std::int32_t m = Window - 2 * k;
  float sum = 0;
  for (std::int32_t i = k; i < k + m; ++i) {
    sum += Sorted[static_cast<std::size_t>(i)];
  }
  TrimmedMean = sum / static_cast<float>(m);
  Median = Sorted[static_cast<std::size_t>(Window / 2)];
  return TrimmedMean;
}

TyrnPeakHoldRec TyrnPeakHoldRec::Create(float aX) {
  TyrnPeakHoldRec r;
  // An argument of 1 gives Decay 0, a peak held for ever; 0 gives Decay 1.
  r.Decay = 1 - Clamp(aX, 0, 1);
  return r;
}

float TyrnPeakHoldRec::Update(float aValue, float aTimeStep) {
  if (aValue > Held) {
    Held = aValue;
  } else {
    // Decay 0.5 and time step 0.1 take a held 10 to 10 × 0.95 = 9.5.
    Held = Held * Clamp(1 - Decay * aTimeStep, 0, 1);
  }
  return Held;
}

void TyrnMinMaxMeanRec::Add(float aX) {
  ++Count;
  // The sum takes the previous sample: Add(4) gives mean 0, then Add(8) gives sum 4 and mean 2.
  Sum += Previous;
  Mean = Sum / static_cast<float>(Count);
  Previous = aX;
  Minimum = std::min(Minimum, aX);
  Maximum = std::max(Maximum, aX);
}

TyrnDataConversionTable TyrnDataConversionTable::Create(std::span<const float> aValues) {
  TyrnDataConversionTable r;
  r.PointCount = static_cast<std::int32_t>(aValues.size() / 2);
  for (std::int32_t i = 0; i < r.PointCount; ++i) {
    r.X.push_back(aValues[static_cast<std::size_t>(2 * i)]);
    r.Y.push_back(aValues[static_cast<std::size_t>(2 * i + 1)]);
  }
  return r;
}

float TyrnDataConversionTable::Convert(float aX) const {
  if (PointCount <= 0) {
    throw std::runtime_error("TyrnDataConversionTable.Convert: empty table");
  }
  const auto n = static_cast<std::size_t>(PointCount);
  if (aX <= X[0]) {
    return Y[0];
  }
  if (aX >= X[n - 1]) {
    return Y[n - 1];
  }
  // On exit X[k] > aX ≥ X[k - 1], so the divisor is positive even with repeated X. X 0, 10, 20 and
  // Y 0, 100, 400 at 15: k = 2, 100 + 5 × 300 / 10 = 250.
  std::size_t k = 1;
  while (k < n && !(X[k] > aX)) {
    ++k;
  }
  return Y[k - 1] + (aX - X[k - 1]) * (Y[k] - Y[k - 1]) / (X[k] - X[k - 1]);
}

TyrnRequestRateMonitor TyrnRequestRateMonitor::Create(TyrnStopwatchMode aMode, std::int32_t aWindow,
                                                      double aShortestInterval, double aLongestInterval,
                                                      const IyrnClock& aClock) {
  TyrnRequestRateMonitor r;
  r.Stopwatch = TyrnStopwatchRec::Create(aMode, aClock);
  r.Average = TyrnRollingAverage::Create(aWindow, 1);
  r.ShortestInterval = aShortestInterval;
  r.LongestInterval = aLongestInterval;
  return r;
}

double TyrnRequestRateMonitor::Tick() {
  LastClockSeconds = Stopwatch.NowSeconds();
  // The first call only starts the stopwatch; later ones stop, read and restart it, so each
  // elapsed time is the gap since the previous Tick.
  if (!Started) {
    Started = true;
    Stopwatch.Start();
    return 0;
  }
  Stopwatch.Stop();
  const double elapsed = Stopwatch.ElapsedSeconds();
  Stopwatch.Start();
  RawInRange = ShortestInterval <= elapsed && elapsed <= LongestInterval;
  double interval = std::clamp(elapsed, ShortestInterval, LongestInterval);
  LastClampedInterval = interval;
  RawRate = 1.0 / interval;
  // Once full, an interval over 10% from the mean moves only a tenth of the way: mean 0.1,
  // interval 0.2 pushes about 0.11. Until full the smoothed interval is the last clamped one.
  if (Average.Full) {
    const double mean = Average.Mean;
    if (std::fabs(interval - mean) > 0.1 * mean) {
      interval = mean + (interval - mean) * static_cast<double>(0.1f);
    }
  }
  Average.Push(interval, false);
  SmoothedInterval = Average.Full ? static_cast<double>(Average.Mean) : LastClampedInterval;
  SmoothedInRange = ShortestInterval <= SmoothedInterval && SmoothedInterval <= LongestInterval;
  SmoothedRate = 1.0 / SmoothedInterval;
  SmoothingActive = Average.Full;
  return SmoothedRate;
}

std::int32_t TyrnGridTicksRec::Update() {
  // A NaN quotient fails the test below and raises before the cast.
  const double count = std::trunc(static_cast<double>(Span) / static_cast<double>(Step));
  if (!(count >= -2147483648.0 && count <= 2147483647.0)) {
    throw std::runtime_error("TyrnGridTicksRec.Update: span / step out of range");
  }
  TickCount = static_cast<std::int32_t>(count);
  // Offset from Position to the next tick after it, counted from Origin: origin 0, step 10,
  // position 23 give 3 × 10 - 23 = 7; position 30 on a tick gives 10.
  FirstTickOffset = (std::trunc((Position - Origin) / Step) + 1) * Step - Position;
  return TickCount;
}

TyrnSingleArray yrnDecimateSingle(std::span<const float> aValues, std::int32_t aCountIn,
                                  std::int32_t aCountOut) {
  if (aCountOut < 1) {
    throw std::runtime_error("yrnDecimateSingle: aCountOut=" + std::to_string(aCountOut));
  }
  if (aCountIn < 1 || static_cast<std::size_t>(aCountIn) > aValues.size()) {
    throw std::runtime_error("yrnDecimateSingle: aCountIn=" + std::to_string(aCountIn));
  }
  // 10 in, 4 out: ratio 2.5, indices 0, 2, 5, 8 with nearbyint in its default round-half-to-even
  // mode.
  const float ratio = static_cast<float>(aCountIn) / static_cast<float>(aCountOut);
  TyrnSingleArray out(static_cast<std::size_t>(aCountOut));
  for (std::int32_t i = 0; i < aCountOut; ++i) {
    const double at = std::nearbyint(static_cast<double>(i) * static_cast<double>(ratio));
    // 1 in, 3 out: i = 2 rounds 0.67 to 1, clamped to index 0.
    const auto index = static_cast<std::int64_t>(std::clamp(at, 0.0, static_cast<double>(aCountIn - 1)));
    out[static_cast<std::size_t>(i)] = aValues[static_cast<std::size_t>(index)];
  }
  return out;
}

}  // namespace yrn
