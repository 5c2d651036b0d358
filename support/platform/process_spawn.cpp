/*
 * Starts programs with posix_spawn under a set signal state and descriptor set. It reads
 * /proc/<pid>/stat and the /proc entry's owner so that a caller can later tell whether a pid still
 * names the process it started. yrnProcessEnded combines a non-blocking reap, a signal-0 probe and
 * the stat state letter. yrnWaitProcessesEnded polls that until every pid has ended or the
 * deadline passes.
 */
#include "support/platform/process_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace yrn {

namespace {

// The fields of /proc/<pid>/stat after the command's closing parenthesis
// (the command may hold blanks and parentheses itself).
std::optional<std::vector<std::string>> StatFields(pid_t aPid, const std::filesystem::path& aProcRoot) {
  std::ifstream lIn(aProcRoot / std::to_string(aPid) / "stat");
  std::string lText;
  if (!lIn || !std::getline(lIn, lText)) return std::nullopt;
  // The last ')' ends the command, so a ')' inside it does not shift the fields. For "12 (a) b) S
  // 1" the fields start at "S".
  const std::size_t lClose = lText.rfind(')');
  if (lClose == std::string::npos) return std::nullopt;
  std::istringstream lRest(lText.substr(lClose + 1));
  std::vector<std::string> lFields;
  for (std::string lField; lRest >> lField;) lFields.push_back(lField);
  return lFields;
}

// Owns the spawn attributes and file actions so that both are destroyed on every way out of
// yrnSpawnProgram, thrown errors included.
class TSpawnAttributes {
 public:
  TSpawnAttributes() {
    posix_spawnattr_init(&fAttr);
    posix_spawn_file_actions_init(&fActions);
  }
  ~TSpawnAttributes() {
    posix_spawn_file_actions_destroy(&fActions);
    posix_spawnattr_destroy(&fAttr);
  }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  posix_spawnattr_t fAttr;
  posix_spawn_file_actions_t fActions;
};

}  // namespace

pid_t yrnSpawnProgram(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs,
                      const TyrnSpawnOptions& aOptions) {
  if (!aProgram.is_absolute()) {
    throw std::system_error(EINVAL, std::generic_category(), "cannot start " + aProgram.string() + ": not an absolute path");
  }
  TSpawnAttributes lSpawn;
  // An empty mask leaves the child with no blocked signals. A full default set resets every
  // signal, ignored ones included, to default handling, so our signal state does not carry into
  // the child.
  short lFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (aOptions.NewSession) lFlags |= POSIX_SPAWN_SETSID;
  sigset_t lNone;
  sigemptyset(&lNone);
  sigset_t lDefaults;
  sigfillset(&lDefaults);
  int lError = posix_spawnattr_setflags(&lSpawn.fAttr, lFlags);
  if (lError == 0) lError = posix_spawnattr_setsigmask(&lSpawn.fAttr, &lNone);
  if (lError == 0) lError = posix_spawnattr_setsigdefault(&lSpawn.fAttr, &lDefaults);
  if (lError == 0 && !aOptions.WorkingFolder.empty()) {
    lError = posix_spawn_file_actions_addchdir_np(&lSpawn.fActions, aOptions.WorkingFolder.c_str());
  }
  // Closes every descriptor from 3 upward, in the child only.
  if (lError == 0) lError = posix_spawn_file_actions_addclosefrom_np(&lSpawn.fActions, 3);
  // The error number of the first failing step is the one reported.
  if (lError != 0) throw std::system_error(lError, std::generic_category(), "cannot start " + aProgram.string());

  std::vector<std::string> lArgs;
  lArgs.push_back(aProgram.string());
  lArgs.insert(lArgs.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> lArgv;
  // argv holds pointers into lArgs, which stays alive until posix_spawn has returned.
  for (std::string& lArg : lArgs) lArgv.push_back(lArg.data());
  lArgv.push_back(nullptr);
  pid_t lPid = -1;
  lError = posix_spawn(&lPid, aProgram.c_str(), &lSpawn.fActions, &lSpawn.fAttr, lArgv.data(), environ);
  if (lError != 0) throw std::system_error(lError, std::generic_category(), "cannot start " + aProgram.string());
  return lPid;
}

std::optional<std::uint64_t> yrnProcessStartTime(pid_t aPid, const std::filesystem::path& aProcRoot) {
  const auto lFields = StatFields(aPid, aProcRoot);
  // After the command: state is field 3, start time field 22.
  if (!lFields || lFields->size() < 20) return std::nullopt;
  try {
    return std::stoull((*lFields)[19]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<uid_t> yrnProcessUser(pid_t aPid, const std::filesystem::path& aProcRoot) {
  struct stat lStat {};
  if (::stat((aProcRoot / std::to_string(aPid)).c_str(), &lStat) != 0) return std::nullopt;
  return lStat.st_uid;
}

bool yrnProcessEnded(pid_t aPid) {
  int lStatus = 0;
  const pid_t lReaped = ::waitpid(aPid, &lStatus, WNOHANG);
  if (lReaped == aPid) return true;
  // Signal 0 only probes: ESRCH means no such process, while EPERM means it exists under another
  // user.
  if (::kill(aPid, 0) != 0 && errno == ESRCH) return true;
  const auto lFields = StatFields(aPid, "/proc");
  if (!lFields || lFields->empty() || (*lFields)[0] == "X") return true;
  // Any state letter other than zombie or dead means it still runs.
  if ((*lFields)[0] != "Z") return false;
  // It ended after the first look: reap it when it is our child, so that no
  // zombie of ours stays behind.
  ::waitpid(aPid, &lStatus, WNOHANG);
  return true;
}

bool yrnWaitProcessesEnded(const std::vector<pid_t>& aPids, std::chrono::milliseconds aTimeout) {
  const auto lEnd = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    bool lAll = true;
    for (const pid_t lPid : aPids) lAll = lAll && yrnProcessEnded(lPid);
    if (lAll) return true;
    if (std::chrono::steady_clock::now() >= lEnd) return false;
    // Polls every 5 ms. An empty list returns true at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace yrn
