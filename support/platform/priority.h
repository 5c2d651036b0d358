// Process and thread priority records. Levels 0 to 3 (idle, normal, high,
// real-time / time-critical) map to Linux nice values; any other level maps
// like level 1.
//
// As in the original, Apply changes nothing, and SetLevel changes the
// priority only while the calling thread's elevation flag is set. Where the
// system refuses a change (raising priority needs CAP_SYS_NICE), things are
// left as they are and the result is false; nothing throws.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace yrn {

// Per-thread elevation flag (normally false).
bool yrnThreadElevated();
void yrnSetThreadElevated(bool aElevated);

// Nice value for a level: 0 -> 19, 1 -> 0, 2 -> -10, 3 -> -20.
int yrnNiceValueOfLevel(std::uint8_t aLevel);

class TyrnProcessPriorityRec {
 public:
  // Record for the current process.
  static TyrnProcessPriorityRec CreateCurrent(std::uint8_t aLevel, bool aDisableBoost);

  // Windows priority class of the level: 0x40, 0x20, 0x80, 0x100.
  std::uint32_t PriorityClass() const;
  int NiceValue() const { return yrnNiceValueOfLevel(fLevel); }
  // True; leaves the priority unchanged.
  bool Apply() const { return true; }
  // Stores level and flag; while the thread is elevated, gives every thread
  // of the process the level's nice value (true when all accepted it).
  bool SetLevel(std::uint8_t aLevel, bool aDisableBoost);

  pid_t Handle() const { return fHandle; }
  std::uint8_t Level() const { return fLevel; }
  bool DisableBoost() const { return fDisableBoost; }

 private:
  pid_t fHandle = 0;
  std::uint8_t fLevel = 1;
  bool fDisableBoost = false;
};

class TyrnThreadPriorityRec {
 public:
  // Record for the calling thread.
  static TyrnThreadPriorityRec CreateCurrent(std::uint8_t aLevel, bool aDisableBoost);

  // Windows thread priority of the level: -15, 0, 2, 15.
  int PriorityValue() const;
  int NiceValue() const { return yrnNiceValueOfLevel(fLevel); }
  bool Apply() const { return true; }
  // Stores level and flag; while the calling thread is elevated, gives the
  // recorded thread the level's nice value (true when accepted).
  bool SetLevel(std::uint8_t aLevel, bool aDisableBoost);

  pid_t Handle() const { return fHandle; }
  std::uint8_t Level() const { return fLevel; }
  bool DisableBoost() const { return fDisableBoost; }

 private:
  pid_t fHandle = 0;  // thread id
  std::uint8_t fLevel = 1;
  bool fDisableBoost = false;
};

}  // namespace yrn
