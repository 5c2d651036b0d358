/*
 * Runs a route ride from load to save: RideLoadPerformance prepares the ride, RideStart or
 * RideStartInMemory begins its log, RideLoadState resumes a live file, and RideAbandon or
 * RideFinish ends it, the latter through RideSaveRlvRide. All of them share the riding flag, the
 * folder layout and the performance store given at construction, and every path is found through
 * TqtnFolders from the user's network-id text. The live-file choice goes through LiveStateChoice,
 * which rests on RideGetFileName and so raises for a null ride or one without a user. The workout
 * exports write one TCX file from a session's log.
 */
#include "app/core/ride_operations.h"

#include <mutex>
#include <stdexcept>

#include "app/core/app_services.h"
#include "app/core/application.h"
#include "ridedata/model/data_model.h"
#include "ridedata/ridelog/ride_export_tcx.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/live_state_files.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"
#include "support/text/display_texts.h"

namespace qtn {

TqtnRideOperations::TqtnRideOperations(TqtnFolders& aFolders, TqtnSegmentPerformanceData& aStore,
                                       std::function<TqtnDataUser()> aCurrentUser, bool& aRiding,
                                       IqtnRenderer* aRenderer)
    : fFolders(aFolders),
      fStore(aStore),
      fCurrentUser(std::move(aCurrentUser)),
      fRiding(aRiding),
      fRenderer(aRenderer) {}

// The lambda holds the application by reference and reads the current user at each call, so a user
// switch after construction is seen. The renderer pointer is taken once.
TqtnRideOperations::TqtnRideOperations(TqtnApplication& aApp)
    : TqtnRideOperations(
          aApp.Folders(), aApp.SegmentPerformances(), [&aApp] { return aApp.MainData().User(); }, aApp.Riding,
          &aApp.Renderer()) {}

void TqtnRideOperations::RideLoadPerformance(TqtnRlvRide* aRide, bool aAttach) {
  if (!aRide) return;
  // The user is read once, so the performance folder and the ride's user name the same rider.
  const TqtnDataUser lUser = fCurrentUser();
  fStore.LoadUserFiles(fFolders.GetUserSegPerfDirectory(lUser.NetIdText()), aRide->GetSkuList());
  aRide->ResetLapStart();
  aRide->SetUser(lUser);
  // The pacers are made only after the store holds this rider's files for the ride's routes.
  if (aAttach) aRide->CreateSegmentPacers(fStore);
}

void TqtnRideOperations::PrepareStart(TqtnRideLog& aLog, TqtnRlvRide& aRide, bool aRestart) {
  // The flag is set before any step that can raise, so it stays set if one fails. RideAbandon
  // clears it.
  fRiding = true;
  if (aRestart) {
    aRide.ResetLapStart();
    aRide.SetPosition(0);
    aRide.UpdateDistance(0);
  }
  TqtnRideLogDef lDefinition;
  lDefinition.SetParts(aRide.GetLogDefParts());
  aLog.SetDefinition(lDefinition);
  aLog.SetStartOffset(aRide.StartOffset());
}

void TqtnRideOperations::RideStart(TqtnRideLog& aLog, TqtnRlvRide* aRide, bool aRestart) {
  if (!aRide) return;
  PrepareStart(aLog, *aRide, aRestart);
  const TqtnLiveStateChoice lChoice = LiveStateChoice(*aRide);
  // The definition just set is copied before the log is closed and handed to CreateFile, which
  // writes the fresh live file at the chosen start path.
  const TqtnRideLogDef lDefinition = aLog.Definition();
  aLog.CloseFile();
  aLog.CreateFile(lChoice.Start, aRide->StartOffset(), lDefinition);
}

void TqtnRideOperations::RideStartInMemory(TqtnRideLog& aLog, TqtnRlvRide* aRide, bool aRestart) {
  if (!aRide) return;
  // The log is closed and emptied before the start, so no earlier file or points carry into the
  // in-memory ride.
  aLog.CloseFile();
  aLog.Clear();
  PrepareStart(aLog, *aRide, aRestart);
}

bool TqtnRideOperations::RideLoadState(TqtnRideLog& aLog, TqtnRlvRide* aRide) {
  if (aRide) aRide->SetResumed(false);
  // A null ride raises here, so the dereference on the next line never sees null.
  RideGetFileName(aRide);  // raises for a ride without a user
  const std::filesystem::path lFile = LiveStateChoice(*aRide).Resume;
  aLog.CloseFile();
  bool lResumed = false;
  // A resume needs a chosen path that the log accepts. An empty Resume path, meaning another row
  // owns the key's file, leads to Clear.
  if (!lFile.empty() && aLog.CheckFile(lFile)) lResumed = aLog.Resume(lFile);
  if (lResumed) {
    // For example, 1200 m logged on a log with start offset 300 puts the ride at 1500.
    aRide->SetPosition(aLog.TotalDistance() + aLog.StartOffset());
    aRide->SetResumed(true);
  } else {
    aLog.Clear();
  }
  return lResumed;
}

void TqtnRideOperations::RideAbandon(TqtnRideLog& aLog, bool aDropLiveFile) {
  fRiding = false;
  if (fRenderer) fRenderer->SetRideIdle(true);
  if (aDropLiveFile)
    aLog.DeleteFile();
  else
    aLog.CloseFile();
  aLog.Clear();
}

void TqtnRideOperations::RideFinish(TqtnRideLog& aLog, const TqtnDataUser& aUser, TqtnRlvRide* aRide,
                                    bool aDeleteState) {
  fRiding = false;
  if (fRenderer) fRenderer->SetRideIdle(true);
  // A log below MinimumPoints returns after both flags are set, leaving the log and its live file
  // untouched. The null-ride check comes after this, so a short log with a null ride does not
  // raise.
  if (aLog.PointCount() < TqtnRideLog::MinimumPoints) return;
  if (!aRide) throw std::runtime_error("TqtnApplication.RideSaveRlvRide: ride not assigned");
  aRide->FillLogPositions(aLog);
  aLog.AssignActivities(aRide->IsUserRide(), aRide->IsDemoRide());
  if (aLog.PointCount() > 0) fStore.AddPerformances(aRide->GetSegmentPerformances(aLog, aUser));
  // Passes true because activities were assigned above, so they are not assigned twice.
  RideSaveRlvRide(aLog, aRide, aUser, aDeleteState, /*aActivitiesAssigned=*/true);
}

void TqtnRideOperations::RideSaveRlvRide(TqtnRideLog& aLog, TqtnRlvRide* aRide, const TqtnDataUser& aUser,
                                         bool aDeleteState, bool aActivitiesAssigned) {
  if (!aRide) throw std::runtime_error("TqtnApplication.RideSaveRlvRide: ride not assigned");
  if (!aRide->UserSet()) throw std::runtime_error("TqtnApplication.RideSaveRlvRide: user is not set");
  if (!aActivitiesAssigned) aLog.AssignActivities(aRide->IsUserRide(), aRide->IsDemoRide());
  const std::string lUserFolder = aUser.NetIdText();
  const std::filesystem::path lRides = fFolders.GetUserRidesDirectory(lUserFolder);
  const std::filesystem::path lExport = fFolders.GetUserRidesExportDirectory(lUserFolder);
  // With aDeleteState and a long enough log, qtnSaveFinishedRide does the saving, exporting and
  // deleting, and returns.
  if (aDeleteState && aLog.PointCount() >= TqtnRideLog::MinimumPoints) {
    // The saved copy and the TCX files first; the live file goes last.
    qtnSaveFinishedRide(aLog, lRides, lExport, aRide->GpsOff());
    return;
  }
  // RideGetLogFileName raises for an empty log, so this path needs at least one point.
  aLog.SaveToFile(RideGetLogFileName(aLog, aUser, "_R01"));
  TqtnRideLogExport::ExportActivities<TqtnRideExportTcx>(aLog, lExport, "_R01", "tcx", aRide->GpsOff());
  if (aDeleteState)
    aLog.DeleteFile();
  else
    aLog.CloseFile();
}

std::filesystem::path TqtnRideOperations::RideGetFileName(const TqtnRlvRide* aRide) {
  if (!aRide) throw std::runtime_error("TqtnApplication.RideGetFileName: ride not assigned");
  if (!aRide->UserSet()) throw std::runtime_error("TqtnApplication.RideGetFileName: user is not set");
  return aRide->LiveStateFile(fFolders.GetUserRideStateDirectory(aRide->User().NetIdText()));
}

TqtnLiveStateChoice TqtnRideOperations::LiveStateChoice(const TqtnRlvRide& aRide) {
  // The choice looks in the parent of the ride's live file, the user's ride_state folder.
  return TqtnLiveStateFiles::ChooseFor(aRide, RideGetFileName(&aRide).parent_path());
}

std::filesystem::path TqtnRideOperations::RideGetLogFileName(const TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                                             std::string_view aSuffix) {
  return fFolders.GetUserRidesFile(aUser.NetIdText(), RideGetRideFileNameBaseWithExt(aLog, aSuffix, "ride"));
}

std::string TqtnRideOperations::RideGetRideFileNameBaseWithExt(const TqtnRideLog& aLog, std::string_view aSuffix,
                                                               std::string_view aExt) {
  if (aLog.PointCount() == 0)
    throw std::runtime_error("TqtnApplication.RideGetRideFileNameBaseWithExt: log is empty");
  // For example, suffix "_R01" and ext "ride" give the first point's stamp followed by "_R01" with
  // that extension.
  return TqtnRideLogExport::ExportFileName(aLog.GetPoint(0).TimeStamp, aSuffix, aExt);
}

std::filesystem::path TqtnRideOperations::WorkoutExportLog(const TqtnRideLog& aLog, const TqtnDataUser& aUser,
                                                           std::string_view aExt, std::string_view aSuffix) {
  // The extension must carry its dot: ".tcx" exports, while "tcx" returns an empty path.
  // WorkoutSave builds "<stamp>_W01.tcx".
  if (aLog.PointCount() == 0 || aExt != ".tcx") return {};
  std::string lName = qtnDateTimeToFileStamp(aLog.GetPoint(0).TimeStamp);
  lName += aSuffix;
  lName += aExt;
  const std::filesystem::path lFile = fFolders.GetUserRidesExportFile(aUser.NetIdText(), lName);
  TqtnRideLogExport::ExportToFile<TqtnRideExportTcx>(aLog, lFile);
  return lFile;
}

std::filesystem::path TqtnRideOperations::WorkoutExportSession(TqtnSharedSession& aSessions, int aSession,
                                                               std::string_view aExt, std::string_view aSuffix) {
  // The user comes from the session, not from the data model's current user.
  const TqtnDataUser lUser = aSessions.GetUser(aSession);
  return WorkoutExportLog(aSessions.GetRideLog(aSession), lUser, aExt, aSuffix);
}

std::filesystem::path TqtnRideOperations::WorkoutSave(TqtnSharedSession& aSessions, int aSession) {
  return WorkoutExportSession(aSessions, aSession, ".tcx", "_W01");
}

}  // namespace qtn
