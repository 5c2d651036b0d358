// Which live file (the log of an unfinished ride: "<key>.ride_state" in a
// rider's ride_state folder, TqtnRlvRide::LiveStateFile) a row of the ride
// list resumes, and which one a fresh start of it writes, so that rows of
// one name never take over each other's unfinished rides while rows of the
// name come and go: deleted, renamed, added or reordered in the program, in
// the rides file or by a catalogue update.
//
// The rows of a name are told apart by their keys (the first row of the
// name keeps the file of the name, every other one the file of its place)
// and by their ride definitions, which every live file holds in its header:
// - a row owns the file of its key when that file holds its definition (or
//   cannot be read at all: the row's resume then moves the damaged file
//   aside, as it always did);
// - a row that does not, owns the first file of its name that holds its
//   definition and no other row owns (its own ride, left at another place
//   when rows before it went or came outside the program);
// - a name only one row has is offered the file of its key, whatever it
//   holds, when no other file of the name holds its definition: what a ride
//   of its own name was always offered (also after its parts were edited).
// A row offered nothing starts afresh in the file of its key when there is
// none, else in a free file of its name that no row has as its key, so that
// a fresh start never writes over a file that is not its own.
//
// A save of the rider's rides (TqtnRlvDir::SaveUserRides) gives the rows
// the places the next reading of the file gives them, and moves each row's
// own file to the file of its new key (MoveWithRows): within a run, rows
// keep their places, and the files follow them only when the edits are
// saved. A file a live log holds open (the ride screen's chosen ride, or a
// ride in progress) moves too, so that no row is left behind at a free
// name while the file of its key holds a ride alike of a renamed or
// deleted row's: the log writes through its descriptor, and drops its file
// where it now is (TqtnRideLog::DeleteFile).
//
// Threads: UI thread (the folder is read when an object is made; nothing
// is shared).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/ridelog/ride_log_def.h"

namespace qtn {

class TqtnRlvRide;

// One row of a name, as the files know it.
struct TqtnLiveStateRow {
  std::string Key;            // TqtnRlvRide::LiveStateKey
  std::string Tag;            // TqtnRlvRide::SourceTag
  TqtnRideIdentity Identity;  // of the ride's definition
};

struct TqtnLiveStateChoice {
  std::filesystem::path Resume;  // the unfinished ride offered; empty when none
  std::filesystem::path Start;   // where a fresh start writes
};

class TqtnLiveStateFiles {
 public:
  // Places of a tag looked at beyond the rows' own.
  static constexpr std::int32_t MostPlaces = 256;

  // Lists aFolder (a missing folder holds no files).
  explicit TqtnLiveStateFiles(std::filesystem::path aFolder);

  // The file each of the rows of aName (in list order) owns; empty for a
  // row that owns none.
  std::vector<std::filesystem::path> Owned(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows);
  // What row aRow of the rows of aName resumes and where it starts afresh.
  // Raises when every file name of its tag is taken.
  TqtnLiveStateChoice Choose(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows, std::size_t aRow);
  // Moves the file each row owns under its key in aRows to the file of its
  // key in aNewKeys. A file already there that no row owns is kept under a
  // free name of the name; a move that fails leaves the file where it was
  // (still found by its definition).
  void MoveWithRows(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows,
                    const std::vector<std::string>& aNewKeys);

  // Choose for a ride of the catalogue or a clone of one: the rows of its
  // name are the catalogue's (the clone stands for the row it was made
  // from, else it is one row more).
  static TqtnLiveStateChoice ChooseFor(const TqtnRlvRide& aRide, const std::filesystem::path& aFolder);

 private:
  std::filesystem::path FileOf(std::string_view aKey) const;
  bool Exists(const std::filesystem::path& aFile) const;
  const std::optional<TqtnRideIdentity>& IdentityOf(const std::filesystem::path& aFile);
  // The files of the name present: the name's own, then every tag's places.
  const std::vector<std::filesystem::path>& FilesOfName(std::string_view aName);
  // A file of aName and aTag that is not there and is none of aKeep.
  std::filesystem::path FreeFile(std::string_view aName, std::string_view aTag,
                                 const std::set<std::filesystem::path>& aKeep) const;
  bool Move(const std::filesystem::path& aFrom, const std::filesystem::path& aTo);

  std::filesystem::path fFolder;
  std::set<std::string> fNames;  // file names in the folder
  std::map<std::filesystem::path, std::optional<TqtnRideIdentity>> fIdentities;
  std::optional<std::string> fListedName;  // of fFilesOfName
  std::vector<std::filesystem::path> fFilesOfName;
};

}  // namespace qtn
