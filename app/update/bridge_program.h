// The FE-C bridge program "zelvo_bridge" beside the program: where it lies,
// starting it and ending it. The program never talks to it; it writes its
// settings (bridge_ini.h), starts it and ends it before opening the ANT+
// stick.
//
// Starting: posix_spawn of its absolute path, no shell, no arguments,
// working folder the program folder, a session of its own so it outlives
// us. Its pid and start time are added to "zelvo_bridge.pids" in the
// per-user runtime folder. Ending (qtnKillAgentProcesses): each recorded
// process whose start time and user still match gets SIGTERM, and so does
// any process of this user running the bridge's whole path (one started by
// hand); then it waits up to 2 s for them to end and forgets the records.
// Nothing else is ended: the agent programs of other systems do not exist
// here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "ridedata/model/data_types.h"

namespace qtn {

inline constexpr std::string_view qtnBridgePidFileName = "zelvo_bridge.pids";

// Where the bridge and its records are; empty fields take the program's
// own (the running program's folder, the per-user runtime folder).
struct TqtnBridgePlaces {
  std::filesystem::path ProgramFolder;
  std::filesystem::path RuntimeFolder;
  std::filesystem::path ProcRoot = "/proc";
  std::chrono::milliseconds EndWait{2000};
};

// The program folder joined with "zelvo_bridge".
std::filesystem::path qtnBridgeExePath(const TqtnBridgePlaces& aPlaces = {});
// The bridge is there and can be run.
bool qtnBridgeExists(const TqtnBridgePlaces& aPlaces = {});

// Starts the bridge without writing its settings; its pid, or -1 when it is
// missing or cannot be started (which is not reported).
pid_t qtnRunBridge(const TqtnBridgePlaces& aPlaces = {});

// Writes aIniFile from aUser and aDorv (bridge_ini.h), then starts the
// bridge. A write error is raised and the bridge is not started.
pid_t qtnStartBridge(const std::filesystem::path& aIniFile, const TqtnDataUser& aUser,
                     const TqtnDataDeviceSettings* aDorv, const TqtnBridgePlaces& aPlaces = {});

// Ends the bridges described above; returns how many were asked to end.
int qtnKillAgentProcesses(const TqtnBridgePlaces& aPlaces = {});

}  // namespace qtn
