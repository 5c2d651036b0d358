/*
 * Writes a session's ride log as one TCX file. qtnWorkoutSave fixes the extension and suffix.
 * qtnWorkoutExportSession fetches the session's user and log. qtnWorkoutExportLog names the file
 * from the first point's time stamp and hands the log to the TCX exporter.
 */
#include "pages/workout_ride/workout_export.h"

#include "ridedata/model/data_types.h"
#include "ridedata/ridelog/ride_export_tcx.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"

namespace qtn {

std::filesystem::path qtnWorkoutExportLog(const TqtnRideLog& aLog, const TqtnDataUser& aUser, TqtnFolders& aFolders,
                                          std::string_view aExt, std::string_view aSuffix) {
  // The name needs GetPoint(0), so an empty log is refused before it is read. Any extension other
  // than ".tcx" also returns an empty path.
  if (aLog.PointCount() == 0 || aExt != ".tcx") return {};
  const std::string name =
      TqtnRideLogExport::ExportFileName(aLog.GetPoint(0).TimeStamp, aSuffix, aExt.substr(1));
  const std::filesystem::path file = aFolders.GetUserRidesExportFile(aUser.NetIdText(), name);
  TqtnRideLogExport::ExportToFile<TqtnRideExportTcx>(aLog, file);
  return file;
}

std::filesystem::path qtnWorkoutExportSession(TqtnSharedSession& aSessions, std::int32_t aSession,
                                              TqtnFolders& aFolders, std::string_view aExt, std::string_view aSuffix) {
  const TqtnDataUser user = aSessions.GetUser(aSession);
  return qtnWorkoutExportLog(aSessions.GetRideLog(aSession), user, aFolders, aExt, aSuffix);
}

std::filesystem::path qtnWorkoutSave(TqtnSharedSession& aSessions, std::int32_t aSession, TqtnFolders& aFolders) {
  return qtnWorkoutExportSession(aSessions, aSession, aFolders, ".tcx", "_W01");
}

}  // namespace qtn
