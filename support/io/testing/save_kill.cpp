#include "support/io/testing/save_kill.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <set>
#include <thread>

namespace yrn::test {

namespace fs = std::filesystem;

int yrnCountTempFiles(const fs::path& aFile) {
  const std::string prefix = "." + aFile.filename().string() + ".tmp-";
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(aFile.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) ++count;
  }
  return count;
}

namespace {

// What the child sends before its first save begins (generations are
// above 0).
constexpr std::int32_t kSaveBegins = 0;

// The child: saves generations aFirst, aFirst + 1, ... and reports each
// finished one through aPipe, until it is killed; kSaveBegins goes first.
[[noreturn]] void SaveForever(const TyrnSaveKillPlan& aPlan, std::int32_t aFirst, int aPipe) {
  try {
    if (::write(aPipe, &kSaveBegins, sizeof kSaveBegins) != sizeof kSaveBegins) ::_exit(3);
    for (std::int32_t generation = aFirst;; ++generation) {
      aPlan.Save(generation);
      if (::write(aPipe, &generation, sizeof generation) != sizeof generation) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

// Waits until the child sends kSaveBegins (at most aSeconds); false when it
// ended or stayed silent.
bool SaveBegun(int aFd, int aSeconds) {
  pollfd lPoll{aFd, POLLIN, 0};
  int lReady = 0;
  do {
    lReady = ::poll(&lPoll, 1, aSeconds * 1000);
  } while (lReady < 0 && errno == EINTR);
  std::int32_t lValue = -1;
  return lReady > 0 && ::read(aFd, &lValue, sizeof lValue) == sizeof lValue && lValue == kSaveBegins;
}

// The names of aFile's temporary files.
std::set<std::string> TempNames(const fs::path& aFile) {
  const std::string prefix = "." + aFile.filename().string() + ".tmp-";
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(aFile.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

// Waits until a temporary file of aFile that is not one of aBefore shows
// (a save of the child is under way), at most aSeconds.
bool SaveUnderWay(const fs::path& aFile, const std::set<std::string>& aBefore, int aSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  while (std::chrono::steady_clock::now() < end) {
    for (const std::string& name : TempNames(aFile))
      if (!aBefore.contains(name)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

}  // namespace

std::vector<std::string> TyrnSaveKillReport::Problems(int aKills) const {
  std::vector<std::string> problems = Faults;
  if (Runs != aKills) problems.push_back(std::to_string(Runs) + " runs of " + std::to_string(aKills));
  if (MostLeftovers > 1) problems.push_back(std::to_string(MostLeftovers) + " temporary files after one kill");
  if (KillsDuringSave == 0) problems.push_back("no kill came during a save");
  if (LeftoversAfterSave != 0)
    problems.push_back(std::to_string(LeftoversAfterSave) + " temporary files after the last save");
  return problems;
}

TyrnSaveKillReport yrnRunSaveKills(const TyrnSaveKillPlan& aPlan) {
  TyrnSaveKillReport report;
  std::mt19937 rng(aPlan.Seed);
  std::uniform_int_distribution<int> delay(0, aPlan.MaxDelayMicroseconds);
  aPlan.Save(1);
  std::int32_t onDisk = 1;
  for (int run = 0; run < aPlan.Kills; ++run) {
    ++report.Runs;
    const std::string where = "run " + std::to_string(run) + ": ";
    const std::set<std::string> before = TempNames(aPlan.File);
    int fds[2];
    if (::pipe(fds) != 0) {
      report.Faults.push_back(where + "no pipe");
      break;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      report.Faults.push_back(where + "no fork");
      ::close(fds[0]);
      ::close(fds[1]);
      break;
    }
    if (child == 0) {
      ::close(fds[0]);
      SaveForever(aPlan, onDisk + 1, fds[1]);
    }
    ::close(fds[1]);
    // The delay runs from the moment a save of the child is under way (it
    // said it begins, and its temporary file shows), so that on a busy
    // machine the kill still lands among the saves, not before them. On a
    // quiet machine the first save is under way within milliseconds.
    const int wait = delay(rng);
    if (!SaveBegun(fds[0], 60)) {
      report.Faults.push_back(where + "the child never began to save");
    } else if (!SaveUnderWay(aPlan.File, before, 60)) {
      report.Faults.push_back(where + "no temporary file of the child's save showed");
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
    ::kill(child, SIGKILL);
    std::int32_t finished = onDisk;
    std::int32_t value = 0;
    while (::read(fds[0], &value, sizeof value) == sizeof value) finished = value;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) {
      report.Faults.push_back(where + "the child ended by itself (status " + std::to_string(status) + ")");
    }
    // Counted before the load, which may sweep them.
    const int leftovers = yrnCountTempFiles(aPlan.File);
    if (leftovers > 0) ++report.KillsDuringSave;
    if (leftovers > report.MostLeftovers) report.MostLeftovers = leftovers;
    try {
      const std::int32_t loaded = aPlan.Load();
      if (loaded != finished && loaded != finished + 1) {
        report.Faults.push_back(where + "loaded generation " + std::to_string(loaded) + ", expected " +
                                std::to_string(finished) + " or " + std::to_string(finished + 1));
      }
      onDisk = loaded;
    } catch (const std::exception& e) {
      report.Faults.push_back(where + "the file does not load: " + e.what());
      onDisk = finished;
    }
  }
  try {
    aPlan.Save(onDisk + 1);
    if (aPlan.Load() != onDisk + 1) report.Faults.push_back("the last save did not load");
  } catch (const std::exception& e) {
    report.Faults.push_back(std::string("the last save failed: ") + e.what());
  }
  report.LeftoversAfterSave = yrnCountTempFiles(aPlan.File);
  return report;
}

}  // namespace yrn::test
