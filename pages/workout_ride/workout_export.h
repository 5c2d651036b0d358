// The workout's TCX export: the session's ride log written as one TCX file
// "<first point's time><suffix>.tcx" in the rider's rides_export folder.
// Workout logs carry local time stamps; the TCX writer converts them.
//
// File errors (an unwritable or missing folder, a full disk) pass on to
// the caller unchanged; the log is never changed here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qtn {

class TqtnFolders;
class TqtnRideLog;
class TqtnSharedSession;
struct TqtnDataUser;

// Writes aLog when it holds points and aExt is ".tcx"; returns the file
// written, empty when nothing was written (no points, another extension).
std::filesystem::path qtnWorkoutExportLog(const TqtnRideLog& aLog, const TqtnDataUser& aUser, TqtnFolders& aFolders,
                                          std::string_view aExt, std::string_view aSuffix);
// The session's log with a copy of the session's user.
std::filesystem::path qtnWorkoutExportSession(TqtnSharedSession& aSessions, std::int32_t aSession,
                                              TqtnFolders& aFolders, std::string_view aExt, std::string_view aSuffix);
// The workout save: ".tcx" with the suffix "_W01".
std::filesystem::path qtnWorkoutSave(TqtnSharedSession& aSessions, std::int32_t aSession, TqtnFolders& aFolders);

}  // namespace qtn
