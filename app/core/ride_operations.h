// The operations that start, resume, finish and save a route ride, and the
// TCX export of a workout. They tie a catalogue ride, its ride log, the
// segment-performance store and the exporter together and fix where the
// files go, all below the ride user's folder (named by the user's
// network-id text):
//   ride_state/<ride name>.ride_state              the live log of a ride
//     (a name that cannot be a file name as it stands gets a file name of
//     its own: TqtnRideLog::SafeFileComponent; so does each row of a name
//     other rows share but the one that keeps the name's file:
//     TqtnRlvRide::LiveStateKey; a row of a shared name resumes only a
//     file that holds its own ride definition, and starts afresh under a
//     free name rather than over another's: TqtnLiveStateFiles. Choosing
//     moves no file: files follow their rows only when the rider's rides
//     are saved, TqtnRlvDir::SaveUserRides)
//   ride_state/set_aside/<file>.ride_state          an unfinished ride a save of
//     the rider's rides set aside (its row deleted, renamed or edited):
//     offered to no row, never deleted by the program
//   ride_state/.version                             the stamp of a folder this
//     version keeps (TqtnLiveStateFiles::StampName)
//   rides/<start>_R01.ride                          the saved log
//   rides_export/<start>_R01.tcx                    one per activity
//   rides_export/<start>_W01.tcx                    a workout
// <start> is the UTC time of the log's first point, "yyyy_mm_dd_hh_mm_ss".
//
// A finished ride's live file is deleted only after the saved copy and the
// TCX files are written; a write error passes on and leaves it in place.
//
// Threads: UI thread only (the session's ride log has no lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ridedata/model/data_types.h"
#include "ridedata/rides/live_state_files.h"

namespace qtn {

class IqtnRenderer;
class TqtnApplication;
class TqtnFolders;
class TqtnRideLog;
class TqtnRlvRide;
class TqtnSegmentPerformanceData;
class TqtnSharedSession;

class TqtnRideOperations {
 public:
  // aRiding is the application's riding flag; aCurrentUser gives the data
  // model's current user; aRenderer may be null.
  TqtnRideOperations(TqtnFolders& aFolders, TqtnSegmentPerformanceData& aStore,
                     std::function<TqtnDataUser()> aCurrentUser, bool& aRiding, IqtnRenderer* aRenderer);
  // The application's own.
  explicit TqtnRideOperations(TqtnApplication& aApp);

  // Loads the rider's stored performances for the ride's routes, resets
  // the lap start and gives the ride the current user; with aAttach also
  // makes the ride's pacers. Nothing for a null ride.
  void RideLoadPerformance(TqtnRlvRide* aRide, bool aAttach);
  // Sets the riding flag and starts the ride-state log (a live file).
  // With aRestart the ride goes back to distance 0 first.
  void RideStart(TqtnRideLog& aLog, TqtnRlvRide* aRide, bool aRestart);
  // As RideStart, but the log stays in memory with no live file (the ride
  // screen's test rides, which never touch the rider's saved ride state).
  void RideStartInMemory(TqtnRideLog& aLog, TqtnRlvRide* aRide, bool aRestart);
  // Resumes the ride from its ride-state log: true when it was resumed
  // (the ride is then at the saved distance and marked resumed); otherwise
  // the log is cleared.
  bool RideLoadState(TqtnRideLog& aLog, TqtnRlvRide* aRide);
  // A start that failed before the ride began: clears the riding flag, sets
  // the renderer's ride-idle flag and empties the log. With aDropLiveFile
  // (the start made a new live file) that file is deleted, so that no ride
  // state is left to continue; otherwise a loaded ride state stays on disk
  // as it was, to be continued later.
  void RideAbandon(TqtnRideLog& aLog, bool aDropLiveFile);
  // Clears the riding flag, sets the renderer's ride-idle flag and, for a
  // log of more than 10 points, stores the segment results and saves the
  // ride. A shorter log is left as it is (its live file stays).
  void RideFinish(TqtnRideLog& aLog, const TqtnDataUser& aUser, TqtnRlvRide* aRide, bool aDeleteState);
  // Saves the log and its TCX files, then deletes (aDeleteState) or closes
  // the live file.
  void RideSaveRlvRide(TqtnRideLog& aLog, TqtnRlvRide* aRide, const TqtnDataUser& aUser, bool aDeleteState,
                       bool aActivitiesAssigned);

  // The live file of the ride's key (raises for a null ride or one without
  // a user): where its unfinished ride is looked for first. Which file it
  // resumes and which one a fresh start writes: LiveStateChoice.
  std::filesystem::path RideGetFileName(const TqtnRlvRide* aRide);
  // The live file the ride resumes (none when another row of its name owns
  // the file of its key) and where it starts afresh (never over a file that
  // holds another row's ride): TqtnLiveStateFiles.
  TqtnLiveStateChoice LiveStateChoice(const TqtnRlvRide& aRide);
  std::filesystem::path RideGetLogFileName(const TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                           std::string_view aSuffix);
  static std::string RideGetRideFileNameBaseWithExt(const TqtnRideLog& aLog, std::string_view aSuffix,
                                                    std::string_view aExt);

  // A workout's TCX export: the whole log as one file when aExt is ".tcx"
  // and the log holds points; anything else writes nothing. Returns the
  // file written, or an empty path.
  std::filesystem::path WorkoutExportLog(const TqtnRideLog& aLog, const TqtnDataUser& aUser, std::string_view aExt,
                                         std::string_view aSuffix);
  std::filesystem::path WorkoutExportSession(TqtnSharedSession& aSessions, int aSession, std::string_view aExt,
                                             std::string_view aSuffix);
  // WorkoutExportSession(aSessions, aSession, ".tcx", "_W01").
  std::filesystem::path WorkoutSave(TqtnSharedSession& aSessions, int aSession);

 private:
  void PrepareStart(TqtnRideLog& aLog, TqtnRlvRide& aRide, bool aRestart);

  TqtnFolders& fFolders;
  TqtnSegmentPerformanceData& fStore;
  std::function<TqtnDataUser()> fCurrentUser;
  bool& fRiding;
  IqtnRenderer* fRenderer;
};

}  // namespace qtn
