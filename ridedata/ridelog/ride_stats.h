// Activities of a ride log and the statistics the ride screen, renderer and
// workout display show.
#pragma once

#include <cstdint>
#include <vector>

namespace qtn {

// A run of points that is exported as one activity.
struct TqtnLogActivity {
  std::int32_t First = 0;
  std::int32_t Last = 0;
  std::uint8_t Skip = 0;  // 1: too short to keep (under 6 points or 100 m)
  friend bool operator==(const TqtnLogActivity&, const TqtnLogActivity&) = default;
};
using TqtnLogActivityList = std::vector<TqtnLogActivity>;

struct TqtnRideStatsRec {
  double Elapsed = 0;
  float Distance = 0;
  float Energy = 0;
  float HeartRateMinimum = 0;
  float SpeedMinimum = 0;
  float CadenceLast = 0;
  float CadenceMaximum = 0;
  float Channel6Last = 0;
  float GradeLast = 0;
  float Channel6Maximum = 0;
  float PowerMinimum = 0;
  float HeartRateMean = 0;
  float GradeMaximum = 0;
  float AverageSpeed = 0;
  float PowerMean = 0;
  float CadenceMinimum = 0;
  float Channel6Minimum = 0;
  float GradeMinimum = 0;
  float CadenceMean = 0;
  float HeartRateLast = 0;
  float Channel6Mean = 0;
  float HeartRateMaximum = 0;
  float GradeMean = 0;
  float SpeedLast = 0;
  float SpeedMaximum = 0;
  float PowerLast = 0;
  float PowerMaximum = 0;

  void Clear() noexcept { *this = TqtnRideStatsRec{}; }
};

}  // namespace qtn
