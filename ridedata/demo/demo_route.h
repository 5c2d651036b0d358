// The demo ride that comes with the program: a made-up loop of 1.4 km with
// a climb and a descent, its route points, its place in the catalogue and
// what stands beside its road. The route file, the catalogue entry
// (demo_install.h) and the video's picture (render/demo) are all made from
// this one description, so the video shows the climb the route file has.
//
// The loop: a rounded rectangle (four 90-degree left bends of 140 m with
// smoothly growing curvature between straights of 260 m and 160 m), flat
// for its first 200 m, then 32 m up over 500 m, a crest of 140 m, 32 m down
// over 400 m and flat again to the start. The video was "filmed" at
// 13.5 m/s on the flat, slower uphill and faster downhill (7.5 to 17 m/s),
// 30 frames a second: about two minutes, under 4,000 frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtn {

class TqtnRlvData;

// The demo route's entry name ("D005", the first demo product number, then
// its name); its route file is "<name>.qtnd" in the data folder's
// "videodef", its video "<name>.1080.mp4" in the program folder's "videos".
inline constexpr const char* qtnDemoEntryName = "D005_Zelvo-Demo-Loop";
inline constexpr const char* qtnDemoVideoFolder = "videos";
// "<entry name>.1080": the video's base name without its extension.
std::string qtnDemoVideoBase();

// A small deterministic generator (linear congruential): the demo is the
// same at every build.
class TqtnDemoRandom {
 public:
  explicit TqtnDemoRandom(std::uint32_t aSeed) : fState(aSeed) {}
  std::uint32_t Next() {
    fState = fState * 1664525u + 1013904223u;
    return fState;
  }
  // In [0, 1).
  double Unit() { return (Next() >> 8) / double(1u << 24); }
  double Uniform(double aLow, double aHigh) { return aLow + (aHigh - aLow) * Unit(); }

 private:
  std::uint32_t fState;
};

// Something beside the road.
enum class TqtnDemoObjectKind : std::uint8_t {
  Tree,     // a broad-leaved tree
  Conifer,  // a fir
  Post,     // a white roadside post with its reflector
  Bush,
};

struct TqtnDemoObject {
  double Distance = 0;  // along the route, m
  double Offset = 0;    // from the centre line, m, positive to the right
  double Height = 0;    // m
  TqtnDemoObjectKind Kind = TqtnDemoObjectKind::Tree;
  std::uint32_t Seed = 0;  // for its own look
};

// A place on the loop: metres east and north of the start, the direction
// of travel (radians counter-clockwise from east) and the road's height.
struct TqtnDemoPlace {
  double East = 0;
  double North = 0;
  double Heading = 0;
  double Elevation = 0;
};

class TqtnDemoRoute {
 public:
  static constexpr double cLength = 1400;        // m
  static constexpr double cPointSpacing = 10;    // m between route points
  static constexpr std::int32_t cFps = 30;       // video frames a second
  static constexpr double cRoadHalfWidth = 3.0;  // m, two lanes
  // The segment of the catalogue entry: the flat run-in to the climb.
  static constexpr const char* cSegmentName = "Run-in sprint";
  static constexpr double cSegmentStart = 20;
  static constexpr double cSegmentStop = 200;

  TqtnDemoRoute();

  // Along the loop; any distance, laps repeat.
  double ElevationAt(double aDistance) const;
  double GradeAt(double aDistance) const;        // rise per metre
  TqtnDemoPlace PlaceAt(double aDistance) const;
  // The camera car's speed there (m/s).
  double FilmingSpeedAt(double aDistance) const;

  // The route points (one every 10 m, the first at 0 and the last at the
  // loop's end) and their video times (s).
  std::int32_t PointCount() const { return static_cast<std::int32_t>(fPointTimes.size()); }
  double PointTime(std::int32_t aIndex) const { return fPointTimes.at(static_cast<std::size_t>(aIndex)); }
  // The distance the video shows at a time: linear between the points, as
  // the player reads the route.
  double DistanceAtTime(double aSeconds) const;
  std::int32_t FrameCount() const;
  double DistanceAtFrame(std::int32_t aFrame) const {
    return DistanceAtTime(static_cast<double>(aFrame) / cFps);
  }

  // Replaces aData's points with the route's, positions near 46.5 N 8 E.
  void FillRoute(TqtnRlvData& aData) const;

  // What stands beside the road, by distance.
  const std::vector<TqtnDemoObject>& Objects() const { return fObjects; }

 private:
  std::vector<double> fPointTimes;
  // Where the road is: metres east and north of the start.
  struct TTrackPoint {
    double East = 0;
    double North = 0;
  };
  std::vector<TTrackPoint> fTrack;  // every cTrackStep m, integrated from the heading
  std::vector<TqtnDemoObject> fObjects;
};

}  // namespace qtn
