// The demo route on a fresh install: its route file and its catalogue
// entry go into the data folder's "videodef" when that folder holds no
// route file at all. Nothing the rider has is ever replaced.
#pragma once

#include <filesystem>
#include <string>

namespace qtn {

class TqtnDemoRoute;
class TqtnRlvData;

enum class TqtnDemoRouteResult {
  Written,           // the route file and its catalogue entry are in place
  RoutesPresent,     // the folder holds route files: nothing was written
  CatalogueDamaged,  // a catalogue file that does not read: nothing was written
};

struct TqtnDemoRouteInstall {
  TqtnDemoRouteResult Result = TqtnDemoRouteResult::RoutesPresent;
  std::filesystem::path RouteFile;      // when written
  std::filesystem::path CatalogueFile;  // the catalogue file the entry went into
};

// The demo's length and climb as the ride list shows them in metric units
// ("1.38 km", "31 m"): computed from the route's points as the catalogue
// computes them from its route file.
struct TqtnDemoFigures {
  std::string Length;
  std::string Climb;
};
TqtnDemoFigures qtnDemoFigures(const TqtnRlvData& aRoute);

// The demo's VIDEO element of the catalogue file (VIDEO_LIST), with its one
// segment; its description names the length and climb of aRoute (the
// demo's route points).
std::string qtnDemoCatalogueEntryXml(const TqtnRlvData& aRoute);

// When aVideoDefFolder (created when missing) holds no ".qtnd" file, in any
// letter case: adds the demo's entry to the folder's catalogue file (the
// one the catalogue reads: "rides_local.xml" when it exists, else
// "rides.xml", made when missing; an entry of that name already listed is
// kept), then writes the demo route file, enciphered with the program keys.
// The catalogue entry comes first, so the catalogue's clean-up of unlisted
// route files never takes the route away. File errors raise (EyrnIo,
// std::filesystem::filesystem_error).
TqtnDemoRouteInstall qtnInstallDemoRoute(const std::filesystem::path& aVideoDefFolder, const TqtnDemoRoute& aRoute);

// After a rides update replaced the catalogue file: when aVideoDefFolder
// holds the demo route file, lists the demo again in the catalogue file the
// catalogue reads (as qtnInstallDemoRoute does; an entry of that name
// already listed is kept). False when there is no demo route file or that
// catalogue file does not read (nothing written). File errors raise.
bool qtnRelistDemoRoute(const std::filesystem::path& aVideoDefFolder);

}  // namespace qtn
