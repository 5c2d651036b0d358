// Pacers that replay stored segment performances, the performances cut
// from a finished ride's log, and rides simulated at a constant power.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ridedata/physics/power_model.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/segments/segment_performance_data.h"
#include "support/text/units.h"

namespace qtn {

namespace {

// The rolling resistance and cadence that every simulated ride uses. cSecond is one second as a
// fraction of a day, the unit TDateTime counts in.
constexpr float cSimulationRollingResistance = 0.003f;
constexpr float cSimulationCadence = 60.0f;
constexpr double cSecond = 1.0 / 86400.0;
// A simulation never runs longer than this many seconds (ten days).
constexpr std::int64_t cMaxSimulationSeconds = 864000;

// Local wall time as a TDateTime: milliseconds since the Unix epoch become days past
// yrnUnixDateDelta, and then the local UTC offset (tm_gmtoff, in seconds) is added as a fraction
// of a day.
yrn::TDateTime NowLocal() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  const double utc = yrn::yrnUnixDateDelta + static_cast<double>(ms) / 86400000.0;
  return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

// Whole metres below a finite distance, held inside what an Int64 takes.
std::int64_t WholeMetres(float aDistance) {
  // The clamp keeps the cast in range for huge values, and floor makes 12.7 give 12 and -0.5 give
  // -1.
  return static_cast<std::int64_t>(std::floor(std::clamp(static_cast<double>(aDistance), -1e15, 1e15)));
}

}  // namespace

// --- segment performance pacer ----------------------------------------------

TqtnPacer& TqtnSegmentPerfPacer::CreateOn(TqtnRlvRide& aRide) const {
  // Makes an empty pacer of this same type, owned by aRide. Clone pairs it with Assign to copy
  // each pacer.
  return aRide.AddPacer(std::make_unique<TqtnSegmentPerfPacer>(&aRide));
}

void TqtnSegmentPerfPacer::Assign(const TqtnPacer& aSource) {
  TqtnPacer::Assign(aSource);
  // The performance and segment index are copied only when the source is also a segment
  // performance pacer.
  if (const auto* source = dynamic_cast<const TqtnSegmentPerfPacer*>(&aSource)) {
    fPerformance = source->fPerformance;
    fSegmentIndex = source->fSegmentIndex;
  }
}

void TqtnSegmentPerfPacer::SetPerformance(const TqtnSegmentPerformance& aPerformance,
                                          std::int32_t aSegmentIndex) {
  fPerformance = aPerformance;
  // Deltas are rebuilt when their count does not match the points, so Update can read one delta
  // per point.
  if (fPerformance.Points.Deltas.size() != fPerformance.Points.Points.size()) fPerformance.Points.UpdateDeltas();
  fSegmentIndex = aSegmentIndex;
}

const TqtnRlvSegmentDef* TqtnSegmentPerfPacer::Segment() const {
  // Null when the pacer has no ride, or when its index no longer fits the ride's segment list,
  // which Recalculate rebuilds.
  if (!fRide || fSegmentIndex < 0 || fSegmentIndex >= fRide->SegmentCount()) return nullptr;
  return &fRide->GetSegment(fSegmentIndex);
}

void TqtnSegmentPerfPacer::Reset() {
  TqtnPacer::Reset();
  // A point index of 0 is what lets Update activate the pacer again.
  fPointIndex = 0;
}

// Replays the stored performance at one point per second. It runs from the moment the ride reaches
// the segment start until the ride passes the segment stop or the points run out.
void TqtnSegmentPerfPacer::Update(double aTime, double aStep) {
  const TqtnPerformancePoints& points = fPerformance.Points;
  const TqtnRlvSegmentDef* segment = Segment();
  if (points.Count <= 0 || !segment) return;
  fSpeed = 0;
  const float base = segment->RideOffset() + static_cast<float>(segment->Start());
  const float d = fRide->Position() - base;
  // Activation happens once, when the rider is at or past the segment start. The pacer starts at
  // the stored point that matches the rider's distance into the segment, so it begins level with
  // the rider.
  if (!fActive && d >= 0 && fPointIndex == 0) {
    const std::int32_t r = points.IndexOf(d);
    if (r >= 0 && r < points.Count) {
      fActive = true;
      fActivationTime = aTime;
      fActivationIndex = r;
      fPointIndex = r;
      fPosition = points.GetPoint(r) + base;
    }
  }
  if (fActive && fRide->Position() >= segment->RideOffset() + static_cast<float>(segment->Stop())) fActive = false;
  if (!fActive) return;
  // v counts seconds since activation plus the starting index. If the pacer was activated at index
  // 5 at time 100, then at time 103.4 v is 8.4 and the index advances to 8.
  const double v = aTime - fActivationTime + fActivationIndex;
  while (fPointIndex + 1 < points.Count && v > fPointIndex + 1) ++fPointIndex;
  // At the last point the pacer stops. A pacer that has advanced keeps its non-zero index, so it
  // waits for Reset before it can start again.
  if (fPointIndex + 1 >= points.Count) {
    fActive = false;
    return;
  }
  fSpeed = points.GetDelta(fPointIndex);
  // Speed is the distance the stored rider covered in that second, and the position moves by that
  // speed over the step.
  fPosition = fPosition + static_cast<float>(points.GetDelta(fPointIndex) * aStep);
}

// --- pacers of a ride ---------------------------------------------------------

TqtnPacer& TqtnRlvRide::AddPacer(std::unique_ptr<TqtnPacer> aPacer) {
  fPacers.push_back(std::move(aPacer));
  return *fPacers.back();
}

void TqtnRlvRide::CreateSegmentPacers(TqtnSegmentPerformanceData& aStore) {
  // Existing pacers are dropped. Every best performance of each segment for the ride's user
  // becomes a pacer, named by a running number across all segments: "0", "1", and so on.
  ClearPacers();
  std::int32_t n = 0;
  const std::string key = fUser.NetIdText();
  for (std::int32_t i = 0; i < SegmentCount(); ++i) {
    const TqtnRlvSegmentDef& s = GetSegment(i);
    const TqtnSegmentPerformanceArray best = aStore.GetBestPerformances(s.SkuText(), s.Start(), s.Stop(), key);
    for (const TqtnSegmentPerformance& perf : best) {
      auto pacer = std::make_unique<TqtnSegmentPerfPacer>(this);
      pacer->SetPerformance(perf, i);
      pacer->SetName(std::to_string(n));
      ++n;
      AddPacer(std::move(pacer));
    }
  }
}

void TqtnRlvRide::UpdatePacers(double aTime, double aStep) {
  for (auto& p : fPacers) p->Update(aTime, aStep);
}

void TqtnRlvRide::ResetPacers() {
  for (auto& p : fPacers) p->Reset();
}

// --- performances cut from a log -----------------------------------------------

TqtnSegmentPerformanceArray TqtnRlvRide::GetSegmentPerformances(TqtnRideLog& aLog,
                                                                const TqtnDataUser& aUser) const {
  TqtnSegmentPerformanceArray result;
  // Activities are assigned before the length check, so the log is updated even when no
  // performance results.
  aLog.AssignActivities(IsUserRide(), IsDemoRide());
  // A ride under 0.1 m gives nothing, which also keeps fmod below from taking a zero length.
  if (fLength < 0.1f) return result;
  const float startOffset = aLog.StartOffset();
  // Every point lies at ride distance start offset + log distance, wrapped
  // by the ride length (the end of a lap is the start of the next); each
  // activity is placed from its first point.
  // The remainder in one step: subtracting the length again and again
  // never ends once a distance dwarfs the length.
  const auto wrap = [this](double aDistance) {
    // With length 5000, start offset 4800 and a first log distance of 700, the ride start is 5500,
    // wrapped to 500. The end is not wrapped and can pass the length.
    return static_cast<float>(aDistance >= fLength ? std::fmod(aDistance, static_cast<double>(fLength)) : aDistance);
  };
  const std::string key = aUser.NetIdText();
  for (int k = 0; k < aLog.ActivityCount(); ++k) {
    const TqtnLogActivity activity = aLog.GetActivity(k);
    if (activity.Skip != 0) continue;
    const float firstDistance = aLog.GetPoint(activity.First).Distance;
    const float lastDistance = aLog.GetPoint(activity.Last).Distance;
    const float rideStart = wrap(static_cast<double>(startOffset) + firstDistance);
    const float rideEnd = rideStart + (lastDistance - firstDistance);
    // Distances a damaged log cannot place on the ride give nothing.
    if (!std::isfinite(rideStart) || !std::isfinite(rideEnd)) continue;
    for (const auto& s : fSegments) {
      // LiesWithin gets the activity's range in whole metres, measured from the segment's offset
      // in the ride.
      if (!s->LiesWithin(WholeMetres(rideStart - s->RideOffset()), WholeMetres(rideEnd - s->RideOffset())))
        continue;
      // Log distances of the segment's ends within this activity.
      const float a = static_cast<float>(s->Start()) + s->RideOffset() - rideStart + firstDistance;
      const float b = static_cast<float>(s->Stop()) + s->RideOffset() - rideStart + firstDistance;
      int first = 0;
      int last = 0;
      if (!aLog.FindDistanceRange(a, b, first, last)) continue;
      const std::int32_t n = last - first + 1;
      if (n <= 0) continue;
      TqtnSegmentPerformance perf;
      perf.Init(s->SkuText(), key, s->Start(), s->Stop());
      const TqtnRideLogPoint& p0 = aLog.GetPoint(first);
      perf.DateTime = p0.TimeStamp;
      // Each log point counts as one second, so n points last n/86400 days. The points hold
      // distances measured from the first point.
      perf.Duration = static_cast<double>(n) / 86400.0;
      perf.Points.SetCount(n);
      double powerSum = 0;
      for (std::int32_t i = 0; i < n; ++i) {
        const TqtnRideLogPoint& p = aLog.GetPoint(first + i);
        perf.Points.Points[static_cast<std::size_t>(i)] = p.Distance - p0.Distance;
        powerSum += p.Power;
      }
      perf.Points.UpdateDeltas();
      // n is at least 1 here, so the average never divides by zero.
      perf.AveragePower = static_cast<float>(powerSum / n);
      perf.Weight = aUser.Weight;
      perf.Factor = 1.0f;
      result.push_back(std::move(perf));
    }
  }
  return result;
}

// Overwrites each point's position and altitude with the ride record at the start offset plus the
// point's distance. The altitude includes the part's altitude offset.
void TqtnRlvRide::FillLogPositions(TqtnRideLog& aLog) const {
  for (int i = 0; i < aLog.PointCount(); ++i) {
    TqtnRideLogPoint& p = aLog.Point(i);
    const TqtnRlvRecord r = GetRecordAt(aLog.StartOffset() + p.Distance);
    p.Latitude = r.Latitude;
    p.Longitude = r.Longitude;
    p.Altitude = r.Elevation;
  }
}

// --- simulated rides -----------------------------------------------------------

void TqtnRlvRide::SimulateRideLog(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser) {
  SimulateRideLog(aPower, aLog, aUser, NowLocal());
}

void TqtnRlvRide::SimulateRideLog(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                  yrn::TDateTime aStartLocal) {
  // Rides one pass from ride distance 0 and then splits the log into activities. The lap variant
  // below does neither and leaves the position as it is.
  ResetLapStart();
  SetPosition(0);
  SimulateSteps(aPower, aLog, aUser, 0, aStartLocal);
  aLog.AssignActivities(IsUserRide(), IsDemoRide());
}

void TqtnRlvRide::SimulateRideLogLaps(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                      std::int32_t aLaps) {
  SimulateRideLogLaps(aPower, aLog, aUser, aLaps, NowLocal());
}

void TqtnRlvRide::SimulateRideLogLaps(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                      std::int32_t aLaps, yrn::TDateTime aStartLocal) {
  ResetLapStart();
  // At least one lap is simulated, so a count of 0 or below gives one lap.
  SimulateSteps(aPower, aLog, aUser, std::max(aLaps, 1), aStartLocal);
}

// aLaps 0: one pass from the start offset, following the rider's lap
// distance; else aLaps x the ride length from the running total.
void TqtnRlvRide::SimulateSteps(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                std::int32_t aLaps, yrn::TDateTime aStartLocal) {
  // The log is cleared and given the ride's definition before any check, so an unplayable or
  // too-short ride leaves an empty log that still has its definition.
  aLog.Clear();
  TqtnRideLogDef definition;
  definition.SetParts(GetLogDefParts());
  aLog.SetDefinition(definition);
  aLog.SetStartOffset(fStartOffset);
  TqtnVirtualSpeedRec speed = TqtnVirtualSpeedRec::Empty();
  const float mass = aUser.Weight + aUser.Bike1Mass;
  const float cda = aUser.Bike1CdA;
  // d is the distance reached: from the start offset for one pass, and from 0 for laps.
  double d = aLaps == 0 ? fStartOffset : 0.0;
  UpdateDistance(0);
  if (fLength < 0.1f || GetPlayState() == 2) return;
  // One step per simulated second, up to cMaxSimulationSeconds steps. The grade read at the
  // position set by the previous UpdateDistance drives each step.
  for (std::int64_t second = 0; second < cMaxSimulationSeconds; ++second) {
    const float before = speed.Speed;
    speed.Step(1.0f, aPower, fRouteRecord.Grade, 0.0f, mass, cSimulationRollingResistance, cda);
    // Standing still stays standing still: nothing more to log.
    if (before == 0.0f && speed.Speed == 0.0f) break;
    const float s = speed.StepDistance;
    d += s;
    if (aLaps == 0) {
      if (d >= fLength) break;
      UpdateDistance(fLapDistance + s);
    } else {
      // With laps, the run ends once d reaches aLaps times the length, so 3 laps of 10000 m stop
      // at 30000 m.
      if (d / aLaps >= fLength) break;
      UpdateDistance(static_cast<float>(d));
    }
    TqtnRideLogPoint& p = aLog.AddPoint();
    // Lap runs add one day to the time stamp of points beyond 1,000,000 m. Otherwise time advances
    // one second per point and is converted from local time to UTC.
    const double dayShift = (aLaps > 0 && d > 1'000'000.0) ? 1.0 : 0.0;
    p.TimeStamp = yrn::yrnLocalTimeToUtc(aStartLocal + dayShift + aLog.PointCount() * cSecond);
    p.Elapsed = 1.0;
    p.Distance = s;
    p.Energy = aPower * 0.001f;
    p.Grade = fRouteRecord.Grade;
    p.Latitude = fRouteRecord.Latitude;
    p.Longitude = fRouteRecord.Longitude;
    p.Altitude = fRouteRecord.SmoothedElevation;
    p.Speed = speed.Speed;
    p.Power = aPower;
    p.HeartRate = 0;
    p.Cadence = cSimulationCadence;
    p.Activity = 0;
    p.Reserved = 0;
    aLog.CommitPoint();
  }
}

}  // namespace qtn
