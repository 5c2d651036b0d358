// A workout host for tests: its own session table on a manual clock, a
// current user, folders below a temporary program folder and the
// application's workout save (TqtnRideOperations) over them; counts the
// calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "app/core/ride_operations.h"
#include "pages/workout_ride/workout_ride.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"
#include "support/platform/clock.h"

namespace qtn::test {

// Implements the workout host over real folders and a real save; the public fields let tests read
// the counters and change the user directly.
class TqtnWorkoutTestHost final : public IqtnWorkoutHost {
 public:
  // fClock is declared before fSessions, so it is built first; reordering the fields would hand
  // the session table an unbuilt clock.
  TqtnWorkoutTestHost() : fSessions(fClock) {
    // The process id plus a counter shared by all hosts in the process keeps each host's folder
    // distinct, and remove_all clears anything left from an earlier run.
    fRoot = std::filesystem::temp_directory_path() /
            ("zelvo-workout-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()));
    std::filesystem::remove_all(fRoot);
    std::filesystem::create_directories(fRoot / "program");
    fFolders.Initialize(true, fRoot / "program" / "zelvo", fRoot / "tmp");
    fUser = TqtnDataUser::MakeDefaults("Rider", 45000);
    fUser.NetId = 4711;
    fUser.Ftp = 250;
    fUser.Metric = true;
    fSession = fSessions.NewSession();
  }
  // The error_code overload keeps cleanup from throwing inside the destructor.
  ~TqtnWorkoutTestHost() override {
    std::error_code ec;
    std::filesystem::remove_all(fRoot, ec);
  }

  TqtnSharedSession& Sessions() override { return fSessions; }
  TqtnDataUser CurrentUser() override { return fUser; }
  void PublishUserChanged() override { ++fPublished; }
  // Builds a fresh store and operations on every call, with riding held false; only a non-empty
  // returned path counts as an export.
  void WorkoutSave(std::int32_t aSession) override {
    ++fSaves;
    bool riding = false;
    TqtnSegmentPerformanceData store(&fFolders);
    TqtnRideOperations operations(fFolders, store, [this] { return fUser; }, riding, nullptr);
    const std::filesystem::path file = operations.WorkoutSave(fSessions, aSession);
    if (!file.empty()) fExported.push_back(file);
  }
  std::filesystem::path WorkoutsFile() override { return fRoot / "workouts.vst"; }

  // The rider's rides_export folder (not created).
  std::filesystem::path ExportFolder() const {
    return fFolders.DataDirectory() / "users" / fUser.NetIdText() / "rides_export";
  }
  // Replaces the export folder by a plain file, so that every export fails.
  void BlockExportFolder() {
    std::filesystem::create_directories(ExportFolder().parent_path());
    std::filesystem::remove_all(ExportFolder());
    // fopen in "w" mode leaves an empty plain file where the folder should be.
    std::FILE* f = std::fopen(ExportFolder().c_str(), "w");
    if (f != nullptr) std::fclose(f);
  }
  void UnblockExportFolder() { std::filesystem::remove(ExportFolder()); }
  std::vector<std::filesystem::path> ExportedFiles() const {
    std::vector<std::filesystem::path> files;
    // A blocked folder is a plain file, not a directory, so it yields an empty list too.
    if (!std::filesystem::is_directory(ExportFolder())) return files;
    for (const auto& entry : std::filesystem::directory_iterator(ExportFolder())) files.push_back(entry.path());
    return files;
  }

  yrn::TyrnManualClock fClock;
  TqtnSharedSession fSessions;
  TqtnFolders fFolders;
  TqtnDataUser fUser;
  std::filesystem::path fRoot;
  std::int32_t fSession = 0;
  int fPublished = 0;
  int fSaves = 0;
  std::vector<std::filesystem::path> fExported;

 private:
  // A function-local static, so each host built in the process gets the next number.
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
};

}  // namespace qtn::test
