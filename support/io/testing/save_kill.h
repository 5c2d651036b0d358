// Saves killed at random moments: a child process saves a file in a loop
// (each save a new generation) and is killed with SIGKILL a random delay
// after its first save is under way (it reported that the save begins, and
// the save's temporary file shows), again and again: however busy the
// machine, the kills land among the saves. After every kill the file must load as the last
// generation the child finished or the one it was writing, whole, and at
// most one temporary file of it may be left; the next save leaves none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace yrn::test {

struct TyrnSaveKillPlan {
  std::filesystem::path File;  // the saved file (its folder holds only what the test puts there)
  int Kills = 100;
  unsigned Seed = 1;
  int MaxDelayMicroseconds = 20000;  // of the kill after the child's first save is under way
  // Saves generation aGeneration (above 0) to File; runs in the children
  // and in the parent.
  std::function<void(std::int32_t aGeneration)> Save;
  // The generation File holds; raises when it does not load whole.
  std::function<std::int32_t()> Load;
};

struct TyrnSaveKillReport {
  int Runs = 0;
  int KillsDuringSave = 0;    // kills that left a temporary file behind
  int MostLeftovers = 0;      // most temporary files of File after one kill (before the load)
  int LeftoversAfterSave = -1;  // after the parent's save that follows the last kill
  std::vector<std::string> Faults;  // what went wrong, one line per run

  // Everything a passing run must not show, one line each: the faults, a
  // run count other than aKills, more than one temporary file after a kill,
  // no kill during a save at all (the test would prove nothing), a
  // temporary file after the last save. Empty when all held.
  std::vector<std::string> Problems(int aKills) const;
};

// The temporary files of aFile's saves in its folder (".<name>.tmp-*"); a
// save's plan must write through one.
int yrnCountTempFiles(const std::filesystem::path& aFile);

// Saves generation 1 in the parent, then runs the plan's kills.
TyrnSaveKillReport yrnRunSaveKills(const TyrnSaveKillPlan& aPlan);

}  // namespace yrn::test
