/*
 * Finds, starts and stops the bridge program that sits beside this program's executable. A start
 * first writes the bridge's INI file, then spawns the program in its own folder and appends its
 * process id and start time to a record file. A stop sends SIGTERM to recorded processes whose
 * start time and user still match, then ends any process running from the bridge's full path. It
 * waits for all of them and deletes the record file. TqtnBridgePlaces can override the folders,
 * the proc root and the wait; an empty folder means the default.
 */
#include "app/update/bridge_program.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/update/bridge_ini.h"
#include "network/update/service_contract.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/platform/process_spawn.h"
#include "support/platform/single_instance.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

fs::path ProgramFolder(const TqtnBridgePlaces& aPlaces) {
  if (!aPlaces.ProgramFolder.empty()) return aPlaces.ProgramFolder;
  std::error_code lError;
  // With no folder given, this is the directory of the running executable read from
  // /proc/self/exe. If the read fails, read_symlink gives an empty path, whose parent is also
  // empty.
  return fs::read_symlink("/proc/self/exe", lError).parent_path();
}

fs::path PidFile(const TqtnBridgePlaces& aPlaces) {
  if (!aPlaces.RuntimeFolder.empty()) return aPlaces.RuntimeFolder / std::string(qtnBridgePidFileName);
  yrn::TyrnFolders lFolders;
  return lFolders.GetSysPersonalTempFolder() / std::string(qtnBridgePidFileName);
}

struct TRecord {
  pid_t fPid = 0;
  std::uint64_t fStart = 0;
};

// Each line holds one "pid start" pair. Lines that do not parse, or whose pid is 1 or lower, are
// skipped, so a damaged file loses only its bad lines. A missing file gives an empty list.
std::vector<TRecord> ReadRecords(const fs::path& aFile) {
  std::vector<TRecord> lRecords;
  std::ifstream lIn(aFile);
  std::string lLine;
  while (std::getline(lIn, lLine)) {
    std::istringstream lFields(lLine);
    long long lPid = 0;
    unsigned long long lStart = 0;
    if (lFields >> lPid >> lStart && lPid > 1) lRecords.push_back({static_cast<pid_t>(lPid), lStart});
  }
  return lRecords;
}

// Rewrites the whole file through a safe replace: the valid old records plus the new one, so
// unparsable lines drop out here.
void AddRecord(const fs::path& aFile, pid_t aPid, std::uint64_t aStart) {
  std::string lText;
  for (const TRecord& lRecord : ReadRecords(aFile)) {
    lText += std::to_string(lRecord.fPid) + " " + std::to_string(lRecord.fStart) + "\n";
  }
  lText += std::to_string(aPid) + " " + std::to_string(aStart) + "\n";
  yrn::yrnSafeReplaceFile(aFile, std::span(reinterpret_cast<const std::uint8_t*>(lText.data()), lText.size()));
}

}  // namespace

fs::path qtnBridgeExePath(const TqtnBridgePlaces& aPlaces) {
  return ProgramFolder(aPlaces) / std::string(qtnBridgeProgramName);
}

bool qtnBridgeExists(const TqtnBridgePlaces& aPlaces) {
  const fs::path lPath = qtnBridgeExePath(aPlaces);
  std::error_code lError;
  // The path must be a regular file and executable for this user; a directory or a non-executable
  // file counts as absent.
  return fs::is_regular_file(lPath, lError) && ::access(lPath.c_str(), X_OK) == 0;
}

pid_t qtnRunBridge(const TqtnBridgePlaces& aPlaces) {
  if (!qtnBridgeExists(aPlaces)) return -1;
  pid_t lPid = -1;
  try {
    lPid = yrn::yrnSpawnProgram(qtnBridgeExePath(aPlaces), {}, {ProgramFolder(aPlaces), true});
  } catch (const std::exception&) {
    return -1;
  }
  try {
    // The start time is stored with the pid so a later stop can tell a reused pid from the process
    // started here.
    if (const auto lStart = yrn::yrnProcessStartTime(lPid, aPlaces.ProcRoot)) AddRecord(PidFile(aPlaces), lPid, *lStart);
  } catch (const std::exception&) {
    // Without a record it is still found on its path.
  }
  return lPid;
}

pid_t qtnStartBridge(const fs::path& aIniFile, const TqtnDataUser& aUser, const TqtnDataDeviceSettings* aDorv,
                     const TqtnBridgePlaces& aPlaces) {
  // The INI is written first; if it throws, the exception propagates and the bridge is not
  // started.
  qtnWriteBridgeIni(aIniFile, aUser, aDorv);
  return qtnRunBridge(aPlaces);
}

int qtnKillAgentProcesses(const TqtnBridgePlaces& aPlaces) {
  std::vector<pid_t> lEnded;
  fs::path lPidFile;
  // If the record file cannot be located, the path stays empty and only the search by path below
  // runs.
  try {
    lPidFile = PidFile(aPlaces);
  } catch (const std::exception&) {
  }
  const uid_t lUser = ::getuid();
  if (!lPidFile.empty()) {
    for (const TRecord& lRecord : ReadRecords(lPidFile)) {
      // Only the process we started: same start time, same user.
      const auto lStart = yrn::yrnProcessStartTime(lRecord.fPid, aPlaces.ProcRoot);
      const auto lOwner = yrn::yrnProcessUser(lRecord.fPid, aPlaces.ProcRoot);
      // A pid whose start time or owner differs, or cannot be read, is left alone.
      if (!lStart || *lStart != lRecord.fStart || !lOwner || *lOwner != lUser) continue;
      if (yrn::yrnProcessEnded(lRecord.fPid)) continue;
      // Only pids that accepted the signal are counted and waited for.
      if (::kill(lRecord.fPid, SIGTERM) == 0) lEnded.push_back(lRecord.fPid);
    }
  }
  // A bridge started by hand, on its whole path.
  for (const pid_t lPid : yrn::yrnKillProcessesByName(qtnBridgeExePath(aPlaces).string(), aPlaces.ProcRoot)) {
    // A pid that was both recorded and found by path is counted once.
    if (std::find(lEnded.begin(), lEnded.end(), lPid) == lEnded.end()) lEnded.push_back(lPid);
  }
  yrn::yrnWaitProcessesEnded(lEnded, aPlaces.EndWait);
  if (!lPidFile.empty()) {
    std::error_code lError;
    fs::remove(lPidFile, lError);
  }
  // The count of distinct pids ended by either route, whatever the wait found.
  return static_cast<int>(lEnded.size());
}

}  // namespace qtn
