// What the ride browser's lists and its filter panel use of the program:
// the catalogue, the peer state, the event server, the rider's unit choice
// and ride-state folder, and the data model. The ride screen fills it from
// the application object; tests fill it with their own objects.
#pragma once

#include <filesystem>
#include <functional>

namespace yrn {
class TyrnEventServerMainThreadBase;
}

namespace qtn {

class TqtnRlvDir;
class TqtnNetRideState;
class TqtnMainData;

struct TqtnRideBrowserContext {
  TqtnRlvDir* Dir = nullptr;                               // required
  TqtnNetRideState* PeerState = nullptr;                   // null: nobody rides
  yrn::TyrnEventServerMainThreadBase* Events = nullptr;    // null: expand follow-ups run queued on Qt
  TqtnMainData* MainData = nullptr;                        // the filter panel's store
  std::function<bool()> Metric;                            // current user's metric flag; null: metric
  std::filesystem::path RideStateFolder;                   // current user's ride_state folder

  bool Imperial() const { return Metric ? !Metric() : false; }
};

}  // namespace qtn
