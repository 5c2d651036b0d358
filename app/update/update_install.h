// Installing what the update session downloaded into the data folder's
// "temp" folder.
//
// Every file the installation copies or records is checked against its
// detached signature "<name>.sig" with the update key ("update_public_key"
// in keys.ini) before anything at all is written: first "version.ini",
// then the packet-server list and every package (program, bridge, rides,
// videos), each at the version the checked "version.ini" gives it
// (update_signature.h). A program package must also be newer than the
// running program. A missing or wrong signature, an older program, or no
// key refuses the whole installation with a message that names the file.
// Every other item only goes up (update_versions.h): one offered below the
// installed version, or at it while its own file is there, is left out
// (neither installed nor recorded). Then every package is checked whole
// (support/io zip_extract.h): at most "max_package_bytes" unpacked and
// 10,000 entries, and the bridge package only names that begin with
// "zelvo_bridge" (so it never writes the program, keys.ini, service.ini,
// the shipped-configuration record or the data folder); a package that
// fails refuses the whole installation (yrn::EyrnUnsafeArchive). Nothing is
// written before all of this holds; the installed copies stay as they were.
// Then, in order: the packet-server list is copied to "updates", the rides
// and video packages are unpacked into "videodef", the bridge package into
// the program folder (each file written beside its target and renamed; a
// rides package's catalogue that does not list the demo ride gets it
// listed again while its route file is there), and the program replaces
// itself (self_update.h); only the program package replaces the program.
// The catalogue is reloaded after rides or videos, the race client
// restarted after a new packet-server list. "updates/version.ini" is
// written afresh (temporary file, then rename) with [VER] and its eight
// keys: per item the larger of the installed version and the one just
// installed; an item not installed (missing, left out, failed) keeps its
// value, so it is fetched again by the next check. However the
// installation ends, the flagged items' files leave "temp" (installed,
// refused or failed, they no longer wait for installation).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/update/self_update.h"
#include "support/platform/version_rec.h"

namespace qtn {

// An installation that failed or was refused; the message is for the rider.
class EqtnUpdateInstall : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The items the session downloaded (its result flags).
struct TqtnUpdateItems {
  bool NetConfig = false;
  bool Rides = false;
  bool Video[4] = {false, false, false, false};
  bool Software = false;
  bool Bridge = false;

  bool AnyVideo() const { return Video[0] || Video[1] || Video[2] || Video[3]; }
  bool Any() const { return NetConfig || Rides || AnyVideo() || Software || Bridge; }
};

struct TqtnUpdateInstallContext {
  std::filesystem::path TempFolder;      // data folder / "temp"
  std::filesystem::path UpdatesFolder;   // data folder / "updates"
  std::filesystem::path VideoDefFolder;  // data folder / "videodef"
  std::filesystem::path ProgramFile;     // the running program; its folder is the program folder
  std::vector<std::uint8_t> PublicKey;   // empty: every file is refused
  yrn::TyrnVersionRec ProgramVersion = yrn::yrnGetProgramVersion();  // the running program's
  std::function<void()> ReloadCatalogue;
  std::function<void()> RestartRace;
  // The most a package may unpack; 0: "max_package_bytes" of service.ini.
  std::uint64_t MaxUnpackedBytes = 0;
  TqtnUpdateStepHook AfterStep;          // tests: called after each step ("checked", "netconfig", a
                                         // package's name), may raise
};

struct TqtnUpdateInstallResult {
  // The new program was started (pid NewProgram): this one must end now.
  bool Restarted = false;
  pid_t NewProgram = -1;
  // updates/version.ini was written (something was installed).
  bool VersionsRecorded = false;
  // Flagged items whose file was not in temp (not installed, fetched again
  // by the next check).
  std::vector<std::string> Missing;
  // Flagged items offered below the installed version, or at it while
  // their own file is there: neither installed nor recorded.
  std::vector<std::string> NotNewer;
};

// Installs aItems as described above. Raises EqtnUpdateInstall (a refused
// signature, program version or key: nothing written),
// yrn::EyrnUnsafeArchive (a refused package: nothing written) or
// yrn::EyrnIo (a failed copy or unpacking: the installation stops there,
// steps done stay done and are recorded).
TqtnUpdateInstallResult qtnInstallUpdates(const TqtnUpdateInstallContext& aContext, const TqtnUpdateItems& aItems);

}  // namespace qtn
