// Single-instance guard: only one copy of the program runs on what the lock
// file guards (the program's data folder); a second start knocks on the
// first one's door and ends.
//
// The guard holds an exclusive flock on its lock file for the life of the
// process (the kernel drops it when the process dies, so a crash never
// blocks the next start), listens on a local socket and writes the
// socket's path into the lock file as its first line (the lines after it
// are other records of the data folder and stay). A second start finds the lock taken,
// reads the first one's socket from the lock file (so it finds the first
// whatever its own runtime folder), checks that the socket and its listener
// belong to this user, sends its notice and reports that another instance
// runs. The listener accepts notices only from processes of the same user.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace yrn {

// Where a guard locks and listens.
struct TyrnInstancePlaces {
  // The file whose lock is the guard (its folder must exist).
  std::filesystem::path LockFile;
  // Where this instance listens, in a private folder of this user (the
  // per-user runtime folder); at most 107 bytes, or no notices reach it.
  std::filesystem::path SocketFile;
};

class TyrnSingleInstance {
 public:
  explicit TyrnSingleInstance(TyrnInstancePlaces aPlaces);
  // "<aName>.lock" and "<aName>.sock" in aFolder; aName one path component.
  TyrnSingleInstance(const std::filesystem::path& aFolder, const std::string& aName);
  ~TyrnSingleInstance();
  TyrnSingleInstance(const TyrnSingleInstance&) = delete;
  TyrnSingleInstance& operator=(const TyrnSingleInstance&) = delete;

  // false when this is the first instance: the guard now holds the lock and
  // calls aOnActivate (on its own listener thread) each time a later start
  // knocks. true when another instance of this user already runs; it has
  // been sent the notice. Raises std::runtime_error when the lock file can't
  // be opened safely (a link, a file of another user).
  bool CheckPreviousInstance(std::function<void()> aOnActivate);

  bool IsFirstInstance() const { return fLockFd >= 0; }

 private:
  void Listen();
  void StopListening();

  std::filesystem::path fLockFile;
  std::filesystem::path fSocketFile;
  int fLockFd = -1;
  int fListenFd = -1;
  int fStopPipe[2] = {-1, -1};
  std::function<void()> fOnActivate;
  std::thread fListener;
};

// True when the command line is exactly one argument "after_update": the
// updater restarts the program while the old copy may still be ending, so
// the single-instance check is skipped.
bool yrnSkipSingleInstanceCheck(int aArgc, const char* const* aArgv);

// Ends every running process of this user whose executable's file name, or
// whole executable path, equals aName without regard to case (never this
// process). Returns the result of the last termination; false when none
// matched. aProcRoot is the proc file system (tests may pass another).
bool yrnKillProcessByName(std::string_view aName, const std::filesystem::path& aProcRoot = "/proc");

// The same; returns the pids that were sent SIGTERM.
std::vector<pid_t> yrnKillProcessesByName(std::string_view aName, const std::filesystem::path& aProcRoot = "/proc");

}  // namespace yrn
