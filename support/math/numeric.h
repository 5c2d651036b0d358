// Small numeric tools used on every sample by the trainers, the route data
// and the ride log: range routines, flat-earth distance and direction,
// a slew-rate limiter, a one-pole low-pass, a biquad filter, a window of
// values, rolling averages, a rolling trimmed mean and median, a peak hold,
// a minimum/maximum/mean accumulator, a call-rate monitor, a
// piecewise-linear conversion table, resampling and grid ticks.
//
// All are value records owned by their user, without locks, working in
// single precision unless said otherwise. Callers read the public fields.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "support/platform/clock.h"
#include "support/platform/stopwatch.h"

namespace yrn {

using TyrnSingleArray = std::vector<float>;

// Range routines.
void yrnSwapSingle(float& aA, float& aB);
// Swaps the two when aA > aB.
void yrnOrderSingles(float& aA, float& aB);
float yrnLerp(float aA, float aB, float aT);
// Maps x from [in low, in high] to [out low, out high], without clamping.
float yrnMapRange(float aX, float aInLow, float aInHigh, float aOutLow, float aOutHigh);
// The value counted from low and wrapped into [low, high); laps = whole
// ranges taken off (truncated). When the minimum range exceeds the range,
// laps = 0 and the middle of the range comes back; a zero range gives low.
float yrnWrapRangeCount(float aValue, float aLow, float aHigh, float aMinRange, std::int32_t& aLaps);
float yrnWrapRange(float aValue, float aLow, float aHigh, float aMinRange);
// Stores the new value; true when it differs from the old one.
bool yrnSetChanged(std::int64_t& aVariable, std::int64_t aNewValue);

// Geography, degrees, latitude before longitude.
// The Earth's radius of the flat-earth approximation, in metres.
inline constexpr double yrnEarthRadius = 6371000.0;
// Metres by the flat-earth approximation (earth radius yrnEarthRadius).
double yrnGeoDistance(double aLat1, double aLon1, double aLat2, double aLon2);
// Direction from point 1 to point 2 in degrees, 0 east, 90 north (-180..180).
double yrnGeoBearing(double aLat1, double aLon1, double aLat2, double aLon2);

struct TyrnCounterMarkRec {
  std::int64_t Mark = 0;
  std::int64_t LastDifference = 0;

  static TyrnCounterMarkRec Create() { return {}; }
  // True (and the mark moves to now) when now - mark > threshold.
  bool Elapsed(std::int64_t aNow, std::int64_t aThreshold);
};

struct TyrnSlewLimiterRec {
  float Current = 0;
  float Target = 0;
  float SmallestStep = 0;
  float LargestStep = 0;
  float OutputMin = 0;
  float OutputMax = 0;
  float RatePerSecond = 0;
  bool Proportional = false;

  static TyrnSlewLimiterRec Create(float aRatePerSecond, float aSmallestStep, float aLargestStep,
                                   float aOutputMin, float aOutputMax, float aInitial,
                                   bool aProportional);
  float SetTarget(float aTimeStep, float aTarget);
  float Step(float aTimeStep);
};

struct TyrnLowPassRec {
  float Alpha = 0;
  float State = 0;

  // alpha = 1 / (2π × a × b).
  static TyrnLowPassRec Create(float aA, float aB);
  float Filter(float aX);
};

// Biquad after the RBJ audio-equalizer cookbook. Types: 0 low-pass,
// 1 high-pass, 2 band-pass (constant skirt gain), 3 band-pass (0 dB peak),
// 4 notch, 5 all-pass, 6 peaking equaliser, 7 low shelf, 8 high shelf; any
// other type passes the signal through.
struct TyrnRbjFilter {
  float B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  float X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  float SampleRate = 0;
  std::int32_t FilterType = 0;
  float Frequency = 500.0f;
  float Quality = 0.3f;
  float GainDb = 0;
  bool BandwidthMode = true;

  static TyrnRbjFilter Create(float aSampleRate);
  // Quality = (1 - resonance) × 0.98; then the coefficients are computed.
  void Setup(std::int32_t aType, float aFrequency, float aResonance, float aGainDb, bool aBandwidthMode);
  float Process(float aX);

 private:
  void ComputeCoefficients();
};

// A sliding window of the last values.
struct TyrnFloatArray {
  std::vector<float> Values;
  std::int32_t Count = 0;
  std::int32_t Capacity = 0;
  bool Full = false;
  float Sum = 0;
  float Mean = 0;
  std::int32_t BlockSize = 1;
  std::int32_t BlockCounter = 0;
  float BlockReciprocal = 1;
  float BlockSum = 0;

  // Capacity = samples div block size + 1 (0 samples: no capacity).
  static TyrnFloatArray Create(std::int32_t aSamples, std::int32_t aBlockSize);
  // Raises std::runtime_error "TyrnFloatArray.Push: no capacity" on a window
  // made for 0 samples.
  void Push(float aX);
  // Pushes the mean of every block of block-size values; 0 when a block was
  // pushed, else the running block sum.
  float PushSubSampled(float aX);
};

struct TyrnRollingAverage {
  std::int32_t Capacity = 1;
  std::int32_t Count = 0;
  bool ReplacedOnce = false;
  std::int32_t Position = 0;  // next slot, the oldest value once full
  float Sum = 0;
  float Accumulator = 0;  // squared deviations
  float Deviation = 0;
  float Mean = 0;
  float LowestMean = 3.4028235e38f;
  float HighestMean = 1.17549435e-38f;
  bool Full = false;
  std::int32_t BlockSize = 1;
  std::int32_t BlockCounter = 0;
  float BlockReciprocal = 1;
  float BlockSum = 0;
  std::vector<float> Values;

  // Capacity = samples div block size, at least 1.
  static TyrnRollingAverage Create(std::int32_t aSamples, std::int32_t aBlockSize);
  // Clears the state (not the stored values).
  void Reset();
  // The mean after adding x (kept in single precision). With aPrime on an
  // empty average every slot takes x.
  float Push(double aX, bool aPrime);
  float PushSubSampled(double aX, bool aPrime);
};

struct TyrnRollingAverageMedian {
  std::int32_t Window = 7;
  float TrimmedMean = 0;
  std::int32_t TrimDivisor = 6;
  float Median = 0;
  std::vector<float> History;
  std::vector<float> Sorted;

  // The window becomes at least 7 and odd. A trim divisor below 2 would
  // trim more than the window: it raises std::runtime_error
  // "TyrnRollingAverageMedian.Create: trim divisor below 2".
  static TyrnRollingAverageMedian Create(std::int32_t aWindow, std::int32_t aTrimDivisor);
  // The mean of the window without its window div divisor smallest and
  // largest values; also sets the median.
  float Push(float aX);
};

struct TyrnPeakHoldRec {
  float Held = 0;
  float Decay = 0;

  static TyrnPeakHoldRec Create(float aX);
  float Update(float aValue, float aTimeStep);
};

// The mean is that of a held signal starting at 0 and changing at each
// sample (after 10 and 20 it is 5); minimum and maximum start at 0.
struct TyrnMinMaxMeanRec {
  float Sum = 0;
  std::int32_t Count = 0;
  float Maximum = 0;
  float Minimum = 0;
  float Mean = 0;
  float Previous = 0;

  static TyrnMinMaxMeanRec Create() { return {}; }
  void Reset() { *this = {}; }
  void Add(float aX);
};

struct TyrnDataConversionTable {
  std::vector<float> X;
  std::vector<float> Y;
  std::int32_t PointCount = 0;

  // Interleaved X, Y pairs with rising X; a trailing odd value is ignored.
  static TyrnDataConversionTable Create(std::span<const float> aValues);
  // Linear interpolation, held at both ends. Raises std::runtime_error
  // "TyrnDataConversionTable.Convert: empty table" without points.
  float Convert(float aX) const;
};

struct TyrnRequestRateMonitor {
  double ShortestInterval = 0;
  double LongestInterval = 0;
  double LastClampedInterval = 0;
  double SmoothedInterval = 0;
  TyrnStopwatchRec Stopwatch;
  TyrnRollingAverage Average;
  bool Started = false;
  bool RawInRange = false;
  double RawRate = 0;
  double SmoothedRate = 0;
  bool SmoothedInRange = false;
  double LastClockSeconds = 0;
  bool SmoothingActive = false;

  static TyrnRequestRateMonitor Create(TyrnStopwatchMode aMode, std::int32_t aWindow,
                                       double aShortestInterval, double aLongestInterval,
                                       const IyrnClock& aClock = yrnSystemClock());
  // Called once per request; the smoothed rate in Hz (0 on the first call).
  double Tick();
};

struct TyrnGridTicksRec {
  float Position = 0;
  float Origin = 0;
  float FirstTickOffset = 0;  // out
  std::int32_t TickCount = 0;  // out
  float Step = 1;
  float Span = 0;

  std::int32_t Update();
};

// aCountOut values; element i is the input at Round (i × (aCountIn /
// aCountOut)) (halves to even, ratio in single precision), clamped to the
// input. Raises "yrnDecimateSingle: aCountOut=<n>" for aCountOut < 1, then
// "yrnDecimateSingle: aCountIn=<n>" for aCountIn < 1 or more than the values.
TyrnSingleArray yrnDecimateSingle(std::span<const float> aValues, std::int32_t aCountIn,
                                  std::int32_t aCountOut);

}  // namespace yrn
