// The demo ride's video: the loop of ridedata/demo seen from a camera car
// on its right lane, painted straight into 4:2:0 planes and encoded as
// H.264 in an MP4 file.
//
// The picture: a road in perspective (two lanes, a dashed centre line and
// solid edge lines, all fixed to the ground so that they move with the
// distance), grass beside it, trees, bushes and roadside posts standing
// where the route puts them, hills and snowy mountains on a horizon that
// turns with the road, and a sky with clouds. The camera pitches only half
// as much as the road, so a climb ahead rises above the horizon and a
// descent falls below it. Everything is a function of the distance: the
// same distance always gives the same picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "render/video/video_writer.h"

namespace qtn {

class TqtnDemoRoute;

// Where things are in one picture (rows from the top).
struct TqtnDemoView {
  double HorizonRow = 0;      // where a level line far away shows
  std::int32_t GroundTop = 0;  // the first row of ground (road, grass); sky and mountains above
  double RoadCentre = 0;      // the road's centre on the bottom row (column)
};

class TqtnDemoPainter {
 public:
  // aWidth and aHeight at least 64 and 36, even.
  TqtnDemoPainter(const TqtnDemoRoute& aRoute, std::int32_t aWidth, std::int32_t aHeight);
  ~TqtnDemoPainter();
  TqtnDemoPainter(const TqtnDemoPainter&) = delete;
  TqtnDemoPainter& operator=(const TqtnDemoPainter&) = delete;

  // The picture at a distance along the route (laps repeat).
  TqtnDemoView Paint(double aDistance, const yrn::TyrnVideoPlanes& aPlanes) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

struct TqtnDemoVideoParams {
  std::int32_t Width = 1920;
  std::int32_t Height = 1080;
  std::int32_t FrameLimit = -1;  // write only the first frames (tests); -1 all
  // x264: fast enough for about a minute on two cores, about 70 MB.
  std::string Preset = "superfast";
  std::string Tune;
  std::int32_t Crf = 26;
  std::int32_t Gop = 60;  // a key frame every 2 s
  std::int32_t Threads = 0;
};

struct TqtnDemoVideoReport {
  std::int32_t Frames = 0;
  double Seconds = 0;  // wall-clock time of painting and encoding
};

// Writes the demo video (30 frames a second, H.264) to aFile, in place: the caller writes to a temporary name and
// moves it in. Raises std::runtime_error on a failure of the encoder.
TqtnDemoVideoReport qtnWriteDemoVideo(const std::filesystem::path& aFile, const TqtnDemoRoute& aRoute,
                                      const TqtnDemoVideoParams& aParams);

}  // namespace qtn
