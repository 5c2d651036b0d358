// Starting other programs directly (posix_spawn, never through a shell) and
// telling later whether a process is still the one that was started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yrn {

struct TyrnSpawnOptions {
  // The child's working folder; empty: ours.
  std::filesystem::path WorkingFolder;
  // The child leads a session of its own (setsid), so it outlives us and
  // a signal to our terminal or process group does not reach it.
  bool NewSession = false;
};

// Starts aProgram (an absolute path, run as it is: no search, no shell) with
// argv aProgram followed by aArgs and our environment. Descriptors other
// than 0, 1 and 2 are closed in the child. Returns its pid; raises
// std::system_error when it cannot be started (also when the file is no
// program it can run).
pid_t yrnSpawnProgram(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs,
                      const TyrnSpawnOptions& aOptions = {});

// The start time of process aPid (clock ticks since boot, field 22 of
// /proc/<pid>/stat); none when there is no such process.
std::optional<std::uint64_t> yrnProcessStartTime(pid_t aPid, const std::filesystem::path& aProcRoot = "/proc");

// The user that owns process aPid; none when there is no such process.
std::optional<uid_t> yrnProcessUser(pid_t aPid, const std::filesystem::path& aProcRoot = "/proc");

// True when aPid has ended (gone, or a zombie; a child of ours is reaped).
bool yrnProcessEnded(pid_t aPid);

// Waits until every process of aPids has ended or aTimeout has passed;
// true when all ended.
bool yrnWaitProcessesEnded(const std::vector<pid_t>& aPids, std::chrono::milliseconds aTimeout);

}  // namespace yrn
