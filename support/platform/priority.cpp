/*
 * Maps priority levels to nice values and applies them with setpriority, but only while the
 * calling thread's elevation flag is set; otherwise SetLevel just records the level. A process
 * record renices every thread listed under /proc/self/task, and a thread record renices only its
 * own thread id.
 */
#include "support/platform/priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace yrn {
namespace {

// Starts false in every new thread, so a thread that never sets it only records levels.
thread_local bool tElevated = false;

bool SetNice(pid_t aThread, int aNice) {
  errno = 0;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(aThread), aNice) == 0;
}

}  // namespace

bool yrnThreadElevated() { return tElevated; }
void yrnSetThreadElevated(bool aElevated) { tElevated = aElevated; }

int yrnNiceValueOfLevel(std::uint8_t aLevel) {
  switch (aLevel) {
    case 0:
      return 19;
    case 2:
      return -10;
    case 3:
      return -20;
    default:
      return 0;
  }
}

TyrnProcessPriorityRec TyrnProcessPriorityRec::CreateCurrent(std::uint8_t aLevel,
                                                             bool aDisableBoost) {
  TyrnProcessPriorityRec rec;
  rec.fHandle = getpid();
  rec.fLevel = aLevel;
  rec.fDisableBoost = aDisableBoost;
  return rec;
}

std::uint32_t TyrnProcessPriorityRec::PriorityClass() const {
  switch (fLevel) {
    case 0:
      return 0x40;
    case 2:
      return 0x80;
    case 3:
      return 0x100;
    default:
      return 0x20;
  }
}

bool TyrnProcessPriorityRec::SetLevel(std::uint8_t aLevel, bool aDisableBoost) {
  fLevel = aLevel;
  fDisableBoost = aDisableBoost;
  if (!tElevated) return true;
  // Linux keeps the nice value per thread: the process's class is every
  // thread's nice value. Priority boost has no Linux counterpart.
  const int nice = NiceValue();
  DIR* tasks = opendir("/proc/self/task");
  // Without the task list only the process id itself is reniced, which on Linux reaches the main
  // thread alone.
  if (tasks == nullptr) return SetNice(fHandle, nice);
  bool ok = true;
  while (dirent* entry = readdir(tasks)) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    // ESRCH means the thread ended between listing and renicing, and it is no failure. Any other
    // refusal, such as EPERM when raising priority, makes the result false while the remaining
    // threads are still tried.
    if (tid > 0 && !SetNice(tid, nice) && errno != ESRCH) ok = false;
  }
  closedir(tasks);
  return ok;
}

TyrnThreadPriorityRec TyrnThreadPriorityRec::CreateCurrent(std::uint8_t aLevel,
                                                           bool aDisableBoost) {
  TyrnThreadPriorityRec rec;
  rec.fHandle = gettid();
  rec.fLevel = aLevel;
  rec.fDisableBoost = aDisableBoost;
  return rec;
}

int TyrnThreadPriorityRec::PriorityValue() const {
  switch (fLevel) {
    case 0:
      return -15;
    case 2:
      return 2;
    case 3:
      return 15;
    default:
      return 0;
  }
}

bool TyrnThreadPriorityRec::SetLevel(std::uint8_t aLevel, bool aDisableBoost) {
  fLevel = aLevel;
  fDisableBoost = aDisableBoost;
  if (!tElevated) return true;
  // fHandle is the thread id taken in CreateCurrent, so the recorded thread is changed even when
  // another thread makes this call.
  return SetNice(fHandle, NiceValue());
}

}  // namespace yrn
